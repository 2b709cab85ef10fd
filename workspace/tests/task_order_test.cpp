// The custom task order and its reconciliation with the list documents.
#include <map>

#include <gtest/gtest.h>

#include "tasks/drafts.h"
#include "tasks/task_ops.h"
#include "workspace/workspace.h"

namespace orvel::workspace {
namespace {

constexpr std::int64_t kNow = 1767258000;

class TaskOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Workspace::with_initial_list("UTC", "K");
    ASSERT_TRUE(made);
    w = std::move(*made);
    ASSERT_TRUE(w.create_list("B", "#222222"));
    ASSERT_TRUE(w.create_list("A", "#111111"));
    a = w.lists[0].id;
    b = w.lists[1].id;
    k = w.lists[2].id;
  }

  // Publishes straight into the list's document, not through the workspace, so custom_task_order
  // stays as the test set it.
  Task publish(const std::string& list_id, const std::string& id) {
    SharedDraft draft;
    draft.id = id;
    draft.listId = list_id;
    draft.title = "Task " + id;
    Draft fields{draft.title, "", kNow, "UTC", Repeat::none, AlarmMode::on};
    auto task = document::publish_draft(*w.list(list_id)->document().value(), draft, fields, kNow);
    EXPECT_TRUE(task && *task);
    return **task;
  }

  std::vector<Target> order(std::initializer_list<std::pair<std::string, std::string>> entries) {
    std::vector<Target> out;
    for (const auto& [l, t] : entries) out.push_back({l, t});
    return out;
  }

  Workspace w;
  std::string a, b, k;
};

TEST_F(TaskOrder, ValidateLimitsAndIdentities) {
  std::vector<Target> many(12288, Target{a, "x"});
  // The ids must differ, since a repeated pair is refused with another message. None of these
  // tasks is published, so the strict check fails even at 12288 entries; what matters is that it
  // fails for a reason other than the limit. With the second argument false, unknown tasks pass
  // and the limit is 131072.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].task_id = "t" + std::to_string(i);
  EXPECT_NE(w.validate_task_order(many, true, false).error(), "The task order exceeds the workspace limit.");
  many.push_back({a, "one-more"});
  EXPECT_EQ(w.validate_task_order(many, true, false).error(), "The task order exceeds the workspace limit.");
  std::vector<Target> lenient(131072, Target{a, "x"});
  for (std::size_t i = 0; i < lenient.size(); ++i) lenient[i].task_id = "t" + std::to_string(i);
  EXPECT_TRUE(w.validate_task_order(lenient, false, false));
  lenient.push_back({a, "one-more"});
  EXPECT_EQ(w.validate_task_order(lenient, false, false).error(), "The task order exceeds the workspace limit.");

  EXPECT_TRUE(w.validate_task_order({}, true, true));
  EXPECT_TRUE(w.validate_task_order(order({{a, std::string(80, 'x')}}), false, false));
  for (std::string bad : {std::string(81, 'x'), std::string(), std::string("a.b")}) {
    EXPECT_EQ(w.validate_task_order(order({{a, bad}}), false, false).error(),
              "The task order contains an invalid task identity.");
  }
  EXPECT_TRUE(w.validate_task_order(order({{a, "t"}, {b, "t"}}), false, false));
  EXPECT_EQ(w.validate_task_order(order({{a, "t"}, {a, "t"}}), false, false).error(),
            "A task appears twice in this order.");
  EXPECT_EQ(w.validate_task_order(order({{"nowhere", "t"}}), false, false).error(),
            "A saved task order refers to a missing list.");
  EXPECT_EQ(w.validate_task_order(order({{"nowhere", "t"}}), true, false).error(), "This list no longer exists.");
  // A workspace without lists refuses even one entry by the limit, so the strict limit is not a
  // constant: the fixture's three lists allow 12288. The limit also comes before the search for
  // the list, whose failure would give the message tested just above.
  Workspace none;
  EXPECT_EQ(none.validate_task_order(order({{a, "t"}}), true, false).error(),
            "The task order exceeds the workspace limit.");
}

TEST_F(TaskOrder, StrictCheckCountsMovedTasksOnlyWhenAsked) {
  Task t = publish(a, "t");
  publish(a, "u");
  ASSERT_TRUE(document::move_task_to(*w.list(a)->document().value(), t, *w.list(b)->document().value()));
  // t now lives in b, but the order still names it under a. The strict check refuses that unless
  // the third argument says that moved tasks count.
  auto moved = order({{a, "t"}, {a, "u"}});
  EXPECT_EQ(w.validate_task_order(moved, true, false).error(),
            "A selected task no longer exists. The order was not changed.");
  EXPECT_TRUE(w.validate_task_order(moved, true, true));
}

