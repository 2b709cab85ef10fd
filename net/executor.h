// The process's background threads.
//
// `Executor` keeps two worker threads for work that a caller hands over
// and waits for (an account command, a sync asked for by the desktop, a
// feedback report), so such work never runs on the caller's own stack of
// locks. `Task` is work that runs on by itself (the sync supervisor, one
// live-update stream, a usage send): it gets a thread of its own and a
// stop token, and every wait it makes through this layer ends as soon as
// it is aborted.
#ifndef ORVEL_NET_EXECUTOR_H_
#define ORVEL_NET_EXECUTOR_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace orvel::net {

class Executor {
 public:
  static constexpr int kWorkers = 2;

  Executor();
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs `work` on a worker thread while the calling thread waits, and
  // returns its result. Never call it from a worker thread.
  template <typename F>
  std::invoke_result_t<F> run(F&& work) {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::forward<F>(work));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  // Whether the calling thread is one of this executor's workers.
  bool on_worker() const;

 private:
  void post(std::function<void()> job);
  void work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::jthread> workers_;
};

// The process's executor, made on first use; a failed start is kept and
// every caller gets "The background runtime could not start.".
std::expected<Executor*, std::string> shared_executor();

// A piece of work with a thread of its own. Dropping or aborting the
// handle asks the work to stop and waits until it has.
class Task {
 public:
  Task() = default;
  Task(std::string name, std::function<void(std::stop_token)> work);
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept;
  ~Task();

  // Whether the work ran to its end (or was aborted); true for an empty handle.
  bool finished() const;
  // Asks the work to stop and waits for it.
  void abort();

 private:
  std::shared_ptr<std::atomic<bool>> done_;
  std::jthread thread_;
};

// Starts work that nobody waits for; it ends by itself.
void spawn_detached(std::string name, std::function<void()> work);

// Runs work(0) ... work(count - 1), each on a thread of its own, at most
// `limit` at once: as soon as one ends the next starts. Returns when all
// have ended. `work` records its own outcome.
void run_at_most(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& work);

// Waits `delay`; false when `stop` was asked for first.
bool sleep_for(std::stop_token stop, std::chrono::milliseconds delay);

}  // namespace orvel::net

#endif  // ORVEL_NET_EXECUTOR_H_
