// Activation delivery: queued activations are presented in their window,
// and each leaves the queue once the page has taken it (an incoming entry
// once the snapshot lists it as accepted).
#pragma once

#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>

#include "desktop/boundary.h"
#include "desktop/events.h"
#include "records/json.h"
#include "worker/reach.h"
#include "base/fail.h"

namespace orvel::worker {

class Presentations {
 public:
  // Settles what was presented and removes what the pages took.
  Result<void> finish(const SnapshotCache& cache);
  // Settles, then presents or saves every queued activation not yet out.
  Result<void> deliver(Reach& reach);
  // The same once the main window is ready, a failure told as a notice:
  // on the tick, a new activation and an answered notification.
  void offer(Reach& reach);
  // "ack_activation": the quick-entry page saved the incoming entry.
  Result<json::Value> acknowledge(const desktop::RequestSource& source, const json::Value& command,
                                                      Reach& reach);
  // A page that becomes ready gets its window's entries again unless it is
  // the page that took them.
  void page_ready(const desktop::RequestSource& source);

 private:
  struct Pending {
    std::future<std::string> receiver;
    std::filesystem::path file;
    std::optional<std::string> delivered;
    bool entry = false;
    Surface surface = Surface::main;
  };

  Result<void> present(const std::string& id, const std::filesystem::path& file,
                                           const boundary::Activation& activation, const Pages& pages);

  std::map<std::string, Pending> pending_;
};

}  // namespace orvel::worker
