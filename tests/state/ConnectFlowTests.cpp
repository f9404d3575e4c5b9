#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <QSignalSpy>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "AppModelSupport.h"
#include "FakeAlerts.h"
#include "QtEventLoop.h"
#include "SessionServers.h"
#include "TestSupport.h"
#include "model/VeltoError.h"
#include "state/app/AppModel.h"
#include "state/app/SyncManager.h"
#include "state/screen/DefaultApplication.h"
#include "state/session/ConnectionSession.h"
#include "state/session/EditorDocument.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/Keyring.h"
#include "state/tasks/Task.h"

using namespace velto;
using namespace velto::test;

namespace {

// The first whitespace-separated fields of a command's output.
std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// "SHA256:..." as the desktop's own tool prints it for a public key file.
std::string sshKeygenFingerprint(const std::string& publicKeyFile) {
  std::string line = commandOutput("ssh-keygen -l -E sha256 -f '" + publicKeyFile + "'");
  size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(' ', start) - start);
}

// "algorithm base64" of a public key file: the form a profile trusts.
std::string keyText(const std::string& publicKeyFile) {
  std::ifstream in(publicKeyFile);
  std::string algorithm, blob;
  in >> algorithm >> blob;
  return algorithm + " " + blob;
}

class ConnectFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "the connect flow reads the keyring: run inside tests/servers/desktop-session.sh";
  }

  ModelFixture f;
  SftpServer sftp;
  AppModel& model() { return *f.model; }

  void save(const ConnectionProfile& profile, std::optional<std::string> password) {
    auto task = tasks::spawn([&]() { return model().library().save(profile, password); });
    runUntilDone(task);
    task.result();
  }
  std::optional<ConnectionProfile> stored(const Uuid& id) {
    ConnectionLibrary reread(f.libraryFile());
    for (const auto& p : reread.profiles())
      if (p.id == id) return p;
    return std::nullopt;
  }
  // Runs one attempt of connect() to its end.
  void connectAndWait(const ConnectionProfile& profile) {
    model().connect(profile);
    ASSERT_EQ(model().connectingID(), profile.id);
    ASSERT_TRUE(runUntil([&] { return !model().connectingID(); }));
  }
  // The SFTP profile of the test sshd, port 1 or 2, trusting no host key.
  ConnectionProfile sftpProfile(int port) {
    ConnectionProfile p = sftp.profile("sftp " + std::to_string(port));
    p.port = port;
    p.trustedHostKey.reset();
    return p;
  }
};

}  // namespace

// A new host key asks with the fingerprint that ssh-keygen shows; the trust
// is saved with the connection, and the next connect asks nothing.
TEST_F(ConnectFlow, FirstSftpConnectAsksWithTheKeysFingerprintOnce) {
  ConnectionProfile profile = sftpProfile(sftp.port);
  save(profile, sftp.password);
  f.alerts.answers = {AlertPresenter::firstButton};
  connectAndWait(profile);

  ASSERT_EQ(f.alerts.shown.size(), 1u);
  const Alert& asked = f.alerts.shown[0];
  EXPECT_EQ(asked.message, "Connecting to “127.0.0.1” for the first time.");
  const std::string fingerprint = sshKeygenFingerprint(sftp.hostKeyFile);
  ASSERT_TRUE(fingerprint.starts_with("SHA256:")) << fingerprint;
  EXPECT_EQ(asked.informative, "Check that this fingerprint matches your server, then continue:\n\n" + fingerprint);
  EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Trust and Connect", "Cancel"}));
  EXPECT_EQ(asked.style, Alert::Style::warning);
  EXPECT_FALSE(f.alerts.modal[0]) << "on the window, not application-modal";
  EXPECT_TRUE(asked.ignoresEarlyKeys) << "typing under way could answer it";
  EXPECT_EQ(asked.fingerprint, fingerprint);

  EXPECT_EQ(model().alertMessage(), std::nullopt);
  ASSERT_EQ(model().tabs().size(), 1u);
  EXPECT_EQ(model().selectedTab(), model().tabs()[0].id());
  EXPECT_EQ(model().section(), SidebarSection::files);
  auto saved = stored(profile.id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->trustedHostKey, keyText(sftp.hostKeyFile));
  EXPECT_TRUE(saved->lastConnected);
  EXPECT_EQ(model().sessions()[0]->profile().trustedHostKey, saved->trustedHostKey);

  model().setSection(SidebarSection::connections);
  connectAndWait(*saved);
  EXPECT_EQ(f.alerts.shown.size(), 1u) << "a trusted key asks nothing";
  EXPECT_EQ(model().tabs().size(), 2u) << "a second tab on the same connection";
  EXPECT_EQ(model().selectedTab(), model().tabs()[1].id());
  EXPECT_EQ(model().section(), SidebarSection::files);
  EXPECT_GE(stored(profile.id).value().lastConnected, saved->lastConnected);
}

