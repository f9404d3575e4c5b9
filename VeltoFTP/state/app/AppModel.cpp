#include "state/app/AppModel.h"

#include <algorithm>

#include "model/Errors.h"
#include "state/app/SyncManager.h"
#include "state/screen/AlertPresenter.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/Preferences.h"

namespace velto {

WorkspaceTab WorkspaceTab::connection(std::shared_ptr<ConnectionSession> session) {
  Uuid id = session->id();
  return WorkspaceTab(id, std::move(session));
}

AppModel::AppModel(AlertPresenter& alerts, Preferences& preferences, std::filesystem::path libraryFile,
                   std::filesystem::path syncFolder, QObject* parent)
    : QObject(parent),
      alerts_(alerts),
      preferences_(preferences),
      library_(std::make_unique<ConnectionLibrary>(std::move(libraryFile))) {
  sync_ = std::make_unique<SyncManager>(*library_, preferences_, std::move(syncFolder));
  if (!preferences_.hasSeenWelcome()) onboarding_ = OnboardingStage::welcome;
}

AppModel::AppModel(AlertPresenter& alerts, QObject* parent)
    : AppModel(alerts, Preferences::standard(), ConnectionLibrary::fileURL(), SyncManager::syncDirectory(), parent) {}

// The sync manager goes first: its runs read the library.
AppModel::~AppModel() { sync_.reset(); }

namespace {
template <typename T>
bool assign(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}
}  // namespace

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

std::vector<std::shared_ptr<ConnectionSession>> AppModel::sessions() const {
  std::vector<std::shared_ptr<ConnectionSession>> result;
  for (const auto& tab : tabs_)
    if (auto session = tab.session()) result.push_back(*session);
  return result;
}

std::optional<ConnectionProfile> AppModel::selectedConnection() const {
  if (section_ != SidebarSection::connections || !selectedConnectionID_) return std::nullopt;
  const auto& profiles = library_->profiles();
  auto found = std::find_if(profiles.begin(), profiles.end(),
                            [&](const ConnectionProfile& p) { return p.id == *selectedConnectionID_; });
  if (found == profiles.end()) return std::nullopt;
  return *found;
}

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

std::vector<std::shared_ptr<ConnectionSession>> AppModel::otherSessions(const ConnectionSession& session) const {
  std::vector<std::shared_ptr<ConnectionSession>> result;
  for (const auto& tab : tabs_)
    if (auto other = tab.session(); other && other->get() != &session) result.push_back(*other);
  return result;
}

void AppModel::replayOnboarding() {
  setOnboardingIsReplay(true);
  setOnboarding(OnboardingStage::welcome);
}

void AppModel::finishOnboarding() {
  preferences_.setBool(PreferenceKey::hasSeenWelcome, true);
  setShowSuccess(true);
  // The delay keeps running through cancellation: it always hides the overlay.
  tasks::spawn([this, life = std::weak_ptr<int>(life_)]() -> tasks::Async<void> {
    try {
      co_await tasks::sleepFor(std::chrono::milliseconds(finishDelayMs));
    } catch (const CancellationError&) {
    }
    if (life.expired()) co_return;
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

}  // namespace velto
