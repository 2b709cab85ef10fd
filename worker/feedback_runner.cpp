// The feedback report's thread.
#include "worker/feedback_runner.h"

#include <system_error>
#include <thread>
#include <utility>

#include "runtime/messages.h"
#include "worker/fields.h"

namespace orvel::worker {

void FeedbackRunner::run(desktop::RequestSource source, std::function<Result<json::Value>()> send,
                         const boundary::Post& post) {
  using desktop::UiEvent;
  // The lambda moves `source` out when called, so it can answer once per run. The thread's lambda
  // copies `source`, which leaves the original whole for the reply when no thread starts.
  auto busy = [&] { post(UiEvent{UiEvent::Reply{std::move(source), fail(runtime::kFeedbackBusy)}}); };
  if (running_->load()) return busy();
  running_->store(true);
  try {
    std::thread([send = std::move(send), post, running = running_, source] {
      name_thread("orvel-feedback");
      auto answer = send();
      // Cleared before the reply is posted, so a page that sends again on seeing the reply is not
      // told busy.
      running->store(false);
      post(UiEvent{UiEvent::Reply{source, std::move(answer)}});
    }).detach();
  } catch (const std::system_error&) {
    running_->store(false);
    busy();
  }
}

}  // namespace orvel::worker
