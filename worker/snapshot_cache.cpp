// The cached snapshot and native state: what the runtime answers is kept,
// patches are merged into it, and the page's snapshot request is answered
// from it while nothing moved.
#include "worker/snapshot_cache.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"
#include "worker/reach.h"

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

// ---- Rows ----

TaskRow TaskRow::of(const json::Value& view) {
  TaskRow row;
  if (auto list = string_of(member(view, "listId"))) row.list_id = std::move(*list);
  if (auto id = string_of(member(view, "id"))) row.id = std::move(*id);
  row.due_ms = i64_of(member(view, "due"));
  row.sequence_base = u64_of(member(view, "notificationSequenceBase"));
  row.remindable = member(view, "alarm") == "on" && member(view, "cancelled") == false &&
                   member(view, "completedAt").is_null();
  row.unfinished = member(view, "completedAt").is_null();
  row.text = json::dump(view);
  return row;
}

bool TaskRow::backs(const Reminder& r) const {
  std::int64_t due;
  if (__builtin_mul_overflow(r.expected_due, std::int64_t{1000}, &due)) return false;
  return remindable && due_ms && *due_ms == due && sequence_base && *sequence_base <= r.sequence;
}

void SharedCursor::set(json::Value cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = std::move(cursor);
}

json::Value SharedCursor::get() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

namespace {

// A view's address; entries without a text "listId" and "id" name nothing.
std::optional<std::pair<std::string_view, std::string_view>> address(const json::Value& view) {
  const json::Value& list = member(view, "listId");
  const json::Value& id = member(view, "id");
  if (!list.is_string() || !id.is_string())
    return std::nullopt;
  return std::pair{std::string_view(list.get_ref<const std::string&>()),
                   std::string_view(id.get_ref<const std::string&>())};
}

}  // namespace

// ---- Keeping answers ----

void SnapshotCache::store(json::Value snapshot) {
  rows_.clear();
  // A snapshot without a task array leaves no rows that are the runtime's.
  in_order_ = member(snapshot, "tasks").is_array();
  if (snapshot.is_object() && snapshot.contains("tasks")) {
    json::Value tasks = std::exchange(snapshot["tasks"], nullptr);
    snapshot.erase("tasks");
    if (tasks.is_array()) {
      rows_.reserve(tasks.size());
      for (auto& t : tasks) {
        rows_.push_back(TaskRow::of(t));
        t = nullptr;  // freed as it goes, so two copies never stand at once
      }
    }
  }
  keep_metadata(std::move(snapshot));
}

