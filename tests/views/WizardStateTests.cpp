/*
 * Checks the state behind the connection wizard without opening a window. The tests fill its
 * public fields directly or through loadInitialValues, then ask it whether the page may be left,
 * which coaching step applies and which profile results. Values flow from an edited or copied
 * profile into the text fields and back out through profile(), which yields nothing when the input
 * can't form a connection. Table rows carry a label that is printed on failure, so a broken rule
 * can be found without counting rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/library/WizardState.h"

using namespace velto;

namespace {

// The port stays text so that rows can pass input that doesn't parse. Password, name and local
// folder keep their initial values, and tests that depend on them set them afterwards.
WizardState detailsPage(ProtocolType type, std::string host, std::string port, std::string user, bool anonymous = false,
                        std::string path = "") {
  WizardState s;
  s.page = 1;
  s.protocolType = type;
  s.host = std::move(host);
  s.port = std::move(port);
  s.username = std::move(user);
  s.anonymous = anonymous;
  s.path = std::move(path);
  return s;
}

ConnectionProfile saved(std::string name, ProtocolType type, std::string host, int64_t port, std::string user) {
  ConnectionProfile p(std::move(name), type, std::move(host), port, std::move(user), false, "/www", "/home/me/site");
  return p;
}

}  // namespace

// Two answers are checked per row because they differ: a port can block the page without producing
// a port error. Only text that parses as a number but lies outside 1 to 65535 gives an error here.
TEST(WizardState, CanProceedByPage) {
  struct Case {
    std::string label;
    WizardState state;
    bool expected;
    bool portError;
  };
  WizardState noProtocol;
  WizardState chosen;
  chosen.protocolType = ProtocolType::sftp;
  WizardState noFolder;
  noFolder.page = 2;
  // Copied from noFolder so that the two page 2 rows differ in the folder alone.
  WizardState folder = noFolder;
  folder.localFolder = "/home/me";
  // The port rows pin down the parser: "+21" is accepted, while " 21" and "21a" are not numbers.
  // 65535 passes and 65536 is out of range. Twenty nines exceed the 64-bit maximum of
  // 9223372036854775807, so that row counts as unparsable and expects no port error, unlike
  // "65536".
  const std::vector<Case> cases{
      {"page 0 without a protocol", noProtocol, false, false},
      {"page 0 with one", chosen, true, false},
      {"21", detailsPage(ProtocolType::ftp, "h", "21", "u"), true, false},
      {"+21", detailsPage(ProtocolType::ftp, "h", "+21", "u"), true, false},
      {"leading space", detailsPage(ProtocolType::ftp, "h", " 21", "u"), false, false},
      {"letter", detailsPage(ProtocolType::ftp, "h", "21a", "u"), false, false},
      {"empty port", detailsPage(ProtocolType::ftp, "h", "", "u"), false, false},
      {"port 0", detailsPage(ProtocolType::ftp, "h", "0", "u"), false, true},
      {"port 65536", detailsPage(ProtocolType::ftp, "h", "65536", "u"), false, true},
      {"port -21", detailsPage(ProtocolType::ftp, "h", "-21", "u"), false, true},
      {"port 65535", detailsPage(ProtocolType::ftp, "h", "65535", "u"), true, false},
      {"beyond 64 bits", detailsPage(ProtocolType::ftp, "h", "99999999999999999999", "u"), false, false},
      {"host of spaces", detailsPage(ProtocolType::ftp, "  ", "21", "u"), false, false},
      {"no user", detailsPage(ProtocolType::ftp, "h", "21", " "), false, false},
      {"anonymous needs no user", detailsPage(ProtocolType::ftp, "h", "21", "", true), true, false},
      {"smb without a share", detailsPage(ProtocolType::smb, "h", "445", "u", false, " "), false, false},
      {"smb with a share", detailsPage(ProtocolType::smb, "h", "445", "u", false, "/share"), true, false},
      {"no password needed", detailsPage(ProtocolType::sftp, "h", "22", "u"), true, false},
      {"page 2 without a folder", noFolder, false, false},
      {"page 2 with one", folder, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.state.canProceed(), c.expected) << c.label;
    EXPECT_EQ(c.state.portError().has_value(), c.portError) << c.label;
  }
}

TEST(WizardState, ProtocolCardsResetThePortAndAnonymous) {
  WizardState s;
  // 2222 is deliberately not the SFTP default, so the reset to 22 by the next selectProtocol call
  // can be seen.
  s.loadInitialValues(saved("", ProtocolType::sftp, "h", 2222, "u"), std::nullopt, "pw", "/home/me");
  EXPECT_EQ(s.port, "2222");
  s.selectProtocol(ProtocolType::sftp);
  EXPECT_EQ(s.port, "22") << "the same card again resets the port";
  s.port = "2200";
  s.selectProtocol(ProtocolType::sftp);
  EXPECT_EQ(s.port, "22");
  const std::pair<ProtocolType, const char*> defaults[] = {{ProtocolType::ftp, "21"},      {ProtocolType::ftps, "21"},
                                                           {ProtocolType::sftp, "22"},     {ProtocolType::webdav, "80"},
                                                           {ProtocolType::webdavs, "443"}, {ProtocolType::smb, "445"}};
  for (auto [type, port] : defaults) {
    s.selectProtocol(type);
    EXPECT_EQ(s.port, port);
  }
  // Anonymous login survives the change from FTP to FTPS but is cleared by SFTP. Without the
  // clearing, a hidden setting would still suppress the user name in the saved profile.
  s.selectProtocol(ProtocolType::ftp);
  s.anonymous = true;
  s.selectProtocol(ProtocolType::ftps);
  EXPECT_TRUE(s.anonymous) << "FTP-SSL offers anonymous login too";
  s.selectProtocol(ProtocolType::sftp);
  EXPECT_FALSE(s.anonymous);
  EXPECT_EQ(s.username, "u") << "the fields keep their text";
}

TEST(WizardState, InitialValuesAndNames) {
  WizardState plain;
  plain.loadInitialValues(std::nullopt, std::nullopt, std::nullopt, "/home/me");
  EXPECT_EQ(plain.localFolder, "/home/me");
  EXPECT_FALSE(plain.protocolType);
  WizardState guided;
  // The coach flag must be set before loadInitialValues, which reads it to decide whether the home
  // folder is filled in.
  guided.coach = true;
  guided.loadInitialValues(std::nullopt, std::nullopt, std::nullopt, "/home/me");
  EXPECT_EQ(guided.localFolder, "") << "guided mode asks for a folder";

  // An automatic name stays empty and follows the user name on save.
  auto office = saved("u@h", ProtocolType::sftp, "h", 22, "u");
  WizardState edit;
  // The stored name "u@h" equals user name plus "@" plus host, so it counts as automatic and is
  // loaded as an empty field. With "newuser" typed, saving builds "newuser@h" instead of keeping
  // the outdated name.
  edit.loadInitialValues(office, std::nullopt, "pw", "/home/me");
  EXPECT_EQ(edit.name, "");
  EXPECT_EQ(edit.password, "pw");
  edit.username = "newuser";
  auto edited = edit.profile(office, std::nullopt, Uuid());
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->name, "newuser@h");
  EXPECT_EQ(edited->id, office.id) << "editing keeps the id";

  // A copy of a named profile gets " Copy" and the copied profile's password.
  auto named = saved("Office", ProtocolType::ftp, "h", 21, "u");
  WizardState copy;
  copy.loadInitialValues(std::nullopt, named, "secret", "/home/me");
  EXPECT_EQ(copy.name, "Office Copy");
  EXPECT_EQ(copy.password, "secret");
  Uuid fresh;
  // Asking for the profile twice is harmless: it takes the id that is passed in, so a copy never
  // inherits the id of its template.
  ASSERT_TRUE(copy.profile(std::nullopt, named, fresh));
  EXPECT_EQ(copy.profile(std::nullopt, named, fresh)->id, fresh);

  WizardState automaticCopy;
  // Copying an automatically named profile adds no " Copy", since that would turn the name into a
  // fixed one. The missing password becomes an empty string.
  automaticCopy.loadInitialValues(std::nullopt, office, std::nullopt, "/home/me");
  EXPECT_EQ(automaticCopy.name, "");
  EXPECT_EQ(automaticCopy.password, "");

  // A name of spaces and an anonymous login.
  WizardState anonymous = detailsPage(ProtocolType::ftp, " ftp.example.com ", "21", "u", true);
  // With a blank name and no user to put before the "@", the name falls back to the trimmed host.
  // The typed user "u" and the password are both dropped because the login is anonymous.
  anonymous.name = "   ";
  anonymous.password = "ignored";
  auto p = anonymous.profile(std::nullopt, std::nullopt, Uuid());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "ftp.example.com");
  EXPECT_EQ(p->host, "ftp.example.com");
  EXPECT_EQ(p->username, "");
  EXPECT_EQ(anonymous.passwordToUse(), "");
  WizardState typed = detailsPage(ProtocolType::ftp, "h", "21", "u");
  typed.password = " with spaces ";
  EXPECT_EQ(typed.passwordToUse(), " with spaces ") << "the password is used as typed";
  EXPECT_FALSE(detailsPage(ProtocolType::ftp, "h", "70000", "u").profile(std::nullopt, std::nullopt, Uuid()));
}

TEST(WizardState, TrustFollowsTheServer) {
  // Host key and certificate trust are set together, although a real connection would use one
  // kind, so a single table covers all three fields.
  auto trusted = saved("", ProtocolType::sftp, "h", 22, "u");
  trusted.trustedHostKey = "ssh-ed25519 AAAA";
  trusted.trustsInvalidCertificate = true;
  trusted.trustedCertificate = "AB:CD";
  struct Case {
    std::string label;
    bool editing;
    ProtocolType type;
    std::string host;
    std::string port;
    bool keeps;
  };
  // The rows that lose trust each change just one of protocol, host or port, which shows that any
  // one of them is enough. Trust given to one server must not pass to another.
  const std::vector<Case> cases{
      {"edit, same server", true, ProtocolType::sftp, "h", "22", true},
      {"edit, other host", true, ProtocolType::sftp, "other", "22", false},
      {"edit, other port", true, ProtocolType::sftp, "h", "2222", false},
      {"edit, other protocol", true, ProtocolType::ftps, "h", "22", false},
      {"copy, same server", false, ProtocolType::sftp, "h", "22", true},
      {"copy, other port", false, ProtocolType::sftp, "h", "2200", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WizardState s = detailsPage(c.type, c.host, c.port, "u");
    auto p = c.editing ? s.profile(trusted, std::nullopt, Uuid()) : s.profile(std::nullopt, trusted, Uuid());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->trustedHostKey.has_value(), c.keeps);
    EXPECT_EQ(p->trustedCertificate.has_value(), c.keeps);
    EXPECT_EQ(p->trustsInvalidCertificate, c.keeps);
  }
}

TEST(WizardState, CoachSteps) {
  struct Case {
    std::string label;
    WizardState state;
    int step;
  };
  // Takes the state by value, so the shared states in the table keep coaching off.
  auto coached = [](WizardState s) {
    s.coach = true;
    return s;
  };
  WizardState start;
  WizardState picked;
  picked.protocolType = ProtocolType::sftp;
  WizardState connecting = picked;
  connecting.connecting = true;
  WizardState noPassword = detailsPage(ProtocolType::sftp, "h", "22", "u");
  WizardState ready = noPassword;
  ready.password = "pw";
  WizardState smb = detailsPage(ProtocolType::smb, "h", "445", "u");
  smb.password = "pw";
  WizardState folderless;
  folderless.page = 2;
  WizardState withFolder = folderless;
  withFolder.localFolder = "/x";
  // On page 1 the first gap wins, in the order host 1, user 2, password 3, share 4, and 5 when
  // nothing is missing. Page 2 gives 6 or 7 depending on the folder. 8 means no hint, either
  // because coaching is off or because a connection attempt is running.
  const std::vector<Case> cases{
      {"off", start, 8},
      {"nothing chosen", coached(start), 0},
      {"chosen", coached(picked), 5},
      {"while connecting", coached(connecting), 8},
      {"no host", coached(detailsPage(ProtocolType::sftp, " ", "22", "u")), 1},
      {"no user", coached(detailsPage(ProtocolType::sftp, "h", "22", "")), 2},
      {"no password", coached(noPassword), 3},
      {"anonymous skips user and password", coached(detailsPage(ProtocolType::ftp, "h", "21", "", true)), 5},
      {"smb without share", coached(smb), 4},
      {"all there", coached(ready), 5},
      {"no folder", coached(folderless), 6},
      {"folder", coached(withFolder), 7},
  };
  for (const auto& c : cases) EXPECT_EQ(c.state.coachStep(), c.step) << c.label;
  EXPECT_TRUE(coached(noPassword).canProceed()) << "the password is pointed at but not required";
}
