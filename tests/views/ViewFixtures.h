/*
 * Gives view tests a file client they can watch, an application model kept in a scratch folder,
 * and helpers that read and click a pane's table. WatchedClient wraps a real client and passes
 * calls through, changing listings and counting renames on the way. The table helpers look rows up
 * by the text in the name column, and the row number or point they return can then be used for
 * mouse events.
 */
#pragma once
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeAlerts.h"
#include "QtEventLoop.h"
#include "TestSupport.h"
#include "clients/FileSystemClient.h"
#include "clients/LocalFileSystem.h"
#include "state/app/AppModel.h"
#include "state/screen/AlertPresenter.h"
#include "state/session/ConnectionSession.h"
#include "state/session/FilePane.h"
#include "state/stores/Preferences.h"
#include "views/Icons.h"
#include "views/pane/FilePaneModel.h"

namespace velto::test {

// A real client with its listings passed through `edit` and its renames
// counted: for the few cases a real server cannot give (an entry without a
// date) and to see that a view made no call.
class WatchedClient : public FileSystemClient {
 public:
  explicit WatchedClient(std::shared_ptr<FileSystemClient> real) : real_(std::move(real)) {}
  using FileSystemClient::download;
  using FileSystemClient::upload;
  // Empty by default, which leaves listings as they are. It has no lock, so set it before a
  // listing can run on another thread.
  std::function<void(std::vector<FileItem>&)> edit;
  // Atomic, so a test may read it while a rename runs on another thread.
  std::atomic<int> renames{0};

  bool supportsConcurrentOperations() const override { return real_->supportsConcurrentOperations(); }
  std::string connect(std::stop_token stop) override { return real_->connect(stop); }
  void disconnect() noexcept override { real_->disconnect(); }
  std::vector<FileItem> list(const std::string& path, std::stop_token stop) override {
    auto items = real_->list(path, stop);
    // Runs only after the real listing succeeds; if that throws, the error passes straight
    // through.
    if (edit) edit(items);
    return items;
  }
  void createDirectory(const std::string& path, std::stop_token stop) override { real_->createDirectory(path, stop); }
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) override {
    real_->deleteItem(path, isDirectory, stop);
  }
  void rename(const std::string& from, const std::string& to, std::stop_token stop) override {
    // Counted before the real call, so a rename that fails is counted as well.
    ++renames;
    real_->rename(from, to, stop);
  }
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop) override {
    real_->download(path, destination, progress, stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop) override {
    real_->upload(source, path, progress, stop);
  }

 private:
  std::shared_ptr<FileSystemClient> real_;
};

// An application model over files of the test's own.
struct TestApp {
  TestApp() { icons::install(); }
  // The order of these members matters: the preferences and model take their paths from dir, and
  // the model is given the alerts and preferences. Destruction runs the other way, so the folder
  // outlives them all.
  ScratchDir dir{"app"};
  FakeAlerts alerts;
  Preferences preferences{dir / "preferences.json"};
  AppModel model{alerts, preferences, dir / "connections.json", dir / "Sync"};
};

// The names the table shows, top to bottom.
inline std::vector<std::string> shownNames(const QTableView* table) {
  std::vector<std::string> names;
  auto* model = table->model();
  for (int row = 0; row < model->rowCount(); ++row)
    names.push_back(model->index(row, FilePaneModel::nameColumn).data().toString().toStdString());
  return names;
}

// Takes the first row with that name. Without one it returns a text such as "<no row a.txt>", so a
// failed comparison says what was missing.
inline std::string cellText(const QTableView* table, const std::string& name, int column) {
  auto* model = table->model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->index(row, FilePaneModel::nameColumn).data().toString().toStdString() == name)
      return model->index(row, column).data().toString().toStdString();
  return "<no row " + name + ">";
}

// Gives -1 when no row has the name, so check the result before using it to aim a click.
inline int rowNamed(const QTableView* table, const std::string& name) {
  auto* model = table->model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->index(row, FilePaneModel::nameColumn).data().toString().toStdString() == name) return row;
  return -1;
}

// The point is in the coordinates of the table's viewport, so mouse events should be sent there
// and not to the table itself.
inline QPoint rowPoint(QTableView* table, int row, int column = FilePaneModel::sizeColumn) {
  return table->visualRect(table->model()->index(row, column)).center();
}

// Clicks 10 pixels inside the column's left edge, because a press right at the edge can start a
// resize. A section starting at 120 is clicked at 130.
inline void clickHeader(QTableView* table, int column) {
  QHeaderView* header = table->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
}

}  // namespace velto::test
