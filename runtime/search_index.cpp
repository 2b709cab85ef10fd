#include "runtime/search_index.h"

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
    auto step = in_workspace(site, [&](workspace::Workspace& w, std::int64_t) -> Result<Step> {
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
    });
    if (!step || *step == Step::moved) return;
    if (*step == Step::done) break;
  }
  if (stopped()) return;
  (void)search::prepare(read);
}

void start_search_index(const Site& site) {
  auto executor = net::shared_executor();
  if (!executor) return;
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
