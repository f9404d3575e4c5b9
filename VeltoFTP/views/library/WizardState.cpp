/*
 * Holds the connection wizard's form values and derives everything else from them on demand.
 * Loading fills the fields at most once, and a saved password may arrive later as a separate step.
 * Edits then change the plain fields, while canProceed, portError and coachStep recompute their
 * answers from the current values without caching. At the end, profile turns the fields into a
 * ConnectionProfile, applying the same port range as canProceed.
 */
#include "views/library/WizardState.h"

#include <QString>
#include <charconv>

namespace velto {

// Goes through QString so that Unicode spaces are stripped too, not just ASCII ones; whitespace
// inside the text stays.
std::string WizardState::trimmed(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

std::string WizardState::automaticName(bool anonymous, const std::string& username, const std::string& host) {
  return anonymous ? host : username + "@" + host;
}

// Range is left to the callers: "-5" parses to -5 and "70000" to 70000, so portError can complain
// about them. Empty text, "22a", a lone sign or a number too big for 64 bits give nullopt.
std::optional<int64_t> WizardState::parsePort(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  int64_t value = 0;
  // from_chars accepts a leading minus but not a plus, so only the plus is skipped: "+22" is read
  // from the first 2.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void WizardState::loadInitialValues(const std::optional<ConnectionProfile>& editing,
                                    const std::optional<ConnectionProfile>& templateProfile,
                                    const std::optional<std::string>& savedPassword, const std::string& home) {
  if (loaded) return;
  loadProfileValues(editing, templateProfile, home);
  // Pending is set only when there was a profile to load, so for a blank form savedPassword is
  // ignored.
  if (passwordPending) receiveSavedPassword(savedPassword);
}

void WizardState::loadProfileValues(const std::optional<ConnectionProfile>& editing,
                                    const std::optional<ConnectionProfile>& templateProfile, const std::string& home) {
  if (loaded) return;
  loaded = true;
  const auto& source = editing ? editing : templateProfile;
  if (!source) {
    // In guided mode the folder stays empty, which lets coachStep reach 6 on the last page.
    if (!coach) localFolder = home;
    return;
  }
  protocolType = source->protocolType;
  host = source->host;
  port = std::to_string(source->port);
  username = source->username;
  anonymous = source->anonymous;
  path = source->path;
  localFolder = source->localFolder;
  passwordPending = true;
  if (source->name == automaticName(source->anonymous, source->username, source->host))
    name.clear();
  else
    name = source->name + (templateProfile && !editing ? " Copy" : "");
}

void WizardState::receiveSavedPassword(const std::optional<std::string>& savedPassword) {
  if (!passwordPending) return;
  // A missing saved password leaves the field empty.
  passwordPending = false;
  // What the user typed meanwhile wins over the late answer.
  if (!passwordEdited) password = savedPassword.value_or("");
}

void WizardState::editPassword(std::string text) {
  password = std::move(text);
  passwordEdited = true;
}

void WizardState::selectProtocol(ProtocolType type) {
  protocolType = type;
  // Replaces whatever port was there, including a custom one loaded from a profile.
  port = std::to_string(defaultPort(type));
  if (!supportsAnonymous(type)) anonymous = false;
}

std::optional<std::string> WizardState::portError() const {
  auto number = parsePort(port);
  // Text that is not a number, including an empty field, gets no message here, yet canProceed
  // still refuses it.
  if (number && (*number < 1 || *number > 65535)) return "Enter a port from 1 to 65535.";
  return std::nullopt;
}

bool WizardState::canProceed() const {
  switch (page) {
    case 0:
      return protocolType.has_value();
    case 1: {
      auto number = parsePort(port);
      return !trimmed(host).empty() && number && *number >= 1 && *number <= 65535 &&
             (anonymous || !trimmed(username).empty()) && (protocolType != ProtocolType::smb || !trimmed(path).empty());
    }
    default:
      return !localFolder.empty() && !waitingForPassword();
  }
}

// The checks run in form order, so the first unfilled field wins. An empty password is pointed at,
// though canProceed does not demand one.
int WizardState::coachStep() const {
  if (!coach || connecting) return 8;
  if (page == 0) return protocolType ? 5 : 0;
  if (page == 1) {
    if (trimmed(host).empty()) return 1;
    if (!anonymous && trimmed(username).empty()) return 2;
    if (!anonymous && password.empty()) return 3;
    if (protocolType == ProtocolType::smb && trimmed(path).empty()) return 4;
    return 5;
  }
  return localFolder.empty() ? 6 : 7;
}

std::optional<ConnectionProfile> WizardState::profile(const std::optional<ConnectionProfile>& editing,
                                                      const std::optional<ConnectionProfile>& templateProfile,
                                                      const Uuid& newID) const {
  auto number = parsePort(port);
  if (!protocolType || !number || *number < 1 || *number > 65535) return std::nullopt;
  const std::string host = trimmed(this->host);
  ConnectionProfile result;
  if (editing) {
    // Starting from the full copy keeps the id and any profile value the form does not set.
    result = *editing;
    // Trust belongs to the server it was given to.
    if (editing->protocolType != *protocolType || editing->host != host || editing->port != *number) {
      result.trustsInvalidCertificate = false;
      result.trustedHostKey.reset();
      result.trustedCertificate.reset();
    }
  } else {
    result.id = newID;
    // Host comparison is exact after trimming the typed text, so even a change of letter case
    // counts as another server and the copy starts without the template's trust.
    if (templateProfile && templateProfile->protocolType == *protocolType && templateProfile->host == host &&
        templateProfile->port == *number) {
      result.trustsInvalidCertificate = templateProfile->trustsInvalidCertificate;
      result.trustedHostKey = templateProfile->trustedHostKey;
      result.trustedCertificate = templateProfile->trustedCertificate;
    }
  }
  result.protocolType = *protocolType;
  result.host = host;
  result.port = *number;
  // The typed username stays in the form's state; only the resulting profile drops it.
  result.username = anonymous ? std::string() : trimmed(username);
  result.anonymous = anonymous;
  result.path = trimmed(path);
  result.localFolder = localFolder;
  const std::string typedName = trimmed(name);
  result.name = typedName.empty() ? automaticName(anonymous, trimmed(username), host) : typedName;
  return result;
}

}  // namespace velto
