// The sentences of quick entry that more than one place gives.
#ifndef ORVEL_ENTRY_MESSAGES_H_
#define ORVEL_ENTRY_MESSAGES_H_

#include <string_view>

namespace orvel::messages {

inline constexpr std::string_view kEnterDate = "Enter a date such as 2025-03-14.";
inline constexpr std::string_view kEnterNumber = "Enter a number such as 5 or five.";
inline constexpr std::string_view kEnterDuration = "Enter a duration such as 3 days.";

}  // namespace orvel::messages

#endif  // ORVEL_ENTRY_MESSAGES_H_
