// Reminder grants after a change: what a changed task keeps and loses.
#include <gtest/gtest.h>

#include "tasks/task_ops.h"
#include "workspace/workspace.h"

namespace orvel::workspace {
namespace {

// 2026-01-01T00:00:00Z
constexpr std::int64_t kNow = 1767225600;

// Each case grants a reminder to a fresh task, makes one change and hands invalidate_grants the
// tasks as they were before it. A new title or description keeps the grant; a new due time, zone,
// repeat or alarm drops it.
TEST(InvalidateGrants, OnlyTasksWithTheSameScheduleKeepTheirGrants) {
  using Change = std::function<void(document::Document&, const Task&)>;
  // Wraps a change to one field as an update carrying both the old draft and the new. A failed
  // ASSERT inside leaves only the lambda, so the case still runs on to its own checks.
  auto edit = [](auto field) -> Change {
    return [field](document::Document& doc, const Task& t) {
      Draft changed = t.draft;
      field(changed);
      ASSERT_TRUE(document::apply(doc, document::op::Update{t.id, t.draft, changed}, kNow));
    };
  };
  struct Case {
    std::string name;
    Change change;
    bool kept;
  } cases[] = {
      {"title", edit([](Draft& d) { d.title = "Renamed"; }), true},
      {"description", edit([](Draft& d) { d.description = "More"; }), true},
      {"due time", edit([](Draft& d) { d.due_at += 60; }), false},
      {"time zone", edit([](Draft& d) { d.timezone = "Europe/Paris"; }), false},
      {"repeat", edit([](Draft& d) { d.repeat = Repeat::daily; }), false},
      {"alarm", edit([](Draft& d) { d.alarm = AlarmMode::off; }), false},
      {"completed",
       [](document::Document& doc, const Task& t) {
         ASSERT_TRUE(document::set_status(doc, t.id, TaskStatus::completed, kNow));
       },
       false},
      {"cancelled",
       [](document::Document& doc, const Task& t) {
         // Cancelling keeps the grant, unlike completing or deleting.
         ASSERT_TRUE(document::set_status(doc, t.id, TaskStatus::cancelled, kNow));
       },
       true},
      {"deleted", [](document::Document& doc, const Task& t) { ASSERT_TRUE(document::delete_task(doc, t.id, false)); },
       false},
  };
  for (const auto& c : cases) {
    auto made = Workspace::with_initial_list("UTC", "Tasks");
    ASSERT_TRUE(made) << made.error();
    List& list = made->lists[0];
    Draft d{.title = "Remind me", .description = "", .due_at = kNow + 60, .timezone = "UTC",
            .repeat = Repeat::none, .alarm = AlarmMode::on};
    auto task = document::apply(*list.document().value(), document::op::Create{d}, kNow);
    ASSERT_TRUE(task && *task);
    const Task t = **task;
    // The second grant names a task the list does not have, and must go even where the first is
    // kept.
    list.native_grants = {{t.id, t.draft.due_at, 0, t.draft.due_at, "", ""},
                          {"not-there-before", t.draft.due_at, 0, t.draft.due_at, "", ""}};
    // Must be read before the change, since it is what the changed tasks are compared with.
    auto before = document::tasks(*list.document().value());
    ASSERT_TRUE(before);
    c.change(*list.document().value(), t);
    ASSERT_TRUE(list.invalidate_grants(*before)) << c.name;
    std::vector<Reminder> expected;
    if (c.kept) expected.push_back({t.id, t.draft.due_at, 0, t.draft.due_at, "", ""});
    EXPECT_EQ(list.native_grants, expected) << c.name;
  }
}

}  // namespace
}  // namespace orvel::workspace
