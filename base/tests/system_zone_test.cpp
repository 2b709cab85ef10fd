/*
 * Checks how system_zone picks a zone name: a usable TZ value first, then the target of the local
 * time link, then UTC. One test builds a scratch directory of links and a copied zone file, and
 * runs a table of TZ values and paths through the function. The copy is taken from
 * /usr/share/zoneinfo, so zone data must be installed there.
 */
#include "base/system_zone.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace orvel::workspace {
namespace {

namespace fs = std::filesystem;

TEST(SystemZone, FromTzThenTheLocalTimeLinkElseUtc) {
  // The process id keeps test processes that run at once out of each other's directory.
  const fs::path dir = fs::path(::testing::TempDir()) / ("orvel-zone-" + std::to_string(getpid()));
  // Leftovers of an earlier run with the same id would make create_symlink throw.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path link = dir / "localtime";
  fs::create_symlink("/usr/share/zoneinfo/Europe/Oslo", link);
  const fs::path relative = dir / "relative";
  fs::create_symlink("../usr/share/zoneinfo/posix/America/New_York", relative);
  const fs::path unknown = dir / "unknown";
  fs::create_symlink("/usr/share/zoneinfo/Nowhere/Special", unknown);
  const fs::path universal = dir / "universal";
  fs::create_symlink("/usr/share/zoneinfo/Etc/UTC", universal);
  const fs::path copied = dir / "copied";
  fs::copy_file("/usr/share/zoneinfo/Europe/Oslo", copied);

  struct Case {
    // Unset and empty are separate cases here, and both fall through to the link.
    std::optional<std::string_view> tz;
    fs::path localtime;
    std::string_view zone;
  } cases[] = {
      {"Asia/Tokyo", link, "Asia/Tokyo"},
      {":Asia/Tokyo", link, "Asia/Tokyo"},
      {":/usr/share/zoneinfo/Pacific/Auckland", link, "Pacific/Auckland"},
      {"CET-1CEST", link, "Europe/Oslo"},   // a rule, not a zone name
      {"", link, "Europe/Oslo"},
      {{}, link, "Europe/Oslo"},
      {{}, relative, "America/New_York"},
      {{}, unknown, "UTC"},
      {{}, copied, "UTC"},
      {{}, dir / "missing", "UTC"},
      {"localtime", dir / "missing", "UTC"},
      {"../../etc/passwd", dir / "missing", "UTC"},
      // Universal time under any of its names, as web views name it.
      {{}, universal, "UTC"},
      {"Etc/GMT", link, "UTC"},
      {":Zulu", link, "UTC"},
      {"Etc/GMT+1", link, "Etc/GMT+1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(system_zone(c.tz, c.localtime), c.zone) << c.tz.value_or("(unset)") << " " << c.localtime;
}

}  // namespace
}  // namespace orvel::workspace
