// The native state: planned reminders with their spacing, exclusions and
// granted times, the grants it records (and the write it then saves), the
// sync entries, and the notification step.
#include <algorithm>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "workspace/task_view.h"
#include "records/schedule.h"
#include "runtime/hub.h"
#include "runtime/native_state.h"
#include "runtime/tests/support.h"
#include "tasks/drafts.h"
#include "tasks/task_ops.h"
#include "base/state.h"

namespace orvel::runtime {
namespace {

using testing_support::kNow;
using testing_support::read_file;
using testing_support::RuntimeTest;
using workspace::Workspace;
namespace fs = std::filesystem;

// Holds a workspace in memory beside the file the requests work on. Changes to w reach the file
// through store(), and what a request writes is seen through saved(), not in w. A test that stores
// w again after a request therefore overwrites what that request saved, unless it first takes the
// saved workspace into w.
class NativeState : public RuntimeTest {
 protected:
  // Tests that loop over cases or seeds also call this themselves, to start each round from a new
  // workspace with one list.
  void SetUp() override {
    auto made = Workspace::with_initial_list("UTC", "Tasks");
    ASSERT_TRUE(made) << made.error();
    w = std::move(*made);
  }

  // Creates the task in w alone; a request does not see it until store() has run. A function that
  // returns a value cannot use ASSERT, so a failure is recorded by EXPECT and gives back an empty
  // id.
  std::string add_task(std::size_t list, std::string title, std::int64_t due, std::int64_t created = kNow) {
    Draft d{.title = std::move(title), .description = "", .due_at = due, .timezone = "UTC",
            .repeat = Repeat::none, .alarm = AlarmMode::on};
    auto made = document::apply(*w.lists[list].document().value(), document::op::Create{d}, created);
    EXPECT_TRUE(made && *made) << (made ? "" : made.error());
    return made && *made ? (*made)->id : std::string();
  }

  void store() {
    auto text = w.save();
    ASSERT_TRUE(text) << text.error();
    ASSERT_TRUE(state::write_private(path.string(), *text));
  }

  // exclusions is spliced in as raw JSON, so it has to be the text of a whole array, as "[]" is.
  json::Value state(std::int64_t now, std::string exclusions = "[]") {
    return ok(R"({"op":"native_state","notification_exclusions":)" + exclusions + "}", now);
  }

  // Sends an entry of the "reminders" answer back as the app would: the reminder goes whole, so
  // its due time, sequence and time are those that were granted.
  static std::string notification(const json::Value& planned, std::string_view action) {
    json::Value request = {{"op", "notification"},
                           {"list_id", planned["list_id"]},
                           {"reminder", planned["reminder"]},
                           {"action", action}};
    return json::dump(request);
  }

  // Looks in the first list alone. The tasks are a local copy, so the match can be moved out; an
  // id that is not there, such as a deleted task's, gives nullopt.
  static std::optional<Task> task(const Workspace& saved, std::string_view id) {
    auto tasks = document::tasks(*saved.lists[0].document().value());
    EXPECT_TRUE(tasks);
    if (!tasks) return std::nullopt;
    for (Task& t : *tasks)
      if (t.id == id) return std::move(t);
    return std::nullopt;
  }

