/*
 * Maps public task ids and occurrence numbers to places in the document, and reads, checks and
 * lists what is stored there. An id is split into base and occurrence, the base finds a map object
 * under the root, and the occurrence picks the key prefix inside it. Reads go through State, so
 * the same code serves the current document, past heads or contents fetched beforehand. For a
 * whole-list pass, series_objects comes first; its result feeds read_contents and the task_objects
 * overloads. Decoded records are shared between calls through a memo kept per thread.
 */
#include "list/document_schema.h"

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "crdt/encoding.h"
#include "list/messages.h"
#include "records/json.h"
#include "records/legacy_schedule.h"
#include "base/fail.h"

namespace orvel::document {
namespace {

bool id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Empty text counts as not digits, which is why an id ending in a bare "_r" can still be a base
// id.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A canonical decimal from 1 to 4095: no sign, no leading zero.
std::optional<std::uint32_t> canonical_occurrence(std::string_view text) {
  // Four digits at most cannot overflow, so the from_chars result needs no check. "4095" passes;
  // "0", "07" and "4096" do not.
  if (!all_digits(text) || text.size() > 4 || text[0] == '0') return std::nullopt;
  std::uint32_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  if (n < 1 || n > kMaxOccurrence) return std::nullopt;
  return n;
}

// These keys contain a colon, which id_byte refuses, so they can never clash with a base id.
// series_objects has to skip them, or root_object would reject them as invalid ids.
bool is_metadata_key(std::string_view key) {
  return key == kListIdKey || key == kListNameKey || key == kListColourKey;
}

// There is no fallback return, so each record type passed to decode needs its own line here.
template <typename Record>
constexpr std::size_t cap_of() {
  if constexpr (std::is_same_v<Record, Receipt>) return kReceiptCap;
  if constexpr (std::is_same_v<Record, Status>) return kStatusCap;
  if constexpr (std::is_same_v<Record, Transition>) return kTransitionCap;
  if constexpr (std::is_same_v<Record, Schedule>) return kScheduleCap;
  if constexpr (std::is_same_v<Record, LegacySchedule>) return kLegacyScheduleCap;
}

// Records already decoded on this thread, by their stored text. Every change
// validates the whole list, so the same texts are decoded again and again;
// decoding depends on the text alone, so a hit is what decoding would give.
template <typename Record>
class Decoded {
 public:
  // The pointer lasts until remember clears the map; decode copies the record out at once.
  const Record* find(const std::string& text) const {
    auto it = seen_.find(text);
    return it == seen_.end() ? nullptr : &it->second;
  }
  void remember(const std::string& text, const Record& record) {
    // Bounded: a list holds at most 4096 tasks; starting afresh is cheap.
    if (seen_.size() >= kEntries) seen_.clear();
    seen_.emplace(text, record);
  }

 private:
  static constexpr std::size_t kEntries = 8192;
  std::unordered_map<std::string, Record> seen_;
};

template <typename Record>
Decoded<Record>& decoded() {
  // Each record type has its own memo on each thread, so lookups need no lock.
  thread_local Decoded<Record> memo;
  return memo;
}

template <typename Record>
Result<Record> decode_text(const std::string& text) {
  // Record types without a from_json taking a JSON value skip the quick path at compile time and
  // go straight to parse.
  if constexpr (requires(const json::Value& v) { Record::from_json(v); }) {
    // Most stored texts are sound: read them without tracking positions,
    // and read again with positions only to word a refusal.
    if (auto tree = json::parse(text)) {
      if (auto record = Record::from_json(*tree)) return record;
    }
  }
  auto record = Record::parse(text);
  if (!record) return fail("Invalid task field: " + record.error());
  return record;
}

}  // namespace

ObjectContents ObjectContents::read(const crdt::Document& doc, const crdt::ObjId& object) {
  // Keys and values are moved over as parallel lists: values[i] belongs to keys[i], and find
  // depends on that pairing.
  crdt::Document::MapEntries entries = doc.entries(object);
  return ObjectContents{object, std::move(entries.keys), std::move(entries.values)};
}

const std::vector<crdt::Entry>* ObjectContents::find(std::string_view key) const {
  // The keys are ascending in the library's byte order, that of std::string.
  auto it = std::lower_bound(keys.begin(), keys.end(), key,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  if (it == keys.end() || *it != key) return nullptr;
  const std::vector<crdt::Entry>& found = values[static_cast<std::size_t>(it - keys.begin())];
  // An empty value list is reported as null because State::get calls back() on whatever it
  // receives.
  return found.empty() ? nullptr : &found;
}

std::string Location::key(std::string_view field) const {
  // Base task fields carry no prefix: "created_at" stays as it is for occurrence 0 and becomes
  // "r3/created_at" for occurrence 3. occurrence_key undoes this.
  if (occurrence == 0) return std::string(field);
  std::string out = "r";
  out += std::to_string(occurrence);
  out += '/';
  out += field;
  return out;
}

Result<void> Location::put(crdt::Transaction& tx, std::string_view field,
                                               crdt::ScalarValue value) const {
  auto done = tx.put(object, key(field), std::move(value));
  if (!done) return fail(am(done.error()));
  return {};
}

bool valid_base_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxBaseIdBytes) return false;
  for (char c : id) {
    if (!id_byte(c)) return false;
  }
  // A base id shaped like an occurrence id would be ambiguous: "task_r2" is also what public_id
  // builds from "task" and 2. So "task_r2" is refused, while "task_r" and "task_r2x" are allowed.
  auto split = id.rfind("_r");
  return split == std::string_view::npos || !all_digits(id.substr(split + 2));
}

