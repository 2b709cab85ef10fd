// The sentences of starting at login.
#pragma once

#include <string_view>

namespace orvel::autostart::messages {

inline constexpr std::string_view entry_kind = "the login start entry";
// Unlike entry_not_removed, this concerns a failed switch-on, so the sentence can say outright
// that Orvel will not start.
inline constexpr std::string_view folder_unavailable =
    "Orvel could not reach the folder of programs started at login. Orvel will not start when you log in.";
inline constexpr std::string_view entry_not_removed =
    "Orvel could not remove its login start entry. It may still start when you log in.";
// The test that writes an entry without a program path expects this sentence word for word, so
// change both together.
inline constexpr std::string_view no_executable =
    "Orvel could not find its own program file, so it cannot start when you log in.";

}  // namespace orvel::autostart::messages