// The second sshd has other host keys: to a profile that trusts the first
// one's, it is a changed identity. Return (the first button) declines.
TEST_F(ConnectFlow, ChangedHostKeyDeclinedByDefaultChangesNothing) {
  ConnectionProfile profile = sftpProfile(requirePort("VELTO_SFTP_PORT2"));
  profile.trustedHostKey = keyText(sftp.hostKeyFile);
  save(profile, sftp.password);
  const std::string before = readFile(f.libraryFile());

  f.alerts.answers = {AlertPresenter::firstButton};
  connectAndWait(profile);
  ASSERT_EQ(f.alerts.shown.size(), 1u);
  const Alert& asked = f.alerts.shown[0];
  EXPECT_EQ(asked.message, "WARNING: The identity of “127.0.0.1” has changed.");
  EXPECT_EQ(asked.informative,
            "Someone may be impersonating this server. Only continue if you know its key was replaced.\n\n"
            "New fingerprint:\n" +
                sshKeygenFingerprint(requireEnv("VELTO_SFTP2_HOSTKEY_PUB")));
  EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Cancel", "Trust New Identity"}));
  EXPECT_EQ(asked.style, Alert::Style::critical);
  EXPECT_TRUE(asked.ignoresEarlyKeys);
  EXPECT_EQ(asked.fingerprint, sshKeygenFingerprint(requireEnv("VELTO_SFTP2_HOSTKEY_PUB")));
  EXPECT_TRUE(model().tabs().empty());
  EXPECT_EQ(model().alertMessage(), std::nullopt) << "a declined prompt shows nothing";
  EXPECT_EQ(readFile(f.libraryFile()), before);

  f.alerts.answers = {AlertPresenter::firstButton + 1};
  connectAndWait(profile);
  EXPECT_EQ(model().tabs().size(), 1u);
  EXPECT_EQ(stored(profile.id).value().trustedHostKey, keyText(requireEnv("VELTO_SFTP2_HOSTKEY_PUB")));
}

// A trust accepted in an attempt whose login then fails is not kept.
TEST_F(ConnectFlow, TrustThenAWrongPasswordKeepsNothing) {
  ConnectionProfile profile = sftpProfile(requirePort("VELTO_SFTP_PORT2"));
  save(profile, "not the password");
  const std::string before = readFile(f.libraryFile());
  f.alerts.answers = {AlertPresenter::firstButton};
  connectAndWait(profile);

  EXPECT_EQ(f.alerts.shown.size(), 1u);
  EXPECT_EQ(model().alertMessage(), VeltoError::authenticationFailed().description());
  EXPECT_TRUE(model().tabs().empty());
  EXPECT_EQ(readFile(f.libraryFile()), before);

  model().setAlertMessage(std::nullopt);
  f.alerts.answers = {AlertPresenter::firstButton + 1};
  connectAndWait(profile);
  EXPECT_EQ(f.alerts.shown.size(), 2u) << "the next attempt asks again";
  EXPECT_EQ(model().alertMessage(), std::nullopt);
}

