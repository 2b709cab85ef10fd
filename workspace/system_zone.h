// The system's IANA time-zone name: for a first workspace and for a task
// saved from the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::workspace {

inline constexpr std::string_view fallback_zone = "UTC";

// `TZ` when it names a zone of the database (":Europe/Paris" and paths into
// the zone folder included), else the zone that `/etc/localtime` links to,
// else "UTC". Every name of universal time (Etc/UTC, GMT, Zulu, …) reads
// "UTC", as web views report it.
std::string system_zone();

// The same, from the given `TZ` value and local-time link.
std::string system_zone(std::optional<std::string_view> tz, const std::filesystem::path& localtime);

}  // namespace orvel::workspace
