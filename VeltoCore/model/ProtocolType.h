#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// The six connection kinds, in the order every list offers them.
enum class ProtocolType { ftp, ftps, sftp, webdav, webdavs, smb };

inline constexpr std::array<ProtocolType, 6> allProtocolTypes = {ProtocolType::ftp,     ProtocolType::ftps,
                                                                 ProtocolType::sftp,    ProtocolType::webdav,
                                                                 ProtocolType::webdavs, ProtocolType::smb};

std::string rawValue(ProtocolType type);
// The case whose raw value equals the text exactly.
std::optional<ProtocolType> protocolTypeFromRawValue(std::string_view text);
std::string displayName(ProtocolType type);
std::string summary(ProtocolType type);
std::string symbolName(ProtocolType type);
int64_t defaultPort(ProtocolType type);
bool supportsAnonymous(ProtocolType type);

// Ports outside 1-65535 are refused everywhere a connection is made.
inline bool isValidPort(int64_t port) { return port >= 1 && port <= 65535; }

}  // namespace velto
