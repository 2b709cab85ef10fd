// Lists out and back in through the command line's window-free start: 4,096
// tasks over 8 lists, each written one change per task as the app writes
// them, with every repeat, a spread of zones, every status and the Markdown
// a person writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "desktop/tests/support.h"
#include "program/files.h"
#include "program/startup.h"
#include "records/calendar.h"
#include "tasks/task_ops.h"
#include "workspace/workspace.h"

namespace orvel::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Environment;
using testing::TempDir;

constexpr int kLists = 8;
// The set-up relies on this dividing evenly by kLists: 4096 / 8 gives each list's writer 512 tasks
// to create.
constexpr int kTasks = 4096;
constexpr std::int64_t kStart = 1798761600;  // 2027-01-01T00:00:00Z
// 02:30 in Oslo for the second time, the night its clocks go back.
constexpr std::int64_t kRepeatedHour = 1824946200;

// Offsets run from twelve hours behind UTC (Etc/GMT+12) to fourteen ahead (Pacific/Kiritimati),
// with Asia/Kathmandu at 5 h 45 min, so rounding to whole hours shows up. UTC and Etc/UTC share an
// offset but are compared by name, so one must not come back as the other.
const char* const kZones[] = {"UTC",           "Europe/Oslo",     "America/New_York", "Asia/Kolkata",
                              "Australia/Lord_Howe", "Pacific/Chatham", "America/St_Johns", "Asia/Kathmandu",
                              "Etc/GMT+12",    "Pacific/Kiritimati", "America/Sao_Paulo", "Etc/UTC"};
// iCalendar text escapes backslashes, commas, semicolons and line breaks. A writer and a reader
// that disagree on one of these change a title, and the exact comparison notices.
const char* const kTitles[] = {
    "Plain task",
    "**Bold** and _italic_ and ~~struck~~",
    "`code` with a \\ backslash",
    "[a link](https://example.org/page?q=1&r=2) and https://example.com/#anchor",
    "Tags #home #Work-life and #home again",
    "Commas, semicolons; colons: all of them",
    "Quotes \"double\" and 'single'",
    "Unicode ÆØÅ 東京 ✓ مرحبا",
    "Two\nlines",
    "[ ] a subtask line",
};
const char* const kDescriptions[] = {
    "",
    "- [ ] first\n- [x] second\n- [-] third",
    "# Heading\n\n> quote\n\n1. one\n2. two\n\n```\ncode, with; punctuation\\\n```",
    "A long paragraph that runs past the width at which iCalendar folds its lines, so that the reader has to "
    "join the pieces again exactly where they were cut, even inside a multi-byte character like é or 東.",
    "Trailing blanks   \nand\ttabs",
    "![image](https://example.org/i.png) #tagged",
};

// What a round trip must preserve. Task ids are left out, so an import may create new ones without
// counting as a difference.
struct Compared {
  std::string title, description;
  std::int64_t due;
  std::string zone;
  Repeat repeat;
  TaskStatus status;
  bool pinned;
  AlarmMode alarm;
  // Also supplies the equality used on rows. Members compare in declaration order, so sorting goes
  // by title first, then description, then due time.
  auto operator<=>(const Compared&) const = default;
};

TaskStatus status_of(const Task& t) {
  // The cancelled mark is tested first: a task that carries both marks counts as cancelled.
  return t.cancelled ? TaskStatus::cancelled : t.completed ? TaskStatus::completed : TaskStatus::open;
}

// List name -> its tasks, sorted.
std::map<std::string, std::vector<Compared>> contents(const workspace::Workspace& w) {
  std::map<std::string, std::vector<Compared>> out;
  for (const auto& list : w.lists) {
    auto doc = list.document();
    // Indexing creates the entry even for a list without tasks, so the map's size counts empty
    // lists too. Lists that share a name would pool their rows.
    auto& rows = out[(*doc)->list_metadata().value()->name];
    auto tasks = document::tasks(**doc);
    for (const auto& t : *tasks)
      rows.push_back({t.draft.title, t.draft.description, t.draft.due_at, t.draft.timezone, t.draft.repeat,
                      status_of(t), t.pinned, t.draft.alarm});
    // Sorting takes document order out of the comparison, so two workspaces can be compared row by
    // row.
    std::sort(rows.begin(), rows.end());
  }
  return out;
}

