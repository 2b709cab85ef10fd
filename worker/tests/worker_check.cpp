// The desktop worker on the real client runtime and a workspace file of its
// own, showing reminders through a notification daemon on a private session
// bus (notification_daemon.h). Run under dbus-run-session.
#include <time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "worker/desktop_settings.h"
#include "worker/tests/notification_daemon.h"
#include "worker/tests/worker_support.h"
#include "desktop/tests/support.h"
#include "worker/worker.h"
#include "worker/messages.h"
#include "runtime/runtime.h"
#include "tasks/task_ops.h"
#include "workspace/workspace.h"

namespace orvel::worker {
namespace {

using namespace std::chrono_literals;
using desktop::UiEvent;
using notifications::testing::Daemon;
using notifications::testing::daemon_present;
namespace fs = std::filesystem;

const RequestSource main_page{"0123456789abcdef0123456789abcdef", 1, Surface::main};
const std::vector<std::string> reminder_actions = {"default", "Open", "complete", "Complete", "later", "Later"};

bool poll(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The minute of `now` as the page writes a due time, in UTC.
std::string minute_of(std::int64_t now) {
  time_t t = static_cast<time_t>(now);
  struct tm parts;
  gmtime_r(&t, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &parts);
  return text;
}

// What the worker posted to the windows.
struct Posted {
  std::mutex mutex;
  std::vector<UiEvent> events;

  std::optional<std::string> failure() {
    std::lock_guard lock(mutex);
    for (const auto& e : events)
      if (const auto* f = std::get_if<UiEvent::WorkerFailed>(&e.value)) return f->message;
    return std::nullopt;
  }
  bool exited() {
    std::lock_guard lock(mutex);
    return std::ranges::any_of(events, [](const UiEvent& e) { return std::holds_alternative<UiEvent::WorkerExited>(e.value); });
  }
};

class WorkerOnTheRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(daemon_present()) << "each check starts its own daemon";
    // A workspace of its own with two tasks due in this very minute (and
    // none of the first launch's own).
    std::int64_t now = now_seconds();
    ok({{"op", "timezone"}, {"timezone", "UTC"}}, now);
    json::Value targets = json::Value::array();
    json::Value first = ok({{"op", "snapshot"}}, now);
    for (const auto& t : first["tasks"]) targets.push_back({{"list_id", t["listId"]}, {"task_id", t["id"]}});
    ok({{"op", "delete_tasks"}, {"targets", targets}}, now);
    auto lists = ok({{"op", "snapshot"}}, now)["lists"];
    ASSERT_FALSE(lists.empty());
    list = lists[0]["id"].get<std::string>();
    for (std::string title : {"Buy milk", "Water the plants"}) publish(title, minute_of(now), now);
    std::ofstream(settings_path(workspace)) << R"({"notifications_enabled":true})";
  }

  json::Value ok(const json::Value& request, std::int64_t now) {
    auto answer = runtime::execute(workspace, json::dump(request), now);
    EXPECT_TRUE(answer) << json::dump(request) << ": " << answer.error();
    return answer ? *answer : json::Value();
  }

  void publish(const std::string& title, const std::string& due, std::int64_t now) {
    static int drafts = 0;
    ok({{"op", "publish_draft"},
        {"draft",
         {{"id", "draft-" + std::to_string(drafts++)}, {"listId", list}, {"title", title}, {"description", ""},
          {"transcript", ""}, {"due", due}, {"repeat", "none"}, {"alarm", "on"}, {"manualDue", true},
          {"manualDescription", true}, {"manualRepeat", true}, {"manualAlarm", true}}}},
       now);
  }

  Host host(std::function<std::int64_t()> clock = now_seconds) {
    Host h;
    h.post = [p = posted](UiEvent&& e) {
      std::lock_guard lock(p->mutex);
      p->events.push_back(std::move(e));
      return true;
    };
    h.zone = [] { return std::string("UTC"); };
    h.clock = std::move(clock);
    return h;
  }

  // The task of that title as the workspace file holds it now.
  std::optional<Task> task_in_file(std::string_view title) {
    auto saved = workspace::Workspace::load(std::string_view(read_file(workspace)));
    if (!saved) return std::nullopt;
    for (const auto& l : saved->lists) {
      auto tasks = document::tasks(*l.document().value());
      if (!tasks) continue;
      for (Task& t : *tasks)
        if (t.draft.title == title) return std::move(t);
    }
    return std::nullopt;
  }

  Settings settings_in_file() {
    auto read = read_settings(settings_path(workspace));
    EXPECT_TRUE(read) << read.error();
    return read ? *read : Settings{};
  }

  // The worker thread, shut down and joined when dropped.
  struct Running {
    Spawned spawned;
    ~Running() {
      spawned.sender.send(Shutdown{});
      if (spawned.thread.joinable()) spawned.thread.join();
    }
  };