  Workspace w;
};

// The due times are exactly the spacing of 60 seconds apart, so the plan keeps both as they are:
// kNow + 60 and kNow + 120.
TEST_F(NativeState, RemindersSixtySecondsApartAreGrantedOnceAndSavedOnce) {
  std::string soon = add_task(0, "Call the dentist", kNow + 60);
  std::string later = add_task(0, "Water the plants", kNow + 120);
  store();

  auto answer = state(kNow);
  // The four members are snapshot, reminders, sync and runtimeRevision. The count is taken before
  // they are read, since operator[] on a non-const JSON object adds a missing key.
  EXPECT_EQ(answer.size(), 4u);
  EXPECT_TRUE(answer["snapshot"].contains("lists"));
  ASSERT_EQ(answer["reminders"].size(), 2u);
  const json::Value& first = answer["reminders"][0];
  const json::Value& second = answer["reminders"][1];
  EXPECT_EQ(first["list_id"], w.lists[0].id);
  EXPECT_EQ(first["reminder"]["task_id"], soon);
  EXPECT_EQ(first["reminder"]["title"], "Call the dentist");
  EXPECT_EQ(first["not_before"], kNow + 60);
  EXPECT_EQ(second["reminder"]["task_id"], later);
  EXPECT_EQ(second["not_before"], kNow + 120);
  EXPECT_EQ(answer["sync"], json::Value::array({{{"list_id", w.lists[0].id}, {"status", "local"}, {"error", nullptr}}}));

  Workspace saved_once = saved();
  ASSERT_EQ(saved_once.lists[0].native_grants.size(), 2u);
  // A saved grant keeps the task, due time, sequence and time by which a reminder is matched
  // later; the words shown to the user are left out of it.
  for (const Reminder& grant : saved_once.lists[0].native_grants) {
    EXPECT_TRUE(grant.title.empty());
    EXPECT_TRUE(grant.body.empty());
  }
  EXPECT_EQ(saved_once.revision, w.revision) << "granting does not move the revision";

  // Taken after the first answer has saved its grants, so a difference can only come from the
  // second request.
  auto stamp = file_stamp(*resolve(path));
  auto again = state(kNow);
  EXPECT_EQ(again["reminders"], answer["reminders"]);
  EXPECT_EQ(file_stamp(*resolve(path)), stamp) << "nothing new to grant, nothing written";
  // The first answer counts the signal of its own save (and the watcher's
  // echo of that save is none), so a waiter starting from it stays asleep.
  EXPECT_EQ(again["runtimeRevision"], answer["runtimeRevision"]) << "the grants' own save woke a waiter";
  // Waits from the revision of the first answer. If the save of the grants had been counted after
  // that answer, the wait would end with a higher revision; instead it runs out after 300 ms with
  // the same one.
  auto waited = ok(R"({"op":"wait_change","after_revision":)" + json::dump(answer["runtimeRevision"]) +
                       R"(,"timeout_ms":300})",
                   kNow);
  EXPECT_EQ(waited["runtimeRevision"], answer["runtimeRevision"]);
}

// A and B share a list and a due time, so one is held back by a minute: kNow + 600 and kNow + 660.
// C is alone in its list and keeps kNow + 600, at the same moment as the first of the others.
TEST_F(NativeState, RemindersDueTogetherAreSpacedWithinAListNotAcrossLists) {
  ASSERT_TRUE(w.create_list("Second", "#0f936a"));
  std::string a = add_task(0, "A", kNow + 600);
  std::string b = add_task(0, "B", kNow + 600);
  add_task(1, "C", kNow + 600);
  store();
  auto reminders = state(kNow)["reminders"];
  ASSERT_EQ(reminders.size(), 3u);
  // List ids are made when the lists are, so which one sorts first differs between runs. The
  // smaller id has to lead the two entries that tie at kNow + 600.
  std::string low = std::min(w.lists[0].id, w.lists[1].id);
  std::map<std::string, std::vector<std::int64_t>> by_list;
  for (const auto& r : reminders) by_list[r["list_id"]].push_back(r["not_before"]);
  EXPECT_EQ(by_list[w.lists[0].id], (std::vector<std::int64_t>{kNow + 600, kNow + 660}));
  EXPECT_EQ(by_list[w.lists[1].id], (std::vector<std::int64_t>{kNow + 600}));
  EXPECT_EQ(reminders[0]["list_id"], low) << "equal times are ordered by list id";
  EXPECT_EQ(reminders[0]["not_before"], kNow + 600);
  EXPECT_EQ(reminders[1]["not_before"], kNow + 600);
  EXPECT_EQ(reminders[2]["not_before"], kNow + 660);
}

TEST_F(NativeState, AShownReminderKeepsItsTaskOutOfThePlanUntilRescheduled) {
  std::string id = add_task(0, "Shown", kNow + 60);
  add_task(0, "Other", kNow + 3600);
  store();
  auto planned = state(kNow)["reminders"];
  ASSERT_EQ(planned.size(), 2u);
  // A copy rather than a reference, because its due time is changed further down to make an
  // exclusion that no longer fits.
  json::Value shown = planned[0]["reminder"];
  std::string exclusion = json::dump(json::Value::array({{{"list_id", w.lists[0].id}, {"reminder", shown}}}));
  auto without = state(kNow, exclusion)["reminders"];
  ASSERT_EQ(without.size(), 1u);
  EXPECT_NE(without[0]["reminder"]["task_id"], id);

  // The same reminder for another due time no longer matches.
  shown["expected_due"] = kNow + 61;
  // The task is due at kNow + 60 and the exclusion now says kNow + 61. One second is enough to
  // make it another reminder, so both tasks are planned again.
  exclusion = json::dump(json::Value::array({{{"list_id", w.lists[0].id}, {"reminder", shown}}}));
  EXPECT_EQ(state(kNow, exclusion)["reminders"].size(), 2u);
}

TEST_F(NativeState, AGrantedEarlierTimeIsKept) {
  std::string a = add_task(0, "A", kNow + 600);
  std::string b = add_task(0, "B", kNow + 600);
  store();
  auto reminders = state(kNow)["reminders"];
  ASSERT_EQ(reminders.size(), 2u);
  // The planner spaced B a minute after A; a grant at B's own due time
  // pulls its reminder back there (it is still shown after A).
  std::string spaced = reminders[1]["reminder"]["task_id"];
  // Starts from the saved file, not from w, because w does not have the grants the first answer
  // recorded and storing it would drop them.
  Workspace now_saved = saved();
  Reminder early{spaced, kNow + 600, 0, kNow + 600, "", ""};
  now_saved.lists[0].native_grants.insert(now_saved.lists[0].native_grants.begin(), early);
  w = now_saved;
  store();
  auto again = state(kNow)["reminders"];
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1]["reminder"]["task_id"], spaced);
  // Worked through: B is planned at kNow + 660, and the grant at kNow + 600 is not before its due
  // time, so at goes back to kNow + 600. A has meanwhile raised the list's floor to kNow + 660,
  // and not_before is the later of the two.
  EXPECT_EQ(again[1]["reminder"]["at"], kNow + 600);
  EXPECT_EQ(again[1]["not_before"], kNow + 660);
}

