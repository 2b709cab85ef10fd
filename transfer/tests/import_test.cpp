// Reading files of every kind, hostile ones refused with their sentences,
// and what an import does to a workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "tasks/task_ops.h"
#include "transfer/internal/parts.h"
#include "transfer/transfer.h"

namespace orvel::transfer {
namespace {

using ::testing::ElementsAre;

// This is a Friday, which the test of "every monday" relies on. A fixed instant also lets the
// tests compare due dates that default to the time of import.
constexpr std::int64_t kNow = 1798761600;  // 2027-01-01T00:00:00Z

// Goes through instant_of and takes its result unchecked, so it is only for dates that exist. UTC
// has no skipped or doubled hours to choose between.
std::int64_t utc(int y, int mo, int d, int h, int mi) { return *instant_of(y, mo, d, h, mi, 0, "UTC"); }

std::string calendar(std::string_view todos) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n" + std::string(todos) + "END:VCALENDAR\r\n";
}

workspace::Workspace fresh() { return *workspace::Workspace::with_initial_list("UTC", "My list"); }

// Takes the first list of that name. A missing list and an empty one both give an empty vector, so
// a test that needs the list to exist has to check the size as well.
std::vector<Task> tasks_of(const workspace::Workspace& w, std::string_view name) {
  for (const auto& list : w.lists) {
    auto doc = list.document();
    if ((*doc)->list_metadata().value()->name == name) return *document::tasks(**doc);
  }
  return {};
}

// Three entries cover the ways a field can arrive: complete and escaped, floating without a zone,
// and missing. The RRULE lines cover a rule that fits, one that is reduced to its frequency and
// one with a frequency that has no counterpart.
TEST(ReadICalendar, EveryFieldOfATodo) {
  auto got = read_file(calendar("BEGIN:VTODO\r\n"
                                "UID:1@else\r\n"
                                "SUMMARY:Pay rent\\, twice\r\n"
                                "DESCRIPTION:Line one\\nLine two\\; end\r\n"
                                "DUE;TZID=Europe/Oslo:20270305T083000\r\n"
                                "RRULE:FREQ=MONTHLY\r\n"
                                "STATUS:COMPLETED\r\n"
                                "CATEGORIES:home,money\r\n"
                                "CATEGORIES:big project\r\n"
                                "X-ORVEL-LIST:Bills\r\n"
                                "END:VTODO\r\n"
                                "BEGIN:VTODO\r\n"
                                "SUMMARY:Floating\r\n"
                                "DUE:20270306\r\n"
                                "RRULE:FREQ=WEEKLY;BYDAY=MO,TU\r\n"
                                "END:VTODO\r\n"
                                "BEGIN:VTODO\r\n"
                                "SUMMARY:No date\r\n"
                                "STATUS:CANCELLED\r\n"
                                "RRULE:FREQ=SECONDLY\r\n"
                                "END:VTODO\r\n"),
                       kNow, "America/New_York");
  ASSERT_TRUE(got) << got.error();
  // Lists come in the order in which the file first uses them. The two entries without
  // X-ORVEL-LIST share the "Imported" list.
  ASSERT_EQ(got->lists.size(), 2u);
  EXPECT_EQ(got->lists[0].name, "Bills");
  ASSERT_EQ(got->lists[0].tasks.size(), 1u);
  const Item& rent = got->lists[0].tasks[0];
  EXPECT_EQ(rent.draft.title, "Pay rent, twice");
  // Both CATEGORIES lines are read, but "big project" cannot be a single tag. The remaining two
  // are appended after a blank line.
  EXPECT_EQ(rent.draft.description, "Line one\nLine two; end\n\n#home #money");
  // Oslo is one hour ahead of UTC in early March, so 08:30 there is 07:30 UTC.
  EXPECT_EQ(rent.draft.due_at, utc(2027, 3, 5, 7, 30));
  EXPECT_EQ(rent.draft.timezone, "Europe/Oslo");
  EXPECT_EQ(rent.draft.repeat, Repeat::monthly);
  EXPECT_EQ(rent.status, TaskStatus::completed);

  EXPECT_EQ(got->lists[1].name, "Imported");
  ASSERT_EQ(got->lists[1].tasks.size(), 2u);
  const Item& floating = got->lists[1].tasks[0];
  EXPECT_EQ(floating.draft.timezone, "America/New_York");
  // A date without a time is due at nine in the morning in the zone given to read_file, and New
  // York is still five hours behind UTC on 6 March.
  EXPECT_EQ(floating.draft.due_at, utc(2027, 3, 6, 14, 0));  // 09:00 in New York
  EXPECT_EQ(floating.draft.repeat, Repeat::weekly);
  const Item& undated = got->lists[1].tasks[1];
  EXPECT_EQ(undated.draft.due_at, kNow);
  EXPECT_EQ(undated.draft.repeat, Repeat::none);
  EXPECT_EQ(undated.status, TaskStatus::cancelled);
  // The match is exact apart from order, so a note about a field that was read in full would fail
  // here too. Each count is 1 because each loss happens in just one entry.
  EXPECT_THAT(got->notes,
              ::testing::UnorderedElementsAre(
                  "1 repeat rules were simplified: Orvel repeats every hour, day, week, month or year.",
                  "1 repeat rules were not understood and were left out.",
                  "1 tasks had no due date and are due at the time of import.",
                  "1 tags with spaces were left out: Orvel tags are single words."));
}

// Six rows give four tasks, since the section and the note make none. Each task row tests another
// form of date: a day alone, a phrase that repeats, no date, and a phrase that means nothing.
TEST(ReadCsv, AProjectExportsTasks) {
  // Sections and notes are rows of their own; the unknown column is ignored.
  std::string file =
      "TYPE,CONTENT,DESCRIPTION,PRIORITY,INDENT,AUTHOR,RESPONSIBLE,DATE,DATE_LANG,TIMEZONE,EXTRA\r\n"
      "section,Errands,,,,,,,,,\r\n"
      "task,Buy milk #shop,\"Semi-skimmed, two\",4,1,Sam (1),,2027-01-05,en,Europe/London,x\r\n"
      "note,Remember the bag,,,,,,,,,\r\n"
      "task,Water plants,,1,2,Sam (1),,every monday at 7pm,en,Europe/London,\r\n"
      "task,Call the bank,,1,1,Sam (1),,,en,Europe/London,\r\n"
      "task,Sometime,,1,1,Sam (1),,when the moon is blue,en,Nowhere/City,\r\n";
  auto got = read_file(file, kNow, "UTC");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->lists.size(), 1u);
  EXPECT_EQ(got->lists[0].name, "Imported");
  const auto& t = got->lists[0].tasks;
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].draft.title, "Buy milk #shop");
  EXPECT_EQ(t[0].draft.description, "Semi-skimmed, two");
  EXPECT_EQ(t[0].draft.timezone, "Europe/London");
  EXPECT_EQ(t[0].draft.due_at, utc(2027, 1, 5, 9, 0));
  EXPECT_EQ(t[1].draft.title, "Water plants");
  EXPECT_EQ(t[1].draft.repeat, Repeat::weekly);
  // From Friday 1 January the next Monday is the 4th, and London time equals UTC in January, so
  // 7pm stays 19:00.
  EXPECT_EQ(t[1].draft.due_at, utc(2027, 1, 4, 19, 0));  // the first Monday after the import
  EXPECT_EQ(t[2].draft.due_at, kNow);
  // Neither "Nowhere/City" nor its ending "City" is a zone, so known_zone returns the zone given
  // to read_file and adds its note.
  EXPECT_EQ(t[3].draft.timezone, "UTC");
  // Due at the import like the row before it, but counted under a different note: there the date
  // was empty, here there was text that could not be understood.
  EXPECT_EQ(t[3].draft.due_at, kNow);
  // Only the first row's priority of 4 is counted; the rows with priority 1 give no note. The one
  // subtask is "Water plants", the row with an indent of 2.
  EXPECT_THAT(got->notes, ::testing::UnorderedElementsAre(
                              "1 priorities were left out: Orvel has no priorities.",
                              "1 subtasks became tasks of their own.",
                              "1 tasks had no due date and are due at the time of import.",
                              "1 due dates were not understood; those tasks are due at the time of import.",
                              "1 time zones were not known; those tasks use this device's time zone."));
}