void SnapshotCache::keep_metadata(json::Value snapshot) {
  snapshot_ = std::move(snapshot);
  cursor_->set(member(snapshot_, "cursor"));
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

void SnapshotCache::apply(json::Value patch) {
  json::Value changed = patch.is_object() ? std::exchange(patch["changedTasks"], nullptr) : json::Value();
  std::set<std::pair<std::string_view, std::string_view>> named;
  for (const json::Value* views : {static_cast<const json::Value*>(&changed), &member(patch, "removedTasks")})
    if (views->is_array())
      for (const auto& v : *views)
        if (auto at = address(v)) named.insert(*at);
  if (!named.empty())
    std::erase_if(rows_, [&](const TaskRow& row) { return named.contains({row.list_id, row.id}); });
  if (changed.is_array() && !changed.empty()) {
    for (const auto& t : changed) rows_.push_back(TaskRow::of(t));
    in_order_ = false;  // changed tasks went to the end
  }
  for (const char* key : {"changedTasks", "removedTasks", "baseCursor"}) patch.erase(key);
  keep_metadata(std::move(patch));
}

const TaskRow* SnapshotCache::task(std::string_view list_id, std::string_view id) const {
  for (const TaskRow& row : rows_)
    if (row.id == id && row.list_id == list_id) return &row;
  return nullptr;
}

bool SnapshotCache::backs(std::string_view list_id, const Reminder& r) const {
  const TaskRow* row = task(list_id, r.task_id);
  return row && row->backs(r);
}

bool SnapshotCache::backs_after(const json::Value& incoming, std::string_view list_id, const Reminder& r) const {
  auto in = [&](const json::Value& views) -> const json::Value* {
    if (!views.is_array()) return nullptr;
    for (const auto& v : views)
      if (auto at = address(v); at && at->first == list_id && at->second == r.task_id) return &v;
    return nullptr;
  };
  if (!member(incoming, "baseCursor").is_object()) {
    const json::Value* found = in(member(incoming, "tasks"));
    return found && TaskRow::of(*found).backs(r);
  }
  if (const json::Value* found = in(member(incoming, "changedTasks"))) return TaskRow::of(*found).backs(r);
  if (in(member(incoming, "removedTasks"))) return false;
  return backs(list_id, r);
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

Result<bool> SnapshotCache::merge(json::Value answer, const Reach& reach) {
  if (!member(answer, "lists").is_array()) return false;
  auto revision = u64_of(member(answer, "revision"));
  auto cached = u64_of(member(snapshot_, "revision"));
  if (!revision || (cached && *cached >= *revision)) return false;
  const json::Value& base = member(answer, "baseCursor");
  if (!base.is_object()) {
    store(std::move(answer));
    return true;
  }
  const json::Value& cursor = member(snapshot_, "cursor");
  if (base == cursor) {
    apply(std::move(answer));
    return true;
  }
  // The patch starts elsewhere (the cache moved meanwhile, or it never had
  // this base): what changed since the cached cursor is still a patch.
  auto fetched = reach.run(cursor.is_object() ? json::Value{{"op", "snapshot"}, {"cursor", cursor}}
                                              : json::Value{{"op", "snapshot"}});
  if (!fetched) return pass(std::move(fetched));
  // A patch is on the cursor asked for; a whole one (the workspace replaced
  // meanwhile) may be older than the cache.
  auto fresh = u64_of(member(*fetched, "revision"));
  if (!fresh || (cached && *cached > *fresh)) return false;
  fetched->erase("resetFrom");
  if (member(*fetched, "baseCursor").is_object()) apply(std::move(*fetched));
  else store(std::move(*fetched));
  return true;
}

namespace {

// The list a page draws first: the remembered list while it is shown, else
// the first shown list; none when no list is shown.
std::string first_list(const json::Value& snapshot) {
  const json::Value& lists = member(snapshot, "lists");
  const json::Value& active = member(snapshot, "activeListId");
  std::string first;
  if (!lists.is_array()) return first;
  for (const auto& l : lists) {
    const json::Value& id = member(l, "id");
    if (member(l, "visible") != true || !id.is_string()) continue;
    if (id == active) return id.get<std::string>();
    if (first.empty()) first = id.get<std::string>();
  }
  return first;
}

// What marks an answer that carries the first list's tasks alone. Without a
// cursor, whatever the page asks before the rest arrives is answered whole.
// Each list's unfinished tasks are counted from every task, so that the
// lists' cards show their counts before their tasks arrive.
void mark_first_list(json::Value& members, json::Value unfinished) {
  members["cursor"] = nullptr;
  members["tasksFollow"] = true;
  members["unfinishedCounts"] = std::move(unfinished);
}

void count_unfinished(json::Value& counts, const std::string& list) {
  json::Value& count = counts[list];
  count = count.is_number() ? count.get<std::uint64_t>() + 1 : std::uint64_t{1};
}

// A whole answer from the runtime, cut as the cached one is.
Result<json::Value> first_list_of(Result<json::Value> answer, std::size_t whole_up_to) {
  if (!answer || member(*answer, "baseCursor").is_object()) return answer;
  json::Value& tasks = (*answer)["tasks"];
  if (!tasks.is_array() || tasks.size() <= whole_up_to) return answer;
  const std::string list = first_list(*answer);
  json::Value kept = json::Value::array();
  json::Value unfinished = json::Value::object();
  for (auto& t : tasks) {
    auto of = string_of(member(t, "listId"));
    if (of && member(t, "completedAt").is_null()) count_unfinished(unfinished, *of);
    if (of == list) kept.push_back(std::move(t));
  }
  tasks = std::move(kept);
  mark_first_list(*answer, std::move(unfinished));
  return answer;
}

}  // namespace

// A full snapshot for the page without building one: the runtime is asked
// for the patch since the cached snapshot's cursor, which costs no task
// read, and while no list moved the cached tasks are the runtime's own.
Result<json::Value> SnapshotCache::page_snapshot(const json::Value& command, Reach& reach, std::size_t whole_up_to) {
  // A page holding a cursor has had its first answer.
  if (!command.is_object() || command.contains("cursor")) return reach.forward(command);
  const json::Value& cursor = member(snapshot_, "cursor");
  if (!cursor.is_object() || !in_order_) return first_list_of(reach.forward(command), whole_up_to);
  json::Value since = command;
  since["cursor"] = cursor;
  auto answer = reach.run(since);
  // The whole snapshot may still be had.
  if (!answer) return first_list_of(reach.forward(command), whole_up_to);
  if (!member(*answer, "baseCursor").is_object()) {
    // The runtime answered in full after all (another workspace, or one older
    // than the cache); a page that sent no cursor has nothing to reset.
    answer->erase("resetFrom");
    if (auto r = reach.accept_answer(*answer); !r) return pass(std::move(r));
    return first_list_of(std::move(answer), whole_up_to);
  }
  const json::Value& changed = member(*answer, "changedTasks");
  const json::Value& removed = member(*answer, "removedTasks");
  if (member(*answer, "baseCursor") != cursor || !changed.is_array() || !changed.empty() || !removed.is_array() ||
      !removed.empty() || strings_of(member(*answer, "lists"), "id") != lists_)
    return first_list_of(reach.forward(command), whole_up_to);
  auto revision = u64_of(member(*answer, "revision"));
  auto cached = u64_of(member(snapshot_, "revision"));
  if (revision && cached && *revision > *cached) {
    // An empty patch on the cached cursor: the rows stay, the rest moves on.
    if (auto r = reach.accept_answer(*answer); !r) return pass(std::move(r));
    return with_cached_tasks(snapshot_, whole_up_to);
  }
  json::Value full = std::move(*answer);
  for (const char* key : {"baseCursor", "changedTasks", "removedTasks"}) full.erase(key);
  return with_cached_tasks(std::move(full), whole_up_to);
}

// The shell only writes the answer out for the page, so the cached rows go
// as their text: a copy of every row as a tree (tens of MiB at 32 lists of
// 1,000) would be built and freed for that alone.
json::Value SnapshotCache::with_cached_tasks(json::Value members, std::size_t whole_up_to) const {
  const bool cut = rows_.size() > whole_up_to;
  const std::string list = cut ? first_list(members) : std::string();
  auto sent = [&](const TaskRow& row) { return !cut || row.list_id == list; };
  std::size_t size = 2;
  json::Value unfinished = json::Value::object();
  for (const TaskRow& row : rows_) {
    if (sent(row)) size += row.text.size() + 1;
    if (cut && row.unfinished) count_unfinished(unfinished, row.list_id);
  }
  std::string text;
  text.reserve(size);
  text += '[';
  for (const TaskRow& row : rows_) {
    if (!sent(row)) continue;
    if (text.size() > 1) text += ',';
    text += row.text;
  }
  text += ']';
  members["tasks"] = json::fragment(std::move(text));
  if (cut) mark_first_list(members, std::move(unfinished));
  return members;
}

}  // namespace orvel::worker
