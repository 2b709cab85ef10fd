// The sentences of the records layer that more than one place gives.
#ifndef ORVEL_RECORDS_MESSAGES_H_
#define ORVEL_RECORDS_MESSAGES_H_

#include <string_view>

namespace orvel::messages {

// Views over string literals, so they stay valid for the whole run of the program.
inline constexpr std::string_view kChooseZone = "Choose an IANA timezone, such as Europe/London.";
inline constexpr std::string_view kDateRange = "Choose a date between 1970 and 2199.";
inline constexpr std::string_view kDateOutsideRange = "Date is outside the supported range.";
inline constexpr std::string_view kClocksChange =
    "That local time does not exist because the clocks change. Choose another time.";
// Given by Draft::validate for an empty title and for one made up of white space.
inline constexpr std::string_view kEnterTitle = "Enter a task title.";

inline constexpr std::string_view kInvalidCalendarDate = "Invalid calendar date.";
inline constexpr std::string_view kCannotResolveLocalTime = "Cannot resolve this local time.";
// Given by legacy_alarm for a word other than "strong", "regular" or "off".
inline constexpr std::string_view kInvalidLegacyReminderChoice = "Invalid legacy reminder choice.";
// validate_text stops with this at the first sequence that does not decode.
inline constexpr std::string_view kTextMustValidUTF8 = "Text must be valid UTF-8.";
// Covers U+0000 to U+001F and U+007F to U+009F. Tab, line feed and carriage return are let through
// in multiline text.
inline constexpr std::string_view kTextContainsUnsupportedControlCharacter =
    "Text contains an unsupported control character.";
inline constexpr std::string_view kInvalidCalendarRepeat = "Invalid calendar repeat.";
inline constexpr std::string_view reminder_body = "Here when you are ready.";
inline constexpr std::string_view kSingleLine = "Use trigger words on a single line.";
inline constexpr std::string_view kQuietIntervalRange =
    "The quiet interval must be between 500 and 5000 milliseconds.";
inline constexpr std::string_view kVoiceThresholdRange = "The voice threshold must be between 0.001 and 0.2.";

}  // namespace orvel::messages

#endif  // ORVEL_RECORDS_MESSAGES_H_
