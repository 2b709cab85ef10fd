#include "base/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvel {
namespace {

struct Width {
  std::mutex mutex;
  std::condition_variable changed;
  bool narrow = false;
};

Width& width() {
  static Width w;
  return w;
}

}  // namespace

void narrow_side_by_side() {
  std::lock_guard lock(width().mutex);
  width().narrow = true;
}

void widen_side_by_side() {
  {
    std::lock_guard lock(width().mutex);
    width().narrow = false;
  }
  width().changed.notify_all();
}

// Each thread takes a heap arena of its own. What the lists' decode left in
// 32 arenas kept the running program about 35 MiB larger, and it grew by
// 46 MiB over 16 outside changes; with eight, by 16. (Fewer arenas shared
// among more threads stall on the arenas' locks instead.)
constexpr std::size_t kMostThreads = 8;

void side_by_side(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  // Items are taken one at a time, so a slow one holds up only its thread.
  auto share = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  bool finished = false;  // under the width's mutex
  // A helper joins once the process is wide, or leaves when the work ended
  // without it.
  auto help = [&] {
    {
      std::unique_lock lock(width().mutex);
      width().changed.wait(lock, [&] { return !width().narrow || finished; });
    }
    share();
  };
  const std::size_t threads = std::min({count, kMostThreads, std::size_t{std::max(1U, std::thread::hardware_concurrency())}});
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(help);
    } catch (const std::system_error&) {
      break;
    }
  }
  share();
  {
    std::lock_guard lock(width().mutex);
    finished = true;
  }
  width().changed.notify_all();
}

}  // namespace orvel