  desktop::testing::TempDir dir;
  fs::path workspace = dir / "workspace.json";
  std::string list;
  std::shared_ptr<Posted> posted = std::make_shared<Posted>();
};

// The whole worker thread with its one-second tick and the real clock.
TEST_F(WorkerOnTheRuntime, ShowsTheDueTaskOnceAndCompletesItFromTheNotification) {
  Daemon daemon;
  ASSERT_TRUE(daemon.up()) << "the mock notification daemon did not start";
  auto spawned = spawn(workspace, host());
  ASSERT_TRUE(spawned) << spawned.error();
  Running running{std::move(*spawned)};

  ASSERT_TRUE(poll([&] { return !daemon.notify_calls().empty(); })) << "nothing was shown";
  auto calls = daemon.notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].application, "Orvel");
  EXPECT_EQ(calls[0].summary, "Buy milk");
  EXPECT_EQ(calls[0].body, "Here when you are ready.");
  EXPECT_EQ(calls[0].actions, reminder_actions);
  EXPECT_EQ(calls[0].expire, 0);
  ASSERT_TRUE(poll([&] { return settings_in_file().notification_last_presented_at.has_value(); }));
  auto receipts = settings_in_file().notification_outstanding;
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].list_id, list);
  EXPECT_EQ(receipts[0].reminder.title, "Buy milk");

  daemon.emit_action(1, "complete");
  ASSERT_TRUE(poll([&] {
    auto t = task_in_file("Buy milk");
    return t && t->completed;
  })) << "the answer did not complete the task";
  ASSERT_TRUE(poll([&] { return settings_in_file().notification_outstanding.empty(); }));
  auto other = task_in_file("Water the plants");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->completed);
  EXPECT_EQ(posted->failure(), std::nullopt);
}

// The running worker's first ticks start the daily update check, whose time
// lands in the settings file before any answer from a server.
TEST_F(WorkerOnTheRuntime, TheFirstTickSavesTheUpdateAttempt) {
  std::ofstream(settings_path(workspace)) << "{}";
  std::int64_t before = now_seconds();
  auto spawned = spawn(workspace, host());
  ASSERT_TRUE(spawned) << spawned.error();
  Running running{std::move(*spawned)};
  ASSERT_TRUE(poll([&] { return settings_in_file().updates.last_attempt.has_value(); })) << "no check was started";
  auto saved = settings_in_file().updates;
  EXPECT_GE(*saved.last_attempt, before);
  EXPECT_LE(*saved.last_attempt, now_seconds());
  EXPECT_TRUE(saved.automatic_checks);
  EXPECT_EQ(posted->failure(), std::nullopt);
}

// The worker driven tick by tick on a clock of the check's own, so that
// what is not shown within the minute can be told apart from what is slow.
class Ticked : public WorkerOnTheRuntime {
 protected:
  void start() {
    clock->store(now_seconds());
    // Started in a later second than its clock says, as on a loaded
    // machine: what the worker plans must follow its own clock.
    while (now_seconds() == clock->load()) std::this_thread::sleep_for(10ms);
    auto [sender, rx] = make_channel();
    receiver.emplace(std::move(rx));
    auto started = Worker::start(workspace, host([c = clock] { return c->load(); }), sender);
    ASSERT_TRUE(started) << started.error();
    worker.emplace(std::move(*started));
  }

  void TearDown() override {
    if (worker) runtime::execute(workspace, R"({"op":"runtime_stop"})", now_seconds());
  }

  // A tick, then the messages of the notification thread it started up to
  // the first that `last` accepts.
  void tick(const std::function<bool(const Message&)>& last) {
    std::size_t receipts = worker->settings().notification_outstanding.size();
    worker->tick();
    if (worker->settings().notification_outstanding.size() == receipts) return;  // nothing started
    pump(last);
  }
  void pump(const std::function<bool(const Message&)>& last) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      auto m = receiver->receive(deadline);
      ASSERT_TRUE(m) << "the notification thread went quiet";
      bool done = last(*m);
      worker->handle(std::move(*m));
      if (done) return;
    }
  }
  static bool shown(const Message& m) { return std::holds_alternative<ReminderShown>(m); }
  static bool ended(const Message& m) { return std::holds_alternative<NotificationClosed>(m); }

  // Closes notification `id` as the service would, and lets its thread end.
  void close(const Daemon& daemon, std::uint32_t id) {
    daemon.emit_closed(id, 3);
    pump(ended);
  }

  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>();
  std::optional<Receiver> receiver;
  std::optional<Worker> worker;
};

