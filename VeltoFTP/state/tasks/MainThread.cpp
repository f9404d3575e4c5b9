#include "state/tasks/MainThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace velto::tasks {

void postToMain(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

namespace {
// Blocking client and engine calls wait on the network for long stretches, so
// the pool is larger than the core count; its destructor joins every thread.
QThreadPool& backgroundPool() {
  static QThreadPool pool;
  static const bool configured = (pool.setMaxThreadCount(64), true);
  (void)configured;
  return pool;
}
}  // namespace

void runInPool(std::function<void()> work) { backgroundPool().start(std::move(work)); }

bool backgroundIdle() { return backgroundPool().activeThreadCount() == 0; }

bool waitForBackground(std::chrono::milliseconds limit) {
  return backgroundPool().waitForDone(static_cast<int>(limit.count()));
}

struct MainTimer::Impl {
  QObject context;
};

MainTimer::MainTimer(std::chrono::nanoseconds delay, std::function<void()> fire) : impl_(std::make_unique<Impl>()) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
  if (ms.count() < 0) ms = std::chrono::milliseconds(0);
  QTimer::singleShot(ms, Qt::PreciseTimer, &impl_->context, std::move(fire));
}

MainTimer::~MainTimer() = default;

}  // namespace velto::tasks
