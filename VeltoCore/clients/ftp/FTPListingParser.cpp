/*
 * Reads what FTP servers answer to listing and fact commands, and turns it into file items, facts
 * by name and link targets. Text is split into lines, and a line goes to the reader for its form:
 * machine facts, Unix columns or DOS columns. A line that no reader understands is dropped without
 * an error, so headers and chatter cost nothing. Targets of links take two steps that must agree:
 * linkTargetCommands sets the order of the commands, and parseLinkTargets finds the replies by
 * counting in that same order. Nothing is kept between calls; the current time comes in as a
 * parameter.
 */
#include "clients/ftp/FTPListingParser.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <map>
#include <optional>
#include <string_view>

#include "FTPText.h"
#include "model/RemotePath.h"

namespace velto::FTPListingParser {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which bytes above 127 are where char is signed, so
  // each byte is made unsigned first.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only ASCII digits count, and an empty text is not a number. Callers lean on this: once a short
// text has passed, they dereference the result of parseInteger without another test.
bool isDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// An optional sign, then digits only; nothing when the text is not such a number or overflows.
std::optional<int64_t> parseInteger(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    if (!isDigits(text.substr(1))) return std::nullopt;
  } else if (!isDigits(text)) {
    return std::nullopt;
  }
  int64_t value = 0;
  // from_chars takes no leading '+'.
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int64_t year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must be 1 to 12 already. Both callers test it earlier in
  // the same condition, and the order of those tests matters.
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// A UTC calendar date; days beyond the month roll over into the next one.
// Years a calendar doesn't show and fields too large for any listing form
// are a server's nonsense, not a date.
std::optional<Date> utcDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
  auto within = [](int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; };
  // The limits are wider than a clock's because timegm carries the excess over: 30 February 2023
  // becomes 2 March, and day 0 the last day of the month before. Callers that want strict dates
  // must check the fields themselves.
  if (!within(year, 1, 9999) || !within(month, 1, 12) || !within(day, 0, 99) || !within(hour, 0, 99) ||
      !within(minute, 0, 99) || !within(second, 0, 99))
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  // -1 is also a real time, one second before 1970, so only a set errno tells a failure from that
  // date. It has to be cleared first, as success doesn't reset it.
  errno = 0;
  time_t t = timegm(&tm);
  if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return Date::fromUnix(static_cast<double>(t));
}

// Matches the three-letter English names in either case; "June" or a localized month gives
// nothing. The Unix reader relies on this to find its way along a line.
std::optional<int> monthNumber(std::string_view token) {
  static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string key = lower(token);
  for (int i = 0; i < 12; ++i)
    if (key == months[i]) return i + 1;
  return std::nullopt;
}

// "yyyyMMddHHmmss" in UTC, read strictly; later characters (fractions) are ignored.
std::optional<Date> parseFactDate(std::string_view value) {
  std::string_view text = value.substr(0, 14);
  if (text.size() != 14 || !isDigits(text)) return std::nullopt;
  // Dereferencing is sound here because all 14 characters were just found to be digits.
  auto number = [&](size_t at, size_t length) { return *parseInteger(text.substr(at, length)); };
  int64_t year = number(0, 4), month = number(4, 2), day = number(6, 2);
  int64_t hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
  // Without this check utcDate would roll a wrong date over: "20230230120000" is refused here
  // instead of turning into 2 March.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month)) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  return utcDate(year, month, day, hour, minute, second);
}

