// The list document's schema and the thin access layer over it.
//
// A list document's root map holds the list metadata keys and, under every
// other key, the series object of one task or shared draft: a map with the
// base task's fields (occurrence 0) and the fields of its later occurrences
// under "r{N}/" prefixes, with their history keys. Everything here only
// reads a document, or writes into a transaction its caller opened, and
// reports every failure as one sentence.
#ifndef ORVEL_LIST_DOCUMENT_SCHEMA_H_
#define ORVEL_LIST_DOCUMENT_SCHEMA_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/document.h"
#include "records/records.h"
#include "base/fail.h"

namespace orvel {
struct LegacySchedule;
}

namespace orvel::document {

inline constexpr std::uint32_t kMaxOccurrence = 4095;
inline constexpr std::size_t kMaxBaseIdBytes = 64;
inline constexpr std::size_t kMaxRootEntries = 4100;
inline constexpr std::size_t kMaxTasks = 4096;
// Lists one person keeps, on a device and on the server alike.
inline constexpr std::size_t kMaxLists = 32;

inline constexpr std::string_view kListIdKey = "_list:id";
inline constexpr std::string_view kListNameKey = "_list:name";
inline constexpr std::string_view kListColourKey = "_list:colour";

// Byte caps of the JSON text fields.
inline constexpr std::size_t kReceiptCap = 128;
inline constexpr std::size_t kStatusCap = 256;
inline constexpr std::size_t kTransitionCap = 256;
inline constexpr std::size_t kScheduleCap = 512;
inline constexpr std::size_t kLegacyScheduleCap = 512;

// Every key of one map object with its concurrent values, read in one go,
// for a pass that reads the same object many times.
struct ObjectContents {
  crdt::ObjId object;
  std::vector<std::string> keys;                 // as Document::keys gives them
  std::vector<std::vector<crdt::Entry>> values;  // per key, as Document::get_all

  static ObjectContents read(const crdt::Document& doc, const crdt::ObjId& object);
  // The values of `key`, or null when it has none.
  const std::vector<crdt::Entry>* find(std::string_view key) const;
};

// A document as it is now, or as it was at the given heads. Converts from a
// document, so a plain document can be passed wherever a state is read.
// With `contents` (read from this document as it is now), reads of that
// object are answered from it.
class State {
 public:
  State(const crdt::Document& doc, const crdt::Heads* at = nullptr) : doc_(&doc), at_(at) {}  // NOLINT
  State(const crdt::Document& doc, const ObjectContents& contents) : doc_(&doc), contents_(&contents) {}
  const crdt::Document& doc() const { return *doc_; }
  const crdt::Heads* at() const { return at_; }

  std::optional<crdt::Entry> get(const crdt::ObjId& obj, std::string_view key) const {
    if (!held(obj)) return doc_->get(obj, key, at_);
    const std::vector<crdt::Entry>* values = contents_->find(key);
    if (!values) return std::nullopt;
    return values->back();
  }
  std::vector<crdt::Entry> get_all(const crdt::ObjId& obj, std::string_view key) const {
    if (!held(obj)) return doc_->get_all(obj, key, at_);
    const std::vector<crdt::Entry>* values = contents_->find(key);
    return values ? *values : std::vector<crdt::Entry>();
  }
  std::vector<std::string> keys(const crdt::ObjId& obj) const {
    return held(obj) ? contents_->keys : doc_->keys(obj, at_);
  }
  std::size_t length(const crdt::ObjId& obj) const { return doc_->length(obj, at_); }

  // As get_all and keys, without copying what is held; otherwise read into
  // `scratch`, which must outlive the view.
  std::span<const crdt::Entry> view(const crdt::ObjId& obj, std::string_view key,
                                    std::vector<crdt::Entry>& scratch) const {
    if (!held(obj)) return scratch = doc_->get_all(obj, key, at_);
    const std::vector<crdt::Entry>* values = contents_->find(key);
    return values ? std::span<const crdt::Entry>(*values) : std::span<const crdt::Entry>();
  }
  std::span<const std::string> key_view(const crdt::ObjId& obj, std::vector<std::string>& scratch) const {
    if (!held(obj)) return scratch = doc_->keys(obj, at_);
    return contents_->keys;
  }

