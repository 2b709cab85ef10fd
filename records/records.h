// The task model's records: tasks, drafts, shared drafts, draft conflicts,
// schedules, receipts, notification states, reminders and the stored status
// and transition of an occurrence, with their JSON forms.
//
// Records are plain values that own their texts. Writers produce compact
// JSON text with keys in field order (list documents hash some of these
// texts, so the form is fixed byte for byte). Readers are strict: a key
// given twice, a number with a fraction where an integer belongs, a value
// out of range or trailing text is refused with one sentence. Readers over
// text end their sentence with " at line {} column {}"; readers over an
// already parsed value carry no position.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "base/fail.h"

namespace orvel {

// ---- Enumerations ----
//
// Written as their lower-case names; read from the name or from an object
// whose only key is the name and whose value is null, such as
// {"daily": null}.

enum class Repeat { none, hourly, daily, weekly, monthly, yearly };
enum class AlarmMode { off, on };
enum class TaskStatus { open, completed, cancelled };

std::string_view name(Repeat value);
std::string_view name(AlarmMode value);
std::string_view name(TaskStatus value);

// A bare stored name, compared exactly.
std::optional<Repeat> repeat_from_name(std::string_view text);
std::optional<AlarmMode> alarm_from_name(std::string_view text);
std::optional<TaskStatus> status_from_name(std::string_view text);

Result<Repeat> read_repeat(const json::Value& value);
Result<AlarmMode> read_alarm(const json::Value& value);
Result<TaskStatus> read_task_status(const json::Value& value);

// ---- Text ----

// The one text check of the core: at most `max_bytes` bytes (checked
// first), valid UTF-8, and no control character (U+0000–U+001F,
// U+007F–U+009F) except tab, line feed and carriage return in multi-line
// text.
Result<void> validate_text(std::string_view text, std::uint64_t max_bytes,
                                               bool multiline);

// ---- Draft ----

// The editable fields of a task.
struct Draft {
  std::string title;
  std::string description;
  std::int64_t due_at = 0;
  std::string timezone;
  Repeat repeat = Repeat::none;
  AlarmMode alarm = AlarmMode::on;

  // Title (1–512 bytes, not blank), description (at most 8192 bytes), due
  // time (1970–2199) and zone name, in that order; the first failure.
  Result<void> validate() const;

  // {"title":…,"description":…,"due_at":…,"timezone":…,"repeat":…,"alarm":…}
  // The input of task fingerprints; never change its form.
  std::string to_json() const;

  bool operator==(const Draft&) const = default;
};

// ---- Schedule and notification records ----

struct Receipt {
  std::uint32_t sequence = 0;
  std::int64_t at = 0;

  std::string to_json() const;
  static Result<Receipt> from_json(const json::Value& value);
  static Result<Receipt> parse(std::string_view text);

  bool operator==(const Receipt&) const = default;
};

struct NotificationState {
  std::optional<Receipt> delivered;
  std::optional<Receipt> dismissed;
  std::optional<std::int64_t> last_sent;
  std::uint32_t sequence_base = 0;

  std::string to_json() const;
  static Result<NotificationState> from_json(const json::Value& value);
  static Result<NotificationState> parse(std::string_view text);

  bool operator==(const NotificationState&) const = default;
};

// The stored schedule of one task or occurrence.
struct Schedule {
  std::int64_t due_at = 0;
  std::string timezone;
  Repeat repeat = Repeat::none;
  std::int64_t anchor_due = 0;
  std::optional<std::int64_t> recurrence_due;
  std::uint32_t sequence_base = 0;
  AlarmMode alarm = AlarmMode::on;

  // The schedule of a new task: anchored at its due time, no recurrence
  // due time, sequence base 0. Checks nothing.
  static Schedule from_draft(const Draft& draft);

  std::string to_json() const;
  static Result<Schedule> from_json(const json::Value& value);
  static Result<Schedule> parse(std::string_view text);