// The planner as it was before it read only the tasks that can remind:
// every valid task of a list copied, a shown one marked completed, the
// floor and the plan worked out over all the copies.
std::vector<PlannedReminder> plan_over_copies(const Workspace& w, std::int64_t now,
                                              std::span<const NotificationExclusion> exclusions) {
  // True for a reminder that was delivered and not yet dismissed, on a task that is still open
  // with its alarm on. The sequences must match, so an earlier delivery of the same task does not
  // count.
  auto outstanding = [](const Task* t, const Reminder& r) {
    if (t == nullptr || t->completed || t->cancelled || t->draft.alarm != AlarmMode::on) return false;
    const NotificationState& n = t->notification;
    return n.delivered && n.delivered->sequence == r.sequence && !(n.dismissed && n.dismissed->sequence == r.sequence);
  };
  std::vector<PlannedReminder> planned;
  for (const workspace::List& list : w.lists) {
    auto all = document::tasks(*list.document().value());
    EXPECT_TRUE(all);
    // The limit is on the whole list, counted before invalid tasks are dropped; a list above it
    // adds nothing to the plan.
    if (!all || all->size() > schedule::max_tasks) continue;
    std::vector<Task> tasks;
    for (const Task& t : *all)
      if (schedule::valid_task(t)) tasks.push_back(t);
    // Has to come before the floor and the plan, which both read the completed mark. An exclusion
    // fits only with the same list, task and due time and a sequence not below the task's
    // sequence_base, so one left from before a reschedule has no effect. The mark is set on the
    // copies, not in the document.
    for (Task& t : tasks)
      for (const NotificationExclusion& e : exclusions)
        if (e.list_id == list.id && e.reminder.task_id == t.id && e.reminder.expected_due == t.draft.due_at &&
            e.reminder.sequence >= t.notification.sequence_base)
          t.completed = true;
    // The earliest time at which this list may show its next reminder, or nothing when no task
    // sets one. It is worked out per list, which is why lists do not space each other.
    std::optional<std::int64_t> floor = schedule::reminder_presentation_floor(tasks);
    for (Reminder r : schedule::reminder_plan(tasks, now, kMaxPlanned)) {
      auto found = std::ranges::find(tasks, r.task_id, &Task::id);
      const Task* t = found == tasks.end() ? nullptr : &*found;
      // The earliest time a grant may pull the reminder back to: the task's next reminder time or,
      // for one that is outstanding and has no next time, the later of due and creation time.
      // Without such a bound no grant is looked at.
      std::optional<std::int64_t> lower;
      if (t) lower = t->next_reminder_at();
      if (t && !lower && outstanding(t, r)) lower = std::max(t->draft.due_at, t->created_at);
      if (lower) {
        const Reminder* earliest = nullptr;
        // Takes the earliest grant for the same task, due time and sequence that lies between the
        // bound and the planned time. As g.at may not exceed r.at, a grant can bring a reminder
        // forward but not put it off.
        for (const Reminder& g : list.native_grants)
          if (g.task_id == r.task_id && g.expected_due == r.expected_due && g.sequence == r.sequence &&
              g.at >= *lower && g.at <= r.at && (!earliest || g.at < earliest->at))
            earliest = &g;
        if (earliest) r.at = earliest->at;
      }
      // With a floor of 660 and a reminder at 600, not_before is 660 and the next floor 720. A
      // reminder that is already outstanding takes no new slot, so it leaves the floor where it
      // was.
      std::int64_t not_before = floor ? std::max(*floor, r.at) : r.at;
      if (!outstanding(t, r)) floor = not_before + schedule::spacing_seconds;
      planned.push_back({list.id, std::move(r), not_before});
    }
  }
  // The tie holds references into the element, which stays in place while the two keys are
  // compared. List id, task id and sequence settle equal times, so the order does not depend on
  // the order of the lists.
  std::ranges::stable_sort(planned, {}, [](const PlannedReminder& p) {
    return std::tie(p.not_before, p.list_id, p.reminder.task_id, p.reminder.sequence);
  });
  // Each list was planned up to kMaxPlanned by itself, so the cut comes after the sort: what is
  // kept is the earliest of the lists together.
  planned.resize(std::min(planned.size(), kMaxPlanned));
  return planned;
}

// Workspaces whose completed, dismissed, shown and silent tasks push the
// plan about: the planner that reads only the tasks that can remind plans
// exactly as the one over every task did.
TEST_F(NativeState, PlansOverTheTasksThatCanRemindAsOverEveryTask) {
  // A 0 in one of the every-n fields or in shown switches that kind of change off.
  struct Case {
    const char* what;
    int tasks;
    int completed_every;  // every n-th planned reminder is completed after delivery
    int dismissed_every;
    int silent_every;     // every n-th task has its alarm off
    int shown;            // planned reminders the desktop still shows
  };
  const Case cases[] = {
      {"open tasks only", 40, 0, 0, 0, 0},
      {"completed after a later delivery hold the floor", 40, 2, 0, 0, 0},
      {"dismissed ones come back later", 30, 0, 3, 0, 0},
      {"silent and completed mixed", 90, 3, 4, 5, 0},
      {"some still shown", 50, 4, 0, 7, 3},
      {"past the planning cap", 200, 5, 6, 9, 2},
  };
  for (const Case& c : cases) {
    SetUp();
    ASSERT_TRUE(w.create_list("Second", "#0f936a"));
    for (int i = 0; i < c.tasks; ++i) {
      bool silent = c.silent_every && i % c.silent_every == 0;
      // i * 37 % 11 runs through 0 to 10, so due times fall on whole minutes from five before kNow
      // to five after. With many more tasks than minutes they collide, and the spacing has work to
      // do. For i = 3, 111 % 11 is 1 and the task is due at kNow - 240.
      Draft d{.title = "Task " + std::to_string(i), .description = "", .due_at = kNow + (i * 37 % 11) * 60 - 300,
              .timezone = "UTC", .repeat = Repeat::none, .alarm = silent ? AlarmMode::off : AlarmMode::on};
      auto made = document::apply(*w.lists[i % 2].document().value(), document::op::Create{d}, kNow - 900 + (i % 3) * 300);
      ASSERT_TRUE(made && *made) << c.what << ": " << (made ? "nothing made" : made.error());
    }
    auto first = plan_reminders(w, kNow, {});
    ASSERT_TRUE(first) << first.error();
    // The grants come first because a notification for a reminder without a recorded grant is
    // refused.
    for (auto& list : w.lists) record_grants(list, *first);
    std::vector<NotificationExclusion> exclusions;
    for (std::size_t k = 0; k < first->size(); ++k) {
      const PlannedReminder& p = (*first)[k];
      // A reminder may not be delivered before its not_before, nor is it delivered in the past:
      // one whose time has gone by is delivered at kNow.
      std::int64_t at = std::max(kNow, p.not_before);
      ASSERT_TRUE(apply_notification(w, p.list_id, p.reminder, at, NotificationAction::delivered)) << c.what;
      // Counted from 1, so completed_every 2 takes the second, fourth and so on. Completion is
      // tried before dismissal: with 3 and 4, the twelfth is completed. Only reminders left by
      // both are kept as still shown, until there are c.shown of them.
      int n = static_cast<int>(k) + 1;
      if (c.completed_every && n % c.completed_every == 0)
        ASSERT_TRUE(apply_notification(w, p.list_id, p.reminder, at + 5, NotificationAction::complete)) << c.what;
      else if (c.dismissed_every && n % c.dismissed_every == 0)
        ASSERT_TRUE(apply_notification(w, p.list_id, p.reminder, at + 5, NotificationAction::dismiss)) << c.what;
      else if (static_cast<int>(exclusions.size()) < c.shown)
        exclusions.push_back({p.list_id, p.reminder});
    }
    for (std::int64_t later : {kNow, kNow + 600, kNow + 7200}) {
      auto plan = plan_reminders(w, later, exclusions);
      ASSERT_TRUE(plan) << plan.error();
      // Two empty plans would be equal and prove nothing, so each case must still plan something
      // at each of the three times.
      EXPECT_FALSE(plan->empty()) << c.what;
      EXPECT_EQ(*plan, plan_over_copies(w, later, exclusions)) << c.what << " at now + " << later - kNow;
    }
  }
}

