#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "engines/diff/DiffRow.h"
#include "state/tasks/Task.h"
#include "views/common/Sheet.h"

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace velto {

class DiffRowsModel;

// The sheet that shows two text files side by side. It loads them itself
// when it comes on screen; closing it cancels a load still under way.
class DiffView : public Sheet {
  Q_OBJECT
 public:
  using Loader = std::function<tasks::Async<std::vector<DiffRow>>()>;

  DiffView(QString leftTitle, QString rightTitle, Loader load, QWidget* parent = nullptr);
  ~DiffView() override;

  enum class Display { loading, rows, error };
  Display display() const;
  // Rows that are not the same on both sides.
  int64_t changedLineCount() const;
  static QString countText(int64_t changed);

  QLabel* leftTitle() const { return leftTitle_; }
  QLabel* rightTitle() const { return rightTitle_; }
  QLabel* countLabel() const { return count_; }
  QLabel* errorLabel() const { return errorText_; }
  QListView* rowsView() const { return rowsView_; }
  QPushButton* doneButton() const { return done_; }
  // The text Ctrl+C puts on the clipboard for the selected rows.
  QString selectedText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showRows(std::vector<DiffRow> rows);
  void showError(const QString& message);

  Loader load_;
  std::optional<tasks::Task<void>> loading_;
  std::optional<std::vector<DiffRow>> rows_;
  std::optional<QString> message_;
  QLabel* leftTitle_;
  QLabel* rightTitle_;
  QStackedWidget* body_;
  QWidget* loadingPage_;
  QWidget* errorPage_;
  QLabel* errorText_;
  QListView* rowsView_;
  DiffRowsModel* model_;
  QLabel* count_;
  QPushButton* done_;
};

}  // namespace velto