// The first space ends the facts, and everything after it is the name, further spaces included:
// "type=file;size=12; a b.txt" gives the name "a b.txt" and a size of 12.
std::optional<FileItem> parseFactsLine(std::string_view line, const std::string& directory) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view factsText = line.substr(0, space);
  std::string name(line.substr(space + 1));
  if (name == "." || name == "..") return std::nullopt;

  std::map<std::string, std::string> facts;
  size_t start = 0;
  // Facts usually end with ';', which leaves an empty last piece. It has no '=' and is skipped,
  // and the start then moves past the end, which stops the loop.
  while (start <= factsText.size()) {
    size_t end = factsText.find(';', start);
    if (end == std::string_view::npos) end = factsText.size();
    std::string_view piece = factsText.substr(start, end - start);
    size_t equals = piece.find('=');
    // A piece needs both a key and a value to count. Keys are stored in lower case, so lookups
    // must use lower case too; a repeated key keeps its last value.
    if (equals != std::string_view::npos && equals > 0 && equals + 1 < piece.size())
      facts[lower(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
    start = end + 1;
  }

  auto fact = [&](const char* key) -> const std::string* {
    auto it = facts.find(key);
    return it == facts.end() ? nullptr : &it->second;
  };
  std::string type = fact("type") ? lower(*fact("type")) : "file";
  // These two stand for the listed folder itself and its parent, not for entries in it.
  if (type == "cdir" || type == "pdir") return std::nullopt;

  FileItem item;
  // The path is built before the name is moved into the item; the other way round it would be
  // joined from a moved-from string.
  item.path = RemotePath::join(directory, name);
  item.name = std::move(name);
  item.isDirectory = type == "dir";
  // "OS.unix=slink:<target>" or "OS.unix=symlink" (the fact value keeps its own "=").
  item.isSymlink = type.find("slink") != std::string::npos || type.find("symlink") != std::string::npos;
  if (auto* size = fact("size")) item.size = parseInteger(*size).value_or(0);
  if (auto* modify = fact("modify")) item.modified = parseFactDate(*modify);
  if (auto* create = fact("create")) item.created = parseFactDate(*create);
  if (auto* mode = fact("unix.mode")) item.permissions = *mode;
  return item;
}

std::optional<Date> parseUnixDate(std::string_view monthToken, std::string_view dayToken, std::string_view timeOrYear,
                                  Date now) {
  auto month = monthNumber(monthToken);
  if (!month) return std::nullopt;
  // A day that is not a number falls back to the first, as the calendar does for a missing component.
  int64_t day = parseInteger(dayToken).value_or(1);
  // A colon means a time without a year, as in "Mar 5 14:30"; otherwise the column is the year, as
  // in "Mar 5 2021", and the time becomes midnight UTC.
  if (timeOrYear.find(':') != std::string_view::npos) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= timeOrYear.size()) {
      size_t end = timeOrYear.find(':', start);
      if (end == std::string_view::npos) end = timeOrYear.size();
      if (end > start) pieces.push_back(timeOrYear.substr(start, end - start));
      start = end + 1;
    }
    int64_t hour = pieces.size() > 0 ? parseInteger(pieces[0]).value_or(0) : 0;
    int64_t minute = pieces.size() > 1 ? parseInteger(pieces[1]).value_or(0) : 0;
    time_t nowSeconds = static_cast<time_t>(now.unixTime());
    std::tm nowTm{};
    gmtime_r(&nowSeconds, &nowTm);
    int64_t year = nowTm.tm_year + 1900;
    auto date = utcDate(year, *month, day, hour, minute, 0);
    // The date gets the current year first and the year before if that lies more than a day ahead.
    // On 10 January 2024, "Dec 28 09:15" would be December 2024 and so becomes 2023. The day of
    // slack keeps a fresh file from a server whose clock runs ahead from being dated a year back.
    if (date && date->secondsSince2001 > now.secondsSince2001 + 86400)
      date = utcDate(year - 1, *month, day, hour, minute, 0);
    return date;
  }
  auto year = parseInteger(timeOrYear);
  if (!year) return std::nullopt;
  return utcDate(*year, *month, day, 0, 0, 0);
}

// A column as offsets into the line, with the end exclusive. Offsets are kept because the name is
// cut by position, not by column.
struct Token {
  size_t start = 0;
  size_t end = 0;
};

// What a Unix line shows beyond an item: the link count, owner and group.
struct UnixColumns {
  std::optional<int64_t> links;
  std::optional<std::string> owner, group;
};