// The column names are the fourth record, not the fourth line, because the quoted status text
// spans several lines. The byte order mark in front has to go first, or the opening quote would
// not be the first character of its field.
TEST(ReadCsv, ABackupSkipsItsPreamble) {
  std::string file =
      "\xEF\xBB\xBF\"Date: 2026-12-30+0000\"\n"
      "\"Version: 7.1\"\n"
      "\"Status: \n0 Normal\n1 Completed\n2 Archived\"\n"
      "\"Folder Name\",\"List Name\",\"Title\",\"Kind\",\"Tags\",\"Content\",\"Is Check list\",\"Start Date\","
      "\"Due Date\",\"Reminder\",\"Repeat\",\"Priority\",\"Status\",\"Created Time\",\"Completed Time\",\"Order\","
      "\"Timezone\",\"Is All Day\",\"Is Floating\",\"Column Name\",\"Column Order\",\"View Mode\",\"taskId\","
      "\"parentId\"\n"
      "\"\",\"Home\",\"Fix the tap\",\"TEXT\",\"home, big project\",\"Washer, 15 mm\",\"N\",\"\","
      "\"2027-03-01T08:00:00+0000\",\"\",\"RRULE:FREQ=WEEKLY;INTERVAL=1\",\"0\",\"2\",\"\",\"\",\"1\","
      "\"Europe/Berlin\",\"false\",\"false\",\"\",\"\",\"list\",\"1\",\"\"\n"
      "\"\",\"Work\",\"Report\",\"TEXT\",\"\",\"\",\"N\",\"\",\"2027-03-02T00:00:00+0000\",\"\","
      "\"RRULE:FREQ=DAILY;INTERVAL=2\",\"5\",\"-1\",\"\",\"\",\"2\",\"Asia/Tokyo\",\"true\",\"false\",\"\",\"\","
      "\"list\",\"2\",\"1\"\n"
      "\"\",\"Home\",\"Open one\",\"TEXT\",\"\",\"\",\"N\",\"\",\"\",\"\",\"\",\"0\",\"0\",\"\",\"\",\"3\","
      "\"Europe/Berlin\",\"false\",\"false\",\"\",\"\",\"list\",\"3\",\"\"\n";
  auto got = read_file(file, kNow, "UTC");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->lists.size(), 2u);
  EXPECT_EQ(got->lists[0].name, "Home");
  // The rows run Home, Work, Home. The third joins the first list instead of opening another,
  // which is why "Open one" is expected at index 1 of Home.
  EXPECT_EQ(got->lists[1].name, "Work");
  const Item& tap = got->lists[0].tasks[0];
  EXPECT_EQ(tap.draft.title, "Fix the tap");
  EXPECT_EQ(tap.draft.description, "Washer, 15 mm\n\n#home");
  EXPECT_EQ(tap.draft.due_at, utc(2027, 3, 1, 8, 0));
  EXPECT_EQ(tap.draft.timezone, "Europe/Berlin");
  EXPECT_EQ(tap.draft.repeat, Repeat::weekly);
  // The status column is a number here: 2 is read as completed, -1 as cancelled and 0 as open, one
  // row for each.
  EXPECT_EQ(tap.status, TaskStatus::completed);
  const Item& report = got->lists[1].tasks[0];
  // Tokyo is nine hours ahead, so 09:00 there is 00:00 UTC on the same date.
  EXPECT_EQ(report.draft.due_at, *instant_of(2027, 3, 2, 9, 0, 0, "Asia/Tokyo"));  // a day alone, in the morning
  EXPECT_EQ(report.draft.repeat, Repeat::daily);
  EXPECT_EQ(report.status, TaskStatus::cancelled);
  EXPECT_EQ(got->lists[0].tasks[1].status, TaskStatus::open);
  // INTERVAL=1 is what a plain weekly repeat means and gives no note; INTERVAL=2 becomes daily and
  // is counted. A priority of 0 is not counted, the 5 is.
  EXPECT_THAT(got->notes, ::testing::UnorderedElementsAre(
                              "1 repeat rules were simplified: Orvel repeats every hour, day, week, month or year.",
                              "1 priorities were left out: Orvel has no priorities.",
                              "1 subtasks became tasks of their own.",
                              "1 tasks had no due date and are due at the time of import.",
                              "1 tags with spaces were left out: Orvel tags are single words."));
}

