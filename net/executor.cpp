/*
 * Runs background work as fibers, each on its own stack, over a few worker threads that also drive
 * the curl transfers. A new fiber is placed on one worker and stays there; the worker's loop
 * resumes ready fibers, polls curl, then readies fibers whose transfer finished or whose deadline
 * passed. WaitQueue parks a fiber but blocks a plain thread, and Mutex, Task and run_at_most wait
 * through it. A fiber yields its thread only by parking or ending, so blocking in another way
 * holds up everything else on that worker.
 */
#include "net/executor.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "net/internal/curl.h"
#include "net/internal/fiber.h"
#include "net/messages.h"
#include "base/fail.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVEL_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEL_ASAN_FIBERS 1
#endif
#endif
#ifdef ORVEL_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace orvel::net {

// ---- Fibers ----

namespace fiber {

namespace {

// Generous: the work parses and merges whole documents, and sanitizers
// widen every frame. Only the pages touched are ever backed.
constexpr std::size_t kStackBytes = std::size_t{8} << 20;

}  // namespace

// `mutex` guards both lists and the state, notified and deadline of this worker's fibers. `load`
// counts fibers placed here and not yet deleted, parked ones included. `thread` is declared last
// so that it is destroyed, and thereby joined, before the members it uses.
struct Worker {
  std::mutex mutex;
  std::deque<Fiber*> ready;
  std::vector<Fiber*> parked;
  CURLM* multi = nullptr;
  std::atomic<int> load{0};
  ucontext_t scheduler{};
  // The worker thread's own stack, as the sanitizer needs it on every switch back.
  const void* stack_bottom = nullptr;
  std::size_t stack_size = 0;
  void* fake_stack = nullptr;
  std::jthread thread;
};

struct Fiber {
  enum class State { ready, running, parked, done };

  Worker* worker = nullptr;
  std::function<void()> body;
  ucontext_t context{};
  void* stack = nullptr;
  State state = State::ready;
  // Remembers a wake that came while the fiber was not parked, so that its next park returns at
  // once instead of missing it.
  bool notified = false;
  Clock::time_point deadline = Clock::time_point::max();
  void* fake_stack = nullptr;