// `linkTarget`, when given, receives what a link's line shows after " -> ";
// `columns` the columns between the mode and the size.
std::optional<FileItem> parseUnixLine(std::string_view line, const std::string& directory, Date now,
                                      std::string* linkTarget = nullptr, UnixColumns* columns = nullptr) {
  // The first character must be a known type letter. This also turns away DOS lines, which start
  // with a digit, so that parseLIST can try the other reader.
  if (line.empty() || std::string_view("-dlbcps").find(line[0]) == std::string_view::npos) return std::nullopt;
  char type = line[0];

  size_t pos = 0;
  auto next = [&]() -> std::optional<Token> {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos == line.size()) return std::nullopt;
    Token token{pos, pos};
    while (pos < line.size() && line[pos] != ' ') ++pos;
    token.end = pos;
    return token;
  };
  auto text = [&](const Token& t) { return line.substr(t.start, t.end - t.start); };

  std::vector<Token> tokens;
  std::optional<size_t> month;
  // The number of columns differs between servers, so the month is the anchor: the first month
  // name at index 3 or later that follows a number. In "-rw-r--r-- 1 may staff 120 Mar 5 2021
  // a.txt" the owner "may" at index 2 is passed over, and "Mar" at index 5 follows 120, the size.
  while (!month) {
    auto token = next();
    if (!token) return std::nullopt;
    tokens.push_back(*token);
    size_t index = tokens.size() - 1;
    if (index >= 3 && monthNumber(text(*token)) && parseInteger(text(tokens[index - 1]))) month = index;
  }
  auto day = next();
  auto timeOrYear = day ? next() : std::nullopt;
  if (!timeOrYear || timeOrYear->end >= line.size() || timeOrYear->end + 1 >= line.size()) return std::nullopt;

  // Just one separator is skipped, so a name that begins with spaces keeps them. The check above
  // makes sure that at least one character is left.
  std::string name(line.substr(timeOrYear->end + 1));
  // Only a link's line is cut at the arrow; a plain file named "a -> b" keeps its whole name. For
  // a link, "cur -> v2" gives the name "cur" and the target "v2".
  if (type == 'l') {
    size_t arrow = name.find(" -> ");
    if (arrow != std::string::npos) {
      if (linkTarget) *linkTarget = name.substr(arrow + 4);
      name.erase(arrow);
    }
  }
  if (name == "." || name == "..") return std::nullopt;

  FileItem item;
  item.path = RemotePath::join(directory, name);
  item.name = std::move(name);
  item.isDirectory = type == 'd';
  item.isSymlink = type == 'l';
  item.size = parseInteger(text(tokens[*month - 1])).value_or(0);
  item.modified = parseUnixDate(text(tokens[*month]), text(*day), text(*timeOrYear), now);
  item.permissions = std::string(text(tokens[0]));
  if (columns) {
    // "mode links owner group size": servers that leave out the group or
    // the owner leave fewer columns, which then tell nothing for sure.
    if (*month >= 3) columns->links = parseInteger(text(tokens[1]));
    // With the month at index 5, mode, links, owner, group and size fill 0 to 4, so owner and
    // group are certain. With the month elsewhere they stay unset.
    if (*month == 5) {
      columns->owner = std::string(text(tokens[2]));
      columns->group = std::string(text(tokens[3]));
    }
  }
  return item;
}

// "MM-dd-yy hh:mma" or "MM-dd-yyyy hh:mma", read strictly in local time.
std::optional<Date> parseDOSDate(std::string_view date, std::string_view time) {
  // The length tells the forms apart: 8 characters have a two-digit year, and anything else must
  // have 10.
  bool shortYear = date.size() == 8;
  size_t yearLength = shortYear ? 2 : 4;
  if (date.size() != 6 + yearLength || date[2] != '-' || date[5] != '-') return std::nullopt;
  std::string_view mm = date.substr(0, 2), dd = date.substr(3, 2), yy = date.substr(6);
  if (time.size() != 7 || time[2] != ':') return std::nullopt;
  std::string_view hh = time.substr(0, 2), mi = time.substr(3, 2);
  std::string meridiem = lower(time.substr(5));
  if (!isDigits(mm) || !isDigits(dd) || !isDigits(yy) || !isDigits(hh) || !isDigits(mi)) return std::nullopt;
  if (meridiem != "am" && meridiem != "pm") return std::nullopt;
  int64_t month = *parseInteger(mm), day = *parseInteger(dd), year = *parseInteger(yy);
  int64_t hour = *parseInteger(hh), minute = *parseInteger(mi);
  // The usual POSIX window for two-digit years: 69-99 are 1969-1999, 00-68 are 2000-2068.
  if (shortYear) year += year < 69 ? 2000 : 1900;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month)) || hour < 1 || hour > 12 ||
      minute > 59)
    return std::nullopt;
  // Twelve is the odd hour: 12:05AM becomes hour 0 and 12:05PM hour 12, while 03:07PM becomes 15.
  hour = hour % 12 + (meridiem == "pm" ? 12 : 0);
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  // Lets mktime find out whether daylight saving time applied on that date; a fixed 0 would shift
  // summer times by an hour.
  tm.tm_isdst = -1;
  errno = 0;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return Date::fromUnix(static_cast<double>(t));
}