std::string read_all(const fs::path& file) {
  // Binary mode keeps the bytes as they are, which the byte-for-byte comparison of a workspace
  // file needs. A file that cannot be opened reads as an empty string.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads from disk, so a test sees what start-up saved and not what it held in memory.
workspace::Workspace load(const fs::path& file) { return *workspace::Workspace::load(read_all(file)); }

struct Outcome {
  int status;
  std::string out, err;
};

// Start-up as the command line runs it, on the workspace file given.
Outcome run_start(const fs::path& workspace, const std::vector<std::string>& args) {
  Environment env;
  env.set("ORVEL_CLIENT_FILE", workspace.string());
  Roads roads;
  // Only the transfer road is filled in. The roads that run a window or execute requests keep
  // their defaults.
  roads.transfer = transfer_file;
  std::ostringstream out, err;
  int status = start(args, roads, out, err);
  return {status, out.str(), err.str()};
}

// Task `i` of the workspace, with its share of every feature.
void write_task(document::Document& doc, int i) {
  Draft d;
  // The number makes each created title distinct, so tasks built from the same sample text still
  // sort in a definite order.
  d.title = std::string(kTitles[i % std::size(kTitles)]) + " " + std::to_string(i);
  d.description = kDescriptions[i % std::size(kDescriptions)];
  d.timezone = kZones[i % std::size(kZones)];
  // The step is 8 h 36 min 17 s, so the time of day moves with each task: task 1 falls due at
  // 08:36:17 UTC on 1 January 2027.
  d.due_at = kStart + static_cast<std::int64_t>(i) * 30977;  // about 4 years, every hour and second
  // Tasks 0, 37, 74 and so on, 111 in all, get the ambiguous hour. It is 01:30 UTC on 31 October
  // 2027, while the first 02:30 in Oslo is 3,600 seconds earlier, so a file that kept the local
  // time alone could bring them back an hour early. The zone is set as well because the hour
  // repeats in Oslo's local time.
  if (i % 37 == 0) {
    d.timezone = "Europe/Oslo";
    d.due_at = kRepeatedHour;
  }
  // Six is also the number of descriptions and divides the twelve zones, so a given repeat value
  // meets one description and two zones. Adding a description or a zone changes these pairings.
  d.repeat = static_cast<Repeat>(i % 6);
  d.alarm = i % 11 == 0 ? AlarmMode::off : AlarmMode::on;
  auto made = document::apply(doc, document::op::Create{d}, kStart);
  // Both the result and the task inside it must be present, since the id is read next. This runs
  // on a writer thread, and aborting stops the whole program instead of leaving a half-filled
  // workspace for the test to compare.
  if (!made || !*made) std::abort();
  const std::string id = (*made)->id;
  // Task 3 stays open, task 4 is completed and task 5 is cancelled.
  if (i % 3 != 0) {
    auto status = i % 3 == 1 ? TaskStatus::completed : TaskStatus::cancelled;
    if (!document::apply(doc, document::op::SetStatus{id, status}, kStart + 60)) std::abort();
  }
  // Pinning is independent of the status: task 7 is completed and pinned, task 21 open and pinned.
  if (i % 7 == 0 && !document::apply(doc, document::op::SetPinned{id, true}, kStart + 60)) std::abort();
}

class RoundTrip : public ::testing::Test {
 protected:
  // The workspace of 8 lists, made once for every round trip.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    fs::create_directories(dir_->path() / "source");
    fs::permissions(dir_->path() / "source", fs::perms::owner_all);
    auto w = *workspace::Workspace::with_initial_list("UTC", "List 0");
    // All the lists exist before the first thread starts, because the writers index w.lists while
    // they run and it must not grow under them.
    for (int i = 1; i < kLists; ++i) ASSERT_TRUE(w.create_list("List " + std::to_string(i), "#0f936a"));
    // Each list written by a thread of its own, one change per task and
    // one more to close or pin it, as a person's edits write them.
    std::vector<std::jthread> writers;
    // A writer works on one list alone, so no two threads change the same document. Writer 3 takes
    // tasks 3, 11, 19 and so on. The index is captured by value because the loop variable moves
    // on.
    for (int list = 0; list < kLists; ++list)
      writers.emplace_back([&w, list] {
        auto* doc = *w.lists[static_cast<std::size_t>(list)].document();
        for (int i = list; i < kTasks; i += kLists) write_task(*doc, i);
      });
    // Destroying a jthread joins it, so the lists are complete before they are read below.
    writers.clear();
    // Strictly more than 512: a list must hold at least one task beyond those its writer created.
    for (const auto& list : w.lists) ASSERT_GT((*list.tasks())->size(), static_cast<std::size_t>(kTasks / kLists));
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a start reads it. Saving comes before the move, which empties w.
    std::ofstream(dir_->path() / "source/ws.json") << *w.save();
    source_ = new workspace::Workspace(std::move(w));
  }
  static void TearDownTestSuite() {
    delete source_;
    delete dir_;
  }

  Outcome run(const fs::path& workspace, std::vector<std::string> args) { return run_start(workspace, args); }

  // A new device's workspace, with its own first list.
  fs::path fresh(const std::string& name) {
    // Makes the folder but not the file, so the first start there finds no workspace and has to
    // create one.
    fs::create_directories(dir_->path() / name);
    fs::permissions(dir_->path() / name, fs::perms::owner_all);
    return dir_->path() / name / "ws.json";
  }

  static std::size_t task_count() {
    std::size_t n = 0;
    for (const auto& l : source_->lists) n += (*l.tasks())->size();
    return n;
  }

  static TempDir* dir_;
  static workspace::Workspace* source_;
  // Reads dir_ when a fixture object is built, which happens after SetUpTestSuite has set it.
  const fs::path source_file_ = dir_->path() / "source/ws.json";
};
TempDir* RoundTrip::dir_ = nullptr;
workspace::Workspace* RoundTrip::source_ = nullptr;

