// Shared drafts: tasks still being written, kept in the list document so
// every device sees them, with their review after concurrent edits.
//
// A draft is the root object under its id holding the ten "draft:" keys;
// publishing adds the task's own keys beside them and sets "published",
// discarding sets "discarded". Both flags are final. While any draft key
// holds differing concurrent values the draft must be reviewed before it
// is saved, published or discarded.
#ifndef ORVEL_TASKS_DRAFTS_H_
#define ORVEL_TASKS_DRAFTS_H_

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "list/document_schema.h"
#include "list/list_document.h"
#include "records/json.h"
#include "records/records.h"
#include "base/fail.h"

namespace orvel::document {

// ---- Reading and writing ----

// Nothing when the object holds no draft. Takes each key's winning value.
Result<std::optional<SharedDraft>> read_shared_draft(State state, std::string_view id,
                                                                         const Location& at);
// Writes the draft keys whose winning value differs; with `collapse`, also
// rewrites equal keys that hold several values.
Result<void> write_shared_draft(crdt::Transaction& tx, const Location& at,
                                                    const SharedDraft& draft, bool collapse);
// "This draft belongs to another list." unless the document is list_id's.
Result<void> check_draft_list(const Document& doc, std::string_view list_id);
// Open drafts (neither published nor discarded) in id order.
Result<std::vector<SharedDraft>> drafts(const Document& doc);
// The open draft of one series, if it holds one.
Result<std::optional<SharedDraft>> series_draft(State state, const SeriesObject& series);

// ---- Conflicts ----

// Field name (without "draft:") → its differing concurrent values, booleans
// before strings, each once.
using DraftAlternatives = std::map<std::string, std::vector<json::Value>>;

Result<DraftAlternatives> shared_draft_conflicts(State state, const Location& at);
Result<void> require_resolved_draft(State state, const Location& at);
Result<std::vector<DraftConflict>> draft_conflicts(const Document& doc);
// The conflicts of one series' open draft, if it has any; `list_id` is the
// list's own.
Result<std::optional<DraftConflict>> series_draft_conflict(State state,
                                                                               const SeriesObject& series,
                                                                               std::string_view list_id);
// Stores the reviewed resolution, provided the draft and its alternatives
// are still what the person reviewed.
Result<void> resolve_draft_conflicts(Document& doc, const SharedDraft& original,
                                                         const SharedDraft& draft,
                                                         const DraftAlternatives& expected_conflicts);

// ---- Lifecycle ----

Result<void> save_draft(Document& doc, const SharedDraft& draft);
// The new task, or nothing when the draft was published already.
Result<std::optional<Task>> publish_draft(Document& doc, const SharedDraft& draft,
                                                              const Draft& fields, std::int64_t now);
Result<void> discard_draft(Document& doc, const SharedDraft& original);

}  // namespace orvel::document

#endif  // ORVEL_TASKS_DRAFTS_H_