std::string sha256_hex(std::string_view bytes) {
  auto digest = crdt::sha256_digest(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return crdt::to_hex(digest);
}

std::string identity_error(std::string_view id, std::string_view message) {
  std::string out(message);
  out += " (" + std::to_string(id.size()) + " bytes; SHA-256 " + sha256_hex(id) + ").";
  return out;
}

// Nothing is checked here; split_id gives the same pair back only for a valid base id and an
// occurrence from 0 to 4095.
std::string public_id(std::string_view base_id, std::uint32_t occurrence) {
  std::string out(base_id);
  if (occurrence != 0) out += "_r" + std::to_string(occurrence);
  return out;
}

// Splits at the last "_r" when a number follows: "task_r12" gives ("task", 12). Without a number
// the whole id is the base, so "task_rb" gives ("task_rb", 0).
Result<std::pair<std::string, std::uint32_t>> split_id(std::string_view id) {
  auto invalid = [&] { return fail(identity_error(id, "Invalid task ID in a task lookup")); };
  auto split = id.rfind("_r");
  if (split != std::string_view::npos) {
    std::string_view suffix = id.substr(split + 2);
    std::string_view digits = suffix.starts_with('+') ? suffix.substr(1) : suffix;
    std::uint32_t n = 0;
    bool number = all_digits(digits);
    if (number) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      number = ec == std::errc() && end == digits.data() + digits.size();
    }
    if (number) {
      std::string_view head = id.substr(0, split);
      auto canonical = canonical_occurrence(suffix);
      // A numeric suffix must be canonical, so "task_r05" and "task_r0" are errors, not other
      // spellings of a task. The head must be a base id itself, which rules out "task_r1_r2".
      if (!valid_base_id(head) || !canonical) return invalid();
      return std::pair{std::string(head), *canonical};
    }
  }
  // A suffix too long for 32 bits also arrives here, and valid_base_id then refuses it for ending
  // in "_r" and digits.
  if (!valid_base_id(id)) return invalid();
  return std::pair{std::string(id), std::uint32_t{0}};
}

// The first slash decides: "r2/created_at" gives (2, "created_at") and a key without a slash
// belongs to occurrence 0. "r0/created_at" fails, since the base task has no prefixed form.
Result<std::pair<std::uint32_t, std::string>> occurrence_key(std::string_view key) {
  auto slash = key.find('/');
  if (slash == std::string_view::npos) return std::pair{std::uint32_t{0}, std::string(key)};
  std::string_view prefix = key.substr(0, slash);
  std::optional<std::uint32_t> n;
  if (prefix.starts_with('r')) n = canonical_occurrence(prefix.substr(1));
  if (!n) return fail(kInvalidOccurrenceField);
  return std::pair{*n, std::string(key.substr(slash + 1))};
}

