// The sentences of the records layer that more than one place gives.
#ifndef ORVEL_RECORDS_MESSAGES_H_
#define ORVEL_RECORDS_MESSAGES_H_

#include <string_view>

namespace orvel::messages {

inline constexpr std::string_view kChooseZone = "Choose an IANA timezone, such as Europe/London.";
inline constexpr std::string_view kDateRange = "Choose a date between 1970 and 2199.";
inline constexpr std::string_view kDateOutsideRange = "Date is outside the supported range.";
inline constexpr std::string_view kClocksChange =
    "That local time does not exist because the clocks change. Choose another time.";
inline constexpr std::string_view kEnterTitle = "Enter a task title.";

}  // namespace orvel::messages

#endif  // ORVEL_RECORDS_MESSAGES_H_
