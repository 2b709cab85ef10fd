// Reminder notifications through the worker: the switch, one due reminder
// a minute, the answers and failures to show.
#include "worker/reminder_desk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "desktop/instance.h"
#include "desktop/locale.h"
#include "worker/tests/worker_support.h"
#include "update/messages.h"
#include "worker/messages.h"
#include "base/fail.h"

namespace orvel::worker {
namespace {

using desktop::Surface;
using desktop::UiEvent;
using testing::Harness;
using testing::kList;
using testing::main_page;
using testing::native_state;
using testing::quick_page;

class ReminderDeskTest : public testing::WorkerFixture {};

// Switching on posts a confirmation first and saves the setting only if that worked, so reminders
// cannot be on while the service is unable to show them.
TEST_F(ReminderDeskTest, SwitchingRemindersOnShowsTheConfirmationFirst) {
  std::vector<notifications::Notification> posted;
  bool service_up = false;
  Host host = h.host();
  host.post_notification = [&](const notifications::Notification& n) -> Result<void> {
    if (!service_up) return std::unexpected(std::string(messages::reminder_show_failed));
    posted.push_back(n);
    return {};
  };
  start(std::move(host));
  auto file = settings_path(h.workspace);
  EXPECT_EQ(refused(main_page, {{"op", "notifications"}, {"enabled", true}}), messages::reminder_show_failed);
  EXPECT_FALSE(worker->settings().notifications_enabled);
  // The refused switch left no settings file behind, not even one saying off.
  EXPECT_FALSE(std::filesystem::exists(file));
  // The service is still down, yet the error is about the command: the value's type is checked
  // before anything is posted.
  EXPECT_EQ(refused(main_page, {{"op", "notifications"}, {"enabled", "yes"}}), messages::invalid_command);

  service_up = true;
  EXPECT_EQ(ok(main_page, {{"op", "notifications"}, {"enabled", true}}),
            (json::Value{{"enabled", true}, {"permission", "system"}}));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].summary, locale::current().reminders_enabled_summary);
  EXPECT_EQ(posted[0].body, locale::current().reminders_enabled_body);
  EXPECT_TRUE(read_settings(file)->notifications_enabled);
  // Without "enabled" the command just reports the current state.
  EXPECT_EQ(ok(main_page, {{"op", "notifications"}}), (json::Value{{"enabled", true}, {"permission", "system"}}));
  EXPECT_EQ(ok(main_page, {{"op", "notifications"}, {"enabled", false}})["enabled"], false);
  // Still one: neither the query nor switching off posts a notification.
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_FALSE(read_settings(file)->notifications_enabled);
}

// ---- Snapshots and notices ----