// Expects date, time and then "<DIR>" or a size, as in "03-05-24 02:30PM <DIR> My Docs". A line
// with fewer columns is no item.
std::optional<FileItem> parseDOSLine(std::string_view line, const std::string& directory) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (parts.size() < 3) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos == line.size()) return std::nullopt;
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    parts.push_back(line.substr(start, pos - start));
  }
  // The rest after the separating space, spaces included, is the name.
  if (pos + 1 >= line.size()) return std::nullopt;
  std::string_view rest = line.substr(pos + 1);

  std::string_view date = parts[0];
  if (date.size() < 8 || date.find('-') == std::string_view::npos) return std::nullopt;
  auto modified = parseDOSDate(date, parts[1]);
  // The strict date is what identifies this form, so a line without one is refused whole rather
  // than listed undated.
  if (!modified) return std::nullopt;

  // Padding around the name is dropped here, unlike in the Unix form, where leading spaces belong
  // to the name.
  size_t first = rest.find_first_not_of(' ');
  std::string name = first == std::string_view::npos ? std::string() : std::string(rest.substr(first));
  while (!name.empty() && name.back() == ' ') name.pop_back();

  FileItem item;
  item.path = RemotePath::join(directory, name);
  item.name = std::move(name);
  item.isDirectory = parts[2] == "<DIR>";
  // A third column that is neither "<DIR>" nor a plain number yields a file of size 0; the item is
  // still listed.
  item.size = item.isDirectory ? 0 : parseInteger(parts[2]).value_or(0);
  item.modified = modified;
  return item;
}

// A size below zero is one the server doesn't know.
FileItem withKnownSize(FileItem item) {
  if (item.size < 0) item.size = 0;
  return item;
}

}  // namespace

std::vector<FileItem> parseMLSD(const std::string& text, const std::string& directory) {
  std::vector<FileItem> items;
  for (const auto& line : FTPText::splitLines(text))
    if (auto item = parseFactsLine(line, directory)) items.push_back(withKnownSize(std::move(*item)));
  return items;
}

std::optional<FileItem> parseMLST(const std::string& reply, const std::string& path) {
  for (const auto& line : FTPText::splitLines(reply)) {
    // Inside an MLST reply the line with the facts starts with a space, while the lines around it
    // start with the reply code.
    if (line.size() < 2 || line[0] != ' ') continue;
    std::string_view facts(line);
    facts.remove_prefix(1);
    size_t space = facts.find(' ');
    if (space == std::string_view::npos) continue;
    // Servers may repeat the full path after the facts, so the name is taken from the path that
    // was asked for. For "/pub/a.txt", " type=file;size=5; /pub/a.txt" is read as
    // "type=file;size=5; a.txt".
    std::string named = std::string(facts.substr(0, space)) + " " + RemotePath::name(path);
    if (auto item = parseFactsLine(named, RemotePath::parent(path))) return withKnownSize(std::move(*item));
  }
  return std::nullopt;
}

std::vector<FileItem> parseLIST(const std::string& text, const std::string& directory, Date now) {
  std::vector<FileItem> items;
  for (const auto& line : FTPText::splitLines(text)) {
    // The form is chosen line by line, Unix first. A header such as "total 48" fails both readers
    // and is left out.
    if (auto item = parseUnixLine(line, directory, now))
      items.push_back(withKnownSize(std::move(*item)));
    else if (auto dos = parseDOSLine(line, directory))
      items.push_back(withKnownSize(std::move(*dos)));
  }
  return items;
}

std::map<std::string, ItemFacts> factsInLIST(const std::string& text, Date now) {
  std::map<std::string, ItemFacts> facts;
  for (const auto& line : FTPText::splitLines(text)) {
    UnixColumns columns;
    // Only the name and the columns are used, so "/" merely fills the place of the folder; the
    // item's path means nothing here.
    auto item = parseUnixLine(line, "/", now, nullptr, &columns);
    if (!item) continue;
    ItemFacts entry;
    char type = line.empty() ? '?' : line[0];
    entry.kind = type == '-'   ? ItemFacts::Kind::file
                 : type == 'd' ? ItemFacts::Kind::directory
                 : type == 'l' ? ItemFacts::Kind::link
                               : ItemFacts::Kind::other;
    entry.size = item->size;
    if (item->permissions) entry.mode = permissionBits(*item->permissions);
    entry.links = columns.links;
    entry.owner = std::move(columns.owner);
    entry.group = std::move(columns.group);
    // emplace keeps the first entry when a name appears twice.
    facts.emplace(item->name, std::move(entry));
  }
  return facts;
}

// Asks three things about each path between a TYPE and a NOOP, so two paths make eight commands.
// The '*' tells libcurl to go on when a command is refused, which is normal here: SIZE may fail on
// a folder. parseLinkTargets counts on this order and number, so change both together.
std::vector<std::string> linkTargetCommands(const std::vector<std::string>& paths) {
  std::vector<std::string> commands{"*TYPE I"};
  for (const auto& path : paths) {
    commands.push_back("*MLST " + path);
    commands.push_back("*SIZE " + path);
    commands.push_back("*MDTM " + path);
  }
  commands.push_back("*NOOP");
  return commands;
}

