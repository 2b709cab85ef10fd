/*
 * Exercises the settings record on two levels: parsing and encoding as pure text, then reading and
 * saving real files in a temporary folder. The two byte helpers go around the code under test, so
 * a test can plant a broken file and later compare it byte for byte. Expected records start as a
 * default Settings with a few fields changed, so a comparison also checks that what the text
 * leaves out keeps its default.
 */
#include "worker/desktop_settings.h"

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/tests/support.h"
#include "worker/messages.h"

namespace orvel::worker {
namespace {

using desktop::testing::TempDir;

// A file that cannot be opened reads as an empty string rather than failing, so compare the result
// with text that is not empty.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the next read.
void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Filled by position, in the order the keys are written: task_id, expected_due, sequence, at,
// title, body. The time in "at" is 900 before the due time.
const Reminder reminder{"t1", 1700000000, 2, 1699999100, "Buy milk", ""};

TEST(DesktopSettings, FileSitsBesideTheWorkspace) {
  EXPECT_EQ(settings_path("/d/workspace.json"), "/d/workspace.desktop.json");
}

TEST(DesktopSettings, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  auto file = dir / "workspace.desktop.json";
  auto s = read_settings(file);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, Settings{});
  // Comparing with Settings{} would follow any change of the defaults, so the values themselves
  // are pinned here.
  EXPECT_FALSE(s->notifications_enabled);
  EXPECT_TRUE(s->updates.automatic_checks);
  EXPECT_TRUE(s->updates.automatic_downloads);
  // Reminders are off, so nothing keeps the program running or starts it.
  EXPECT_FALSE(s->stays_running());
  EXPECT_FALSE(s->starts_at_login());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(DesktopSettings, ReadsWhatTheRulesAllow) {
  Settings updates_defaults;
  // A top-level array gives the fields by position, in the order encode_settings writes the keys.
  // "[true,[],5]" stops after the third, and the rest keep their defaults.
  Settings from_array;
  from_array.notifications_enabled = true;
  from_array.notification_last_presented_at = 5;
  Settings verified;
  verified.updates.highest_verified = *updates::Version::parse("0.3.0-rc.1+b.2");
  Settings background;
  background.keep_running = false;
  background.start_at_login = false;
  background.background_told = true;
  // The tenth element is background_told. The eighth and ninth, keep_running and start_at_login,
  // are given as true, which is their default.
  Settings told_from_array;
  told_from_array.background_told = true;
  Settings dark;
  dark.appearance = desktop::AppearanceChoice::dark;
  Settings light;
  light.appearance = desktop::AppearanceChoice::light;
  struct Case {
    std::string_view text;
    Settings expected;
  } cases[] = {
      {"{}", Settings{}},
      {R"({"updates":{}})", updates_defaults},
      {R"({"listening_list":null,"notification_last_presented_at":null})", Settings{}},
      {"[true,[],5]", from_array},
      {" {} \n", Settings{}},
      {R"({"updates":{"highest_verified":"0.3.0-rc.1+b.2"}})", verified},
      {R"({"updates":{"highest_verified":null}})", Settings{}},
      {R"({"keep_running":false,"start_at_login":false,"background_told":true})", background},
      {"[false,[],null,null,false,[],{},true,true,true]", told_from_array},
      {R"({"appearance":"dark"})", dark},
      {R"([false,[],null,null,false,[],{},true,true,false,"light"])", light},
  };
  for (const auto& c : cases) {
    auto s = parse_settings(c.text);
    // Stops at the first text that does not parse, because the next line dereferences the result.
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(*s, c.expected) << c.text;
  }
}

// Each choice moves only its own answer, and both count only while reminders are on: the last case
// sets both to true and still gets false twice.
TEST(DesktopSettings, SwitchingRemindersOnKeepsTheProgramRunningAndStartsItAtLogin) {
  struct Case {
    std::string_view text;
    bool stays, starts;
  } cases[] = {
      {R"({"notifications_enabled":true})", true, true},
      {R"({"notifications_enabled":true,"keep_running":false})", false, true},
      {R"({"notifications_enabled":true,"start_at_login":false})", true, false},
      {R"({"keep_running":true,"start_at_login":true})", false, false},
  };
  for (const auto& c : cases) {
    auto s = parse_settings(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(s->stays_running(), c.stays) << c.text;
    EXPECT_EQ(s->starts_at_login(), c.starts) << c.text;
  }
}

// Null is accepted for listening_list but refused for keep_running and appearance. In the array
// form, a twelfth element is one too many.
TEST(DesktopSettings, RefusesWhatTheRulesForbid) {
  // The brackets balance, so this is well-formed JSON and a syntax check alone would let it
  // through. The string is named because the cases only hold views of it.
  std::string deep = std::string(129, '[') + std::string(129, ']');
  std::string_view cases[] = {
      R"({"notifications_enabled":true,"extra":1})",
      R"({"notifications_enabled":true,"notifications_enabled":false})",
      R"({"notifications_enabled":1})",
      R"({"notification_outstanding":[{"id":"a","list_id":"l"}]})",
      R"({"notification_outstanding":[{"id":"a","list_id":"l","reminder":[],"x":1}]})",
      R"({"transcripts":[{"kind":"dictation","sessionId":"s"}]})",
      R"({"transcripts":[{"kind":"dictation","sessionId":"s","transcript":"x","surface":"window"}]})",
      R"({"updates":{"automatic_checks":true,"other":false}})",
      R"({"updates":{"highest_verified":"v0.3.0"}})",
      R"({"updates":{"highest_verified":"0.3"}})",
      R"({"updates":{"highest_verified":3}})",
      R"({"notification_last_presented_at":1.5})",
      "[true,[],null,null,false,[],{},1]",
      R"({"keep_running":null})",
      R"({"start_at_login":"yes"})",
      R"({"background_told":true,"background_told":false})",
      "[false,[],null,null,false,[],{},true,true,true,1]",
      R"({"appearance":"Dark"})",
      R"({"appearance":null})",
      R"({"appearance":1})",
      "[false,[],null,null,false,[],{},true,true,true,\"dark\",1]",
      "{} {}",
      deep,
  };
  for (auto text : cases) EXPECT_FALSE(parse_settings(text)) << text;
}

TEST(DesktopSettings, WritesKeysInTheirOrderAndReadsThemBack) {
  Settings s;
  s.notifications_enabled = true;
  s.notification_outstanding.push_back({"r1", "l1", reminder});
  s.notification_last_presented_at = 1700000000;
  // The two absent ids are written differently: listId appears as null, while draftId is left out.
  // The dictation entry below has both.
  s.transcripts.push_back({"listening", "s1", std::nullopt, std::nullopt, "milk", desktop::Surface::main});
  s.transcripts.push_back({"dictation", "s2", "l1", "d1", "eggs", desktop::Surface::quick_add});
  s.updates.highest_verified = *updates::Version::parse("0.3.0");
  s.start_at_login = false;
  s.appearance = desktop::AppearanceChoice::dark;
  std::string text = encode_settings(s);
  // The adjacent literals join into one string with no space or line break between them, so the
  // order of the keys and the compact form are both pinned.
  EXPECT_EQ(text,
            R"({"notifications_enabled":true,"notification_outstanding":[{"id":"r1","list_id":"l1","reminder":)"
            R"({"task_id":"t1","expected_due":1700000000,"sequence":2,"at":1699999100,"title":"Buy milk","body":""}}],)"
            R"("notification_last_presented_at":1700000000,"listening_list":null,"listening_blocked":false,)"
            R"("transcripts":[{"kind":"listening","sessionId":"s1","listId":null,"transcript":"milk","surface":"main"},)"
            R"({"kind":"dictation","sessionId":"s2","listId":"l1","draftId":"d1","transcript":"eggs","surface":"quick-add"}],)"
            R"("updates":{"automatic_checks":true,"automatic_downloads":true,"last_attempt":null,"highest_verified":"0.3.0"},)"
            R"("keep_running":true,"start_at_login":false,"background_told":false,"appearance":"dark"})");
  auto back = parse_settings(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(DesktopSettings, FileFailuresKeepTheFileAsItWas) {
  TempDir dir;
  auto file = dir / "workspace.desktop.json";
  std::string bad = R"({"notifications_enabled":true,"extra":1})";
  write_file(file, bad);
  auto r = read_settings(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), messages::settings_invalid);
  EXPECT_EQ(read_file(file), bad);

  // The size limit is inclusive.
  std::string exact = "{}" + std::string(max_settings_bytes - 2, ' ');
  // The two braces and max_settings_bytes - 2 spaces make exactly the limit. Trailing spaces are
  // allowed, so one more space below changes nothing but the size.
  write_file(file, exact);
  EXPECT_TRUE(read_settings(file));
  write_file(file, exact + " ");
  r = read_settings(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), messages::settings_large);

  // Nothing but a regular file is opened, and nothing waits on a writer.
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(file); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to a device", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted, or creating the next one would fail. For a link this
    // removes the link, not its target.
    std::filesystem::remove_all(file);
    // An ASSERT inside a lambda leaves only the lambda. If mkfifo failed, the missing file would
    // read as defaults and the ASSERT_FALSE below would end the test.
    c.plant();
    r = read_settings(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), messages::settings_not_regular);
  }
}

TEST(DesktopSettings, SaveIsPrivateAndRefusesAnOversizedRecord) {
  TempDir dir;
  auto file = dir / "workspace.desktop.json";
  Settings s;
  s.notifications_enabled = true;
  ASSERT_TRUE(save_settings(file, s));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::string saved = read_file(file);

  // The transcript alone fills the limit, so the JSON around it takes the record over.
  s.transcripts.push_back({"dictation", "s", std::nullopt, std::nullopt, std::string(max_settings_bytes, 'x'),
                           desktop::Surface::main});
  auto r = save_settings(file, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), messages::transcripts_full);
  // The size has to be refused before the old file is touched, so that a failed save loses nothing
  // already stored.
  EXPECT_EQ(read_file(file), saved);
}

}  // namespace
}  // namespace orvel::worker
