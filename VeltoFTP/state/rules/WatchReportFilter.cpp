/*
 * Decides from path text alone whether a watcher's report can be dropped. A path is tried against
 * the application's own folders, then against names skipped at every level, and last against the
 * ignore rules from the top folder down. Blank ignore text leaves the rules unset, which also
 * switches off the skipping of .git.
 */
#include "state/rules/WatchReportFilter.h"

#include <algorithm>
#include <utility>

namespace velto {

namespace {

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

WatchReportFilter::WatchReportFilter(std::vector<std::string> ownFolders, std::string_view ignore)
    : own_(std::move(ownFolders)) {
  if (!isBlank(ignore)) rules_.emplace(ignore);
}

bool WatchReportFilter::leavesOut(std::string_view relative, std::optional<bool> isDirectory) const {
  // An own folder "data" matches "data" and "data/x" but not "database", because what follows the
  // prefix must start with a slash.
  for (const std::string& own : own_)
    if (own.empty() || relative == own || (relative.starts_with(own) && relative.substr(own.size()).starts_with('/')))
      return true;
  const std::vector<std::string_view> parts = components(relative);
  if (parts.empty()) return false;  // the watched folder itself
  // What the comparison never lists, at any level.
  for (std::string_view part : parts)
    if (part == ".DS_Store" || part.ends_with(".veltopart") || (rules_ && part == ".git")) return true;
  if (!rules_) return false;
  // A folder the rules leave out is never entered: nothing below it counts.
  std::string path;
  // For "a/b/c.txt" this asks about "a" and then "a/b", each as a folder; the last part waits,
  // since its kind may be unknown.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) path += '/';
    path += parts[i];
    if (rules_->isIgnored(path, true)) return true;
  }
  if (!path.empty()) path += '/';
  path += parts.back();
  if (isDirectory) return rules_->isIgnored(path, *isDirectory);
  return rules_->isIgnored(path, false) && rules_->isIgnored(path, true);
}

}  // namespace velto
