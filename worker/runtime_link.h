// How the worker asks the client runtime and what it last answered: the
// workspace it serves, the runtime's entry on the worker's clock, and the
// snapshot cache the answers are kept in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "records/json.h"
#include "worker/snapshot_cache.h"
#include "base/fail.h"

namespace orvel::worker {

// The client runtime's one entry: workspace path, the request as parsed
// (the page's by the bridge, once), now in Unix seconds; the answer or a
// sentence.
using Runtime =
    std::function<Result<json::Value>(const std::filesystem::path&, const json::Value&, std::int64_t)>;
using Clock = std::function<std::int64_t()>;

class RuntimeLink {
 public:
  RuntimeLink(std::filesystem::path workspace, Runtime runtime, Clock clock)
      : workspace_(std::move(workspace)), runtime_(std::move(runtime)), clock_(std::move(clock)) {}

  const std::filesystem::path& workspace() const { return workspace_; }
  // `command` on the worker's clock.
  Result<json::Value> run(const json::Value& command) const { return runtime_(workspace_, command, clock_()); }
  const SnapshotCache& cache() const { return cache_; }
  SnapshotCache& cache() { return cache_; }

 private:
  std::filesystem::path workspace_;
  Runtime runtime_;
  Clock clock_;
  SnapshotCache cache_;
};

}  // namespace orvel::worker
