#include "workspace/records.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "account/state.h"

namespace orvel::workspace {
namespace {

using json::Value;

#define ORVEL_TRY(expr)                                          \
  do {                                                           \
    if (auto try_result_ = (expr); !try_result_)                 \
      return std::unexpected(std::move(try_result_.error()));    \
  } while (0)

std::unexpected<std::string> fail(std::string_view what) {
  return std::unexpected("invalid " + std::string(what));
}

// An object whose keys must all be among `keys`.
class Fields {
 public:
  Fields(const Value& value, std::initializer_list<std::string_view> keys) : value_(value), keys_(keys) {}

  Read<void> check(std::string_view what) const {
    if (!value_.is_object()) return fail(what);
    for (const auto& [key, member] : value_.items()) {
      if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
        return std::unexpected("unknown field `" + key + "` in " + std::string(what));
      }
    }
    return {};
  }
  // Nothing when absent.
  const Value* get(std::string_view key) const {
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
  }

 private:
  const Value& value_;
  std::vector<std::string_view> keys_;
};

Read<const Value*> need(const Fields& f, std::string_view key) {
  const Value* v = f.get(key);
  if (!v) return std::unexpected("missing field `" + std::string(key) + "`");
  return v;
}

Read<void> text(const Value* v, std::string& out) {
  if (!v->is_string()) return fail("text");
  out = v->get_ref<const std::string&>();
  return {};
}
Read<void> flag(const Value* v, bool& out) {
  if (!v->is_boolean()) return fail("flag");
  out = v->get<bool>();
  return {};
}
Read<void> u64(const Value* v, std::uint64_t& out) {
  if (!v->is_number_unsigned()) return fail("unsigned integer");
  out = v->get<std::uint64_t>();
  return {};
}
Read<void> u8(const Value* v, std::uint8_t& out) {
  std::uint64_t n = 0;
  ORVEL_TRY(u64(v, n));
  if (n > 255) return fail("small counter");
  out = static_cast<std::uint8_t>(n);
  return {};
}
Read<void> i64(const Value* v, std::int64_t& out) {
  if (v->is_number_unsigned()) {
    if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return fail("time");
    out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    return {};
  }
  if (!v->is_number_integer()) return fail("time");
  out = v->get<std::int64_t>();
  return {};
}
// Absent and null both mean none.
Read<void> optional_text(const Value* v, std::optional<std::string>& out) {
  if (!v || v->is_null()) return {};
  out.emplace();
  return text(v, *out);
}

template <typename T>
Read<void> record(const Value* v, T& out) {
  auto r = T::from_json(*v);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

template <typename T, typename ReadOne>
Read<void> array(const Value* v, std::vector<T>& out, ReadOne&& one) {
  if (!v->is_array()) return fail("array");
  out.clear();
  out.reserve(v->size());
  for (const auto& element : *v) {
    auto r = one(element);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return {};
}
template <typename T>
Read<void> records(const Value* v, std::vector<T>& out) {
  return array(v, out, [](const Value& e) { return T::from_json(e); });
}

Read<void> strings(const Value* v, std::vector<std::string>& out) {
  return array(v, out, [](const Value& e) -> Read<std::string> {
    if (!e.is_string()) return fail("text");
    return e.get_ref<const std::string&>();
  });
}

template <typename T>
void write_all(json::Writer& out, const std::vector<T>& items) {
  out.begin_array();
  for (const auto& item : items) item.write(out);
  out.end_array();
}

void write_task(json::Writer& out, const std::optional<Task>& task) {
  if (task) out.raw(task->to_json());
  else out.null();
}

}  // namespace

// ---- Target ----

Read<Target> Target::from_json(const Value& value) {
  Fields f(value, {"list_id", "task_id"});
  ORVEL_TRY(f.check("Target"));
  Target t;
  auto list = need(f, "list_id");
  ORVEL_TRY(list);
  ORVEL_TRY(text(*list, t.list_id));
  auto task = need(f, "task_id");
  ORVEL_TRY(task);
  ORVEL_TRY(text(*task, t.task_id));
  return t;
}

void Target::write(json::Writer& out) const {
  out.begin_object().key("list_id").string(list_id).key("task_id").string(task_id).end_object();
}

Value Target::to_value() const { return Value{{"list_id", list_id}, {"task_id", task_id}}; }

// ---- TaskSort ----

std::string_view name(TaskSort value) { return value == TaskSort::due ? "due" : "custom"; }

Read<TaskSort> read_task_sort(const Value& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s == "due") return TaskSort::due;
    if (s == "custom") return TaskSort::custom;
  }
  return fail("task sort");
}

