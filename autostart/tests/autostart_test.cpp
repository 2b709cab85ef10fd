/*
 * Checks the login start entry at three levels: its text, its file on disk, and the choice that
 * LoginStart applies. Each Place points into a TempDir, so no real login folder is touched, and a
 * test is inside a sandbox only if it creates the marker file. Outside one, apply answers before
 * it returns; inside one, the request function handed to LoginStart blocks on another thread, and
 * the test meets it through the mutex and condition variable of Desktop.
 */
#include "autostart/autostart.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/tests/support.h"

namespace orvel::autostart {
namespace {

using desktop::testing::TempDir;

// A file that cannot be opened reads as empty text, so a missing entry shows up as a failed search
// in the caller.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The search starts at the newline before Exec=, and at + 1 skips it. Without such a line, npos +
// 1 wraps to 0 and the first line comes back, so the comparison fails instead of substr throwing.
std::string exec_line(std::string_view executable) {
  std::string text = entry_text(executable);
  auto at = text.find("\nExec=");
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(Entry, QuotesTheProgramAsDesktopEntriesRead) {
  // The expected values with quotes are raw strings, so \\$ is two backslashes: quoting the
  // argument puts one before the $, and escaping the entry's value doubles it. A real newline
  // becomes a backslash and an n, which keeps Exec on one line. A percent sign is doubled but
  // needs no quotes.
  struct Case {
    std::string_view executable;
    std::string_view exec;
  } cases[] = {
      {"/usr/lib/orvel/orvel-desktop", "Exec=/usr/lib/orvel/orvel-desktop --background"},
      {"/home/sam/My Apps/orvel-desktop", R"(Exec="/home/sam/My Apps/orvel-desktop" --background)"},
      {"/opt/100%/orvel-desktop", "Exec=/opt/100%%/orvel-desktop --background"},
      {"/opt/a$b/orvel", R"(Exec="/opt/a\\$b/orvel" --background)"},
      {"/opt/say \"hi\"/orvel", R"(Exec="/opt/say \\"hi\\"/orvel" --background)"},
      {"/opt/two\nlines/orvel", R"(Exec="/opt/two\nlines/orvel" --background)"},
      {"/opt/a\tb/orvel", R"(Exec="/opt/a\tb/orvel" --background)"},
      {"/opt/a\rb/orvel", R"(Exec="/opt/a\rb/orvel" --background)"},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_line(c.executable), c.exec) << c.executable;
  EXPECT_EQ(entry_text("/bin/orvel-desktop"),
            "[Desktop Entry]\nType=Application\nName=Orvel\nExec=/bin/orvel-desktop --background\nIcon=io.orvel\n"
            "Terminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
}

// An upgrade replaces the running file, and the kernel then names it with
// " (deleted)"; the entry starts the new file at the old path.
TEST(Entry, StartsTheProgramFileNowAtThePathTheProcessRan) {
  TempDir dir;
  const std::string kept = (dir / "orvel (deleted)").string();
  // The file has to exist: the suffix is kept here because it belongs to a real name, while the
  // second case, with no such file, loses it.
  std::ofstream(kept) << "";
  struct Case {
    std::string linked;
    std::string file;
  } cases[] = {
      {"/usr/lib/orvel/orvel-desktop", "/usr/lib/orvel/orvel-desktop"},
      {"/usr/lib/orvel/orvel-desktop (deleted)", "/usr/lib/orvel/orvel-desktop"},
      {kept, kept},  // a file that is really named so
  };
  for (const auto& c : cases) EXPECT_EQ(program_file(c.linked), c.file) << c.linked;
}

TEST(Entry, IsWrittenPrivatelyAndRemovedAgain) {
  TempDir dir;
  Place place{dir / "flatpak-info", dir / "config", "/usr/lib/orvel/orvel-desktop"};
  EXPECT_FALSE(sandboxed(place));
  ASSERT_TRUE(write_entry(place));
  // Neither config nor autostart exists beforehand, so write_entry has to create both.
  auto file = dir / "config/autostart/io.orvel.desktop";
  EXPECT_EQ(entry_path(place), file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits too, so the mode must be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(read_file(file).find("\nExec=/usr/lib/orvel/orvel-desktop --background\n"), std::string::npos);

  ASSERT_TRUE(remove_entry(place));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(remove_entry(place));  // nothing left to remove is no failure
}

TEST(Entry, WithoutItsOwnProgramNothingIsWritten) {
  TempDir dir;
  Place place{dir / "flatpak-info", dir / "config", ""};
  auto r = write_entry(place);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Orvel could not find its own program file, so it cannot start when you log in.");
  // Not even the folder may appear, so the missing program has to be noticed before anything is
  // created.
  EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

TEST(Apply, OutsideASandboxAnswersAtOnce) {
  TempDir dir;
  Place place{dir / "flatpak-info", dir / "config", "/bin/orvel-desktop"};
  LoginStart login(place);
  std::optional<Outcome> heard;
  login.apply(true, "", [&](Outcome o) { heard = o; });
  // There is no wait here: the callback must have run before apply returned.
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->state, State::allowed);
  EXPECT_TRUE(std::filesystem::exists(entry_path(place)));
  // Without this reset the next ASSERT_TRUE would pass on the first answer.
  heard.reset();
  login.apply(false, "", [&](Outcome o) { heard = o; });
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->state, State::unavailable);
  // Switching off also ends in unavailable, so the empty failure is what tells success from an
  // error.
  EXPECT_FALSE(heard->failure);
  EXPECT_FALSE(std::filesystem::exists(entry_path(place)));
}

// A desktop that holds its first answer until the check lets it go: the
// first request answers "allowed", any later one "refused".
struct Desktop {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> asked;
  int in_flight = 0, most_in_flight = 0;
  bool answering = false;
  std::vector<std::pair<std::size_t, State>> heard;  // which choice heard what

  // Blocks its caller until answering is set, so it must not run on the test's thread, which sets
  // it only after its apply calls. The count rises before the wait, so two overlapping requests
  // would leave most_in_flight at 2. While requests come singly, asked.size() is the number of the
  // present one.
  State ask(bool on) {
    std::unique_lock lock(mutex);
    asked.push_back(on);
    most_in_flight = std::max(most_in_flight, ++in_flight);
    changed.notify_all();
    changed.wait(lock, [&] { return answering; });
    --in_flight;
    return asked.size() == 1 ? State::allowed : State::refused;
  }
  std::function<void(Outcome)> told(std::size_t choice) {
    return [this, choice](Outcome o) {
      std::lock_guard lock(mutex);
      heard.emplace_back(choice, o.state);
      changed.notify_all();
    };
  }
};

// Inside a sandbox one portal request is in flight at a time; the choices
// made meanwhile are asked only when they differ from it, and only the last
// of them hears how the desktop answered.
TEST(Apply, InsideASandboxAsksOneRequestAtATimeAndTellsTheLatest) {
  using namespace std::chrono_literals;
  // With {false, true, false} the first request, true, is still held when the last choice is
  // false, so false is asked next and choice 3 hears refused. With {false, true} the last choice
  // equals the held request, so nothing more is asked and choice 2 hears allowed.
  struct Case {
    std::vector<bool> meanwhile;
    std::vector<bool> asked;
    State last_hears;
  } cases[] = {
      {{}, {true}, State::allowed},
      {{false}, {true, false}, State::refused},
      {{false, true}, {true}, State::allowed},
      {{false, true, false}, {true, false}, State::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.meanwhile));
    TempDir dir;
    Place place{dir / "flatpak-info", dir / "config", "/bin/orvel-desktop"};
    std::ofstream(place.sandbox_marker) << "[Application]\nname=io.orvel\n";
    // Declared before login and so destroyed after it, because the callbacks given to login refer
    // to it.
    Desktop desktop;
    LoginStart login(place, [&](bool on, std::string_view, int) { return desktop.ask(on); });
    login.apply(true, "", desktop.told(0));
    {
      // The later choices count as made meanwhile only once the first request has arrived. The
      // block then frees the mutex before apply is called again.
      std::unique_lock lock(desktop.mutex);
      ASSERT_TRUE(desktop.changed.wait_for(lock, 10s, [&] { return desktop.asked.size() == 1; }));
    }
    for (std::size_t i = 0; i < c.meanwhile.size(); ++i) login.apply(c.meanwhile[i], "", desktop.told(i + 1));
    // Held through the comparisons, since callbacks write the same fields, and released before
    // login is destroyed, so a callback still waiting for the mutex can go on.
    std::unique_lock lock(desktop.mutex);
    desktop.answering = true;
    desktop.changed.notify_all();
    ASSERT_TRUE(desktop.changed.wait_for(lock, 10s, [&] { return !desktop.heard.empty(); }));
    EXPECT_EQ(desktop.asked, c.asked);
    EXPECT_EQ(desktop.most_in_flight, 1);
    // Choice 0 is the opening apply, so the size of meanwhile is the number of the last choice.
    // Comparing the whole list also catches an earlier choice being told.
    EXPECT_EQ(desktop.heard, (std::vector<std::pair<std::size_t, State>>{{c.meanwhile.size(), c.last_hears}}));
  }
}

// The counterpart of the sandboxed check in the write test, where the same path is named but no
// file is there.
TEST(Sandbox, IsToldByItsMarkerFile) {
  TempDir dir;
  Place place{dir / "flatpak-info", dir / "config", "/bin/orvel-desktop"};
  std::ofstream(place.sandbox_marker) << "[Application]\nname=io.orvel\n";
  EXPECT_TRUE(sandboxed(place));
}

}  // namespace
}  // namespace orvel::autostart