std::string am(std::string_view library_error) {
  std::string out = "Cannot read or update the task document: ";
  out += library_error;
  return out;
}

Result<std::optional<crdt::Entry>> optional_field(State state, const Location& at,
                                                                      std::string_view field) {
  // For the base task the field is the key, so no key string has to be built.
  if (at.occurrence == 0) return state.get(at.object, field);
  return state.get(at.object, at.key(field));
}

Result<crdt::Entry> field(State state, const Location& at, std::string_view name) {
  auto entry = optional_field(state, at, name);
  if (!entry) return pass(std::move(entry));
  if (!*entry) return fail("Missing task field: " + std::string(name));
  return std::move(**entry);
}

// One concurrent true is enough, whichever value is current. Absent keys and values of other types
// count as false, not as errors.
Result<bool> flag(State state, const Location& at, std::string_view field) {
  std::vector<crdt::Entry> scratch;
  for (const crdt::Entry& entry : state.view(at.object, at.key(field), scratch)) {
    if (bool_of(entry.value) == true) return true;
  }
  return false;
}

// The pointer refers into `value` and must not outlive it.
const std::string* text_of(const crdt::Value& value) {
  const auto* scalar = std::get_if<crdt::ScalarValue>(&value.content);
  return scalar ? std::get_if<std::string>(scalar) : nullptr;
}

std::optional<bool> bool_of(const crdt::Value& value) {
  const auto* scalar = std::get_if<crdt::ScalarValue>(&value.content);
  if (!scalar) return std::nullopt;
  const bool* b = std::get_if<bool>(scalar);
  return b ? std::optional<bool>(*b) : std::nullopt;
}

template <typename Record>
Result<Record> decode(const crdt::Value& value) {
  const std::string* text = text_of(value);
  if (!text) return fail(kExpectedTextFieldTaskDocument);
  // The cap is tested before the memo and the parser, so oversized text is neither looked up nor
  // decoded.
  if (text->size() > cap_of<Record>()) return fail(kTaskFieldExceedsSizeLimit);
  Decoded<Record>& memo = decoded<Record>();
  if (const Record* known = memo.find(*text)) return *known;
  auto record = decode_text<Record>(*text);
  // Only successes are remembered; a text that fails is decoded again each time, which rebuilds
  // its error message.
  if (record) memo.remember(*text, *record);
  return record;
}

// The template body is in this source file, so other files can link only to the types listed here.
// A new record type needs a line here as well as a cap in cap_of.
template Result<Receipt> decode<Receipt>(const crdt::Value&);
template Result<Status> decode<Status>(const crdt::Value&);
template Result<Transition> decode<Transition>(const crdt::Value&);
template Result<Schedule> decode<Schedule>(const crdt::Value&);
template Result<LegacySchedule> decode<LegacySchedule>(const crdt::Value&);

std::string json(const Schedule& record) { return record.to_json(); }
std::string json(const Receipt& record) { return record.to_json(); }
std::string json(const Status& record) { return record.to_json(); }

// An absent key is an empty result, not an error. Two concurrent values under one key are an error
// even if both are maps, because neither can be taken as the task's single object.
Result<std::optional<crdt::ObjId>> root_object(State state, std::string_view base_id) {
  if (!valid_base_id(base_id)) return fail(identity_error(base_id, "Invalid task ID in the document root"));
  auto values = state.get_all(crdt::kRoot, base_id);
  if (values.empty()) return std::optional<crdt::ObjId>();
  const auto* type = std::get_if<crdt::ObjType>(&values[0].value.content);
  if (values.size() != 1 || !type || *type != crdt::ObjType::map) {
    return fail(identity_error(base_id, "Conflicting or invalid task objects in the document root"));
  }
  return std::optional<crdt::ObjId>(values[0].value.object);
}

// A series object alone is not enough: "task_r3" exists only if the object of "task" holds
// "r3/created_at". A malformed id is an error, while a missing object or missing "created_at"
// gives an empty result.
Result<std::optional<Location>> object(State state, std::string_view id) {
  auto split = split_id(id);
  if (!split) return pass(std::move(split));
  auto root = root_object(state, split->first);
  if (!root) return pass(std::move(root));
  if (!*root) return std::optional<Location>();
  Location at{**root, split->second};
  auto created = optional_field(state, at, "created_at");
  if (!created) return pass(std::move(created));
  if (!*created) return std::optional<Location>();
  return std::optional<Location>(at);
}

