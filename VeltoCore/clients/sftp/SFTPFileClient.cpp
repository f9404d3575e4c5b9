/*
 * Carries out file operations over SFTP on one shared connection and turns the replies into
 * listing items, facts or plain results. Operations fetch the connection through channel, which
 * reuses an active one and otherwise opens another, so a lost connection is replaced at the next
 * call. openMutex_ lets one caller open at a time, while stateMutex_ guards just the connection_
 * pointer; where both are needed, openMutex_ is taken first. Each operation keeps its own shared
 * pointer, so replacing connection_ doesn't destroy a connection in use. Request failures caught
 * here go through mapError, with the path or host as subject.
 */
#include "clients/sftp/SFTPFileClient.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "SFTPConnection.h"
#include "clients/sftp/HostKeyCheck.h"
#include "clients/sftp/SFTPErrors.h"
#include "model/ProtocolType.h"
#include "model/RemotePath.h"

namespace velto {

namespace {

// The type is a value in the top four bits of the mode, not a set of flags, so it must be masked
// and compared whole. 0x81A4 (octal 100644) masked with 0xF000 gives 0x8000, a regular file. A
// link's 0xA000 contains that same bit, so testing the bit alone would take links for files.
constexpr uint32_t typeMask = 0xF000;
constexpr uint32_t typeDirectory = 0x4000;
constexpr uint32_t typeLink = 0xA000;
constexpr uint32_t typeFile = 0x8000;

// "/" and then components none of which is empty, "." or "..".
bool isAbsoluteNormalPath(std::string_view path) {
  return path.size() > 1 && path.front() == '/' && RemotePath::staysInside(path.substr(1));
}

// A 32-bit value has at most 11 octal digits, so 16 characters hold it with its terminator. There
// is no leading zero: 0x1A4 becomes "644".
std::string octal(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", value);
  return text;
}

}  // namespace

SFTPFileClient::SFTPFileClient(ConnectionProfile profile, std::string password)
    : SFTPFileClient(std::move(profile), std::move(password), Limits{}) {}

SFTPFileClient::SFTPFileClient(ConnectionProfile profile, std::string password,
                               std::chrono::milliseconds connectTimeout)
    : SFTPFileClient(std::move(profile), std::move(password), Limits{.connect = connectTimeout}) {}

SFTPFileClient::SFTPFileClient(ConnectionProfile profile, std::string password, Limits limits)
    : profile_(std::move(profile)), password_(std::move(password)), limits_(limits) {}

SFTPFileClient::~SFTPFileClient() { disconnect(); }

// Opens a new connection and makes it the shared one, even if the current one is still active.
// Callers hold openMutex_ around this call; the function itself locks only stateMutex_, and not
// during the network work.
std::shared_ptr<SFTPConnection> SFTPFileClient::openConnection(const std::stop_token& stop) {
  // Refused like every other client refuses it, before anything is looked up.
  if (!isValidPort(profile_.port)) throw VeltoError::invalidConfiguration("The port must be between 1 and 65535.");
  HostKeyCheck check(profile_.trustedHostKey);
  SFTPConnection::Settings settings{profile_.host,   profile_.port, profile_.username, password_,
                                    limits_.connect, limits_.reply, limits_.keepalive};
  try {
    auto connection = SFTPConnection::open(settings, check, stop);
    // Declared outside the locked block so that, if this is the last reference, the old connection
    // is destroyed after stateMutex_ is released.
    std::shared_ptr<SFTPConnection> earlier;
    {
      std::lock_guard lock(stateMutex_);
      earlier = std::exchange(connection_, connection);
    }
    // The replaced connection closes once its last running operation lets go.
    return connection;
  } catch (...) {
    // The stored host key error must be looked at first: mapError doesn't translate the
    // hostKeyRejected kind, so callers would otherwise get the bare SSHError without the reason.
    if (auto rejection = check.stored()) throw *rejection;
    std::rethrow_exception(mapError(std::current_exception(), profile_.host));
  }
}

// The first check needs only the short state lock, so callers with an active connection don't wait
// behind openMutex_. Those that find none queue on it, and the second check keeps them from
// opening one connection each.
std::shared_ptr<SFTPConnection> SFTPFileClient::channel(const std::stop_token& stop) {
  {
    std::lock_guard lock(stateMutex_);
    if (connection_ && connection_->isActive()) return connection_;
  }
  std::lock_guard opening(openMutex_);
  {
    // Another caller may have reconnected while this one waited.
    std::lock_guard lock(stateMutex_);
    if (connection_ && connection_->isActive()) return connection_;
  }
  return openConnection(stop);
}

// Always opens a connection, then returns the starting folder: the profile's path if it has one,
// otherwise the server's answer for ".".
std::string SFTPFileClient::connect(std::stop_token stop) {
  std::shared_ptr<SFTPConnection> connection;
  {
    std::lock_guard opening(openMutex_);
    // openMutex_ is released after this, so the realpath request below doesn't hold up others that
    // need a connection.
    connection = openConnection(stop);
  }
  if (!profile_.path.empty()) return RemotePath::normalize(profile_.path);
  return connection->realpath(".", stop);
}

// Takes the pointer out under the lock and closes it afterwards, so close() never runs with
// stateMutex_ held. A repeated call finds a null pointer and does nothing, which lets the
// destructor call this after an explicit disconnect.
void SFTPFileClient::disconnect() noexcept {
  std::shared_ptr<SFTPConnection> connection;
  {
    std::lock_guard lock(stateMutex_);
    connection.swap(connection_);
  }
  if (connection) connection->close();
}

// Reads the whole directory first and closes its handle before looking at any link. Each link then
// costs one more request, so folders with many links take longer.
std::vector<FileItem> SFTPFileClient::list(const std::string& path, std::stop_token stop) {
  std::string folder = RemotePath::normalize(path);
  try {
    auto c = channel(stop);
    std::string handle = c->openDirectory(folder, stop);
    std::vector<sftp::NameEntry> records;
    try {
      // readDirectory returns an empty optional at the end of the directory, which ends the loop.
      while (auto batch = c->readDirectory(handle, stop))
        for (auto& record : *batch) records.push_back(std::move(record));
    } catch (...) {
      c->closeHandleInBackground(handle);
      throw;
    }
    c->closeHandleInBackground(handle);

    std::vector<FileItem> items;
    items.reserve(records.size());
    for (auto& record : records) {
      // Names that could point outside the folder are never passed on.
      if (!isAcceptableListingName(record.filename)) continue;
      const auto& a = record.attributes;
      std::string full = RemotePath::join(folder, record.filename);
      // Without permissions the type is 0, which matches no constant, so the entry is listed as a
      // plain file.
      uint32_t type = a.permissions ? (*a.permissions & typeMask) : 0;
      bool isDirectory = type == typeDirectory;
      uint64_t listedSize = a.size.value_or(0);
      std::optional<uint32_t> listedTime = a.modificationTime;
      if (type == typeLink) {
        isDirectory = false;
        // The link's own size is the length of its text: a link that leads to
        // a file is sized and dated by that file, as everything read or
        // written through it sees it. A dangling one has no size.
        listedSize = 0;
        try {
          // stat follows the link, whereas the attributes in the listing describe the link itself.
          // The listed permissions below still come from the link.
          auto target = c->stat(full, stop);
          const uint32_t targetType = target.permissions ? (*target.permissions & typeMask) : 0;
          isDirectory = targetType == typeDirectory;
          if (targetType == typeFile) {
            listedSize = target.size.value_or(0);
            if (target.modificationTime) listedTime = target.modificationTime;
          }
        } catch (const CancellationError&) {
          // Cancellation has to leave the loop; the handler below would swallow it and go on to
          // the next entry.
          throw;
        } catch (...) {
          // A dangling or unreadable link is listed as a file, with the link's own date.
        }
      }
      // The protocol's size is unsigned 64-bit. Anything above the signed maximum is capped, since
      // a plain cast would make it negative.
      const int64_t size = listedSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(listedSize);
      std::optional<Date> modified;
      if (listedTime) modified = Date::fromUnix(static_cast<double>(*listedTime));
      std::optional<std::string> permissions;
      if (a.permissions) permissions = octal(*a.permissions & 07777);
      items.emplace_back(std::move(full), record.filename, isDirectory, type == typeLink, size, modified, std::nullopt,
                         std::move(permissions));
    }
    return items;
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), folder));
  }
}

