#pragma once
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/ConnectionProfile.h"
#include "model/FileItem.h"
#include "model/Uuid.h"
#include "state/tasks/Task.h"

namespace velto {

class AlertPresenter;
class ConnectionLibrary;
class ConnectionSession;
class DefaultApplication;
class EditorDocument;
class FilePane;
class FileSystemClient;
class KeyboardScreen;
class Preferences;
class SyncManager;

enum class SidebarSection { files, connections, sync };
enum class OnboardingStage { welcome, wizard };

// What the connection wizard sheet is asked to show: a blank profile, a saved
// one to edit, or a new one prefilled from a saved one.
struct WizardRequest {
  Uuid id;
  std::optional<ConnectionProfile> editing;
  std::optional<ConnectionProfile> templateProfile;
};

// Items dragged from one file pane, kept until the drop on another.
struct PaneDrag {
  std::shared_ptr<FilePane> pane;
  std::vector<FileItem> items;
};

// One workspace tab: an open connection or an editor document, held strongly.
class WorkspaceTab {
 public:
  static WorkspaceTab connection(std::shared_ptr<ConnectionSession> session);
  static WorkspaceTab editor(std::shared_ptr<EditorDocument> document);

  const Uuid& id() const { return id_; }
  // The tab's session; null for an editor tab.
  const std::shared_ptr<ConnectionSession>* session() const {
    return std::get_if<std::shared_ptr<ConnectionSession>>(&content_);
  }
  // The tab's document; null for a connection tab.
  const std::shared_ptr<EditorDocument>* document() const {
    return std::get_if<std::shared_ptr<EditorDocument>>(&content_);
  }
  bool operator==(const WorkspaceTab& other) const { return content_ == other.content_; }

 private:
  WorkspaceTab(Uuid id, std::variant<std::shared_ptr<ConnectionSession>, std::shared_ptr<EditorDocument>> content)
      : id_(id), content_(std::move(content)) {}

  Uuid id_;
  std::variant<std::shared_ptr<ConnectionSession>, std::shared_ptr<EditorDocument>> content_;
};

// The application's one root state object: the saved connections, the sync
// manager, the workspace tabs and the requests the windows turn into visible
// state. Main thread only. Each setter notifies only on a change, except
// those of tabs, wizard and drag, which always notify.
class AppModel : public QObject {
  Q_OBJECT
 public:
  // Loads the library from `libraryFile` and starts the sync manager over it
  // (its profiles in `syncFolder`); shows the welcome overlay unless
  // "hasSeenWelcome" is set. Opens no tab and connects nothing.
  AppModel(AlertPresenter& alerts, Preferences& preferences, std::filesystem::path libraryFile,
           std::filesystem::path syncFolder, QObject* parent = nullptr);
  // The same over the user's own files and preferences.
  explicit AppModel(AlertPresenter& alerts, QObject* parent = nullptr);
  ~AppModel() override;
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  ConnectionLibrary& library() const { return *library_; }
  SyncManager& sync() const { return *sync_; }
  Preferences& preferences() const { return preferences_; }
  AlertPresenter& alerts() const { return alerts_; }
  // Where the tabs opened from now on open files in their default application.
  void setDefaultApplication(std::shared_ptr<DefaultApplication> opener) { opener_ = std::move(opener); }

  const std::vector<WorkspaceTab>& tabs() const { return tabs_; }
  const std::optional<Uuid>& selectedTab() const { return selectedTab_; }
  SidebarSection section() const { return section_; }
  const std::optional<OnboardingStage>& onboarding() const { return onboarding_; }
  bool onboardingIsReplay() const { return onboardingIsReplay_; }
  bool showSuccess() const { return showSuccess_; }
  const std::optional<WizardRequest>& wizard() const { return wizard_; }
  const std::optional<Uuid>& selectedConnectionID() const { return selectedConnectionID_; }
  const std::optional<Uuid>& connectingID() const { return connectingID_; }
  const std::optional<std::string>& alertMessage() const { return alertMessage_; }
  const std::optional<PaneDrag>& drag() const { return drag_; }
  bool triedLastConnection() const { return triedLastConnection_; }

