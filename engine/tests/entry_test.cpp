/*
 * Checks which list a new entry lands in, how the last entry's choices become the next defaults,
 * and how task rows convert to and from stored tasks. The entry tests set the workspace's recent
 * list ids and visibility, then ask entry_list_id, entry_target and remember_entry. Rows hold
 * milliseconds and drafts hold seconds, so the row tests sit on the edges of the allowed range.
 */
#include "engine/tests/engine_support.h"

namespace orvel::workspace {
namespace {

using testing_support::EngineTest;

class Entry : public EngineTest {};

TEST_F(Entry, EntryListPrefersRecentVisibleLists) {
  std::string c = create_list("C");
  std::string b = create_list("B");
  std::string a = w.lists[2].id;  // order: b, c, a
  // The id "gone" matches no list and must be passed over, not returned.
  w.entry_preferences.recent_list_ids = {"gone", c, a};
  EXPECT_EQ(entry_list_id(w), c);
  w.list(c)->visible = false;
  EXPECT_EQ(entry_list_id(w), a);
  w.list(a)->visible = false;
  EXPECT_EQ(entry_list_id(w), b);  // no recent visible list: the first visible one
  w.list(b)->visible = false;
  EXPECT_EQ(entry_list_id(w), c);  // all hidden: the most recent that exists
  w.entry_preferences.recent_list_ids = {"gone"};
  // All three lists are still hidden and no recent id exists, so the first list is the last
  // resort.
  EXPECT_EQ(entry_list_id(w), b);
  // An entry naming its list goes there, any other where entry_list_id says.
  Command::Entry entry{"call", a, std::nullopt, std::nullopt};
  // A named list is used even though it is hidden.
  EXPECT_EQ(entry_target(w, entry), a);
  entry.list_id.reset();
  EXPECT_EQ(entry_target(w, entry), b);
}

TEST_F(Entry, RememberEntryPutsTheListFirstAndDropsStaleIds) {
  std::string b = create_list("B");
  std::string a = w.lists[1].id;
  w.entry_preferences.recent_list_ids = {a, "gone", b};
  remember_entry(w, a, AlarmMode::off, Repeat::weekly);
  EXPECT_EQ(w.entry_preferences.recent_list_ids, (std::vector{a, b}));
  EXPECT_EQ(w.entry_preferences.alarm, AlarmMode::off);
  EXPECT_EQ(w.entry_preferences.repeat, Repeat::weekly);
  remember_entry(w, b, AlarmMode::on, Repeat::none);
  EXPECT_EQ(w.entry_preferences.recent_list_ids, (std::vector{b, a}));
  auto snap = ok(R"({"op":"snapshot"})");
  EXPECT_EQ(snap["entryDefaults"], (json::Value{{"listId", b}, {"alarm", "on"}, {"repeat", "none"}}));
}

TEST(TaskRows, RowsBackToDrafts) {
  TaskView row;
  row.title = "Milk";
  row.timezone = "Europe/London";
  // Milliseconds are cut down to whole seconds, so 1999 gives 1. -1 has to be refused before the
  // division, which would turn it into a valid 0.
  struct Case {
    std::int64_t due;
    std::optional<std::int64_t> seconds;
  } cases[] = {{7258118399999, 7258118399}, {1999, 1}, {0, 0}, {7258118400000, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : cases) {
    row.due = c.due;
    auto draft = as_draft(row);
    if (c.seconds) {
      ASSERT_TRUE(draft) << draft.error();
      EXPECT_EQ(draft->due_at, *c.seconds);
    } else {
      EXPECT_EQ(draft.error(), kDateRange) << c.due;
    }
  }
  // The last row left due at -1, which would fail by itself and hide the title check.
  row.due = 0;
  row.title = "  ";
  EXPECT_FALSE(as_draft(row));
}

TEST(TaskRows, TaskTimesMustFitMilliseconds) {
  Task task;
  task.id = "t";
  task.draft.due_at = 7258118399;
  EXPECT_EQ(TaskView::from_task("l", task)->due, 7258118399000);
  task.draft.due_at = 7258118400;
  EXPECT_FALSE(TaskView::from_task("l", task));
  task.draft.due_at = -1;
  EXPECT_FALSE(TaskView::from_task("l", task));
  task.draft.due_at = 0;
  auto open = TaskView::from_task("l", task);
  EXPECT_EQ(open->completedAt, std::nullopt);
  EXPECT_EQ(open->order, 0u);
}

}  // namespace
}  // namespace orvel::workspace
