// Who the program is to the desktop: the application id names its desktop
// entry and icon, and is the program name and window class that group its
// windows and notifications under that entry.
#pragma once

#include <string_view>

namespace orvel::desktop {

inline constexpr std::string_view application_id = "io.orvel";

}  // namespace orvel::desktop