void SFTPFileClient::createDirectory(const std::string& path, std::stop_token stop) {
  try {
    channel(stop)->makeDirectory(RemotePath::normalize(path), stop);
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }
}

// The caller's isDirectory picks the request; the server isn't asked what the item is.
void SFTPFileClient::deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) {
  try {
    auto c = channel(stop);
    if (isDirectory)
      c->removeDirectory(RemotePath::normalize(path), stop);
    else
      c->removeFile(RemotePath::normalize(path), stop);
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }
}

void SFTPFileClient::rename(const std::string& from, const std::string& to, std::stop_token stop) {
  std::string target = RemotePath::normalize(to);
  try {
    auto c = channel(stop);
    // Many servers replace an existing target (POSIX rename): look first, so that a rename never
    // destroys another item. Anything but "no such file" (a link, a folder, a file) stops it.
    bool targetExists = true;
    // linkStat doesn't follow links, so a dangling link at the target also counts as existing.
    // Failures other than "no such file" are rethrown, because they leave open whether something
    // is there.
    try {
      c->linkStat(target, stop);
    } catch (const SFTPStatusError& error) {
      if (error.code() != sftp::FX_NO_SUCH_FILE) throw;
      targetExists = false;
    }
    // Thrown inside the try block, but mapError returns a VeltoError unchanged, so callers see
    // this message.
    if (targetExists) throw VeltoError::server(itemExistsMessage(to));
    c->rename(RemotePath::normalize(from), target, stop);
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), from));
  }
}

