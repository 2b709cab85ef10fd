// The sentences of quick entry that more than one place gives.
#ifndef ORVEL_ENTRY_MESSAGES_H_
#define ORVEL_ENTRY_MESSAGES_H_

#include <string_view>

namespace orvel::messages {

inline constexpr std::string_view kEnterDate = "Enter a date such as 2025-03-14.";
inline constexpr std::string_view kEnterNumber = "Enter a number such as 5 or five.";
inline constexpr std::string_view kEnterDuration = "Enter a duration such as 3 days.";

// Given when a word that opens a time, or a clock after a word such as "at", leads to no readable
// time.
inline constexpr std::string_view kInvalidDue = "Enter a valid due time.";
// Two repeat phrases clash only when their intervals differ; naming the same one twice is
// accepted.
inline constexpr std::string_view kChooseOneRepeatInterval = "Choose one repeat interval.";
// Any second time is refused, even one equal to the first.
inline constexpr std::string_view kChooseOneReminderTime = "Choose one reminder time.";
inline constexpr std::string_view kNumberTooLarge = "That number is too large.";
inline constexpr std::string_view kBadClock = "Enter a clock time such as 5pm or 17:30.";
inline constexpr std::string_view kEnterAmount = "Enter an amount from 1 to 100000.";

}  // namespace orvel::messages

#endif  // ORVEL_ENTRY_MESSAGES_H_