// Random lists and changes: recurring and one-off tasks in several zones,
// completed, cancelled, deleted, silenced, rescheduled, delivered, dismissed
// (snoozed) and still shown. At several times the plan over the kept
// planning input is the plan over every task, and a fresh process that
// reads the saved file plans the same.
TEST_F(NativeState, PlansRandomListsAsOverEveryTaskAndAfterAFreshLoad) {
  const char* zones[] = {"UTC", "Europe/Paris", "America/New_York", "Asia/Tokyo"};
  const Repeat repeats[] = {Repeat::none, Repeat::daily, Repeat::weekly, Repeat::hourly, Repeat::monthly};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SetUp();
    std::mt19937 random(seed);
    // The remainder is taken by hand because the numbers of std::mt19937 are fixed by the standard
    // while those of the library's distributions are not. A seed thus draws the same lists on
    // every platform.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int lists = 1 + pick(3);
    for (int l = 1; l < lists; ++l) ASSERT_TRUE(w.create_list("List " + std::to_string(l), "#0f936a"));
    std::vector<std::pair<std::size_t, std::string>> made;
    int tasks = 10 + pick(50);
    for (int i = 0; i < tasks; ++i) {
      // Due from 120 minutes before kNow to 119 after, so a list holds overdue and coming tasks
      // side by side. About one task in six is silent.
      Draft d{.title = "Task " + std::to_string(i), .description = "", .due_at = kNow + (pick(240) - 120) * 60,
              .timezone = zones[pick(4)], .repeat = repeats[pick(5)],
              .alarm = pick(6) == 0 ? AlarmMode::off : AlarmMode::on};
      std::size_t list = static_cast<std::size_t>(pick(lists));
      auto task = document::apply(*w.lists[list].document().value(), document::op::Create{d}, kNow - 600 - pick(3) * 600);
      ASSERT_TRUE(task && *task) << seed;
      made.emplace_back(list, (*task)->id);
    }
    for (auto& [list, id] : made) {
      document::Document& doc = *w.lists[list].document().value();
      // Four of the eight outcomes change the task and the other four leave it alone, so about
      // half the tasks stay as they were made.
      switch (pick(8)) {
        case 0: ASSERT_TRUE(document::apply(doc, document::op::SetStatus{id, TaskStatus::completed}, kNow - 300)); break;
        case 1: ASSERT_TRUE(document::apply(doc, document::op::SetStatus{id, TaskStatus::cancelled}, kNow - 300)); break;
        case 2: ASSERT_TRUE(document::apply(doc, document::op::Delete{id}, kNow - 300)); break;
        case 3: {
          // SetReminder takes the due time the task has now beside the new one, so the current
          // value is read from the document first.
          auto current = document::tasks(doc).value();
          auto t = std::ranges::find(current, id, &Task::id);
          if (t != current.end()) {
            ASSERT_TRUE(document::apply(doc, document::op::SetReminder{id, t->draft.due_at, kNow + pick(90) * 60}, kNow - 300));
          }
          break;
        }
        default: break;
      }
    }
    // Deliver the first plan; then dismiss, complete or keep showing some.
    auto first = plan_reminders(w, kNow, {});
    ASSERT_TRUE(first) << first.error();
    for (auto& list : w.lists) record_grants(list, *first);
    std::vector<NotificationExclusion> exclusions;
    for (const PlannedReminder& p : *first) {
      std::int64_t at = std::max(kNow, p.not_before);
      // About a third of the plan is granted but not delivered, which leaves grants with no
      // notification behind them.
      if (pick(3) == 0) continue;
      ASSERT_TRUE(apply_notification(w, p.list_id, p.reminder, at, NotificationAction::delivered)) << seed;
      // Dismissed, completed or still shown; the fourth outcome is a reminder that was delivered
      // and then left alone.
      switch (pick(4)) {
        case 0: ASSERT_TRUE(apply_notification(w, p.list_id, p.reminder, at + 5, NotificationAction::dismiss)); break;
        case 1: ASSERT_TRUE(apply_notification(w, p.list_id, p.reminder, at + 5, NotificationAction::complete)); break;
        case 2: exclusions.push_back({p.list_id, p.reminder}); break;
        default: break;
      }
    }
    auto text = w.save();
    ASSERT_TRUE(text) << text.error();
    // Loaded from the text just saved, without a file between. This workspace has no planning
    // input kept from earlier rounds and has to work it out from the documents.
    auto fresh = Workspace::load(std::string_view(*text));
    ASSERT_TRUE(fresh) << fresh.error();
    // The last two times lie a day and eight days ahead, past the next turn of the daily and the
    // weekly tasks.
    for (std::int64_t later : {kNow, kNow + 900, kNow + 86400, kNow + 8 * 86400}) {
      auto planned = plan_reminders(w, later, exclusions);
      auto after_load = plan_reminders(*fresh, later, exclusions);
      ASSERT_TRUE(planned && after_load);
      // Two separate checks: the kept input against a plan over every task, then the loaded
      // workspace against the one that stayed in memory.
      EXPECT_EQ(*planned, plan_over_copies(w, later, exclusions)) << "seed " << seed << " at now + " << later - kNow;
      EXPECT_EQ(*after_load, *planned) << "seed " << seed << " at now + " << later - kNow;
    }
  }
}