TEST(ReadFile, HostileFilesAreRefusedWithTheirSentence) {
  // Cut to 70 bytes, the calendar made from this ends right after "SUMMARY", before the colon. It
  // must be reported as a file that ends too early, not as a line without a name.
  const std::string todo = "BEGIN:VTODO\r\nSUMMARY:a\r\nEND:VTODO\r\n";
  std::string folded = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nSUMMARY:a";
  for (int i = 0; i < 300000; ++i) folded += "\r\n b";
  folded += "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  std::string rule = "FREQ=DAILY";
  // About 100 KB on one line, expected to fail as a rule that cannot be read and not as a line
  // that is too long.
  for (int i = 0; i < 10000; ++i) rule += ";BYHOUR=" + std::to_string(i % 24);
  std::string nested = "BEGIN:VCALENDAR\r\n";
  for (int i = 0; i < 6; ++i) nested += "BEGIN:VTODO\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string_view sentence;
  } cases[] = {
      {"100 MB", std::string(100 * 1024 * 1024, 'a'),
       "This file is too large to import. Files of up to 16 MB can be imported."},
      {"empty", " \r\n\n", "This file is empty."},
      {"truncated", calendar(todo).substr(0, 70), "This file ends before its last entry is complete."},
      {"deep folding", folded, "Line 4 of this file is too long to be read."},
      {"bad UTF-8", calendar("BEGIN:VTODO\r\nSUMMARY:caf\xc3\x28\r\nEND:VTODO\r\n"),
       "Line 5 of this file is not valid UTF-8 text."},
      {"10,000 RRULE parts", calendar("BEGIN:VTODO\r\nSUMMARY:a\r\nRRULE:" + rule + "\r\nEND:VTODO\r\n"),
       "Line 6 of this file cannot be read."},
      {"a line without a name", calendar("BEGIN:VTODO\r\nSUMMARY:a\r\njust words\r\nEND:VTODO\r\n"),
       "Line 6 of this file cannot be read."},
      {"nested too deep", nested, "Line 5 of this file cannot be read."},
      {"not a calendar", "BEGIN:VCARD\r\nFN:Sam\r\nEND:VCARD\r\n", "This file is not iCalendar."},
      {"no tasks", calendar("BEGIN:VEVENT\r\nSUMMARY:a\r\nEND:VEVENT\r\n"), "This file holds no tasks to import."},
      {"unclosed quote", "List,Title\r\n\"Home,\"Fix\r\n", "Line 2 of this file cannot be read."},
      {"open quote to the end", "List,Title\r\nHome,\"Fix the\r\ntap\r\n", "Line 2 of this file cannot be read."},
      {"unknown columns", "Name,When\r\na,b\r\n",
       "This file is not iCalendar, a CSV export Orvel knows or an Orvel backup."},
      {"bad JSON", "{\"orvel_backup\": 1,\n\"lists\": [\n  nope]}", "Line 3 of this file cannot be read."},
      {"other JSON", "{\"lists\": []}", "This file is not an Orvel backup."},
      {"bad document",
       "{\"orvel_backup\":1,\"lists\":[{\"id\":\"2a00e119-6609-4df5-b63a-cad74e6e142c\",\"document\":\"AAAA\","
       "\"visible\":true,\"environment\":\"production\",\"native_grants\":[]}]}",
       "List 1 of this backup cannot be read."},
  };
  // The first bytes choose the reader and with it the sentence: BEGIN:VCARD goes to the calendar
  // reader and is "not iCalendar", while "Name,When" falls through to the CSV reader and gets the
  // wider sentence.
  for (const auto& c : cases) {
    auto got = read_file(c.bytes, kNow, "UTC");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.sentence) << c.name;
  }
}