namespace {

// One reply: its code and every line of it.
struct Reply {
  int code = 0;
  std::vector<std::string_view> lines;
};

// Splits reply lines into replies: "ddd text" alone, or "ddd-" up to the
// line that starts with the same code and a space.
std::vector<Reply> splitReplies(const std::vector<std::string_view>& lines) {
  // Gives 0 for a line that doesn't start a reply. A nonzero code also proves that the line has a
  // fourth character, which the code below reads unchecked.
  auto codeOf = [](std::string_view line) {
    if (line.size() < 4 || !isDigits(line.substr(0, 3))) return 0;
    return static_cast<int>(*parseInteger(line.substr(0, 3)));
  };
  std::vector<Reply> replies;
  bool open = false;
  for (std::string_view line : lines) {
    // Until the closing line everything belongs to the open reply, even a line that looks like
    // another code. "250-Listing", " type=dir; /a" and "250 End" make one reply of three lines.
    if (open) {
      replies.back().lines.push_back(line);
      if (codeOf(line) == replies.back().code && line[3] == ' ') open = false;
      continue;
    }
    int code = codeOf(line);
    if (code == 0) continue;
    replies.push_back(Reply{code, {line}});
    open = line[3] == '-';
  }
  return replies;
}

// Whether an MLST reply says that the path leads to a folder. Its size and
// date are not used: some servers give the link's own beside the type of
// what it leads to, and others describe the link itself.
bool isFolderFacts(const Reply& reply) {
  if (reply.code != 250) return false;
  for (std::string_view line : reply.lines) {
    if (line.empty() || line[0] != ' ') continue;
    auto items = parseMLSD(std::string(line.substr(1)), "/");
    return !items.empty() && items[0].isDirectory && !items[0].isSymlink;
  }
  return false;
}

}  // namespace

// The result has one entry per link, in the order of the paths given to linkTargetCommands; an
// entry stays empty when the replies don't settle what the link leads to.
std::vector<std::optional<LinkTarget>> parseLinkTargets(const std::string& replies, size_t links) {
  // The replies hold views into these strings, so this vector has to live as long as they do.
  const std::vector<std::string> text = FTPText::splitLines(replies);
  auto all = splitReplies(std::vector<std::string_view>(text.begin(), text.end()));
  std::vector<std::optional<LinkTarget>> targets(links);
  const size_t perLink = 3;
  // The row lies between the replies to TYPE and NOOP (both 200, a code
  // none of the row's commands answers with); the library's own commands
  // come before or after it.
  size_t end = all.size();
  while (end > 0 && all[end - 1].code != 200) --end;
  if (end == 0) return targets;
  const size_t noop = end - 1;
  // The first test keeps the unsigned subtraction from wrapping. The second wants TYPE's 200 right
  // before the row; if the count doesn't fit, all entries stay empty rather than pair a link with
  // another's replies. With two links and NOOP at index 10, TYPE must be at 3 and the row fills 4
  // to 9.
  if (noop < links * perLink + 1 || all[noop - links * perLink - 1].code != 200) return targets;
  const size_t first = noop - links * perLink;
  for (size_t i = 0; i < links; ++i) {
    const Reply& mlst = all[first + i * perLink];
    const Reply& size = all[first + i * perLink + 1];
    const Reply& mdtm = all[first + i * perLink + 2];
    if (isFolderFacts(mlst)) {
      targets[i] = LinkTarget{true, 0, std::nullopt};
      continue;
    }
    // SIZE answers only for a file; MDTM dates it.
    if (size.code != 213) continue;
    // Skips the code and its separator, so "213 1024 " leaves "1024 ". The trailing space must go
    // as well, because parseInteger accepts nothing but a sign and digits.
    std::string_view value = size.lines.front().substr(4);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    auto bytes = parseInteger(value);
    if (!bytes || *bytes < 0) continue;
    LinkTarget target;
    target.size = *bytes;
    // A refused or unreadable date leaves the target undated but keeps its size.
    if (mdtm.code == 213) target.modified = parseFactDate(mdtm.lines.front().substr(4));
    targets[i] = target;
  }
  return targets;
}

std::map<std::string, std::string> linkTargetsInLIST(const std::string& text, Date now) {
  std::map<std::string, std::string> targets;
  for (const auto& line : FTPText::splitLines(text)) {
    std::string target;
    auto item = parseUnixLine(line, "/", now, &target);
    // Targets are returned just as the line shows them, so a relative one is still relative to the
    // link's folder.
    if (item && item->isSymlink && !target.empty()) targets.emplace(item->name, std::move(target));
  }
  return targets;
}

}  // namespace velto::FTPListingParser
