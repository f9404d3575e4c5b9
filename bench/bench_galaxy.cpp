// The welcome screen's backdrop on this display for 10 seconds: frames drawn
// and the CPU time the process spent (all threads, the software renderer's
// included), as a share of one core. Run it on the display the users have,
// e.g. DISPLAY=:99 QT_QPA_PLATFORM=xcb for the test X server.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

#include "views/onboarding/GalaxyView.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_GalaxyTenSeconds(benchmark::State& state) {
  for (auto _ : state) {
    velto::GalaxyView view;
    view.resize(960, 620);
    view.show();
    auto runFor = [](int ms) {
      QEventLoop loop;
      QTimer::singleShot(ms, &loop, &QEventLoop::quit);
      loop.exec();
    };
    runFor(500);
    const double cpuBefore = cpuSeconds();
    const int framesBefore = view.renderer() ? view.renderer()->framesDrawn() : 0;
    QElapsedTimer clock;
    clock.start();
    runFor(10000);
    const double wall = clock.elapsed() / 1000.0;
    state.counters["cpuShareOfOneCore"] = (cpuSeconds() - cpuBefore) / wall;
    state.counters["framesPerSecond"] = view.renderer() ? (view.renderer()->framesDrawn() - framesBefore) / wall : 0.0;
    state.counters["software"] = view.renderer() && view.renderer()->isSoftware();
  }
}
BENCHMARK(BM_GalaxyTenSeconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
