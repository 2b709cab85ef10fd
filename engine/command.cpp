#include "engine/command.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "records/object_reader.h"
#include "base/fail.h"

namespace orvel::workspace {
namespace {

using json::Value;

constexpr std::array<std::string_view, std::variant_size_v<Command::Op>> kOpNames = {
    "snapshot",     "search",         "create_list",   "update_list",     "delete_list",
    "undo_list_deletion", "reorder_lists", "set_environment", "save_draft", "discard_draft",
    "publish_draft", "update_task",   "set_task_status", "set_pinned",    "delete_tasks",
    "move_tasks",   "reorder_tasks",  "archive_tasks", "set_recurrence",  "set_reminder",
    "set_alarm",    "undo",           "redo",          "preferences",     "parse",
    "timezone",     "entry"};

// One member of the request object, kept before the op is known.
struct Member {
  std::string key;
  Value value;
  // A key repeated in an object somewhere inside the value.
  bool nested_duplicate = false;
};

// Builds the request's members from the parser's events, enforcing the
// nesting limit, a top-level object and a single "cursor".
class RequestReader {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  std::vector<Member> members;
  std::optional<Value> cursor;
  bool revision_only = false;

  bool null() { return place(Value(nullptr)); }
  bool boolean(bool b) { return place(Value(b)); }
  bool number_integer(number_integer_t n) { return place(Value(n)); }
  bool number_unsigned(number_unsigned_t n) { return place(Value(n)); }
  bool number_float(number_float_t n, const string_t&) { return place(Value(n)); }
  bool string(string_t& s) { return place(Value(std::move(s))); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (++depth_ > kMaxRequestNesting) return false;
    if (depth_ == 1) return true;
    return open(Value::object());
  }
  bool start_array(std::size_t) {
    if (++depth_ > kMaxRequestNesting) return false;
    if (depth_ == 1) return false;  // the request must be an object
    return open(Value::array());
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (depth_ == 1) {
      members.push_back(Member{std::move(k), Value(), false});
      return true;
    }
    Value& parent = *stack_.back();
    if (parent.contains(k)) members.back().nested_duplicate = true;
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // Moves a top-level "cursor" and "answer" out of the members; a second
  // one of either, or an answer other than "revision", fails.
  bool split_cursor() {
    std::optional<Value> found;
    std::optional<Value> wanted;
    std::vector<Member> rest;
    for (auto& m : members) {
      if (m.key == "cursor") {
        if (found) return false;
        found = std::move(m.value);
      } else if (m.key == "answer") {
        if (wanted || m.value != "revision") return false;
        wanted = std::move(m.value);
      } else {
        rest.push_back(std::move(m));
      }
    }
    members = std::move(rest);
    if (found && !found->is_null()) cursor = std::move(found);
    revision_only = wanted.has_value();
    return true;
  }

 private:
  Value* insert(Value v) {
    if (stack_.empty()) {
      members.back().value = std::move(v);
      return &members.back().value;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Value& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool place(Value v) {
    if (depth_ == 0) return false;  // a scalar as the whole request
    insert(std::move(v));
    return true;
  }
  bool open(Value v) {
    stack_.push_back(insert(std::move(v)));
    return true;
  }
  bool close() {
    if (depth_-- > 1) stack_.pop_back();
    return true;
  }

  std::size_t depth_ = 0;
  std::vector<Value*> stack_;  // open containers below the request object
  std::string key_;
};

// Every failure of a request is the one invalid-command sentence.
std::string invalid_command(const json::ObjectRules&, std::string_view, const json::Value&) { return std::string(kInvalidCommand); }

// The op's fields are the keys its reader reads; any other key fails.
constexpr json::ObjectRules kFieldRules{
    "request", {}, json::UnknownKeys::refuse, invalid_command, invalid_command, invalid_command};

using Fields = json::ObjectReader;

template <typename T>
using Got = Result<T>;

constexpr json::String text{kInvalidCommand};
constexpr json::Bool boolean{kInvalidCommand};
constexpr json::Integer<std::uint8_t> byte{kInvalidCommand};
constexpr json::ArrayOf texts{kInvalidCommand, text};
constexpr json::ArrayOf targets{kInvalidCommand, [](const Value& v) { return Target::from_json(v); }};

Got<std::map<std::string, std::vector<Value>>> expectations(const Value& v) {
  if (!v.is_object()) return fail(kInvalidCommand);
  std::map<std::string, std::vector<Value>> out;
  for (const auto& [key, item] : v.items()) {
    if (!item.is_array()) return fail(kInvalidCommand);
    out[key] = std::vector<Value>(item.begin(), item.end());
  }
  return out;
}
Got<SharedDraft> shared_draft(const Value& v) { return SharedDraft::from_json(v); }
Got<TaskView> task_view(const Value& v) { return TaskView::from_value(v); }
Got<VoiceSettings> voice(const Value& v) { return VoiceSettings::from_json(v); }

void read(Fields& f, Command::Search& c) { f.required("query", c.query, text); }
void read(Fields& f, Command::CreateList& c) {
  f.required("name", c.name, text);
  f.required("colour", c.colour, text);
}
void read(Fields& f, Command::UpdateList& c) {
  f.required("list_id", c.list_id, text);
  f.optional("name", c.name, text);
  f.optional("colour", c.colour, text);
  f.optional("visible", c.visible, boolean);
}
void read(Fields& f, Command::DeleteList& c) { f.required("list_id", c.list_id, text); }
void read(Fields& f, Command::UndoListDeletion& c) {
  f.required("list_id", c.list_id, text);
  f.defaulted("protected_list_ids", c.protected_list_ids, texts);
}
void read(Fields& f, Command::ReorderLists& c) { f.required("list_ids", c.list_ids, texts); }
void read(Fields& f, Command::SetEnvironment& c) { f.required("environment", c.environment, sharing::read_environment); }
void read(Fields& f, Command::SaveDraft& c) {
  f.required("draft", c.draft, shared_draft);
  f.optional("original", c.original, shared_draft);
  f.optional("transcript_session", c.transcript_session, text);
  f.defaulted("resolve_conflicts", c.resolve_conflicts, boolean);
  f.optional("expected_conflicts", c.expected_conflicts, expectations);
}
void read(Fields& f, Command::DiscardDraft& c) { f.required("original", c.original, shared_draft); }
void read(Fields& f, Command::PublishDraft& c) { f.required("draft", c.draft, shared_draft); }
void read(Fields& f, Command::UpdateTask& c) {
  f.required("list_id", c.list_id, text);
  f.required("task_id", c.task_id, text);
  f.required("original", c.original, task_view);
  f.required("draft", c.draft, shared_draft);
}
void read(Fields& f, Command::SetTaskStatus& c) {
  f.required("targets", c.targets, targets);
  f.required("status", c.status, read_task_status);
}
void read(Fields& f, Command::SetPinned& c) {
  f.required("targets", c.targets, targets);
  f.required("pinned", c.pinned, boolean);
}
void read(Fields& f, Command::DeleteTasks& c) { f.required("targets", c.targets, targets); }
void read(Fields& f, Command::MoveTasks& c) {
  f.required("targets", c.targets, targets);
  f.required("destination_list_id", c.destination_list_id, text);
}
void read(Fields& f, Command::ReorderTasks& c) { f.required("targets", c.targets, targets); }
void read(Fields& f, Command::ArchiveTasks& c) { f.required("targets", c.targets, targets); }
void read(Fields& f, Command::SetRecurrence& c) {
  f.required("targets", c.targets, targets);
  f.required("repeat", c.repeat, read_repeat);
}
void read(Fields& f, Command::SetReminder& c) {
  f.required("targets", c.targets, targets);
  f.required("due", c.due, json::read_i64);
}
void read(Fields& f, Command::SetAlarm& c) {
  f.required("targets", c.targets, targets);
  f.required("alarm", c.alarm, read_alarm);
}
void read(Fields& f, Command::Undo& c) { f.defaulted("protected_list_ids", c.protected_list_ids, texts); }
void read(Fields& f, Command::Redo& c) { f.defaulted("protected_list_ids", c.protected_list_ids, texts); }
void read(Fields& f, Command::Preferences& c) {
  f.optional("voice", c.voice, voice);
  f.optional("week_start", c.week_start, byte);
  f.optional("active_list_id", c.active_list_id, text);
  f.optional("single_key_shortcuts", c.single_key_shortcuts, boolean);
  f.optional("shake_undo", c.shake_undo, boolean);
  f.optional("completion_sounds", c.completion_sounds, boolean);
  f.optional("task_sort", c.task_sort, read_task_sort);
}
void read(Fields& f, Command::Parse& c) {
  f.required("text", c.text, text);
  f.optional("timezone", c.timezone, text);
  f.optional("alarm", c.alarm, read_alarm);
  f.optional("repeat", c.repeat, read_repeat);
}
void read(Fields& f, Command::Timezone& c) { f.required("timezone", c.timezone, text); }
void read(Fields& f, Command::Entry& c) {
  f.required("text", c.text, text);
  f.optional("list_id", c.list_id, text);
  f.optional("request_id", c.request_id, text);
  f.optional("timezone", c.timezone, text);
}

// The members other than "op" as one object, and what repeated in them.
struct Body {
  Value object = Value::object();
  bool repeated = false;                    // a key given twice
  std::vector<std::string> repeated_inside;  // keys whose value repeats a key inside
};

Body body_of(std::vector<Member>& members) {
  Body body;
  for (auto& m : members) {
    if (body.object.contains(m.key)) body.repeated = true;
    if (m.nested_duplicate) body.repeated_inside.push_back(m.key);
    body.object[m.key] = std::move(m.value);
  }
  return body;
}

template <std::size_t I>
std::optional<Command::Op> read_op(const Body& body) {
  using Op = std::variant_alternative_t<I, Command::Op>;
  Op op;
  if constexpr (I == 0) {
    return Command::Op(std::in_place_index<I>, op);  // every other key is ignored
  } else {
    if (body.repeated) return std::nullopt;
    // Conflict expectations may repeat keys inside; nothing else may.
    for (const auto& key : body.repeated_inside)
      if (!std::is_same_v<Op, Command::SaveDraft> || key != "expected_conflicts") return std::nullopt;
    Fields fields(body.object, kFieldRules);
    read(fields, op);
    if (!fields.finish()) return std::nullopt;
    return Command::Op(std::in_place_index<I>, std::move(op));
  }
}

template <std::size_t... I>
std::optional<Command::Op> read_op(std::size_t index, const Body& body, std::index_sequence<I...>) {
  using Reader = std::optional<Command::Op> (*)(const Body&);
  static constexpr Reader kReaders[] = {&read_op<I>...};
  return kReaders[index](body);
}

std::unexpected<std::string> invalid() { return fail(kInvalidCommand); }

}  // namespace

std::string_view Command::name() const { return kOpNames[op.index()]; }

Result<std::pair<Command, std::optional<SnapshotCursor>>> Command::parse_with_cursor(
    std::string_view text) {
  if (text.size() > kMaxRequestBytes) return fail(kRequestTooLarge);
  RequestReader reader;
  bool parsed = false;
  try {
    parsed = Value::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    parsed = false;
  }
  if (!parsed || !reader.split_cursor()) return invalid();

  std::optional<std::size_t> index;
  std::vector<Member> fields;
  for (auto& m : reader.members) {
    if (m.key != "op") {
      fields.push_back(std::move(m));
      continue;
    }
    if (index || !m.value.is_string()) return invalid();
    const auto& name = m.value.get_ref<const std::string&>();
    auto it = std::find(kOpNames.begin(), kOpNames.end(), name);
    if (it == kOpNames.end()) return invalid();
    index = static_cast<std::size_t>(it - kOpNames.begin());
  }
  if (!index) return invalid();
  auto op = read_op(*index, body_of(fields), std::make_index_sequence<kOpNames.size()>());
  if (!op) return invalid();

  std::optional<SnapshotCursor> cursor;
  if (reader.cursor) {
    if (auto c = SnapshotCursor::from_json(*reader.cursor)) cursor = std::move(*c);
  }
  return std::pair{Command{std::move(*op), reader.revision_only}, std::move(cursor)};
}

}  // namespace orvel::workspace