TEST_F(TaskOrder, SharingWritesOnlyWhatChanged) {
  publish(a, "t");
  // Heads change with a write, so equal heads afterwards prove that sharing wrote nothing.
  auto heads = w.list(a)->document().value()->crdt().heads();
  ASSERT_TRUE(w.share_task_order({a}));
  EXPECT_EQ(w.list(a)->document().value()->crdt().heads(), heads);  // empty part, no stored order
  w.custom_task_order = order({{a, "t"}});
  ASSERT_TRUE(w.share_task_order({a}));
  EXPECT_EQ(w.list(a)->document().value()->task_order(), std::vector<std::string>{"t"});
  // Now a stored order exists, so the same empty part does have to be written; otherwise the
  // document would keep the old entry t.
  w.custom_task_order.clear();
  ASSERT_TRUE(w.share_task_order({a}));
  EXPECT_EQ(w.list(a)->document().value()->task_order(), std::vector<std::string>{});
}

TEST_F(TaskOrder, DeleteUndoRedoKeepsThePosition) {
  std::vector<Task> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(publish(a, "t" + std::to_string(i)));
  for (const auto& t : tasks) w.custom_task_order.push_back({a, t.id});
  // A change with a task before and none after is a deletion; the third has both and is an edit,
  // with a rank of 7 set beforehand to show that it is not overwritten.
  std::vector<TaskChange> changes{{a, tasks[5], std::nullopt, std::nullopt}, {a, tasks[1], std::nullopt, std::nullopt},
                                  {a, tasks[3], tasks[3], 7}};
  ASSERT_TRUE(w.update_task_order(changes, false));
  EXPECT_EQ(changes[0].custom_rank, 5u);
  EXPECT_EQ(changes[1].custom_rank, 1u);
  EXPECT_EQ(changes[2].custom_rank, 7u);  // plain edits are left alone
  EXPECT_EQ(w.custom_task_order.size(), 6u);
  // The ranks count positions in the full order, so going back has to insert the lowest rank
  // first. The six left are t0 t2 t3 t4 t6 t7: t1 at 1 and then t5 at 5 gives the old order,
  // whereas t5 first would land between t6 and t7 and stay behind t6.
  ASSERT_TRUE(w.update_task_order(changes, true));
  std::vector<std::string> ids;
  for (const auto& t : w.custom_task_order) ids.push_back(t.task_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}));

  // When the order has become shorter, the task goes to the end.
  w.custom_task_order.resize(3);
  w.restore_task_ranks({{5, Target{a, "t5"}}});
  EXPECT_EQ(w.custom_task_order.back().task_id, "t5");
}

TEST_F(TaskOrder, NewTasksJoinOnlyAnActiveOrder) {
  Task t = publish(a, "t");
  std::vector<TaskChange> created{{a, std::nullopt, t, std::nullopt}};
  // With no task before and one after, the change is a creation. The sort is not custom yet, so
  // the task is left out of the order.
  ASSERT_TRUE(w.update_task_order(created, false));
  EXPECT_TRUE(w.custom_task_order.empty());
  w.task_sort = TaskSort::custom;
  ASSERT_TRUE(w.update_task_order(created, false));
  EXPECT_EQ(w.custom_task_order, order({{a, "t"}}));
  // Undoing the creation records where it stood.
  ASSERT_TRUE(w.update_task_order(created, true));
  EXPECT_EQ(created[0].custom_rank, 0u);
  EXPECT_TRUE(w.custom_task_order.empty());
}

TEST_F(TaskOrder, ReconcileFollowsEachListsStoredOrder) {
  for (auto id : {"a", "b", "c", "d"}) publish(a, id);
  publish(k, "x");
  w.custom_task_order = order({{a, "a"}, {k, "x"}, {a, "b"}});
  ASSERT_TRUE(w.list(a)->document().value()->set_task_order({"b", "a"}));
  ASSERT_TRUE(w.reconcile_task_state());
  // The list's part keeps its positions, here 0 and 2, and the stored ids b and a fill them in
  // turn. x stays between them; k has no stored order, so its entry is kept.
  EXPECT_EQ(w.custom_task_order, order({{a, "b"}, {k, "x"}, {a, "a"}}));

  // More stored ids than positions: the rest go to the end.
  w.custom_task_order = order({{k, "x"}, {a, "a"}});
  ASSERT_TRUE(w.list(a)->document().value()->set_task_order({"c", "a", "b"}));
  ASSERT_TRUE(w.reconcile_task_state());
  // The list has one position, index 1. Task c takes it, and the other two are appended.
  EXPECT_EQ(w.custom_task_order, order({{k, "x"}, {a, "c"}, {a, "a"}, {a, "b"}}));
  auto once = w.custom_task_order;
  ASSERT_TRUE(w.reconcile_task_state());
  EXPECT_EQ(w.custom_task_order, once);

  // Fewer stored ids than positions: surplus positions go.
  w.custom_task_order = order({{a, "a"}, {k, "x"}, {a, "b"}, {a, "c"}});
  ASSERT_TRUE(w.list(a)->document().value()->set_task_order({"d"}));
  ASSERT_TRUE(w.reconcile_task_state());
  EXPECT_EQ(w.custom_task_order, order({{a, "d"}, {k, "x"}}));

  // An empty stored order empties the list's part; no stored order keeps it.
  w.custom_task_order = order({{a, "a"}, {k, "x"}});
  ASSERT_TRUE(w.list(a)->document().value()->set_task_order({}));
  ASSERT_TRUE(w.reconcile_task_state());
  EXPECT_EQ(w.custom_task_order, order({{k, "x"}}));
}

