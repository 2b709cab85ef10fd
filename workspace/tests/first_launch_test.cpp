/*
 * Tests what a workspace holds when it is first made: the list name picked by language tag, the
 * statistics choice across a save and load, the sample tasks, and the refusals of bad zones,
 * times, names and colours. Each test builds its own workspace, so they share only the fixed time
 * and the name helper and can run in any order.
 */
#include <gtest/gtest.h>

#include "tasks/drafts.h"
#include "tasks/task_ops.h"
#include "workspace/workspace.h"

namespace orvel::workspace {
namespace {

constexpr std::int64_t kNow = 1772355900;  // 2026-03-01T09:05:00Z

// Dereferences each step unchecked, so callers must first assert that the workspace was made. Only
// the front list is read, which after create_list is the new one.
std::string list_name(const Workspace& w) { return (*w.lists.front().document().value()->list_metadata())->name; }

TEST(FirstLaunch, LanguageTagChoosesTheSampleRow) {
  // The rows pin how a tag is reduced: case and outer spaces do not count, and a region, encoding
  // or modifier is cut off, so "  fr_CA.UTF-8 " is read as "fr". Three letters are not cut to two:
  // "fra" falls back to the English name, as do "xx", "C" and "POSIX".
  struct Case {
    std::string_view tag;
    std::string_view name;
  } cases[] = {
      {"en-GB", "My list"},      {"fr", "Ma liste"},          {"es", "Mi lista"},     {"ar", "قائمتي"},
      {"nb", "Min liste"},       {"de", "Meine Liste"},       {"nl", "Mijn lijst"},   {"zh-Hans", "我的清单"},
      {"no", "Min liste"},       {"NO_no.UTF-8", "Min liste"}, {"nO@euro", "Min liste"}, {"DE", "Meine Liste"},
      {"  fr_CA.UTF-8 ", "Ma liste"}, {"C", "My list"},      {"POSIX", "My list"},   {"fra", "My list"},
      {"xx", "My list"},         {"", "My list"},
  };
  for (const auto& c : cases) {
    auto w = Workspace::first_launch_localised("UTC", kNow, c.tag);
    ASSERT_TRUE(w) << c.tag;
    EXPECT_EQ(list_name(*w), c.name) << c.tag;
  }
}

// Statistics start off in a new workspace and stay off through a save; a
// saved workspace keeps the choice its file holds, and one from before the
// entry existed reads as it always did, with statistics on.
TEST(FirstLaunch, StatisticsStartOffAndSavedWorkspacesKeepTheirChoice) {
  auto w = Workspace::first_launch_localised("UTC", kNow, "en");
  ASSERT_TRUE(w) << w.error();
  auto text = w->save();
  ASSERT_TRUE(text) << text.error();
  const std::string off = R"("localStatisticsDisabled":true)";
  // The cases below edit the file as text, so the entry must appear exactly like this; replacing
  // at npos would throw.
  ASSERT_NE(text->find(off), std::string::npos);
  // The file stores the choice negated: disabled true must load as enabled false.
  struct Case {
    std::string replacement;
    bool enabled;
  } cases[] = {{off, false}, {R"("localStatisticsDisabled":false)", true}, {"", true}};
  for (const auto& c : cases) {
    std::string file = *text;
    // The comma dropped is the one after the entry, so this relies on another entry following it.
    std::size_t at = file.find(off);
    // Without the entry, its comma goes too.
    file.replace(at, off.size() + (c.replacement.empty() ? 1 : 0), c.replacement);
    auto loaded = Workspace::load(std::string_view(file));
    ASSERT_TRUE(loaded) << loaded.error() << " " << c.replacement;
    EXPECT_EQ(loaded->statistics_preference()["enabled"], c.enabled) << c.replacement;
  }
}

TEST(FirstLaunch, SampleTasksAndSettings) {
  auto w = Workspace::first_launch_localised("Europe/London", kNow, "en-GB");
  ASSERT_TRUE(w) << w.error();
  // A first launch begins at revision 1, whereas with_initial_list, tested below, begins at 0.
  EXPECT_EQ(w->revision, 1u);
  ASSERT_EQ(w->lists.size(), 1u);
  const List& list = w->lists.front();
  EXPECT_EQ(w->active_list_id, list.id);
  EXPECT_TRUE(sharing::validate_list_id(list.id));
  EXPECT_TRUE(list.visible);
  EXPECT_TRUE(list.native_grants.empty());
  EXPECT_EQ((*list.document().value()->list_metadata())->colour, "#0f936a");
  EXPECT_EQ(w->week_start, 1);
  EXPECT_TRUE(w->single_key_shortcuts && w->shake_undo && w->completion_sounds);
  EXPECT_EQ(w->task_sort, TaskSort::due);
  EXPECT_EQ(w->entry_preferences, EntryPreferences{});
  EXPECT_EQ(w->voice, VoiceSettings{});
  EXPECT_FALSE(w->needs_save);
  EXPECT_TRUE(w->undo.empty() && w->redo.empty() && w->archived_tasks.empty());
  EXPECT_EQ(w->statistics_preference(), (json::Value{{"enabled", false}, {"known", true}, {"pending", false}}));

  auto tasks = document::tasks(*list.document().value());
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 4u);
  // Keyed by id so that the checks do not depend on the order in which the tasks are returned.
  std::map<std::string, Task> by_id;
  for (const auto& t : *tasks) by_id.emplace(t.id, t);
  const char* titles[] = {"Click the circle to complete a task", "Double-click a task to see its details",
                          "Try a task with subtasks",
                          "Open Settings to find shortcuts, lists, and device connections."};
  for (int i = 0; i < 4; ++i) {
    // Sample ids are the list's id, a dash and an index from 0 to 3; at() throws if one is
    // missing, rather than comparing an empty task.
    const Task& t = by_id.at(list.id + "-" + std::to_string(i));
    EXPECT_EQ(t.draft.title, titles[i]);
    EXPECT_EQ(t.draft.due_at, kNow);
    EXPECT_EQ(t.draft.timezone, "Europe/London");
    EXPECT_EQ(t.draft.alarm, AlarmMode::on);
    EXPECT_EQ(t.draft.repeat, Repeat::none);
  }
  EXPECT_EQ(by_id.at(list.id + "-0").draft.description, "");
  EXPECT_EQ(by_id.at(list.id + "-1").draft.description, "Add notes, reminders, or a repeat schedule when you need them.");
  // Subtasks are checkbox lines inside the description, not tasks of their own, so they do not add
  // to the count of four.
  EXPECT_EQ(by_id.at(list.id + "-2").draft.description,
            "- [ ] Add a task with the + button\n- [ ] Try dictation with the microphone button\n"
            "- [ ] Complete these subtasks when you are ready");
  EXPECT_EQ(by_id.at(list.id + "-3").draft.description, "");
  auto drafts = document::drafts(*list.document().value());
  ASSERT_TRUE(drafts);
  EXPECT_TRUE(drafts->empty());  // all four were published