// Start-up's sentences for files it cannot use, on a small workspace.
class Refusals : public ::testing::Test {
 protected:
  Outcome run(const fs::path& workspace, std::vector<std::string> args) { return run_start(workspace, args); }
  fs::path fresh(const std::string& name) {
    fs::create_directories(dir_ / name);
    fs::permissions(dir_ / name, fs::perms::owner_all);
    return dir_ / name / "ws.json";
  }
  TempDir dir_;
};

// One test, so that the workspace is built once.
TEST_F(RoundTrip, ICalendarAndTheBackupBringBackEveryTask) {
  // iCalendar: every task back unchanged in a new device's lists.
  const auto expected = contents(*source_);
  for (std::string extension : {"ics"}) {
    const fs::path file = dir_->path() / ("lists." + extension);
    auto exported = run(source_file_, {"--export", file.string()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // Builds the count with its thousands separator. For 5,042 tasks the first part is 5, and 42 +
    // 1000 = 1042 loses its first digit to give 042, which keeps the leading zero. It holds from
    // 1,000 to 999,999 tasks.
    EXPECT_EQ(exported.out, "Exported " + std::to_string(task_count() / 1000) + "," +
                                std::to_string(task_count() % 1000 + 1000).substr(1) + " tasks of 8 lists to " +
                                file.string() + ".\n");

    const fs::path target = fresh("device-" + extension);
    auto imported = run(target, {"--import", file.string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_THAT(imported.out, ::testing::StartsWith("This file holds "));
    EXPECT_THAT(imported.out, ::testing::HasSubstr("  List 3: "));
    EXPECT_THAT(imported.out, ::testing::HasSubstr(" tasks, in a new list\n"));

    auto got = contents(load(target));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLists) + 1) << extension;  // and the new device's own list
    std::size_t differences = 0;
    for (const auto& [name, rows] : expected) {
      // A list that did not come back yields an empty entry here, so it is reported as a size
      // mismatch and the row loop does not run.
      const auto& back = got[name];
      EXPECT_EQ(back.size(), rows.size()) << extension << " " << name;
      for (std::size_t i = 0; i < std::min(rows.size(), back.size()); ++i) {
        if (rows[i] == back[i]) continue;
        // Three differences are described and the rest only counted. One missing row shifts the
        // rows after it, which could otherwise print thousands of failures.
        if (++differences <= 3) {
          ADD_FAILURE() << extension << " " << name << ": " << rows[i].title << " due " << rows[i].due << " in "
                        << rows[i].zone << " came back as " << back[i].title << " due " << back[i].due << " in "
                        << back[i].zone;
        }
      }
    }
    EXPECT_EQ(differences, 0u) << extension;
  }

  // The backup: every list back with its history.
  const fs::path file = dir_->path() / "lists.json";
  auto exported = run(source_file_, {"--export", file.string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const fs::path target = fresh("device-backup");
  auto imported = run(target, {"--import", file.string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  auto back = load(target);
  ASSERT_EQ(back.lists.size(), static_cast<std::size_t>(kLists) + 1);
  for (const auto& list : source_->lists) {
    // Looked up by id and not by name: a backup must restore the same list, where the iCalendar
    // check above compares names and visible fields.
    const auto* restored = back.list(list.id);
    ASSERT_NE(restored, nullptr);
    const auto& mine = **list.document();
    const auto& theirs = **restored->document();
    // Equal tasks are not enough here. A list rebuilt from new changes would show the same rows
    // but fail on its heads, its changes or its history.
    EXPECT_EQ(theirs.heads(), mine.heads());
    EXPECT_EQ(theirs.crdt().changes().size(), mine.crdt().changes().size());
    EXPECT_EQ(document::task_history(theirs)->size(), document::task_history(mine)->size());
  }
  auto again = contents(back);
  for (const auto& [name, rows] : contents(*source_)) EXPECT_EQ(again[name], rows) << name;

  // Restoring it again merges with the lists now here and changes nothing.
  auto twice = run(target, {"--import", file.string()});
  ASSERT_EQ(twice.status, 0) << twice.err;
  EXPECT_THAT(twice.out, ::testing::HasSubstr(" tasks, merged with the same list on this device\n"));
  // back was loaded before the second import, so it still holds the state after the first one.
  // This compares the new device's own list as well.
  EXPECT_EQ(contents(load(target)), contents(back));
}

TEST_F(Refusals, ChangeNothing) {
  const fs::path full = fresh("full");
  auto w = *workspace::Workspace::with_initial_list("UTC", "List 0");
  // The initial list and these 31 make 32, the limit named in the expected sentence.
  for (int i = 1; i < 32; ++i) ASSERT_TRUE(w.create_list("Full " + std::to_string(i), "#0f936a"));
  std::ofstream(full) << *w.save();
  const std::string before = read_all(full);

  // A valid calendar under a name the workspace does not have, so importing it would need a 33rd
  // list.
  fs::path one = dir_.path() / "one.ics";
  std::ofstream(one) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Another\r\nBEGIN:VTODO\r\nSUMMARY:a\r\n"
                        "END:VTODO\r\nEND:VCALENDAR\r\n";
  // The content is no calendar either, so the expected sentence also shows that the size is judged
  // before the content.
  fs::path huge = dir_.path() / "huge.ics";
  { std::ofstream(huge) << std::string(17 * 1024 * 1024, 'x'); }
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--import", one.string()}, "Orvel: This device has reached its 32-list limit.\n"},
      {{"--import", huge.string()},
       "Orvel: This file is too large to import. Files of up to 16 MB can be imported.\n"},
      {{"--import", (dir_.path() / "missing.ics").string()}, "Orvel: The file could not be read.\n"},
      {{"--export", (dir_.path() / "lists.txt").string()},
       "Orvel: Choose a file name ending in .ics, .csv or .json.\n"},
      {{"--export", (dir_.path() / "no/such/folder/a.ics").string()}, "Orvel: The file could not be written.\n"},
  };
  for (const auto& c : cases) {
    auto got = run(full, c.args);
    EXPECT_EQ(got.status, 1) << c.args[1];
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, "");
  }
  // Compared after the last case, so a byte changed by any of the refused commands fails here.
  EXPECT_EQ(read_all(full), before);
}

}  // namespace
}  // namespace orvel::desktop
