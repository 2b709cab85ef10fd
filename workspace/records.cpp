/*
 * Reads and writes the records of the workspace file, and handles the base64 text that holds list
 * documents. Each object reader passes its fields to one `ObjectReader` with a table of permitted
 * keys, and returns the record only after `finish` accepts it. Writers stream records back as JSON
 * text, and larger records call the readers and writers of the smaller ones inside them. A file's
 * version can be learned from the raw text alone, before a tree is built. The base64 part encodes,
 * decodes, checks and searches documents in their text form.
 */
#include "workspace/records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <span>

#include <nlohmann/json.hpp>

#include "account/state.h"
#include "records/object_reader.h"
#include "base/fail.h"

namespace orvel::workspace {
namespace {

using json::Value;

std::unexpected<std::string> invalid(std::string_view what) {
  return std::unexpected("invalid " + std::string(what));
}

// The file's records refuse every key that is not their own, before any
// field is read.
std::string not_object(const json::ObjectRules& rules, std::string_view, const json::Value&) { return "invalid " + std::string(rules.name); }
std::string missing(const json::ObjectRules&, std::string_view key, const json::Value&) {
  return "missing field `" + std::string(key) + "`";
}
std::string foreign(const json::ObjectRules& rules, std::string_view key, const json::Value&) {
  return "unknown field `" + std::string(key) + "` in " + std::string(rules.name);
}

// A span does not own the keys, so the array passed in must live as long as the rules do; the key
// arrays in this code are constants at namespace scope.
constexpr json::ObjectRules rules(std::string_view name, std::span<const std::string_view> keys) {
  return {name, keys, json::UnknownKeys::refuse, not_object, missing, foreign};
}

constexpr json::String kText{"invalid text"};
constexpr json::Bool kFlag{"invalid flag"};
constexpr json::Integer<std::uint64_t> kUnsigned{"invalid unsigned integer"};
constexpr json::Integer<std::uint8_t> kCounter{"invalid unsigned integer", "invalid small counter"};
constexpr json::Integer<std::int64_t> kTime{"invalid time"};
constexpr json::ArrayOf kTexts{"invalid array", kText};

template <typename T>
constexpr json::ArrayOf kRecords{"invalid array", [](const Value& e) { return T::from_json(e); }};

template <typename T>
void write_all(json::Writer& out, const std::vector<T>& items) {
  out.begin_array();
  for (const auto& item : items) item.write(out);
  out.end_array();
}

// An absent task is written as null and not left out, so both sides of a change show in the file.
void write_task(json::Writer& out, const std::optional<Task>& task) {
  if (task) out.raw(task->to_json());
  else out.null();
}

}  // namespace

// ---- Target ----

constexpr std::array<std::string_view, 2> kTargetKeys = {"list_id", "task_id"};
// Unknown keys are refused, so a key added to `write` must be added to the key array too, or the
// record can no longer read its own output. This holds for the other records below as well.
constexpr json::ObjectRules kTargetRules = rules("Target", kTargetKeys);

// No field call is checked by itself; `finish` gives the verdict, and on failure the half-filled
// record is dropped. The other object readers follow the same pattern.
Read<Target> Target::from_json(const Value& value) {
  json::ObjectReader r(value, kTargetRules);
  Target t;
  r.required("list_id", t.list_id, kText);
  r.required("task_id", t.task_id, kText);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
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
  return invalid("task sort");
}

// ---- EntryPreferences ----

constexpr std::array<std::string_view, 3> kEntryKeys = {"recent_list_ids", "alarm", "repeat"};
constexpr json::ObjectRules kEntryRules = rules("EntryPreferences", kEntryKeys);

Read<EntryPreferences> EntryPreferences::from_json(const Value& value) {
  json::ObjectReader r(value, kEntryRules);
  EntryPreferences p;
  r.required("recent_list_ids", p.recent_list_ids, kTexts);
  r.required("alarm", p.alarm, json::Named{"invalid alarm", alarm_from_name});
  r.required("repeat", p.repeat, json::Named{"invalid repeat", repeat_from_name});
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return p;
}

void EntryPreferences::write(json::Writer& out) const {
  out.begin_object().key("recent_list_ids").begin_array();
  for (const auto& id : recent_list_ids) out.string(id);
  out.end_array().key("alarm").string(name(alarm)).key("repeat").string(name(repeat)).end_object();
}

// ---- TranscriptReceipt ----

constexpr std::array<std::string_view, 3> kReceiptKeys = {"session_id", "list_id", "draft_id"};
constexpr json::ObjectRules kReceiptRules = rules("TranscriptReceipt", kReceiptKeys);

Read<TranscriptReceipt> TranscriptReceipt::from_json(const Value& value) {
  json::ObjectReader r(value, kReceiptRules);
  TranscriptReceipt t;
  r.required("session_id", t.session_id, kText);
  r.required("list_id", t.list_id, kText);
  r.required("draft_id", t.draft_id, kText);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return t;
}

void TranscriptReceipt::write(json::Writer& out) const {
  out.begin_object()
      .key("session_id").string(session_id)
      .key("list_id").string(list_id)
      .key("draft_id").string(draft_id)
      .end_object();
}

// ---- ArchivedTask ----

constexpr std::array<std::string_view, 4> kArchivedKeys = {"list_id", "task_id", "completed_at", "order"};
constexpr json::ObjectRules kArchivedRules = rules("ArchivedTask", kArchivedKeys);

Read<ArchivedTask> ArchivedTask::from_json(const Value& value) {
  json::ObjectReader r(value, kArchivedRules);
  ArchivedTask a;
  r.required("list_id", a.list_id, kText);
  r.required("task_id", a.task_id, kText);
  r.optional("completed_at", a.completed_at, kTime);
  r.required("order", a.order, kUnsigned);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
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
  // An absent time is an explicit null, so the key is present in every case. Both branches are
  // wrapped in `Value` because a number and a null have no common type.
  v["completed_at"] = completed_at ? Value(*completed_at) : Value(nullptr);
  v["order"] = order;
  return v;
}

// ---- SnapshotCursor ----

constexpr std::array<std::string_view, 5> kCursorKeys = {"revision", "environment", "account", "device",
                                                        "heads"};
constexpr json::ObjectRules kCursorRules = rules("SnapshotCursor", kCursorKeys);

namespace {

// Reads list ids mapped to their head hashes, such as `{"a":["h1","h2"]}`. The first entry that is
// not an array of texts fails the whole map, and the lists read before it are dropped.
Read<std::map<std::string, std::vector<std::string>>> read_heads(const Value& value) {
  std::map<std::string, std::vector<std::string>> heads;
  for (const auto& [list, hashes] : value.items()) {
    auto read = kTexts(hashes);
    if (!read) return pass(std::move(read));
    heads[list] = std::move(*read);
  }
  return heads;
}

}  // namespace

Read<SnapshotCursor> SnapshotCursor::from_json(const Value& value) {
  json::ObjectReader r(value, kCursorRules);
  SnapshotCursor c;
  r.required("revision", c.revision, kUnsigned);
  r.required("environment", c.environment, sharing::read_environment);
  r.optional("account", c.account, kText);
  r.optional("device", c.device, kText);
  r.required("heads", c.heads, json::ObjectOf{"invalid heads", read_heads});
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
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

constexpr std::array<std::string_view, 7> kSavedListKeys = {"id",          "document",   "colour",       "visible",
                                                           "environment", "capability", "native_grants"};
constexpr json::ObjectRules kSavedListRules = rules("SavedList", kSavedListKeys);

// `colour` and `capability` are accepted here, but `write_document` emits neither, so they do not
// survive a load and save of this record. The document is taken as text; nothing here checks that
// it is base64.
Read<SavedList> SavedList::from_json(const Value& value) {
  json::ObjectReader r(value, kSavedListRules);
  SavedList s;
  r.required("id", s.id, kText);
  r.required("document", s.document, kText);
  r.optional("colour", s.colour, kText);
  r.required("visible", s.visible, kFlag);
  r.required("environment", s.environment, sharing::read_environment);
  r.optional("capability", s.capability, kText);
  r.required("native_grants", s.native_grants, kRecords<Reminder>);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return s;
}

void SavedList::write(json::Writer& out) const { write_document(out, document, false); }

// Takes the document's text as an argument, so a caller can write the record with a text other
// than the one in `document`. `plain` only chooses the writer call for that text; the rest of the
// record is the same either way.
void SavedList::write_document(json::Writer& out, std::string_view text, bool plain) const {
  out.begin_object().key("id").string(id).key("document");
  if (plain) out.borrow_string(text);
  else out.string(text);
  out.key("visible").boolean(visible)
      .key("environment").string(sharing::environment_name(environment))
      .key("native_grants").begin_array();
  for (const auto& grant : native_grants) out.raw(grant.to_json());
  out.end_array().end_object();
}

// ---- TaskChange ----

constexpr std::array<std::string_view, 4> kChangeKeys = {"list_id", "before", "after", "custom_rank"};
constexpr json::ObjectRules kChangeRules = rules("TaskChange", kChangeKeys);

Read<TaskChange> TaskChange::from_json(const Value& value) {
  json::ObjectReader r(value, kChangeRules);
  TaskChange c;
  r.required("list_id", c.list_id, kText);
  r.optional("before", c.before, Task::from_json);
  r.optional("after", c.after, Task::from_json);
  r.optional("custom_rank", c.custom_rank, kUnsigned);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return c;
}

void TaskChange::write(json::Writer& out) const {
  out.begin_object().key("list_id").string(list_id).key("before");
  write_task(out, before);
  out.key("after");
  write_task(out, after);
  // Unlike the two tasks, which become null, a missing rank leaves its key out of the record.
  if (custom_rank) out.key("custom_rank").unsigned_integer(*custom_rank);
  out.end_object();
}

// ---- RemovedList ----

constexpr std::array<std::string_view, 7> kRemovedKeys = {
    "list", "position", "was_active", "selected_draft", "accepted_transcripts", "custom_ranks", "archived_tasks"};
constexpr json::ObjectRules kRemovedRules = rules("RemovedList", kRemovedKeys);

namespace {

// A rank is saved as a pair such as `[3,"t1"]`, not as an object. The size is checked first
// because indexing past the end of a constant JSON array is undefined in nlohmann.
Read<std::pair<std::uint64_t, std::string>> read_rank(const Value& pair) {
  if (!pair.is_array() || pair.size() != 2) return invalid("rank pair");
  auto rank = kUnsigned(pair[0]);
  if (!rank) return pass(std::move(rank));
  auto id = kText(pair[1]);
  if (!id) return pass(std::move(id));
  return std::pair{*rank, std::move(*id)};
}

}  // namespace

Read<RemovedList> RemovedList::from_json(const Value& value) {
  json::ObjectReader r(value, kRemovedRules);
  RemovedList l;
  r.required("list", l.list, SavedList::from_json);
  r.required("position", l.position, kUnsigned);
  r.required("was_active", l.was_active, kFlag);
  r.optional("selected_draft", l.selected_draft, kText);
  r.required("accepted_transcripts", l.accepted_transcripts, kRecords<TranscriptReceipt>);
  r.required("custom_ranks", l.custom_ranks, json::ArrayOf{"invalid array", read_rank});
  r.defaulted("archived_tasks", l.archived_tasks, kRecords<ArchivedTask>);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return l;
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
  // The order inside each pair must match `read_rank`, which takes the number from index 0 and the
  // id from index 1.
  for (const auto& [rank, id] : custom_ranks) out.begin_array().unsigned_integer(rank).string(id).end_array();
  out.end_array().key("archived_tasks");
  write_all(out, archived_tasks);
  out.end_object();
}

// ---- ListHistory ----

constexpr std::array<std::string_view, 3> kListHistoryKeys = {"list_id", "removed", "replacement"};
constexpr json::ObjectRules kListHistoryRules = rules("ListHistory", kListHistoryKeys);

Read<ListHistory> ListHistory::from_json(const Value& value) {
  json::ObjectReader r(value, kListHistoryRules);
  ListHistory h;
  r.required("list_id", h.list_id, kText);
  r.optional("removed", h.removed, RemovedList::from_json);
  r.optional("replacement", h.replacement, SavedList::from_json);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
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
  auto changes = kRecords<TaskChange>(value);
  if (!changes) return pass(std::move(changes));
  return History::Tasks{std::move(*changes)};
}

constexpr std::array<std::string_view, 3> kMoveKeys = {"changes", "targets", "destination_list_id"};
constexpr json::ObjectRules kMoveRules = rules("Move", kMoveKeys);

Read<History::Move> read_move(const Value& value) {
  json::ObjectReader r(value, kMoveRules);
  History::Move m;
  r.required("changes", m.changes, kRecords<TaskChange>);
  r.required("targets", m.targets, kRecords<Target>);
  r.required("destination_list_id", m.destination_list_id, kText);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return m;
}

constexpr std::array<std::string_view, 2> kOrderKeys = {"task_sort", "custom_task_order"};
constexpr json::ObjectRules kOrderRules = rules("Order", kOrderKeys);

Read<History::Order> read_order(const Value& value) {
  json::ObjectReader r(value, kOrderRules);
  History::Order o;
  r.required("task_sort", o.task_sort, read_task_sort);
  r.required("custom_task_order", o.custom_task_order, kRecords<Target>);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return o;
}

constexpr std::array<std::string_view, 1> kArchiveKeys = {"archived_tasks"};
constexpr json::ObjectRules kArchiveRules = rules("Archive", kArchiveKeys);

Read<History::Archive> read_archive(const Value& value) {
  json::ObjectReader r(value, kArchiveRules);
  History::Archive a;
  r.required("archived_tasks", a.archived_tasks, kRecords<ArchivedTask>);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return a;
}

}  // namespace

// The file carries no tag for the shape. An array means task changes; an object is tried as each
// record in turn. This works because the readers refuse foreign keys and the required keys differ:
// `{"archived_tasks":[]}` fails as a move and as an order, and is taken as an archive. A new shape
// needs a set of keys that none of the others accepts. The errors of the failed tries are dropped,
// and a value that fits none gets one general message.
Read<History> History::from_json(const Value& value) {
  if (value.is_array()) {
    if (auto t = read_tasks(value)) return History{std::move(*t)};
    return invalid("history entry");
  }
  if (auto m = read_move(value)) return History{std::move(*m)};
  if (auto o = read_order(value)) return History{std::move(*o)};
  if (auto a = read_archive(value)) return History{std::move(*a)};
  if (auto l = ListHistory::from_json(value)) {
    return History{List{std::make_shared<ListHistory>(std::move(*l))}};
  }
  return invalid("history entry");
}

// Writes each shape in the form `from_json` tells apart. The final branch takes whatever is not
// named before it, which is the list shape, so a new shape needs its own branch ahead of it.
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

namespace {

// The count is spelled out and must match the names: a smaller one does not compile, and a larger
// one leaves an empty key in the table.
constexpr std::array<std::string_view, 20> kSavedKeys = {
    "version",        "revision",          "environment",       "account",           "timezone",
    "voice",          "active_list_id",    "week_start",        "single_key_shortcuts", "shake_undo",
    "completion_sounds", "task_sort",      "custom_task_order", "archived_tasks",    "accepted_transcripts",
    "entry_preferences", "selected_draft", "lists",             "undo",              "redo"};
constexpr json::ObjectRules kSavedRules = rules("Saved", kSavedKeys);

Read<std::pair<std::string, std::string>> read_selected_draft(const Value& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return invalid("selected draft");
  return std::pair{v[0].get<std::string>(), v[1].get<std::string>()};
}

}  // namespace

// Only the shape of each entry is checked here. Rules between entries, such as whether
// `active_list_id` names one of `lists`, are not looked at.
Read<Saved> Saved::from_json(const Value& value) {
  json::ObjectReader r(value, kSavedRules);
  Saved s;
  r.required("version", s.version, kCounter);
  r.required("revision", s.revision, kUnsigned);
  r.required("environment", s.environment, sharing::read_environment);
  r.defaulted("account", s.account, account::read_account_state_tree);
  r.required("timezone", s.timezone, kText);
  r.required("voice", s.voice, VoiceSettings::from_json);
  r.required("active_list_id", s.active_list_id, kText);
  r.required("week_start", s.week_start, kCounter);
  r.required("single_key_shortcuts", s.single_key_shortcuts, kFlag);
  r.required("shake_undo", s.shake_undo, kFlag);
  r.defaulted("completion_sounds", s.completion_sounds, kFlag);
  r.defaulted("task_sort", s.task_sort, read_task_sort);
  r.defaulted("custom_task_order", s.custom_task_order, kRecords<Target>);
  r.defaulted("archived_tasks", s.archived_tasks, kRecords<ArchivedTask>);
  r.required("accepted_transcripts", s.accepted_transcripts, kRecords<TranscriptReceipt>);
  r.defaulted("entry_preferences", s.entry_preferences, EntryPreferences::from_json);
  r.optional("selected_draft", s.selected_draft, read_selected_draft);
  r.required("lists", s.lists, kRecords<SavedList>);
  r.required("undo", s.undo, kRecords<History>);
  r.required("redo", s.redo, kRecords<History>);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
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
  // nlohmann reports negative integers here and the others as unsigned, so a version of -3 ends
  // the parse.
  bool number_integer(number_integer_t) override {
    if (at_version()) return bad();
    return scalar();
  }
  bool number_unsigned(number_unsigned_t n) override {
    if (at_version()) {
      // Tested before the cast, which would otherwise turn 256 into 0.
      if (n > 255) return bad();
      version_ = static_cast<std::uint8_t>(n);
    }
    return scalar();
  }
  // A version written as 3.0 arrives as a float and is refused, even though its value is whole.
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
    // The version test must come before `enter`, which clears `version_key_`: swapped, an object
    // given as the version would pass.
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
  // Only a key directly in the root counts: in `{"version":3,"x":{"version":9}}` the inner one is
  // at depth 2 and the result is 3. A second `version` in the root is refused, so the answer never
  // depends on which of two comes last.
  bool key(string_t& key) override {
    version_key_ = depth_ == 1 && key == "version";
    if (version_key_) {
      if (seen_version_) return bad();
      seen_version_ = true;
    }
    return true;
  }
  // Returning false ends the parse with false, so malformed text becomes an ordinary error result
  // and no exception.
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
    return ++depth_ <= json::max_depth;
  }
  bool bad() { return false; }

