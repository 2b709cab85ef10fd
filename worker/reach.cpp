// The windows as the worker's parts post to them.
#include "worker/reach.h"

namespace orvel::worker {

using desktop::UiEvent;

void Pages::dispatch(std::optional<Surface> target, std::string_view event, json::Value detail) const {
  post_(UiEvent{UiEvent::Dispatch{target, event, std::move(detail)}});
}

void Pages::to_ready(std::string_view event, const json::Value& detail) const {
  if (!ready_.empty()) dispatch(std::nullopt, event, detail);
}

void Pages::to(Surface surface, std::string_view event, json::Value detail) const {
  if (ready(surface)) dispatch(surface, event, std::move(detail));
}

void Pages::notice(std::string_view message) {
  if (last_notice_ && *last_notice_ == message) return;
  to_ready("orvel:error", json::Value{{"message", std::string(message)}});
  last_notice_ = std::string(message);
}

}  // namespace orvel::worker
