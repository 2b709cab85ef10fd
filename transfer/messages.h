// Sentences of taking lists out of Orvel and bringing tasks in. A "{}"
// stands for a number filled in where the sentence is made.
#ifndef ORVEL_TRANSFER_MESSAGES_H_
#define ORVEL_TRANSFER_MESSAGES_H_

#include <string_view>

namespace orvel::transfer::messages {

// Files
inline constexpr std::string_view kUnknownFormat =
    "Choose a file name ending in .ics, .csv or .json.";
// The limit is spelled out in the sentence, not filled in, so it has to be changed together with
// the limit itself.
inline constexpr std::string_view kTooLarge = "This file is too large to import. Files of up to 16 MB can be imported.";
inline constexpr std::string_view kEmpty = "This file is empty.";
inline constexpr std::string_view kNotRecognised =
    "This file is not iCalendar, a CSV export Orvel knows or an Orvel backup.";
// Given when the first line with text is not BEGIN:VCALENDAR, when there is no such line, and when
// libical returns nothing.
inline constexpr std::string_view kNotICalendar = "This file is not iCalendar.";
// The number is that of the line where a folded line begins, as unfold counted it.
inline constexpr std::string_view kBadLine = "Line {} of this file cannot be read.";
inline constexpr std::string_view kBadEncoding = "Line {} of this file is not valid UTF-8 text.";
inline constexpr std::string_view kLineTooLong = "Line {} of this file is too long to be read.";
// For iCalendar, this means a component was still open at the end.
inline constexpr std::string_view kTruncated = "This file ends before its last entry is complete.";
inline constexpr std::string_view kTooManyTasks = "This file holds more tasks than a list can keep.";
inline constexpr std::string_view kNothingToImport = "This file holds no tasks to import.";
inline constexpr std::string_view kNotBackup = "This file is not an Orvel backup.";
inline constexpr std::string_view kBackupList = "List {} of this backup cannot be read.";
inline constexpr std::string_view kCannotRead = "The file could not be read.";
// For iCalendar, this is libical returning no text; no file has been touched by then.
inline constexpr std::string_view kCannotWrite = "The file could not be written.";
inline constexpr std::string_view kListGone = "This list no longer exists.";

// What cannot be carried over, with how many tasks it touched.
inline constexpr std::string_view kRepeatSimplified =
    "{} repeat rules were simplified: Orvel repeats every hour, day, week, month or year.";
// Notes keeps its counts by a view of the sentence, so sentences added there must outlive it, as
// these constants do, and two with the same wording would share a count.
inline constexpr std::string_view kRepeatDropped = "{} repeat rules were not understood and were left out.";
// Counted when a task has neither DUE nor DTSTART.
inline constexpr std::string_view kNoDueDate = "{} tasks had no due date and are due at the time of import.";
// Counted when a date is there but gives no instant, so a task counts here or above, not in both.
inline constexpr std::string_view kDateUnread = "{} due dates were not understood; those tasks are due at the time of import.";
inline constexpr std::string_view kZoneUnknown = "{} time zones were not known; those tasks use this device's time zone.";
inline constexpr std::string_view kPriorityDropped = "{} priorities were left out: Orvel has no priorities.";
inline constexpr std::string_view kSubtaskFlattened = "{} subtasks became tasks of their own.";
inline constexpr std::string_view kTagDropped = "{} tags with spaces were left out: Orvel tags are single words.";
// One per task, even if its title and description were both cut.
inline constexpr std::string_view kTextShortened = "{} titles or descriptions were too long and were shortened.";
// A title of nothing but blanks counts as none.
inline constexpr std::string_view kUntitled = "{} tasks without a title were left out.";

// What the command line prints. Every "{}" in order.
inline constexpr std::string_view kPreviewTotal = "This file holds {} tasks for {} lists:";
// The first "{}" takes a list's name, which `fill` cannot write, as it takes a number.
inline constexpr std::string_view kPreviewNewList = "{}: {} tasks, in a new list";
inline constexpr std::string_view kPreviewOldList = "{}: {} tasks, added to the list of that name";
inline constexpr std::string_view kPreviewRestored = "{}: {} tasks, merged with the same list on this device";
inline constexpr std::string_view kImported = "Imported {} tasks.";
// In order: tasks, lists, and where they went.
inline constexpr std::string_view kExported = "Exported {} tasks of {} lists to {}.";

// The list a file without list names goes to.
inline constexpr std::string_view kImportedList = "Imported";

}  // namespace orvel::transfer::messages

#endif  // ORVEL_TRANSFER_MESSAGES_H_
