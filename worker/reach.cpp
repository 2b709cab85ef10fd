// The windows as the worker's parts post to them, and the runtime's answers
// taken into the cache.
#include "worker/reach.h"

#include "worker/snapshot_cache.h"

namespace orvel::worker {

using desktop::UiEvent;

void Pages::dispatch(std::optional<Surface> target, std::string_view event, json::Value detail) const {
  post_(UiEvent{UiEvent::Dispatch{target, event, std::move(detail)}});
}

void Pages::to_ready(std::string_view event, const json::Value& detail) const {
  // With no window ready nothing is posted, and the event is not kept for later.
  if (!ready_.empty()) dispatch(std::nullopt, event, detail);
}

void Pages::to(Surface surface, std::string_view event, json::Value detail) const {
  if (ready(surface)) dispatch(surface, event, std::move(detail));
}

// The message is remembered even when no window was ready to show it. Only the one just before is
// compared: A, A, B, A is sent as A, B, A.
void Pages::notice(std::string_view message) {
  if (last_notice_ && *last_notice_ == message) return;
  to_ready("orvel:error", json::Value{{"message", std::string(message)}});
  last_notice_ = std::string(message);
}

// Stores without asking whether the snapshot is newer; accept_answer() is the path that compares.
void Reach::accept_snapshot(json::Value snapshot) {
  link_.cache().store(std::move(snapshot));
  snapshot_moved();
}

Result<void> Reach::accept_answer(const json::Value& answer) {
  auto merged = link_.cache().merge(answer, *this);
  if (!merged) return pass(std::move(merged));
  // False means the cache took nothing newer, so the other parts are not told and the reminder
  // plan stays.
  if (!*merged) return {};
  snapshot_moved();
  forget_reminders();
  return {};
}

}  // namespace orvel::worker
