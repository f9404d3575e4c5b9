/*
 * Tells the user about updates in a single dialog that moves between checking, up to date, failed
 * and ready. Each show function sets the state first and then calls setTexts(), which derives the
 * visible parts, button labels and icon from it. UpdateInterface connects the controller's signals
 * to that dialog, creating it on demand and forgetting it once closed. It also tracks whether the
 * user is waiting for an answer, so that results of unrequested checks stay silent, except for a
 * version not yet offered.
 */
#include "views/updates/UpdateDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <filesystem>

#include "state/app/Updates.h"
#include "state/screen/DefaultApplication.h"
#include "views/common/Styling.h"

namespace velto {

UpdateDialog::UpdateDialog(DefaultApplication& opener, QWidget* parent) : QDialog(parent), opener_(opener) {
  setWindowTitle("Software Update");
  setObjectName("updateDialog");

  icon_ = styling::plainLabel();
  icon_->setObjectName("updateIcon");
  icon_->setAlignment(Qt::AlignTop);
  title_ = styling::plainLabel();
  title_->setObjectName("updateTitle");
  styling::useHeadlineFont(title_);
  title_->setWordWrap(true);
  detail_ = styling::plainLabel();
  detail_->setObjectName("updateDetail");
  detail_->setWordWrap(true);
  // Messages and paths can be copied, but never followed as links.
  detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fileLabel_ = styling::plainLabel();
  fileLabel_->setObjectName("updateFile");
  fileLabel_->setWordWrap(true);
  fileLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  styling::useCaptionFont(fileLabel_);
  progress_ = new QProgressBar;
  progress_->setObjectName("updateProgress");
  // A busy indicator without a value, shown only while checking.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);

  auto* buttons = new QDialogButtonBox;
  showInFolder_ = buttons->addButton("Show in Folder", QDialogButtonBox::AcceptRole);
  showInFolder_->setObjectName("showInFolder");
  close_ = buttons->addButton("OK", QDialogButtonBox::RejectRole);
  close_->setObjectName("closeUpdate");
  // The path comes from the last setTexts(), and the button is visible only in the ready state,
  // which supplies one.
  connect(showInFolder_, &QPushButton::clicked, this, [this] {
    // The folder, not the file: opening the file could run it.
    opener_.open(std::filesystem::path(file_.toStdString()).parent_path());
    accept();
  });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);

  auto* texts = new QVBoxLayout;
  texts->addWidget(title_);
  texts->addWidget(detail_);
  texts->addWidget(fileLabel_);
  texts->addWidget(progress_);
  texts->addStretch();
  auto* row = new QHBoxLayout;
  row->addWidget(icon_);
  row->addLayout(texts, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  setMinimumWidth(420);
  // Gives the dialog a complete state before it is first shown.
  showChecking();
}

// The caller must set state_ beforehand, since everything except the three texts depends on it.
// Empty texts hide their labels, so no gap is left in the layout.
void UpdateDialog::setTexts(const QString& title, const QString& detail, const QString& file) {
  title_->setText(title);
  detail_->setText(detail);
  detail_->setVisible(!detail.isEmpty());
  fileLabel_->setText(file);
  fileLabel_->setVisible(!file.isEmpty());
  // Kept for "Show in Folder"; a state without a file clears the earlier path.
  file_ = file;
  progress_->setVisible(state_ == State::checking);
  showInFolder_->setVisible(state_ == State::ready);
  // The same button reads Cancel while checking, Later when an update is ready and OK otherwise.
  // It is the default button except in the ready state.
  close_->setText(state_ == State::checking ? "Cancel" : state_ == State::ready ? "Later" : "OK");
  (state_ == State::ready ? showInFolder_ : close_)->setDefault(true);
  const auto icon = state_ == State::failed ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
  const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon_->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
  // Runs last, because the size depends on which parts are now visible.
  adjustSize();
}

void UpdateDialog::showChecking() {
  state_ = State::checking;
  setTexts("Checking for updates…", {});
}

void UpdateDialog::showUpToDate(const QString& version) {
  state_ = State::upToDate;
  setTexts("You're up to date.", QString("VeltoFTP %1 is the newest version available.").arg(version));
}

void UpdateDialog::showFailed(const QString& message) {
  state_ = State::failed;
  setTexts("Couldn't check for updates.", message);
}

void UpdateDialog::showReady(const QString& version, const QString& file) {
  state_ = State::ready;
  setTexts(QString("VeltoFTP %1 is ready to install.").arg(version),
           "It was downloaded and its signature checked. Nothing has been installed: open it from its folder "
           "when you want to update.",
           file);
}

UpdateInterface::UpdateInterface(UpdateController& controller, DefaultApplication& opener, QObject* parent)
    : QObject(parent), opener_(opener) {
  connect(&controller, &UpdateController::checkStarted, this, [this] {
    userWaiting_ = true;
    present().showChecking();
  });
  connect(&controller, &UpdateController::upToDate, this, [this](const QString& version) {
    // If the user closed the dialog during the check, the answer is dropped instead of opening a
    // new window.
    if (answersUser()) dialog_->showUpToDate(version);
    userWaiting_ = false;
  });
  connect(&controller, &UpdateController::checkFailed, this, [this](const QString& message) {
    if (answersUser()) dialog_->showFailed(message);
    userWaiting_ = false;
  });
  connect(&controller, &UpdateController::updateReady, this, [this](const QString& version, const QString& file) {
    // Must be read before the flag is cleared, because answersUser() depends on it.
    const bool asked = answersUser();
    userWaiting_ = false;
    // An unrequested offer appears once per version while this object lives. If version 2.0 was
    // already offered, a second background result returns here, but a check the user started shows
    // it again.
    if (!asked && offered_.contains(version)) return;
    offered_.insert(version);
    // An offer nobody asked for comes forward without taking the keyboard.
    present(asked).showReady(version, file);
  });
}

// The dialog is created without a parent, so it is deleted here; after a close the pointer is null
// and nothing happens.
UpdateInterface::~UpdateInterface() { delete dialog_; }

// The state check matters because an open dialog may already show an earlier result, which is then
// not an answer being waited for.
bool UpdateInterface::answersUser() const {
  return userWaiting_ && dialog_ && dialog_->state() == UpdateDialog::State::checking;
}

// Reuses the open dialog or creates one, and raises it in either case.
UpdateDialog& UpdateInterface::present(bool activate) {
  if (!dialog_) {
    dialog_ = new UpdateDialog(opener_);
    // Gone once closed: a later answer or offer opens a new window.
    connect(dialog_, &QDialog::finished, this, [this] {
      userWaiting_ = false;
      // The signal comes from the dialog itself, so deletion waits for the event loop. Clearing
      // the pointer at once lets a new dialog be created even before that.
      dialog_->deleteLater();
      dialog_.clear();
    });
  }
  dialog_->show();
  dialog_->raise();
  if (activate) dialog_->activateWindow();
  return *dialog_;
}

}  // namespace velto
