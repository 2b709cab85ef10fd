#include "core/records.h"

namespace orvel {
namespace {
// Returns the bare std::unexpected, which converts to std::expected<T, std::string> for any T. One
// helper can therefore end readers of every record type.
std::unexpected<std::string> todo() { return std::unexpected(std::string("not yet available")); }
}  // namespace

std::string_view name(Repeat) { return {}; }
std::string_view name(AlarmMode) { return {}; }
std::string_view name(TaskStatus) { return {}; }
// An unmatched name is reported here as an empty optional without a sentence. The read_ functions
// below carry an error text instead.
std::optional<Repeat> repeat_from_name(std::string_view) { return std::nullopt; }
std::optional<AlarmMode> alarm_from_name(std::string_view) { return std::nullopt; }
std::optional<TaskStatus> status_from_name(std::string_view) { return std::nullopt; }
std::expected<Repeat, std::string> read_repeat(const json::Value&) { return todo(); }
std::expected<AlarmMode, std::string> read_alarm(const json::Value&) { return todo(); }
std::expected<TaskStatus, std::string> read_task_status(const json::Value&) { return todo(); }
// Empty braces make a std::expected<void, ...> that holds success, so a caller testing the result
// goes on. Draft::validate returns the same.
std::expected<void, std::string> validate_text(std::string_view, std::uint64_t, bool) { return {}; }

std::expected<void, std::string> Draft::validate() const { return {}; }
std::string Draft::to_json() const { return {}; }

std::string Receipt::to_json() const { return {}; }
std::expected<Receipt, std::string> Receipt::from_json(const json::Value&) { return todo(); }
std::expected<Receipt, std::string> Receipt::parse(std::string_view) { return todo(); }
std::string NotificationState::to_json() const { return {}; }
std::expected<NotificationState, std::string> NotificationState::from_json(const json::Value&) { return todo(); }
std::expected<NotificationState, std::string> NotificationState::parse(std::string_view) { return todo(); }
// A value-initialized Schedule; nothing is taken from the draft.
Schedule Schedule::from_draft(const Draft&) { return {}; }
std::string Schedule::to_json() const { return {}; }
std::expected<Schedule, std::string> Schedule::from_json(const json::Value&) { return todo(); }
std::expected<Schedule, std::string> Schedule::parse(std::string_view) { return todo(); }
std::string Reminder::to_json() const { return {}; }
// Empty braces give a JSON null here, not an empty object.
json::Value Reminder::to_value() const { return {}; }
std::expected<Reminder, std::string> Reminder::from_json(const json::Value&) { return todo(); }
std::expected<Reminder, std::string> Reminder::parse(std::string_view) { return todo(); }

namespace document {
std::string Status::to_json() const { return {}; }
std::expected<Status, std::string> Status::from_json(const json::Value&) { return todo(); }
std::expected<Status, std::string> Status::parse(std::string_view) { return todo(); }
std::string Transition::to_json() const { return {}; }
std::expected<Transition, std::string> Transition::from_json(const json::Value&) { return todo(); }
std::expected<Transition, std::string> Transition::parse(std::string_view) { return todo(); }
}  // namespace document

// False for any pair, a task compared with itself included.
bool Task::same_content(const Task&, const Task&) { return false; }
std::string Task::to_json() const { return {}; }
std::expected<Task, std::string> Task::from_json(const json::Value&) { return todo(); }
std::expected<Task, std::string> Task::parse(std::string_view) { return todo(); }
// The result is empty text whether or not a task is present, so it does not tell the two cases
// apart.
std::string to_json(const std::optional<Task>&) { return {}; }

json::Value SharedDraft::to_value() const { return {}; }
std::expected<SharedDraft, std::string> SharedDraft::from_json(const json::Value&) { return todo(); }
std::expected<SharedDraft, std::string> SharedDraft::parse(std::string_view) { return todo(); }
json::Value DraftConflict::to_value() const { return {}; }
// A null value rather than an empty array, even for an empty vector.
json::Value to_value(const std::vector<SharedDraft>&) { return {}; }
json::Value to_value(const std::vector<DraftConflict>&) { return {}; }

}  // namespace orvel