// False means that the server lacks the POSIX rename extension and no rename was sent, so both
// items are as they were. A failed rename throws instead.
bool SFTPFileClient::replace(const std::string& from, const std::string& to, std::stop_token stop) {
  try {
    auto c = channel(stop);
    // Version 3's own RENAME refuses an existing target on most servers.
    if (!c->offersPosixRename()) return false;
    c->posixRename(RemotePath::normalize(from), RemotePath::normalize(to), stop);
    return true;
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), from));
  }
}

bool SFTPFileClient::setPermissions(const std::string& path, uint32_t mode, std::stop_token stop) {
  try {
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the type: 0x81A4 is
    // sent as octal 0644.
    channel(stop)->setPermissions(RemotePath::normalize(path), mode & 07777, stop);
    return true;
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }
}

// Accepts only a regular file at an absolute path. Missing permissions count as unusable, because
// the type is then unknown.
bool SFTPFileClient::isUsableLinkEnd(std::string_view resolved, std::optional<uint32_t> permissions) {
  return isAbsoluteNormalPath(resolved) && permissions && (*permissions & typeMask) == typeFile;
}

// Returns the path of the regular file at the end of the links, or nothing if there is none.
// Status errors also give nothing, while connection failures are thrown, so a lost connection
// isn't mistaken for a broken link.
std::optional<std::string> SFTPFileClient::linkTarget(const std::string& path, std::stop_token stop) {
  try {
    auto c = channel(stop);
    // REALPATH resolves every link on the way; a server that returns the
    // path unresolved gives a link again, which tells nothing.
    std::string resolved = c->realpath(RemotePath::normalize(path), stop);
    // A relative answer would be looked up from wherever the server starts sessions.
    if (!isAbsoluteNormalPath(resolved)) return std::nullopt;
    // linkStat rather than stat: if the answer is still a link, its type shows here and the check
    // below refuses it.
    auto attributes = c->linkStat(resolved, stop);
    if (!isUsableLinkEnd(resolved, attributes.permissions)) return std::nullopt;
    return resolved;
  } catch (const CancellationError&) {
    throw;
  } catch (const SFTPStatusError&) {
    // A link to nothing, or one the server won't resolve.
    return std::nullopt;
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }
}

// Needs a connection to know the answer, so it may open one and can fail like any other request.
bool SFTPFileClient::renamesOverFiles(std::stop_token stop) {
  try {
    return channel(stop)->offersPosixRename();
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), profile_.host));
  }
}

// Asks for the single item instead of listing its folder. An empty result means that the server
// reported no such file; other failures throw.
std::optional<FileItem> SFTPFileClient::item(const std::string& path, std::stop_token stop) {
  std::string item = RemotePath::normalize(path);
  sftp::Attributes a;
  try {
    auto c = channel(stop);
    try {
      a = c->linkStat(item, stop);
    } catch (const SFTPStatusError& error) {
      if (error.code() == sftp::FX_NO_SUCH_FILE) return std::nullopt;
      throw;
    }
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }
  uint32_t type = a.permissions ? (*a.permissions & typeMask) : 0;
  // These attributes can't describe a link's target, or an entry without a mode, so the base
  // class's general lookup handles both cases.
  if (type == typeLink || !a.permissions) return FileSystemClient::item(path, stop);
  int64_t size = a.size ? static_cast<int64_t>(std::min<uint64_t>(*a.size, std::numeric_limits<int64_t>::max())) : 0;
  std::optional<Date> modified;
  if (a.modificationTime) modified = Date::fromUnix(static_cast<double>(*a.modificationTime));
  return FileItem(item, RemotePath::name(item), type == typeDirectory, false, size, modified, std::nullopt,
                  octal(*a.permissions & 07777));
}