// The certificate prompt shows the certificate's SHA-256 fingerprint and
// trusting pins it; a certificate other than the pinned one asks again.
TEST_F(ConnectFlow, CertificateIsPinnedAndAChangedOneAsksAgain) {
  ConnectionProfile profile("vsftpd", ProtocolType::ftps, "127.0.0.1", requirePort("VELTO_FTP_LIST_PORT"),
                            requireEnv("VELTO_VSFTP_USER"), false, "", "");
  save(profile, requireEnv("VELTO_VSFTP_PASSWORD"));
  const std::string fingerprint = pemFingerprint(requireEnv("VELTO_FTP_CERT"));

  f.alerts.answers = {AlertPresenter::firstButton};
  connectAndWait(profile);
  ASSERT_EQ(f.alerts.shown.size(), 1u);
  EXPECT_EQ(f.alerts.shown[0].message, "The certificate for “127.0.0.1” can't be verified.");
  EXPECT_TRUE(f.alerts.shown[0].informative.ends_with("\n\nCertificate fingerprint (SHA-256):\n" + fingerprint))
      << f.alerts.shown[0].informative;
  EXPECT_EQ(f.alerts.shown[0].buttons, (std::vector<std::string>{"Trust and Connect", "Cancel"}));
  EXPECT_TRUE(f.alerts.shown[0].ignoresEarlyKeys);
  EXPECT_EQ(f.alerts.shown[0].fingerprint, fingerprint);
  ASSERT_EQ(model().tabs().size(), 1u) << model().alertMessage().value_or("");
  auto saved = stored(profile.id);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->trustsInvalidCertificate);
  EXPECT_EQ(saved->trustedCertificate, fingerprint);

  connectAndWait(*saved);
  EXPECT_EQ(f.alerts.shown.size(), 1u) << "the pinned certificate asks nothing";
  EXPECT_EQ(model().tabs().size(), 2u);

  // As if the server's certificate had changed since it was trusted.
  ConnectionProfile older = stored(profile.id).value();
  older.trustedCertificate = std::string(fingerprint.size(), 'A');
  save(older, std::nullopt);
  const std::string before = readFile(f.libraryFile());
  f.alerts.answers = {AlertPresenter::firstButton + 1};
  connectAndWait(older);
  ASSERT_EQ(f.alerts.shown.size(), 2u);
  EXPECT_TRUE(f.alerts.shown[1].informative.ends_with(fingerprint));
  EXPECT_EQ(model().tabs().size(), 2u);
  EXPECT_EQ(readFile(f.libraryFile()), before) << "declined: the old pin stays";
}

TEST_F(ConnectFlow, TwoQuickConnectsMakeOneAttempt) {
  ConnectionProfile profile = sftp.profile("twice");
  save(profile, sftp.password);
  QSignalSpy connecting(&model(), &AppModel::connectingIDChanged);
  model().connect(profile);
  model().connect(profile);
  ASSERT_TRUE(runUntil([&] { return !model().connectingID(); }));
  EXPECT_EQ(model().tabs().size(), 1u);
  EXPECT_EQ(connecting.count(), 2) << "set once, cleared once";
  EXPECT_EQ(model().alertMessage(), std::nullopt);
}

TEST_F(ConnectFlow, MissingPasswordAsksForAnEdit) {
  ConnectionProfile profile = sftp.profile("no password");
  save(profile, std::nullopt);
  connectAndWait(profile);
  EXPECT_EQ(model().alertMessage(), AppModel::noSavedPasswordMessage);
  EXPECT_TRUE(model().tabs().empty());
  EXPECT_TRUE(f.alerts.shown.empty());
}

// While a prompt shows, the connection is edited or deleted: the attempt adds
// only its trust decision and lastConnected to what is saved by then, keeps
// trust off a profile that now names another server, and brings nothing back.
TEST_F(ConnectFlow, EditsAndDeletionDuringAnAttemptAreKept) {
  struct Case {
    const char* name;
    std::function<void(ConnectionProfile&)> edit;  // none: deleted
    bool trustKept;
  };
  const Case cases[] = {
      {"renamed", [](ConnectionProfile& p) { p.name = "renamed"; }, true},
      {"moved to another port", [&](ConnectionProfile& p) { p.port = requirePort("VELTO_SFTP_PORT2"); }, false},
      {"deleted", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionProfile profile = sftpProfile(sftp.port);
    save(profile, sftp.password);
    f.alerts.shown.clear();
    f.alerts.hold = true;
    f.alerts.answers = {AlertPresenter::firstButton};
    model().connect(profile);
    ASSERT_TRUE(runUntil([&] { return f.alerts.shown.size() == 1; }));

    ConnectionProfile edited = profile;
    if (c.edit) {
      c.edit(edited);
      save(edited, std::nullopt);
    } else {
      auto removal = tasks::spawn([&]() { return model().library().remove(profile); });
      runUntilDone(removal);
      removal.result();
    }
    const size_t tabsBefore = model().tabs().size();
    f.alerts.release();
    ASSERT_TRUE(runUntil([&] { return !model().connectingID(); }));
    EXPECT_EQ(model().tabs().size(), tabsBefore + 1) << model().alertMessage().value_or("");

    auto saved = stored(profile.id);
    if (!c.edit) {
      EXPECT_FALSE(saved) << "a deleted connection stays deleted";
      EXPECT_EQ(readFile(f.libraryFile()).find(profile.id.text()), std::string::npos);
      continue;
    }
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, edited.name);
    EXPECT_EQ(saved->port, edited.port);
    EXPECT_TRUE(saved->lastConnected);
    EXPECT_EQ(saved->trustedHostKey.has_value(), c.trustKept);
  }
}

