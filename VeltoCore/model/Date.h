/*
 * Holds a time as a double counted from 2001 and converts it to and from Unix seconds and
 * timespec, with unixOffset as the one bridge between the two epochs.
 */
#pragma once
#include <chrono>
#include <compare>
#include <ctime>

namespace velto {

// A point in time as seconds since 1 January 2001 00:00:00 UTC, which is also
// the form every stored record uses.
struct Date {
  // 1970 to 2001 is 31 years with 8 leap days: 11323 days of 86400 seconds.
  static constexpr double unixOffset = 978307200.0;

  double secondsSince2001 = 0;

  static Date fromUnix(double unixSeconds) { return Date{unixSeconds - unixOffset}; }
  static Date fromTimespec(const timespec& ts) {
    return fromUnix(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
  }
  static Date now() {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return fromUnix(static_cast<double>(ns) / 1e9);
  }
  double unixTime() const { return secondsSince2001 + unixOffset; }
  timespec toTimespec() const;

  auto operator<=>(const Date&) const = default;
  bool operator==(const Date&) const = default;
};

inline timespec Date::toTimespec() const {
  double t = unixTime();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(t);
  double frac = t - static_cast<double>(ts.tv_sec);
  // The cast cuts towards zero, so times before 1970 need a borrow: -0.25 gives 0 and -0.25, then
  // -1 and 0.75.
  if (frac < 0) {
    ts.tv_sec -= 1;
    frac += 1.0;
  }
  ts.tv_nsec = static_cast<long>(frac * 1e9);
  // Carries a fraction that reached a full second, as tv_nsec must stay below one billion.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace velto
