#include "base/system_zone.h"

#include <cstdlib>
#include <exception>
#include <system_error>

namespace orvel::calendar {

const date::time_zone* find_zone(std::string_view name) {
  if (name.size() > max_zone_name || name.empty() || name == "localtime") return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace orvel::calendar

namespace orvel::workspace {
namespace {

constexpr std::string_view zone_folder = "zoneinfo/";

// A zone name out of a path into the zone database, such as
// /usr/share/zoneinfo/posix/Europe/Paris.
std::string_view name_in_path(std::string_view text) {
  std::size_t at = text.rfind(zone_folder);
  if (at == std::string_view::npos) return {};
  text.remove_prefix(at + zone_folder.size());
  for (std::string_view variant : {"posix/", "right/"})
    if (text.starts_with(variant)) text.remove_prefix(variant.size());
  return text;
}

// The names of universal time that web engines report as "UTC" (their
// time-zone standard folds every link of Etc/UTC and Etc/GMT into it). The
// page adopts its web view's name when it differs from the workspace's, so
// any other spelling here would be rewritten, with a full snapshot, at every
// start.
bool universal(std::string_view name) {
  static constexpr std::string_view names[] = {
      "Etc/UTC", "Etc/UCT", "Etc/Universal", "Etc/Zulu", "UCT", "Universal", "Zulu", "Etc/GMT", "Etc/GMT+0",
      "Etc/GMT-0", "Etc/GMT0", "Etc/Greenwich", "GMT", "GMT+0", "GMT-0", "GMT0", "Greenwich"};
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

std::optional<std::string> known(std::string_view name) {
  if (!calendar::find_zone(name)) return std::nullopt;
  if (universal(name)) return std::string(fallback_zone);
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