// Without a Secret Service the keyring's own message shows in the alert.
// A child process of its own, whose bus points nowhere.
TEST_F(ConnectFlow, NoKeyringShowsWhy) {
  ConnectionProfile profile = sftp.profile("no keyring");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-no-bus", 1);
        ModelFixture child;
        child.model->connect(profile);
        runUntil([&] { return !child.model->connectingID(); });
        fprintf(stderr, "alert=%s|tabs=%zu\n", child.model->alertMessage().value_or("").c_str(),
                child.model->tabs().size());
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "alert=.*Secret Service.*\\|tabs=0");
}

// A keyring of the test's own: gnome-keyring on a private session bus, its
// files in a scratch folder, so that locking it disturbs no other test. Its
// unlock prompt is the desktop's real prompter (gcr-prompter, started by the
// bus): on a screen of the test's own where Xvfb and xdotool are at hand,
// where the test cancels it with Escape as a user would; else it can't show
// and is dismissed by itself.
class PrivateKeyring {
 public:
  PrivateKeyring() : home_("private-keyring") {
    const std::string h = home_.str();
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") == 0) {
      // -displayfd: the server picks a free display and names it.
      const std::string screen =
          commandOutput("cd '" + h + "' && (Xvfb -displayfd 3 -nolisten tcp -screen 0 " +
                        "800x600x24 3>display >/dev/null 2>&1 & echo $!; " +
                        "for i in $(seq 1 100); do [ -s display ] && break; sleep 0.05; " + "done; cat display)");
      std::istringstream fields(screen);
      int number = -1;
      fields >> screenPid_ >> number;
      if (number >= 0) display_ = ":" + std::to_string(number);
    }
    const std::string started = commandOutput(
        "mkdir -p -m 700 '" + h + "/run' '" + h + "/data' && cd '" + h + "' && env -u DBUS_SESSION_BUS_ADDRESS " +
        "-u DISPLAY -u WAYLAND_DISPLAY HOME='" + h + "' XDG_DATA_HOME='" + h + "/data' XDG_RUNTIME_DIR='" + h +
        "/run' " + (display_.empty() ? "" : "DISPLAY='" + display_ + "' ") +
        "sh -c 'dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 > bus && " +
        "DBUS_SESSION_BUS_ADDRESS=$(head -1 bus) && export DBUS_SESSION_BUS_ADDRESS && " +
        "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && cat bus'");
    const size_t line = started.find('\n');
    if (line == std::string::npos) return;
    address_ = started.substr(0, line);
    busPid_ = std::atoi(started.c_str() + line + 1);
  }
  ~PrivateKeyring() {
    // gnome-keyring and the prompter end with their bus and screen.
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
    if (screenPid_ > 0) ::kill(screenPid_, SIGTERM);
  }
  const std::string& address() const { return address_; }
  // Locks the default collection, as the desktop does after a while or on request.
  static bool lock() {
    return std::system(
               "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
               "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/aliases/default']\" "
               ">/dev/null") == 0;
  }
  // On the display: cancels the next unlock prompt with Escape, as a user would.
  void cancelNextPrompt() const {
    if (display_.empty()) return;
    const std::string command = "DISPLAY='" + display_ +
                                "' sh -c 'for i in $(seq 1 200); do "
                                "xdotool search --onlyvisible --class gcr-prompter >/dev/null 2>&1 && "
                                "{ sleep 0.3; xdotool key Escape; exit 0; }; sleep 0.05; done' &";
    (void)std::system(command.c_str());
  }

 private:
  ScratchDir home_;
  std::string display_;
  std::string address_;
  pid_t busPid_ = 0;
  pid_t screenPid_ = 0;
};

// A saved password behind a locked keyring whose unlock prompt is cancelled
// is not reported as missing: the user is told the keyring stayed locked. A
// connection without a saved password still asks for an edit, locked or not.
TEST_F(ConnectFlow, ALockedKeyringWhosePromptIsCancelledSaysSo) {
  ConnectionProfile withPassword = sftp.profile("locked");
  ConnectionProfile without = sftp.profile("none saved");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child makes the keyring and ends it before it exits.
  EXPECT_EXIT(
      {
        std::string alerts = "no keyring";
        size_t tabs = 0;
        {
          PrivateKeyring keyring;
          if (!keyring.address().empty()) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
            ModelFixture child;
            for (const auto& [profile, password] : {std::pair{withPassword, std::optional<std::string>(sftp.password)},
                                                    std::pair{without, std::optional<std::string>()}}) {
              auto saving =
                  tasks::spawn([&, p = profile, pw = password] { return child.model->library().save(p, pw); });
              runUntilDone(saving);
              saving.result();
            }
            alerts = PrivateKeyring::lock() ? "" : "not locked";
            for (const ConnectionProfile* profile : {&withPassword, &without}) {
              if (profile == &withPassword) keyring.cancelNextPrompt();
              child.model->setAlertMessage(std::nullopt);
              child.model->connect(*profile);
              runUntil([&] { return !child.model->connectingID(); });
              alerts += "alert=" + child.model->alertMessage().value_or("") + "|";
            }
            tabs = child.model->tabs().size();
          }
        }
        fprintf(stderr, "%stabs=%zu\n", alerts.c_str(), tabs);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0),
      "alert=The keyring stayed locked, so the saved password couldn't be read\\. Unlock it and try again\\.\\|"
      "alert=No saved password for this connection\\. Edit it to enter one\\.\\|tabs=0");
}

