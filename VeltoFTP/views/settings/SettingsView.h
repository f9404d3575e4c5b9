#pragma once
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace velto {

class LoginItem;
class Preferences;

// What the Updates pane needs of the software-update wrapper.
class UpdatesControl {
 public:
  virtual ~UpdatesControl() = default;
  // Whether an updater exists (the build has a feed address and a signing key).
  virtual bool hasController() const = 0;
  virtual void checkForUpdates() = 0;
  virtual bool automaticChecks() const = 0;
  virtual void setAutomaticChecks(bool on) = 0;
};

// The content of the settings window, and the window itself when shown on its
// own: four pane buttons and the chosen pane, at a fixed size per pane, with
// the pane's title as window title. Its switches, stepper and picker show the
// stored preferences at all times and store a change at once; "Open at login"
// drives the login item instead.
class SettingsView : public QWidget {
  Q_OBJECT
 public:
  enum class Pane { general, fileViewer, appearance, updates };
  static constexpr std::array<Pane, 4> panes = {Pane::general, Pane::fileViewer, Pane::appearance, Pane::updates};
  static QString title(Pane pane);
  static int contentHeight(Pane pane) { return pane == Pane::general ? 400 : 320; }

  // Without `updates` there is no updater: the button is disabled and the
  // automatic-checks switch keeps its preference only.
  SettingsView(Preferences& preferences, LoginItem& loginItem, UpdatesControl* updates = nullptr,
               QWidget* parent = nullptr);

  Pane pane() const { return pane_; }
  void setPane(Pane pane);
  QAbstractButton* paneButton(Pane pane) const { return paneButtons_[static_cast<size_t>(pane)]; }
  // The "Open at login" switch's setter: registers or removes the login item,
  // shows a failure in red, then shows the real state.
  void setOpensAtLogin(bool on);
  std::optional<QString> loginError() const;
  // Whether a tray host runs to show the menu-bar icon; read from the
  // platform at first, then told by whoever watches for a host.
  void setTrayAvailable(bool available);

 signals:
  void paneChanged(Pane pane);

 private:
  QWidget* generalPane();
  QWidget* fileViewerPane();
  QWidget* appearancePane();
  QWidget* updatesPane();
  // A switch that shows and stores a Boolean preference.
  QCheckBox* boundSwitch(const char* key, const QString& text, bool fallback);
  void showParallel();

  Preferences& preferences_;
  LoginItem& loginItem_;
  UpdatesControl* updates_;
  Pane pane_ = Pane::general;
  std::array<QAbstractButton*, 4> paneButtons_{};
  QStackedWidget* stack_ = nullptr;
  QCheckBox* openAtLogin_ = nullptr;
  QLabel* loginError_ = nullptr;
  QLabel* noTray_ = nullptr;
  QLabel* parallelLabel_ = nullptr;
  QToolButton* parallelDown_ = nullptr;
  QToolButton* parallelUp_ = nullptr;
};

}  // namespace velto
