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

inline constexpr const char* kInvalidCalendarDate = "Invalid calendar date.";
inline constexpr const char* kCannotResolveLocalTime = "Cannot resolve this local time.";
inline constexpr const char* kInvalidLegacyReminderChoice = "Invalid legacy reminder choice.";
inline constexpr const char* kTextMustValidUTF8 = "Text must be valid UTF-8.";
inline constexpr const char* kTextContainsUnsupportedControlCharacter =
    "Text contains an unsupported control character.";
inline constexpr const char* kInvalidCalendarRepeat = "Invalid calendar repeat.";
inline constexpr std::string_view reminder_body = "Here when you are ready.";
inline constexpr std::string_view kSingleLine = "Use trigger words on a single line.";
inline constexpr const char* kQuietIntervalRange =
    "The quiet interval must be between 500 and 5000 milliseconds.";
inline constexpr const char* kVoiceThresholdRange = "The voice threshold must be between 0.001 and 0.2.";

}  // namespace orvel::messages

#endif  // ORVEL_RECORDS_MESSAGES_H_