  ~Fiber() {
    if (stack) munmap(stack, kStackBytes);
  }
};

namespace {

thread_local Fiber* running = nullptr;
thread_local Worker* this_worker = nullptr;

// Address sanitizer has to be told of every stack change: start_switch goes right before
// swapcontext and finish_switch is the first thing run on the stack switched to. In other builds
// both do nothing.
void start_switch([[maybe_unused]] void** fake, [[maybe_unused]] const void* bottom,
                  [[maybe_unused]] std::size_t size) {
#ifdef ORVEL_ASAN_FIBERS
  __sanitizer_start_switch_fiber(fake, bottom, size);
#endif
}

void finish_switch([[maybe_unused]] void* fake, [[maybe_unused]] const void** bottom,
                   [[maybe_unused]] std::size_t* size) {
#ifdef ORVEL_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(fake, bottom, size);
#endif
}

// Back to the worker's scheduler; returns when the worker resumes the fiber.
void leave(Fiber* f) {
  Worker& w = *f->worker;
  start_switch(&f->fake_stack, w.stack_bottom, w.stack_size);
  swapcontext(&f->context, &w.scheduler);
  finish_switch(f->fake_stack, &w.stack_bottom, &w.stack_size);
}

void entry() {
  // makecontext passes no argument here, so the fiber is found through `running`, which resume()
  // sets before switching.
  Fiber* f = running;
  Worker& w = *f->worker;
  finish_switch(nullptr, &w.stack_bottom, &w.stack_size);
  f->body();
  // Destroys the captured values while still on the fiber, where their destructors can wait by
  // parking.
  f->body = nullptr;
  {
    std::lock_guard lock(w.mutex);
    f->state = Fiber::State::done;
  }
  // The fiber's own fake stack goes with it.
  start_switch(nullptr, w.stack_bottom, w.stack_size);
  // Does not come back: the worker deletes a fiber that is done, and its stack can only be
  // unmapped from another stack. Returning from entry() instead would end the thread, as uc_link
  // is null.
  swapcontext(&f->context, &w.scheduler);
}

void resume(Worker& w, Fiber* f) {
  running = f;
  start_switch(&w.fake_stack, f->stack, kStackBytes);
  swapcontext(&w.scheduler, &f->context);
  finish_switch(w.fake_stack, nullptr, nullptr);
  running = nullptr;
}

Fiber* make(Worker& w, std::function<void()> body) {
  void* stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) throw std::system_error(errno, std::generic_category());
  // A guard page below the stack turns an overflow into a crash, not a
  // corruption.
  mprotect(stack, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE);
  auto* f = new Fiber;
  f->worker = &w;
  f->body = std::move(body);
  f->stack = stack;
  getcontext(&f->context);
  f->context.uc_stack.ss_sp = stack;
  f->context.uc_stack.ss_size = kStackBytes;
  f->context.uc_link = nullptr;
  makecontext(&f->context, &entry, 0);
  return f;
}

void enqueue(Worker& w, Fiber* f) {
  // Counted before the fiber is visible to the worker, so the matching decrement cannot come
  // first.
  ++w.load;
  {
    std::lock_guard lock(w.mutex);
    w.ready.push_back(f);
  }
  curl::lib().multi_wakeup(w.multi);
}

// One worker's loop: run what is ready, then drive the transfers until
// something is ready again or a parked fiber's deadline passes.
void work(Worker& w, std::stop_token stop) {
  this_worker = &w;
  while (!stop.stop_requested()) {
    while (true) {
      Fiber* f = nullptr;
      {
        std::lock_guard lock(w.mutex);
        if (w.ready.empty()) break;
        f = w.ready.front();
        w.ready.pop_front();
        f->state = Fiber::State::running;
        f->notified = false;
      }
      // Resumed without the mutex, which the fiber itself takes to park, wake others or end.
      resume(w, f);
      bool done;
      {
        std::lock_guard lock(w.mutex);
        // Still valid to read even if another thread has readied the fiber meanwhile, since only
        // this thread resumes and deletes it.
        done = f->state == Fiber::State::done;
      }
      if (done) {
        delete f;
        --w.load;
      }
    }
    int wait_ms = 1000;
    {
      std::lock_guard lock(w.mutex);
      auto now = Clock::now();
      for (Fiber* f : w.parked) {
        if (f->deadline == Clock::time_point::max()) continue;
        // The cast drops fractions, so one is added: 0.4 ms left gives 1 rather than a run of zero
        // waits, and 5.7 ms gives 6. A deadline 10 ms past gives -9, clamped to 0; 2500 ms is cut
        // to the 1000 ms ceiling.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(f->deadline - now).count() + 1;
        wait_ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, wait_ms));
      }
      if (!w.ready.empty()) wait_ms = 0;
    }
    curl::lib().multi_poll(w.multi, nullptr, 0, wait_ms, nullptr);
    int active = 0;
    curl::lib().multi_perform(w.multi, &active);
    int left = 0;
    while (CURLMsg* message = curl::lib().multi_info_read(w.multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl::lib().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
      if (!transfer) continue;
      transfer->finished = true;
      transfer->result = message->data.result;
      if (transfer->waiter) unpark(transfer->waiter);
    }
    // Taken only after the message loop, because unpark() locks this same mutex.
    std::lock_guard lock(w.mutex);
    auto now = Clock::now();
    // An expired fiber resumes just as a woken one does; wait_until tells the two apart by
    // checking its condition and the clock again.
    std::erase_if(w.parked, [&](Fiber* f) {
      if (f->deadline > now) return false;
      f->state = Fiber::State::ready;
      w.ready.push_back(f);
      return true;
    });
  }
}

}  // namespace

Fiber* current() { return running; }

