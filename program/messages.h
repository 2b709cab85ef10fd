// The sentences of the program layer.
#ifndef ORVEL_PROGRAM_MESSAGES_H_
#define ORVEL_PROGRAM_MESSAGES_H_

#include <string_view>

namespace orvel::program::messages {

inline constexpr std::string_view no_display = "The window system is unavailable.";
inline constexpr std::string_view no_window_module =
    "Orvel's window part is missing or does not match this program. Install Orvel again.";

}  // namespace orvel::program::messages

#endif  // ORVEL_PROGRAM_MESSAGES_H_