 private:
  bool held(const crdt::ObjId& obj) const { return contents_ && contents_->object == obj; }

  const crdt::Document* doc_;
  const crdt::Heads* at_ = nullptr;
  const ObjectContents* contents_ = nullptr;
};

// The place of one task occurrence: its series object and occurrence number.
struct Location {
  crdt::ObjId object;
  std::uint32_t occurrence = 0;

  // "r{N}/{field}" for occurrence N >= 1, the field itself for 0.
  std::string key(std::string_view field) const;
  // Puts the value under `key(field)`, replacing what this replica held.
  Result<void> put(crdt::Transaction& tx, std::string_view field,
                                       crdt::ScalarValue value) const;

  bool operator==(const Location&) const = default;
};

// ---- Identities ----

// 1 to 64 bytes of [A-Za-z0-9_-] not ending in "_r" and digits.
bool valid_base_id(std::string_view id);
// "{message} ({bytes} bytes; SHA-256 {hex})." The id itself is never echoed.
std::string identity_error(std::string_view id, std::string_view message);
// The public id of an occurrence: the base id, or "{base}_r{N}".
std::string public_id(std::string_view base_id, std::uint32_t occurrence);
// (base id, occurrence) of a public id.
Result<std::pair<std::string, std::uint32_t>> split_id(std::string_view id);
// (occurrence, field name) of a stored key; "Invalid occurrence field." for a
// malformed prefix.
Result<std::pair<std::uint32_t, std::string>> occurrence_key(std::string_view key);

// ---- Field access ----

// "Cannot read or update the task document: {}".
std::string am(std::string_view library_error);

Result<std::optional<crdt::Entry>> optional_field(State state, const Location& at,
                                                                      std::string_view field);
// As optional_field, but absent is "Missing task field: {field}".
Result<crdt::Entry> field(State state, const Location& at, std::string_view field);
// True when any concurrent value is the boolean true.
Result<bool> flag(State state, const Location& at, std::string_view field);

// The text of a scalar text value, if it is one.
const std::string* text_of(const crdt::Value& value);
// The boolean of a scalar boolean value, if it is one.
std::optional<bool> bool_of(const crdt::Value& value);

// Reads one JSON text field: text, within the record's cap, one JSON value.
template <typename Record>
Result<Record> decode(const crdt::Value& value);

// Compact JSON text of the records stored in the document.
std::string json(const Schedule& record);
std::string json(const Receipt& record);
std::string json(const Status& record);

// ---- Objects ----

struct SeriesObject {
  std::string id;  // base id
  crdt::ObjId object;
};

struct TaskObject {
  std::string id;  // public id
  Location location;
};

Result<std::optional<crdt::ObjId>> root_object(State state, std::string_view base_id);
// The location of a task or occurrence that has "created_at", if any.
Result<std::optional<Location>> object(State state, std::string_view id);
// Every root key but the list metadata, with its series object.
Result<std::vector<SeriesObject>> series_objects(State state);
// Every existing task and occurrence, in walk order.
Result<std::vector<TaskObject>> task_objects(State state);
// The same, over series objects already listed by series_objects.
Result<std::vector<TaskObject>> task_objects(State state, std::span<const SeriesObject> series);
// The contents of each listed series object, in the same order.
std::vector<ObjectContents> read_contents(const crdt::Document& doc, std::span<const SeriesObject> series);
// As task_objects, over contents read by read_contents.
Result<std::vector<TaskObject>> task_objects(std::span<const SeriesObject> series,
                                                                 std::span<const ObjectContents> contents);

// 64 lowercase hexadecimal digits identifying a task's content.
Result<std::string> task_fingerprint(const Task& task);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace orvel::document

#endif  // ORVEL_LIST_DOCUMENT_SCHEMA_H_
