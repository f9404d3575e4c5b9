#include "clients/factory/ClientFactory.h"

#include <cstdlib>

#include "clients/ftp/FTPClient.h"
#include "clients/sftp/SFTPFileClient.h"
#include "clients/smb/SMBClient.h"
#include "clients/webdav/WebDAVClient.h"

namespace velto::ClientFactory {

std::shared_ptr<FileSystemClient> make(const ConnectionProfile& profile, const std::string& password) {
  switch (profile.protocolType) {
    // The secure variants share the client of their plain kind.
    case ProtocolType::ftp:
    case ProtocolType::ftps:
      return std::make_shared<FTPClient>(profile, password);
    case ProtocolType::sftp:
      return std::make_shared<SFTPFileClient>(profile, password);
    case ProtocolType::webdav:
    case ProtocolType::webdavs:
      return std::make_shared<WebDAVClient>(profile, password);
    case ProtocolType::smb:
      return std::make_shared<SMBClient>(profile, password);
  }
  // Every kind is handled above; a value outside the enumeration can't come
  // from a decoded profile.
  std::abort();
}

}  // namespace velto::ClientFactory
