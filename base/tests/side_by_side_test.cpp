// Work spread over threads: every item runs once, whatever the count
// against the threads the hardware has.
#include <atomic>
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

}  // namespace
}  // namespace orvel