// A round after a change extracts the planning input of the changed list
// alone; the others plan from what the round before kept, to the same plan.
// A change that writes no task, as a draft saved while typing, keeps every
// list's input.
TEST_F(NativeState, PlanningInputIsMadeAgainOnlyForTheChangedList) {
  ASSERT_TRUE(w.create_list("Second", "#0f936a"));
  ASSERT_TRUE(w.create_list("Third", "#0f936a"));
  std::vector<std::string> ids;
  // The ids go into one flat list, five to a list, so task i of list l is ids[l * 5 + i].
  for (std::size_t l = 0; l < 3; ++l)
    for (int i = 0; i < 5; ++i) ids.push_back(add_task(l, "Task " + std::to_string(i), kNow + (i - 2) * 600, kNow - 900));
  // Compares by pointer: the same object means the input was kept, another one that it was made
  // again. Holding the shared pointers matters, since a freed input could otherwise have its
  // address reused by the new one and look unchanged.
  auto inputs = [&] {
    std::vector<std::shared_ptr<const workspace::List::Planning>> out;
    for (const auto& list : w.lists) out.push_back(list.planning().value());
    return out;
  };
  // A first round, so that the lists have planning input to keep before the first change.
  ASSERT_TRUE(plan_reminders(w, kNow, {}));
  struct Change {
    const char* what;
    std::size_t list;
    // Returns what document::apply returns, so that one check in the loop covers the changes. The
    // draft case makes no task and returns nullopt on success.
    std::function<Result<std::optional<Task>>(document::Document&, const std::string&)> apply;
    bool writes_tasks = true;
  };
  const Change changes[] = {
      {"a task completed", 1,
       [](document::Document& d, const std::string& id) {
         return document::apply(d, document::op::SetStatus{id, TaskStatus::completed}, kNow);
       }},
      {"a task deleted", 2,
       [](document::Document& d, const std::string& id) { return document::apply(d, document::op::Delete{id}, kNow); }},
      {"a reminder moved", 0,
       [](document::Document& d, const std::string& id) {
         // kNow - 1200 is the due time the task already has: the first of its list is made with i
         // = 0, which gives kNow + (0 - 2) * 600.
         return document::apply(d, document::op::SetReminder{id, kNow - 1200, kNow + 3600}, kNow);
       }},
      {"a draft saved", 1,
       [&](document::Document& d, const std::string&) -> Result<std::optional<Task>> {
         SharedDraft draft;
         draft.id = "7d1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
         draft.listId = w.lists[1].id;
         draft.title = "Typing";
         if (auto saved = document::save_draft(d, draft); !saved) return pass(std::move(saved));
         return std::nullopt;
       },
       false},
  };
  for (const Change& c : changes) {
    auto before = inputs();
    document::Document& changed = *w.lists[c.list].document().value();
    // The heads show that the document itself moved. Without that check the draft case could pass
    // simply because nothing had been written.
    crdt::Heads heads = changed.crdt().heads();
    // c.list * 5 is the first task of the changed list, for instance ids[5] for list 1. The draft
    // case ignores it.
    ASSERT_TRUE(c.apply(changed, ids[c.list * 5]));
    ASSERT_NE(changed.crdt().heads(), heads) << c.what;
    auto plan = plan_reminders(w, kNow + 60, {});
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(*plan, plan_over_copies(w, kNow + 60, {})) << c.what;
    auto after = inputs();
    // For a completed task in list 1 the inputs of lists 0 and 2 must be the same objects and that
    // of list 1 a new one. For the draft, the three must be the same.
    for (std::size_t l = 0; l < 3; ++l)
      EXPECT_EQ(after[l] == before[l], !c.writes_tasks || l != c.list) << c.what << ": list " << l;
    // A second round with nothing changed extracts nothing.
    ASSERT_TRUE(plan_reminders(w, kNow + 120, {}));
    EXPECT_EQ(inputs(), after) << c.what;
  }
}

TEST_F(NativeState, RecordingKeepsTheLast256GrantsInOrderWithoutDuplicates) {
  workspace::List list;
  list.id = "l";
  // Grants t0 to t299 at times 1000 to 1299, already in order and 44 above the limit.
  for (int i = 0; i < 300; ++i) list.native_grants.push_back({"t" + std::to_string(i), 0, 0, 1000 + i, "", ""});
  // One new reminder, one that repeats t299 except for its title, and one for another list. Only
  // the first may add a grant: the title is no part of a grant, and the third has a different list
  // id.
  std::vector<PlannedReminder> planned = {{"l", {"new", 5, 1, 5000, "Title", "Body"}, 5000},
                                          {"l", {"t299", 0, 0, 1299, "again", ""}, 1299},
                                          {"other", {"x", 0, 0, 9999, "", ""}, 9999}};
  EXPECT_TRUE(record_grants(list, planned));
  ASSERT_EQ(list.native_grants.size(), 256u);
  // 300 grants and the new one make 301, so the oldest 45, t0 to t44, go. t299 then stands at 299
  // - 45 = 254, and the new grant after it at 255.
  EXPECT_EQ(list.native_grants.front().task_id, "t45");
  EXPECT_EQ(list.native_grants[254].task_id, "t299");
  EXPECT_EQ(list.native_grants.back(), (Reminder{"new", 5, 1, 5000, "", ""}));
  EXPECT_FALSE(record_grants(list, planned)) << "recording the same plan again changes nothing";
}

