// The records of the workspace file and of the page's cursors: targets,
// the task sort, entry preferences, transcript receipts, archived tasks,
// snapshot cursors, saved lists, undo and redo history, and the file's
// root record `Saved` with its version probe.
//
// Readers work over a parsed value tree and are strict: a key that is not
// the record's own, a missing required key or a value of the wrong type
// fails the read. Repeated keys are refused by the text parse (versions 4
// and 5) or reduced to their last value by it (versions 2 and 3). Null
// stands for absent only where a record says so. Writers produce compact
// text with keys in a fixed order; reading and writing again gives the same
// bytes. Reader errors are for logs only: callers replace them with their
// own sentence.
#ifndef ORVEL_WORKSPACE_RECORDS_H_
#define ORVEL_WORKSPACE_RECORDS_H_

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "records/json.h"
#include "records/records.h"
#include "records/voice.h"
#include "account/sharing.h"
#include "account/state.h"
#include "base/fail.h"

namespace orvel::workspace {

template <typename T>
using Read = Result<T>;

struct Target {
  std::string list_id;
  std::string task_id;

  static Read<Target> from_json(const json::Value& value);
  void write(json::Writer& out) const;
  json::Value to_value() const;

  bool operator==(const Target&) const = default;
  auto operator<=>(const Target&) const = default;
};

enum class TaskSort { due, custom };
std::string_view name(TaskSort value);
Read<TaskSort> read_task_sort(const json::Value& value);

struct EntryPreferences {
  std::vector<std::string> recent_list_ids;
  AlarmMode alarm = AlarmMode::on;
  Repeat repeat = Repeat::none;

  static Read<EntryPreferences> from_json(const json::Value& value);
  void write(json::Writer& out) const;

  bool operator==(const EntryPreferences&) const = default;
};

struct TranscriptReceipt {
  std::string session_id;
  std::string list_id;
  std::string draft_id;

  static Read<TranscriptReceipt> from_json(const json::Value& value);
  void write(json::Writer& out) const;

  bool operator==(const TranscriptReceipt&) const = default;
};

struct ArchivedTask {
  std::string list_id;
  std::string task_id;
  std::optional<std::int64_t> completed_at;  // milliseconds
  std::uint64_t order = 0;

  static Read<ArchivedTask> from_json(const json::Value& value);
  void write(json::Writer& out) const;
  // The page's form; keys come out sorted.
  json::Value to_value() const;

  bool operator==(const ArchivedTask&) const = default;
};

struct SnapshotCursor {
  std::uint64_t revision = 0;
  Environment environment = Environment::production;
  std::optional<std::string> account;
  std::optional<std::string> device;
  std::map<std::string, std::vector<std::string>> heads;

  // Read from a parsed value, so a repeated key keeps its last value.
  static Read<SnapshotCursor> from_json(const json::Value& value);
  json::Value to_value() const;

  bool operator==(const SnapshotCursor&) const = default;
};

// One list as the file stores it, its document as padded standard Base64.
struct SavedList {
  std::string id;
  std::string document;
  std::optional<std::string> colour;      // legacy: read, never written
  bool visible = true;
  Environment environment = Environment::production;
  std::optional<std::string> capability;  // legacy: read and dropped
  std::vector<Reminder> native_grants;

  static Read<SavedList> from_json(const json::Value& value);
  void write(json::Writer& out) const;
  // As write, with `document` in place of its own; when it is
  // `json::plain`, the writer keeps a view of it, which must outlive the
  // output.
  void write_document(json::Writer& out, std::string_view document, bool plain) const;

  bool operator==(const SavedList&) const = default;
};

struct TaskChange {
  std::string list_id;
  std::optional<Task> before;
  std::optional<Task> after;
  std::optional<std::uint64_t> custom_rank;

  static Read<TaskChange> from_json(const json::Value& value);
  void write(json::Writer& out) const;

