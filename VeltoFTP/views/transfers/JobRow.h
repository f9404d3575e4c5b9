#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QProgressBar;
class QToolButton;
class QVariantAnimation;

namespace velto {

class ConnectionSession;
class ElidedLabel;
class TransferJob;

// The endlessly turning icon of a running job: one turn every 1.2 s while shown.
class SpinningIcon : public QWidget {
  Q_OBJECT
 public:
  explicit SpinningIcon(QWidget* parent = nullptr);
  bool spinning() const { return spinning_; }
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation* turn_;
  bool spinning_ = false;
};

// One job of a tab's queue: state icon, title, progress, detail or failure,
// and Resume or Cancel. Follows the job's changes in place. Its texts are cut
// to the row's width, so a long title or path never widens the list.
class JobRow : public QWidget {
  Q_OBJECT
 public:
  JobRow(std::shared_ptr<TransferJob> job, std::weak_ptr<ConnectionSession> session, QWidget* parent = nullptr);

  const std::shared_ptr<TransferJob>& job() const { return job_; }
  // The parts, for tests.
  ElidedLabel* title() const { return title_; }
  QProgressBar* progress() const { return progress_; }
  ElidedLabel* detail() const { return detail_; }
  QLabel* failure() const { return failure_; }
  QToolButton* resumeButton() const { return resume_; }
  QToolButton* cancelButton() const { return cancel_; }
  // The name of the state's icon ("clock", "spinner", "checkmark.circle.fill", ...).
  QString stateSymbol() const { return stateSymbol_; }

 private:
  void update();

  std::shared_ptr<TransferJob> job_;
  std::weak_ptr<ConnectionSession> session_;
  QLabel* stateIcon_;
  QPointer<SpinningIcon> spinner_;
  ElidedLabel* title_;
  QProgressBar* progress_;
  ElidedLabel* detail_;
  QLabel* failure_;
  QToolButton* resume_;
  QToolButton* cancel_;
  QString stateSymbol_;
};

}  // namespace velto
