#include "shell/VeltoFTPApp.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>
#include <chrono>

#include "model/Errors.h"
#include "shell/AppDelegate.h"
#include "shell/BuildUpdates.h"
#include "shell/MainWindow.h"
#include "shell/Menus.h"
#include "shell/TrayMenu.h"
#include "shell/UnsavedDocuments.h"
#include "state/app/AppModel.h"
#include "state/app/SyncManager.h"
#include "state/app/Updates.h"
#include "state/session/ConnectionSession.h"
#include "state/session/DiffRequest.h"
#include "state/stores/Preferences.h"
#include "state/tasks/MainThread.h"
#include "state/tasks/Timing.h"
#include "views/DesktopServicesOpener.h"
#include "views/RootView.h"
#include "views/browser/FileBrowserView.h"
#include "views/common/ScreenFit.h"
#include "views/compare/CompareSummary.h"
#include "views/compare/DiffView.h"
#include "views/compare/IgnoreRulesView.h"
#include "views/library/ConnectionLibraryView.h"
#include "views/library/ConnectionWizard.h"
#include "views/onboarding/OnboardingView.h"
#include "views/settings/SettingsView.h"
#include "views/sync/SyncProfilesView.h"
#include "views/transfers/TransfersPanel.h"
#include "views/transfers/TransfersWindow.h"
#include "views/updates/UpdateDialog.h"

namespace velto {

namespace {

// The settings window's update pane over the application's one wrapper.
class WrapperUpdatesControl : public UpdatesControl {
 public:
  explicit WrapperUpdatesControl(Updates& updates) : updates_(updates) {}
  bool hasController() const override { return updates_.controller() != nullptr; }
  void checkForUpdates() override {
    if (auto* controller = updates_.controller()) controller->checkForUpdates();
  }
  bool automaticChecks() const override { return updates_.automaticChecks(); }
  void setAutomaticChecks(bool on) override { updates_.setAutomaticChecks(on); }

 private:
  Updates& updates_;
};

// Ctrl+W and Escape close `window`, as they close such windows on a Linux desktop; a popup or dialog over it
// takes its own keys first.
void closeWithKeys(QWidget* window) {
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}) {
    auto* shortcut = new QShortcut(keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
  }
}

}  // namespace

VeltoFTPApp::VeltoFTPApp() {
  delegate_ = std::make_unique<AppDelegate>(alerts_, Preferences::standard(), unsavedDocumentNames, [this] { quit(); });
  // The delegate decides what closing the last window means.
  QApplication::setQuitOnLastWindowClosed(false);
  connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] { delegate_->lastWindowClosed(); });
}

VeltoFTPApp::~VeltoFTPApp() {
  tray_.reset();
  delete transfers_;
  delete settings_;
  delete window_;
  updatesControl_.reset();
  updateInterface_.reset();
  updates_.reset();
  model_.reset();
}

MainWindow* VeltoFTPApp::mainWindow() const { return window_; }

void VeltoFTPApp::quit() {
  if (quitting_) return;
  quitting_ = true;
  emit quitStarted();
  for (QWidget* widget : QApplication::topLevelWidgets()) widget->hide();
  // Later: the quit may come from the tray's own menu.
  QMetaObject::invokeMethod(
      this, [this] { tray_.reset(); }, Qt::QueuedConnection);
  if (updates_ && updates_->controller()) updates_->controller()->cancelCheck();
  if (model_) model_->stopForQuit();

  // The event loop goes on while the cancelled transfers and the sync end:
  // they write the journal entries of the stopped transfers on their way out.
  // Nothing else is waited for (a goodbye to a server, a stopped update check,
  // a keyring call): with nothing of the user's running the loop ends on its
  // next turn.
  const auto deadline = std::chrono::steady_clock::now() + tasks::timing().quitGrace;
  auto ended = [this, deadline] {
    const bool working = model_ && model_->hasRunningWork();
    if (working && std::chrono::steady_clock::now() < deadline) return false;
    workLeft_ = working;
    QCoreApplication::quit();
    return true;
  };
  auto* poll = new QTimer(this);
  poll->setInterval(20);
  connect(poll, &QTimer::timeout, this, [poll, ended] {
    if (ended()) poll->stop();
  });
  // The first look on the next turn, once the tasks the stop queued (the tabs'
  // goodbyes to their servers) have handed their calls to the pool: a client
  // let go with the application object would say goodbye on this thread.
  QTimer::singleShot(0, this, [poll, ended] {
    if (!ended()) poll->start();
  });
}

Updates& VeltoFTPApp::updates() {
  if (!updates_) {
    updates_ = std::make_unique<Updates>(model().preferences(), buildUpdateSettings(), buildUpdateController());
    updatesControl_ = std::make_unique<WrapperUpdatesControl>(*updates_);
    if (UpdateController* controller = updates_->controller()) {
      updateOpener_ = std::make_unique<DesktopServicesOpener>();
      updateInterface_ = std::make_unique<UpdateInterface>(*controller, *updateOpener_);
    }
  }
  return *updates_;
}