// A list the plan gives nothing keeps grants that are in order as they are,
// and has others put in order.
TEST_F(NativeState, RecordingNothingNewLeavesOnlyGrantsInOrderAsTheyAre) {
  const Reminder early{"a", 0, 0, 1000, "", ""};
  const Reminder late{"b", 0, 0, 2000, "", ""};
  const std::vector<PlannedReminder> elsewhere = {{"other", {"x", 0, 0, 9999, "", ""}, 9999}};
  // changed is the expected return value of record_grants, which tells whether the stored grants
  // differ from before and so whether there is anything to save.
  struct Case {
    const char* what;
    std::vector<Reminder> grants;
    bool changed;
    std::vector<Reminder> after;
  };
  const Case cases[] = {
      {"none", {}, false, {}},
      {"in order", {early, late}, false, {early, late}},
      {"out of order", {late, early}, true, {early, late}},
      {"the same grant twice", {early, early, late}, true, {early, late}},
  };
  for (const Case& c : cases) {
    workspace::List list;
    list.id = "l";
    list.native_grants = c.grants;
    // The plan names only the list "other", so a change here comes from sorting the list's own
    // grants by time and dropping repeats.
    EXPECT_EQ(record_grants(list, elsewhere), c.changed) << c.what;
    EXPECT_EQ(list.native_grants, c.after) << c.what;
  }
}

TEST_F(NativeState, NotificationActionsChangeTheDocumentAsTheyShould) {
  std::string dismissed = add_task(0, "Dismiss me", kNow + 60);
  std::string completed = add_task(0, "Complete me", kNow + 120);
  store();
  auto reminders = state(kNow)["reminders"];
  ASSERT_EQ(reminders.size(), 2u);
  const json::Value& first = reminders[0];
  const json::Value& second = reminders[1];

  // Requests that are turned away with the exact sentence, each wrong in one way: a second too
  // early, a reminder that was not granted, a list that is not there.
  struct Refusal {
    std::string request;
    std::int64_t now;
    std::string sentence;
  } refusals[] = {
      {notification(first, "dismiss"), kNow + 59, "This notification is not due yet."},
      {[&] {
         // Sequence 7 was not part of the answer, so no grant matches it although the task, the
         // due time and the time of the request are right.
         json::Value other = first;
         other["reminder"]["sequence"] = 7;
         return notification(other, "delivered");
       }(),
       kNow + 60, "This notification has no saved native plan grant."},
      {[&] {
         json::Value other = first;
         other["list_id"] = "00000000-0000-4000-8000-000000000000";
         return notification(other, "complete");
       }(),
       kNow + 60, "This list no longer exists."},
  };
  // The file is read again before each request, and its bytes must be the same afterwards: a
  // refusal saves nothing.
  for (const auto& r : refusals) {
    auto before = read_file(path);
    EXPECT_EQ(fails(r.request, r.now), r.sentence);
    EXPECT_EQ(read_file(path), before);
  }

  // Read from the file, because the requests have saved there since store(). A dismissal is a
  // change to the workspace and raises the revision by one, whereas recording grants leaves it.
  std::uint64_t revision = saved().revision;
  auto answer = ok(notification(first, "dismiss"), kNow + 90);
  EXPECT_TRUE(answer.contains("reminders"));
  Workspace after = saved();
  EXPECT_EQ(after.revision, revision + 1);
  std::optional<Task> t = task(after, dismissed);
  ASSERT_TRUE(t);
  // No delivery was reported for this reminder, so dismissing it has to record one as well: both
  // marks are there, with the same sequence, and the delivery has the time of the request, kNow +
  // 90.
  ASSERT_TRUE(t->notification.delivered);
  ASSERT_TRUE(t->notification.dismissed);
  EXPECT_EQ(t->notification.delivered->at, kNow + 90);
  EXPECT_EQ(t->notification.dismissed->sequence, t->notification.delivered->sequence);
  EXPECT_FALSE(t->completed);

  ok(notification(second, "complete"), kNow + 150);
  after = saved();
  t = task(after, completed);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->completed);
  EXPECT_FALSE(t->notification.delivered) << "completing records no delivery";
  for (const Reminder& g : after.lists[0].native_grants) EXPECT_NE(g.task_id, completed) << "its grants are gone";
}

TEST_F(NativeState, CommandsThatRescheduleOrFinishATaskDropItsGrants) {
  // Pinning and cancelling leave the grant in place; completing, silencing, changing the
  // recurrence and deleting remove it. op holds members without the outer braces, so that the
  // targets can be added after it.
  struct Case {
    std::string op;  // with "targets" naming the task
    bool kept;
  } cases[] = {
      {R"("op":"set_pinned","pinned":true)", true},
      {R"("op":"set_task_status","status":"cancelled")", true},
      {R"("op":"set_task_status","status":"completed")", false},
      {R"("op":"set_alarm","alarm":"off")", false},
      {R"("op":"set_recurrence","repeat":"daily")", false},
      {R"("op":"delete_tasks")", false},
  };
  for (const auto& c : cases) {
    // The file of the case before goes first, so that the grant counted below belongs to this
    // case's task.
    std::filesystem::remove(path);
    auto made = Workspace::with_initial_list("UTC", "Tasks");
    ASSERT_TRUE(made);
    w = std::move(*made);
    std::string id = add_task(0, "Granted", kNow + 60);
    store();
    // Run for its effect on the file: it plans the one reminder and saves the grant that the
    // command is then expected to keep or drop.
    state(kNow);
    ASSERT_EQ(saved().lists[0].native_grants.size(), 1u);
    std::string targets = R"("targets":[{"list_id":")" + w.lists[0].id + R"(","task_id":")" + id + R"("}])";
    ok("{" + c.op + "," + targets + "}");
    EXPECT_EQ(saved().lists[0].native_grants.size(), c.kept ? 1u : 0u) << c.op;
  }
}

TEST_F(NativeState, ALocalListShowsItsSharingStatusWhateverSyncRecorded) {
  store();
  auto h = hub(*resolve(path));
  ASSERT_TRUE(h);
  // Records a sync failure for the list before the state is asked for. As the list is not shared,
  // the answer still has to say "local" with a null error.
  set_status(**h, w.lists[0].id, "The account server is unavailable. Your local content is unchanged.");
  auto sync = state(kNow)["sync"];
  EXPECT_EQ(sync, json::Value::array({{{"list_id", w.lists[0].id}, {"status", "local"}, {"error", nullptr}}}));
}