std::size_t queue_size(const std::filesystem::path& workspace) {
  auto folder = instance::sibling(workspace, "entries");
  if (!std::filesystem::exists(folder)) return 0;
  return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

// due is given in seconds and the task carries milliseconds, so 1700000000 becomes 1700000000000.
// The planned reminder below keeps seconds.
json::Value task_view(std::string_view id, std::int64_t due) {
  return {{"listId", kList}, {"id", id},    {"due", due * 1000},        {"alarm", "on"},
          {"cancelled", false}, {"completedAt", nullptr}, {"notificationSequenceBase", 0}};
}
// not_before is taken as raw JSON so that a test can pass numbers that do not fit a signed 64-bit
// integer.
json::Value planned(std::string_view task, std::int64_t due, json::Value not_before) {
  return {{"list_id", kList},
          {"reminder", {{"task_id", task}, {"expected_due", due}, {"sequence", std::uint32_t{0}}, {"at", due}, {"title", std::string("Task ") + std::string(task)}, {"body", ""}}},
          {"not_before", std::move(not_before)}};
}

// Shared by the test and the notification thread. The test sets answer and fails before a tick to
// choose how the next show ends; with no answer set, show returns without reporting one.
struct Shown {
  std::mutex mutex;
  std::vector<notifications::Notification> notifications;
  std::optional<notifications::Answer> answer;
  bool fails = false;
};

class ReminderTest : public ReminderDeskTest {
 protected:
  std::shared_ptr<Shown> shown = std::make_shared<Shown>();
  // Thirty seconds in the past, so both reminders are due on the first tick. The base class has
  // already built h when this runs.
  std::int64_t due = h.now - 30;

  // Prepares the runtime's answers and the settings file before the worker starts, because the
  // worker begins with both. One test calls it again to get a fresh worker.
  void SetUp() override {
    json::Value tasks = json::Value::array({task_view("t1", due), task_view("t2", due)});
    json::Value plan = json::Value::array({planned("t1", due, h.now - 30), planned("t2", due, h.now - 30)});
    h.runtime->ops["runtime_start"] = [=](const json::Value&) { return native_state(1, 1, tasks, plan); };
    // The state after a notification request has a newer revision but the same tasks and plan.
    // Both reminders stay planned, so the receipts are what keeps the first from being shown
    // twice.
    h.runtime->ops["notification"] = [=](const json::Value&) { return native_state(2, 1, tasks, plan); };
    Settings s;
    s.notifications_enabled = true;
    // Saved straight to disk, so the worker comes up with reminders on and no confirmation is
    // posted.
    ASSERT_TRUE(save_settings(settings_path(h.workspace), s));
    Host host = h.host();
    // Runs on the notification thread, so the shared record and the path are captured by value.
    host.show = [s = shown, file = settings_path(h.workspace)](
                    const notifications::Notification& n, const std::function<void()>& on_shown,
                    const std::function<void(const notifications::Answer&)>& answered) -> Result<void> {
      std::lock_guard lock(s->mutex);
      // The receipt is on disk before anything is shown.
      auto saved = read_settings(file)->notification_outstanding;
      EXPECT_TRUE(std::ranges::any_of(saved, [&](const NotificationReceipt& r) { return r.reminder.title == n.summary; }));
      // Fails before on_shown, so a failed show is neither recorded nor reported as delivered.
      if (s->fails) return std::unexpected(std::string(messages::reminder_show_failed));
      s->notifications.push_back(n);
      on_shown();
      if (s->answer) answered(*s->answer);
      return {};
    };
    host.post_notification = [](const notifications::Notification&) -> Result<void> { return {}; };
    start(std::move(host));
  }

  // A tick, then every message of the notification thread it started.
  void tick() {
    // The worker adds a receipt before it shows anything, so a changed count means a thread was
    // started. Without this test a quiet tick would wait the full ten seconds below.
    std::size_t receipts = worker->settings().notification_outstanding.size();
    worker->tick();
    if (worker->settings().notification_outstanding.size() == receipts) return;  // nothing started
    // One deadline covers all the messages of this notification, not ten seconds for each.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto m = receiver->receive(deadline);
      ASSERT_TRUE(m) << "the notification thread did not end";
      // Read before the message is moved away. The closing message is handled too, so its effects
      // on the settings are in place when tick returns.
      bool last = std::holds_alternative<NotificationClosed>(*m);
      worker->handle(std::move(*m));
      if (last) return;
    }
  }
  std::vector<notifications::Notification> notifications() {
    std::lock_guard lock(shown->mutex);
    return shown->notifications;
  }
};

// Two reminders are due at once. The first tick shows t1, 59 seconds later nothing new appears,
// and at 60 seconds t2 follows.
TEST_F(ReminderTest, OneNotificationAMinuteWithItsLabels) {
  tick();
  auto shown_now = notifications();
  ASSERT_EQ(shown_now.size(), 1u);
  const auto& texts = locale::current();
  EXPECT_EQ(shown_now[0].summary, "Task t1");
  EXPECT_EQ(shown_now[0].body, texts.reminder_body);
  using Actions = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(shown_now[0].actions, (Actions{{"default", std::string(texts.reminder_open)},
                                           {"complete", std::string(texts.reminder_complete)},
                                           {"later", std::string(texts.reminder_later)}}));
  EXPECT_EQ(shown_now[0].expire_timeout, 0);
  // Showing the notification sends one "delivered" request to the runtime, before any answer.
  auto delivered = h.runtime->seen("notification");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["action"], "delivered");
  EXPECT_EQ(delivered[0]["reminder"]["task_id"], "t1");
  EXPECT_EQ(worker->settings().notification_last_presented_at, h.now);
  // Nobody answered, so the receipt stays outstanding.
  EXPECT_EQ(worker->settings().notification_outstanding.size(), 1u);

  h.now += 59;
  tick();
  EXPECT_EQ(notifications().size(), 1u);
  h.now += 1;
  tick();
  ASSERT_EQ(notifications().size(), 2u);
  EXPECT_EQ(notifications()[1].summary, "Task t2");
  // Both tasks have receipts now: nothing more is shown.
  h.now += 600;
  tick();
  EXPECT_EQ(notifications().size(), 2u);
}

