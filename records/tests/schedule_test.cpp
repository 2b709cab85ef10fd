/*
 * Checks when a single task may remind again and how the reminders of many tasks are laid out in
 * time. next_reminder_at and ordinary_next work from one task's receipts, and valid_task decides
 * whether a task takes part. The planner then combines the tasks that do, keeping new reminders a
 * minute apart and behind the latest time one was sent. The helpers task, delivered and dismissed
 * build the states that the tables need. A last group of random lists compares the planner with a
 * slow scan written out in the test.
 */
#include "records/schedule.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace orvel::schedule {
namespace {

constexpr std::int64_t kNow = 1750000000;  // 2025-06-15T15:06:40Z
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;

Task task(std::string id, std::int64_t due, NotificationState n = {}) {
  Task t;
  t.id = std::move(id);
  t.draft = Draft{"Title " + t.id, "", due, "Europe/London", Repeat::none, AlarmMode::on};
  // Created an hour before it is due, so the due time, as the later of the two, sets the first
  // reminder unless a case changes created_at.
  t.created_at = due - kHour;
  t.notification = n;
  return t;
}

NotificationState delivered(std::uint32_t seq, std::int64_t at, std::uint32_t base = 0) {
  return NotificationState{Receipt{seq, at}, std::nullopt, at, base};
}

// Uses one sequence for both receipts, since a dismissal ends the wait on a delivered reminder
// only when the two match.
NotificationState dismissed(std::uint32_t seq, std::int64_t delivered_at, std::int64_t dismissed_at,
                            std::uint32_t base = 0) {
  return NotificationState{Receipt{seq, delivered_at}, Receipt{seq, dismissed_at}, delivered_at,
                           base};
}

TEST(RepetitionWait, DoublesFromFifteenMinutesToOneDay) {
  // The wait doubles up to 960 minutes; the next step would be 1920 and is held at 1440, one day.
  // The largest 32-bit count must stay there too and not overflow.
  const std::int64_t expected[] = {15, 30, 60, 120, 240, 480, 960, 1440, 1440};
  for (std::uint32_t k = 0; k < std::size(expected); ++k)
    EXPECT_EQ(repetition_wait_minutes(k), expected[k]) << k;
  EXPECT_EQ(repetition_wait_minutes(4294967295u), 1440);
}

TEST(NextReminderAt, FollowsReceipts) {
  // The wait runs from the later of delivery and dismissal, and its length comes from the
  // delivered sequence less the base: 10 - 4 = 6 gives 960 minutes, so 16 hours after kNow. A sum
  // that does not fit in 64 bits gives no time at all.
  const std::int64_t t0958 = kNow - 2 * kMinute;
  struct Case {
    const char* label;
    Task task;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"never reminded", task("a", kNow), kNow},
      {"created after its due time", [] {
         Task t = task("a", kNow);
         t.created_at = kNow + 50;
         return t;
       }(), kNow + 50},
      {"delivered, not dismissed", task("a", kNow, delivered(0, kNow)), std::nullopt},
      {"dismissal of another reminder", task("a", kNow, [] {
         NotificationState n = delivered(3, kNow);
         n.dismissed = Receipt{2, kNow};
         return n;
       }()), std::nullopt},
      {"delivery below the base", task("a", kNow, dismissed(1, kNow, kNow, 2)), std::nullopt},
      {"first reminder dismissed", task("a", kNow, dismissed(4, t0958, kNow, 4)),
       kNow + 15 * kMinute},
      {"seventh reminder dismissed", task("a", kNow, dismissed(10, t0958, kNow, 4)),
       kNow + 16 * kHour},
      {"eighth reminder dismissed", task("a", kNow, dismissed(11, t0958, kNow, 4)),
       kNow + 24 * kHour},
      {"hundredth reminder dismissed", task("a", kNow, dismissed(103, t0958, kNow, 4)),
       kNow + 24 * kHour},
      {"dismissed before delivered", task("a", kNow, dismissed(0, kNow, kNow - kHour)),
       kNow + 15 * kMinute},
      {"overflowing wait",
       task("a", kNow, dismissed(0, std::numeric_limits<std::int64_t>::max() - 10, kNow)),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.task.next_reminder_at(), c.expected) << c.label;

  for (auto close : {+[](Task& t) { t.completed = true; }, +[](Task& t) { t.cancelled = true; },
                     +[](Task& t) { t.draft.alarm = AlarmMode::off; }}) {
    Task t = task("a", kNow);
    close(t);
    EXPECT_EQ(t.next_reminder_at(), std::nullopt);
    // ordinary_next ignores status and alarm.
    EXPECT_EQ(ordinary_next(t, t.notification), kNow);
  }
  Task t = task("a", kNow);
  EXPECT_EQ(ordinary_next(t, dismissed(0, kNow, kNow)), kNow + 15 * kMinute);
}

TEST(ValidTask, LeavesOutUnusableTasks) {
  struct Case {
    const char* label;
    void (*change)(Task&);
    bool valid;
  } cases[] = {
      {"plain", [](Task&) {}, true},
      {"completed still takes part", [](Task& t) { t.completed = true; }, true},
      {"alarm off", [](Task& t) { t.draft.alarm = AlarmMode::off; }, false},
      {"blank title", [](Task& t) { t.draft.title = " "; }, false},
      {"unknown zone", [](Task& t) { t.draft.timezone = "Nowhere"; }, false},
      {"created before 1970", [](Task& t) { t.created_at = -1; }, false},
      {"delivery below base", [](Task& t) { t.notification = delivered(1, kNow, 2); }, false},
      {"delivery out of range", [](Task& t) { t.notification = delivered(1, -1); }, false},
      {"dismissal without delivery",
       [](Task& t) { t.notification.dismissed = Receipt{0, kNow}; }, false},
      {"dismissal after a later delivery", [](Task& t) {
         // An earlier reminder's dismissal may still be on record after a newer delivery, so 2
         // against 3 is accepted; 4 against 3, in the next case, names a reminder later than the
         // one delivered.
         t.notification = dismissed(3, kNow, kNow);
         t.notification.dismissed->sequence = 2;
       }, true},
      {"dismissal of a later reminder", [](Task& t) {
         t.notification = dismissed(3, kNow, kNow);
         t.notification.dismissed->sequence = 4;
       }, false},
      {"last sent out of range", [](Task& t) { t.notification.last_sent = 7258118400; }, false},
  };
  for (const auto& c : cases) {
    Task t = task("a", kNow);
    c.change(t);
    EXPECT_EQ(valid_task(t), c.valid) << c.label;
  }
}

struct Planned {
  std::string id;
  std::int64_t at;
  std::uint32_t sequence;
  bool operator==(const Planned&) const = default;
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// Planned. Times print relative to kNow, with a sign.
void PrintTo(const Planned& p, std::ostream* os) {
  *os << "{" << p.id << " at now" << std::showpos << (p.at - kNow) << std::noshowpos << " #"
      << p.sequence << "}";
}

std::vector<Planned> plan(const std::vector<Task>& tasks, std::int64_t now = kNow,
                          std::size_t limit = 100) {
  std::vector<Planned> out;
  for (const Reminder& r : reminder_plan(tasks, now, limit)) out.push_back({r.task_id, r.at, r.sequence});
  return out;
}

TEST(ReminderPlan, OrdersSpacesAndBoundsReminders) {
  Task held = task("zz", kNow - kHour);  // closed, but its last send time still counts
  held.completed = true;
  // The floor is a minute after the latest send: kNow - 30 + 60 = kNow + 30. Both overdue tasks
  // move up to it, tie there and go by id, a at kNow + 30 and b a minute later, although b was due
  // first.
  held.notification.last_sent = kNow - 30;
  struct Case {
    const char* label;
    std::vector<Task> tasks;
    std::vector<Planned> expected;
  } cases[] = {
      {"due yesterday comes out now", {task("a", kNow - 86400)}, {{"a", kNow, 0}}},
      {"future task at its due time", {task("a", kNow + kHour)}, {{"a", kNow + kHour, 0}}},
      {"overdue tasks 60 s apart in id order behind the floor",
       {task("b", kNow - 10), task("a", kNow - 5), held},
       {{"a", kNow + 30, 0}, {"b", kNow + 90, 0}}},
      {"delivered reminder shown again without raising the floor",
       {task("a", kNow - kHour, delivered(3, kNow - kHour, 3)), task("b", kNow)},
       {{"a", kNow, 3}, {"b", kNow, 0}}},
      {"repetition after a dismissal",
       {task("a", kNow - kHour, dismissed(5, kNow - 20 * kMinute, kNow - 10 * kMinute, 4))},
       {{"a", kNow + 20 * kMinute, 6}}},
      {"no repetition after the last sequence number",
       {task("a", kNow - kHour, dismissed(4294967295u, kNow - kHour, kNow - kHour))},
       {}},
      {"alarm off, completed and cancelled are silent", [] {
         std::vector<Task> ts = {task("a", kNow), task("b", kNow), task("c", kNow)};
         ts[0].draft.alarm = AlarmMode::off;
         ts[1].completed = true;
         ts[2].cancelled = true;
         return ts;
       }(), {}},
      {"a receipt below the base leaves the task and its last send time out",
       {task("a", kNow, [] {
          // Sequence 1 is below base 2, so the task is not valid. Were its last send counted, b
          // would move from kNow to kNow + 1060.
          NotificationState n = delivered(1, kNow, 2);
          n.last_sent = kNow + 1000;
          return n;
        }()),
        task("b", kNow)},
       {{"b", kNow, 0}}},
      {"proper prefix sorts first", {task("ab", kNow), task("a", kNow)},
       {{"a", kNow, 0}, {"ab", kNow + 60, 0}}},
      {"equal ids keep input order", [] {
         std::vector<Task> ts = {task("a", kNow), task("a", kNow)};
         ts[1].draft.title = "second";
         return ts;
       }(), {{"a", kNow, 0}, {"a", kNow + 60, 0}}},
      {"the horizon is inclusive", {task("a", kNow + 604800), task("b", kNow + 604801)},
       {{"a", kNow + 604800, 0}}},
      {"a later reminder is kept 60 s after an earlier one",
       {task("a", kNow + 100), task("b", kNow + 130)},
       {{"a", kNow + 100, 0}, {"b", kNow + 160, 0}}},
  };
  // In the repetition case sequence 5 less base 4 is 1, a wait of 30 minutes from the dismissal
  // ten minutes ago, so sequence 6 comes at kNow + 20 minutes.
  for (const auto& c : cases) EXPECT_EQ(plan(c.tasks), c.expected) << c.label;
}

TEST(ReminderPlan, Limits) {
  // A present time outside 1970 to 2199 gives an empty plan, as does a limit of 0.
  EXPECT_TRUE(plan({task("a", kNow)}, -1).empty());
  EXPECT_TRUE(plan({task("a", kNow)}, 7258118400).empty());
  EXPECT_TRUE(plan({task("a", kNow)}, kNow, 0).empty());

  // Plans may stop at the end of 2199 even inside the horizon.
  EXPECT_EQ(plan({task("a", 7258118399), task("b", 7258118399)}, 7258118300),
            (std::vector<Planned>{{"a", 7258118399, 0}}));

  std::vector<Task> many;
  // Counting from 10000 keeps the ids at five digits, so text order is number order. 4096 tasks
  // still get a plan, capped at 1024 reminders though the limit is 5000, and one task more leaves
  // the whole list without plan or floor.
  for (int i = 0; i < 4096; ++i) many.push_back(task("t" + std::to_string(10000 + i), kNow + i));
  auto r = reminder_plan(many, kNow, 5000);
  ASSERT_EQ(r.size(), 1024u);
  for (std::size_t i = 1; i < r.size(); ++i) EXPECT_GE(r[i].at, r[i - 1].at + 60);
  EXPECT_EQ(reminder_plan(many, kNow, 3).size(), 3u);
  many.back().notification.last_sent = kNow;
  EXPECT_EQ(reminder_presentation_floor(many), kNow + 60);

  many.push_back(task("extra", kNow));
  EXPECT_TRUE(reminder_plan(many, kNow, 5000).empty());
  EXPECT_EQ(reminder_presentation_floor(many), std::nullopt);
}

// The planner's picks against the plain rule, one scan of every task per
// pick: earliest at or after the floor, then smallest id, equal ids in
// input order. Random lists with repeated ids, receipts and last sends, and
// some tasks held back.
TEST(ReminderPlan, PicksAsAScanOfEveryTaskWould) {
  auto scan = [](const std::vector<Task>& tasks, std::int64_t now, std::size_t limit) {
    std::vector<const Task*> open;
    std::optional<std::int64_t> latest;
    for (const Task& t : tasks) {
      if (!valid_task(t)) continue;
      // Taken before the closed tasks are dropped: a completed or cancelled task is not picked,
      // but its last send still holds the others back.
      if (t.notification.last_sent) latest = std::max(latest.value_or(*t.notification.last_sent), *t.notification.last_sent);
      if (!t.completed && !t.cancelled) open.push_back(&t);
    }
    std::vector<Reminder> out;
    std::vector<bool> planned(open.size());
    while (out.size() < std::min(limit, max_reminders)) {
      std::optional<std::size_t> best;
      std::int64_t best_at = 0;
      std::uint32_t best_seq = 0;
      for (std::size_t i = 0; i < open.size(); ++i) {
        if (planned[i]) continue;
        const Task& t = *open[i];
        const NotificationState& n = t.notification;
        std::int64_t at = std::max(t.draft.due_at, t.created_at);
        std::uint32_t seq = n.sequence_base;
        // Delivered but not dismissed: the same sequence is shown again, not before its delivery
        // time.
        if (n.delivered && (!n.dismissed || n.dismissed->sequence != n.delivered->sequence)) {
          at = std::max(n.delivered->at, at), seq = n.delivered->sequence;
        } else if (n.delivered) {
          auto next = ordinary_next(t, n);
          // No reminder can follow the largest sequence, since adding 1 would wrap to 0.
          if (!next || n.delivered->sequence == std::numeric_limits<std::uint32_t>::max()) continue;
          at = *next, seq = n.delivered->sequence + 1;
        }
        if (latest) at = std::max(at, *latest + spacing_seconds);
        // The strict comparisons leave the first of two equal candidates in place, which gives
        // input order for equal ids.
        if (!best || at < best_at || (at == best_at && t.id < open[*best]->id)) best = i, best_at = at, best_seq = seq;
      }
      if (!best) break;
      // now is applied after the pick, so overdue tasks are ordered by their own times unless the
      // floor has levelled them. The pick is the earliest, so once it lies past the horizon the
      // rest do too.
      best_at = std::max(best_at, now);
      if (best_at > now + horizon_seconds) break;
      const Task& t = *open[*best];
      planned[*best] = true;
      out.push_back(Reminder{t.id, t.draft.due_at, best_seq, best_at, t.draft.title, std::string(reminder_body)});
      // Showing a delivered reminder again does not push later ones back; a new sequence does.
      if (!t.notification.delivered || t.notification.delivered->sequence != best_seq)
        latest = std::max(latest.value_or(best_at), best_at);
    }
    return out;
  };
  // A fixed seed gives the same lists from one run to the next, so a failing round can be found
  // again by its number.
  std::mt19937 random(54);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    std::vector<Task> tasks;
    int count = 1 + pick(40);
    for (int i = 0; i < count; ++i) {
      std::int64_t due = kNow + (pick(200) - 100) * kMinute;
      NotificationState n;
      switch (pick(5)) {
        case 0: n = delivered(static_cast<std::uint32_t>(pick(3)), due + pick(30) * kMinute); break;
        case 1: n = dismissed(static_cast<std::uint32_t>(pick(3)), due, due + pick(30) * kMinute); break;
        default: break;
      }
      if (pick(3) == 0) n.last_sent = kNow + (pick(60) - 30) * kMinute;
      // Eight possible ids over up to 40 tasks make repeats common, and the numbered title tells
      // equal ids apart when the plans are compared.
      Task t = task(std::string(1, static_cast<char>('a' + pick(8))), due, n);
      t.draft.title = "Task " + std::to_string(i);
      t.completed = pick(6) == 0;
      tasks.push_back(std::move(t));
    }
    std::int64_t now = kNow + (pick(3) - 1) * kHour;
    std::size_t limit = 1 + static_cast<std::size_t>(pick(50));
    EXPECT_EQ(Remindable(tasks).plan(now, limit), scan(tasks, now, limit)) << "round " << round;
    // A held-back task is planned as if it were completed.
    const char digit = static_cast<char>('0' + pick(10));
    auto held = [digit](const Task& t) { return t.draft.title.ends_with(digit); };
    Remindable narrowed(tasks);
    narrowed.hold_back(held);
    std::vector<Task> without = tasks;
    // Marking these tasks completed keeps their last send in the floor, which is what hold_back
    // has to match; taking them out of the list would lose it.
    for (Task& t : without) t.completed = t.completed || held(t);
    EXPECT_EQ(narrowed.plan(now, limit), scan(without, now, limit)) << "round " << round;
  }
}

TEST(ReminderPlan, RecordsCarryTheTaskAndTheFixedBody) {
  // The dismissal twenty minutes ago plus fifteen is five minutes past, so the repetition comes
  // out at kNow. expected_due is the task's own due time, not the time of the reminder.
  auto r = reminder_plan(
      std::vector{task("a", kNow - kHour, dismissed(0, kNow - 20 * kMinute, kNow - 20 * kMinute))},
      kNow, 10);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (Reminder{"a", kNow - kHour, 1, kNow, "Title a", "Here when you are ready."}));
  r = reminder_plan(std::vector{task("b", kNow + 5)}, kNow, 10);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (Reminder{"b", kNow + 5, 0, kNow + 5, "Title b", "Here when you are ready."}));
}

