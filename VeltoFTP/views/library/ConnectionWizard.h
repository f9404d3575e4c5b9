#pragma once
#include <QWidget>
#include <functional>
#include <optional>

#include "model/ConnectionProfile.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/tasks/Task.h"
#include "views/library/WizardState.h"

class QAbstractButton;
class QCheckBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace velto {

class AppModel;
class CoachHighlight;
class FolderChooser;

// The three-step form that saves a connection and connects it: protocol,
// server details, local folder. Hosted by the wizard sheet (620 × 500) and,
// in guided mode, by the onboarding screen.
class ConnectionWizard : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::optional<ConnectionProfile> editing;
    std::optional<ConnectionProfile> templateProfile;
    bool coach = false;
    // After every successful connection.
    std::function<void()> onFinished;
    // Closes the sheet; also what Cancel does.
    std::function<void()> dismiss;
    // Exit in guided mode on the first run.
    std::function<void()> quit;
    // Reads the saved password of the profile edited or copied.
    std::function<tasks::Async<std::optional<std::string>>(Uuid)> readPassword = ConnectionLibrary::password;
  };

  ConnectionWizard(AppModel& model, Options options, FolderChooser& folders, QWidget* parent = nullptr);

  const WizardState& state() const { return state_; }
  static QString title(int page);
  static QString subtitle(int page);

  // The parts, for tests and the onboarding screen.
  QAbstractButton* card(ProtocolType type) const;
  QLineEdit* field(const char* name) const;  // "name", "host", "port", "username", "password", "path"
  QCheckBox* anonymousToggle() const { return anonymous_; }
  QLabel* portError() const { return portError_; }
  QLabel* folderLabel() const { return folder_; }
  QLabel* errorRow() const { return error_; }
  QLabel* errorSymbol() const { return errorSymbol_; }
  QPushButton* leftButton() const { return left_; }
  QPushButton* backButton() const { return back_; }
  QPushButton* nextButton() const { return next_; }
  QPushButton* connectButton() const { return connect_; }
  QPushButton* chooseFolderButton() const { return choose_; }
  CoachHighlight* highlight() const { return highlight_; }

  void selectProtocol(ProtocolType type);
  void chooseFolder();
  void connectNow();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* makeCards();
  QWidget* makeDetails();
  QWidget* makeFolder();
  void go(int page);
  // The keyboard focus on the page's first control to use.
  void focusPage();
  // Shows the state in the widgets.
  void refresh();

  AppModel& model_;
  Options options_;
  FolderChooser& folders_;
  WizardState state_;
  // The id "Connect" saves under: kept after the first attempt, so a second
  // attempt updates that connection instead of adding another.
  Uuid newID_;
  bool refreshing_ = false;

  QFrame* dots_[3] = {};
  QLabel* title_;
  QLabel* subtitle_;
  QStackedWidget* pages_;
  QWidget* cardsGrid_;
  std::vector<std::pair<ProtocolType, QAbstractButton*>> cards_;
  QLineEdit* name_;
  QLineEdit* host_;
  QLineEdit* port_;
  QLabel* portError_;
  QLineEdit* username_;
  QCheckBox* anonymous_;
  QLineEdit* password_;
  QLineEdit* path_;
  QLabel* folder_;
  QLabel* folderIcon_;
  QPushButton* choose_;
  QLabel* error_;
  QLabel* errorSymbol_;
  QWidget* errorBox_;
  QPushButton* left_;
  QProgressBar* spinner_;
  QPushButton* back_;
  QPushButton* next_;
  QPushButton* connect_;
  CoachHighlight* highlight_;
};

}  // namespace velto
