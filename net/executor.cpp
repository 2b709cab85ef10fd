#include "net/executor.h"

#include <pthread.h>

#include <system_error>

#include "net/messages.h"

namespace orvel::net {
namespace {

thread_local const Executor* current_executor = nullptr;

// Linux keeps at most 15 bytes of a thread's name.
void name_thread(std::thread::native_handle_type thread, const std::string& name) {
  pthread_setname_np(thread, name.substr(0, 15).c_str());
}

}  // namespace

Executor::Executor() {
  for (int i = 0; i < kWorkers; ++i) {
    workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    name_thread(workers_.back().native_handle(), "orvel-runtime");
  }
}

Executor::~Executor() {
  for (auto& worker : workers_) worker.request_stop();
  ready_.notify_all();
}

bool Executor::on_worker() const { return current_executor == this; }

void Executor::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void Executor::work(std::stop_token stop) {
  current_executor = this;
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

std::expected<Executor*, std::string> shared_executor() {
  // Built once by whichever thread asks first, and kept for the process.
  static const std::expected<Executor*, std::string> executor = []() -> std::expected<Executor*, std::string> {
    try {
      return new Executor();
    } catch (const std::system_error&) {
      return std::unexpected(std::string(msg::kExecutorFailed));
    }
  }();
  if (!executor) return std::unexpected(executor.error());
  return *executor;
}

Task::Task(std::string name, std::function<void(std::stop_token)> work)
    : done_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::jthread([done = done_, work = std::move(work)](std::stop_token stop) {
    work(stop);
    done->store(true);
  });
  name_thread(thread_.native_handle(), name);
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    abort();
    done_ = std::move(other.done_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Task::~Task() { abort(); }

bool Task::finished() const { return !done_ || done_->load(); }

void Task::abort() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void spawn_detached(std::string name, std::function<void()> work) {
  std::thread thread(std::move(work));
  name_thread(thread.native_handle(), name);
  thread.detach();
}

void run_at_most(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& work) {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
  std::vector<std::jthread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    {
      std::unique_lock lock(mutex);
      ended.wait(lock, [&] { return running < limit; });
      ++running;
    }
    threads.emplace_back([&, i] {
      work(i);
      std::lock_guard lock(mutex);
      --running;
      ended.notify_all();
    });
  }
  // The threads join as they leave scope.
}

bool sleep_for(std::stop_token stop, std::chrono::milliseconds delay) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace orvel::net
