// The process's background executor.
//
// Two worker threads run every piece of background work of the client: the
// work a caller hands over and waits for (an account command, a sync asked
// for by the desktop, a feedback report), and the work that runs on by
// itself (the sync supervisor, each live-update stream, each usage send).
// Waiting inside that work (for the network, a pause, a wake-up, the sync
// lock) parks it, so two threads serve any number of waiting tasks; the
// waits of this layer (`sleep_for`, `WaitQueue`, `Mutex`) and the HTTP
// client's exchanges work the same on a plain thread, where they block it.
#ifndef ORVEL_NET_EXECUTOR_H_
#define ORVEL_NET_EXECUTOR_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>
#include "base/fail.h"

namespace orvel::net {

namespace fiber {
struct Fiber;
}

// Waiters on a condition guarded by the caller's mutex.
class WaitQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // With `lock` held: waits until `ready()` holds, `deadline` passes or
  // `stop` is asked for; answers `ready()`.
  bool wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, std::stop_token stop,
                  const std::function<bool()>& ready);
  // Wakes every waiter; call it with the waiters' mutex held.
  void notify_all();

 private:
  std::condition_variable_any threads_;
  std::vector<fiber::Fiber*> fibers_;
};

// A lock granted in the order of asking, held across waits.
class Mutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  WaitQueue waiters_;
  bool held_ = false;
  std::deque<bool*> queue_;
};

// Work that runs on by itself. Dropping or aborting the handle asks the
// work to stop and waits until it has.
class Task {
 public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept;
  ~Task();

  // Whether the work ran to its end (or was aborted); true for an empty handle.
  bool finished() const;
  // Asks the work to stop and waits for it.
  void abort();

 private:
  friend class Executor;
  struct Control;
  explicit Task(std::shared_ptr<Control> control);
  std::shared_ptr<Control> control_;
};

class Executor {
 public:
  static constexpr int kWorkers = 2;

  Executor();
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs `work` on the executor while the calling thread waits, and
  // returns its result. Never call it from the executor's own work.
  template <typename F>
  std::invoke_result_t<F> run(F&& work) {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::forward<F>(work));
    auto result = task.get_future();
    start([&task] { task(); });
    return result.get();
  }

  // Starts work that runs on by itself; it gets a stop token.
  Task spawn(std::function<void(std::stop_token)> work);
  // Starts work that nobody waits for; it ends by itself.
  void detach(std::function<void()> work);

  // Whether the calling thread is one of this executor's workers.
  bool on_worker() const;

 private:
  struct Worker;
  void start(std::function<void()> work);

  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex placing_;
};

// The process's executor, made on first use and kept for the process; a
// failed start is kept and every caller gets "The background runtime could
// not start.".
Result<Executor*> shared_executor();

// Runs work(0) ... work(count - 1), at most `limit` at once: as soon as one
// ends the next starts. Returns when all have ended. Inside the executor's
// work they run interleaved on its worker; elsewhere on the shared
// executor while the caller waits. `work` records its own outcome.
void run_at_most(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& work);

// Waits `delay`; false when `stop` was asked for first.
bool sleep_for(std::stop_token stop, std::chrono::milliseconds delay);

}  // namespace orvel::net

#endif  // ORVEL_NET_EXECUTOR_H_