  void setTabs(std::vector<WorkspaceTab> tabs);
  void setSelectedTab(std::optional<Uuid> id);
  void setSection(SidebarSection section);
  void setOnboarding(std::optional<OnboardingStage> stage);
  void setOnboardingIsReplay(bool replay);
  void setShowSuccess(bool show);
  void setWizard(std::optional<WizardRequest> request);
  void setSelectedConnectionID(std::optional<Uuid> id);
  void setConnectingID(std::optional<Uuid> id);
  void setAlertMessage(std::optional<std::string> message);
  void setDrag(std::optional<PaneDrag> drag);
  void setTriedLastConnection(bool tried);

  // Lookups.
  // The sessions of the connection tabs, in tab order.
  std::vector<std::shared_ptr<ConnectionSession>> sessions() const;
  // The selected profile of the saved-connections screen, only while that
  // screen is the section shown.
  std::optional<ConnectionProfile> selectedConnection() const;
  std::shared_ptr<ConnectionSession> selectedSession() const;
  std::shared_ptr<EditorDocument> selectedDocument() const;
  // Loaded editor documents whose text differs from the saved text, in tab order.
  std::vector<std::shared_ptr<EditorDocument>> unsavedDocuments() const;
  // The server files edited in another application whose last save is not
  // on the server yet (ConnectionSession::unsavedExternalEdits), tab by tab.
  std::vector<std::string> unsavedExternalEdits() const;
  // Editor documents whose save is under way, their tabs open or closed.
  std::vector<std::shared_ptr<EditorDocument>> savesUnderWay() const;
  // Every connection tab's session except `session` itself, in tab order.
  std::vector<std::shared_ptr<ConnectionSession>> otherSessions(const ConnectionSession& session) const;

  // The first-run overlay. The durations the views animate with (the
  // success shows for `Timing::onboardingFinish`).
  static constexpr int finishAnimationMs = 700;
  static constexpr int skipAnimationMs = 500;
  void replayOnboarding();
  void finishOnboarding();
  void skipOnboarding();

  // Connect flow.
  static constexpr const char* noSavedPasswordMessage = "No saved password for this connection. Edit it to enter one.";
  // Opens a saved profile with its stored password, one attempt at a time;
  // failures land in alertMessage. The keyring is read off the main thread,
  // so connectingID is set while it is asked.
  void connect(const ConnectionProfile& profile);
  // Connects (asking about untrusted certificates and host keys), saves the
  // trust decisions and lastConnected, and opens and selects a new tab.
  // Throws every failure, a declined prompt as CancellationError. Only the
  // trust decisions of this attempt and lastConnected are written, onto the
  // profile as it is saved by then; a profile deleted meanwhile stays deleted.
  tasks::Async<void> open(ConnectionProfile profile, std::string password);

  // A connected client, the profile it was connected with (carrying the
  // attempt's trust decisions) and the start folder its connect returned.
  struct Connection {
    ConnectionProfile profile;
    std::shared_ptr<FileSystemClient> client;
    std::string path;
  };
  // Connects a new client of a copy of `profile`; an unverifiable certificate
  // or a new or changed host key asks the user and, when accepted, connects
  // again trusting it. A declined prompt throws CancellationError.
  tasks::Async<Connection> connectTrusting(ConnectionProfile profile, std::string password);
  // Reopens the most recently used connection once per process when the
  // preference "openLastConnectionOnLaunch" is on.
  void openLastConnectionIfNeeded();