TEST_F(TaskOrder, ReconcileDropsDeletedTasksAndFollowsMoves) {
  Task t = publish(a, "t");
  publish(a, "gone");
  Task done = publish(a, "done");
  auto completed = document::set_status(*w.list(a)->document().value(), "done", TaskStatus::completed, kNow + 60);
  ASSERT_TRUE(completed && *completed);
  ASSERT_TRUE(document::delete_task(*w.list(a)->document().value(), "gone", false));
  ASSERT_TRUE(document::move_task_to(*w.list(a)->document().value(), t, *w.list(b)->document().value()));
  std::int64_t done_ms = *(*completed)->completed_at * 1000;
  std::uint64_t done_order = *(*completed)->completion_order;
  w.custom_task_order = order({{a, "gone"}, {a, "t"}, {a, "done"}, {"nowhere", "x"}});
  w.archived_tasks = {{a, "gone", std::nullopt, 0},
                      {a, "done", std::nullopt, 0},          // stale stamp
                      {a, "done", done_ms, done_order},      // matches the task: kept
                      {a, "t", std::nullopt, 0}};
  ASSERT_TRUE(w.reconcile_task_state());
  // gone is dropped as deleted and x because its list is missing. t keeps its place before done
  // but is now listed under b, where it was moved.
  EXPECT_EQ(w.custom_task_order, order({{b, "t"}, {a, "done"}}));
  // Of four entries only the stamp without a completion time for the completed task goes; the
  // others keep their order, which the indexes below rely on.
  ASSERT_EQ(w.archived_tasks.size(), 3u);
  EXPECT_EQ(w.archived_tasks[0].task_id, "gone");  // a deleted task's stamp stays
  EXPECT_EQ(w.archived_tasks[1].completed_at, done_ms);
  EXPECT_EQ(w.archived_tasks[2].list_id, b);

  // Moving back by hand: the local state follows the targets.
  w.custom_task_order = order({{a, "t"}});
  ASSERT_TRUE(w.move_local_task_state(order({{a, "t"}}), b, false));
  EXPECT_EQ(w.custom_task_order, order({{b, "t"}}));
}

// Reconciliation reads every list's transfers; a list keeps what it read
// until a change moves its document on, and a kept read never hides a move.
TEST_F(TaskOrder, TransfersAreReadAgainOnlyForTheListsAMoveChanged) {
  Task t = publish(a, "t");
  publish(k, "u");
  w.custom_task_order = order({{a, "t"}, {k, "u"}});
  ASSERT_TRUE(w.reconcile_task_state());
  // Holds the shared pointers themselves, and comparing them compares addresses: equal means the
  // same read, not merely equal contents. Keeping before alive also matters, as a freed vector's
  // address could be reused and make a new read look like the old one.
  auto kept = [&] {
    std::map<std::string, std::shared_ptr<const std::vector<document::TaskTransfer>>> out;
    for (const auto& list : w.lists) out[list.id] = list.task_transfers().value();
    return out;
  };
  auto before = kept();
  ASSERT_TRUE(w.reconcile_task_state());
  EXPECT_EQ(kept(), before);

  ASSERT_TRUE(document::move_task_to(*w.list(a)->document().value(), t, *w.list(b)->document().value()));
  ASSERT_TRUE(w.reconcile_task_state());
  EXPECT_EQ(w.custom_task_order, order({{b, "t"}, {k, "u"}}));
  auto after = kept();
  EXPECT_NE(after[a], before[a]);
  EXPECT_NE(after[b], before[b]);
  EXPECT_EQ(after[k], before[k]);
  // Both ends record the transfer with the same id and creation time; the flag is true in the list
  // the task left and false in the one it entered.
  EXPECT_EQ(*after[a], (std::vector<document::TaskTransfer>{{"t", t.created_at, true}}));
  EXPECT_EQ(*after[b], (std::vector<document::TaskTransfer>{{"t", t.created_at, false}}));
  for (const auto& list : w.lists)
    EXPECT_EQ(*after[list.id], document::task_transfers(*list.document().value()).value()) << list.id;
}

TEST_F(TaskOrder, PruneDropsArchiveEntriesOfMissingLists) {
  // No task is published here, so the entries for a and b survive on their lists alone; whether
  // the task exists plays no part.
  w.archived_tasks = {{a, "t", std::nullopt, 0}, {"gone-list", "t", std::nullopt, 0}, {b, "u", std::nullopt, 0}};
  w.prune_archived_tasks();
  ASSERT_EQ(w.archived_tasks.size(), 2u);
  EXPECT_EQ(w.archived_tasks[1].list_id, b);
}

}  // namespace
}  // namespace orvel::workspace
