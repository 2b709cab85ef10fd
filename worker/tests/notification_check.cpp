// Reminder notifications against a notification daemon on a private session
// bus: python3-dbusmock's notification template, started by each check.
// Run under dbus-run-session.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "worker/notifications.h"
#include "worker/tests/notification_daemon.h"
#include "worker/messages.h"
#include "base/fail.h"

namespace orvel::notifications {
namespace {

using testing::Daemon;
using testing::daemon_present;

const Reminder reminder{"t1", 1700000000, 0, 1700000000, "Buy milk", ""};

Notification reminder_notification() {
  return notification(reminder, "Here when you are ready.", "Open", "Complete", "Later");
}

TEST(NotificationDaemon, ShowsTheReminderAndReportsTheAnswer) {
  Daemon daemon;
  ASSERT_TRUE(daemon.up()) << "the mock notification daemon did not start";
  std::atomic<bool> shown = false;
  std::optional<Answer> answer;
  Result<void> result;
  // show is still waiting when the answer is emitted, so it needs its own thread. The test polls
  // shown while that thread runs, hence the atomic; result and answer are read after the join.
  std::thread showing([&] {
    result = show(reminder_notification(), [&] { shown = true; }, [&](const Answer& a) { answer = a; });
  });
  // Waits at most 1200 times 25 ms, about 30 seconds, for the notification to be on screen.
  for (int i = 0; i < 1200 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(shown);

  auto calls = daemon.notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].application, "Orvel");
  EXPECT_EQ(calls[0].replaces, 0u);
  EXPECT_EQ(calls[0].icon, "io.orvel");
  EXPECT_EQ(calls[0].summary, "Buy milk");
  EXPECT_EQ(calls[0].body, "Here when you are ready.");
  EXPECT_EQ(calls[0].expire, 0);
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open", "complete", "Complete", "later", "Later"}));
  EXPECT_EQ(calls[0].hints, 1u);
  EXPECT_EQ(calls[0].desktop_entry, "io.orvel");

  // This test started its own daemon, so its first notification has id 1.
  daemon.emit_action(1, "complete");
  showing.join();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Answer{Answer::Kind::action, "complete", 0}));
}

TEST(NotificationDaemon, AnAbsentServiceFailsUntilItIsThere) {
  // The daemon of an earlier test must have left the bus by now, or the failures below would prove
  // nothing.
  ASSERT_FALSE(daemon_present());
  bool called = false;
  // Both callbacks set the same flag, so a call to either one is caught.
  auto r = show(reminder_notification(), [&] { called = true; }, [&](const Answer&) { called = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), worker::messages::reminder_show_failed);
  EXPECT_FALSE(called);
  EXPECT_FALSE(post(reminder_notification()));

  Daemon daemon;
  ASSERT_TRUE(daemon.up());
  // An earlier failure must not stick: the same process succeeds once the name has an owner. The
  // single recorded call shows that the failed attempts were not sent again later.
  EXPECT_TRUE(post(reminder_notification()));
  EXPECT_EQ(daemon.notify_calls().size(), 1u);
}

}  // namespace
}  // namespace orvel::notifications