  std::size_t depth_ = 0;
  bool seen_root_ = false;
  bool version_key_ = false;
  bool seen_version_ = false;
  std::optional<std::uint8_t> version_;
};

}  // namespace

// Finds the version without building the tree. The last argument makes the parse strict, so text
// after the closing brace fails as well.
Read<std::uint8_t> probe_version(std::string_view text) {
  VersionProbe probe;
  bool ok = Value::sax_parse(text.begin(), text.end(), &probe, nlohmann::json::input_format_t::json, true);
  if (!ok || !probe.version()) return invalid("version");
  return *probe.version();
}

// Same range as `probe_version`, for a tree already built. Negative and fractional numbers are not
// stored as unsigned, so one type test refuses both.
Read<std::uint8_t> version_of(const json::Value& root) {
  if (!root.is_object()) return invalid("version");
  auto found = root.find("version");
  if (found == root.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > 255) return invalid("version");
  return static_cast<std::uint8_t>(found->get<std::uint64_t>());
}

// ---- Base64 ----

namespace {
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time as the reverse of the alphabet. Everything else, `=` included, maps to -1,
// which the decoder finds by its sign.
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
  // Every started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize((bytes.size() + 2) / 3 * 4);
  std::size_t o = 0, i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indexes. `Man` is 0x4D616E, which
    // splits into 19, 22, 5 and 46 and gives `TWFu`.
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = kBase64[n >> 18];
    out[o++] = kBase64[(n >> 12) & 63];
    out[o++] = kBase64[(n >> 6) & 63];
    out[o++] = kBase64[n & 63];
  }
  // One or two bytes are left. The unused low bits stay zero, as `base64_decode` demands: the
  // single byte `M` gives `TQ==`.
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

