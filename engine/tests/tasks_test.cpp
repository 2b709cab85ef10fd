/*
 * Checks the requests that change tasks, mostly in batches. A test adds tasks as Targets, builds
 * the request text with batch, and sends it through the fixture's ok or fails, optionally with a
 * later clock time. It then reads the result back from the list's document and from the workspace,
 * which holds the undo entries, the custom order and the archive. Comparing w.revision and the
 * undo count before and after tells a real change from a request that changed nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tasks/drafts.h"
#include "engine/tests/engine_support.h"

namespace orvel::workspace {
namespace {

using testing_support::EngineTest;
using testing_support::kNow;

class Tasks : public EngineTest {
 protected:
  static std::string targets(const std::vector<Target>& ts) {
    json::Value out = json::Value::array();
    for (const auto& t : ts) out.push_back(t.to_value());
    return json::dump(out);
  }
  // extra is pasted in directly after the targets array, so it has to start with a comma and must
  // not close the object.
  std::string batch(std::string_view op, const std::vector<Target>& ts, std::string_view extra = "") {
    return R"({"op":")" + std::string(op) + R"(","targets":)" + targets(ts) + std::string(extra) + "}";
  }
  // The outer result tells whether the read worked and the inner one whether the task exists. If
  // either is missing, the failure is recorded and an empty Task comes back, so the caller can go
  // on without dereferencing nothing.
  Task task(const Target& t) {
    auto found = document::task(*w.list(t.list_id)->document().value(), t.task_id);
    EXPECT_TRUE(found && *found) << t.task_id;
    return found && *found ? **found : Task{};
  }
  // Reads the history, which includes completed tasks. The move test relies on this when it counts
  // a finished and archived task.
  std::vector<std::string> ids(std::size_t list = 0) {
    std::vector<std::string> out;
    auto read = document::task_history(*w.lists[list].document().value());
    EXPECT_TRUE(read);
    if (read)
      for (const auto& t : *read) out.push_back(t.id);
    return out;
  }
  // list is a position at the time of the call. create_list puts new lists in front, so positions
  // shift, while the returned Target stays valid because it holds the list's id.
  Target add(std::string title, Repeat repeat = Repeat::none, std::size_t list = 0) {
    return Target{w.lists[list].id, add_task(w.lists[list], std::move(title), repeat)};
  }
};

TEST_F(Tasks, TargetChecksComeInOrder) {
  Target a = add("A");
  const std::string unknown = "5b0c7c1e-2f5e-4d6a-9b8c-7d6e5f4a3b2c";
  std::vector<Target> over(4097, a);
  // The ids are made distinct so that the duplicate check cannot answer for the size check. over
  // has 4097 targets, one too many, and limit drops the last to leave exactly 4096.
  for (std::size_t i = 0; i < over.size(); ++i) over[i].task_id = "t" + std::to_string(i);
  std::vector<Target> limit(over.begin(), over.end() - 1);
  struct Case {
    std::vector<Target> targets;
    std::string sentence;
  } cases[] = {
      {{}, "Choose at least one task within the batch limit."},
      {over, "Choose at least one task within the batch limit."},
      // 4096 pass the count; the first missing task then decides.
      {limit, "A selected task no longer exists. No tasks were changed."},
      {{{unknown, "x"}, {unknown, "x"}}, "A task appears twice in this operation."},
      {{a, {unknown, "x"}}, "This list no longer exists."},
  };
  // The cases pin the order: count, duplicates, list, task. The duplicate pair also names an
  // unknown list, yet the duplicate sentence wins, so that check has to come before the list
  // lookup.
  for (const auto& c : cases) {
    EXPECT_EQ(fails(batch("set_pinned", c.targets, R"(,"pinned":true)")), c.sentence) << c.targets.size();
    EXPECT_EQ(fails(batch("archive_tasks", c.targets)), c.sentence) << c.targets.size();
  }
}

TEST_F(Tasks, PinningWhatIsPinnedStepsTheRevisionOnly) {
  Target a = add("A");
  ok(batch("set_pinned", {a}, R"(,"pinned":true)"));
  const auto undo = w.undo.size();
  const auto revision = w.revision;
  ok(batch("set_pinned", {a}, R"(,"pinned":true)"));
  EXPECT_EQ(w.revision, revision + 1);
  // A request that alters no task adds no undo entry, so a later undo is not spent on a step
  // without effect.
  EXPECT_EQ(w.undo.size(), undo);
  ok(batch("set_alarm", {a}, R"(,"alarm":"on")"));
  EXPECT_EQ(w.undo.size(), undo);
}

TEST_F(Tasks, RecurrenceMovesTheDueTimeToTheEndOfToday) {
  Target a = add("A");
  ok(batch("set_recurrence", {a}, R"(,"repeat":"daily")"));
  EXPECT_EQ(task(a).draft.repeat, Repeat::daily);
  // 86340 is 23 * 3600 + 59 * 60, which makes kNow midnight at the start of that day.
  EXPECT_EQ(task(a).draft.due_at, kNow + 86340);  // 23:59 in London, which is UTC in winter
  const auto due = task(a).draft.due_at;
  ok(batch("set_recurrence", {a}, R"(,"repeat":"none")"), kNow + 3600);
  // Switching the repeat off does not bring back the due time the task had before it.
  EXPECT_EQ(task(a).draft.due_at, due);
}

TEST_F(Tasks, ReminderRangeIsCheckedBeforeTheTargets) {
  // The two values lie just outside the range on either side, in milliseconds. The target list is
  // empty on purpose: if the targets were checked first, the batch limit sentence would answer
  // instead.
  for (const char* due : {"-1", "7258118400000"})
    EXPECT_EQ(fails(batch("set_reminder", {}, std::string(R"(,"due":)") + due)),
              "Choose a date between 1970 and 2199.");
  Target a = add("A");
  // Requests carry milliseconds and the document keeps whole seconds, so 1999 is cut to 1, not
  // rounded to 2.
  ok(batch("set_reminder", {a}, R"(,"due":1999)"));
  EXPECT_EQ(task(a).draft.due_at, 1);
}

TEST_F(Tasks, CompletingADailyTaskCapturesItsNextOccurrence) {
  Target a = add("Water plants", Repeat::daily);
  ok(batch("set_task_status", {a}, R"(,"status":"completed")"));
  ASSERT_EQ(w.undo.size(), 1u);
  // One entry holds both effects, so a single undo covers them: the finished task has a before and
  // an after, and the new occurrence has no before. The reference points into the undo entry and
  // is read before the undo request below can alter it.
  const auto& changes = std::get<History::Tasks>(w.undo.back().shape).changes;
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].before && changes[0].after && changes[0].after->completed);
  EXPECT_FALSE(changes[1].before);
  EXPECT_EQ(changes[1].after->id, a.task_id + "_r1");
  ok(R"({"op":"undo"})");
  auto shown = document::tasks(*w.lists[0].document().value());  // the occurrence waits, hidden, behind the open task
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), 1u);
  EXPECT_EQ(shown->front().id, a.task_id);
  EXPECT_FALSE(task(a).completed);
  ok(R"({"op":"redo"})");
  EXPECT_EQ(ids().size(), 2u);
}

TEST_F(Tasks, UpdateTask) {
  Target a = add("A");
  auto row = TaskView::from_task(a.list_id, task(a));
  ASSERT_TRUE(row);
  // original is the row the editor was opened with. The engine can compare it with the present
  // task to notice a change made meanwhile.
  auto request = [&](const TaskView& original, const SharedDraft& d) {
    return R"({"op":"update_task","list_id":")" + a.list_id + R"(","task_id":")" + a.task_id +
           R"(","original":)" + json::dump(original.to_value()) + R"(,"draft":)" + json::dump(d.to_value()) + "}";
  };
  SharedDraft d = testing_support::shared_draft(a.task_id, a.list_id, "A renamed", "2026-01-02T00:00");
  SharedDraft elsewhere = d;
  elsewhere.listId = "5b0c7c1e-2f5e-4d6a-9b8c-7d6e5f4a3b2c";
  EXPECT_EQ(fails(request(*row, elsewhere)), "The editor belongs to another task or list.");
  ok(request(*row, d));
  EXPECT_EQ(task(a).draft.title, "A renamed");
  EXPECT_EQ(task(a).draft.due_at, kNow + 86400);
  ok(batch("delete_tasks", {a}));
  // By now the row is stale twice over: its title was changed by the save above, and then the task
  // was deleted.
  EXPECT_EQ(fails(request(*row, d)), "This task changed on another device. Reopen its details before saving.");
}

TEST_F(Tasks, MoveAndBackThroughUndo) {
  std::string other = create_list("Work");  // first now
  Target a = add("A", Repeat::none, 1);
  Target b = add("B", Repeat::none, 1);
  // Sets up an order and an archive entry as well, because a move has to carry the list id in both
  // along with the tasks themselves.
  ok(batch("reorder_tasks", {b, a}));
  ok(batch("set_task_status", {a}, R"(,"status":"completed")"));
  ok(batch("archive_tasks", {a}));
  const std::string move = batch("move_tasks", {a, b}, R"(,"destination_list_id":")" + other + "\"");
  ok(move);
  EXPECT_EQ(ids(1).size(), 0u);
  EXPECT_EQ(ids(0).size(), 2u);
  // The targets were given as a, b, but the order stays b, a: entries get the new list id in place
  // and keep their slots.
  EXPECT_EQ(w.custom_task_order, (std::vector<Target>{{other, b.task_id}, {other, a.task_id}}));
  EXPECT_EQ(w.archived_tasks.at(0).list_id, other);
  ok(R"({"op":"undo"})");
  EXPECT_EQ(ids(0).size(), 0u);
  EXPECT_EQ(w.custom_task_order, (std::vector<Target>{b, a}));
  EXPECT_EQ(w.archived_tasks.at(0).list_id, a.list_id);
  ok(R"({"op":"redo"})");
  EXPECT_EQ(ids(0).size(), 2u);

  // Everything already there: the unchanged answer.
  const auto revision = w.revision;
  ok(batch("move_tasks", {{other, a.task_id}}, R"(,"destination_list_id":")" + other + "\""));
  EXPECT_EQ(w.revision, revision);
  EXPECT_EQ(fails(batch("move_tasks", {{other, a.task_id}}, R"(,"destination_list_id":"5b0c7c1e-2f5e-4d6a-9b8c-7d6e5f4a3b2c")")),
            "This list no longer exists.");
}

TEST_F(Tasks, MovingTwoTasksOfOneIdIsRefused) {
  std::string other = create_list("Work");
  Target a = add("A", Repeat::none, 1);
  // The same id in a third list.
  create_list("Home");
  // The new list went to the front, so the list of the first task is now lists[2]. The two targets
  // share a task id but differ in list, so they pass as distinct until both would land in one list
  // under the same id.
  Target twin{w.lists[0].id, a.task_id};
  Draft d{.title = "Twin", .description = "", .due_at = kNow, .timezone = "UTC", .repeat = Repeat::none,
          .alarm = AlarmMode::on};
  SharedDraft shared = testing_support::shared_draft(a.task_id, twin.list_id, "Twin", "");
  auto made = document::publish_draft(*w.lists[0].document().value(), shared, d, kNow);
  ASSERT_TRUE(made && *made) << (made ? "" : made.error());
  EXPECT_EQ(fails(batch("move_tasks", {{w.lists[2].id, a.task_id}, twin}, R"(,"destination_list_id":")" + other + "\"")),
            "Two selected tasks have the same destination identity. No tasks were moved.");
}

TEST_F(Tasks, ReorderTakesTheSlotsOfThoseAlreadyPlaced) {
  Target a = add("A"), b = add("B"), c = add("C"), d = add("D");
  ok(batch("reorder_tasks", {a, b, c}));
  EXPECT_EQ(w.task_sort, TaskSort::custom);
  // c and a hold slots 0 and 2 of a, b, c. Those slots are refilled in the requested order, c then
  // a, while b stays in slot 1. d had no slot and goes to the end, giving c, b, a, d.
  ok(batch("reorder_tasks", {c, a, d}));
  EXPECT_EQ(w.custom_task_order, (std::vector<Target>{c, b, a, d}));
  const auto revision = w.revision;
  ok(batch("reorder_tasks", {c, a, d}));
  EXPECT_EQ(w.revision, revision);
  // One undo goes straight back to a, b, c, so the repeated request above left no entry of its
  // own.
  ok(R"({"op":"undo"})");
  EXPECT_EQ(w.custom_task_order, (std::vector<Target>{a, b, c}));

  EXPECT_EQ(fails(batch("reorder_tasks", {})), "Choose at least one task to keep a custom order.");
  EXPECT_EQ(fails(batch("reorder_tasks", {a, a})), "A task appears twice in this order.");
}

TEST_F(Tasks, Archive) {
  Target a = add("A"), b = add("B");
  EXPECT_EQ(fails(batch("archive_tasks", {a})), "A selected task is no longer finished. No tasks were archived.");
  ok(batch("set_task_status", {a, b}, R"(,"status":"completed")"), kNow + 60);
  ok(batch("archive_tasks", {a, b}));
  ASSERT_EQ(w.archived_tasks.size(), 2u);
  // The task's completion time is in seconds and the archive keeps milliseconds.
  EXPECT_EQ(w.archived_tasks[0].completed_at, (kNow + 60) * 1000);
  const auto revision = w.revision;
  ok(batch("archive_tasks", {a, b}));
  EXPECT_EQ(w.revision, revision);

  // Completed again later: the new entry replaces the old one at the end.
  ok(batch("set_task_status", {a}, R"(,"status":"open")"));
  // The later completion time is what makes this a new entry. The old one is dropped, so the
  // archive still has two, now with b before a.
  ok(batch("set_task_status", {a}, R"(,"status":"completed")"), kNow + 120);
  ok(batch("archive_tasks", {a}));
  ASSERT_EQ(w.archived_tasks.size(), 2u);
  EXPECT_EQ(w.archived_tasks[1].task_id, a.task_id);
  EXPECT_EQ(w.archived_tasks[1].completed_at, (kNow + 120) * 1000);
}

TEST_F(Tasks, AListsArchiveHoldsAtMost4096) {
  Target a = add("A"), b = add("B");
  ok(batch("set_task_status", {a, b}, R"(,"status":"completed")"));
  // Fills the archive directly with made-up ids. With these 4095 entries, a becomes number 4096
  // and still fits, while b would be number 4097 and is refused.
  for (int i = 0; i < 4095; ++i) w.archived_tasks.push_back({a.list_id, "old" + std::to_string(i), std::nullopt, 0});
  ok(batch("archive_tasks", {a}));
  EXPECT_EQ(fails(batch("archive_tasks", {b})), "A list's task archive has reached its identity limit.");
}

}  // namespace
}  // namespace orvel::workspace
