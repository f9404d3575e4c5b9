#pragma once
#include <QWidget>
#include <memory>

#include "model/FileItem.h"
#include "state/session/TransferRun.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace velto {

class ConnectionSession;

// The one-row question for the first name clash of a tab: view the changes of
// a clashing file, or answer for all clashes at once.
class ConflictPrompt : public QWidget {
  Q_OBJECT
 public:
  ConflictPrompt(TransferConflict conflict, std::weak_ptr<ConnectionSession> session, QWidget* parent = nullptr);

  const TransferConflict& conflict() const { return conflict_; }
  static QString title(const TransferConflict& conflict);
  static QString caption(const TransferConflict& conflict);
  // At most this many files are offered in the "View Changes" menu.
  static constexpr int viewChangesLimit = 30;

  // The parts, for tests.
  QLabel* titleLabel() const { return title_; }
  QLabel* captionLabel() const { return caption_; }
  // A button for one file, a button with a menu for several; null for none.
  QToolButton* viewChanges() const { return viewChanges_; }
  QPushButton* answer(ConflictChoice choice) const;

 signals:
  // "View Changes" for one clashing file; the host shows the diff.
  void viewChangesRequested(const FileItem& file);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // One line each, cut at the end when the row is narrow.
  void elideCaption();

  TransferConflict conflict_;
  std::weak_ptr<ConnectionSession> session_;
  QLabel* title_;
  QLabel* caption_;
  QString fullTitle_;
  QString fullCaption_;
  QToolButton* viewChanges_ = nullptr;
  QPushButton* answers_[4] = {};
};

}  // namespace velto
