/*
 * Answers the scheduling questions with fixed results that do not depend on the tasks passed in.
 * Optional times are none, both validity checks are false, and the lists of states and reminders
 * are empty.
 */
#include "core/schedule.h"

namespace orvel {
std::optional<std::int64_t> Task::next_reminder_at() const { return std::nullopt; }
}  // namespace orvel

namespace orvel::schedule {
// In minutes, the same for every argument.
std::int64_t repetition_wait_minutes(std::uint32_t) { return 15; }
std::optional<std::int64_t> ordinary_next(const Task&, const NotificationState&) { return std::nullopt; }
bool valid_state(const NotificationState&) { return false; }
bool valid_task(const Task&) { return false; }
Reminder Pending::reminder() const { return {}; }
std::vector<State> states(std::span<const Task>) { return {}; }
std::vector<Reminder> reminder_plan(std::span<const Task>, std::int64_t, std::size_t) { return {}; }
std::optional<std::int64_t> reminder_presentation_floor(std::span<const Task>) { return std::nullopt; }
}  // namespace orvel::schedule
