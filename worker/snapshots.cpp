// The cached snapshot and native state: what the runtime answers is kept,
// the reminder plan is filtered by the notifications still outstanding, and
// a window that becomes ready gets the latest state replayed.
#include "worker/worker.h"

#include <malloc.h>

#include <algorithm>

#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"

namespace orvel::worker {

namespace {
using desktop::UiEvent;
}  // namespace

// ---- Snapshots and native state ----

Result<json::Value> Worker::filter_notification_plan(json::Value state) {
  if (settings_.notification_outstanding.empty()) return state;
  const json::Value& reminders = member(state, "reminders");
  if (!reminders.is_array()) return state;
  const json::Value& snapshot = member(state, "snapshot");
  bool planned_again = false;
  for (const auto& entry : reminders) {
    const json::Value& list = member(entry, "list_id");
    const json::Value& task = member(member(entry, "reminder"), "task_id");
    for (const auto& r : settings_.notification_outstanding)
      if (list == r.list_id && task == r.reminder.task_id && notification_current(snapshot, r.list_id, r.reminder)) {
        planned_again = true;
        break;
      }
    if (planned_again) break;
  }
  if (!planned_again) return state;
  json::Value exclusions = json::Value::array();
  for (const auto& r : settings_.notification_outstanding)
    exclusions.push_back({{"list_id", r.list_id},
                          {"reminder",
                           {{"task_id", r.reminder.task_id},
                            {"expected_due", r.reminder.expected_due},
                            {"sequence", r.reminder.sequence},
                            {"at", r.reminder.at},
                            {"title", ""},
                            {"body", ""}}}});
  return run(json::Value{{"op", "native_state"}, {"notification_exclusions", std::move(exclusions)}});
}

Result<void> Worker::accept_native(json::Value incoming) {
  auto filtered = filter_notification_plan(std::move(incoming));
  if (!filtered) return pass(std::move(filtered));
  json::Value state = std::move(*filtered);
  auto revision = u64_of(member(state, "runtimeRevision"));
  if (!revision) return fail(messages::revision_invalid);
  auto cached = u64_of(member(native_, "runtimeRevision"));
  if (cached && *revision < *cached) return {};
  if (!state.contains("snapshot")) return fail(messages::no_workspace);
  json::Value snapshot = std::exchange(state["snapshot"], nullptr);
  auto snapshot_revision = u64_of(member(snapshot, "revision"));
  if (!snapshot_revision) return fail(messages::workspace_revision);
  auto cached_snapshot = u64_of(member(snapshot_, "revision"));
  if (cached_snapshot && *snapshot_revision < *cached_snapshot) return {};
  if (!cached_snapshot || *snapshot_revision > *cached_snapshot) accept_snapshot(std::move(snapshot));
  bool sync_changed = member(state, "sync") != member(native_, "sync");
  native_ = std::move(state);
  if (sync_changed) sync_status();
  return {};
}

void Worker::accept_snapshot(json::Value snapshot) {
  snapshot_ = std::move(snapshot);
  snapshot_in_order_ = true;
  auto& receipts = settings_.notification_outstanding;
  std::size_t receipts_before = receipts.size();
  std::erase_if(receipts, [&](const NotificationReceipt& r) {
    return !notification_current(snapshot_, r.list_id, r.reminder);
  });
  if (auto r = finish_presentations(); !r) notice(r.error());
  std::size_t transcripts_before = settings_.transcripts.size();
  std::erase_if(settings_.transcripts,
                [&](const Transcript& t) { return t.list_id && !list_exists(snapshot_, *t.list_id); });
  bool changed = receipts.size() != receipts_before || settings_.transcripts.size() != transcripts_before;
  if (!settings_.listening_blocked && settings_.listening_list && !list_exists(snapshot_, *settings_.listening_list)) {
    settings_.listening_blocked = true;
    listening_request_.reset();
    changed = true;
  }
  if (changed)
    if (auto saved = save(); !saved) notice(saved.error());
  drop_lost_lists();
  to_ready("orvel:snapshot", json::Value{{"revision", member(snapshot_, "revision")}});
  derive_listening();
}

Result<void> Worker::accept_command_snapshot(const json::Value& answer) {
  if (!member(answer, "lists").is_array()) return {};
  auto revision = u64_of(member(answer, "revision"));
  auto cached = u64_of(member(snapshot_, "revision"));
  if (!revision || (cached && *cached >= *revision)) return {};
  json::Value full;
  const json::Value& base = member(answer, "baseCursor");
  if (base.is_object()) {
    if (base == member(snapshot_, "cursor")) {
      full = answer;
      full.erase("changedTasks");
      full.erase("removedTasks");
      full.erase("baseCursor");
      const json::Value& changed = member(answer, "changedTasks");
      const json::Value& removed = member(answer, "removedTasks");
      auto named = [](const json::Value& list, const json::Value& task) {
        if (!list.is_array()) return false;
        return std::ranges::any_of(list, [&](const json::Value& t) {
          return member(t, "listId") == member(task, "listId") && member(t, "id") == member(task, "id");
        });
      };
      // The cached snapshot is replaced below, so its tasks move across.
      json::Value tasks = json::Value::array();
      if (json::Value* old = snapshot_.is_object() ? &snapshot_["tasks"] : nullptr; old && old->is_array()) {
        tasks.get_ref<json::Value::array_t&>().reserve(old->size());
        for (auto& t : *old)
          if (!named(changed, t) && !named(removed, t)) tasks.push_back(std::move(t));
      }
      if (changed.is_array())
        for (const auto& t : changed) tasks.push_back(t);
      full["tasks"] = std::move(tasks);
    } else {
      auto fetched = run(json::Value{{"op", "snapshot"}});
      if (!fetched) return pass(std::move(fetched));
      full = std::move(*fetched);
    }
  } else {
    full = answer;
  }
  bool appended = member(answer, "changedTasks").is_array() && !member(answer, "changedTasks").empty();
  accept_snapshot(std::move(full));
  if (appended) snapshot_in_order_ = false;
  forget_native_reminders();
  return {};
}

// A full snapshot for the page without building one: the runtime is asked
// for the patch since the cached snapshot's cursor, which costs no task
// read, and while no list moved the cached tasks are the runtime's own.
Result<json::Value> Worker::page_snapshot(const json::Value& command) {
  const json::Value& cursor = member(snapshot_, "cursor");
  if (!command.is_object() || command.contains("cursor") || !cursor.is_object() || !snapshot_in_order_ ||
      !member(snapshot_, "tasks").is_array())
    return forward(command);
  json::Value since = command;
  since["cursor"] = cursor;
  auto answer = run(since);
  if (!answer) return forward(command);  // the whole snapshot may still be had
  if (!member(*answer, "baseCursor").is_object()) {
    // The runtime answered in full after all (another workspace, or one older
    // than the cache); a page that sent no cursor has nothing to reset.
    answer->erase("resetFrom");
    if (auto r = accept_command_snapshot(*answer); !r) return pass(std::move(r));
    return answer;
  }
  auto ids = [](const json::Value& lists) {
    std::vector<json::Value> out;
    if (lists.is_array())
      for (const auto& l : lists) out.push_back(member(l, "id"));
    return out;
  };
  const json::Value& changed = member(*answer, "changedTasks");
  const json::Value& removed = member(*answer, "removedTasks");
  if (member(*answer, "baseCursor") != cursor || !changed.is_array() || !changed.empty() || !removed.is_array() ||
      !removed.empty() || ids(member(*answer, "lists")) != ids(member(snapshot_, "lists")))
    return forward(command);
  json::Value full = std::move(*answer);
  full.erase("baseCursor");
  full.erase("changedTasks");
  full.erase("removedTasks");
  auto revision = u64_of(member(full, "revision"));
  auto cached = u64_of(member(snapshot_, "revision"));
  if (!revision || !cached || *revision <= *cached) return with_cached_tasks(std::move(full));
  full["tasks"] = std::exchange(snapshot_["tasks"], nullptr);
  accept_snapshot(std::move(full));
  forget_native_reminders();
  json::Value members = json::Value::object();
  for (const auto& [key, value] : snapshot_.items())
    if (key != "tasks") members[key] = value;
  return with_cached_tasks(std::move(members));
}

// The shell only writes the answer out for the page, so the cached rows go
// as their text: a copy of every row as a tree (tens of MiB at 32 lists of
// 1,000) would be built and freed for that alone.
json::Value Worker::with_cached_tasks(json::Value members) const {
  members["tasks"] = json::fragment(json::dump(member(snapshot_, "tasks")));
  return members;
}

void Worker::sync_status() const {
  const json::Value& sync = member(native_, "sync");
  if (ready_.empty() || !sync.is_array()) return;
  json::Value lists = json::Value::array();
  for (const auto& entry : sync)
    lists.push_back({{"listId", member(entry, "list_id")}, {"status", member(entry, "status")}, {"error", member(entry, "error")}});
  dispatch(std::nullopt, "orvel:sync", json::Value{{"lists", std::move(lists)}});
}

void Worker::replay(Surface surface) const {
  dispatch(surface, "orvel:snapshot", json::Value{{"revision", member(snapshot_, "revision")}});
  if (const json::Value& sync = member(native_, "sync"); sync.is_array()) {
    json::Value lists = json::Value::array();
    for (const auto& entry : sync)
      lists.push_back({{"listId", member(entry, "list_id")}, {"status", member(entry, "status")}, {"error", member(entry, "error")}});
    dispatch(surface, "orvel:sync", json::Value{{"lists", std::move(lists)}});
  }
  dispatch(surface, "orvel:update", updater_->snapshot());
  for (const auto& t : settings_.transcripts)
    if (t.surface == surface) dispatch(surface, "orvel:voice", transcript_detail(t));
  if (const auto& c = captures_.current; c && c->dictation() && c->surface == surface)
    dispatch(surface, "orvel:voice", c->event(c->state));
  if (const auto& q = captures_.queued; q && q->surface == surface)
    dispatch(surface, "orvel:voice", q->event("starting"));
  dispatch(surface, "orvel:voice", listening_detail());
  if (last_notice_) dispatch(surface, "orvel:error", json::Value{{"message", *last_notice_}});
  // A window that is ready has drawn its first snapshot, so the passing
  // copies of it (rows, the reply's text) are freed by now; glibc keeps that
  // much freed memory mapped unless asked to hand it back.
  ::malloc_trim(0);
}

}  // namespace orvel::worker
