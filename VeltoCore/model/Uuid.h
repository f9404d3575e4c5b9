#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// A random (version 4) UUID whose text form is the standard 36-character
// upper-case one.
class Uuid {
 public:
  Uuid();  // a new random UUID
  static std::optional<Uuid> parse(std::string_view text);
  std::string text() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;

 private:
  explicit Uuid(const std::array<uint8_t, 16>& b) : bytes_(b) {}
  std::array<uint8_t, 16> bytes_{};
};

// The text form of a fresh random UUID.
inline std::string newUuidText() { return Uuid().text(); }

}  // namespace velto

template <>
struct std::hash<velto::Uuid> {
  size_t operator()(const velto::Uuid& u) const noexcept {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(u.bytes().data()), u.bytes().size()));
  }
};