// Accepts only the one padded spelling that `base64_encode` would produce; whitespace, missing
// padding and foreign characters give no result.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Must come before the padding count, which reads the last character.
  if (text.empty()) return std::vector<std::uint8_t>();
  // Counts 0, 1 or 2; an `=` anywhere else is caught by the table.
  const std::size_t pad = (text.back() == '=') + (text.back() == '=' && text[text.size() - 2] == '=');
  // Sized once and written in place: the lists' documents are megabytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 - pad);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  const std::size_t whole = text.size() / 4 - (pad ? 1 : 0);
  for (std::size_t q = 0; q < whole; ++q, in += 4) {
    const std::int8_t a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
    // A single -1 makes the combined value negative, so one test covers all four characters.
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t n = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
    *o++ = static_cast<std::uint8_t>(n >> 16);
    *o++ = static_cast<std::uint8_t>(n >> 8);
    *o++ = static_cast<std::uint8_t>(n);
  }
  // `TQ==` holds the values 19 and 16, so n is 0x4D0000 and one byte comes out. `TR==` gives
  // 0x4D1000: the byte is the same, but the hidden bits are not zero, so it is refused and each
  // byte string keeps one spelling.
  if (pad) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::int8_t d = k >= 4 - pad ? 0 : kDecode[in[k]];
      if (d < 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(d);
    }
    *o++ = static_cast<std::uint8_t>(n >> 16);
    if (pad < 2) *o++ = static_cast<std::uint8_t>(n >> 8);
    // Canonical: the bits the padding hides must be zero.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) return std::nullopt;
  }
  return out;
}

