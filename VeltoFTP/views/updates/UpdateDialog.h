#pragma once
#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace velto {

class DefaultApplication;
class UpdateController;

// The updater's own window: a check under way, its answer, or a verified
// update ready in its folder. Every text is plain. Nothing downloaded is ever
// run from here; "Show in Folder" only opens the update's folder.
class UpdateDialog : public QDialog {
  Q_OBJECT
 public:
  enum class State { checking, upToDate, failed, ready };

  explicit UpdateDialog(DefaultApplication& opener, QWidget* parent = nullptr);

  void showChecking();
  void showUpToDate(const QString& version);
  void showFailed(const QString& message);
  void showReady(const QString& version, const QString& file);

  State state() const { return state_; }

 private:
  void setTexts(const QString& title, const QString& detail, const QString& file = {});

  DefaultApplication& opener_;
  State state_ = State::checking;
  QString file_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* detail_;
  QLabel* fileLabel_;
  QProgressBar* progress_;
  QPushButton* showInFolder_;
  QPushButton* close_;
};

// Shows what the controller says: the answer to every check the user asked
// for, and an update that an automatic check found, once per version while
// the program runs; automatic checks that find nothing or fail stay silent.
class UpdateInterface : public QObject {
  Q_OBJECT
 public:
  UpdateInterface(UpdateController& controller, DefaultApplication& opener, QObject* parent = nullptr);
  ~UpdateInterface() override;

  // The window on screen, if any.
  UpdateDialog* dialog() const { return dialog_; }

 private:
  UpdateDialog& present(bool activate = true);
  // Whether a user waits for the answer in the window.
  bool answersUser() const;

  DefaultApplication& opener_;
  QPointer<UpdateDialog> dialog_;
  bool userWaiting_ = false;
  QSet<QString> offered_;
};

}  // namespace velto
