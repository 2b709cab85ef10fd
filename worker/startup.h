// The worker's start-up up to its loop, in two halves so that a page's first
// request need not wait for the workspace.
#pragma once

#include <deque>
#include <filesystem>

#include "records/json.h"
#include "worker/worker.h"
#include "base/fail.h"

namespace orvel::worker {

// "timezone", then "runtime_start", which reads the workspace: the half that
// may run on another thread while the prepared worker serves.
Result<json::Value> start_runtime(const std::filesystem::path& workspace, const Host& host);

// Start-up with the channel served: the runtime's start runs on a thread of
// its own while the worker answers at once what needs none of the workspace
// ("host_info") and holds every other message, in order, in `held`.
Result<Worker> start_serving(const std::filesystem::path& workspace, const Host& host, Sender self, Receiver& receiver,
                             std::deque<Message>& held);

}  // namespace orvel::worker
