/*
 * Turns the XML body of a WebDAV multi-status answer into file items, or into the list of HTTP
 * statuses it mentions. Bytes given to feed go to Expat, which calls onStart, onCharacters and
 * onEnd; these gather the values of one response element in the parser's fields, and its closing
 * tag makes them an item. finish has to come last, since it ends the document and hands the items
 * over. The readers for lengths, dates and status lines keep no state and answer unreadable text
 * with 0 or nothing, so one bad property does not cost the whole listing.
 */
#include "clients/webdav/WebDAVParser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>

#include "model/RemotePath.h"
#include "model/Text.h"

namespace velto {

namespace {

// Expanded names arrive as "namespace|local"; only the local part counts.
constexpr XML_Char namespaceSeparator = '|';

// Cuts at the last separator, because a namespace may itself contain "|" while an XML name can't:
// "DAV:|href" gives "href". A name without a namespace comes back whole.
std::string_view localName(const XML_Char* name) {
  std::string_view full(name);
  auto cut = full.rfind(namespaceSeparator);
  return cut == std::string_view::npos ? full : full.substr(cut + 1);
}

// Length of the Unicode white-space or line-break character at `at` (0 when
// there is none), for UTF-8 text.
size_t whiteSpaceLength(std::string_view s, size_t at) {
  // Positions past the end read as 0, so a sequence cut off by the end of the text matches no case
  // below and needs no length check of its own.
  auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  unsigned c = byte(at);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;  // NEL, NBSP
  if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && byte(at + 1) == 0x80) {
    unsigned d = byte(at + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// The result is a view into `s` and lives no longer than its buffer. Text of nothing but white
// space gives an empty view, as `lastEnd` then stays at `start`.
std::string_view trimmed(std::string_view s) {
  size_t start = 0;
  while (size_t n = whiteSpaceLength(s, start)) start += n;
  // Scanned forwards: the multi-byte spaces are easier to recognise that way.
  size_t lastEnd = start;
  for (size_t i = start; i < s.size();) {
    size_t n = whiteSpaceLength(s, i);
    if (n) {
      i += n;
    } else {
      // Going byte by byte through a longer character is fine: its later bytes are 0x80-0xBF, and
      // no white space starts with one of these. White space inside the text is kept, since the
      // next such byte moves `lastEnd` past it.
      ++i;
      lastEnd = i;
    }
  }
  return s.substr(start, lastEnd - start);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The characters a URL reference may hold as they are (RFC 3986), "%" included.
bool isURLCharacter(unsigned char c) {
  if (std::isalnum(c)) return true;
  // The test for 0 is needed because strchr also finds the terminating null of its string.
  return c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

// The percent-encoded path of a URL reference, or nothing when the text is
// not a URL reference.
std::optional<std::string_view> urlPath(std::string_view href) {
  for (char c : href)
    if (!isURLCharacter(static_cast<unsigned char>(c))) return std::nullopt;
  std::string_view rest = href;
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    size_t i = 1;
    while (i < rest.size() &&
           (std::isalnum(static_cast<unsigned char>(rest[i])) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
      ++i;
    // Without a ":" the letters were the start of a relative path, so `rest` stays as it is.
    if (i < rest.size() && rest[i] == ':') rest.remove_prefix(i + 1);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  size_t end = rest.find_first_of("?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

// The text with its percent escapes decoded, or nothing when an escape does
// not decode (a bad escape, or bytes that are not UTF-8).
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must lie inside the text, so "a%4" is refused while "%41" becomes "A".
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexDigitValue(s[i + 1]), lo = hexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked only once the whole text is decoded, since one character may be spread over several
  // escapes, as in "%C3%A9".
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls on the last day of its year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0; the fraction yields the uneven month lengths, so 1 April
  // gives (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01. For 2024-03-01: era
  // 5, yoe 24, doy 0, doe 8766, so 730485 + 8766 - 719468 = 19783.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<Date> makeDate(int year, int month, int day, int hour, int minute, int second, int offsetSeconds) {
  static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it serves as an index into `monthDays`.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  int limit = monthDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
  if (day > limit || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // The offset is subtracted to get from local time to UTC: 2024-03-01 12:30:00 at +01:00 is 19783
  // * 86400 + 45000 - 3600 = 1709292600.
  int64_t seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                    hour * 3600 + minute * 60 + second - offsetSeconds;
  return Date::fromUnix(static_cast<double>(seconds));
}

// A reader over a fixed-format text.
struct Cursor {
  // `at` never passes the end of `s`, which substr in `literal` and the subtraction in `name` rely
  // on. A failed `number` or `offset` may already have moved it, so callers give up at the first
  // failure.
  std::string_view s;
  size_t at = 0;
  bool done() const { return at == s.size(); }
  bool literal(std::string_view text) {
    if (s.substr(at, text.size()) != text) return false;
    at += text.size();
    return true;
  }
  // Exactly `min` to `max` digits.
  bool number(size_t min, size_t max, int& value) {
    // Takes as many digits as `max` allows and leaves further ones for the next step to refuse.
    // `max` also keeps `value` from overflowing; the callers here ask for four digits at most.
    size_t start = at;
    value = 0;
    while (at < s.size() && at - start < max && isDigit(s[at])) value = value * 10 + (s[at++] - '0');
    return at - start >= min;
  }
  // One of the names (ASCII, case-insensitive); its index.
  template <size_t N>
  bool name(const std::array<const char*, N>& names, int& index) {
    for (size_t i = 0; i < N; ++i) {
      size_t len = std::strlen(names[i]);
      if (s.size() - at < len) continue;
      bool same = true;
      for (size_t k = 0; k < len && same; ++k)
        same = std::tolower(static_cast<unsigned char>(s[at + k])) ==
               std::tolower(static_cast<unsigned char>(names[i][k]));
      if (same) {
        at += len;
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  // "+hh:mm", "-hh:mm", "+hhmm" or "-hhmm"; `shortForms` also accepts "+h" and "+hh".
  bool offset(int& seconds, bool shortForms) {
    if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return false;
    int sign = s[at++] == '-' ? -1 : 1;
    int hours = 0, minutes = 0;
    // In short forms the hours take two digits when they can, so "+130" reads as 13 and then fails
    // on the lone "0", while "+1" and "+0130" are accepted.
    if (!number(shortForms ? 1 : 2, 2, hours)) return false;
    if (literal(":")) {
      if (!number(2, 2, minutes)) return false;
    } else if (!done()) {
      if (!number(2, 2, minutes)) return false;
    } else if (!shortForms) {
      return false;
    }
    if (hours > 23 || minutes > 59) return false;
    seconds = sign * (hours * 3600 + minutes * 60);
    return true;
  }
};

}  // namespace

int64_t WebDAVParser::readContentLength(std::string_view value) {
  size_t i = 0;
  bool negative = false;
  // A sign is accepted, but a sign alone or an empty value gives 0.
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i == value.size()) return 0;
  uint64_t magnitude = 0;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; i < value.size(); ++i) {
    if (!isDigit(value[i])) return 0;
    uint64_t digit = static_cast<uint64_t>(value[i] - '0');
    // Tested before multiplying, so the product can't overflow: the largest int64_t still passes,
    // and one more gives 0.
    if (magnitude > (limit - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  // A length below zero is one the server doesn't know.
  return negative ? 0 : static_cast<int64_t>(magnitude);
}

std::optional<Date> WebDAVParser::readRFC1123(std::string_view value) {
  // "EEE, dd MMM yyyy HH:mm:ss zzz", as in "Tue, 15 Nov 1994 08:12:31 GMT".
  static constexpr std::array<const char*, 7> weekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::array<const char*, 2> zones = {"GMT", "UTC"};
  Cursor c{value};
  int weekday, day, month, year, hour, minute, second, zone, offset = 0;
  // The weekday has to be a known name but is not compared with the date. `name` gives the month's
  // index from 0, hence the + 1 below.
  if (!c.name(weekdays, weekday) || !c.literal(", ") || !c.number(1, 2, day) || !c.literal(" ") ||
      !c.name(months, month) || !c.literal(" ") || !c.number(4, 4, year) || !c.literal(" ") || !c.number(2, 2, hour) ||
      !c.literal(":") || !c.number(2, 2, minute) || !c.literal(":") || !c.number(2, 2, second) || !c.literal(" ") ||
      !c.name(zones, zone))
    return std::nullopt;
  // An offset may follow the zone name: "08:12:31 GMT+1" is 07:12:31 UTC.
  if (!c.done() && !c.offset(offset, true)) return std::nullopt;
  if (!c.done()) return std::nullopt;
  return makeDate(year, month + 1, day, hour, minute, second, offset);
}

std::optional<Date> WebDAVParser::readISO8601(std::string_view value) {
  // The internet date-time form without fractional seconds: 2024-03-01T12:30:00Z or ...+01:00.
  Cursor c{value};
  int year, month, day, hour, minute, second, offset = 0;
  if (!c.number(4, 4, year) || !c.literal("-") || !c.number(2, 2, month) || !c.literal("-") || !c.number(2, 2, day) ||
      !c.literal("T") || !c.number(2, 2, hour) || !c.literal(":") || !c.number(2, 2, minute) || !c.literal(":") ||
      !c.number(2, 2, second))
    return std::nullopt;
  // Fractional seconds end here with no date, as "." is neither "Z" nor a sign.
  if (!c.literal("Z") && !c.offset(offset, false)) return std::nullopt;
  if (!c.done()) return std::nullopt;
  return makeDate(year, month, day, hour, minute, second, offset);
}

std::string WebDAVParser::pathOfHref(std::string_view href) {
  // Text that is no URL reference, such as one with a raw space, is taken whole as the path. If
  // its escapes don't decode, the encoded text is used, so an entry always gets some path.
  std::string_view encoded = urlPath(href).value_or(href);
  auto decoded = percentDecoded(encoded);
  return RemotePath::normalize(decoded ? std::string_view(*decoded) : encoded);
}

std::optional<long> WebDAVParser::readStatusLine(std::string_view value) {
  // "HTTP/" version, one space, three digits, then the end or a space and the reason.
  if (value.substr(0, 5) != "HTTP/") return std::nullopt;
  size_t space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  // "HTTP/1.1 404 Not Found" gives 404; a second space before the code, or a fourth digit, gives
  // nothing.
  auto code = value.substr(space + 1);
  if (code.size() < 3 || !isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2]) ||
      (code.size() > 3 && code[3] != ' '))
    return std::nullopt;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

std::vector<long> WebDAVParser::statusesIn(std::string_view body) {
  WebDAVParser parser;
  parser.feed(body.data(), body.size());
  // The items are discarded here; finish moves only those out, so the statuses are still there to
  // take. They come in document order, from every status element at whatever depth.
  parser.finish();
  return std::move(parser.statuses_);
}

WebDAVParser::WebDAVParser() : parser_(XML_ParserCreateNS(nullptr, namespaceSeparator)) {
  if (!parser_) {
    // With `stopped_` set, feed and finish do nothing, so the null parser never reaches Expat.
    stopped_ = true;
    return;
  }
  // Expat's limits on entity amplification stay at their defaults (on);
  // external entities are never loaded, as no handler for them is set.
  XML_SetUserData(parser_.get(), this);
  // The handlers get this object's address as `self`, so it must stay in place while parsing.
  XML_SetElementHandler(parser_.get(), &WebDAVParser::onStart, &WebDAVParser::onEnd);
  XML_SetCharacterDataHandler(parser_.get(), &WebDAVParser::onCharacters);
}

WebDAVParser::~WebDAVParser() = default;

void WebDAVParser::feed(const char* data, size_t size) {
  while (!stopped_ && size > 0) {
    // XML_Parse takes its length as an int, so large input goes in pieces of at most 1 MiB;
    // elements may span pieces.
    int piece = static_cast<int>(std::min<size_t>(size, 1 << 20));
    // After a parse error the remaining input is ignored, but entries already closed are kept.
    if (XML_Parse(parser_.get(), data, piece, XML_FALSE) != XML_STATUS_OK) stopped_ = true;
    data += piece;
    size -= static_cast<size_t>(piece);
  }
}

std::vector<FileItem> WebDAVParser::finish() {
  if (!stopped_) {
    // Tells Expat that the input is over. The result is not looked at, so a body cut short still
    // yields its complete entries.
    XML_Parse(parser_.get(), nullptr, 0, XML_TRUE);
    stopped_ = true;
  }
  return std::move(items_);
}

std::vector<FileItem> WebDAVParser::parse(std::string_view body) {
  WebDAVParser parser;
  parser.feed(body.data(), body.size());
  return parser.finish();
}

void WebDAVParser::onStart(void* self, const XML_Char* name, const XML_Char**) {
  auto& p = *static_cast<WebDAVParser*>(self);
  // Only text since the latest tag counts, so the indentation before a child element never becomes
  // part of its value.
  p.text_.clear();
  auto local = localName(name);
  if (local == "response") {
    // Each response starts from empty values, so a property the server leaves out can't be carried
    // over from the entry before.
    p.href_.clear();
    p.isCollection_ = false;
    p.size_ = 0;
    p.modified_.reset();
    p.created_.reset();
  } else if (local == "collection") {
    p.isCollection_ = true;
  }
}

void WebDAVParser::onCharacters(void* self, const XML_Char* data, int length) {
  // Expat may deliver one text in several calls, so it is appended and not assigned.
  static_cast<WebDAVParser*>(self)->text_.append(data, static_cast<size_t>(length));
}

void WebDAVParser::onEnd(void* self, const XML_Char* name) {
  auto& p = *static_cast<WebDAVParser*>(self);
  // `value` is a view into `text_`, which is why the text is cleared only at the end.
  auto value = trimmed(p.text_);
  auto local = localName(name);
  if (local == "href") {
    p.href_ = value;
  } else if (local == "getcontentlength") {
    p.size_ = readContentLength(value);
  } else if (local == "getlastmodified") {
    p.modified_ = readRFC1123(value);
  } else if (local == "creationdate") {
    p.created_ = readISO8601(value);
  } else if (local == "status") {
    if (auto code = readStatusLine(value)) p.statuses_.push_back(*code);
  } else if (local == "response") {
    p.finishEntry();
  }
  p.text_.clear();
}

void WebDAVParser::finishEntry() {
  std::string path = pathOfHref(href_);
  // The name must be taken from `path` before the next line moves it away.
  std::string name = RemotePath::name(path);
  items_.emplace_back(std::move(path), std::move(name), isCollection_, false, size_, modified_, created_, std::nullopt);
}

}  // namespace velto
