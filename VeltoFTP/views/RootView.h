#pragma once
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include "state/app/AppModel.h"

class QListWidget;
class QSplitter;
class QStackedLayout;

namespace velto {

// The whole content of the main window: a sidebar of the three sections and
// the selected section's screen beside it, the onboarding overlay above both
// while a stage is set, the connection wizard sheet for AppModel::wizard and
// the alert "Something went wrong" for AppModel::alertMessage. Holds no state
// of its own; every decision is read from the model.
class RootView : public QWidget {
  Q_OBJECT
 public:
  // Builds a section's screen; called each time the section becomes selected.
  using ScreenFactory = std::function<QWidget*(AppModel&)>;
  // Builds the wizard's content for a request; `dismiss` closes the sheet.
  using WizardFactory = std::function<QWidget*(AppModel&, const WizardRequest&, std::function<void()> dismiss)>;
  // Builds the onboarding screen shown over everything.
  using OverlayFactory = std::function<QWidget*(AppModel&)>;

  explicit RootView(AppModel& model, QWidget* parent = nullptr);
  ~RootView() override;

  // The screens of the later screens plug in here; until then each shows a
  // plain placeholder.
  void setScreen(SidebarSection section, ScreenFactory factory);
  void setWizardContent(WizardFactory factory);
  void setOnboardingContent(OverlayFactory factory);

  static QString title(SidebarSection section);
  static const char* symbolName(SidebarSection section);

  // What is on screen, for the window and the tests.
  QListWidget* sidebar() const { return sidebar_; }
  QWidget* screen() const { return screen_; }
  QWidget* onboardingOverlay() const { return overlay_; }
  QDialog* wizardSheet() const { return sheet_; }
  QMessageBox* alert() const { return alert_; }

  // The sheet's and the alert's texts.
  static constexpr const char* alertTitle = "Something went wrong";
  static constexpr int wizardWidth = 620;
  static constexpr int wizardHeight = 500;

 signals:
  // A new section screen replaced the old one (its actions go to the toolbar).
  void screenChanged(QWidget* screen);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showSection();
  void showOnboarding();
  void showWizard();
  void showAlert();

  AppModel& model_;
  std::map<SidebarSection, ScreenFactory> screens_;
  WizardFactory wizardContent_;
  OverlayFactory overlayContent_;
  QSplitter* splitter_ = nullptr;
  QListWidget* sidebar_ = nullptr;
  QStackedLayout* detail_ = nullptr;
  QPointer<QWidget> screen_;
  QPointer<QWidget> overlay_;
  QPointer<QDialog> sheet_;
  std::optional<Uuid> sheetRequest_;
  QPointer<QMessageBox> alert_;
};

}  // namespace velto
