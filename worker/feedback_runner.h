// The feedback report, sent on a thread of its own so the worker's loop
// never waits on the network, and one at a time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "desktop/boundary.h"
#include "desktop/events.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::worker {

class FeedbackRunner {
 public:
  // Runs `send` on its own thread and posts its answer as the reply to
  // `source`; while a report is on its way, or when no thread starts, the
  // reply is the busy sentence. `send` and `post` must hold copies only.
  void run(desktop::RequestSource source, std::function<Result<json::Value>()> send, const boundary::Post& post);

 private:
  // Shared with the running thread, which clears it before it replies.
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orvel::worker
