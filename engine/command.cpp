/*
 * Turns the text of one request into a typed Command. parse_request builds the JSON tree and notes
 * repeated keys; Command::read then takes the envelope's keys and finds the op's place in
 * kCommandOps; read_op uses that place to choose the variant alternative and runs the matching
 * read overload over the op's own fields. Apart from an oversized text, a failure surfaces as the
 * one invalid-command sentence.
 */
#include "engine/command.h"

#include <algorithm>
#include <array>
#include <utility>

#include "account/json_source.h"
#include "records/object_reader.h"
#include "base/fail.h"

namespace orvel::workspace {
namespace {

using json::Value;

// The op's index in kCommandOps is also its index in Command::Op. This compares the counts alone,
// so a new op must be put at the same place in both by hand.
static_assert(kCommandOps.size() == std::variant_size_v<Command::Op>);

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
// The type sets the range at 0 to 255; a tighter limit on week_start is not applied here.
constexpr json::Integer<std::uint8_t> byte{kInvalidCommand};
constexpr json::ArrayOf texts{kInvalidCommand, text};
constexpr json::ArrayOf targets{kInvalidCommand, [](const Value& v) { return Target::from_json(v); }};

// The alternatives stay raw JSON values and only the outer shape is checked: an object whose
// members are arrays. An empty object gives an empty map, which save_draft still treats as
// expectations given, unlike an absent key.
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

// The read overloads are chosen by the type of the op, and the key names in them are the wire
// format. A new field needs its line here as well as its member in Command, or a request that
// carries it is refused as having an unknown key. Snapshot has no overload because read_op never
// reads fields for it.
void read(Fields& f, Command::Search& c) { f.required("query", c.query, text); }
void read(Fields& f, Command::CreateList& c) {
  f.required("name", c.name, text);
  f.required("colour", c.colour, text);
}
// Only list_id is required, so an update that names no change still reads as a command.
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
// Which of these fields may stand together is not checked here: save in the drafts code refuses
// resolve_conflicts without original or expected_conflicts.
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

// The keys of the request itself rather than of its op.
bool envelope(std::string_view key) { return key == "op" || key == "cursor" || key == "answer"; }

// Whether a key repeats in an object anywhere inside `value`.
bool repeats_inside(const Value& value, const account::JsonSource& source) {
  // The walk goes through arrays too, so a repeat in an object inside a target list is found;
  // scalars end the recursion.
  if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      if (source.repeated(value, key) || repeats_inside(item, source)) return true;
  } else if (value.is_array()) {
    for (const Value& item : value)
      if (repeats_inside(item, source)) return true;
  }
  return false;
}

// Borrows the request and its source, so it must not outlive them; Command::read builds one for
// the length of a single call.
struct Body {
  const Value& request;
  const account::JsonSource& source;
  bool repeated = false;  // a key of the op's given twice
};

template <std::size_t I>
std::optional<Command::Op> read_op(const Body& body) {
  using Op = std::variant_alternative_t<I, Command::Op>;
  Op op;
  // Index 0 is Snapshot. It is accepted before the checks on repeated and unknown keys, which hold
  // for the other ops.
  if constexpr (I == 0) {
    return Command::Op(std::in_place_index<I>, op);  // every other key is ignored
  } else {
    // Repeats at the top level were gathered while the op was still unknown, so they are judged
    // here.
    if (body.repeated) return std::nullopt;
    // Conflict expectations may repeat keys inside; nothing else may.
    if (body.source.any_repeated()) {
      for (const auto& [key, value] : body.request.items()) {
        // The envelope was checked by Command::read, so repeats inside a cursor do not fail the
        // command.
        if (envelope(key) || (std::is_same_v<Op, Command::SaveDraft> && key == "expected_conflicts")) continue;
        if (repeats_inside(value, body.source)) return std::nullopt;
      }
    }
    Fields fields(body.request, kFieldRules);
    // Looking up the envelope's keys marks them as known; without this, finish would refuse "op"
    // itself as an unknown key.
    for (std::string_view key : {"op", "cursor", "answer"}) fields.find(key);
    read(fields, op);
    // The field readers report nothing on their own, so a missing or malformed field shows up only
    // here.
    if (!fields.finish()) return std::nullopt;
    return Command::Op(std::in_place_index<I>, std::move(op));
  }
}

// Turns a run-time index into a compile-time one through a table with one read_op per alternative:
// "search" is entry 1 of kCommandOps, so kReaders[1] is read_op<1>, which fills a Command::Search.
// The index is not checked here and must be below the table's size.
template <std::size_t... I>
std::optional<Command::Op> read_op(std::size_t index, const Body& body, std::index_sequence<I...>) {
  using Reader = std::optional<Command::Op> (*)(const Body&);
  static constexpr Reader kReaders[] = {&read_op<I>...};
  return kReaders[index](body);
}

std::unexpected<std::string> invalid() { return fail(kInvalidCommand); }

}  // namespace

