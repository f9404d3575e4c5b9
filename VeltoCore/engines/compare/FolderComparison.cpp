/*
 * Turns comparison results into a stored form keyed by relative path and answers questions about
 * it. merge replaces one scope of the map with fresh differences; newerFiles, differing and the
 * two counts then read that map without changing it. toJson and fromJson carry the whole value to
 * JSON and back, with statuses and sides as names and paths through JsonName. Nothing here locks,
 * so threads that share one object must serialise merge with the readers.
 */
#include "engines/compare/FolderComparison.h"

#include <algorithm>

#include "model/HashMix.h"

namespace velto {

namespace {

// Both directions of the status conversion read this table. The texts end up in stored JSON, so
// changing one makes older entries fail to decode. A status without a row would be written as an
// empty string, which fromJson rejects.
constexpr std::pair<ComparisonStatus, const char*> statusTexts[] = {
    {ComparisonStatus::same, "same"},
    {ComparisonStatus::different, "different"},
    {ComparisonStatus::localOnly, "localOnly"},
    {ComparisonStatus::remoteOnly, "remoteOnly"},
    {ComparisonStatus::unreadable, "unreadable"},
};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string rawValue(ComparisonStatus status) {
  for (const auto& [value, text] : statusTexts)
    if (value == status) return text;
  return {};
}

std::optional<ComparisonStatus> comparisonStatusFromRawValue(std::string_view text) {
  for (const auto& [value, raw] : statusTexts)
    if (text == raw) return value;
  return std::nullopt;
}

std::string rawValue(ComparisonSide side) { return side == ComparisonSide::local ? "local" : "remote"; }

std::optional<ComparisonSide> comparisonSideFromRawValue(std::string_view text) {
  if (text == "local") return ComparisonSide::local;
  if (text == "remote") return ComparisonSide::remote;
  return std::nullopt;
}

namespace {

Json seenFileJson(const SeenFile& file) {
  Json j = {{"size", file.size}};
  if (file.modified) j["modified"] = file.modified->secondsSince2001;
  return j;
}

std::optional<SeenFile> seenFileFromJson(const Json& j, const char* key) {
  using namespace JsonRead;
  const Json* value = optional(j, key);
  if (!value) return std::nullopt;
  requireObject(*value, key);
  return SeenFile{requiredInt(*value, "size"), optionalDate(*value, "modified")};
}

}  // namespace

Json ComparisonEntry::toJson() const {
  Json j = {{"status", rawValue(status)}};
  if (newer) j["newer"] = rawValue(*newer);
  // An empty `seen` object is still written, which keeps "no file on either side" apart from an
  // entry that has no such record.
  if (seen) {
    Json sides = Json::object();
    if (seen->local) sides["local"] = seenFileJson(*seen->local);
    if (seen->remote) sides["remote"] = seenFileJson(*seen->remote);
    j["seen"] = std::move(sides);
  }
  return j;
}

ComparisonEntry ComparisonEntry::fromJson(const Json& j) {
  using namespace JsonRead;
  requireObject(j, "ComparisonEntry");
  ComparisonEntry entry;
  auto statusText = requiredString(j, "status");
  auto status = comparisonStatusFromRawValue(statusText);
  // An unknown text ends the decoding; keeping the default `same` would pass a stored difference
  // off as equal.
  if (!status) throw DecodingError("Unknown comparison status \"" + statusText + "\"");
  entry.status = *status;
  if (auto sideText = optionalString(j, "newer")) {
    auto side = comparisonSideFromRawValue(*sideText);
    if (!side) throw DecodingError("Unknown comparison side \"" + *sideText + "\"");
    entry.newer = side;
  }
  if (const Json* sides = optional(j, "seen")) {
    requireObject(*sides, "seen");
    entry.seen = Seen{seenFileFromJson(*sides, "local"), seenFileFromJson(*sides, "remote")};
  }
  return entry;
}

std::unordered_set<std::string> pathsWithAncestors(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> result;
  for (const auto& path : paths) {
    if (!result.insert(path).second) continue;
    // Every path already in the set has all its ancestors in it, so the walk
    // up stops at the first one found.
    std::string_view rest = path;
    // For "a/b/c" this adds "a/b" and then "a"; a later "a/b/d" adds itself, meets "a/b" and
    // stops. A path without "/" adds only itself.
    for (auto slash = rest.rfind('/'); slash != std::string_view::npos; slash = rest.rfind('/')) {
      rest = rest.substr(0, slash);
      if (!result.emplace(rest).second) break;
    }
  }
  return result;
}

void FolderComparison::merge(const std::vector<FolderDifference>& differences, const std::string& under) {
  if (under.empty()) {
    entries.clear();
  } else {
    // Only keys inside the scope go: "a" itself and "ab/c" stay for the scope "a".
    const std::string prefix = under + "/";
    // Keys that share a prefix are neighbours in byte order, so the first one that doesn't match
    // ends the loop. With "a-b", "a/x", "a/y" and "ab/c" stored, the scope "a" starts at "a/x" and
    // erases just the two middle keys.
    for (auto it = entries.lower_bound(prefix); it != entries.end() && startsWith(it->first, prefix);)
      it = entries.erase(it);
  }
  for (const auto& difference : differences) {
    // Skipping is enough for a path below the scope: its old entry is already erased, so a path
    // that has become equal drops out.
    if (difference.status == ComparisonStatus::same) continue;
    ComparisonEntry::Seen seen;
    // A folder leaves its side empty, so an empty side means that no file was seen there, not that
    // nothing was.
    if (difference.local && !difference.local->isDirectory) seen.local = SeenFile::of(*difference.local);
    if (difference.remote && !difference.remote->isDirectory) seen.remote = SeenFile::of(*difference.remote);
    entries.insert_or_assign(difference.relativePath, ComparisonEntry{difference.status, difference.newer, seen});
  }
}

std::vector<std::string> FolderComparison::newerFiles(ComparisonSide side, const std::string& under) const {
  const std::string prefix = under.empty() ? std::string() : under + "/";
  std::vector<std::string> result;
  // An empty prefix starts at the first key and matches every one. An entry without a newer side
  // equals neither side, so it is left out.
  for (auto it = entries.lower_bound(prefix); it != entries.end() && startsWith(it->first, prefix); ++it)
    if (it->second.newer == side) result.push_back(it->first);
  // The map's order is already byte order, which is code-point order for UTF-8.
  return result;
}

std::unordered_set<std::string> FolderComparison::differing() const {
  std::vector<std::string> keys;
  for (const auto& [path, entry] : entries)
    if (isDifference(entry.status)) keys.push_back(path);
  return pathsWithAncestors(keys);
}

int64_t FolderComparison::differenceCount() const {
  return std::count_if(entries.begin(), entries.end(), [](const auto& e) { return isDifference(e.second.status); });
}

int64_t FolderComparison::unreadableCount() const {
  return std::count_if(entries.begin(), entries.end(),
                       [](const auto& e) { return e.second.status == ComparisonStatus::unreadable; });
}

Json FolderComparison::toJson() const {
  Json members = Json::object();
  for (const auto& [path, entry] : entries) members[JsonName::encode(path)] = entry.toJson();
  return {{"localRoot", JsonName::encode(localRoot_)},
          {"remoteRoot", JsonName::encode(remoteRoot_)},
          {"entries", std::move(members)}};
}

FolderComparison FolderComparison::fromJson(const Json& j) {
  using namespace JsonRead;
  requireObject(j, "FolderComparison");
  FolderComparison comparison(JsonName::required(j, "localRoot"), JsonName::required(j, "remoteRoot"));
  const Json& members = required(j, "entries");
  requireObject(members, "entries");
  // If two names decode to the same path, emplace keeps the first.
  for (const auto& [path, value] : members.items())
    comparison.entries.emplace(JsonName::decode(path), ComparisonEntry::fromJson(value));
  return comparison;
}

}  // namespace velto

// Every member but `reason` goes in. Equal values still hash alike, and two that differ only in
// their reason collide and are told apart by ==.
size_t std::hash<velto::FolderDifference>::operator()(const velto::FolderDifference& d) const noexcept {
  size_t seed = std::hash<std::string>()(d.relativePath);
  velto::hashMix(seed, d.isDirectory);
  for (const auto& item : {&d.local, &d.remote}) {
    // Presence is mixed in for both sides, so that an item found only locally gives another
    // sequence than the same item found only remotely.
    velto::hashMix(seed, item->has_value());
    if (*item) velto::hashMix(seed, std::hash<velto::FileItem>()(**item));
  }
  velto::hashMix(seed, static_cast<size_t>(d.status));
  // The shift keeps "no newer side" (0) apart from local (1) and remote (2).
  velto::hashMix(seed, d.newer ? static_cast<size_t>(*d.newer) + 1 : 0);
  return seed;
}