TEST_F(NativeState, AWorkspaceWithNothingToRemindIsNotRewritten) {
  store();
  // With no tasks the plan is empty and record_grants has nothing to change, so even the first
  // request must leave the file as it is.
  auto stamp = file_stamp(*resolve(path));
  state(kNow);
  EXPECT_EQ(file_stamp(*resolve(path)), stamp) << "no reminders, no grants, no write";
}

// The caller's cursor turns the snapshot into the patch since it, whoever
// changed the file; a cursor that cannot be followed gets the whole.
TEST_F(NativeState, TheSnapshotIsThePatchSinceTheCallersCursor) {
  add_task(0, "Kept", kNow + 3600);
  store();
  json::Value before = state(kNow)["snapshot"]["cursor"];
  ASSERT_TRUE(before.is_object());
  // Another writer adds a task to the file.
  add_task(0, "Added", kNow + 7200);
  ASSERT_TRUE(workspace::changed(w));
  store();
  json::Value now = state(kNow)["snapshot"]["cursor"];
  json::Value unknown = before;
  // An id of the right form that names no change in this document, so there is no point to count a
  // patch from.
  unknown["heads"][w.lists[0].id] = json::Value::array({std::string(64, 'a')});
  json::Value ahead = now;
  // One above the present revision: the caller has seen a workspace newer than the file. Of the
  // cases below, only this one is answered with resetFrom.
  ahead["revision"] = now["revision"].get<std::uint64_t>() + 1;
  json::Value other_lists = now;
  other_lists["heads"]["8c0d1e2f-3a4b-4d5e-8f60-9a7b6f1c2a3b"] = now["heads"][w.lists[0].id];

  struct Case {
    const char* what;
    json::Value cursor;
    std::vector<std::string> changed;  // the patch's task titles; none: the whole snapshot
    bool patch;
    bool reset = false;
  };
  // The null cursor of the first case stands for leaving the member out, as the loop adds cursor
  // only when it is not null.
  const Case cases[] = {
      {"no cursor", nullptr, {}, false},
      {"the current cursor", now, {}, true},
      {"the cursor from before the other writer's change", before, {"Added"}, true},
      {"heads the document never had", unknown, {}, false},
      {"a cursor ahead of the workspace", ahead, {}, false, true},
      {"a list the workspace does not have", other_lists, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both requests hand out a snapshot and have to treat a cursor alike.
    for (std::string op : {"native_state", "wait_change"}) {
      json::Value request = {{"op", op}};
      if (op == "wait_change") {
        request["after_revision"] = std::uint64_t{1} << 40;  // differs: answers at once
        request["timeout_ms"] = std::uint64_t{1};
      }
      if (!c.cursor.is_null()) request["cursor"] = c.cursor;
      json::Value snapshot = ok(json::dump(request))["snapshot"];
      // Patch or whole, the answer carries the present cursor, so the caller can go on from it
      // next time.
      EXPECT_EQ(snapshot["cursor"], now) << op;
      EXPECT_EQ(snapshot.contains("baseCursor"), c.patch) << op;
      EXPECT_EQ(snapshot.contains("resetFrom"), c.reset) << op;
      // The whole snapshot lists both tasks, Kept and Added, under "tasks". A patch names its
      // starting point in baseCursor and puts its rows in changedTasks and removedTasks.
      if (!c.patch) {
        ASSERT_EQ(snapshot["tasks"].size(), 2u) << op;
        continue;
      }
      EXPECT_EQ(snapshot["baseCursor"], c.cursor) << op;
      std::vector<std::string> titles;
      for (const auto& t : snapshot["changedTasks"]) titles.push_back(t["title"]);
      // For the current cursor this is an empty patch, not a whole snapshot: baseCursor is there
      // and no task is listed.
      EXPECT_EQ(titles, c.changed) << op;
      EXPECT_EQ(snapshot["removedTasks"], json::Value::array()) << op;
    }
  }
}

// The lists a fresh process reads are decoded side by side: over random
// workspaces (up to nine lists of recurring and one-off tasks in several
// zones, some completed, cancelled, deleted, pinned or silenced, some lists
// with a stored order) the native state answers, and the file it saves
// holds, what the same file read one list at a time gives: the plan and
// grants from plan_reminders, the snapshot's metadata and then each list's
// task rows in list order.
TEST_F(NativeState, ListsReadSideBySideAnswerAsReadOneAtATime) {
  const char* zones[] = {"UTC", "Europe/Paris", "America/New_York", "Asia/Tokyo"};
  const Repeat repeats[] = {Repeat::none, Repeat::daily, Repeat::weekly, Repeat::monthly};
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SetUp();
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The initial list is one of them, so there are two to nine.
    const int lists = 2 + pick(8);
    for (int l = 1; l < lists; ++l) ASSERT_TRUE(w.create_list("List " + std::to_string(l), "#0f936a"));
    for (std::size_t l = 0; l < w.lists.size(); ++l) {
      document::Document& doc = *w.lists[l].document().value();
      std::vector<std::string> ids;
      // n is drawn once, in the initializer; in the condition it would be drawn again on each
      // pass. It can be 0, so some lists stay empty.
      for (int i = 0, n = pick(40); i < n; ++i) {
        Draft d{.title = "Task " + std::to_string(l) + "." + std::to_string(i), .description = "",
                .due_at = kNow + (pick(240) - 120) * 60, .timezone = zones[pick(4)], .repeat = repeats[pick(4)],
                .alarm = pick(5) == 0 ? AlarmMode::off : AlarmMode::on};
        auto made = document::apply(doc, document::op::Create{d}, kNow - 600 - pick(3) * 600);
        ASSERT_TRUE(made && *made);
        const std::string id = (*made)->id;
        switch (pick(7)) {
          case 0: ASSERT_TRUE(document::apply(doc, document::op::SetStatus{id, TaskStatus::completed}, kNow - 300)); break;
          case 1: ASSERT_TRUE(document::apply(doc, document::op::SetStatus{id, TaskStatus::cancelled}, kNow - 300)); break;
          // continue belongs to the for loop, so a deleted task is not added to ids and cannot get
          // into the stored order below.
          case 2: ASSERT_TRUE(document::apply(doc, document::op::Delete{id}, kNow - 300)); continue;
          case 3: ASSERT_TRUE(document::apply(doc, document::op::SetPinned{id, true}, kNow - 300)); break;
          default: break;
        }
        ids.push_back(id);
      }
      // About a third of the lists store the reverse of the order their tasks were made in, so
      // rows given in plain creation order would not match.
      if (pick(3) == 0) {
        std::ranges::reverse(ids);
        ASSERT_TRUE(doc.set_task_order(ids));
      }
    }
    store();
    // Read before the request, which may save grants over it. The expected answer is built from
    // these same bytes.
    const std::string bytes = *read_file(path);

    auto one = Workspace::load(std::string_view(bytes));
    ASSERT_TRUE(one) << one.error();
    auto planned = plan_reminders(*one, kNow, {});
    ASSERT_TRUE(planned) << planned.error();
    bool granted = false;
    // record_grants stands before the ||. The other way round, the first list that gained a grant
    // would stop the later ones from recording theirs.
    for (auto& list : one->lists) granted = record_grants(list, *planned) || granted;
    ASSERT_TRUE(one->settle_task_state());
    auto cursor = one->snapshot_cursor();
    ASSERT_TRUE(cursor) << cursor.error();
    auto snapshot = workspace::snapshot_metadata(*one, *cursor);
    ASSERT_TRUE(snapshot) << snapshot.error();
    // Rows are gathered list by list and added to the metadata afterwards, which gives the list
    // order the answer must keep however its lists were decoded.
    json::Value rows = json::Value::array();
    for (const auto& list : one->lists) {
      auto tasks = list.tasks();
      ASSERT_TRUE(tasks) << tasks.error();
      for (const Task& task : **tasks) rows.push_back(TaskView::from_task(list.id, task).value().to_value());
    }
    (*snapshot)["tasks"] = std::move(rows);
    json::Value reminders = json::Value::array();
    for (const PlannedReminder& p : *planned) reminders.push_back(p.to_value());

    json::Value answer = state(kNow);
    // Compares the written text, so the snapshot has to agree in the form it is sent in as well as
    // in its values.
    EXPECT_EQ(json::dump(answer["snapshot"]), json::dump(*snapshot));
    EXPECT_EQ(answer["reminders"], reminders);
    // When grants were recorded, the file must hold what this workspace would save; when none
    // were, its bytes must not have changed.
    EXPECT_EQ(read_file(path), granted ? *one->save() : bytes);
  }
}

