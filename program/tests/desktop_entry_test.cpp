// The desktop entry's translations are the native catalogue's texts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "desktop/messages.h"

namespace orvel::locale {
namespace {

TEST(DesktopEntry, CarriesEveryCatalogueTranslation) {
  std::ifstream in(std::string(ORVEL_SOURCE_DIR) + "/program/data/io.orvel.desktop");
  const std::string entry(std::istreambuf_iterator<char>(in), {});
  // Matches whole lines only, from newline to newline, so a longer value does not pass for a
  // shorter one.
  auto has = [&](const std::string& line) { return entry.find("\n" + line + "\n") != std::string::npos; };
  EXPECT_TRUE(has("X-GNOME-UsesNotifications=true"));
  for (const auto& row : CATALOGUES) {
    // British English is the entry's default and gets no suffix; zh-Hans becomes [zh_CN], and
    // other tags stay as they are, so de gives Name[de]=.
    std::string suffix = row.tag == "en-GB" ? "" : "[" + std::string(row.tag == "zh-Hans" ? "zh_CN" : row.tag) + "]";
    EXPECT_TRUE(has("Name" + suffix + "=Orvel")) << row.tag;
    EXPECT_TRUE(has("GenericName" + suffix + "=" + std::string(row.entry_generic_name))) << row.tag;
    EXPECT_TRUE(has("Comment" + suffix + "=" + std::string(row.entry_comment))) << row.tag;
    EXPECT_TRUE(has("Keywords" + suffix + "=" + std::string(row.entry_keywords))) << row.tag;
    // The search covers the whole file, so this shows that the line exists, not which group it is
    // in.
    EXPECT_TRUE(has("Name" + suffix + "=" + std::string(row.entry_quick_add))) << row.tag;
    EXPECT_TRUE(has("Name" + suffix + "=" + std::string(row.entry_quit))) << row.tag;
  }
  EXPECT_TRUE(has("Actions=quick-add;quit;"));
  // The newline inside the text ties neighbours together: Name=Quit must come directly after its
  // group's header.
  EXPECT_TRUE(has("[Desktop Action quit]\nName=Quit"));
  EXPECT_TRUE(has("Name[de]=Beenden\nName[nl]=Afsluiten\nName[zh_CN]=退出\nExec=orvel-desktop --quit"));
  EXPECT_TRUE(has("Comment[de]=Behalte deine Aufgaben im Blick und werde erinnert, wenn sie fällig sind"));
  EXPECT_TRUE(has("Name[zh_CN]=添加任务"));
}

}  // namespace
}  // namespace orvel::locale