// ---- EntryPreferences ----

Read<EntryPreferences> EntryPreferences::from_json(const Value& value) {
  Fields f(value, {"recent_list_ids", "alarm", "repeat"});
  ORVEL_TRY(f.check("EntryPreferences"));
  EntryPreferences p;
  auto recent = need(f, "recent_list_ids");
  ORVEL_TRY(recent);
  ORVEL_TRY(strings(*recent, p.recent_list_ids));
  auto alarm = need(f, "alarm");
  ORVEL_TRY(alarm);
  if (!(*alarm)->is_string()) return fail("alarm");
  auto a = alarm_from_name((*alarm)->get_ref<const std::string&>());
  if (!a) return fail("alarm");
  p.alarm = *a;
  auto repeat = need(f, "repeat");
  ORVEL_TRY(repeat);
  if (!(*repeat)->is_string()) return fail("repeat");
  auto r = repeat_from_name((*repeat)->get_ref<const std::string&>());
  if (!r) return fail("repeat");
  p.repeat = *r;
  return p;
}

void EntryPreferences::write(json::Writer& out) const {
  out.begin_object().key("recent_list_ids").begin_array();
  for (const auto& id : recent_list_ids) out.string(id);
  out.end_array().key("alarm").string(name(alarm)).key("repeat").string(name(repeat)).end_object();
}

// ---- TranscriptReceipt ----

Read<TranscriptReceipt> TranscriptReceipt::from_json(const Value& value) {
  Fields f(value, {"session_id", "list_id", "draft_id"});
  ORVEL_TRY(f.check("TranscriptReceipt"));
  TranscriptReceipt r;
  for (auto [key, out] : {std::pair<std::string_view, std::string*>{"session_id", &r.session_id},
                          {"list_id", &r.list_id},
                          {"draft_id", &r.draft_id}}) {
    auto v = need(f, key);
    ORVEL_TRY(v);
    ORVEL_TRY(text(*v, *out));
  }
  return r;
}

void TranscriptReceipt::write(json::Writer& out) const {
  out.begin_object()
      .key("session_id").string(session_id)
      .key("list_id").string(list_id)
      .key("draft_id").string(draft_id)
      .end_object();
}

// ---- ArchivedTask ----

Read<ArchivedTask> ArchivedTask::from_json(const Value& value) {
  Fields f(value, {"list_id", "task_id", "completed_at", "order"});
  ORVEL_TRY(f.check("ArchivedTask"));
  ArchivedTask a;
  auto list = need(f, "list_id");
  ORVEL_TRY(list);
  ORVEL_TRY(text(*list, a.list_id));
  auto task = need(f, "task_id");
  ORVEL_TRY(task);
  ORVEL_TRY(text(*task, a.task_id));
  if (const Value* at = f.get("completed_at"); at && !at->is_null()) {
    std::int64_t ms = 0;
    ORVEL_TRY(i64(at, ms));
    a.completed_at = ms;
  }
  auto order = need(f, "order");
  ORVEL_TRY(order);
  ORVEL_TRY(u64(*order, a.order));
  return a;
}

void ArchivedTask::write(json::Writer& out) const {
  out.begin_object()
      .key("list_id").string(list_id)
      .key("task_id").string(task_id)
      .key("completed_at").optional_integer(completed_at)
      .key("order").unsigned_integer(order)
      .end_object();
}

Value ArchivedTask::to_value() const {
  Value v = Value::object();
  v["list_id"] = list_id;
  v["task_id"] = task_id;
  v["completed_at"] = completed_at ? Value(*completed_at) : Value(nullptr);
  v["order"] = order;
  return v;
}

// ---- SnapshotCursor ----

