// Whole-document validation of list documents.
//
// The single gate every list document passes before it is accepted: after a
// load, a merge, an import or upgrade and every change. It reads the whole
// document and either gives back the list's winning task order or refuses
// the document with the first failure it finds, in a fixed order: list
// metadata, series objects and their number, the field total, each object's
// identity and fields, then every task as the task reader sees it.
#ifndef ORVEL_LIST_DOCUMENT_VALIDATE_H_
#define ORVEL_LIST_DOCUMENT_VALIDATE_H_

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "list/document_meta.h"
#include "list/document_schema.h"
#include "base/fail.h"

namespace orvel::document {

inline constexpr std::size_t kMaxFields = 100000;
inline constexpr std::size_t kMaxFieldValues = 32;

// Checks every key of one series object against the field rules, in key
// order; `is_draft` tells whether the object holds "draft:title".
Result<void> check_fields(State state, const crdt::ObjId& object, bool is_draft);

// The winning task order (or none) of a valid document, or the first
// failure.
Result<std::optional<TaskOrder>> validate(const crdt::Document& doc);
// The tasks of the occurrences not deleted, as the task reader reads them,
// in the order of their objects: those shown and those that wait for an
// earlier occurrence of their series.
struct LiveTasks {
  std::vector<Task> current;
  std::vector<Task> waiting;
};

// The same, for a caller that has just listed the document's series objects,
// their contents and its tasks (series_objects, read_contents, task_objects)
// and not changed the document since. With `live`, a valid document's live
// tasks are kept there as the validation read them, unless some task's
// state cannot be read (the task readers then name why).
Result<std::optional<TaskOrder>> validate(const crdt::Document& doc,
                                                              std::span<const SeriesObject> series,
                                                              std::span<const TaskObject> tasks,
                                                              std::span<const ObjectContents> contents,
                                                              std::optional<LiveTasks>* live = nullptr);

// What a whole validation counted, so that a change can be checked on the
// series it wrote to alone.
struct Census {
  struct Series {
    std::size_t fields = 0;
    std::size_t tasks = 0;  // the series and each later occurrence, as the task limit counts
  };
  bool has_metadata = false;
  std::size_t fields = 0;
  std::size_t tasks = 0;
  std::map<std::string, Series, std::less<>> series;
};
// The census of a document that has just passed `validate` with these lists.
Census census_of(const crdt::Document& doc, std::span<const SeriesObject> series,
                 std::span<const ObjectContents> contents);

// The census of a document that differs from one counted as `before` only
// in the series `touched`, those it still holds listed in `series` with
// their contents; nullopt when its root entries, fields or tasks exceed
// their limits.
std::optional<Census> recount(const crdt::Document& doc, const Census& before,
                              std::span<const std::string> touched, std::span<const SeriesObject> series,
                              std::span<const ObjectContents> contents);
// Whether such a document, recounted as `census`, passes: its metadata,
// then the touched series as `validate` checks each. Only `validate` names
// a failure.
bool revalidate(const crdt::Document& doc, const Census& census, std::span<const SeriesObject> series,
                std::span<const TaskObject> tasks, std::span<const ObjectContents> contents);

}  // namespace orvel::document

#endif  // ORVEL_LIST_DOCUMENT_VALIDATE_H_
