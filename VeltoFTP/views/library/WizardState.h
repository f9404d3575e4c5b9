#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "model/ConnectionProfile.h"
#include "model/ProtocolType.h"

namespace velto {

// What the connection wizard holds while the user fills it in, and the rules
// that decide its buttons, its guided highlight and the profile it saves.
// Plain values: the widget shows them and the tests drive them directly.
struct WizardState {
  int page = 0;  // 0 protocol, 1 server details, 2 local folder
  std::optional<ProtocolType> protocolType;
  std::string name;
  std::string host;
  std::string port;
  std::string username;
  bool anonymous = false;
  std::string password;
  std::string path;
  std::string localFolder;
  bool connecting = false;
  std::optional<std::string> error;
  bool loaded = false;
  // The saved password of the profile edited or copied is still being read,
  // and whether the user has typed into the password field since the start.
  bool passwordPending = false;
  bool passwordEdited = false;
  bool coach = false;

  // Fills the fields once from the profile edited or copied (its saved
  // password given), else a plain wizard starts in `home`.
  void loadInitialValues(const std::optional<ConnectionProfile>& editing,
                         const std::optional<ConnectionProfile>& templateProfile,
                         const std::optional<std::string>& savedPassword, const std::string& home);
  // The same in two steps, for a keyring that answers later: every field but
  // the password at once, then the saved password, which replaces the field
  // only while the user has not typed into it.
  void loadProfileValues(const std::optional<ConnectionProfile>& editing,
                         const std::optional<ConnectionProfile>& templateProfile, const std::string& home);
  void receiveSavedPassword(const std::optional<std::string>& savedPassword);
  // The user typed into the password field.
  void editPassword(std::string text);
  // "Connect" would otherwise store an empty password over the saved one.
  bool waitingForPassword() const { return passwordPending && !passwordEdited && !anonymous; }
  // Picks a protocol card: the port becomes its default, anonymous goes where not offered.
  void selectProtocol(ProtocolType type);

  bool canProceed() const;
  // Which control the guided mode points at: 0 cards ... 7 Connect, 8 nothing.
  int coachStep() const;
  // The port field's complaint about a number outside 1 to 65535.
  std::optional<std::string> portError() const;

  // The profile "Connect" saves: the edited one (same id) or a new one with
  // `newID`. Changing protocol, host or port drops trust given to the old
  // server; a copy to the same server keeps it. Nothing without a protocol
  // or a usable port.
  std::optional<ConnectionProfile> profile(const std::optional<ConnectionProfile>& editing,
                                           const std::optional<ConnectionProfile>& templateProfile,
                                           const Uuid& newID) const;
  // The password "Connect" stores and uses: none for anonymous, else as typed.
  std::string passwordToUse() const { return anonymous ? std::string() : password; }

  // A whole decimal number: optional sign, digits only, within 64 bits.
  static std::optional<int64_t> parsePort(const std::string& text);
  static std::string trimmed(const std::string& text);
  // "host" for anonymous profiles, else "user@host".
  static std::string automaticName(bool anonymous, const std::string& username, const std::string& host);
};

}  // namespace velto