namespace {
// Outside the alphabet, by compares instead of the table, so that loops over
// it vectorise.
bool outside_alphabet(unsigned char c) {
  // The subtraction wraps for a character below the range: `@` minus `A` becomes 255, so one
  // compare tests both ends.
  return static_cast<unsigned char>(c - 'A') >= 26 && static_cast<unsigned char>(c - 'a') >= 26 &&
         static_cast<unsigned char>(c - '0') >= 10 && c != '+' && c != '/';
}
}  // namespace

// True exactly when `base64_decode` would give a result, but without storing the bytes.
bool base64_valid(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  const std::size_t pad = (text.back() == '=') + (text.back() == '=' && text[text.size() - 2] == '=');
  const std::size_t body = text.size() - (pad ? 4 : 0);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Blocks without an early exit and compares instead of the table, so
  // that the compiler can vectorise them.
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock <= body; i += kBlock) {
    unsigned char any = 0;
    for (std::size_t k = 0; k < kBlock; ++k) any |= outside_alphabet(in[i + k]);
    if (any) return false;
  }
  for (; i < body; ++i)
    if (outside_alphabet(in[i])) return false;
  if (!pad) return true;
  // The last group decoded alone carries its checks of the padding.
  return base64_decode(text.substr(body)).has_value();
}

