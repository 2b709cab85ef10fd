// The fields of a task's series object, one row each: the kind of value a
// field holds, its byte cap and what a merge may not undo. The validator and
// the merge guards read this table, so a new field is a new row.
#ifndef ORVEL_LIST_INTERNAL_TASK_FIELDS_H_
#define ORVEL_LIST_INTERNAL_TASK_FIELDS_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "list/document_schema.h"

namespace orvel::document {

enum class FieldKind {
  text,        // task text
  flag,        // a boolean
  record,      // the JSON text of a record
  integer,     // a signed integer (a time)
  generation,  // the unsigned 32-bit notification generation
  draft_flag,  // a shared draft's published or discarded mark
  history,     // a family of keys named by prefix
};

// What a merge may not undo.
enum class MergeGuard {
  none,
  kept_values,  // every value of the base survives
  flag,         // once true, stays true
  generation,   // never decreases
  receipt,      // never removed or rewound
};

struct TaskField {
  std::string_view name;  // the whole name, or for history a prefix
  FieldKind kind;
  std::size_t max_bytes;  // of text and record fields; 0 for the rest
  MergeGuard guard;
};

inline constexpr std::array<TaskField, 19> kTaskFields{{
    {"title", FieldKind::text, 512, MergeGuard::none},
    {"description", FieldKind::text, 8192, MergeGuard::none},
    {"pinned", FieldKind::flag, 0, MergeGuard::none},
    {"status", FieldKind::record, kStatusCap, MergeGuard::none},
    {"schedule", FieldKind::record, kScheduleCap, MergeGuard::none},
    {"advanced", FieldKind::flag, 0, MergeGuard::flag},
    {"created_at", FieldKind::integer, 0, MergeGuard::kept_values},
    {"advancement", FieldKind::flag, 0, MergeGuard::none},
    {"transferred", FieldKind::flag, 0, MergeGuard::flag},
    {"legacy_schedule", FieldKind::record, kLegacyScheduleCap, MergeGuard::kept_values},
    {"notification_epoch", FieldKind::generation, 0, MergeGuard::generation},
    {"published", FieldKind::draft_flag, 0, MergeGuard::flag},
    {"discarded", FieldKind::draft_flag, 0, MergeGuard::flag},
    {"c:", FieldKind::history, kTransitionCap, MergeGuard::kept_values},
    {"d:", FieldKind::history, kReceiptCap, MergeGuard::receipt},
    {"x:", FieldKind::history, kReceiptCap, MergeGuard::receipt},
    {"deleted:", FieldKind::history, 0, MergeGuard::kept_values},
    {"moved:", FieldKind::history, 0, MergeGuard::kept_values},
    {"restored:", FieldKind::history, 0, MergeGuard::flag},
}};

// The row of a field name (of one occurrence, without its "r{N}/"): its own
// row, else the row of its history prefix; null when no row covers it. A
// shared draft's "draft:" fields follow the draft's rules instead.
constexpr const TaskField* task_field(std::string_view name) {
  for (const TaskField& field : kTaskFields) {
    if (field.kind != FieldKind::history && field.name == name) return &field;
  }
  for (const TaskField& field : kTaskFields) {
    if (field.kind == FieldKind::history && name.starts_with(field.name)) return &field;
  }
  return nullptr;
}

}  // namespace orvel::document

#endif  // ORVEL_LIST_INTERNAL_TASK_FIELDS_H_