TEST_F(Ticked, ASecondTaskDueInTheSameMinuteWaitsForTheNextMinute) {
  Daemon daemon;
  ASSERT_TRUE(daemon.up());
  start();
  std::int64_t first = clock->load();
  // The first tick may come before the runtime has planned the reminders.
  ASSERT_TRUE(poll([&] {
    tick(shown);
    return !daemon.notify_calls().empty();
  })) << "nothing was shown; reminders on: " << worker->settings().notifications_enabled
      << ", receipts: " << worker->settings().notification_outstanding.size() << ", last shown at "
      << worker->settings().notification_last_presented_at.value_or(-1) << ", the clock at " << first;
  ASSERT_EQ(daemon.notify_calls().size(), 1u);
  EXPECT_EQ(daemon.notify_calls()[0].summary, "Buy milk");
  EXPECT_EQ(settings_in_file().notification_last_presented_at, first);

  for (std::int64_t later : {1, 30, 59}) {
    clock->store(first + later);
    tick(shown);
    EXPECT_EQ(daemon.notify_calls().size(), 1u) << later << " seconds after the first";
  }
  clock->store(first + 60);
  tick(shown);
  auto calls = daemon.notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].summary, "Water the plants");
  EXPECT_EQ(calls[1].actions, reminder_actions);
  EXPECT_EQ(settings_in_file().notification_outstanding.size(), 2u);
  close(daemon, 1);
  close(daemon, 2);
}

// A reminder that could not be shown keeps no receipt, so it is shown once
// reminders are back on and the service is there.
// The page's first snapshot comes from the worker's cached one, and after
// changes the worker did not hear of it is still the runtime's own, word
// for word: a list renamed, a setting changed, a task completed.
TEST_F(Ticked, ThePagesSnapshotIsTheRuntimesOwn) {
  start();
  std::int64_t now = clock->load();
  auto same = [&](const char* after) {
    auto page = worker->command(main_page, {{"op", "snapshot"}});
    ASSERT_TRUE(page) << after << ": " << page.error();
    EXPECT_EQ(testing::as_page_reads(*page), ok({{"op", "snapshot"}}, now)) << after;
    EXPECT_EQ(worker->cache().snapshot()["revision"], (*page)["revision"]) << after;
  };
  same("at start");
  same("asked twice");
  const std::pair<const char*, json::Value> changes[] = {
      {"a list renamed", {{"op", "update_list"}, {"list_id", list}, {"name", "Errands"}}},
      {"a setting changed", {{"op", "preferences"}, {"week_start", 0}}},
      {"a task completed", {{"op", "set_task_status"}, {"status", "completed"},
                            {"targets", json::Value::array({{{"list_id", list},
                                                              {"task_id", task_in_file("Buy milk")->id}}})}}},
  };
  for (const auto& [what, change] : changes) {
    ok(change, now);
    same(what);
  }
  // A page that holds a cursor is answered as before.
  json::Value cursor = worker->cache().snapshot()["cursor"];
  auto patch = worker->command(main_page, {{"op", "snapshot"}, {"cursor", cursor}});
  ASSERT_TRUE(patch) << patch.error();
  EXPECT_EQ(*patch, ok({{"op", "snapshot"}, {"cursor", cursor}}, now));
}

TEST_F(Ticked, AReminderThatFailedToShowIsShownAgain) {
  start();
  ASSERT_TRUE(poll([&] {
    tick(ended);
    return !settings_in_file().notifications_enabled;
  })) << "the failed show did not switch reminders off";
  Settings after_failure = settings_in_file();
  EXPECT_FALSE(after_failure.notifications_enabled);
  EXPECT_TRUE(after_failure.notification_outstanding.empty());
  EXPECT_EQ(after_failure.notification_last_presented_at, std::nullopt);

  Daemon daemon;
  ASSERT_TRUE(daemon.up());
  auto on = worker->command(main_page, {{"op", "notifications"}, {"enabled", true}});
  ASSERT_TRUE(on) << on.error();
  ASSERT_EQ(daemon.notify_calls().size(), 1u);
  EXPECT_EQ(daemon.notify_calls()[0].summary, "Orvel reminders enabled");

  ASSERT_TRUE(poll([&] {
    tick(shown);
    return daemon.notify_calls().size() >= 2;
  }));
  auto calls = daemon.notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].summary, "Buy milk");
  EXPECT_EQ(settings_in_file().notification_outstanding.size(), 1u);
  // Still one new notification a minute at most.
  clock->fetch_add(59);
  tick(shown);
  EXPECT_EQ(daemon.notify_calls().size(), 2u);
  close(daemon, 2);
}

TEST_F(WorkerOnTheRuntime, AnUnknownSettingStopsStartUpAndKeepsTheFile) {
  const std::string bytes = R"({"notifications_enabled":true,"extra":1})";
  std::ofstream(settings_path(workspace), std::ios::trunc) << bytes;
  Host h = host();
  auto asked = std::make_shared<std::vector<std::string>>();
  h.runtime = [asked](const fs::path& path, const json::Value& request, std::int64_t now) {
    asked->push_back(request.value("op", ""));
    return client_runtime(path, request, now);
  };
  auto spawned = spawn(workspace, std::move(h));
  ASSERT_TRUE(spawned) << spawned.error();
  spawned->thread.join();
  EXPECT_EQ(posted->failure(), std::string(messages::settings_invalid));
  EXPECT_TRUE(posted->exited());
  EXPECT_EQ(read_file(settings_path(workspace)), bytes);
  // Only the exit path's stop reached the runtime: it was never started.
  EXPECT_EQ(*asked, std::vector<std::string>{"runtime_stop"});
}

}  // namespace
}  // namespace orvel::worker