Read<SnapshotCursor> SnapshotCursor::from_json(const Value& value) {
  Fields f(value, {"revision", "environment", "account", "device", "heads"});
  ORVEL_TRY(f.check("SnapshotCursor"));
  SnapshotCursor c;
  auto revision = need(f, "revision");
  ORVEL_TRY(revision);
  ORVEL_TRY(u64(*revision, c.revision));
  auto environment = need(f, "environment");
  ORVEL_TRY(environment);
  auto env = sharing::read_environment(**environment);
  ORVEL_TRY(env);
  c.environment = *env;
  ORVEL_TRY(optional_text(f.get("account"), c.account));
  ORVEL_TRY(optional_text(f.get("device"), c.device));
  auto heads = need(f, "heads");
  ORVEL_TRY(heads);
  if (!(*heads)->is_object()) return fail("heads");
  for (const auto& [list, hashes] : (*heads)->items()) {
    ORVEL_TRY(strings(&hashes, c.heads[list]));
  }
  return c;
}

Value SnapshotCursor::to_value() const {
  Value v = Value::object();
  v["revision"] = revision;
  v["environment"] = std::string(sharing::environment_name(environment));
  v["account"] = account ? Value(*account) : Value(nullptr);
  v["device"] = device ? Value(*device) : Value(nullptr);
  Value h = Value::object();
  for (const auto& [list, hashes] : heads) h[list] = hashes;
  v["heads"] = std::move(h);
  return v;
}

// ---- SavedList ----

Read<SavedList> SavedList::from_json(const Value& value) {
  Fields f(value, {"id", "document", "colour", "visible", "environment", "capability", "native_grants"});
  ORVEL_TRY(f.check("SavedList"));
  SavedList s;
  auto id = need(f, "id");
  ORVEL_TRY(id);
  ORVEL_TRY(text(*id, s.id));
  auto document = need(f, "document");
  ORVEL_TRY(document);
  ORVEL_TRY(text(*document, s.document));
  ORVEL_TRY(optional_text(f.get("colour"), s.colour));
  auto visible = need(f, "visible");
  ORVEL_TRY(visible);
  ORVEL_TRY(flag(*visible, s.visible));
  auto environment = need(f, "environment");
  ORVEL_TRY(environment);
  auto env = sharing::read_environment(**environment);
  ORVEL_TRY(env);
  s.environment = *env;
  ORVEL_TRY(optional_text(f.get("capability"), s.capability));
  auto grants = need(f, "native_grants");
  ORVEL_TRY(grants);
  ORVEL_TRY(records(*grants, s.native_grants));
  return s;
}

void SavedList::write(json::Writer& out) const { write_quoted(out, json::quote(document), false); }

void SavedList::write_quoted(json::Writer& out, std::string_view quoted_document, bool borrow) const {
  out.begin_object().key("id").string(id).key("document");
  if (borrow) out.borrow(quoted_document);
  else out.raw(quoted_document);
  out.key("visible").boolean(visible)
      .key("environment").string(sharing::environment_name(environment))
      .key("native_grants").begin_array();
  for (const auto& grant : native_grants) out.raw(grant.to_json());
  out.end_array().end_object();
}

// ---- TaskChange ----

Read<TaskChange> TaskChange::from_json(const Value& value) {
  Fields f(value, {"list_id", "before", "after", "custom_rank"});
  ORVEL_TRY(f.check("TaskChange"));
  TaskChange c;
  auto list = need(f, "list_id");
  ORVEL_TRY(list);
  ORVEL_TRY(text(*list, c.list_id));
  for (auto [key, out] : {std::pair<std::string_view, std::optional<Task>*>{"before", &c.before},
                          {"after", &c.after}}) {
    const Value* v = f.get(key);
    if (!v || v->is_null()) continue;
    auto task = Task::from_json(*v);
    ORVEL_TRY(task);
    *out = std::move(*task);
  }
  if (const Value* rank = f.get("custom_rank"); rank && !rank->is_null()) {
    std::uint64_t n = 0;
    ORVEL_TRY(u64(rank, n));
    c.custom_rank = n;
  }
  return c;
}

void TaskChange::write(json::Writer& out) const {
  out.begin_object().key("list_id").string(list_id).key("before");
  write_task(out, before);
  out.key("after");
  write_task(out, after);
  if (custom_rank) out.key("custom_rank").unsigned_integer(*custom_rank);
  out.end_object();
}