  bool operator==(const TaskChange&) const = default;
};

struct RemovedList {
  SavedList list;
  std::uint64_t position = 0;
  bool was_active = false;
  std::optional<std::string> selected_draft;
  std::vector<TranscriptReceipt> accepted_transcripts;
  std::vector<std::pair<std::uint64_t, std::string>> custom_ranks;
  std::vector<ArchivedTask> archived_tasks;

  static Read<RemovedList> from_json(const json::Value& value);
  void write(json::Writer& out) const;

  bool operator==(const RemovedList&) const = default;
};

struct ListHistory {
  std::string list_id;
  std::optional<RemovedList> removed;
  std::optional<SavedList> replacement;

  static Read<ListHistory> from_json(const json::Value& value);
  void write(json::Writer& out) const;

  bool operator==(const ListHistory&) const = default;
};

// One undo or redo entry. Written without a tag; the reader tells the five
// shapes apart by trying them in order.
struct History {
  struct Tasks {
    std::vector<TaskChange> changes;
    bool operator==(const Tasks&) const = default;
  };
  struct Move {
    std::vector<TaskChange> changes;
    std::vector<Target> targets;
    std::string destination_list_id;
    bool operator==(const Move&) const = default;
  };
  struct Order {
    TaskSort task_sort = TaskSort::due;
    std::vector<Target> custom_task_order;
    bool operator==(const Order&) const = default;
  };
  struct Archive {
    std::vector<ArchivedTask> archived_tasks;
    bool operator==(const Archive&) const = default;
  };
  // Kept apart: a deleted list's document is large.
  struct List {
    std::shared_ptr<ListHistory> entry;
    bool operator==(const List& other) const {
      return entry == other.entry || (entry && other.entry && *entry == *other.entry);
    }
  };

  std::variant<Tasks, Move, Order, Archive, List> shape;

  static Read<History> from_json(const json::Value& value);
  void write(json::Writer& out) const;

  bool operator==(const History&) const = default;
};

// What the file and the workspace in memory hold alike: everything but the
// file's version and the lists, which the file keeps encoded. A new setting
// is a field here, read in `Saved::from_json` and written in
// `Workspace::save_pieces`.
struct Settings {
  std::uint64_t revision = 0;
  Environment environment = Environment::production;
  account::AccountState account;
  std::string timezone;
  VoiceSettings voice;
  std::string active_list_id;
  std::uint8_t week_start = 1;
  bool single_key_shortcuts = true;
  bool shake_undo = true;
  bool completion_sounds = true;
  TaskSort task_sort = TaskSort::due;
  std::vector<Target> custom_task_order;
  std::vector<ArchivedTask> archived_tasks;
  std::vector<TranscriptReceipt> accepted_transcripts;
  EntryPreferences entry_preferences;
  std::optional<std::pair<std::string, std::string>> selected_draft;
  std::vector<History> undo;
  std::vector<History> redo;
};

// The file's root record.
struct Saved : Settings {
  std::uint8_t version = 5;
  std::vector<SavedList> lists;

  static Read<Saved> from_json(const json::Value& value);
};

// The version probe: only "version" is read; every other key is skipped,
// but the text must be well-formed JSON.
Read<std::uint8_t> probe_version(std::string_view text);
// The same rule on a file already parsed: a top-level object whose one
// "version" is an integer from 0 to 255.
Read<std::uint8_t> version_of(const json::Value& root);

// Standard Base64 with "=" padding; decoding is canonical and refuses
// white space.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// Whether base64_decode reads `text`, without decoding it.
bool base64_valid(std::string_view text);
// For each of `texts`, whether the bytes `base64` encodes hold it as a run,
// answered from the text itself in one pass over its 4-character groups: a
// text placed anywhere covers two whole groups with six of its bytes, a pair
// it alone determines, and only where one of those stands is the
// text decoded, to compare. None for a text of fewer than eight bytes, which
// some placement leaves no two whole groups; none at all when base64_decode
// would refuse `base64`, checked in the same pass.
std::optional<std::vector<std::optional<bool>>> base64_holds(std::string_view base64,
                                                           std::span<const std::string_view> texts);

}  // namespace orvel::workspace

#endif  // ORVEL_WORKSPACE_RECORDS_H_