Result<std::vector<SeriesObject>> series_objects(State state) {
  // The root is a map: its length is its number of keys.
  std::vector<std::string> keys = state.keys(crdt::kRoot);
  // The limit covers all root keys, metadata included, and is tested before any object is looked
  // up.
  if (keys.size() > kMaxRootEntries) return fail(kTaskLimit);
  std::vector<SeriesObject> out;
  for (std::string& key : keys) {
    if (is_metadata_key(key)) continue;
    auto obj = root_object(state, key);
    if (!obj) return pass(std::move(obj));
    // The key was just listed, so finding no value under it is an error here, though root_object
    // alone treats that as plain absence.
    if (!*obj) return fail(kMissingTaskObject);
    // The key is moved out only now, after root_object has finished reading it.
    out.push_back({std::move(key), **obj});
  }
  return out;
}

Result<std::vector<TaskObject>> task_objects(State state) {
  auto series = series_objects(state);
  if (!series) return pass(std::move(series));
  return task_objects(state, *series);
}

namespace {

// `keys_of(i)` gives the keys of the i-th series object.
template <typename KeysOf>
Result<std::vector<TaskObject>> list_tasks(std::span<const SeriesObject> series,
                                                               KeysOf&& keys_of) {
  std::vector<TaskObject> out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const SeriesObject& s = series[i];
    // Each series counts once even when its base task has no "created_at", and each later
    // occurrence that has one adds another. A series with a base task, r1 and r2 counts 3; one
    // without any "created_at" counts 1 but lists nothing.
    ++count;
    for (const std::string& key : keys_of(i)) {
      auto split = occurrence_key(key);
      if (!split) return pass(std::move(split));
      // Of an occurrence's many keys just this one yields an entry, so none is listed twice. A
      // malformed prefix on any key has already failed the whole listing.
      if (split->second != "created_at") continue;
      out.push_back({public_id(s.id, split->first), Location{s.object, split->first}});
      if (split->first != 0) ++count;
    }
  }
  if (count > kMaxTasks) return fail(kTaskLimit);
  return out;
}

}  // namespace

// Fetches the keys of each object through `state`, so it also works for past heads, unlike the
// overload that takes contents.
Result<std::vector<TaskObject>> task_objects(State state, std::span<const SeriesObject> series) {
  return list_tasks(series, [&](std::size_t i) { return state.keys(series[i].object); });
}

std::vector<ObjectContents> read_contents(const crdt::Document& doc, std::span<const SeriesObject> series) {
  std::vector<ObjectContents> out;
  out.reserve(series.size());
  for (const SeriesObject& s : series) out.push_back(ObjectContents::read(doc, s.object));
  return out;
}

Result<std::vector<TaskObject>> task_objects(std::span<const SeriesObject> series,
                                                                 std::span<const ObjectContents> contents) {
  // `contents` must match `series` entry for entry, as read_contents returns it, because the index
  // is not checked. The explicit reference return type avoids copying each key list.
  return list_tasks(series, [&](std::size_t i) -> const std::vector<std::string>& { return contents[i].keys; });
}

// Hashes the fields in a fixed order, so adding, removing or moving one changes the fingerprint of
// tasks that did not change.
Result<std::string> task_fingerprint(const Task& task) {
  json::Writer w;
  w.begin_array();
  w.string(task.id);
  w.raw(task.draft.to_json());
  w.boolean(task.completed).boolean(task.cancelled).boolean(task.repeat_advanced);
  w.optional_integer(task.completed_at);
  w.optional_integer(task.completion_order);
  w.integer(task.created_at);
  w.optional_integer(task.anchor_due);
  w.end_array();
  std::string text = std::move(w).take();
  // These two are appended only when set, so a task with neither hashes the array alone. A pinned
  // task with recurrence_due 5 ends in ":pinned:recurrence:5" after the closing bracket.
  if (task.pinned) text += ":pinned";
  if (task.recurrence_due) text += ":recurrence:" + std::to_string(*task.recurrence_due);
  return sha256_hex(text);
}

}  // namespace orvel::document