// A file with damaged lists gives the sentence of the first of them in list
// order, however the lists' decoding is spread: each case marks every list
// intact (.), holding another list's document (o) or no document (n).
TEST_F(NativeState, TheFirstDamagedListInOrderDecidesHoweverTheyAreRead) {
  // Seven lists beside the initial one make eight, one for each letter of a case.
  for (int l = 1; l < 8; ++l) ASSERT_TRUE(w.create_list("List " + std::to_string(l), "#0f936a"));
  for (std::size_t l = 0; l < w.lists.size(); ++l) add_task(l, "Task", kNow + 600);
  // The intact file as JSON. Each case damages a copy of it, so the cases do not build on each
  // other.
  const json::Value file = *json::parse(*w.save());
  auto id = [&](std::size_t l) { return file["lists"][l]["id"].get<std::string>(); };
  const std::string cannot_open = "Cannot open saved list ";
  struct Case {
    std::string lists;
    std::string sentence;  // or its beginning, where the document layer's reason follows
  };
  // In the first case list 3 holds another list's document and lists 4 to 7 cannot be opened, so
  // the identity sentence wins. In the last, list 2 cannot be opened and wins over the wrong
  // identity in list 6.
  const Case cases[] = {
      {"...onnnn", "The saved document has a different list identity."},
      {".o.....n", "The saved document has a different list identity."},
      {"nnnnnnnn", cannot_open + id(0) + ": "},
      {".......n", cannot_open + id(7) + ": "},
      {"..nnnno.", cannot_open + id(2) + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lists);
    json::Value damaged = file;
    for (std::size_t l = 0; l < c.lists.size(); ++l) {
      // Takes the document of the next list, and list 7 that of list 0. It comes from the intact
      // file, so it is a good document in the wrong place, even if the next list is damaged too.
      if (c.lists[l] == 'o') damaged["lists"][l]["document"] = file["lists"][(l + 1) % 8]["document"];
      // 48 equal bytes in valid base64, so the text decodes and it is opening the document that
      // fails.
      if (c.lists[l] == 'n') damaged["lists"][l]["document"] = workspace::base64_encode(std::vector<std::uint8_t>(48, 7));
    }
    testing_support::write_file(path, json::dump(damaged));
    // Asked three times, because the order in which lists decoded side by side finish can differ
    // from one run to the next, while the sentence may not.
    for (int again = 0; again < 3; ++again) {
      const std::string got = fails(R"({"op":"native_state"})");
      // A sentence ending in ": " is only a beginning: the document layer's reason follows and is
      // not compared, but the closing advice after it is.
      if (c.sentence.ends_with(": ")) {
        EXPECT_TRUE(got.starts_with(c.sentence)) << got;
        EXPECT_TRUE(got.ends_with(" Keep this device's data for recovery.")) << got;
      } else {
        EXPECT_EQ(got, c.sentence);
      }
    }
  }
}
}  // namespace
}  // namespace orvel::runtime
