/*
 * Holds the application's state (tabs, selection, section, onboarding, wizard, messages) and
 * changes it through setters that emit a signal. A connection goes through connect(), open() and
 * connectTrusting(): the innermost asks about trust and tries again, open() records what was
 * learnt and adds the tab, and connect() reports a failure. Longer work runs in spawned
 * coroutines, which look at a watch on life_ after a suspension before they touch the model, since
 * it may be gone by then. A quit calls stopForQuit(), polls hasRunningWork() and ends with
 * flushStores().
 */
#include "state/app/AppModel.h"

#include <algorithm>

#include "clients/FileSystemClient.h"
#include "clients/factory/ClientFactory.h"
#include "model/Errors.h"
#include "state/app/SyncManager.h"
#include "state/screen/AlertPresenter.h"
#include "state/screen/KeyboardScreen.h"
#include "state/session/ComparisonStore.h"
#include "state/session/ConnectionSession.h"
#include "state/session/EditorDocument.h"
#include "state/session/TransferJournal.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/JsonFile.h"
#include "state/stores/Preferences.h"
#include "state/tasks/MainThread.h"
#include "state/tasks/Timing.h"

namespace velto {

// The ID is read before the session is moved: within one call the order of the arguments is
// unspecified, and the pointer could already be empty. editor() does the same.
WorkspaceTab WorkspaceTab::connection(std::shared_ptr<ConnectionSession> session) {
  Uuid id = session->id();
  return WorkspaceTab(id, std::move(session));
}

WorkspaceTab WorkspaceTab::editor(std::shared_ptr<EditorDocument> document) {
  Uuid id = document->id();
  return WorkspaceTab(id, std::move(document));
}

AppModel::AppModel(AlertPresenter& alerts, Preferences& preferences, std::filesystem::path libraryFile,
                   std::filesystem::path syncFolder, QObject* parent)
    : QObject(parent),
      alerts_(alerts),
      preferences_(preferences),
      keptAsideListener_(listenForKeptAsideFiles()),
      library_(std::make_unique<ConnectionLibrary>(std::move(libraryFile))) {
  sync_ = std::make_unique<SyncManager>(*library_, preferences_, std::move(syncFolder));
  // Until finishOnboarding() or skipOnboarding() stores the flag, a start begins with the welcome,
  // and openLastConnectionIfNeeded() then connects to nothing.
  if (!preferences_.hasSeenWelcome()) onboarding_ = OnboardingStage::welcome;
}

AppModel::AppModel(AlertPresenter& alerts, QObject* parent)
    : AppModel(alerts, Preferences::standard(), ConnectionLibrary::fileURL(), SyncManager::syncDirectory(), parent) {}

// The key monitor goes first, so that no key reaches a model being taken
// down; then the sync manager, whose runs read the library.
AppModel::~AppModel() {
  // The listener captures this model, so it is taken out of the static hook before the members go.
  JsonFile::setMovedAsideListener({});
  keyMonitor_.reset();
  sync_.reset();
}

// Called from the constructor's initialiser list, so nothing is shown from here directly: both
// paths post to the main thread. The returned Lifetime must be kept for as long as alerts are
// wanted; once it has ended, those already posted do nothing.
tasks::Lifetime AppModel::listenForKeptAsideFiles() {
  tasks::Lifetime listening;
  // Stores read and write on other threads too: the alert goes out on the main thread.
  JsonFile::setMovedAsideListener(
      [this, listened = listening.watch()](const std::filesystem::path& file, const std::filesystem::path& keptAs) {
        tasks::postToMain([this, listened, file, keptAs] {
          if (!listened.ended()) tellKeptAside(file, keptAs);
        });
      });
  // The preferences were read before anyone listened.
  if (std::optional<JsonFile::KeptAside> kept = preferences_.takeUnheardKeptAside())
    tasks::postToMain([this, listened = listening.watch(), kept = *kept] {
      if (!listened.ended()) tellKeptAside(kept.file, kept.keptAs);
    });
  return listening;
}

void AppModel::tellKeptAside(const std::filesystem::path& file, const std::filesystem::path& keptAs) {
  Alert alert;
  alert.message = "“" + file.filename().string() + "” couldn't be read.";
  alert.informative = "It was kept unchanged as “" + keptAs.filename().string() + "” in " +
                      keptAs.parent_path().string() + ", and VeltoFTP goes on without its contents.";
  alert.style = Alert::Style::warning;
  // The task captures the presenter and the alert instead of the model, so the model may go while
  // the alert is up. The presenter has to outlive the task.
  tasks::spawn(
      [&alerts = alerts_, alert = std::move(alert)]() -> tasks::Async<void> { co_await alerts.present(alert); });
}

namespace {
// Tells whether the field changed. The setters that use it emit their signal on true alone, so
// setting the same value again wakes no listener.
template <typename T>
bool assign(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}
}  // namespace

// Emits even for an equal list, as do setWizard() and setDrag() for their values; the other
// setters compare first.
void AppModel::setTabs(std::vector<WorkspaceTab> tabs) {
  tabs_ = std::move(tabs);
  emit tabsChanged();
}
void AppModel::setSelectedTab(std::optional<Uuid> id) {
  if (assign(selectedTab_, id)) emit selectedTabChanged();
}
void AppModel::setSection(SidebarSection section) {
  if (assign(section_, section)) emit sectionChanged();
}
void AppModel::setOnboarding(std::optional<OnboardingStage> stage) {
  if (assign(onboarding_, stage)) emit onboardingChanged();
}
void AppModel::setOnboardingIsReplay(bool replay) {
  if (assign(onboardingIsReplay_, replay)) emit onboardingIsReplayChanged();
}
void AppModel::setShowSuccess(bool show) {
  if (assign(showSuccess_, show)) emit showSuccessChanged();
}
void AppModel::setWizard(std::optional<WizardRequest> request) {
  wizard_ = std::move(request);
  emit wizardChanged();
}
void AppModel::setSelectedConnectionID(std::optional<Uuid> id) {
  if (assign(selectedConnectionID_, id)) emit selectedConnectionIDChanged();
}
void AppModel::setConnectingID(std::optional<Uuid> id) {
  if (assign(connectingID_, id)) emit connectingIDChanged();
}
void AppModel::setAlertMessage(std::optional<std::string> message) {
  if (assign(alertMessage_, std::move(message))) emit alertMessageChanged();
}
void AppModel::setDrag(std::optional<PaneDrag> drag) {
  drag_ = std::move(drag);
  emit dragChanged();
}
void AppModel::setTriedLastConnection(bool tried) {
  if (assign(triedLastConnection_, tried)) emit triedLastConnectionChanged();
}

// A new vector in tab order whose pointers share ownership, so a caller may close sessions or
// change the tabs while going through it.
std::vector<std::shared_ptr<ConnectionSession>> AppModel::sessions() const {
  std::vector<std::shared_ptr<ConnectionSession>> result;
  for (const auto& tab : tabs_)
    if (auto session = tab.session()) result.push_back(*session);
  return result;
}

// Empty outside the connections section, even though the selected ID is kept, and also when the ID
// no longer has a profile. The result is a copy and does not follow later edits.
std::optional<ConnectionProfile> AppModel::selectedConnection() const {
  if (section_ != SidebarSection::connections || !selectedConnectionID_) return std::nullopt;
  const auto& profiles = library_->profiles();
  auto found = std::find_if(profiles.begin(), profiles.end(),
                            [&](const ConnectionProfile& p) { return p.id == *selectedConnectionID_; });
  if (found == profiles.end()) return std::nullopt;
  return *found;
}

// Null when nothing is selected, when the selected tab is an editor, and when the ID matches no
// tab, as happens for a moment in removeTab() between the new tabs and the new selection.
std::shared_ptr<ConnectionSession> AppModel::selectedSession() const {
  if (!selectedTab_) return nullptr;
  for (const auto& tab : tabs_)
    if (tab.id() == *selectedTab_) return tab.session() ? *tab.session() : nullptr;
  return nullptr;
}

std::shared_ptr<EditorDocument> AppModel::selectedDocument() const {
  if (!selectedTab_) return nullptr;
  for (const auto& tab : tabs_)
    if (tab.id() == *selectedTab_) return tab.document() ? *tab.document() : nullptr;
  return nullptr;
}

std::vector<std::shared_ptr<EditorDocument>> AppModel::unsavedDocuments() const {
  std::vector<std::shared_ptr<EditorDocument>> result;
  for (const auto& tab : tabs_)
    if (auto document = tab.document(); document && (*document)->isDirty()) result.push_back(*document);
  return result;
}

std::vector<std::string> AppModel::unsavedExternalEdits() const {
  std::vector<std::string> names;
  for (const auto& session : sessions())
    for (std::string& name : session->unsavedExternalEdits()) names.push_back(std::move(name));
  return names;
}

// The list comes from EditorDocument itself and is not filtered by the tabs open here.
std::vector<std::shared_ptr<EditorDocument>> AppModel::savesUnderWay() const { return EditorDocument::savesUnderWay(); }

// Sessions are told apart by object address, not by ID or server: a second tab on the same server
// counts as another session.
std::vector<std::shared_ptr<ConnectionSession>> AppModel::otherSessions(const ConnectionSession& session) const {
  std::vector<std::shared_ptr<ConnectionSession>> result;
  for (const auto& tab : tabs_)
    if (auto other = tab.session(); other && other->get() != &session) result.push_back(*other);
  return result;
}

void AppModel::replayOnboarding() {
  // Set before the stage, so that a listener of onboardingChanged already sees that this is a
  // replay.
  setOnboardingIsReplay(true);
  setOnboarding(OnboardingStage::welcome);
}

void AppModel::finishOnboarding() {
  // Stored before the delay starts: a quit while the success overlay shows does not bring the
  // welcome back.
  preferences_.setBool(PreferenceKey::hasSeenWelcome, true);
  setShowSuccess(true);
  // The delay keeps running through cancellation: it always hides the overlay.
  tasks::spawn([this, life = life_.watch()]() -> tasks::Async<void> {
    try {
      co_await tasks::sleepFor(tasks::timing().onboardingFinish);
    } catch (const CancellationError&) {
    }
    if (life.ended()) co_return;
    setShowSuccess(false);
    setOnboarding(std::nullopt);
    setOnboardingIsReplay(false);
  });
}

void AppModel::skipOnboarding() {
  preferences_.setBool(PreferenceKey::hasSeenWelcome, true);
  setOnboarding(std::nullopt);
  setOnboardingIsReplay(false);
}

// Connect flow.

namespace {

// Decides in open() whether trust given during the attempt still fits the saved profile. The same
// host on ports 22 and 2222 counts as two servers.
bool sameServer(const ConnectionProfile& a, const ConnectionProfile& b) {
  return a.protocolType == b.protocolType && a.host == b.host && a.port == b.port;
}

// The question a trust failure asks, the button that accepts it and the
// change the acceptance makes to the working copy.
struct TrustPrompt {
  Alert alert;
  // The answer that means acceptance; connectTrusting() takes any other answer as a refusal.
  int accept = AlertPresenter::firstButton;
  std::function<void(ConnectionProfile&)> trust;
};

// Nothing for errors that are not about trust. A certificate without a
// fingerprint cannot be pinned, so it is not offered for trust either.
std::optional<TrustPrompt> trustPrompt(const VeltoError& error, const ConnectionProfile& profile) {
  using Kind = VeltoError::Kind;
  const int first = AlertPresenter::firstButton;
  auto guarded = [&error](Alert alert) {
    alert.ignoresEarlyKeys = true;
    alert.fingerprint = error.fingerprint();
    return alert;
  };
  switch (error.kind()) {
    case Kind::untrustedCertificate: {
      if (error.fingerprint().empty()) return std::nullopt;
      Alert alert{"The certificate for “" + error.host() + "” can't be verified.",
                  "This is common for self-signed certificates, but someone could be intercepting the connection. "
                  "Only continue if you trust this server.\n\nCertificate fingerprint (SHA-256):\n" +
                      error.fingerprint(),
                  Alert::Style::warning,
                  {"Trust and Connect", "Cancel"}};
      // The change runs after the catch block has ended and the error is gone, so it carries its
      // own copy of the fingerprint. The flag and the pin are set together, which ties the
      // exception to this one certificate. The host key prompts copy their key for the same
      // reason.
      return TrustPrompt{guarded(std::move(alert)), first, [fingerprint = error.fingerprint()](ConnectionProfile& p) {
                           p.trustsInvalidCertificate = true;
                           p.trustedCertificate = fingerprint;
                         }};
    }
    case Kind::unknownHostKey: {
      Alert alert{"Connecting to “" + profile.host + "” for the first time.",
                  "Check that this fingerprint matches your server, then continue:\n\n" + error.fingerprint(),
                  Alert::Style::warning,
                  {"Trust and Connect", "Cancel"}};
      return TrustPrompt{guarded(std::move(alert)), first,
                         [key = error.key()](ConnectionProfile& p) { p.trustedHostKey = key; }};
    }
    case Kind::hostKeyChanged: {
      // "Cancel" first: Return declines.
      Alert alert{"WARNING: The identity of “" + profile.host + "” has changed.",
                  "Someone may be impersonating this server. Only continue if you know its key was replaced.\n\n"
                  "New fingerprint:\n" +
                      error.fingerprint(),
                  Alert::Style::critical,
                  {"Cancel", "Trust New Identity"}};
      // The buttons are in the opposite order here, so acceptance is the second one, first + 1.
      // Reordering the buttons means changing this number too.
      return TrustPrompt{guarded(std::move(alert)), first + 1,
                         [key = error.key()](ConnectionProfile& p) { p.trustedHostKey = key; }};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

void AppModel::connect(const ConnectionProfile& profile) {
  // One attempt at a time: a call during another attempt is dropped, not queued. The ID is cleared
  // at the end of the task after success, failure and cancellation alike, or no later connection
  // could start.
  if (connectingID_) return;
  setConnectingID(profile.id);
  tasks::spawn([this, life = life_.watch(), profile]() -> tasks::Async<void> {
    std::optional<std::string> failure;
    try {
      // An anonymous login sends no saved password, so an unreachable or
      // locked keyring must not stand in its way.
      std::optional<std::string> password;
      if (!profile.anonymous) password = co_await ConnectionLibrary::password(profile.id);
      if (life.ended()) co_return;
      // A missing password ends the attempt before any server is contacted. A saved but empty
      // password is still a value and goes on to open().
      if (!profile.anonymous && !password) {
        failure = noSavedPasswordMessage;
      } else {
        co_await open(profile, password.value_or(""));
      }
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
      failure = describeError(error);
    }
    // A cancellation, such as a declined trust question, leaves the failure empty and so ends
    // without a message.
    if (life.ended()) co_return;
    if (failure) setAlertMessage(std::move(failure));
    setConnectingID(std::nullopt);
  });
}

tasks::Async<void> AppModel::open(ConnectionProfile profile, std::string password) {
  const tasks::Lifetime::Watch life = life_.watch();
  // The pointer leads into the library's own list and is good only until that list changes. That
  // is why the profile is looked up again after the wait instead of being kept.
  auto stored = [this](const Uuid& id) -> const ConnectionProfile* {
    for (const auto& p : library_->profiles())
      if (p.id == id) return &p;
    return nullptr;
  };
  // Taken before the wait to tell two cases apart afterwards: a profile that was saved and is now
  // missing was deleted meanwhile and stays deleted, while one that was never saved is recorded
  // for the first time.
  const bool wasSaved = stored(profile.id) != nullptr;
  Connection connection = co_await connectTrusting(profile, password);
  if (life.ended()) throw CancellationError();
  connection.profile.lastConnected = Date::now();

  // Only what this attempt learnt goes onto the profile as it is saved now:
  // edits made meanwhile stay, and a deleted connection is not brought back
  // (without its password). Trust is kept only for the server it was given for.
  std::optional<ConnectionProfile> record;
  if (const ConnectionProfile* current = stored(profile.id)) {
    record = *current;
    record->lastConnected = connection.profile.lastConnected;
    // If the user changes the port from 22 to 2222 while the attempt runs, the saved profile gets
    // the new connection time, but not the host key accepted on port 22.
    if (sameServer(*current, connection.profile)) {
      const ConnectionProfile& decided = connection.profile;
      // Compared with the profile the attempt started from, not with the saved one: trust settings
      // edited meanwhile are overwritten only where this attempt made a decision itself.
      if (decided.trustsInvalidCertificate != profile.trustsInvalidCertificate ||
          decided.trustedCertificate != profile.trustedCertificate) {
        record->trustsInvalidCertificate = decided.trustsInvalidCertificate;
        record->trustedCertificate = decided.trustedCertificate;
      }
      if (decided.trustedHostKey != profile.trustedHostKey) record->trustedHostKey = decided.trustedHostKey;
    }
  } else if (!wasSaved) {
    record = connection.profile;
  }
  if (record) {
    // The connection is open either way; the list keeps the change for the
    // next write when the file cannot be written now.
    try {
      co_await library_->save(*record, std::nullopt);
    } catch (const FileError&) {
    } catch (const VeltoError&) {
    }
    if (life.ended()) throw CancellationError();
  }

  // The session gets the profile that really connected, not the merged record, so edits made
  // during the attempt do not misstate which server this client talks to.
  auto session = ConnectionSession::create(connection.profile, std::move(password), std::move(connection.client),
                                           std::move(connection.path));
  session->setAlertPresenter(sharedAlerts());
  session->setDefaultApplication(opener_);
  auto tabs = tabs_;
  tabs.push_back(WorkspaceTab::connection(session));
  // The tabs change before the selection, so a listener of selectedTabChanged can find the new
  // tab.
  setTabs(std::move(tabs));
  setSelectedTab(session->id());
  setSection(SidebarSection::files);
}

// Each round makes a new client from the working copy of the profile, which holds the trust
// accepted so far. The loop ends with a connection, with an error that is not about trust, or with
// a refusal, which is thrown as a cancellation. The changed copy goes back to open(), which works
// out from it what to save.
tasks::Async<AppModel::Connection> AppModel::connectTrusting(ConnectionProfile profile, std::string password) {
  const tasks::Lifetime::Watch life = life_.watch();
  for (;;) {
    std::shared_ptr<FileSystemClient> client = ClientFactory::make(profile, password);
    auto connecting = tasks::background([client](std::stop_token stop) { return client->connect(stop); });
    // Declared outside the try block because a coroutine may not use co_await inside a catch
    // handler: the handler prepares the question, and it is asked below.
    std::optional<TrustPrompt> prompt;
    try {
      std::string path = co_await connecting;
      co_return Connection{std::move(profile), std::move(client), std::move(path)};
    } catch (const VeltoError& error) {
      prompt = trustPrompt(error, profile);
      if (!prompt) throw;
    }
    if (life.ended()) throw CancellationError();
    const int answer = co_await alerts_.present(prompt->alert);
    if (life.ended() || answer != prompt->accept) throw CancellationError();
    // The refused client never connected: nothing to disconnect.
    prompt->trust(profile);
  }
}

void AppModel::openLastConnectionIfNeeded() {
  if (triedLastConnection_) return;
  // Set before the conditions are checked, so a launch with onboarding showing or the preference
  // off uses up the one try as well.
  setTriedLastConnection(true);
  if (!preferences_.openLastConnectionOnLaunch() || onboarding_) return;
  // Profiles that never connected are passed over. The comparison is strict, so of two equal times
  // the earlier in the list wins.
  const ConnectionProfile* latest = nullptr;
  for (const auto& profile : library_->profiles())
    if (profile.lastConnected && (!latest || *profile.lastConnected > *latest->lastConnected)) latest = &profile;
  if (latest) connect(*latest);
}

// Tabs.

void AppModel::removeTab(const Uuid& id) {
  // An unknown ID changes nothing. The ID must not be a reference into tabs_, because it is
  // compared again after the list has been replaced; close() passes its own copy.
  auto first = std::find_if(tabs_.begin(), tabs_.end(), [&](const WorkspaceTab& t) { return t.id() == id; });
  if (first == tabs_.end()) return;
  const size_t index = static_cast<size_t>(first - tabs_.begin());
  auto tabs = tabs_;
  std::erase_if(tabs, [&](const WorkspaceTab& t) { return t.id() == id; });
  setTabs(std::move(tabs));
  if (selectedTab_ != id) return;
  if (tabs_.empty()) {
    setSelectedTab(std::nullopt);
  } else {
    // The tab that moves into the gap is selected, or the last one if there is none. With A, B and
    // C open, closing B (index 1) selects C; closing C (index 2) gives min(2, 1) = 1 and selects
    // B.
    setSelectedTab(tabs_[std::min(index, tabs_.size() - 1)].id());
  }
}

// Asks the work to stop and does not wait for it. The tabs stay in place, since hasRunningWork()
// finds the transfers still winding down through them.
void AppModel::stopForQuit() {
  for (const auto& session : sessions()) session->close();
  for (const auto& document : savesUnderWay()) document->cancelSave();
  sync_->stopForQuit();
}

// Static and working on the shared stores alone, so it can run after the model is destroyed, as
// main() does.
void AppModel::flushStores() {
  Preferences::standard().flush();
  TransferJournal::shared().flush();
  ComparisonStore::flush();
}

bool AppModel::hasRunningWork() const {
  if (sync_->runningID()) return true;
  // Its part file goes, and its scratch copy, before the loop ends.
  if (!savesUnderWay().empty()) return true;
  for (const auto& session : sessions())
    for (const auto& job : session->jobQueue().jobs())
      if (job->state().kind == TransferJob::State::Kind::running) return true;
  return false;
}

void AppModel::close(const WorkspaceTab& tab) {
  // Copied at once, because the tab passed in may be an element of tabs_, which removeTab()
  // replaces.
  const Uuid id = tab.id();
  // A tab in closing_ already has its question open; a second request to close it is ignored, so
  // that it is not asked twice.
  if (std::find(closing_.begin(), closing_.end(), id) != closing_.end()) return;
  if (const auto* found = tab.session()) {
    std::shared_ptr<ConnectionSession> session = *found;
    const auto& jobs = session->jobQueue().jobs();
    if (std::none_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->state().isActive(); })) {
      session->close();
      removeTab(id);
      return;
    }
    closing_.push_back(id);
    tasks::spawn([this, life = life_.watch(), session, id]() -> tasks::Async<void> {
      Alert question{
          transfersRunningMessage, transfersRunningInformative, Alert::Style::warning, {"Close Anyway", "Cancel"}};
      const int answer = co_await alerts_.ask(std::move(question));
      if (life.ended()) co_return;
      // Taken out before the answer is looked at, so a tab whose closing was declined can be
      // closed later.
      std::erase(closing_, id);
      if (answer != AlertPresenter::firstButton) co_return;
      session->close();
      removeTab(id);
    });
    return;
  }
  if (const auto* found = tab.document()) {
    closing_.push_back(id);
    tasks::spawn([this, life = life_.watch(), document = *found, id]() -> tasks::Async<void> {
      // The document decides, and may suspend while it does. The tab stays open until then, and
      // for good on a no.
      const bool mayClose = co_await document->confirmClose();
      if (life.ended()) co_return;
      std::erase(closing_, id);
      if (mayClose) removeTab(id);
    });
  }
}

// Item opening.

void AppModel::openItem(const FileItem& item, FilePane& pane, ConnectionSession& session) {
  if (item.isDirectory) {
    pane.navigate(item.path);
    return;
  }
  // Plain files and links in a local pane are opened without asking a server.
  if (!(item.isSymlink && pane.isRemote())) {
    openFile(item, pane, session);
    return;
  }
  // A server link may point at a folder: any listing that works says so.
  tasks::spawn([this, life = life_.watch(), item, pane = pane.shared_from_this(),
                session = session.shared_from_this()]() -> tasks::Async<void> {
    std::shared_ptr<FileSystemClient> client = pane->client();
    // The entries are thrown away: what matters is whether list() throws. The pane and the session
    // are held by the task, so they outlive a tab closed during the wait.
    auto listing = tasks::background([client, path = item.path](std::stop_token stop) { client->list(path, stop); });
    bool isFolder = true;
    try {
      co_await listing;
    } catch (...) {
      isFolder = false;
    }
    if (life.ended()) co_return;
    if (isFolder) {
      pane->navigate(item.path);
    } else {
      openFile(item, *pane, *session);
    }
  });
}

void AppModel::openFile(const FileItem& item, FilePane& pane, ConnectionSession& session) {
  if (preferences_.doubleClickOpensExternal()) {
    session.openExternally(item, pane);
  } else {
    openInEditor(item, pane);
  }
}

std::shared_ptr<AlertPresenter> AppModel::sharedAlerts() const {
  // An aliasing pointer with an empty owner: it is not null, yet it owns nothing and never deletes
  // the presenter. Whoever holds it relies on the presenter outliving them.
  return std::shared_ptr<AlertPresenter>(std::shared_ptr<AlertPresenter>(), &alerts_);
}

void AppModel::openInEditor(const FileItem& item, FilePane& pane) {
  // A file already open is brought forward instead of being loaded into a second document. The
  // same path opened through two connections has two clients and so gets two tabs.
  for (const auto& tab : tabs_) {
    const auto* document = tab.document();
    // The same file is the same path on the very same client object.
    if (document && (*document)->item().path == item.path && (*document)->client() == pane.client()) {
      setSelectedTab((*document)->id());
      return;
    }
  }
  auto document = std::make_shared<EditorDocument>(item, pane.shared_from_this(), sharedAlerts());
  // The task shares ownership of the document, so closing the tab early does not pull it away from
  // the load.
  tasks::spawn([document] { return document->load(); });
  auto tabs = tabs_;
  tabs.push_back(WorkspaceTab::editor(document));
  setTabs(std::move(tabs));
  setSelectedTab(document->id());
}

// The Return key.

void AppModel::installKeyMonitor(KeyboardScreen& screen) {
  // The first call wins and later ones do nothing, so this can be called each time a main window
  // appears.
  if (keyMonitor_) return;
  keyboard_ = &screen;
  keyMonitor_ =
      screen.monitorKeyDown([this, life = life_.watch()](int key) { return !life.ended() && handleKeyDown(key); });
}

// Returns true once the key has led to a rename or an opening, and false when it is not meant for
// the file list: while text is edited, a sheet, the onboarding or the wizard is up, or another
// section shows.
bool AppModel::handleKeyDown(int key) {
  if (key != Qt::Key_Return) return false;  // the keypad's Enter passes
  if (keyboard_ && (keyboard_->isEditingText() || keyboard_->isSheetActive())) return false;
  if (onboarding_ || wizard_) return false;
  std::shared_ptr<ConnectionSession> session = selectedSession();
  if (!session || section_ != SidebarSection::files) return false;
  FilePane& pane = session->activePane();
  if (pane.selection().size() != 1) return false;
  std::vector<FileItem> selected = pane.selectedItems();
  // The selection and the items are separate lists: one selected path may have no item to go with
  // it, and front() needs one.
  if (selected.empty()) return false;
  if (preferences_.returnKeyRenames()) {
    pane.setRenaming(selected.front().path);
  } else {
    openItem(selected.front(), pane, *session);
  }
  return true;
}

}  // namespace velto
