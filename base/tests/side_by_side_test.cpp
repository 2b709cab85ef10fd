// Work spread over threads: every item runs once, whatever the count
// against the threads the hardware has, and a narrowed process keeps it on
// the calling thread until it is widened.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/side_by_side.h"

namespace orvel {
namespace {

TEST(SideBySide, EveryItemRunsOnceBeforeItReturns) {
  const std::size_t hardware = std::thread::hardware_concurrency();
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, hardware, hardware + 7, std::size_t{5000}}) {
    std::vector<std::atomic<int>> runs(count);
    std::atomic<std::size_t> outside = 0;
    side_by_side(count, [&](std::size_t i) {
      if (i < count) ++runs[i];
      else ++outside;
    });
    EXPECT_EQ(outside, 0u) << count;
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i], 1) << "item " << i << " of " << count;
  }
}

// Which threads ran the items, when the process is narrowed for the whole
// call, or narrowed and then widened from inside the first item, which
// waits until another thread has taken one.
TEST(SideBySide, ANarrowedProcessWorksOnTheCallingThreadUntilWidened) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one hardware thread";
  for (bool widen_midway : {false, true}) {
    SCOPED_TRACE(widen_midway ? "widened in the first item" : "narrowed throughout");
    narrow_side_by_side();
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::set<std::thread::id> ran_on;
    std::atomic<int> elsewhere = 0;
    std::atomic<int> runs = 0;
    side_by_side(64, [&](std::size_t i) {
      if (std::this_thread::get_id() != caller) ++elsewhere;
      {
        std::lock_guard lock(mutex);
        ran_on.insert(std::this_thread::get_id());
      }
      ++runs;
      if (i == 0 && widen_midway) {
        widen_side_by_side();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (elsewhere == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      }
    });
    widen_side_by_side();
    EXPECT_EQ(runs, 64);
    if (widen_midway) {
      EXPECT_GT(elsewhere, 0);
    } else {
      EXPECT_EQ(ran_on, std::set<std::thread::id>{caller});
    }
  }
}

}  // namespace
}  // namespace orvel