// An anonymous connection needs no password, so an unreachable keyring does
// not stop it: the connect and a sync of it reach the server (which, having no
// anonymous login, refuses it) without reading the keyring.
TEST_F(ConnectFlow, AnonymousConnectsWithoutTheKeyring) {
  FtpServer ftp;
  ConnectionProfile profile("anonymous", ProtocolType::ftp, "127.0.0.1", ftp.port, "", true, "", "");
  ScratchDir local("anonymous-sync");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-no-bus", 1);
        ModelFixture child;
        // The keyring is out of reach indeed.
        auto read = tasks::spawn([&] { return ConnectionLibrary::password(profile.id); });
        runUntilDone(read);
        std::string keyring = "read";
        try {
          read.result();
        } catch (const std::exception& error) {
          keyring = error.what();
        }
        child.model->connect(profile);
        runUntil([&] { return !child.model->connectingID(); });
        const std::string alert = child.model->alertMessage().value_or("");

        auto saved = tasks::spawn([&] { return child.model->library().save(profile, std::nullopt); });
        runUntilDone(saved);
        SyncManager& sync = child.model->sync();
        SyncProfile job("anonymous", profile.id, local.path().string(), "/", SyncDirection::upload, "", 0, false);
        sync.save(job);
        sync.enqueue(sync.profiles().back().id);
        runUntil([&] { return !sync.runningID() && sync.profiles().back().lastResult; });
        fprintf(stderr, "keyring=%s|alert=%s|sync=%s|tabs=%zu\n", keyring.c_str(), alert.c_str(),
                sync.profiles().back().lastResult.value_or("").c_str(), child.model->tabs().size());
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0),
      "keyring=[^|]*Secret Service[^|]*\\|alert=The server rejected the username or password\\.\\|"
      "sync=Failed: The server rejected the username or password\\.\\|tabs=0");
}

// A connected tab opens files in an editor tab, or with "doubleClickOpensExternal"
// in their default application: a local file as it is, a server file as a
// downloaded copy.
TEST_F(ConnectFlow, AConnectedTabOpensFilesWhereThePreferenceSays) {
  auto opener = std::make_shared<RecordingOpener>();
  model().setDefaultApplication(opener);
  ServerFolder folder(sftp.root, sftp.owner, "open-file");
  folder.add({"remote.txt"});
  ScratchDir local("open-file-local");
  writeFile(local / "local.txt", "local");
  ConnectionProfile profile = sftp.profile("open-file", local.str());
  profile.path = folder.str();
  save(profile, sftp.password);
  connectAndWait(profile);
  ASSERT_EQ(model().sessions().size(), 1u) << model().alertMessage().value_or("");
  auto session = model().sessions()[0];
  ASSERT_TRUE(runUntil([&] { return showsListingOf(session->remote()) && showsListingOf(session->local()); }));
  const FileItem remoteFile = session->remote().items()[0], localFile = session->local().items()[0];

  model().openItem(remoteFile, session->remote(), *session);
  ASSERT_TRUE(model().selectedDocument()) << "an editor tab by default";
  EXPECT_EQ(model().selectedDocument()->item(), remoteFile);
  EXPECT_TRUE(opener->opened.empty());

  f.preferences.setBool(PreferenceKey::doubleClickOpensExternal, true);
  model().openItem(localFile, session->local(), *session);
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(opener->opened[0], local / "local.txt");
  model().openItem(remoteFile, session->remote(), *session);
  ASSERT_TRUE(runUntil([&] { return opener->opened.size() == 2; }));
  EXPECT_EQ(opener->opened[1].filename(), "remote.txt");
  EXPECT_EQ(readFile(opener->opened[1]), "remote.txt");
  EXPECT_EQ(model().tabs().size(), 2u) << "no further editor tab";
}