TEST(Import, PreviewsThenAddsToListsByName) {
  auto w = fresh();
  auto file = read_file(calendar("BEGIN:VTODO\r\nSUMMARY:One\r\nX-ORVEL-LIST:My list\r\nEND:VTODO\r\n"
                                 "BEGIN:VTODO\r\nSUMMARY:Two\r\nX-ORVEL-LIST:Garden\r\nEND:VTODO\r\n"
                                 "BEGIN:VTODO\r\nSUMMARY:Three\r\nX-ORVEL-LIST:Garden\r\nEND:VTODO\r\n"),
                        kNow, "UTC");
  ASSERT_TRUE(file) << file.error();
  // Comparing the saved bytes covers the whole saved state, so a preview that altered a list or
  // its tasks would show up.
  const std::string before = *w.save();
  auto seen = preview(w, *file);
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*w.save(), before);
  EXPECT_EQ(seen->tasks, 3u);
  // Two tasks name Garden, yet it appears once with both counted, and it is new only once.
  EXPECT_THAT(seen->lists, ElementsAre(Preview::Target{"My list", 1, false}, Preview::Target{"Garden", 2, true}));
  EXPECT_EQ(describe(*seen, file->format),
            "This file holds 3 tasks for 2 lists:\n"
            "  My list: 1 tasks, added to the list of that name\n"
            "  Garden: 2 tasks, in a new list\n"
            "  3 tasks had no due date and are due at the time of import.\n");

  const std::string active = w.active_list_id;
  const std::size_t first_tasks = tasks_of(w, "My list").size();
  auto applied = apply(w, *file, kNow);
  ASSERT_TRUE(applied) << applied.error();
  // apply returns the preview it makes before its first change, so both must agree, including
  // which lists count as new.
  EXPECT_EQ(*applied, *seen);
  EXPECT_EQ(w.lists.size(), 2u);
  // Creating Garden makes it the active list for a while; the import has to put the earlier choice
  // back.
  EXPECT_EQ(w.active_list_id, active);
  EXPECT_EQ(tasks_of(w, "My list").size(), first_tasks + 1);
  auto garden = tasks_of(w, "Garden");
  ASSERT_EQ(garden.size(), 2u);
}

