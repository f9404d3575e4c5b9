#include "engines/compare/GitIgnore.h"

#include <re2/re2.h>
#include <re2/set.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "model/Text.h"

namespace velto {

namespace {

// Splits the text at every newline character; empty lines are dropped.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t i = 0;
  auto cut = [&](size_t end, size_t next) {
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = i = next;
  };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\v' || c == '\f') {
      cut(i, i + 1);
    } else if (c == '\r') {
      cut(i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      cut(i, i + 2);  // U+0085 next line
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      cut(i, i + 3);  // U+2028 line separator, U+2029 paragraph separator
    } else {
      ++i;
    }
  }
  cut(text.size(), text.size());
  return lines;
}

// The user-perceived characters of a pattern (a base with its combining
// marks), as byte ranges of the pattern.
class Characters {
 public:
  Characters() {
    UErrorCode status = U_ZERO_ERROR;
    breaker_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) breaker_.reset();
  }

  std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii || !breaker_) {
      // Without CR LF (lines are already cut there) every ASCII byte stands alone.
      for (size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
      return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> owner(ut, utext_close);
    breaker_->setText(ut, status);
    if (U_FAILURE(status)) {
      for (size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
      return out;
    }
    int32_t start = breaker_->first();
    for (int32_t end = breaker_->next(); end != icu::BreakIterator::DONE; start = end, end = breaker_->next())
      out.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    return out;
  }

 private:
  std::unique_ptr<icu::BreakIterator> breaker_;
};

bool is(std::string_view character, char c) { return character.size() == 1 && character[0] == c; }

std::string escaped(std::string_view character) { return RE2::QuoteMeta(re2::StringPiece(character)); }

// The index of the "]" that closes the "[" at p, or 0 when there is none.
size_t closingBracket(const std::vector<std::string_view>& chars, size_t p) {
  size_t i = p + 1;
  if (i < chars.size() && (is(chars[i], '!') || is(chars[i], '^'))) ++i;
  if (i < chars.size() && is(chars[i], ']')) ++i;
  for (; i < chars.size(); ++i)
    if (is(chars[i], ']')) return i;
  return 0;
}

std::string translateClass(const std::vector<std::string_view>& chars, size_t open, size_t close) {
  std::string out = "[";
  for (size_t i = open + 1; i < close; ++i) {
    const auto c = chars[i];
    if (i == open + 1 && (is(c, '!') || is(c, '^'))) {
      out += '^';
    } else if (is(c, '[') || is(c, ']') || is(c, '&') || is(c, '~') || is(c, '\\')) {
      out += '\\';
      out += c;
    } else {
      out += c;  // ranges and "/" stay as they are
    }
  }
  return out + "]";
}

std::string translate(const std::vector<std::string_view>& chars) {
  std::string out;
  size_t i = 0;
  const size_t n = chars.size();
  while (i < n) {
    const auto c = chars[i];
    const bool atComponentStart = i == 0 || is(chars[i - 1], '/');
    if (atComponentStart && i + 2 < n && is(c, '*') && is(chars[i + 1], '*') && is(chars[i + 2], '/')) {
      out += "(?:.*/)?";
      i += 3;
    } else if (is(c, '/') && i + 3 == n && is(chars[i + 1], '*') && is(chars[i + 2], '*')) {
      out += "/.*";
      i = n;
    } else if (is(c, '*')) {
      out += "[^/]*";
      while (i < n && is(chars[i], '*')) ++i;
    } else if (is(c, '?')) {
      out += "[^/]";
      ++i;
    } else if (size_t close; is(c, '[') && (close = closingBracket(chars, i)) != 0) {
      out += translateClass(chars, i, close);
      i = close + 1;
    } else if (is(c, '\\') && i + 1 < n) {
      out += escaped(chars[i + 1]);
      i += 2;
    } else {
      out += escaped(c);
      ++i;
    }
  }
  return out;
}

// Paths with bytes that are not UTF-8 (some servers send Latin-1 names) are
// matched with U+FFFD in their place, so that "*" still spans them.
std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

constexpr size_t combineFrom = 32;  // rules; fewer are as quick one by one

}  // namespace

struct GitIgnore::Combined {
  explicit Combined(const RE2::Options& options) : set(options, RE2::ANCHOR_BOTH) {}
  RE2::Set set;
};

GitIgnore::GitIgnore(std::string_view text) {
  Characters characters;
  RE2::Options options;
  options.set_log_errors(false);
  // "**" must reach every path below a folder, whatever its names hold.
  options.set_dot_nl(true);
  for (std::string_view line : splitLines(text)) {
    while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\'))
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    Rule rule;
    if (line.front() == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.directoryOnly = true;
      line.remove_suffix(1);
    }
    const bool anchored = line.find('/') != std::string_view::npos;
    if (!line.empty() && line.front() == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    std::string expression = "^";
    if (!anchored) expression += "(?:.*/)?";
    expression += translate(characters.split(line));
    expression += "$";
    auto regex = std::make_shared<const RE2>(expression, options);
    if (!regex->ok()) continue;  // e.g. a reversed range; the other lines still count
    rule.regex = std::move(regex);
    rules_.push_back(std::move(rule));
  }
  if (rules_.size() >= combineFrom) {
    auto combined = std::make_shared<Combined>(options);
    bool complete = true;
    for (const auto& rule : rules_) complete = complete && combined->set.Add(rule.regex->pattern(), nullptr) >= 0;
    if (complete && combined->set.Compile()) combined_ = std::move(combined);
  }
}

bool GitIgnore::isIgnored(std::string_view path, bool isDirectory) const {
  std::string repaired;
  if (!rules_.empty() && !isValidUtf8(path)) {
    repaired = validUtf8(path);
    path = repaired;
  }
  const re2::StringPiece text(path.data(), path.size());
  if (combined_) {
    std::vector<int> matches;
    RE2::Set::ErrorInfo error{};
    if (combined_->set.Match(text, &matches, &error) || error.kind == RE2::Set::kNoError) {
      // The last matching rule that applies to this kind of item decides.
      int last = -1;
      for (int index : matches)
        if (index > last && (isDirectory || !rules_[static_cast<size_t>(index)].directoryOnly)) last = index;
      return last >= 0 && !rules_[static_cast<size_t>(last)].negated;
    }
    // The automaton ran out of memory on this path: fall back to the rules one by one.
  }
  bool ignored = false;
  for (const auto& rule : rules_) {
    if (rule.directoryOnly && !isDirectory) continue;
    if (RE2::FullMatch(text, *rule.regex)) ignored = !rule.negated;
  }
  return ignored;
}

}  // namespace velto