TEST_F(ReminderTest, AnswersGoBackToTheRuntime) {
  using Kind = notifications::Answer::Kind;
  // The runtime hears "complete" for that button and "dismiss" for a click on the notification,
  // for later, and for close reason 2, a dismissal by the person. Reasons 1 (expired) and 3
  // (closed by a call) and the unknown key "snooze" send nothing and keep the receipt.
  struct Case {
    notifications::Answer answer;
    std::optional<std::string> action;  // none: nothing is done
    bool opens;
  } cases[] = {
      {{Kind::default_action, "default", 0}, "dismiss", true},
      {{Kind::action, "complete", 0}, "complete", false},
      {{Kind::action, "later", 0}, "dismiss", false},
      {{Kind::closed, "", 2}, "dismiss", false},
      {{Kind::closed, "", 1}, std::nullopt, false},
      {{Kind::closed, "", 3}, std::nullopt, false},
      {{Kind::action, "snooze", 0}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.key + std::to_string(c.answer.reason));
    // A fresh worker each time: the receipt of the last case stays.
    worker.reset();
    // Requests, queue and settings are emptied so that the counts below belong to this case alone.
    h.runtime->requests.clear();
    std::filesystem::remove_all(instance::sibling(h.workspace, "entries"));
    std::filesystem::remove(settings_path(h.workspace));
    shown->answer = c.answer;
    // Starts a new worker with reminders on; the answer was set first so that its first
    // notification gets it.
    SetUp();
    tick();
    auto sent = h.runtime->seen("notification");
    ASSERT_GE(sent.size(), 1u);
    if (c.action) {
      // The first request is "delivered", so an answer that acts makes two and one that does not
      // leaves one.
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[1]["action"], *c.action);
      EXPECT_TRUE(worker->settings().notification_outstanding.empty());
    } else {
      EXPECT_EQ(sent.size(), 1u);
      EXPECT_EQ(worker->settings().notification_outstanding.size(), 1u);
    }
    // Opening a task leaves an activation in the queue. No page has reported ready in this test,
    // so the file is still there to be counted.
    EXPECT_EQ(queue_size(h.workspace), c.opens ? 1u : 0u);
    EXPECT_EQ(read_settings(settings_path(h.workspace))->notification_outstanding,
              worker->settings().notification_outstanding);
  }
}

// A planned reminder is shown only when not_before is a usable integer that has been reached and
// the task's alarm is still on. Skipped cases leave no receipt behind; the case that is shown
// comes last, as it would hold back later ones for a minute.
TEST_F(ReminderTest, PlannedEntriesThatMayNotBeShownAreSkipped) {
  struct Case {
    json::Value not_before;
    bool alarm_on;
    bool shown;
  } cases[] = {
      {1.5e9, true, false},        // written with an exponent
      {json::Value(static_cast<std::uint64_t>(1) << 63), true, false},
      {h.now + 1, true, false},    // not yet
      {h.now, false, false},       // no longer current: nothing on this tick
      {h.now, true, true},
  };
  for (const auto& c : cases) {
    json::Value task = task_view("t1", due);
    if (!c.alarm_on) task["alarm"] = "off";
    // Both revisions go one past the cached ones, so each case arrives as a newer state. Only t1
    // is planned, which keeps t2 from being shown in its place.
    json::Value state = native_state(worker->cache().revision() + 1, worker->cache().snapshot()["revision"].get<std::uint64_t>() + 1,
                                     json::Value::array({task, task_view("t2", due)}),
                                     json::Value::array({planned("t1", due, c.not_before)}));
    ASSERT_TRUE(worker->accept_native(state));
    tick();
    // The count runs over all cases, so it reaches 1 only at the last.
    EXPECT_EQ(notifications().size(), c.shown ? 1u : 0u) << c.not_before;
  }
}

// A failed show turns the setting off in memory and on disk and removes the receipt written before
// the attempt. A receipt left behind would keep the task from being shown later.
TEST_F(ReminderTest, AFailedShowSwitchesRemindersOffAndDropsItsReceipt) {
  shown->fails = true;
  tick();
  EXPECT_FALSE(worker->settings().notifications_enabled);
  EXPECT_TRUE(worker->settings().notification_outstanding.empty());
  EXPECT_FALSE(read_settings(settings_path(h.workspace))->notifications_enabled);
  // The page was not ready when the show failed, so the error is held and dispatched once it is.
  ok(main_page, {{"op", "host_ready"}});
  auto errors = h.posted->dispatched("orvel:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].detail["message"], messages::reminder_show_failed);

  // Once the person switches reminders on again, the same task is shown.
  shown->fails = false;
  ok(main_page, {{"op", "notifications"}, {"enabled", true}});
  // The clock has not moved since the failure, so a failed attempt does not use up the one
  // notification a minute.
  tick();
  ASSERT_EQ(notifications().size(), 1u);
  EXPECT_EQ(notifications()[0].summary, "Task t1");
}

TEST_F(ReminderTest, NothingIsShownWhileRemindersAreOff) {
  worker->command(main_page, {{"op", "notifications"}, {"enabled", false}});
  // An hour later the minute limit cannot be what holds the reminders back; only the switch can.
  h.now += 3600;
  tick();
  EXPECT_TRUE(notifications().empty());
}

}  // namespace
}  // namespace orvel::worker