TEST(Import, ALastListBeyondThirtyTwoIsRefusedBeforeAnythingChanges) {
  auto w = fresh();
  // With the initial list this makes 32, exactly the limit, so a single new name in the file is
  // one too many.
  for (int i = 1; i < 32; ++i) ASSERT_TRUE(w.create_list("List " + std::to_string(i), "#0f936a"));
  // The list that exists comes first on purpose. An import that checked the limit only on reaching
  // "Another" would already have written a task to "List 3".
  auto file = read_file(calendar("BEGIN:VTODO\r\nSUMMARY:One\r\nX-ORVEL-LIST:List 3\r\nEND:VTODO\r\n"
                                 "BEGIN:VTODO\r\nSUMMARY:Two\r\nX-ORVEL-LIST:Another\r\nEND:VTODO\r\n"),
                        kNow, "UTC");
  ASSERT_TRUE(file);
  const std::string before = *w.save();
  auto seen = preview(w, *file);
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error(), "This device has reached its 32-list limit.");
  auto applied = apply(w, *file, kNow);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "This device has reached its 32-list limit.");
  EXPECT_EQ(*w.save(), before);
  // The same file without its new list goes in.
  auto known = read_file(calendar("BEGIN:VTODO\r\nSUMMARY:One\r\nX-ORVEL-LIST:List 3\r\nEND:VTODO\r\n"), kNow, "UTC");
  EXPECT_TRUE(apply(w, *known, kNow));
}

TEST(Import, ABackupRestoresHistoryAndMergesWithTheSameList) {
  auto w = fresh();
  auto backup = export_lists(w, Format::backup);
  ASSERT_TRUE(backup) << backup.error();
  auto file = read_file(*backup, kNow, "UTC");
  ASSERT_TRUE(file) << file.error();

  // Another device without the list gets it back with its history.
  auto there = *workspace::Workspace::with_initial_list("UTC", "Elsewhere");
  auto restored = apply(there, *file, kNow);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->lists, (std::vector<Preview::Target>{{"My list", file->lists[0].tasks.size(), true}}));
  ASSERT_EQ(there.lists.size(), 2u);
  // Found by id, since a backup keeps the list's identity. Equal heads then show that the document
  // came with its history and was not rebuilt from its tasks.
  auto* copy = there.list(w.lists[0].id);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ((*copy->document())->heads(), (*w.lists[0].document())->heads());

  // Both devices add a task; the other device's backup merges into this one.
  Draft theirs{"Added there", "", kNow, "UTC", Repeat::daily, AlarmMode::on};
  ASSERT_TRUE(document::apply(**copy->document(), document::op::Create{theirs}, kNow));
  Draft mine{"Added here", "", kNow, "UTC", Repeat::none, AlarmMode::on};
  ASSERT_TRUE(document::apply(**w.lists[0].document(), document::op::Create{mine}, kNow));
  // Exports just the shared list; otherwise "Elsewhere" would arrive in w as a second list.
  auto later = export_lists(there, Format::backup, w.lists[0].id);
  ASSERT_TRUE(later);
  auto merge = read_file(*later, kNow, "UTC");
  ASSERT_TRUE(merge) << merge.error();
  const std::size_t held = tasks_of(w, "My list").size();
  auto merged = apply(w, *merge, kNow);
  ASSERT_TRUE(merged) << merged.error();
  // The count is of tasks in the backup, not of tasks gained. It equals held because each side
  // added one task to the same starting set.
  EXPECT_EQ(merged->lists, (std::vector<Preview::Target>{{"My list", held, false}}));
  ASSERT_EQ(w.lists.size(), 1u);
  std::vector<std::string> titles;
  for (const auto& t : tasks_of(w, "My list")) titles.push_back(t.draft.title);
  EXPECT_THAT(titles, ::testing::IsSupersetOf({"Added here", "Added there"}));
  // Tasks that both sides already had are merged, not doubled, so only "Added there" is new.
  EXPECT_EQ(titles.size(), held + 1);
}