void park(Clock::time_point deadline) {
  Fiber* f = running;
  Worker& w = *f->worker;
  {
    std::lock_guard lock(w.mutex);
    // A wake can land after the caller released its own mutex but before this point; parking then
    // would lose it.
    if (f->notified) {
      f->notified = false;
      return;
    }
    f->state = Fiber::State::parked;
    f->deadline = deadline;
    w.parked.push_back(f);
  }
  // Another thread may ready the fiber before this switch is complete. That does no harm, as only
  // this worker resumes it, and it is busy here until the switch is done.
  leave(f);
}

void unpark(Fiber* f) {
  Worker& w = *f->worker;
  {
    std::lock_guard lock(w.mutex);
    if (f->state != Fiber::State::parked) {
      if (f->state != Fiber::State::done) f->notified = true;
      return;
    }
    std::erase(w.parked, f);
    f->state = Fiber::State::ready;
    w.ready.push_back(f);
  }
  curl::lib().multi_wakeup(w.multi);
}

CURLM* transfers() { return running ? running->worker->multi : nullptr; }

}  // namespace fiber

// ---- Waiting ----

bool WaitQueue::wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, std::stop_token stop,
                           const std::function<bool()>& ready) {
  fiber::Fiber* self = fiber::current();
  if (!self) {
    if (deadline == Clock::time_point::max()) return threads_.wait(lock, stop, ready);
    return threads_.wait_until(lock, stop, deadline, ready);
  }
  while (!ready()) {
    if (stop.stop_requested() || Clock::now() >= deadline) return ready();
    // Registered while the caller's mutex is held, so a notify_all made under that mutex cannot
    // miss this fiber.
    fibers_.push_back(self);
    {
      // If stop was already asked for, the callback runs right here and leaves `notified` set, so
      // park() returns at once. Its destructor waits for a callback running on another thread, and
      // does so before the mutex is taken again.
      std::stop_callback wake(stop, [self] { fiber::unpark(self); });
      lock.unlock();
      fiber::park(deadline);
    }
    lock.lock();
    std::erase(fibers_, self);
  }
  return true;
}

void WaitQueue::notify_all() {
  for (fiber::Fiber* f : fibers_) fiber::unpark(f);
  threads_.notify_all();
}

void Mutex::lock() {
  std::unique_lock lock(mutex_);
  if (!held_) {
    held_ = true;
    return;
  }
  // The flag lives on the waiter's stack and the queue holds its address. The wait below therefore
  // has no deadline and no stop: leaving early would leave a dangling pointer in the queue.
  bool granted = false;
  queue_.push_back(&granted);
  waiters_.wait_until(lock, WaitQueue::Clock::time_point::max(), {}, [&] { return granted; });
}

void Mutex::unlock() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  // Handed straight to the next in line, which cannot be overtaken.
  *queue_.front() = true;
  // `held_` stays true through the handover, so a newcomer queues instead of slipping in. Every
  // waiter is woken, but only the one whose flag was set goes on.
  queue_.pop_front();
  waiters_.notify_all();
}

bool sleep_for(std::stop_token stop, std::chrono::milliseconds delay) {
  std::mutex mutex;
  WaitQueue never;
  std::unique_lock lock(mutex);
  // The condition never holds, so only the deadline or a stop ends the wait.
  never.wait_until(lock, WaitQueue::Clock::now() + delay, stop, [] { return false; });
  return !stop.stop_requested();
}

// ---- Tasks ----

struct Task::Control {
  std::stop_source stop;
  std::mutex mutex;
  WaitQueue waiters;
  bool done = false;
};

Task::Task(std::shared_ptr<Control> control) : control_(std::move(control)) {}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    // The old work is stopped and waited for before its handle is replaced, so an assignment can
    // block.
    abort();
    control_ = std::move(other.control_);
  }
  return *this;
}

Task::~Task() { abort(); }

bool Task::finished() const {
  if (!control_) return true;
  std::lock_guard lock(control_->mutex);
  return control_->done;
}

void Task::abort() {
  if (!control_) return;
  // Only a request: the wait lasts until the work returns, so work must not abort its own task. A
  // second abort finds `done` set and returns at once.
  control_->stop.request_stop();
  std::unique_lock lock(control_->mutex);
  control_->waiters.wait_until(lock, WaitQueue::Clock::time_point::max(), {}, [this] { return control_->done; });
}