  bool operator==(const Schedule&) const = default;
};

// One reminder due to be shown as a desktop notification.
struct Reminder {
  std::string task_id;
  std::int64_t expected_due = 0;
  std::uint32_t sequence = 0;
  std::int64_t at = 0;
  std::string title;
  std::string body;

  std::string to_json() const;
  // As a value tree (keys come out sorted when rendered).
  json::Value to_value() const;
  static Result<Reminder> from_json(const json::Value& value);
  static Result<Reminder> parse(std::string_view text);

  bool operator==(const Reminder&) const = default;
};

namespace document {

// The status of a task or occurrence as the list document stores it.
struct Status {
  TaskStatus status = TaskStatus::open;
  std::optional<std::int64_t> at;
  std::optional<std::uint64_t> order;

  std::string to_json() const;
  static Result<Status> from_json(const json::Value& value);
  static Result<Status> parse(std::string_view text);

  bool operator==(const Status&) const = default;
};

// How one occurrence was closed, and the next occurrence that created.
struct Transition {
  std::optional<std::int64_t> due_at;
  Repeat repeat = Repeat::none;
  std::uint32_t periods = 0;
  std::optional<std::int64_t> completed_at;
  bool cancelled = false;

  std::string to_json() const;
  static Result<Transition> from_json(const json::Value& value);
  static Result<Transition> parse(std::string_view text);

  bool operator==(const Transition&) const = default;
};

}  // namespace document

// ---- Task ----

// One task as read from a list document.
struct Task {
  std::string id;
  Draft draft;
  bool pinned = false;
  bool completed = false;
  bool cancelled = false;
  bool repeat_advanced = false;
  std::optional<std::int64_t> completed_at;
  std::optional<std::uint64_t> completion_order;
  std::int64_t created_at = 0;
  NotificationState notification;
  std::optional<std::int64_t> anchor_due;
  std::optional<std::int64_t> recurrence_due;

  // Equal in everything but the notification state.
  static bool same_content(const Task& a, const Task& b);

  // When this task's next reminder is due: nothing while it is closed, its
  // alarm is off or a delivered reminder waits to be dismissed.
  std::optional<std::int64_t> next_reminder_at() const;

  // Compact text; the draft fields stand flat in the object.
  std::string to_json() const;
  // Reads an object; unknown keys are ignored, repeated keys refused.
  static Result<Task> from_json(const json::Value& value);
  static Result<Task> parse(std::string_view text);

  bool operator==(const Task&) const = default;
};

// "null" for no task.
std::string to_json(const std::optional<Task>& task);

// ---- Shared drafts ----

// A task being composed, kept in the list document so that every device
// sees it. JSON keys are camelCase.
struct SharedDraft {
  std::string id;
  std::string listId;
  std::string title;
  std::string description;
  std::string transcript;
  std::string due;  // local wall-clock text, empty when none
  Repeat repeat = Repeat::none;
  AlarmMode alarm = AlarmMode::on;
  bool manualDue = false;
  bool manualDescription = false;
  bool manualRepeat = false;
  bool manualAlarm = false;

  json::Value to_value() const;
  // Strict: unknown and repeated keys are refused.
  static Result<SharedDraft> from_json(const json::Value& value);
  static Result<SharedDraft> parse(std::string_view text);

  bool operator==(const SharedDraft&) const = default;
};

// The concurrent alternatives of a shared draft's fields after a merge.
struct DraftConflict {
  std::string id;
  std::string listId;
  // Field name → alternatives (JSON strings or booleans); sorted by name.
  std::map<std::string, std::vector<json::Value>> fields;

  json::Value to_value() const;

  bool operator==(const DraftConflict&) const = default;
};

json::Value to_value(const std::vector<SharedDraft>& drafts);
json::Value to_value(const std::vector<DraftConflict>& conflicts);

}  // namespace orvel