  // What first launch makes, the loader takes.
  auto back = Workspace::load(*w->save());
  ASSERT_TRUE(back) << back.error();
}

TEST(FirstLaunch, RefusesBadZonesAndTimes) {
  EXPECT_EQ(Workspace::first_launch_localised("Mars/Base", kNow, "en").error(), kUnknownZone);
  // These times sit at the edges of the range: -1 and 7258118400 are each one second outside it,
  // and 7258118399 is the last second accepted.
  EXPECT_EQ(Workspace::first_launch_localised("UTC", -1, "en").error(), kDateRange);
  EXPECT_EQ(Workspace::first_launch_localised("UTC", 7258118400, "en").error(), kDateRange);
  EXPECT_TRUE(Workspace::first_launch_localised("UTC", 7258118399, "en"));
  EXPECT_EQ(Workspace::with_initial_list("Nowhere", "x").error(), kUnknownZone);
  auto empty = Workspace::with_initial_list("UTC", "My list");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->revision, 0u);
}

TEST(CreateList, ChecksAndLimit) {
  auto w = Workspace::with_initial_list("UTC", "First");
  ASSERT_TRUE(w);
  // A name of spaces alone counts as none, because names are trimmed before they are kept, as
  // "Padded" shows below.
  EXPECT_EQ(w->create_list("  ", "#123456").error(), "Enter a list name.");
  EXPECT_EQ(w->create_list("Name", "red").error(), "Choose a six-digit CSS list colour.");
  ASSERT_TRUE(w->create_list("  Padded  ", "#abcdef"));
  // The new list goes to the front and becomes the active one.
  EXPECT_EQ(list_name(*w), "Padded");
  EXPECT_EQ(w->active_list_id, w->lists.front().id);
  while (w->lists.size() < kMaxLists) ASSERT_TRUE(w->create_list("More", "#000000"));
  // Remembered because a successful create would change the active list; a refusal at the limit
  // must leave both it and the count alone.
  auto before = w->active_list_id;
  EXPECT_EQ(w->create_list("Too many", "#000000").error(), "This device has reached its 32-list limit.");
  EXPECT_EQ(w->lists.size(), kMaxLists);
  EXPECT_EQ(w->active_list_id, before);
}

}  // namespace
}  // namespace orvel::workspace
