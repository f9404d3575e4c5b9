/*
 * Ends a task once its body and its linked children have ended, posting its waiters' resumption
 * and then telling the parent, and lets a sleeping coroutine be woken by its timer or by a stop
 * request, whichever comes first.
 */
#include "state/tasks/Task.h"

namespace velto::tasks {

void TaskContext::linkToParent(std::shared_ptr<TaskContext> parent) {
  parent_ = std::move(parent);
  parent_->runningChildren_ += 1;
  // Runs at once when the parent is already cancelled.
  parentLink_ =
      std::make_unique<std::stop_callback<std::function<void()>>>(parent_->token(), [this] { stop_.request_stop(); });
}

void TaskContext::endBody() {
  bodyEnded_ = true;
  finishIfReady();
}

void TaskContext::childEnded() {
  runningChildren_ -= 1;
  finishIfReady();
}

void TaskContext::finishIfReady() {
  // A body that ends with two children running stops here, as does the first childEnded; the
  // second brings the count to 0 and goes on.
  if (done_ || !bodyEnded_ || runningChildren_ > 0) return;
  done_ = true;
  parentLink_.reset();
  for (auto waiter : std::exchange(waiters_, {})) postToMain([waiter] { waiter.resume(); });
  if (auto parent = std::move(parent_)) parent->childEnded();
}

struct SleepFor::Wake {
  std::coroutine_handle<> caller;
  std::atomic<bool> fired{false};
  std::unique_ptr<MainTimer> timer;
  void fire(const std::shared_ptr<Wake>& self) {
    // The timer and a cancelling thread can both get here; resuming the coroutine twice would be
    // undefined.
    if (fired.exchange(true)) return;
    postToMain([self] {
      self->timer.reset();
      self->caller.resume();
    });
  }
};

bool SleepFor::suspend(std::stop_token token, std::coroutine_handle<> caller) {
  token_ = token;
  if (token_.stop_requested()) return false;
  wake_ = std::make_shared<Wake>();
  wake_->caller = caller;
  // Weak, because the Wake owns the timer: a shared pointer in the timer's closure would form a
  // cycle.
  std::weak_ptr<Wake> weak = wake_;
  wake_->timer = std::make_unique<MainTimer>(delay_, [weak] {
    if (auto wake = weak.lock()) wake->fire(wake);
  });
  // May run on the thread that cancels; the wake-up itself is posted to the
  // main thread.
  onStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(token_, [wake = wake_] { wake->fire(wake); });
  return true;
}

void SleepFor::await_resume() {
  onStop_.reset();
  if (token_.stop_requested()) throw CancellationError();
}

}  // namespace velto::tasks
