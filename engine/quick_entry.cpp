#include "base/fail.h"
#include "base/id.h"
#include "entry/parse.h"
#include "tasks/drafts.h"
#include "tasks/task_ops.h"
#include "engine/engine.h"
#include "engine/messages.h"
#include "engine/ops.h"

namespace orvel::workspace {

Result<SharedDraft> parsed_draft(const Draft& draft, std::string_view zone,
                                                     std::string_view list_id, std::string_view draft_id) {
  auto due = local_input(draft.due_at, zone);
  if (!due) return pass(std::move(due));
  return SharedDraft{.id = std::string(draft_id),
                     .listId = std::string(list_id),
                     .title = draft.title,
                     .description = draft.description,
                     .transcript = "",
                     .due = std::move(*due),
                     .repeat = draft.repeat,
                     .alarm = draft.alarm,
                     // The title has lost the words these were read from, so
                     // they are kept as they stand; the repeat needs no flag
                     // for that, and its flag would make it the next entry's
                     // default as if picked by hand.
                     .manualDue = true,
                     .manualDescription = true,
                     .manualRepeat = false,
                     .manualAlarm = true};
}

namespace {

// A request id names the task it makes, so it follows the identity rules,
// but a refusal speaks of the request, not of a list.
Result<void> validate_request_id(std::string_view id) {
  if (!sharing::validate_list_id(id)) return fail(engine::messages::kRequestIdInvalid);
  return {};
}

}  // namespace

namespace ops {

Outcome run(Workspace& w, Command::Parse& c, std::int64_t now, json::Value& answer) {
  const std::string& zone = c.timezone ? *c.timezone : w.timezone;
  const AlarmMode alarm = c.alarm.value_or(w.entry_preferences.alarm);
  const Repeat repeat = c.repeat.value_or(w.entry_preferences.repeat);
  auto draft = parse::parse_entry_with_defaults(c.text, now, zone, alarm, repeat);
  if (!draft) return pass(std::move(draft));
  auto id = new_id();
  if (!id) return pass(std::move(id));
  auto shared = parsed_draft(*draft, zone, entry_list_id(w), *id);
  if (!shared) return pass(std::move(shared));
  answer = shared->to_value();
  return Ending::answered;
}

Outcome run(Workspace& w, Command::Entry& c, std::int64_t now, json::Value&) {
  if (!c.list_id && c.request_id) {
    if (auto ok = validate_request_id(*c.request_id); !ok) return pass(ok);
    // An unread list whose text never held the id cannot have held the
    // task, so a fresh request reads only the lists that might.
    for (const auto& list : w.lists) {
      if (!list.may_hold(*c.request_id)) continue;
      auto held = list.on_document(
          [&](const document::Document& d) { return document::has_task_history(d, *c.request_id); });
      if (!held) return pass(std::move(held));
      if (*held) return Ending::unchanged;
    }
  }
  const std::string target = entry_target(w, c);
  List* list = w.list(target);
  if (!list) return fail(kListGone);
  std::string id;
  if (c.request_id) {
    if (auto ok = validate_request_id(*c.request_id); !ok) return pass(ok);
    id = *c.request_id;
  } else {
    auto made = new_id();
    if (!made) return pass(std::move(made));
    id = std::move(*made);
  }
  const std::string& zone = c.timezone ? *c.timezone : w.timezone;
  auto draft = parse::parse_entry_with_defaults(c.text, now, zone, w.entry_preferences.alarm,
                                                w.entry_preferences.repeat);
  if (!draft) return pass(std::move(draft));
  auto shared = parsed_draft(*draft, zone, target, id);
  if (!shared) return pass(std::move(shared));
  auto before = task_index(w.lists, ListIdSet{target});
  if (!before) return pass(std::move(before));
  auto task = list->on_document([&](document::Document& d) { return document::publish_draft(d, *shared, *draft, now); });
  if (!task) return pass(std::move(task));
  if (!*task) return Ending::unchanged;
  remember_entry(w, target, (*task)->draft.alarm, std::nullopt);
  if (auto ok = remember(w, std::move(*before), ListIdSet{target}); !ok) return pass(ok);
  return Ending::common;
}

}  // namespace ops
}  // namespace orvel::workspace
