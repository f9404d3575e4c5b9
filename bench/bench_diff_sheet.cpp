// Opening the diff sheet on two 20,000-line files: the time until the rows
// show and the longest pause of the event loop meanwhile (and while scrolling
// to the end), beside GNU diff's time on the same files. The sheet opens over
// a window that already shows, as the browser opens it (a window of its own
// would add the first fill of a new window's pixels, which the sheet never pays).
// Size: VELTO_BENCH_LINES (default 20000).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "StallMeter.h"
#include "engines/diff/TextDiff.h"
#include "views/common/Rendering.h"
#include "views/compare/DiffView.h"

using velto::bench::StallMeter;
namespace {

using namespace velto;

struct Files {
  std::string left, right;
  std::filesystem::path leftFile, rightFile;
  Files() {
    const char* lines = std::getenv("VELTO_BENCH_LINES");
    const long count = lines && *lines ? std::atol(lines) : 20000;
    std::mt19937 gen(7);
    for (long i = 0; i < count; ++i) {
      std::string line = "    value_" + std::to_string(i) + " = compute(" + std::to_string(gen() % 1000) + ");";
      if (i % 97 == 0) line += std::string(300, 'x');  // some lines wrap
      left += line + "\n";
      switch (gen() % 40) {
        case 0:
          right += "    changed_" + std::to_string(i) + "();\n";
          break;
        case 1:
          break;
        case 2:
          right += line + "\n    // inserted\n";
          break;
        default:
          right += line + "\n";
      }
    }
    auto dir = std::filesystem::temp_directory_path();
    leftFile = dir / "velto-bench-sheet-left.txt";
    rightFile = dir / "velto-bench-sheet-right.txt";
    std::ofstream(leftFile, std::ios::binary) << left;
    std::ofstream(rightFile, std::ios::binary) << right;
  }
  ~Files() {
    std::filesystem::remove(leftFile);
    std::filesystem::remove(rightFile);
  }
};

Files& files() {
  static Files f;
  return f;
}

void BM_DiffSheetOpen(benchmark::State& state) {
  auto& f = files();
  // The rows come from the session's loader, which computes them off the main thread.
  const auto rows = TextDiff::rows(f.left, f.right);
  double stall = 0, scrollStall = 0, stallCpu = 0, scrollStallCpu = 0;
  QWidget window;
  window.resize(1100, 800);
  window.show();
  QElapsedTimer shown;
  shown.start();
  while (shown.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  for (auto _ : state) {
    // Handed over as that loader hands them: moved, not copied on the main thread.
    auto computed = std::make_shared<std::vector<DiffRow>>(rows);
    DiffView view(
        "Current: left.txt", "Incoming: right.txt",
        [computed]() -> tasks::Async<std::vector<DiffRow>> { co_return std::move(*computed); }, &window);
    StallMeter meter(std::chrono::milliseconds(1));
    view.open();
    while (view.display() != DiffView::Display::rows) QCoreApplication::processEvents();
    // Until the batched layout has measured every row.
    auto* bar = view.rowsView()->verticalScrollBar();
    int previous = -1;
    for (int calm = 0; calm < 20;) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      calm = bar->maximum() == previous ? calm + 1 : 0;
      previous = bar->maximum();
    }
    stall = std::max<double>(stall, meter.longestMs());
    stallCpu = std::max<double>(stallCpu, meter.longestCpuMs());
    StallMeter scrolling(std::chrono::milliseconds(1));
    for (int step = 0; step <= 20; ++step) {
      bar->setValue(bar->maximum() * step / 20);
      view.rowsView()->viewport()->repaint();
      QCoreApplication::processEvents();
    }
    scrollStall = std::max<double>(scrollStall, scrolling.longestMs());
    scrollStallCpu = std::max<double>(scrollStallCpu, scrolling.longestCpuMs());
  }
  state.counters["rows"] = static_cast<double>(rows.size());
  state.counters["longestStallMs"] = stall;
  state.counters["scrollStallMs"] = scrollStall;
  state.counters["longestStallCpuMs"] = stallCpu;
  state.counters["scrollStallCpuMs"] = scrollStallCpu;
}
BENCHMARK(BM_DiffSheetOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GnuDiffSameFiles(benchmark::State& state) {
  auto& f = files();
  const std::string command = "diff '" + f.leftFile.string() + "' '" + f.rightFile.string() + "' > /dev/null";
  for (auto _ : state) {
    int status = std::system(command.c_str());
    if (status == -1 || WEXITSTATUS(status) > 1) state.SkipWithError("diff failed");
  }
}
BENCHMARK(BM_GnuDiffSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // As the application prepares at start-up.
  velto::prepareRendering(app.devicePixelRatio());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