// Tells for each text whether it occurs in the decoded bytes, decoding only where a match is
// likely. A text shorter than 8 bytes gets an empty answer, as it cannot cover two whole groups at
// every placement. Invalid base64 gives no result at all, even when every text was found early.
std::optional<std::vector<std::optional<bool>>> base64_holds(std::string_view base64,
                                                           std::span<const std::string_view> texts) {
  if (base64.size() % 4 != 0) return std::nullopt;
  std::vector<std::optional<bool>> out(texts.size());
  const std::size_t pad = base64.ends_with("==") ? 2 : base64.ends_with('=') ? 1 : 0;
  const std::size_t size = base64.size() / 4 * 3 - pad;
  // Each placement of a text covers pairs of whole groups, the first pair
  // 0, 1 or 2 bytes in and each next one 3 bytes on; their eight characters
  // are what the text alone gives them. Two groups, so that the ids,
  // hexadecimal as so much of a document is, seldom meet their anchor by
  // chance. A text that covers `stride` + 1 whole groups at every placement
  // has a pair starting at a multiple of `stride` within its first
  // 3 * `stride` bytes, so only those pairs are looked up.
  struct Anchor {
    std::uint32_t first, second;
    std::uint64_t pair;  // both, as the text's eight bytes read
    std::size_t text;
    std::size_t lead;  // bytes of the text before the pair
  };
  // The shortest searchable text sets the stride for all. A stride of 8 needs 29 bytes and 4 needs
  // 17, so a text of 20 bytes lowers it to 4. Eight bytes are the least for a stride of 1; a
  // shorter text would drive it to 0, so it is left out.
  std::size_t stride = 8;
  for (const std::string_view text : texts)
    if (text.size() >= 8)
      while (text.size() < 3 * stride + 5) stride /= 2;
  std::vector<Anchor> anchors;
  std::size_t left = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].size() < 8) continue;
    out[i] = false;
    ++left;
    // One anchor for each place the pair can begin inside the text. The largest lead is 3 *
    // `stride` - 1, and the 6 bytes read from there still fit, since the text has at least 3 *
    // `stride` + 5.
    for (std::size_t lead = 0; lead < 3 * stride; ++lead) {
      const auto* from = reinterpret_cast<const std::uint8_t*>(texts[i].data()) + lead;
      const std::string chars = base64_encode(std::span(from, 6));
      Anchor a{0, 0, 0, i, lead};
      // Both sides are copied from characters in the same way, so the byte order of the machine
      // does not affect the comparison.
      std::memcpy(&a.first, chars.data(), 4);
      std::memcpy(&a.second, chars.data() + 4, 4);
      std::memcpy(&a.pair, chars.data(), 8);
      anchors.push_back(a);
    }
  }
  // Confirms a possible match of the pair at group g. With g = 5 and a lead of 4, the text would
  // begin at byte 15 - 4 = 11; the test against `a.lead` comes first, as the unsigned subtraction
  // would otherwise wrap below zero.
  auto check = [&](std::size_t g, std::uint32_t first, std::uint32_t second) {
    for (const Anchor& a : anchors) {
      if (a.first != first || a.second != second || *out[a.text] || 3 * g < a.lead) continue;
      const std::string_view text = texts[a.text];
      const std::size_t at = 3 * g - a.lead;
      if (at + text.size() > size) continue;
      // The groups the text would cover, decoded and compared whole.
      const std::size_t from = at / 3 * 4, to = std::min(base64.size(), (at + text.size() + 2) / 3 * 4);
      // For 10 bytes at byte 11 the slice runs from character 12 up to 28, the groups for bytes 9
      // to 20; the text then starts at 11 % 3 = 2 in the result.
      auto bytes = base64_decode(base64.substr(from, to - from));
      if (!bytes || !std::equal(text.begin(), text.end(), bytes->begin() + static_cast<std::ptrdiff_t>(at % 3),
                                [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }))
        continue;
      out[a.text] = true;
      --left;
    }
  };
  // Each pair of groups is first looked up in a filter of the anchors'
  // pairs, a block at a time without a branch; only a block with a pair
  // the filter holds is looked at closely.
  constexpr std::size_t kBlock = 64, kSlots = std::size_t{1} << 16;
  // Takes the top 16 bits of the product, so the slot is below `kSlots`. Two pairs may share one,
  // which costs a closer look but cannot hide a match.
  auto slot = [](std::uint64_t pair) { return static_cast<std::size_t>((pair * 0x9E3779B97F4A7C15ULL) >> 48); };
  std::vector<std::uint64_t> filter(kSlots / 64);
  for (const Anchor& a : anchors) {
    const std::size_t at = slot(a.pair);
    filter[at / 64] |= std::uint64_t{1} << (at % 64);
  }
  const std::size_t groups = base64.size() / 4;
  std::size_t g = 0;
  // The last group starts no pair, so 100 groups make 99 pairs: one block of 64 and one of 35,
  // leaving g at 99. The search also stops once every text is found.
  while (left > 0 && g + 1 < groups) {
    // Pair k is groups g + k and g + k + 1.
    const std::size_t pairs = std::min(kBlock, groups - 1 - g);
    const char* chars = base64.data() + 4 * g;
    // The block's first groups are checked here, the last group after.
    unsigned char outside = 0;
    // Padding at the end does not trip this, as the final group is never the first of a pair.
    for (std::size_t i = 0; i < 4 * pairs; ++i) outside |= outside_alphabet(static_cast<unsigned char>(chars[i]));
    if (outside) return std::nullopt;
    std::uint64_t any = 0;
    // Blocks start at multiples of 64, so of the stride too.
    for (std::size_t k = 0; k < pairs; k += stride) {
      std::uint64_t pair;
      std::memcpy(&pair, chars + 4 * k, 8);
      const std::size_t at = slot(pair);
      // Moves the wanted bit to position 0; the bits above it belong to other slots, hence the
      // mask in the test after the loop.
      any |= filter[at / 64] >> (at % 64);
    }
    if (any & 1) {
      // Looks at every pair, not just the multiples of the stride; `check` compares the whole
      // text, so extra candidates do no harm.
      for (std::size_t k = 0; k < pairs && left > 0; ++k) {
        std::uint32_t first, second;
        std::memcpy(&first, chars + 4 * k, 4);
        std::memcpy(&second, chars + 4 * k + 4, 4);
        check(g + k, first, second);
      }
    }
    g += pairs;
  }
  // Checks what the blocks did not: the last group with its padding, more if every text was found
  // early, and the whole input when nothing was searched for.
  if (!base64_valid(base64.substr(std::min(base64.size(), 4 * g)))) return std::nullopt;
  return out;
}

}  // namespace orvel::workspace
