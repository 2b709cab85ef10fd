/*
 * Tests how the interface language is chosen and kept. The translations form a fixed table, match
 * turns a locale name into a row index, and CURRENT holds the active row. initialise picks that
 * row from the environment and the saved choice; select changes it later and writes or deletes the
 * saved file, which cached reads back. CURRENT and the environment outlive a single test, so tests
 * that depend on them set them first.
 */
#include "desktop/locale.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include "desktop/tests/support.h"

namespace orvel::locale {
namespace {

namespace fs = std::filesystem;
using desktop::testing::Environment;
using desktop::testing::TempDir;

void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Catalogue, EightCompleteRowsInMatchingOrder) {
  // The row order matters: match returns an index into it, and other tests set CURRENT to 0 to
  // mean en-GB.
  const std::array<std::string_view, 8> tags = {"en-GB", "fr", "es", "ar", "nb", "de", "nl", "zh-Hans"};
  for (std::size_t i = 0; i < CATALOGUES.size(); ++i) {
    const Catalogue& row = CATALOGUES[i];
    EXPECT_EQ(row.tag, tags[i]);
    for (auto text : {row.quick_entry_title, row.panel_title, row.shortcut_description,
                      row.reminders_enabled_summary, row.reminders_enabled_body, row.clipboard_label,
                      row.help_line, row.reminder_open, row.reminder_complete, row.reminder_later,
                      row.reminder_body, row.background_help_line, row.background_summary, row.background_body,
                      row.entry_quit})
      EXPECT_FALSE(text.empty()) << row.tag;
    EXPECT_TRUE(row.help_line.find("--add") != std::string_view::npos) << row.tag;
    for (auto flag : {"--background ", "--quit "})
      EXPECT_TRUE(row.background_help_line.find(flag) != std::string_view::npos) << row.tag << " " << flag;
  }
  EXPECT_EQ(CATALOGUES[0].help_line,
            "--add publishes a trusted CLI entry. Incoming URLs open a draft or invitation for review.");
  EXPECT_EQ(CATALOGUES[1].reminders_enabled_body, "Orvel peut afficher des rappels lorsque l\u2019application est ouverte.");
  EXPECT_EQ(CATALOGUES[3].reminder_later, "\u0644\u0627\u062d\u0642\u064b\u0627");
  EXPECT_EQ(CATALOGUES[6].help_line,
            "--add publiceert een vertrouwde invoer vanaf de opdrachtregel. Binnenkomende URL\u2019s openen een "
            "concept of uitnodiging om te controleren.");
  EXPECT_EQ(CATALOGUES[7].quick_entry_title, "\u5feb\u901f\u8f93\u5165 \u00b7 Orvel");
}

// Only the part before the first separator counts, in either case and with surrounding blanks
// removed, so fr_CA.UTF-8 gives fr and zh-Hant-TW gives zh-Hans. NO is taken as nb. An unknown or
// empty name falls back to row 0, en-GB.
TEST(Match, ByPrimarySubtagIgnoringCase) {
  struct Case {
    std::string_view candidate;
    std::string_view tag;
  } cases[] = {
      {"fr_CA.UTF-8", "fr"}, {"NO", "nb"},     {"nb-NO", "nb"},   {"zh-Hant-TW", "zh-Hans"},
      {"pt-BR", "en-GB"},    {"de@euro", "de"}, {" nl ", "nl"},   {"eng", "en-GB"},
      {"", "en-GB"},         {"AR", "ar"},      {"es.UTF-8", "es"}, {"x", "en-GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(CATALOGUES[match(c.candidate)].tag, c.tag) << c.candidate;
}

// A non-blank ORVEL_LOCALE decides alone, even when it names no supported language. Next comes the
// saved choice, if a workspace path was given, then the first non-blank of LC_ALL, LC_MESSAGES and
// LANG. That one also decides alone: with LC_ALL at C.UTF-8 the result is en-GB although LANG asks
// for German.
TEST(Initialise, ChoosesFromTheEnvironmentTheSavedChoiceThenTheLocale) {
  TempDir dir;
  const fs::path ws = dir / "ws.json";
  write_file(dir / "ws.locale", "de");
  struct Case {
    std::optional<std::string> orvel, lc_all, lc_messages, lang;
    bool with_path;
    std::string_view tag;
  } cases[] = {
      {"fr_CA.UTF-8", {}, {}, {}, true, "fr"},
      {"pt-BR", {}, {}, {}, true, "en-GB"},         // set but unsupported: the saved choice is not read
      {"   ", {}, {}, "es_ES", true, "de"},          // blank counts as unset
      {{}, "nl_NL", {}, {}, true, "de"},
      {{}, "nl_NL", {}, {}, false, "nl"},
      {{}, "C.UTF-8", {}, "de_DE.UTF-8", false, "en-GB"},
      {{}, "POSIX", "fr_FR", {}, false, "en-GB"},
      {{}, {}, "nl_NL", "fr_FR", false, "nl"},
      {{}, " ", {}, "nb_NO.UTF-8", false, "nb"},
      {{}, {}, {}, {}, false, "en-GB"},
  };
  for (const auto& c : cases) {
    Environment env;
    env.set("ORVEL_LOCALE", c.orvel).set("LC_ALL", c.lc_all).set("LC_MESSAGES", c.lc_messages).set("LANG", c.lang);
    initialise(c.with_path ? std::optional<fs::path>(ws) : std::nullopt);
    EXPECT_EQ(current().tag, c.tag) << c.orvel.value_or("-") << " " << c.lc_all.value_or("-");
    // initialise writes the chosen tag back, so fr_CA.UTF-8 becomes fr. Since this variable
    // outranks the others, each case must set or clear it again before it starts.
    EXPECT_EQ(std::getenv("ORVEL_LOCALE"), std::string(c.tag));
  }
}

// The saved file must hold the exact bytes of a tag, with no trimming or folding of case, unlike
// match: fr with a newline, or zh-hans, is no saved choice. A missing file gives nothing as well.
TEST(Cached, OnlyAnExactCanonicalTag) {
  TempDir dir;
  const fs::path ws = dir / "tasks";
  EXPECT_FALSE(cached(ws).has_value());
  for (std::string_view bad : {"fr\n", "FR", "zh-hans", "", "en-GB en-GB en-GB en-GB en-GB"}) {
    write_file(dir / "tasks.locale", bad);
    EXPECT_FALSE(cached(ws).has_value()) << bad;
  }
  write_file(dir / "tasks.locale", "zh-Hans");
  EXPECT_EQ(cached(ws), "zh-Hans");
}

// select answers true when the language changed, false when it was already active, and an error
// for a bad tag or a failed save. An explicit choice is stored; any other choice deletes the
// stored one, so a later start no longer finds it.
TEST(Select, SavesExplicitChoicesAndForgetsOthers) {
  TempDir dir;
  const fs::path ws = dir / "ws.json";
  const fs::path saved = dir / "ws.locale";
  CURRENT = 0;

  EXPECT_EQ(select(ws, "fr", true), true);
  EXPECT_EQ(read_file(saved), "fr");
  struct stat info;
  ASSERT_EQ(::stat(saved.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The same explicit choice again writes nothing and changes nothing.
  const auto before = fs::last_write_time(saved);
  ::chmod(dir.path().c_str(), 0500);  // a write would now fail
  EXPECT_EQ(select(ws, "fr", true), false);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(fs::last_write_time(saved), before);

  EXPECT_EQ(select(ws, "de", false), true);
  EXPECT_FALSE(fs::exists(saved));
  EXPECT_EQ(select(ws, "de", false), false);  // no saved file is no failure
  EXPECT_EQ(current().tag, "de");

  // match would map each of these to some row, but select accepts only an exact tag from the
  // table.
  for (std::string_view bad : {"FR", "pt", "", "en"}) {
    auto r = select(ws, bad, true);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), "The app sent an invalid command.");
  }
  EXPECT_EQ(current().tag, "de");
}

TEST(Select, AFailedSaveKeepsTheLanguage) {
  TempDir dir;
  write_file(dir / "plain", "x");  // in the way of the folder
  CURRENT = 0;
  // The folder of this workspace path is a regular file, so the save fails, and the language may
  // change only once the save has worked.
  auto r = select(dir / "plain" / "ws.json", "nl", true);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Could not create the data folder: ")) << r.error();
  EXPECT_EQ(current().tag, "en-GB");
}

// Something other than a file under the saved choice's name is no saved
// choice: a choice goes on without it, warns, and leaves it as it is.
TEST(Select, ANonRegularSavedChoiceIsAbsentAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a folder with a file", [](const fs::path& p) { fs::create_directory(p); write_file(p / "keep", "x"); }},
      {"an empty folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    for (bool explicit_choice : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (explicit_choice ? ", explicit" : ", not explicit"));
      TempDir dir;
      const fs::path saved = dir / "ws.locale";
      c.make(saved);
      const auto type = fs::symlink_status(saved).type();
      CURRENT = 0;
      std::stringstream err;
      auto* previous = std::cerr.rdbuf(err.rdbuf());
      auto r = select(dir / "ws.json", "nl", explicit_choice);
      // Restored before the first assertion: a failing ASSERT leaves the function at once, and
      // std::cerr would then keep pointing at the buffer of err, which is destroyed on the way
      // out.
      std::cerr.rdbuf(previous);
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_TRUE(*r);
      EXPECT_EQ(current().tag, "nl");
      EXPECT_EQ(err.str(), "Orvel: The saved interface language is not a regular file. It has been left as it is.\n");
      EXPECT_EQ(fs::symlink_status(saved).type(), type);
      // For the FIFO this also shows that reading does not wait for a writer, as none is ever
      // opened here.
      EXPECT_EQ(cached(dir / "ws.json"), std::nullopt);
      EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(dir.path()), {}).size(), 1u);  // no temporary left
    }
  }
}

}  // namespace
}  // namespace orvel::locale
