#pragma once
// Coroutine tasks on the Qt event loop.
//
// `Async<T>` is a lazy coroutine: it runs when a task awaits it and shares that
// task's cancellation. `spawn` turns one into a `Task<T>`, which starts on a
// later turn of the event loop (never inside the call that creates it), has
// its own std::stop_source, and can be cancelled and awaited. Every resume
// after an await runs on the main thread. Awaiting a cancellable operation of
// a cancelled task throws CancellationError.
//
// Name the awaitable before co_await: GCC 12 destroys a temporary made
// inside a co_await expression twice, so a lambda written there releases what
// its captures own (a shared_ptr, a string) twice. Make the awaitable a local
// first, then await the local:
//   auto listing = background([client, path](std::stop_token t) { return client->list(path, t); });
//   std::vector<FileItem> items = co_await listing;
// Tasks that may outlive their object learn it is gone in one of two ways.
// An object with one owner (the app model, the sync manager), or a state that
// ends before its object (a closed tab's transfers), gives them a
// Lifetime::Watch (below). An object shared through shared_ptr (a session, a
// pane, a queue, a job) gives them weak_from_this(): locking it for a step
// also keeps the object alive while that step runs.
#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/Errors.h"
#include "state/tasks/MainThread.h"

namespace velto::tasks {

namespace detail {

template <typename T>
struct Result {
  std::variant<std::monostate, T, std::exception_ptr> value;
  void setValue(T v) { value.template emplace<1>(std::move(v)); }
  void setError(std::exception_ptr e) { value.template emplace<2>(std::move(e)); }
  bool ready() const { return value.index() != 0; }
  T take() {
    if (value.index() == 2) std::rethrow_exception(std::get<2>(value));
    return std::move(std::get<1>(value));
  }
  // For outcomes that several awaiters read.
  T get() const {
    if (value.index() == 2) std::rethrow_exception(std::get<2>(value));
    return std::get<1>(value);
  }
};

template <>
struct Result<void> {
  bool done = false;
  std::exception_ptr error;
  void setValue() { done = true; }
  void setError(std::exception_ptr e) {
    error = std::move(e);
    done = true;
  }
  bool ready() const { return done; }
  void take() const {
    if (error) std::rethrow_exception(error);
  }
  void get() const { take(); }
};

template <typename T>
struct PromiseResult {
  Result<T> result;
  template <typename U>
  void return_value(U&& v) {
    result.setValue(T(std::forward<U>(v)));
  }
};

template <>
struct PromiseResult<void> {
  Result<void> result;
  void return_void() { result.setValue(); }
};

}  // namespace detail

// The state every task shares with its handles and children. Lives on the
// main thread; only the stop source may be used from other threads.
class TaskContext : public std::enable_shared_from_this<TaskContext> {
 public:
  virtual ~TaskContext() = default;
  TaskContext(const TaskContext&) = delete;
  TaskContext& operator=(const TaskContext&) = delete;

  std::stop_token token() const { return stop_.get_token(); }
  std::stop_source stopSource() const { return stop_; }
  void cancel() { stop_.request_stop(); }
  bool isCancelled() const { return stop_.stop_requested(); }
  // True once the body and every child task have ended.
  bool isDone() const { return done_; }

  // Internal: used by the task machinery.
  void linkToParent(std::shared_ptr<TaskContext> parent);
  void endBody();
  void addWaiter(std::coroutine_handle<> waiter) { waiters_.push_back(waiter); }

 protected:
  TaskContext() = default;

 private:
  void childEnded();
  void finishIfReady();

