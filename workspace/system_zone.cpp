/*
 * Finds the time-zone name by trying the TZ value, then the target of the local-time link, then a
 * fixed fallback. Each candidate counts only if the calendar knows it, so an unusable one passes
 * on to the next source instead of failing.
 */
#include "workspace/system_zone.h"

#include <cstdlib>
#include <system_error>

#include "records/calendar.h"

namespace orvel::workspace {
namespace {

constexpr std::string_view zone_folder = "zoneinfo/";

// A zone name out of a path into the zone database, such as
// /usr/share/zoneinfo/posix/Europe/Paris.
std::string_view name_in_path(std::string_view text) {
  // The last occurrence is taken, then a variant folder is dropped:
  // "/usr/share/zoneinfo/posix/Europe/Paris" leaves "posix/Europe/Paris" and then "Europe/Paris".
  std::size_t at = text.rfind(zone_folder);
  if (at == std::string_view::npos) return {};
  text.remove_prefix(at + zone_folder.size());
  for (std::string_view variant : {"posix/", "right/"})
    if (text.starts_with(variant)) text.remove_prefix(variant.size());
  return text;
}

std::optional<std::string> known(std::string_view name) {
  if (!calendar::timezone(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::string system_zone(std::optional<std::string_view> tz, const std::filesystem::path& localtime) {
  if (tz && !tz->empty()) {
    std::string_view name = *tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    if (name.starts_with('/')) name = name_in_path(name);
    if (auto zone = known(name)) return *zone;
  }
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(localtime, ec);
  if (!ec) {
    // A relative link counts from the link's own folder: "../usr/share/zoneinfo/UTC" in /etc
    // becomes "/usr/share/zoneinfo/UTC" once normalised.
    if (target.is_relative()) target = localtime.parent_path() / target;
    if (auto zone = known(name_in_path(target.lexically_normal().string()))) return *zone;
  }
  return std::string(fallback_zone);
}

std::string system_zone() {
  const char* tz = std::getenv("TZ");
  return system_zone(tz ? std::optional<std::string_view>(tz) : std::nullopt, "/etc/localtime");
}

}  // namespace orvel::workspace