// ---- RemovedList ----

Read<RemovedList> RemovedList::from_json(const Value& value) {
  Fields f(value, {"list", "position", "was_active", "selected_draft", "accepted_transcripts",
                   "custom_ranks", "archived_tasks"});
  ORVEL_TRY(f.check("RemovedList"));
  RemovedList r;
  auto list = need(f, "list");
  ORVEL_TRY(list);
  ORVEL_TRY(record(*list, r.list));
  auto position = need(f, "position");
  ORVEL_TRY(position);
  ORVEL_TRY(u64(*position, r.position));
  auto active = need(f, "was_active");
  ORVEL_TRY(active);
  ORVEL_TRY(flag(*active, r.was_active));
  ORVEL_TRY(optional_text(f.get("selected_draft"), r.selected_draft));
  auto receipts = need(f, "accepted_transcripts");
  ORVEL_TRY(receipts);
  ORVEL_TRY(records(*receipts, r.accepted_transcripts));
  auto ranks = need(f, "custom_ranks");
  ORVEL_TRY(ranks);
  ORVEL_TRY(array(*ranks, r.custom_ranks,
                  [](const Value& pair) -> Read<std::pair<std::uint64_t, std::string>> {
                    if (!pair.is_array() || pair.size() != 2) return fail("rank pair");
                    std::pair<std::uint64_t, std::string> out;
                    ORVEL_TRY(u64(&pair[0], out.first));
                    ORVEL_TRY(text(&pair[1], out.second));
                    return out;
                  }));
  if (const Value* archive = f.get("archived_tasks")) ORVEL_TRY(records(archive, r.archived_tasks));
  return r;
}

void RemovedList::write(json::Writer& out) const {
  out.begin_object().key("list");
  list.write(out);
  out.key("position").unsigned_integer(position).key("was_active").boolean(was_active);
  out.key("selected_draft");
  if (selected_draft) out.string(*selected_draft);
  else out.null();
  out.key("accepted_transcripts");
  write_all(out, accepted_transcripts);
  out.key("custom_ranks").begin_array();
  for (const auto& [rank, id] : custom_ranks) out.begin_array().unsigned_integer(rank).string(id).end_array();
  out.end_array().key("archived_tasks");
  write_all(out, archived_tasks);
  out.end_object();
}

// ---- ListHistory ----

Read<ListHistory> ListHistory::from_json(const Value& value) {
  Fields f(value, {"list_id", "removed", "replacement"});
  ORVEL_TRY(f.check("ListHistory"));
  ListHistory h;
  auto list = need(f, "list_id");
  ORVEL_TRY(list);
  ORVEL_TRY(text(*list, h.list_id));
  if (const Value* removed = f.get("removed"); removed && !removed->is_null()) {
    auto r = RemovedList::from_json(*removed);
    ORVEL_TRY(r);
    h.removed = std::move(*r);
  }
  if (const Value* replacement = f.get("replacement"); replacement && !replacement->is_null()) {
    auto r = SavedList::from_json(*replacement);
    ORVEL_TRY(r);
    h.replacement = std::move(*r);
  }
  return h;
}

void ListHistory::write(json::Writer& out) const {
  out.begin_object().key("list_id").string(list_id).key("removed");
  if (removed) removed->write(out);
  else out.null();
  out.key("replacement");
  if (replacement) replacement->write(out);
  else out.null();
  out.end_object();
}

// ---- History ----

