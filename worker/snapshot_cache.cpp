// The cached snapshot and native state: what the runtime answers is kept,
// patches are merged into it, and the page's snapshot request is answered
// from it while nothing moved.
#include "worker/snapshot_cache.h"

#include <algorithm>

#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"

namespace orvel::worker {

namespace {

std::optional<std::string> string_of(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::vector<std::string> strings_of(const json::Value& array, std::string_view key = {}) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  out.reserve(array.size());
  for (const auto& v : array)
    if (auto s = string_of(key.empty() ? v : member(v, key))) out.push_back(std::move(*s));
  return out;
}

// The entries of a plan that can be shown at all; the rest are skipped.
std::vector<PlannedReminder> plan_of(const json::Value& reminders) {
  std::vector<PlannedReminder> out;
  if (!reminders.is_array()) return out;
  for (const auto& entry : reminders) {
    const json::Value& list = member(entry, "list_id");
    if (!list.is_string() || !member(member(entry, "reminder"), "task_id").is_string()) continue;
    auto not_before = i64_of(member(entry, "not_before"));
    if (!not_before) continue;
    auto reminder = Reminder::from_json(member(entry, "reminder"));
    if (!reminder) continue;
    out.push_back({list.get<std::string>(), *not_before, std::move(*reminder)});
  }
  return out;
}

}  // namespace

// ---- Keeping answers ----

void SnapshotCache::store(json::Value snapshot) {
  snapshot_ = std::move(snapshot);
  in_order_ = true;
  const json::Value& lists = member(snapshot_, "lists");
  lists_.clear();
  if (lists.is_array())
    for (const auto& l : lists)
      if (auto id = string_of(member(l, "id"))) lists_.push_back(std::move(*id));
  voice_ = VoiceSettings::from_json(member(snapshot_, "voice"));
  if (!voice_) voice_ = fail(messages::voice_invalid);
  entry_list_ = string_of(member(member(snapshot_, "entryDefaults"), "listId"));
  accepted_ = strings_of(member(snapshot_, "acceptedTranscripts"));
}

Result<SnapshotCache::Arrival> SnapshotCache::open_native(json::Value& state) const {
  auto revision = u64_of(member(state, "runtimeRevision"));
  if (!revision) return fail(messages::revision_invalid);
  if (revision_ && *revision < *revision_) return Arrival{.stale = true, .snapshot = std::nullopt};
  if (!state.contains("snapshot")) return fail(messages::no_workspace);
  auto snapshot_revision = u64_of(member(member(state, "snapshot"), "revision"));
  if (!snapshot_revision) return fail(messages::workspace_revision);
  auto cached = u64_of(member(snapshot_, "revision"));
  if (cached && *snapshot_revision < *cached) return Arrival{.stale = true, .snapshot = std::nullopt};
  json::Value snapshot = std::exchange(state["snapshot"], nullptr);
  if (cached && *snapshot_revision == *cached) return Arrival{};
  return Arrival{.stale = false, .snapshot = std::move(snapshot)};
}

bool SnapshotCache::keep_native(json::Value state) {
  json::Value sync = state.is_object() && state.contains("sync") ? std::move(state["sync"]) : json::Value();
  bool sync_changed = sync != sync_;
  sync_ = std::move(sync);
  revision_ = u64_of(member(state, "runtimeRevision"));
  plan_ = plan_of(member(state, "reminders"));
  return sync_changed;
}

void SnapshotCache::forget_reminders() { plan_.clear(); }

bool SnapshotCache::has_list(std::string_view id) const { return std::ranges::find(lists_, id) != lists_.end(); }

bool SnapshotCache::accepted(std::string_view id) const { return std::ranges::find(accepted_, id) != accepted_.end(); }

json::Value SnapshotCache::snapshot_detail() const { return json::Value{{"revision", member(snapshot_, "revision")}}; }

std::optional<json::Value> SnapshotCache::sync_detail() const {
  if (!sync_.is_array()) return std::nullopt;
  json::Value lists = json::Value::array();
  for (const auto& entry : sync_)
    lists.push_back({{"listId", member(entry, "list_id")}, {"status", member(entry, "status")}, {"error", member(entry, "error")}});
  return json::Value{{"lists", std::move(lists)}};
}

// ---- Command answers ----

Result<std::optional<SnapshotCache::Merged>> SnapshotCache::merge(const json::Value& answer,
                                                                                       const Reach& reach) {
  if (!member(answer, "lists").is_array()) return std::nullopt;
  auto revision = u64_of(member(answer, "revision"));
  auto cached = u64_of(member(snapshot_, "revision"));
  if (!revision || (cached && *cached >= *revision)) return std::nullopt;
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
      // The cached snapshot is replaced next, so its tasks move across.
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
      auto fetched = reach.run(json::Value{{"op", "snapshot"}});
      if (!fetched) return pass(std::move(fetched));
      full = std::move(*fetched);
    }
  } else {
    full = answer;
  }
  bool appended = member(answer, "changedTasks").is_array() && !member(answer, "changedTasks").empty();
  return Merged{std::move(full), appended};
}

// A full snapshot for the page without building one: the runtime is asked
// for the patch since the cached snapshot's cursor, which costs no task
// read, and while no list moved the cached tasks are the runtime's own.
Result<json::Value> SnapshotCache::page_snapshot(const json::Value& command, Reach& reach) {
  const json::Value& cursor = member(snapshot_, "cursor");
  if (!command.is_object() || command.contains("cursor") || !cursor.is_object() || !in_order_ ||
      !member(snapshot_, "tasks").is_array())
    return reach.forward(command);
  json::Value since = command;
  since["cursor"] = cursor;
  auto answer = reach.run(since);
  if (!answer) return reach.forward(command);  // the whole snapshot may still be had
  if (!member(*answer, "baseCursor").is_object()) {
    // The runtime answered in full after all (another workspace, or one older
    // than the cache); a page that sent no cursor has nothing to reset.
    answer->erase("resetFrom");
    if (auto r = reach.accept_answer(*answer); !r) return pass(std::move(r));
    return answer;
  }
  const json::Value& changed = member(*answer, "changedTasks");
  const json::Value& removed = member(*answer, "removedTasks");
  if (member(*answer, "baseCursor") != cursor || !changed.is_array() || !changed.empty() || !removed.is_array() ||
      !removed.empty() || strings_of(member(*answer, "lists"), "id") != lists_)
    return reach.forward(command);
  json::Value full = std::move(*answer);
  full.erase("baseCursor");
  full.erase("changedTasks");
  full.erase("removedTasks");
  auto revision = u64_of(member(full, "revision"));
  auto cached = u64_of(member(snapshot_, "revision"));
  if (!revision || !cached || *revision <= *cached) return with_cached_tasks(std::move(full));
  full["tasks"] = std::exchange(snapshot_["tasks"], nullptr);
  reach.accept_snapshot(std::move(full));
  forget_reminders();
  json::Value members = json::Value::object();
  for (const auto& [key, value] : snapshot_.items())
    if (key != "tasks") members[key] = value;
  return with_cached_tasks(std::move(members));
}

// The shell only writes the answer out for the page, so the cached rows go
// as their text: a copy of every row as a tree (tens of MiB at 32 lists of
// 1,000) would be built and freed for that alone.
json::Value SnapshotCache::with_cached_tasks(json::Value members) const {
  members["tasks"] = json::fragment(json::dump(member(snapshot_, "tasks")));
  return members;
}

}  // namespace orvel::worker