  std::stop_source stop_;
  std::shared_ptr<TaskContext> parent_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> parentLink_;
  int runningChildren_ = 0;
  bool bodyEnded_ = false;
  bool done_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

template <typename T>
class TaskState : public TaskContext {
 public:
  detail::Result<T> result;
};

// A lazy coroutine run by the task that awaits it.
template <typename T = void>
class [[nodiscard]] Async {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(Handle h) noexcept {
      auto next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  struct promise_type : detail::PromiseResult<T> {
    TaskContext* context = nullptr;
    std::coroutine_handle<> continuation;
    Async get_return_object() { return Async(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() { this->result.setError(std::current_exception()); }
  };

  Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Async& operator=(Async&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Async() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  template <typename P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> caller) noexcept {
    handle_.promise().context = caller.promise().context;
    handle_.promise().continuation = caller;
    return handle_;
  }
  T await_resume() { return handle_.promise().result.take(); }

 private:
  explicit Async(Handle h) : handle_(h) {}
  Handle handle_;
};

namespace detail {

// The top frame of a task: runs the body, records its outcome and destroys
// itself at the end.
struct Runner {
  struct promise_type {
    TaskContext* context = nullptr;
    Runner get_return_object() { return Runner{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

// The body is a callable that makes the coroutine: it is kept in the task's
// frame, so a lambda's captures live as long as the task.
template <typename T, typename F>
Runner runBody(std::shared_ptr<TaskState<T>> state, F makeBody) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await makeBody();
      state->result.setValue();
    } else {
      state->result.setValue(co_await makeBody());
    }
  } catch (...) {
    state->result.setError(std::current_exception());
  }
  state->endBody();
}

template <typename T>
struct IsAsync : std::false_type {};
template <typename T>
struct IsAsync<Async<T>> : std::true_type {};

template <typename F>
concept AsyncMaker = std::is_invocable_v<F&> && IsAsync<std::invoke_result_t<F&>>::value;

template <typename F>
using AsyncValue = decltype(std::declval<std::invoke_result_t<F&>>().await_resume());

}  // namespace detail

// A handle to a running task. Dropping every handle does not cancel the task.
template <typename T = void>
class Task {
 public:
  explicit Task(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}

  void cancel() const { state_->cancel(); }
  bool isCancelled() const { return state_->isCancelled(); }
  bool isDone() const { return state_->isDone(); }
  std::stop_source stopSource() const { return state_->stopSource(); }

  // Waits until the task and its children have ended; gives (a copy of) its
  // value or rethrows its failure. Any number of tasks may await it.
  auto operator co_await() const {
    struct Awaiter {
      std::shared_ptr<TaskState<T>> state;
      bool await_ready() const noexcept { return state->isDone(); }
      void await_suspend(std::coroutine_handle<> waiter) { state->addWaiter(waiter); }
      T await_resume() { return state->result.get(); }
    };
    return Awaiter{state_};
  }

  // The outcome of a task that is done (for tests and callers that polled
  // isDone()).
  T result() const { return state_->result.get(); }

 private:
  std::shared_ptr<TaskState<T>> state_;
};

namespace detail {
template <AsyncMaker F>
Task<AsyncValue<F>> start(F makeBody, std::shared_ptr<TaskContext> parent) {
  using T = AsyncValue<F>;
  auto state = std::make_shared<TaskState<T>>();
  if (parent) state->linkToParent(std::move(parent));
  Runner runner = runBody<T>(state, std::move(makeBody));
  runner.handle.promise().context = state.get();
  postToMain([h = runner.handle] { h.resume(); });
  return Task<T>(std::move(state));
}
}  // namespace detail

// Starts a task of its own on a later turn of the event loop. The argument is
// a callable that makes the body (usually a lambda returning Async<T>); it is
// kept alive, captures included, until the task ends. (Taking a coroutine
// already made from a lambda temporary would leave it reading the destroyed
// lambda's captures, so there is no such overload.)
//   auto task = spawn([this]() -> Async<void> { co_await ...; });
template <detail::AsyncMaker F>
Task<detail::AsyncValue<F>> spawn(F makeBody) {
  return detail::start(std::move(makeBody), nullptr);
}

namespace detail {

template <typename F>
struct SpawnChild {
  F makeBody;
  std::optional<Task<AsyncValue<F>>> task;
  bool await_ready() const noexcept { return false; }
  template <typename P>
  bool await_suspend(std::coroutine_handle<P> caller) {
    task.emplace(start(std::move(makeBody), caller.promise().context->shared_from_this()));
    return false;
  }
  Task<AsyncValue<F>> await_resume() { return std::move(*task); }
};

struct CurrentStopToken {
  std::stop_token token;
  bool await_ready() const noexcept { return false; }
  template <typename P>
  bool await_suspend(std::coroutine_handle<P> caller) {
    token = caller.promise().context->token();
    return false;
  }
  std::stop_token await_resume() { return token; }
};

struct CheckCancellation {
  bool cancelled = false;
  bool await_ready() const noexcept { return false; }
  template <typename P>
  bool await_suspend(std::coroutine_handle<P> caller) {
    cancelled = caller.promise().context->isCancelled();
    return false;
  }
  void await_resume() {
    if (cancelled) throw CancellationError();
  }
};

}  // namespace detail

// From inside a task: starts `body` as a child task. Cancelling the parent
// cancels the child, and the parent ends only after the child has ended.
//   auto starting = spawnChild([&]() -> Async<int> { ... });
//   Task<int> child = co_await starting;
template <detail::AsyncMaker F>
detail::SpawnChild<F> spawnChild(F makeBody) {
  return detail::SpawnChild<F>{std::move(makeBody), std::nullopt};
}

// The running task's stop token:  std::stop_token t = co_await currentStopToken();
inline detail::CurrentStopToken currentStopToken() { return {}; }

// Throws CancellationError when the running task has been cancelled.
inline detail::CheckCancellation checkCancellation() { return {}; }

// Sleeps on the monotonic clock; wakes at once with CancellationError when the
// task is cancelled, also while it sleeps.
class SleepFor {
 public:
  explicit SleepFor(std::chrono::nanoseconds delay) : delay_(delay) {}
  bool await_ready() const noexcept { return false; }
  template <typename P>
  bool await_suspend(std::coroutine_handle<P> caller) {
    return suspend(caller.promise().context->token(), caller);
  }
  void await_resume();

 private:
  struct Wake;
  bool suspend(std::stop_token token, std::coroutine_handle<> caller);

  std::chrono::nanoseconds delay_;
  std::stop_token token_;
  std::shared_ptr<Wake> wake_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> onStop_;
};

inline SleepFor sleepFor(std::chrono::nanoseconds delay) { return SleepFor(delay); }

namespace detail {

// Wakes a waiter once, from whichever of its two causes comes first.
struct Gate {
  std::coroutine_handle<> waiter;
  bool fired = false;  // main thread only
  void fire() {
    if (fired) return;
    fired = true;
    waiter.resume();
  }
  static void post(const std::shared_ptr<Gate>& gate) {
    postToMain([gate] { gate->fire(); });
  }
};

template <typename T>
struct UnlessCancelled {
  Task<T> task;
  std::stop_token token;
  std::unique_ptr<std::stop_callback<std::function<void()>>> onStop;

  bool await_ready() const noexcept { return task.isDone(); }
  template <typename P>
  bool await_suspend(std::coroutine_handle<P> caller) {
    token = caller.promise().context->token();
    if (token.stop_requested()) return false;
    auto gate = std::make_shared<Gate>();
    gate->waiter = caller;
    // The awaited task is not this one's child: it goes on for its other awaiters.
    spawn([awaited = task, gate]() -> Async<void> {
      try {
        co_await awaited;
      } catch (...) {
      }
      Gate::post(gate);
    });
    // May run on the thread that cancels; the wake-up is posted to the main thread.
    onStop = std::make_unique<std::stop_callback<std::function<void()>>>(token, [gate] { Gate::post(gate); });
    return true;
  }
  T await_resume() {
    onStop.reset();
    if (!task.isDone() || token.stop_requested()) throw CancellationError();
    return task.result();
  }
};

}  // namespace detail

// Awaits another task's outcome, but gives up at once with CancellationError
// when the awaiting task is cancelled meanwhile; the awaited task goes on.
//   auto client = co_await unlessCancelled(sharedAttempt);
template <typename T>
detail::UnlessCancelled<T> unlessCancelled(Task<T> task) {
  return detail::UnlessCancelled<T>{std::move(task), {}, nullptr};
}

namespace detail {

using Dispatch = std::function<void(std::function<void()>)>;

// Runs blocking work on another thread and resumes the awaiting task on the
// main thread with its value or its exception. The work always runs, also in
// a cancelled task (clean-up such as a last journal write must happen); it
// receives the task's stop token and decides itself where to stop.
template <typename R>
class OffThread {
 public:
  OffThread(std::function<R(std::stop_token)> work, Dispatch dispatch)
      : work_(std::move(work)), dispatch_(std::move(dispatch)) {}
  bool await_ready() const noexcept { return false; }
  template <typename P>
  bool await_suspend(std::coroutine_handle<P> caller) {
    std::stop_token token = caller.promise().context->token();
    outcome_ = std::make_shared<Result<R>>();
    dispatch_([outcome = outcome_, work = std::move(work_), token, caller]() {
      try {
        if constexpr (std::is_void_v<R>) {
          work(token);
          outcome->setValue();
        } else {
          outcome->setValue(work(token));
        }
      } catch (...) {
        outcome->setError(std::current_exception());
      }
      std::coroutine_handle<> resume = caller;
      postToMain([resume] { resume.resume(); });
    });
    return true;
  }
  R await_resume() { return outcome_->take(); }

 private:
  std::function<R(std::stop_token)> work_;
  Dispatch dispatch_;
  std::shared_ptr<Result<R>> outcome_;
};

template <typename F>
auto withToken(F&& work) {
  if constexpr (std::is_invocable_v<F&, std::stop_token>) {
    using R = std::invoke_result_t<F&, std::stop_token>;
    return std::function<R(std::stop_token)>(std::forward<F>(work));
  } else {
    using R = std::invoke_result_t<F&>;
    return std::function<R(std::stop_token)>([w = std::forward<F>(work)](std::stop_token) mutable -> R { return w(); });
  }
}

}  // namespace detail

// Runs blocking core work on the background thread pool (named first, see
// the top of this file):
//   auto listing = background([&](std::stop_token t) { return client.list(path, t); });
//   auto items = co_await listing;
// The work receives the task's stop token.
template <typename F>
auto background(F&& work) {
  auto fn = detail::withToken(std::forward<F>(work));
  using R = typename decltype(fn)::result_type;
  return detail::OffThread<R>(std::move(fn), [](std::function<void()> job) { runInPool(std::move(job)); });
}

// A one-shot answer that arrives on the main thread (a dialog's button, a
// signal) and that one task awaits.
template <typename T>
class Completion {
 public:
  Completion() : state_(std::make_shared<State>()) {}
  // Main thread only; later calls are ignored.
  void complete(T value) const {
    if (state_->value) return;
    state_->value.emplace(std::move(value));
    if (auto waiter = std::exchange(state_->waiter, {})) postToMain([waiter] { waiter.resume(); });
  }
  bool isComplete() const { return state_->value.has_value(); }
  auto operator co_await() const {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return state->value.has_value(); }
      void await_suspend(std::coroutine_handle<> waiter) { state->waiter = waiter; }
      T await_resume() { return *state->value; }
    };
    return Awaiter{state_};
  }

 private:
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> state_;
};

// The life of a singly owned object (or of a state that ends early) as seen by
// the tasks and callbacks it starts, which may outlive it. The object holds a Lifetime (its last member, so that it
// ends first); each task captures a Watch and stops touching the object once
// the watch reads `ended()`:
//   spawn([this, life = life_.watch()]() -> Async<void> {
//     co_await ...;
//     if (life.ended()) co_return;
//   });
// A watch may be read on any thread; the lifetime ends on the thread that
// owns the object.
class Lifetime {
 public:
  class Watch {
   public:
    bool ended() const { return token_.expired(); }

   private:
    friend class Lifetime;
    explicit Watch(std::weak_ptr<const void> token) : token_(std::move(token)) {}
    std::weak_ptr<const void> token_;
  };

  Lifetime() : token_(std::make_shared<char>()) {}
  // Moving hands the same life on: the watches already given stay valid.
  Lifetime(Lifetime&&) noexcept = default;
  Lifetime& operator=(Lifetime&&) noexcept = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  Watch watch() const { return Watch(token_); }
  // Ends the life before the object goes (a closed tab whose object lives on).
  void end() { token_.reset(); }

 private:
  std::shared_ptr<const void> token_;
};

}  // namespace velto::tasks
