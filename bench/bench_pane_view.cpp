// How long a pane of 100,000 items holds up the event loop while it lists,
// sorts and scrolls, as a table and as an icon grid. A timer ticks every 5 ms on the main thread; the longest
// gap between two ticks is the longest stall a user would feel. The listing
// comes from a client that makes its entries in memory, so that only the
// pane and its view are measured.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "StallMeter.h"
#include "clients/FileSystemClient.h"
#include "state/app/AppModel.h"
#include "state/screen/AlertPresenter.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/Preferences.h"
#include "state/tasks/MainThread.h"
#include "views/Icons.h"
#include "views/common/Rendering.h"
#include "views/pane/FileIconGrid.h"
#include "views/pane/FilePaneModel.h"
#include "views/pane/FilePaneView.h"

using velto::bench::StallMeter;
using namespace velto;

namespace {

constexpr int itemCount = 100'000;

class GeneratedClient : public FileSystemClient {
 public:
  bool supportsConcurrentOperations() const override { return true; }
  std::string connect(std::stop_token) override { return "/"; }
  void disconnect() noexcept override {}
  std::vector<FileItem> list(const std::string& path, std::stop_token) override {
    if (path == "/") return {};
    std::mt19937 random(7);
    std::vector<FileItem> items;
    items.reserve(itemCount);
    const char* extensions[] = {".txt", ".jpg", ".tar.gz", ".cpp", "", ".JPG", ".md"};
    for (int i = 0; i < itemCount; ++i) {
      bool folder = i % 20 == 0;
      std::string name = (folder ? "folder " : (i % 3 ? "Report " : "file")) + std::to_string(random() % 1'000'000) +
                         (folder ? "" : extensions[i % 7]) + "-" + std::to_string(i);
      if (i % 50 == 1) name = "." + name;
      items.emplace_back(path + "/" + name, name, folder, false,
                         folder ? 0 : static_cast<int64_t>(random() % 10'000'000),
                         Date{700'000'000.0 + random() % 50'000'000});
    }
    return items;
  }
  void createDirectory(const std::string&, std::stop_token) override {}
  void deleteItem(const std::string&, bool, std::stop_token) override {}
  void rename(const std::string&, const std::string&, std::stop_token) override {}
  void download(const std::string&, const std::filesystem::path&, const ProgressObserver&, std::stop_token) override {}
  void upload(const std::filesystem::path&, const std::string&, const ProgressObserver&, std::stop_token) override {}
};

class NoAlerts : public AlertPresenter {
 public:
  tasks::Async<int> present(Alert) override { co_return firstButton; }
  tasks::Async<int> ask(Alert) override { co_return firstButton; }
  tasks::Async<TextAnswer> askForText(Alert, std::string text) override { co_return TextAnswer{firstButton, text}; }
};

// Turns the event loop until `done`, then a little longer, so the last
// stall before it ends is seen by the meter. It blocks between events (with
// a time limit processEvents ignores WaitForMoreEvents and would spin a core).
void runUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QElapsedTimer after;
  after.start();
  while (after.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs `action` as a user's click runs: from the event loop, which then
// turns until the action and what it posted are done.
void fromTheEventLoop(const std::function<void()>& action) {
  QTimer::singleShot(0, action);
  bool done = false;
  QTimer::singleShot(1, [&] { done = true; });
  runUntil([&] { return done; });
}

// Pages through a scroll area from top to bottom, each page painted.
void scrollThrough(QAbstractScrollArea* area) {
  QScrollBar* bar = area->verticalScrollBar();
  for (int step = 0; step <= 200; ++step) {
    bar->setValue(bar->maximum() * step / 200);
    area->viewport()->repaint();
    QCoreApplication::processEvents();
  }
}

struct Pane {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velto-bench-pane-" + std::to_string(::getpid()));
  NoAlerts alerts;
  std::unique_ptr<Preferences> preferences;
  std::unique_ptr<AppModel> model;
  std::shared_ptr<ConnectionSession> session;
  std::unique_ptr<FilePaneView> view;

  Pane() {
    std::filesystem::create_directories(dir);
    preferences = std::make_unique<Preferences>(dir / "preferences.json");
    model = std::make_unique<AppModel>(alerts, *preferences, dir / "connections.json", dir / "Sync");
    ConnectionProfile profile("bench", ProtocolType::sftp, "127.0.0.1", 22, "user", false, "", dir.string());
    session = ConnectionSession::create(profile, "", std::make_shared<GeneratedClient>(), "/");
    view = std::make_unique<FilePaneView>(*model, session, session->remotePane());
    view->resize(900, 700);
    view->show();
    runUntil([&] { return !session->remote().isLoading(); });
  }
  ~Pane() {
    view.reset();
    session->close();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Until the folder's own listing shows (the one before it has as many items).
  void list(const std::string& folder) {
    session->remote().navigate(folder);
    runUntil([&] {
      const auto& items = session->remote().items();
      return !session->remote().isLoading() && items.size() == itemCount &&
             items.front().path.starts_with(folder + "/");
    });
  }
};

// The longest stall of the rounds: wall time, and the main thread's processor time.
struct Longest {
  double ms = 0, cpuMs = 0;
  void add(const StallMeter& meter) {
    ms = std::max(ms, meter.longestMs());
    cpuMs = std::max(cpuMs, meter.longestCpuMs());
  }
};

void report(benchmark::State& state, const Longest& longest) {
  state.counters["longest_stall_ms"] = longest.ms;
  state.counters["longest_stall_cpu_ms"] = longest.cpuMs;
  state.counters["items"] = itemCount;
}

// A new folder each round. With `leftFirst`, the round first goes into another
// folder and leaves it at once: that listing comes back to nobody and is dropped.
void listRounds(benchmark::State& state, bool leftFirst) {
  Pane pane;
  Longest longest;
  int round = 0;
  for (auto _ : state) {
    StallMeter meter;
    if (leftFirst) pane.session->remote().navigate("/passed" + std::to_string(round));
    pane.list("/big" + std::to_string(round++));
    // Until the pool has freed what was dropped too.
    runUntil([] { return tasks::backgroundIdle(); });
    longest.add(meter);
  }
  report(state, longest);
}

void BM_List(benchmark::State& state) { listRounds(state, false); }
void BM_ListLeftAtOnce(benchmark::State& state) { listRounds(state, true); }

// A header click, and the rows in the new order.
void BM_Sort(benchmark::State& state) {
  Pane pane;
  pane.list("/big");
  Longest longest;
  int column = 0;
  for (auto _ : state) {
    bool sorted = false;
    auto watch = QObject::connect(&pane.view->tableModel(), &FilePaneModel::rowsRebuilt, [&] { sorted = true; });
    StallMeter meter;
    fromTheEventLoop([&] { pane.view->tableModel().sortByColumn(column % 3); });
    runUntil([&] { return sorted; });
    ++column;
    longest.add(meter);
    QObject::disconnect(watch);
  }
  report(state, longest);
}

void BM_Scroll(benchmark::State& state) {
  Pane pane;
  pane.list("/big");
  Longest longest;
  for (auto _ : state) {
    StallMeter meter;
    scrollThrough(pane.view->table());
    longest.add(meter);
  }
  report(state, longest);
}

// The same folder as an icon grid: switching to it, then scrolling it through.
void BM_IconGrid(benchmark::State& state) {
  Pane pane;
  pane.list("/big");
  Longest longestSwitch;
  Longest longestScroll;
  for (auto _ : state) {
    {
      StallMeter meter;
      fromTheEventLoop([&] { pane.preferences->setFileViewerStyle(FileViewStyle::icons); });
      longestSwitch.add(meter);
    }
    StallMeter meter;
    scrollThrough(pane.view->grid());
    longestScroll.add(meter);
    pane.preferences->setFileViewerStyle(FileViewStyle::list);
  }
  state.counters["longest_switch_stall_ms"] = longestSwitch.ms;
  state.counters["longest_switch_stall_cpu_ms"] = longestSwitch.cpuMs;
  report(state, longestScroll);
}

}  // namespace

BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListLeftAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_Scroll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IconGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The application's stores go to a folder of the benchmark's own.
  std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("velto-bench-home-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    ::setenv(name, (home / name).c_str(), 1);
  QApplication app(argc, argv);
  // As the application prepares at start-up.
  icons::install();
  prepareRendering(app.devicePixelRatio());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