  // Quitting: every tab stops its work as closing it would (transfers stop
  // where they are and stay in the journal, clients are let go), a save of
  // an editor document still under way stops (its part file removed; the
  // quit rules asked first), and the sync manager stops its run, queue,
  // scheduler and watchers.
  void stopForQuit();
  // A transfer or other job of a tab, an editor document's save, or a sync,
  // has not ended yet.
  bool hasRunningWork() const;
  // Blocks until the application-wide writers (the preferences, the transfer
  // journal, the comparison store) have written everything queued: the quit's last step
  // before the process ends.
  static void flushStores();

  // Tabs and item opening.
  // Closes a tab, asking first about running transfers or unsaved text.
  void close(const WorkspaceTab& tab);
  static constexpr const char* transfersRunningMessage = "Transfers are still running.";
  static constexpr const char* transfersRunningInformative = "Closing this connection will cancel them.";
  // A folder is entered; a server link is tried as a folder, else opened as a
  // file; a file goes to openFile.
  void openItem(const FileItem& item, FilePane& pane, ConnectionSession& session);
  // In the default application ("doubleClickOpensExternal") or an editor tab.
  void openFile(const FileItem& item, FilePane& pane, ConnectionSession& session);
  // Selects the editor tab of the same path on the same client, or opens one.
  void openInEditor(const FileItem& item, FilePane& pane);

  // The Return key: once installed (a second call changes nothing), every key
  // press of the application passes handleKeyDown before its window gets it,
  // for as long as the model lives.
  void installKeyMonitor(KeyboardScreen& screen);
  // Return (the main key, any modifiers) on the single selected item of the
  // active pane in the files section opens it, or starts renaming it under
  // "returnKeyRenames"; true when the press is used up. Everything else, and
  // Return while text is edited, a sheet or the welcome screens show or the
  // wizard is asked for, passes on (false).
  bool handleKeyDown(int key);

 signals:
  void tabsChanged();
  void selectedTabChanged();
  void sectionChanged();
  void onboardingChanged();
  void onboardingIsReplayChanged();
  void showSuccessChanged();
  void wizardChanged();
  void selectedConnectionIDChanged();
  void connectingIDChanged();
  void alertMessageChanged();
  void dragChanged();
  void triedLastConnectionChanged();

 private:
  // Removes every tab with the id and moves the selection off it.
  void removeTab(const Uuid& id);
  // The presenter for the documents and tabs, which do not own it: it belongs
  // to the screen, which outlives them.
  std::shared_ptr<AlertPresenter> sharedAlerts() const;

  // From before the library loads on: tells the user of each store file that
  // was kept aside as unreadable (the alert names its new name), once.
  tasks::Lifetime listenForKeptAsideFiles();
  void tellKeptAside(const std::filesystem::path& file, const std::filesystem::path& keptAs);

  AlertPresenter& alerts_;
  Preferences& preferences_;
  // Lives while the model listens for files kept aside.
  tasks::Lifetime keptAsideListener_;
  std::unique_ptr<ConnectionLibrary> library_;
  std::vector<WorkspaceTab> tabs_;
  std::optional<Uuid> selectedTab_;
  SidebarSection section_ = SidebarSection::files;
  std::optional<OnboardingStage> onboarding_;
  bool onboardingIsReplay_ = false;
  bool showSuccess_ = false;
  std::optional<WizardRequest> wizard_;
  std::optional<Uuid> selectedConnectionID_;
  std::optional<Uuid> connectingID_;
  std::optional<std::string> alertMessage_;
  std::optional<PaneDrag> drag_;
  bool triedLastConnection_ = false;
  std::unique_ptr<SyncManager> sync_;
  // Tabs whose close question is showing: a second close asks nothing.
  std::vector<Uuid> closing_;
  std::shared_ptr<DefaultApplication> opener_;
  KeyboardScreen* keyboard_ = nullptr;
  std::unique_ptr<QObject> keyMonitor_;
  // Ends with the model, so that its tasks stop touching it.
  tasks::Lifetime life_;
};

}  // namespace velto
