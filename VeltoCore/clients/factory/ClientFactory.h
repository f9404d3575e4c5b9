#pragma once
#include <memory>
#include <string>

#include "clients/FileSystemClient.h"
#include "model/ConnectionProfile.h"

namespace velto {

// The one place that turns a saved connection into a server client. It never
// makes the local disk client: callers create LocalFileSystem themselves.
namespace ClientFactory {

// A new, unconnected client for the profile's kind, holding a copy of the
// profile and the password, both unchanged. Touches neither network nor disk
// and cannot fail; the caller's next step is the client's connect().
std::shared_ptr<FileSystemClient> make(const ConnectionProfile& profile, const std::string& password);

}  // namespace ClientFactory

}  // namespace velto
