#include "runtime/search_index.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/search.h"
#include "net/executor.h"

namespace orvel::runtime {

void build_search_index(const Site& site, const std::function<bool()>& stopped) {
  enum class Step { read, done, moved };
  std::vector<search::ListRead> read;
  // The list ids the first read saw; a later read that sees others gives
  // up, since it might read a list twice or miss one. A list that changed
  // between two reads is fine: the search's refresh compares each list.
  std::optional<std::vector<std::string>> seen;
  for (std::size_t i = 0;; ++i) {
    if (stopped()) return;
    // A workspace file removed meanwhile is not made again by a first
    // launch for the sake of an index: the transaction refuses to.
    auto step = transaction(site.path, unix_now(), [&](workspace::Workspace& w) -> Result<Step> {
      std::vector<std::string> ids;
      ids.reserve(w.lists.size());
      for (const auto& list : w.lists) ids.push_back(list.id);
      if (!seen) {
        seen = std::move(ids);
      } else if (*seen != ids) {
        return Step::moved;
      }
      if (i == w.lists.size()) return Step::done;
      auto list = search::ListRead::of(w.lists[i]);
      if (!list) return pass(std::move(list));
      read.push_back(std::move(*list));
      return Step::read;
    }, WhenMissing::refuse);
    if (!step || *step == Step::moved) return;
    if (*step == Step::done) break;
  }
  (void)search::prepare(read, stopped);
}

namespace {

// The hubs whose builds may still run when the process exits: a build must
// not outlive the libraries it calls (the time-zone database among them),
// whose statics go at exit.
std::mutex exiting_mutex;
std::vector<std::weak_ptr<Hub>>* exiting = nullptr;

void stop_builds_at_exit() {
  std::vector<std::weak_ptr<Hub>> hubs;
  {
    std::lock_guard lock(exiting_mutex);
    if (exiting) hubs = *exiting;
  }
  for (auto& weak : hubs)
    if (auto hub = weak.lock()) stop_search_index(*hub);
}

void stop_at_exit(const std::shared_ptr<Hub>& hub) {
  std::lock_guard lock(exiting_mutex);
  if (!exiting) {
    exiting = new std::vector<std::weak_ptr<Hub>>();  // kept past exit on purpose
    std::atexit(stop_builds_at_exit);
  }
  for (auto& weak : *exiting)
    if (weak.lock() == hub) return;
  exiting->push_back(hub);
}

}  // namespace

void start_search_index(const Site& site) {
  auto executor = net::shared_executor();
  if (!executor) return;
  stop_at_exit(site.hub);
  std::lock_guard slot(site.hub->search_mutex);
  if (site.hub->search_build && !site.hub->search_build->finished()) return;
  site.hub->search_build = (*executor)->spawn(
      [site](std::stop_token stop) { build_search_index(site, [&stop] { return stop.stop_requested(); }); });
}

void stop_search_index(Hub& hub) {
  std::optional<net::Task> build;
  {
    std::lock_guard slot(hub.search_mutex);
    build = std::exchange(hub.search_build, std::nullopt);
  }
  if (build) build->abort();
}

}  // namespace orvel::runtime
