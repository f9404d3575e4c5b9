#pragma once
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "model/FileItem.h"
#include "model/Uuid.h"
#include "state/session/TransferRun.h"
#include "views/common/StatePage.h"
#include "views/transfers/ConflictPrompt.h"

class QLabel;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace velto {

class AppModel;

class ConnectionSession;
class JobRows;

// The content of the transfers window: one section per open connection with
// jobs or name clashes, in tab order, and "Clear Finished" for all of them.
class TransfersWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TransfersWindow(AppModel& model, QWidget* parent = nullptr);
  ~TransfersWindow() override;

  // One listed connection.
  class Section;
  // The listed sections in order, for tests.
  std::vector<Section*> sections() const;
  QToolButton* clearFinishedButton() const { return clearFinished_; }
  QWidget* emptyState() const { return empty_; }

 signals:
  // "View Changes" selected the clash's tab; the main window should come up.
  void raiseMainWindowRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relist();
  void fitWidth();
  void updateButton();
  void watch(const std::shared_ptr<ConnectionSession>& session);
  void viewChanges(const std::shared_ptr<ConnectionSession>& session, const FileItem& file,
                   const TransferConflict& conflict);

  AppModel& model_;
  QToolButton* clearFinished_;
  StatePage* empty_;
  QScrollArea* scroll_;
  QVBoxLayout* sectionsLayout_;
  QStackedLayout* stack_;
  std::map<Uuid, Section*> sections_;
  std::map<Uuid, std::weak_ptr<ConnectionSession>> watched_;
};

class TransfersWindow::Section : public QWidget {
  Q_OBJECT
 public:
  Section(std::shared_ptr<ConnectionSession> session, QWidget* parent);
  ~Section() override;
  const std::shared_ptr<ConnectionSession>& session() const { return session_; }
  QLabel* name() const { return name_; }
  ConflictPrompt* prompt() const { return prompt_; }
  const JobRows& rows() const { return *rows_; }
  void update();

 signals:
  void viewChangesRequested(const FileItem& file, const TransferConflict& conflict);
  void jobStateChanged();

 private:
  std::shared_ptr<ConnectionSession> session_;
  QVBoxLayout* layout_;
  QLabel* name_;
  QPointer<ConflictPrompt> prompt_;
  std::unique_ptr<JobRows> rows_;
};

}  // namespace velto
