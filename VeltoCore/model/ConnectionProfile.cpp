/*
 * Builds a connection profile from entered values and moves it to and from its stored JSON form.
 * Both JSON functions use the same keys, so a key changed in one must change in the other or
 * stored profiles stop loading. Reading is strict: a missing required value, a malformed id or an
 * unknown protocol ends in a DecodingError, not in a default.
 */
#include "model/ConnectionProfile.h"

namespace velto {

// Without a port the protocol's default is used; a given port is stored as it is, even 0. The id,
// the last connection and the trust fields keep their defaults from the class.
ConnectionProfile::ConnectionProfile(std::string name_, ProtocolType type, std::string host_,
                                     std::optional<int64_t> port_, std::string username_, bool anonymous_,
                                     std::string path_, std::string localFolder_)
    : name(std::move(name_)),
      protocolType(type),
      host(std::move(host_)),
      port(port_ ? *port_ : defaultPort(type)),
      username(std::move(username_)),
      anonymous(anonymous_),
      path(std::move(path_)),
      localFolder(std::move(localFolder_)) {}

Json ConnectionProfile::toJson() const {
  Json j = {{"id", id.text()},
            {"name", name},
            {"protocolType", rawValue(protocolType)},
            {"host", host},
            {"port", port},
            {"username", username},
            {"anonymous", anonymous},
            {"path", JsonName::encode(path)},
            {"localFolder", JsonName::encode(localFolder)},
            {"trustsInvalidCertificate", trustsInvalidCertificate}};
  // The three optional values are written only when set, and reading accepts their absence.
  if (lastConnected) j["lastConnected"] = lastConnected->secondsSince2001;
  if (trustedHostKey) j["trustedHostKey"] = *trustedHostKey;
  if (trustedCertificate) j["trustedCertificate"] = *trustedCertificate;
  return j;
}

ConnectionProfile ConnectionProfile::fromJson(const Json& j) {
  using namespace JsonRead;
  requireObject(j, "ConnectionProfile");
  // The profile is filled as a local, so a throw part way hands the caller nothing half read.
  ConnectionProfile p;
  auto idText = requiredString(j, "id");
  auto id = Uuid::parse(idText);
  if (!id) throw DecodingError("Invalid UUID \"" + idText + "\"");
  p.id = *id;
  p.name = requiredString(j, "name");
  auto raw = requiredString(j, "protocolType");
  auto type = protocolTypeFromRawValue(raw);
  if (!type) throw DecodingError("Unknown protocol type \"" + raw + "\"");
  p.protocolType = *type;
  p.host = requiredString(j, "host");
  p.port = requiredInt(j, "port");
  p.username = requiredString(j, "username");
  p.anonymous = requiredBool(j, "anonymous");
  p.path = JsonName::required(j, "path");
  p.localFolder = JsonName::required(j, "localFolder");
  p.lastConnected = optionalDate(j, "lastConnected");
  p.trustsInvalidCertificate = requiredBool(j, "trustsInvalidCertificate");
  p.trustedHostKey = optionalString(j, "trustedHostKey");
  p.trustedCertificate = optionalString(j, "trustedCertificate");
  return p;
}

}  // namespace velto
