#pragma once
#include <QFrame>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "model/FileItem.h"
#include "model/Uuid.h"
#include "state/session/TransferRun.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velto {

class ConflictPrompt;
class ConnectionSession;
class JobRow;

// Keeps one JobRow per job of a session, newest on top, in a layout: rows
// of jobs still listed are kept and moved, never rebuilt.
class JobRows {
 public:
  JobRows(QVBoxLayout* layout, QWidget* owner, std::function<void(JobRow*)> added)
      : layout_(layout), owner_(owner), added_(std::move(added)) {}
  // Rows start at `firstIndex` of the layout.
  void update(const std::shared_ptr<ConnectionSession>& session, int firstIndex);
  const std::map<Uuid, JobRow*>& rows() const { return rows_; }

 private:
  QVBoxLayout* layout_;
  QWidget* owner_;
  std::function<void(JobRow*)> added_;
  std::map<Uuid, JobRow*> rows_;
};

// The transfers panel of a connection tab: the first name clash, the header
// with "Clear Finished" and Close, and the tab's jobs, newest first.
class TransfersPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TransfersPanel(std::shared_ptr<ConnectionSession> session, QWidget* parent = nullptr);

  // The parts, for tests.
  ConflictPrompt* prompt() const { return prompt_; }
  QPushButton* clearFinishedButton() const { return clearFinished_; }
  QToolButton* closeButton() const { return close_; }
  QLabel* emptyText() const { return empty_; }
  QScrollArea* list() const { return scroll_; }
  const std::map<Uuid, JobRow*>& rows() const { return rows_.rows(); }

 private:
  void updateConflict();
  void updateJobs();
  void updateButtons();

  std::shared_ptr<ConnectionSession> session_;
  QVBoxLayout* layout_;
  QPointer<ConflictPrompt> prompt_;
  QPushButton* clearFinished_;
  QToolButton* close_;
  QLabel* empty_;
  QScrollArea* scroll_;
  QVBoxLayout* rowsLayout_;
  JobRows rows_;
};

}  // namespace velto