// ---- The executor ----

struct Executor::Worker : fiber::Worker {};

Executor::Executor() {
  if (!curl::open()) throw std::system_error(ENOMEM, std::generic_category());
  for (int i = 0; i < kWorkers; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->multi = curl::lib().multi_init();
    if (!worker->multi) throw std::system_error(ENOMEM, std::generic_category());
    workers_.push_back(std::move(worker));
  }
  // Threads start only once every multi handle exists, so a failed multi_init throws with none
  // running.
  for (auto& worker : workers_) {
    fiber::Worker* w = worker.get();
    w->thread = std::jthread([w](std::stop_token stop) { fiber::work(*w, stop); });
    pthread_setname_np(w->thread.native_handle(), "orvel-runtime");
  }
}

Executor::~Executor() {
  // All workers are asked to stop before any is joined, and the wake cuts short a poll of up to a
  // second. Each multi handle is freed only after the thread using it has ended.
  for (auto& worker : workers_) {
    worker->thread.request_stop();
    curl::lib().multi_wakeup(worker->multi);
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
    curl::lib().multi_cleanup(worker->multi);
  }
}

bool Executor::on_worker() const {
  return std::ranges::any_of(workers_, [](const auto& w) { return fiber::this_worker == w.get(); });
}

void Executor::start(std::function<void()> work) {
  // The least busy worker, so that new work does not queue behind work
  // that holds its thread.
  std::lock_guard placing(placing_);
  // `placing_` makes choosing a worker and raising its load one step. With loads 1 and 0 the
  // second is chosen, and the next start sees 1 and 1 and takes the first; without the lock both
  // could pick the same one.
  auto it = std::ranges::min_element(workers_, {}, [](const auto& w) { return w->load.load(); });
  fiber::Worker& w = **it;
  fiber::enqueue(w, fiber::make(w, std::move(work)));
}

Task Executor::spawn(std::function<void(std::stop_token)> work) {
  // Shared by the handle and the work, so it outlives whichever lets go first.
  auto control = std::make_shared<Task::Control>();
  start([control, work = std::move(work)] {
    work(control->stop.get_token());
    std::lock_guard lock(control->mutex);
    control->done = true;
    control->waiters.notify_all();
  });
  return Task(control);
}

void Executor::detach(std::function<void()> work) { start(std::move(work)); }

Result<Executor*> shared_executor() {
  // Built once by whichever thread asks first, and kept for the process.
  static const Result<Executor*> executor = []() -> Result<Executor*> {
    try {
      return new Executor();
    } catch (const std::system_error&) {
      return fail(msg::kExecutorFailed);
    }
  }();
  if (!executor) return pass(executor);
  return *executor;
}

void run_at_most(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  fiber::Fiber* self = fiber::current();
  if (!self) {
    auto executor = shared_executor();
    if (!executor) return;
    (*executor)->run([&] { run_at_most(count, limit, work); });
    return;
  }
  // Interleaved on this worker, inside the work that asked.
  fiber::Worker& w = *self->worker;
  std::mutex mutex;
  WaitQueue waiters;
  std::size_t running = 0;
  std::size_t ended = 0;
  std::unique_lock lock(mutex);
  for (std::size_t i = 0; i < count; ++i) {
    // With count 5 and limit 2, the third item waits here until one of the first two ends. The
    // wait also releases the mutex and the thread, which is when the items get to run. `limit`
    // must be at least 1.
    waiters.wait_until(lock, WaitQueue::Clock::time_point::max(), {}, [&] { return running < limit; });
    ++running;
    // `i` is copied because the loop moves on; the rest is borrowed from this frame, which the
    // final wait keeps alive until every item has ended.
    fiber::enqueue(w, fiber::make(w, [&, i] {
                     work(i);
                     std::lock_guard done(mutex);
                     --running;
                     ++ended;
                     waiters.notify_all();
                   }));
  }
  waiters.wait_until(lock, WaitQueue::Clock::time_point::max(), {}, [&] { return ended == count; });
}

}  // namespace orvel::net
