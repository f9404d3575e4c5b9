/*
 * Keeps the fixed properties of the connection kinds in one table, which the accessors read by
 * enum value and protocolTypeFromRawValue searches by raw text. Adding a kind means extending the
 * enum, allProtocolTypes and this table together.
 */
#include "model/ProtocolType.h"

namespace velto {

namespace {
struct Facts {
  const char* raw;
  const char* display;
  const char* summary;
  const char* symbol;
  int64_t port;
  bool anonymous;
};

const Facts& facts(ProtocolType type) {
  // Rows are found by position, so they must stand in the order of the ProtocolType enumerators. A
  // swapped row would give a kind another one's port and texts without any error.
  static const Facts table[] = {
      {"ftp", "FTP", "Classic file transfer. Not encrypted.", "arrow.up.arrow.down.circle", 21, true},
      {"ftps", "FTP-SSL", "FTP protected with TLS encryption.", "lock.circle", 21, true},
      {"sftp", "SFTP", "Secure transfer over SSH. The usual choice for servers.", "terminal", 22, false},
      {"webdav", "WebDAV HTTP", "File access over HTTP. Not encrypted.", "globe", 80, false},
      {"webdavs", "WebDAV HTTPS", "File access over encrypted HTTPS.", "lock.shield", 443, false},
      {"smb", "SMB", "Windows and NAS shared folders.", "externaldrive.connected.to.line.below", 445, false},
  };
  return table[static_cast<int>(type)];
}
}  // namespace

std::string rawValue(ProtocolType t) { return facts(t).raw; }
std::string displayName(ProtocolType t) { return facts(t).display; }
std::string summary(ProtocolType t) { return facts(t).summary; }
std::string symbolName(ProtocolType t) { return facts(t).symbol; }
int64_t defaultPort(ProtocolType t) { return facts(t).port; }
bool supportsAnonymous(ProtocolType t) { return facts(t).anonymous; }

std::optional<ProtocolType> protocolTypeFromRawValue(std::string_view text) {
  // The comparison is case-sensitive: "sftp" is found, "SFTP" gives nothing.
  for (auto t : allProtocolTypes)
    if (text == facts(t).raw) return t;
  return std::nullopt;
}

}  // namespace velto