std::string_view Command::name() const { return kCommandOps[op.index()].name; }

std::optional<ParsedRequest> parse_request(std::string_view text) {
  ParsedRequest parsed;
  // The mark is three bytes long and is cut off before either reader sees the text. It is recorded
  // rather than refused, which leaves the decision to the caller.
  parsed.marked = text.starts_with("\xEF\xBB\xBF");
  if (parsed.marked) text.remove_prefix(3);
  // Requests seldom repeat a key: the strict reader takes those in one pass,
  // and only the others are read again, noting what repeated.
  if (auto value = json::parse(text, {.max_depth = kMaxRequestNesting})) {
    // The source stays default-constructed on this path, which stands for nothing repeated.
    parsed.value = std::move(*value);
    return parsed;
  }
  // A text the strict reader refused for another reason also gets here, and gives nullopt if this
  // reader cannot take it either.
  auto tracked = account::JsonSource::parse(text);
  if (!tracked) return std::nullopt;
  parsed.value = std::move(tracked->first);
  parsed.source = std::move(tracked->second);
  return parsed;
}

Result<std::pair<Command, std::optional<SnapshotCursor>>> Command::parse_with_cursor(
    std::string_view text) {
  // The size is checked before any parsing and counts a byte order mark: 1048576 bytes pass, one
  // more fails. A caller that goes straight to read has to apply the limit itself.
  if (text.size() > kMaxRequestBytes) return fail(kRequestTooLarge);
  auto parsed = parse_request(text);
  if (!parsed) return invalid();
  return read(parsed->value, parsed->source);
}

Result<std::pair<Command, std::optional<SnapshotCursor>>> Command::read(
    const json::Value& request, const account::JsonSource& source) {
  if (!request.is_object()) return invalid();
  std::optional<std::size_t> index;
  const Value* cursor = nullptr;
  bool revision_only = false;
  bool repeated = false;
  // The keys can come in any order, so the loop only collects; the op's fields are read after it,
  // once the op is known.
  for (const auto& [key, value] : request.items()) {
    const bool twice = source.repeated(request, key);
    if (key == "op") {
      if (twice || !value.is_string()) return invalid();
      auto it = std::ranges::find(kCommandOps, std::string_view(value.get_ref<const std::string&>()), &CommandOp::name);
      if (it == kCommandOps.end()) return invalid();
      index = static_cast<std::size_t>(it - kCommandOps.begin());
    } else if (key == "cursor") {
      if (twice) return invalid();
      // A null cursor counts as none.
      if (!value.is_null()) cursor = &value;
    } else if (key == "answer") {
      // "revision" is the one accepted answer; any other value, null included, fails the request.
      if (twice || value != "revision") return invalid();
      revision_only = true;
    } else {
      // Not refused yet, because a snapshot ignores its other keys even when they repeat.
      repeated = repeated || twice;
    }
  }
  if (!index) return invalid();
  auto op = read_op(*index, Body{request, source, repeated}, std::make_index_sequence<kCommandOps.size()>());
  if (!op) return invalid();

  // Stays empty alike for an absent, a null and an unreadable cursor, so the caller cannot tell
  // these apart.
  std::optional<SnapshotCursor> since;
  if (cursor) {
    if (auto c = SnapshotCursor::from_json(*cursor)) since = std::move(*c);
  }
  return std::pair{Command{std::move(*op), revision_only}, std::move(since)};
}

}  // namespace orvel::workspace