namespace {

Read<History::Tasks> read_tasks(const Value& value) {
  History::Tasks t;
  ORVEL_TRY(records(&value, t.changes));
  return t;
}

Read<History::Move> read_move(const Value& value) {
  Fields f(value, {"changes", "targets", "destination_list_id"});
  ORVEL_TRY(f.check("Move"));
  History::Move m;
  auto changes = need(f, "changes");
  ORVEL_TRY(changes);
  ORVEL_TRY(records(*changes, m.changes));
  auto targets = need(f, "targets");
  ORVEL_TRY(targets);
  ORVEL_TRY(records(*targets, m.targets));
  auto destination = need(f, "destination_list_id");
  ORVEL_TRY(destination);
  ORVEL_TRY(text(*destination, m.destination_list_id));
  return m;
}

Read<History::Order> read_order(const Value& value) {
  Fields f(value, {"task_sort", "custom_task_order"});
  ORVEL_TRY(f.check("Order"));
  History::Order o;
  auto sort = need(f, "task_sort");
  ORVEL_TRY(sort);
  auto s = read_task_sort(**sort);
  ORVEL_TRY(s);
  o.task_sort = *s;
  auto order = need(f, "custom_task_order");
  ORVEL_TRY(order);
  ORVEL_TRY(records(*order, o.custom_task_order));
  return o;
}

Read<History::Archive> read_archive(const Value& value) {
  Fields f(value, {"archived_tasks"});
  ORVEL_TRY(f.check("Archive"));
  History::Archive a;
  auto archive = need(f, "archived_tasks");
  ORVEL_TRY(archive);
  ORVEL_TRY(records(*archive, a.archived_tasks));
  return a;
}

}  // namespace

Read<History> History::from_json(const Value& value) {
  if (value.is_array()) {
    if (auto t = read_tasks(value)) return History{std::move(*t)};
    return fail("history entry");
  }
  if (auto m = read_move(value)) return History{std::move(*m)};
  if (auto o = read_order(value)) return History{std::move(*o)};
  if (auto a = read_archive(value)) return History{std::move(*a)};
  if (auto l = ListHistory::from_json(value)) {
    return History{List{std::make_shared<ListHistory>(std::move(*l))}};
  }
  return fail("history entry");
}

void History::write(json::Writer& out) const {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Tasks>) {
          write_all(out, s.changes);
        } else if constexpr (std::is_same_v<S, Move>) {
          out.begin_object().key("changes");
          write_all(out, s.changes);
          out.key("targets");
          write_all(out, s.targets);
          out.key("destination_list_id").string(s.destination_list_id).end_object();
        } else if constexpr (std::is_same_v<S, Order>) {
          out.begin_object().key("task_sort").string(name(s.task_sort)).key("custom_task_order");
          write_all(out, s.custom_task_order);
          out.end_object();
        } else if constexpr (std::is_same_v<S, Archive>) {
          out.begin_object().key("archived_tasks");
          write_all(out, s.archived_tasks);
          out.end_object();
        } else {
          s.entry->write(out);
        }
      },
      shape);
}

// ---- Saved ----

Read<Saved> Saved::from_json(const Value& value) {
  Fields f(value, {"version", "revision", "environment", "account", "timezone", "voice",
                   "active_list_id", "week_start", "single_key_shortcuts", "shake_undo",
                   "completion_sounds", "task_sort", "custom_task_order", "archived_tasks",
                   "accepted_transcripts", "entry_preferences", "selected_draft", "lists", "undo",
                   "redo"});
  ORVEL_TRY(f.check("Saved"));
  Saved s;
  auto get = [&](std::string_view key) { return need(f, key); };
#define ORVEL_FIELD(key, reader, out) \
  do {                                \
    auto v_ = get(key);               \
    ORVEL_TRY(v_);                    \
    ORVEL_TRY(reader(*v_, out));      \
  } while (0)
  ORVEL_FIELD("version", u8, s.version);
  ORVEL_FIELD("revision", u64, s.revision);
  {
    auto v = get("environment");
    ORVEL_TRY(v);
    auto env = sharing::read_environment(**v);
    ORVEL_TRY(env);
    s.environment = *env;
  }
  if (const Value* v = f.get("account")) {
    auto account = account::read_account_state_tree(*v);
    ORVEL_TRY(account);
    s.account = std::move(*account);
  }
  ORVEL_FIELD("timezone", text, s.timezone);
  ORVEL_FIELD("voice", record, s.voice);
  ORVEL_FIELD("active_list_id", text, s.active_list_id);
  ORVEL_FIELD("week_start", u8, s.week_start);
  ORVEL_FIELD("single_key_shortcuts", flag, s.single_key_shortcuts);
  ORVEL_FIELD("shake_undo", flag, s.shake_undo);
  if (const Value* v = f.get("completion_sounds")) ORVEL_TRY(flag(v, s.completion_sounds));
  if (const Value* v = f.get("task_sort")) {
    auto sort = read_task_sort(*v);
    ORVEL_TRY(sort);
    s.task_sort = *sort;
  }
  if (const Value* v = f.get("custom_task_order")) ORVEL_TRY(records(v, s.custom_task_order));
  if (const Value* v = f.get("archived_tasks")) ORVEL_TRY(records(v, s.archived_tasks));
  ORVEL_FIELD("accepted_transcripts", records, s.accepted_transcripts);
  if (const Value* v = f.get("entry_preferences")) ORVEL_TRY(record(v, s.entry_preferences));
  if (const Value* v = f.get("selected_draft"); v && !v->is_null()) {
    if (!v->is_array() || v->size() != 2 || !(*v)[0].is_string() || !(*v)[1].is_string()) {
      return fail("selected draft");
    }
    s.selected_draft.emplace((*v)[0].get<std::string>(), (*v)[1].get<std::string>());
  }
  ORVEL_FIELD("lists", records, s.lists);
  ORVEL_FIELD("undo", records, s.undo);
  ORVEL_FIELD("redo", records, s.redo);
#undef ORVEL_FIELD
  return s;
}

