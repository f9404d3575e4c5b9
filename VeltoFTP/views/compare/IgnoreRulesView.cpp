/*
 * Edits two texts of ignore patterns in a window-modal sheet, one shared by all connections and
 * one for the session's profile. The shared text is read on construction, the profile's when the
 * sheet is first shown. Edits stay in the two editors until Save stores both, asks for the last
 * comparison to run again and closes the sheet; Cancel closes it without storing anything.
 */
#include "views/compare/IgnoreRulesView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "state/session/ConnectionSession.h"
#include "state/stores/Preferences.h"
#include "views/common/Styling.h"

namespace velto {

namespace {

// Adds a headed editor to `into` and returns it. The widgets belong to `parent`, while the inner
// layout passes to `into`.
QPlainTextEdit* rulesField(const QString& title, QVBoxLayout* into, QWidget* parent) {
  auto* box = new QVBoxLayout;
  box->setSpacing(4);
  auto* label = new QLabel(title, parent);
  // The heading can be a profile's name, so any markup in it is shown literally.
  label->setTextFormat(Qt::PlainText);
  styling::useHeadlineFont(label);
  box->addWidget(label);
  auto* editor = new QPlainTextEdit(parent);
  editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  editor->setFixedHeight(100);
  // Tab moves on to the next control instead of typing a tab character into the patterns.
  editor->setTabChangesFocus(true);
  editor->setFrameShape(QFrame::NoFrame);
  // The border is there all along, so that the text does not move when the focus ring shows in it.
  editor->setStyleSheet(
      "QPlainTextEdit { background: rgba(0, 0, 0, 15); border: 2px solid transparent; border-radius: 8px; "
      "padding: 4px; } QPlainTextEdit:focus { border-color: palette(highlight); }");
  box->addWidget(editor);
  into->addLayout(box);
  return editor;
}

}  // namespace

IgnoreRulesView::IgnoreRulesView(std::shared_ptr<ConnectionSession> session, Preferences& preferences, QWidget* parent)
    : Sheet(parent), session_(std::move(session)), preferences_(preferences) {
  setWindowTitle(tr("Ignore Rules"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(480);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);

  auto* title = new QLabel(tr("Ignore Rules"), this);
  styling::useTitleFont(title, 1.3);
  layout->addWidget(title);
  auto* help = new QLabel(
      tr("One pattern per line, written like a .gitignore. Matching files are left out of comparisons and syncs."),
      this);
  help->setWordWrap(true);
  help->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(help);

  global_ = rulesField(tr("All connections"), layout, this);
  global_->setPlainText(QString::fromStdString(preferences_.globalIgnoreRules()));
  const auto& profile = session_->profile();
  // A profile without a name is headed by its host.
  connection_ = rulesField(QString::fromStdString(profile.name.empty() ? profile.host : profile.name), layout, this);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setAutoDefault(false);
  save_ = new QPushButton(tr("Save"), this);
  // Return triggers Save from elsewhere in the sheet, but inside an editor it starts a new line.
  save_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  layout->addLayout(buttons);

  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &IgnoreRulesView::save);
}

void IgnoreRulesView::showEvent(QShowEvent* event) {
  Sheet::showEvent(event);
  // A sheet can be shown more than once; the flag keeps a later show from overwriting unsaved
  // edits with the stored rules.
  if (!readConnectionRules_) {
    readConnectionRules_ = true;
    connection_->setPlainText(QString::fromStdString(preferences_.ignoreRules(session_->profile().id)));
  }
}

// Both texts are stored before the comparison is started again, so that run comes after the new
// rules are in place. Without an earlier result there are no roots to compare, and the sheet just
// saves and closes.
void IgnoreRulesView::save() {
  preferences_.setGlobalIgnoreRules(global_->toPlainText().toStdString());
  preferences_.setIgnoreRules(session_->profile().id, connection_->toPlainText().toStdString());
  // The roots compared last, whatever the panes show now; the tab
  // ignores this while one of its comparisons waits or runs.
  if (const auto& comparison = session_->comparison().result())
    session_->comparison().run(comparison->localRoot(), comparison->remoteRoot(), {""}, true);
  accept();
}

}  // namespace velto
