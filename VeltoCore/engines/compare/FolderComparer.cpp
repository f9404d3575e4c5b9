#include "engines/compare/FolderComparer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "clients/LocalFileSystem.h"
#include "clients/TemporaryFolder.h"
#include "clients/UniqueFd.h"
#include "engines/compare/GitIgnore.h"
#include "engines/compare/NameOrder.h"
#include "model/Errors.h"
#include "model/RemotePath.h"
#include "model/Text.h"

namespace velto::FolderComparer {

namespace {

constexpr size_t hashChunk = 1024 * 1024;
constexpr double dateTolerance = 2.0;

bool isLocalDisk(const FileSystemClient& client) { return typeid(client) == typeid(LocalFileSystem); }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads a whole file as UTF-8 text; nothing on any failure.
std::optional<std::string> readUtf8File(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  if (!readToEnd(fd.get(), text)) return std::nullopt;
  if (!isValidUtf8(text)) return std::nullopt;
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // a byte-order mark is no part of the first rule
  return text;
}

bool isTrimmedCodePoint(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85; }

// Trims white space and line breaks, Unicode ones included, from both ends.
std::string trimmed(const std::string& text) {
  // Ignore texts are far below 2 GiB: ICU's UTF-8 macros count in int32_t.
  if (text.size() > INT32_MAX) return text;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !isTrimmedCodePoint(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, start, previous, c);
    if (c < 0 || !isTrimmedCodePoint(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// The key under which a folder's names are matched across the two sides: a
// precomposed "é" on one side and a decomposed one on the other (as some
// systems store names) are the same name.
std::string canonicalName(const std::string& name) {
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii || !isValidUtf8(name)) return name;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return name;
  auto normalized = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
  if (U_FAILURE(status)) return name;
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

struct Context {
  FileSystemClient& local;
  FileSystemClient& remote;
  HashCache* cache;
  const ProgressCallback& onProgress;
  std::optional<GitIgnore> matcher;
  std::stop_token stop;
  // When set, the pairs that need hashing are noted here (as indices into
  // the results) and hashed after the walk.
  std::vector<size_t>* deferred = nullptr;
};

std::string relativeChild(const std::string& level, const std::string& name) {
  return level.empty() ? name : level + "/" + name;
}

void listInto(std::map<std::string, FileItem>& entries, FileSystemClient& client, const std::string& folder,
              const std::string& level, const Context& context) {
  for (auto& item : client.list(folder, context.stop)) {
    const std::string& name = item.name;
    // A name that could leave the compared folder must never become a
    // relative path (a sync would join it to the local root).
    if (!isAcceptableListingName(name)) continue;
    if (name == ".DS_Store" || endsWith(name, ".veltopart")) continue;
    if (context.matcher) {
      if (name == ".git") continue;
      if (context.matcher->isIgnored(relativeChild(level, name), item.isDirectory)) continue;
    }
    entries.insert_or_assign(canonicalName(name), std::move(item));
  }
}

std::optional<ComparisonSide> newerByDate(const FileItem& l, const FileItem& r) {
  if (!l.modified || !r.modified) return std::nullopt;
  double gap = l.modified->secondsSince2001 - r.modified->secondsSince2001;
  if (std::fabs(gap) <= dateTolerance) return std::nullopt;
  return gap > 0 ? ComparisonSide::local : ComparisonSide::remote;
}

// Sets status and newer side of a pair of files as far as the listings
// tell; false when only the contents can.
bool classifyByListing(FolderDifference& difference) {
  const FileItem& l = *difference.local;
  const FileItem& r = *difference.remote;
  if (l.size != r.size) {
    difference.status = ComparisonStatus::different;
    difference.newer = newerByDate(l, r);
    return true;
  }
  // Same size and date: same; neither file is read.
  return l.modified && r.modified &&
         std::fabs(l.modified->secondsSince2001 - r.modified->secondsSince2001) <= dateTolerance;
}

// Why a local link can't be followed (nothing when it can, or when it is no
// link on the local disk): it leads nowhere, round in a loop of links, or
// somewhere this user may not look. Such a path can't be read or copied.
std::optional<std::string> brokenLocalLink(const FileItem& item, const FileSystemClient& client) {
  if (!item.isSymlink || item.isDirectory || !isLocalDisk(client)) return std::nullopt;
  struct stat st {};
  if (::stat(item.path.c_str(), &st) == 0) return std::nullopt;
  const int error = errno;
  if (error == ELOOP) return std::string(loopedLinkReason);
  if (error == ENOENT || error == ENOTDIR) return std::string(danglingLinkReason);
  return FileError(error, item.path).description();
}

// Settles a pair of the same size by the hashes of both files.
void classifyByHash(FolderDifference& difference, FileSystemClient& remote, const Context& context) {
  const FileItem& l = *difference.local;
  const FileItem& r = *difference.remote;
  std::string localHash, remoteHash;
  try {
    localHash = hash(l.path, context.local, context.stop);
    remoteHash = cachedHash(r, remote, context.cache, context.stop);
  } catch (...) {
    if (!isUnreadable(std::current_exception())) throw;
    difference.status = ComparisonStatus::unreadable;
    difference.reason = describeError(std::current_exception());
    return;
  }
  if (localHash != remoteHash) {
    difference.status = ComparisonStatus::different;
    difference.newer = newerByDate(l, r);
  }
}

void compareDirectory(const std::string& level, const std::optional<std::string>& localFolder,
                      const std::optional<std::string>& remoteFolder, const Context& context,
                      std::vector<FolderDifference>& results) {
  throwIfCancelled(context.stop);
  std::map<std::string, FileItem> localEntries, remoteEntries;
  if (localFolder) listInto(localEntries, context.local, *localFolder, level, context);
  if (remoteFolder) listInto(remoteEntries, context.remote, *remoteFolder, level, context);

  std::vector<std::string> names;
  names.reserve(localEntries.size() + remoteEntries.size());
  for (const auto& [name, item] : localEntries) names.push_back(name);
  for (const auto& [name, item] : remoteEntries)
    if (!localEntries.contains(name)) names.push_back(name);

  for (const auto& name : names) {
    throwIfCancelled(context.stop);
    auto l = localEntries.find(name);
    auto r = remoteEntries.find(name);
    FolderDifference difference;
    // Names that differ only in their Unicode normalisation are one name;
    // the local spelling is the one reported.
    const std::string& spelled = l != localEntries.end() ? l->second.name : r->second.name;
    difference.relativePath = relativeChild(level, spelled);
    if (context.onProgress) context.onProgress(difference.relativePath);
    if (l != localEntries.end()) difference.local = l->second;
    if (r != remoteEntries.end()) difference.remote = r->second;
    const bool localIsFolder = difference.local && difference.local->isDirectory;
    const bool remoteIsFolder = difference.remote && difference.remote->isDirectory;
    difference.isDirectory = localIsFolder || remoteIsFolder;

    bool kindMismatch = false;
    std::optional<std::string> broken;
    if (difference.local) broken = brokenLocalLink(*difference.local, context.local);
    if (broken) {
      difference.status = ComparisonStatus::unreadable;
      difference.reason = std::move(*broken);
    } else if (!difference.local) {
      difference.status = ComparisonStatus::remoteOnly;
    } else if (!difference.remote) {
      difference.status = ComparisonStatus::localOnly;
    } else if (localIsFolder != remoteIsFolder) {
      difference.status = ComparisonStatus::different;
      kindMismatch = true;
    } else if (!localIsFolder && !classifyByListing(difference)) {
      if (context.deferred)
        context.deferred->push_back(results.size());
      else
        classifyByHash(difference, context.remote, context);
    }

    const bool linked =
        (difference.local && difference.local->isSymlink) || (difference.remote && difference.remote->isSymlink);
    const bool descend = difference.isDirectory && !kindMismatch && !linked;
    std::optional<std::string> childLocal, childRemote;
    if (descend) {
      if (difference.local) childLocal = difference.local->path;
      if (difference.remote) childRemote = difference.remote->path;
    }
    results.push_back(std::move(difference));
    if (!descend) continue;
    const size_t index = results.size() - 1;
    // A copy: the child appends to `results`, which may move its elements.
    const std::string childLevel = results[index].relativePath;
    try {
      compareDirectory(childLevel, childLocal, childRemote, context, results);
    } catch (...) {
      if (!isUnreadable(std::current_exception())) throw;
      results[index].status = ComparisonStatus::unreadable;
      results[index].newer.reset();
      results[index].reason = describeError(std::current_exception());
    }
  }
}

void sortLocalized(std::vector<FolderDifference>& differences) {
  auto collator = makeNameCollator();
  if (!collator) {
    std::stable_sort(differences.begin(), differences.end(),
                     [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });
    return;
  }
  // One sort key per path: comparing keys is a byte comparison.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(differences.size());
  std::vector<uint8_t> buffer(256);
  for (size_t i = 0; i < differences.size(); ++i) {
    auto text = icu::UnicodeString::fromUTF8(differences[i].relativePath);
    int32_t needed = collator->getSortKey(text, buffer.data(), static_cast<int32_t>(buffer.size()));
    if (needed > static_cast<int32_t>(buffer.size())) {
      buffer.resize(static_cast<size_t>(needed));
      needed = collator->getSortKey(text, buffer.data(), needed);
    }
    keys.emplace_back(std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(needed)), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FolderDifference> sorted;
  sorted.reserve(differences.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(differences[index]));
  differences = std::move(sorted);
}

// Hashes the deferred pairs, one worker per connection. Every worker has
// ended before this returns; the first failure then passes on.
void classifyDeferred(std::vector<FolderDifference>& results, const std::vector<size_t>& deferred,
                      const std::vector<FileSystemClient*>& remotes, const Context& context) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::exception_ptr firstFailure;
  {
    std::vector<std::jthread> workers;
    for (FileSystemClient* remote : remotes) {
      workers.emplace_back([&, remote] {
        try {
          for (size_t i; !failed && (i = next++) < deferred.size();)
            classifyByHash(results[deferred[i]], *remote, context);
        } catch (...) {
          failed = true;
          std::lock_guard guard(failureLock);
          if (!firstFailure) firstFailure = std::current_exception();
        }
      });
    }
  }  // every worker is joined here
  if (firstFailure) std::rethrow_exception(firstFailure);
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::vector<FolderDifference> compare(const std::string& localPath, FileSystemClient& local,
                                      const std::string& remotePath, FileSystemClient& remote, const std::string& under,
                                      HashCache* cache, const std::string& extraIgnore,
                                      const ProgressCallback& onProgress, std::stop_token stop,
                                      const std::vector<FileSystemClient*>& moreRemotes) {
  auto localText = loadIgnoreText(localPath, local, stop);
  auto remoteText = loadIgnoreText(remotePath, remote, stop);
  std::string joined;
  for (const auto* part : {localText ? &*localText : nullptr, remoteText ? &*remoteText : nullptr})
    if (part) joined += *part + "\n";
  joined += extraIgnore;
  Context context{local, remote, cache, onProgress, std::nullopt, stop};
  // Last match wins: the extra rules override both files, the remote file the local one.
  if (auto text = trimmed(joined); !text.empty()) context.matcher.emplace(text);

  std::string localFolder = RemotePath::resolve(localPath, under);
  std::string remoteFolder = RemotePath::resolve(remotePath, under);
  std::vector<FolderDifference> results;
  std::vector<size_t> deferred;
  if (!moreRemotes.empty()) context.deferred = &deferred;
  compareDirectory(under, localFolder, remoteFolder, context, results);
  if (!deferred.empty()) {
    std::vector<FileSystemClient*> remotes{&remote};
    remotes.insert(remotes.end(), moreRemotes.begin(), moreRemotes.end());
    classifyDeferred(results, deferred, remotes, context);
  }
  sortLocalized(results);
  return results;
}

std::unordered_set<std::string> differingPaths(const std::vector<FolderDifference>& differences) {
  std::vector<std::string> paths;
  for (const auto& difference : differences)
    if (isDifference(difference.status)) paths.push_back(difference.relativePath);
  return pathsWithAncestors(paths);
}

std::string hash(const std::string& path, FileSystemClient& client, std::stop_token stop) {
  std::filesystem::path file = path;
  std::optional<ScratchFile> scratch;
  if (!isLocalDisk(client)) {
    scratch.emplace("hash");
    scratch->fill(path, [&] {
      client.download(
          path, scratch->path(), [](int64_t) {}, stop);
    });
    file = scratch->path();
  }

  // Non-blocking, so that a named pipe in the tree can't hang the comparison.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throwErrno(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwErrno(path);
  // Pipes, sockets and devices have no content to compare.
  if (!S_ISREG(st.st_mode)) throw FileError(EACCES, path, "This item is not a regular file and can't be compared.");

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  std::unique_ptr<char[]> buffer(new char[hashChunk]);
  for (;;) {
    ssize_t n = readFully(fd.get(), buffer.get(), hashChunk);
    if (n < 0) throwErrno(path);
    if (n == 0) break;
    throwIfCancelled(stop);
    EVP_DigestUpdate(digest.get(), buffer.get(), static_cast<size_t>(n));
  }
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), bytes, &length);
  return hexText(bytes, length);
}

std::string cachedHash(const FileItem& item, FileSystemClient& client, HashCache* cache, std::stop_token stop) {
  if (!cache) return hash(item.path, client, stop);
  const std::string key = HashCache::key(item);
  if (auto stored = cache->lookup(key)) return *stored;
  // Hashed outside the cache's lock: other comparisons may use it meanwhile.
  std::string text = hash(item.path, client, stop);
  cache->store(text, key);
  return text;
}

std::optional<std::string> loadIgnoreText(const std::string& root, FileSystemClient& client, std::stop_token stop) {
  const std::string path = RemotePath::join(root, ".gitignore");
  if (isLocalDisk(client)) return readUtf8File(path);
  try {
    auto entries = client.list(root, stop);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [](const FileItem& item) { return item.name == ".gitignore" && !item.isDirectory; });
    if (it == entries.end()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  try {
    ScratchFile scratch("gitignore");
    client.download(
        path, scratch.path(), [](int64_t) {}, stop);
    text = readUtf8File(scratch.path());
  } catch (...) {
  }
  return text;
}

bool isUnreadable(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const VeltoError& e) {
    return e.kind() == VeltoError::Kind::notFound || e.kind() == VeltoError::Kind::permissionDenied;
  } catch (const FileError& e) {
    return e.errnoValue() == EACCES || e.errnoValue() == EPERM || e.errnoValue() == ENOENT || e.errnoValue() == ELOOP;
  } catch (...) {
  }
  return false;
}

}  // namespace velto::FolderComparer