// ---- Version probe ----

namespace {

// Reads the top-level "version" and nothing else; well-formedness and the
// nesting bound are checked for the whole text.
class VersionProbe : public nlohmann::json_sax<Value> {
 public:
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override {
    if (at_version()) return bad();
    return scalar();
  }
  bool number_unsigned(number_unsigned_t n) override {
    if (at_version()) {
      if (n > 255) return bad();
      version_ = static_cast<std::uint8_t>(n);
    }
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override {
    if (at_version()) return bad();
    return scalar();
  }
  bool string(string_t&) override {
    if (at_version()) return bad();
    return scalar();
  }
  bool binary(binary_t&) override { return bad(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0 && seen_root_) return bad();
    if (at_version()) return bad();
    seen_root_ = true;
    return enter();
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0 || at_version()) return bad();
    return enter();
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& key) override {
    version_key_ = depth_ == 1 && key == "version";
    if (version_key_) {
      if (seen_version_) return bad();
      seen_version_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<std::uint8_t> version() const { return version_; }

 private:
  bool at_version() const { return depth_ == 1 && version_key_; }
  bool scalar() {
    if (depth_ == 0) return bad();  // the root must be an object
    if (depth_ == 1) version_key_ = false;
    return true;
  }
  bool enter() {
    if (depth_ == 1) version_key_ = false;
    return ++depth_ <= kMaxNesting;
  }
  bool bad() { return false; }

  std::size_t depth_ = 0;
  bool seen_root_ = false;
  bool version_key_ = false;
  bool seen_version_ = false;
  std::optional<std::uint8_t> version_;
};

}  // namespace

Read<std::uint8_t> probe_version(std::string_view text) {
  VersionProbe probe;
  bool ok = Value::sax_parse(text.begin(), text.end(), &probe, nlohmann::json::input_format_t::json, true);
  if (!ok || !probe.version()) return fail("version");
  return *probe.version();
}

Read<std::uint8_t> version_of(const json::Value& root) {
  if (!root.is_object()) return fail("version");
  auto found = root.find("version");
  if (found == root.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > 255) return fail("version");
  return static_cast<std::uint8_t>(found->get<std::uint64_t>());
}

// ---- Base64 ----

namespace {
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kBase64.size(); ++i) t[static_cast<unsigned char>(kBase64[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kDecode = decode_table();
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  std::size_t o = 0, i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = kBase64[n >> 18];
    out[o++] = kBase64[(n >> 12) & 63];
    out[o++] = kBase64[(n >> 6) & 63];
    out[o++] = kBase64[n & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out[o++] = kBase64[n >> 18];
    out[o++] = kBase64[(n >> 12) & 63];
    out[o++] = rest == 2 ? kBase64[(n >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t pad = 0;
    if (last) pad = (text[i + 3] == '=') + (text[i + 3] == '=' && text[i + 2] == '=');
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::int8_t d = k >= 4 - pad ? 0 : kDecode[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    // Canonical: the bits the padding hides must be zero.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) return std::nullopt;
  }
  return out;
}

}  // namespace orvel::workspace
