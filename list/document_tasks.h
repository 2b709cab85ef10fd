// Task objects of a list document: writing and reading a whole task, the
// history keys of each occurrence and the readers that tell its state.
//
// Merges can leave several concurrent values under one key; each reader
// below resolves them by a fixed rule, so every device that holds the same
// changes reads the same task. A reader of a transaction's document sees the
// transaction's own writes.
#ifndef ORVEL_LIST_DOCUMENT_TASKS_H_
#define ORVEL_LIST_DOCUMENT_TASKS_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "list/document_schema.h"
#include "records/records.h"
#include "base/fail.h"

namespace orvel::document {

// Writes "title", "description", "schedule" (already JSON text) and
// "created_at" (a signed integer) at the location.
Result<void> write_task(crdt::Transaction& tx, const Location& at, const Draft& draft,
                                            std::string_view schedule_json, std::int64_t created_at);

// The task stored at the location, with `id` copied in unchecked. Reads the
// stored fields whether or not the occurrence is deleted or blocked.
Result<Task> read_task(State state, std::string_view id, const Location& at);

// A completion record with the counter of the operation that wrote it,
// which serves as the completion order.
struct RecordedTransition {
  Transition transition;
  std::uint64_t counter = 0;
};

// The completion record under "c:{due}", ranked among concurrent values.
Result<std::optional<RecordedTransition>> transition(State state, const Location& at,
                                                                         std::int64_t due);
// The receipt under `key` ("d:{due}" or "x:{due}"): the largest sequence
// and, separately, the latest time of the concurrent values.
Result<std::optional<Receipt>> receipt(State state, const Location& at,
                                                           std::string_view key);
// The occurrence's "deleted:" and "moved:" keys, unprefixed, in key order.
Result<std::vector<std::string>> deletion_keys(State state, const Location& at);
// True when some tombstone of the occurrence is not restored.
Result<bool> deleted(State state, const Location& at);

struct DeletionKinds {
  bool moved = false;
  bool deleted = false;
};
// The open tombstone kinds; an open deletion wins over a move.
Result<DeletionKinds> active_deletion_kinds(State state, const Location& at);

Result<bool> occurrence_open(State state, const Location& at);
// True when an open occurrence must wait for an earlier one of its series.
Result<bool> blocked(State state, const Location& at);
// The smallest numeric "created_at" value.
Result<std::int64_t> task_created_at(State state, const Location& at);
// The largest numeric "notification_epoch" value, low 32 bits; 0 if none.
Result<std::uint32_t> notification_epoch(State state, const Location& at);
// 1032 above the larger of `floor` and every delivered sequence of the
// occurrence.
Result<std::uint32_t> next_sequence(State state, const Location& at, std::uint32_t floor);

// A recorded advance of a repeating occurrence must be backed by an
// explicit next occurrence (or the occurrence arrived by a move).
Result<void> require_successor(State state, const Location& at);

// ---- Shared draft values ----

Result<AlarmMode> draft_alarm(const crdt::Value& value);
Result<Repeat> draft_repeat(const crdt::Value& value);
// Empty, "%Y-%m-%d", "%Y-%m-%dT%H:%M" or "%Y-%m-%dT%H:%M:%S" in 1970–2199.
Result<void> validate_local_date(std::string_view text);
// A draft that arrives from outside: id, list id, texts, due text.
Result<void> validate_shared_draft(const SharedDraft& draft);

// A canonical lower-case UUID of 36 bytes (the nil UUID included).
bool canonical_uuid(std::string_view text);

}  // namespace orvel::document

#endif  // ORVEL_LIST_DOCUMENT_TASKS_H_