AppModel& VeltoFTPApp::model() {
  if (!model_) {
    model_ = std::make_unique<AppModel>(alerts_);
    model_->setDefaultApplication(std::make_shared<DesktopServicesOpener>());
    tray_ = std::make_unique<TrayMenu>(model_->sync(), model_->preferences());
    connect(tray_.get(), &TrayMenu::openMainWindow, this, &VeltoFTPApp::showMainWindow);
    connect(tray_.get(), &TrayMenu::openTransfers, this, &VeltoFTPApp::showTransfers);
    connect(tray_.get(), &TrayMenu::openSettings, this, &VeltoFTPApp::showSettings);
    connect(tray_.get(), &TrayMenu::quit, this, [this] { delegate_->requestQuit(); });
    furnishBrowsers(*model_);
  }
  return *model_;
}

void VeltoFTPApp::showMainWindow() {
  if (quitting_) return;
  if (!window_) {
    window_ = new MainWindow(model());
    alerts_.setMainWindow(window_);
    connect(window_, &MainWindow::appeared, this, &VeltoFTPApp::mainWindowAppeared);
    connect(window_, &MainWindow::quitRequested, this, [this] { delegate_->requestQuit(); });
    furnish(*window_);
  }
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void VeltoFTPApp::furnish(MainWindow& window) {
  RootView& root = window.rootView();
  root.setScreen(SidebarSection::connections, [](AppModel& model) { return new ConnectionLibraryView(model); });
  root.setScreen(SidebarSection::sync,
                 [this](AppModel& model) { return new SyncProfilesView(model.sync(), model.preferences(), folders_); });
  root.setWizardContent([this](AppModel& model, const WizardRequest& request, std::function<void()> dismiss) {
    ConnectionWizard::Options options;
    options.editing = request.editing;
    options.templateProfile = request.templateProfile;
    options.dismiss = std::move(dismiss);
    return new ConnectionWizard(model, std::move(options), folders_);
  });
  root.setOnboardingContent(
      [this](AppModel& model) { return new OnboardingView(model, folders_, [this] { delegate_->requestQuit(); }); });

  // Settings… moves into File (no application menu here); the transfers window has a Window menu.
  QMenu* file = nullptr;
  for (QAction* action : window.menuBar()->actions())
    if (action->menu() && action->text() == "File") file = action->menu();
  if (file) {
    auto* settings = new QAction(tr("Settings…"), &window);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &VeltoFTPApp::showSettings);
    file->insertAction(file->actions().value(0), settings);
    file->insertSeparator(file->actions().value(1));
  }
  QMenu* windowMenu = window.menuBar()->addMenu(tr("Window"));
  windowMenu->addAction(tr("Transfers"), this, &VeltoFTPApp::showTransfers);
  // The model's commands: File's new and save items, View and Help.
  new Menus(window, model(), &updates());
}

void VeltoFTPApp::furnishBrowsers(AppModel& model) {
  auto& parts = FileBrowserParts::shared();
  parts.comparisonBar = [&model](std::shared_ptr<ConnectionSession> session, QWidget* parent) {
    return new CompareSummary(model, std::move(session), parent);
  };
  parts.transfersBar = [](std::shared_ptr<ConnectionSession> session, QWidget* parent) {
    return new TransfersPanel(std::move(session), parent);
  };
  parts.ignoreRulesSheet = [&model](std::shared_ptr<ConnectionSession> session, QWidget* parent) {
    return new IgnoreRulesView(std::move(session), model.preferences(), parent);
  };
  parts.diffSheet = [](std::shared_ptr<ConnectionSession> session, const DiffRequest& request, QWidget* parent) {
    return new DiffView(
        QString::fromStdString(request.leftTitle), QString::fromStdString(request.rightTitle),
        [weak = std::weak_ptr(session), request]() -> tasks::Async<std::vector<DiffRow>> {
          auto session = weak.lock();
          if (!session) throw CancellationError();
          co_return co_await session->loadDiff(request);
        },
        parent);
  };
}

void VeltoFTPApp::showTransfers() {
  if (quitting_) return;
  if (!transfers_) {
    transfers_ = new TransfersWindow(model());
    transfers_->setAttribute(Qt::WA_DeleteOnClose);
    transfers_->setWindowFlag(Qt::Window);
    closeWithKeys(transfers_);
    connect(transfers_, &TransfersWindow::raiseMainWindowRequested, this, &VeltoFTPApp::showMainWindow);
    screen_fit::keepOnScreen(transfers_);
    transfersPlace_.place(transfers_, window_);
  }
  transfers_->show();
  transfers_->raise();
  transfers_->activateWindow();
}

void VeltoFTPApp::showSettings() {
  if (quitting_) return;
  if (!settings_) {
    updates();
    settings_ = new SettingsView(model().preferences(), loginItem_, updatesControl_.get());
    settings_->setAttribute(Qt::WA_DeleteOnClose);
    settings_->setWindowFlag(Qt::Window);
    closeWithKeys(settings_);
    settings_->setTrayAvailable(tray_->hostRuns());
    connect(tray_.get(), &TrayMenu::trayAvailabilityChanged, settings_, &SettingsView::setTrayAvailable);
    settingsPlace_.place(settings_, window_);
  }
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}

void VeltoFTPApp::mainWindowAppeared() {
  appModelForDelegate() = &model();
  model().installKeyMonitor(keyboard_);
  // Acts on the first call of the process only.
  model().openLastConnectionIfNeeded();
}

}  // namespace velto