TEST(PresentationFloor, LatestLastSentOfTakingPartTasks) {
  EXPECT_EQ(reminder_presentation_floor({}), std::nullopt);
  std::vector<Task> tasks = {task("a", kNow), task("b", kNow), task("c", kNow)};
  EXPECT_EQ(reminder_presentation_floor(tasks), std::nullopt);
  tasks[0].notification.last_sent = kNow - 100;
  tasks[1].notification.last_sent = kNow - 10;
  tasks[1].completed = true;  // still counts
  tasks[2].notification.last_sent = kNow + 500;
  // Were this task counted, the floor would be kNow + 560; tasks[1], closed but valid, gives kNow
  // - 10 + 60 = kNow + 50.
  tasks[2].draft.alarm = AlarmMode::off;  // does not take part
  EXPECT_EQ(reminder_presentation_floor(tasks), kNow + 50);
  tasks.push_back(task("d", kNow, delivered(1, kNow, 2)));  // receipt below its base
  tasks.back().notification.last_sent = kNow + 900;
  EXPECT_EQ(reminder_presentation_floor(tasks), kNow + 50);
  // A minute added to this value would overflow, so the task has to drop out before the sum is
  // made.
  tasks[0].notification.last_sent = std::numeric_limits<std::int64_t>::max();
  tasks[0].draft.due_at = kNow;
  EXPECT_EQ(reminder_presentation_floor(tasks), kNow + 50);  // out of range: not taking part
}

}  // namespace
}  // namespace orvel::schedule
