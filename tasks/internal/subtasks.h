// Cancelling the open subtasks of a finished task's notes.
//
// Notes are CommonMark without raw HTML or extensions. An unchecked box,
// "[ ]" or "[]" followed by white space or the end, counts as a subtask where
// it opens a list item or a paragraph line; it becomes "[-]". Headings and
// code keep their text, and a box after other text on its line is not a
// subtask.
#ifndef ORVEL_TASKS_INTERNAL_SUBTASKS_H_
#define ORVEL_TASKS_INTERNAL_SUBTASKS_H_

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/messages.h"
#include "base/fail.h"

namespace orvel::cancel_subtasks {

inline constexpr std::size_t kMaxNotesBytes = 8192;
using document::kTooLong;

struct Marker {
  std::size_t offset = 0;
  std::size_t length = 0;  // 3 for "[ ]", 2 for "[]"

  auto operator<=>(const Marker&) const = default;
};

// Appends the marker that stands at `offset` of `notes`, if one does.
void marker(std::string_view notes, std::size_t offset, std::vector<Marker>& markers);

// The unchecked markers of the notes, sorted, or the parser's failure.
Result<std::vector<Marker>> find(std::string_view notes);

// The notes with every unchecked marker cancelled; nothing when there is
// none; a sentence when the notes cannot be parsed or would grow past the
// description limit.
Result<std::optional<std::string>> cancel(std::string_view notes);

}  // namespace orvel::cancel_subtasks

#endif  // ORVEL_TASKS_INTERNAL_SUBTASKS_H_
