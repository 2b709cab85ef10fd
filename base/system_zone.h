// Zone names: the one lookup in the tz database, and the system's IANA
// time-zone name for a first workspace and for a task saved from the command
// line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <date/tz.h>

namespace orvel::calendar {

inline constexpr std::size_t max_zone_name = 64;

// The zone or link of the tz database with exactly this case-sensitive name
// of at most 64 bytes, or null. "localtime" is refused: it is the system's
// own zone file, not a database name, and would mean a different zone on
// every device.
const date::time_zone* find_zone(std::string_view name);

}  // namespace orvel::calendar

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
