#include "net/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <set>
#include <thread>

namespace orvel::net {
namespace {

using namespace std::chrono_literals;

TEST(Executor, RunsHandedOverWorkOnItsOwnThreadsAndWaits) {
  auto executor = shared_executor();
  ASSERT_TRUE(executor);
  EXPECT_EQ(*shared_executor(), *executor) << "one executor per process";
  EXPECT_FALSE((*executor)->on_worker());
  auto caller = std::this_thread::get_id();
  auto [id, on_worker] = (*executor)->run([&] { return std::pair(std::this_thread::get_id(), (*executor)->on_worker()); });
  EXPECT_NE(id, caller);
  EXPECT_TRUE(on_worker);
  (*executor)->run([] {});  // work without a result

  // Two callers at once are served side by side: each waits for the other
  // to be inside, which only two workers can satisfy.
  std::atomic<int> arrived = 0;
  std::atomic<int> met = 0;
  auto work = [&] {
    ++arrived;
    for (auto end = std::chrono::steady_clock::now() + 10s; arrived < 2 && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(1ms);
    if (arrived == 2) ++met;
  };
  {
    std::jthread a([&] { (*executor)->run(work); });
    std::jthread b([&] { (*executor)->run(work); });
  }
  EXPECT_EQ(met, 2);
}

TEST(Task, AbortEndsItsWaitsAtOnce) {
  Executor& executor = **shared_executor();
  std::atomic<bool> woke_early = false;
  Task task = executor.spawn([&](std::stop_token stop) { woke_early = !sleep_for(stop, 60s); });
  EXPECT_FALSE(task.finished());
  task.abort();
  EXPECT_TRUE(task.finished());
  EXPECT_TRUE(woke_early);

  Task quick = executor.spawn([](std::stop_token stop) { EXPECT_TRUE(sleep_for(stop, 1ms)); });
  while (!quick.finished()) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(Task().finished());
}

TEST(Task, ReplacingAHandleStopsTheOldWork) {
  Executor& executor = **shared_executor();
  std::atomic<int> stopped = 0;
  auto work = [&](std::stop_token stop) {
    sleep_for(stop, 60s);
    ++stopped;
  };
  Task task = executor.spawn(work);
  task = executor.spawn(work);
  EXPECT_EQ(stopped, 1);
  task = Task();
  EXPECT_EQ(stopped, 2);
}

// Work that waits does not hold a worker: many tasks wait for one another
// at once on two threads, with the executor's waits and its lock.
TEST(Task, WaitingWorkLeavesTheWorkersFree) {
  Executor& executor = **shared_executor();
  constexpr int kTasks = 12;
  std::atomic<int> arrived = 0;
  std::atomic<int> met = 0;
  Mutex lock;
  std::vector<int> order;
  std::vector<Task> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(executor.spawn([&, i](std::stop_token stop) {
      ++arrived;
      for (auto end = std::chrono::steady_clock::now() + 30s; arrived < kTasks && std::chrono::steady_clock::now() < end;)
        if (!sleep_for(stop, 1ms)) return;
      if (arrived == kTasks) ++met;
      // The lock is held across a wait; the others queue for it.
      std::lock_guard held(lock);
      sleep_for(stop, 1ms);
      order.push_back(i);
    }));
  }
  while (std::ranges::any_of(tasks, [](const Task& t) { return !t.finished(); })) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(met, kTasks);
  EXPECT_EQ(order.size(), std::size_t{kTasks});
  // And handed-over work still gets through while tasks wait.
  Task waiting = executor.spawn([](std::stop_token stop) { sleep_for(stop, 60s); });
  EXPECT_EQ(executor.run([] { return 7; }), 7);
}

}  // namespace
}  // namespace orvel::net

namespace orvel::net {
namespace {

TEST(RunAtMost, KeepsToItsLimitAndNeverWaitsForTheSlowest) {
  std::mutex mutex;
  std::vector<std::size_t> order;
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
  std::atomic<int> done = 0;
  // The executor's own wait: the operations share their worker.
  auto wait_until = [](auto ready) {
    for (auto end = std::chrono::steady_clock::now() + 10s; !ready() && std::chrono::steady_clock::now() < end;)
      sleep_for({}, 1ms);
  };
  run_at_most(9, 4, [&](std::size_t i) {
    int now = ++inside;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
    // Everyone waits until four ran at once; the first then stays until all
    // the others have passed it, which a limit that waited for it would not allow.
    wait_until([&] { return most >= 4; });
    if (i == 0) wait_until([&] { return done == 8; });
    ++done;
    --inside;
    std::lock_guard lock(mutex);
    order.push_back(i);
  });
  EXPECT_EQ(most, 4);
  ASSERT_EQ(order.size(), 9u);
  EXPECT_EQ(order.back(), 0u);
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  run_at_most(0, 4, [](std::size_t) { FAIL(); });
}

}  // namespace
}  // namespace orvel::net