// "#Milk" repeats a tag, "a#b" has a letter before the hash, "#frag" sits in an address and the
// last hash has nothing after it. "#1x" shows that a tag may start with a digit, "#é-è" that
// letters outside ASCII and a hyphen between them belong to it.
TEST(Tags, AreWordsAfterAHashOutsideAddresses) {
  EXPECT_THAT(tags_in("Buy #milk and #Milk, #big-shop! a#b #1x https://x.org/#frag #é-è #"),
              ElementsAre("milk", "big-shop", "1x", "é-è"));
}

}  // namespace
}  // namespace orvel::transfer

namespace orvel::transfer {
namespace {

// Every field a CSV export writes comes back from it.
TEST(ImportCsv, OrvelsOwnExportComesBackWhole) {
  // The comma and quotes in the name force the export to quote the field, and the import must then
  // create a list of exactly this name.
  auto w = *workspace::Workspace::with_initial_list("UTC", "Home, \"big\" list");
  auto* doc = *w.lists[0].document();
  // The rows hold what a CSV round trip loses most easily: quotes, commas, both kinds of line
  // break and zones with half-hour offsets. "Twice" is 01:30 UTC on 31 October 2027; the first
  // 02:30 of that night is an hour earlier, and local time alone would not tell them apart.
  struct Row {
    Draft draft;
    TaskStatus status;
    bool pinned;
  } rows[] = {
      {{"Call \"Sam\", then #shop", "- [ ] milk\n- [x] eggs\r\nline; two", utc(2027, 2, 3, 4, 5), "Asia/Kolkata",
        Repeat::weekly, AlarmMode::off},
       TaskStatus::open, true},
      // The second 02:30 of the night Oslo's clocks go back.
      {{"Twice", "", 1824946200, "Europe/Oslo", Repeat::none, AlarmMode::on}, TaskStatus::cancelled, false},
      {{"Rent", "", utc(2027, 1, 31, 9, 0), "America/St_Johns", Repeat::monthly, AlarmMode::on},
       TaskStatus::completed, false},
  };
  for (const auto& r : rows) {
    auto made = document::apply(*doc, document::op::Create{r.draft}, kNow);
    ASSERT_TRUE(made && *made);
    if (r.status != TaskStatus::open) {
      // Completing the monthly task while its repeat is on adds its next occurrence to the list,
      // so three rows become four tasks.
      ASSERT_TRUE(document::apply(*doc, document::op::SetStatus{(*made)->id, r.status}, kNow));
    }
    if (r.pinned) {
      ASSERT_TRUE(document::apply(*doc, document::op::SetPinned{(*made)->id, true}, kNow));
    }
  }
  auto text = export_lists(w, Format::csv);
  ASSERT_TRUE(text);
  auto file = read_file(*text, kNow, "UTC");
  ASSERT_TRUE(file) << file.error();
  // Any note would mean that the export wrote something its own reader could not take in full.
  EXPECT_EQ(file->notes, std::vector<std::string>{});
  auto other = fresh();
  ASSERT_TRUE(apply(other, *file, kNow));
  // Ids are left out because the import creates new tasks. Sorting both sides by this tuple also
  // keeps the order of tasks in a list out of the comparison.
  auto key = [](const Task& t) {
    return std::tuple(t.draft.title, t.draft.description, t.draft.due_at, t.draft.timezone, t.draft.repeat,
                      t.draft.alarm, t.completed, t.cancelled, t.pinned);
  };
  std::vector<decltype(key(Task{}))> before, after;
  for (const auto& t : tasks_of(w, "Home, \"big\" list")) before.push_back(key(t));
  for (const auto& t : tasks_of(other, "Home, \"big\" list")) after.push_back(key(t));
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  // Also shows that the import closes the monthly task without its repeat; otherwise a further
  // occurrence would appear in after.
  EXPECT_EQ(after, before);
  EXPECT_EQ(before.size(), 4u);  // the completed monthly task wrote its next occurrence
}

}  // namespace
}  // namespace orvel::transfer
