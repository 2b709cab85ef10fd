// Reminder notifications against a notification daemon on a private session
// bus: python3-dbusmock's notification template, started by each check.
// Run under dbus-run-session.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop/notifications.h"
#include "desktop/worker_messages.h"

// Runs the notification code against a mock daemon that is a separate Python process, and uses the
// session bus both to drive and to inspect it. A check starts the daemon, calls the code under
// test, then asks the mock which Notify calls it received and makes it emit an action signal as if
// the user had clicked. The helpers share one bus connection, while each daemon lives only as long
// as its check. One check begins with no daemon running, so none may be left over from another.
extern char** environ;

namespace orvel::notifications {
namespace {

constexpr const char* object = "/org/freedesktop/Notifications";

GDBusConnection* bus() {
  static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return connection;
}

// Asks the bus itself who owns the name, so the question never starts or contacts a notification
// service. A failed call counts as absent.
bool daemon_present() {
  GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", "org.freedesktop.Notifications"),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  // The "b" format writes a full gboolean, which is an int, so a C++ bool here would be too small.
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

// The mock daemon, ended with the check.
class Daemon {
 public:
  // A failed spawn leaves pid_ at 0, which skips the wait, makes up() false and turns the
  // destructor into a no-op. Otherwise the name is polled up to 200 times at 50 ms, about 10
  // seconds, because the process exists well before it owns its name.
  Daemon() {
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    for (int i = 0; i < 200 && pid_ && !daemon_present(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Daemon() {
    if (!pid_) return;
    kill(pid_, SIGTERM);
    int status;
    // Waiting reaps the child and keeps the next check from starting while this daemon still runs.
    waitpid(pid_, &status, 0);
  }
  bool up() const { return pid_ && daemon_present(); }

  // The calls of Notify so far, each as its argument tuple.
  std::vector<GVariant*> notify_calls() {
    std::vector<GVariant*> out;
    GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.Notifications", object,
                                              "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"),
                                              G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return out;
    GVariant* calls = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* call = g_variant_get_child_value(calls, i);
      // Each recorded call is a pair of timestamp and argument array, so child 1 holds the
      // arguments. It comes with its own reference and outlives the containers released below.
      out.push_back(g_variant_get_child_value(call, 1));
      g_variant_unref(call);
    }
    g_variant_unref(calls);
    g_variant_unref(r);
    return out;
  }

  // Makes the mock send ActionInvoked with signature "us", the notification id and the action key,
  // just as a real daemon reports a click.
  void emit_action(std::uint32_t id, const char* key) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&args, "v", g_variant_new_string(key));
    GVariant* r = g_dbus_connection_call_sync(
        bus(), "org.freedesktop.Notifications", object, "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_TRUE(r);
    g_variant_unref(r);
  }

 private:
  pid_t pid_ = 0;
};

const Reminder reminder{"t1", 1700000000, 0, 1700000000, "Buy milk", ""};

Notification reminder_notification() {
  return notification(reminder, "Here when you are ready.", "Open", "Complete", "Later");
}

TEST(NotificationDaemon, ShowsTheReminderAndReportsTheAnswer) {
  Daemon daemon;
  ASSERT_TRUE(daemon.up()) << "the mock notification daemon did not start";
  // Atomic because the polling loop reads it while the other thread may write it. The answer and
  // the result are read only after the join, so they can be plain variables.
  std::atomic<bool> shown = false;
  std::optional<Answer> answer;
  std::expected<void, std::string> result;
  // The call needs its own thread: it returns only after the answer, which this thread has yet to
  // send.
  std::thread showing([&] {
    result = show(reminder_notification(), [&] { shown = true; }, [&](const Answer& a) { answer = a; });
  });
  for (int i = 0; i < 200 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(shown);

  auto calls = daemon.notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  const gchar *app, *icon, *summary, *body;
  guint32 replaces;
  gint32 expire;
  GVariantIter* actions;
  GVariant* hints;
  GVariant* args = calls[0];
  ASSERT_EQ(g_variant_n_children(args), 8u);
  // The mock wraps every argument in a variant, which must be opened before the typed getters
  // apply.
  auto child = [&](gsize i) { return g_variant_get_variant(g_variant_get_child_value(args, i)); };
  app = g_variant_get_string(child(0), nullptr);
  replaces = g_variant_get_uint32(child(1));
  icon = g_variant_get_string(child(2), nullptr);
  summary = g_variant_get_string(child(3), nullptr);
  body = g_variant_get_string(child(4), nullptr);
  expire = g_variant_get_int32(child(7));
  EXPECT_STREQ(app, "Orvel");
  EXPECT_EQ(replaces, 0u);
  EXPECT_STREQ(icon, "");
  EXPECT_STREQ(summary, "Buy milk");
  EXPECT_STREQ(body, "Here when you are ready.");
  EXPECT_EQ(expire, 0);
  std::vector<std::string> action_texts;
  GVariant* list = child(5);
  g_variant_get(list, "as", &actions);
  const gchar* text;
  while (g_variant_iter_next(actions, "&s", &text)) action_texts.emplace_back(text);
  g_variant_iter_free(actions);
  // Actions travel as one flat list in which each key is followed by its label.
  EXPECT_EQ(action_texts, (std::vector<std::string>{"default", "Open", "complete", "Complete", "later", "Later"}));
  hints = child(6);
  EXPECT_EQ(g_variant_n_children(hints), 0u);

  daemon.emit_action(1, "complete");
  showing.join();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Answer{Answer::Kind::action, "complete", 0}));
}

TEST(NotificationDaemon, AnAbsentServiceFailsUntilItIsThere) {
  ASSERT_FALSE(daemon_present());
  bool called = false;
  auto r = show(reminder_notification(), [&] { called = true; }, [&](const Answer&) { called = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), worker::messages::reminder_show_failed);
  EXPECT_FALSE(called);
  // The same call succeeds below once the daemon is up, so a failure must not be remembered. The
  // final count of one shows that the failed tries were not delivered later.
  EXPECT_FALSE(post(reminder_notification()));

  Daemon daemon;
  ASSERT_TRUE(daemon.up());
  EXPECT_TRUE(post(reminder_notification()));
  EXPECT_EQ(daemon.notify_calls().size(), 1u);
}

}  // namespace
}  // namespace orvel::notifications