// Describes the item itself, without following a link. Fields the server left out stay unset,
// apart from the size, which becomes 0.
std::optional<ItemFacts> SFTPFileClient::facts(const std::string& path, std::stop_token stop) {
  std::string item = RemotePath::normalize(path);
  try {
    auto c = channel(stop);
    sftp::Attributes a;
    try {
      a = c->linkStat(item, stop);
    } catch (const SFTPStatusError& error) {
      if (error.code() == sftp::FX_NO_SUCH_FILE) return std::nullopt;
      throw;
    }
    ItemFacts facts;
    uint32_t type = a.permissions ? (*a.permissions & typeMask) : 0;
    facts.kind = type == typeDirectory ? ItemFacts::Kind::directory
                 : type == typeLink    ? ItemFacts::Kind::link
                 : type == typeFile    ? ItemFacts::Kind::file
                                       : ItemFacts::Kind::other;
    if (!a.permissions) facts.kind = ItemFacts::Kind::other;  // nothing tells what it is
    facts.size = a.size ? static_cast<int64_t>(std::min<uint64_t>(*a.size, std::numeric_limits<int64_t>::max())) : 0;
    if (a.permissions) facts.mode = *a.permissions & 07777;
    if (a.uid) facts.owner = std::to_string(*a.uid);
    if (a.gid) facts.group = std::to_string(*a.gid);
    // Only regular files go on to the link count, which means reading the parent folder until the
    // name turns up.
    if (facts.kind != ItemFacts::Kind::file) return facts;
    // Version 3 carries no link count; the long listing's second column does.
    std::string handle = c->openDirectory(RemotePath::parent(item), stop);
    std::string name = RemotePath::name(item);
    try {
      // Stops once a count is found or the directory ends. If the name is missing or its line
      // can't be parsed, links stays unset and the other facts are still returned.
      while (!facts.links) {
        auto batch = c->readDirectory(handle, stop);
        if (!batch) break;
        for (const auto& record : *batch) {
          if (record.filename != name) continue;
          // The first column is skipped as text and the second read as a number: "-rw-r--r-- 2
          // ..." gives 2 links. A count of zero or less is ignored.
          std::istringstream columns(record.longName);
          std::string modeColumn;
          int64_t links = 0;
          if (columns >> modeColumn >> links && links > 0) facts.links = links;
          break;
        }
      }
    } catch (...) {
      c->closeHandleInBackground(handle);
      throw;
    }
    c->closeHandleInBackground(handle);
    return facts;
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }
}

// Returns false without sending anything unless both owner and group are numeric ids, since the
// request carries the two together. Names such as "staff" are therefore refused.
bool SFTPFileClient::setOwnership(const std::string& path, const ItemFacts& like, std::stop_token stop) {
  auto number = [](const std::optional<std::string>& text) -> std::optional<uint32_t> {
    // At most ten digits get through, so stoull can neither throw nor overflow. Ten digits can
    // still exceed 32 bits, as 4294967296 does, hence the range check after it.
    if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos || text->size() > 10)
      return std::nullopt;
    auto value = std::stoull(*text);
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(value);
  };
  auto uid = number(like.owner);
  auto gid = number(like.group);
  if (!uid || !gid) return false;
  try {
    channel(stop)->setOwnership(RemotePath::normalize(path), *uid, *gid, stop);
    return true;
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }
}

bool SFTPFileClient::setModified(const std::string& path, int64_t unixSeconds, std::stop_token stop) {
  // The protocol's times are unsigned 32-bit seconds. Dates before 1970 or above 4294967295 are
  // refused here, as the cast would wrap them to a different date.
  if (unixSeconds < 0 || unixSeconds > std::numeric_limits<uint32_t>::max()) return false;
  auto seconds = static_cast<uint32_t>(unixSeconds);
  try {
    // The request sets access and modification time together, so both get the same value and the
    // earlier access time is lost.
    channel(stop)->setTimes(RemotePath::normalize(path), seconds, seconds, stop);
    return true;
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }
}

}  // namespace velto
