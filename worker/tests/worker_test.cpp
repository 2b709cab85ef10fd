#include "worker/worker.h"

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
using testing::native_state;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t queue_size(const std::filesystem::path& workspace) {
  auto folder = instance::sibling(workspace, "entries");
  if (!std::filesystem::exists(folder)) return 0;
  return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

// Writes one activation into the queue as a later start would.
Result<void> queued(const std::filesystem::path& workspace, const boundary::Activation& a) {
  auto r = instance::enqueue(workspace, a);
  if (!r) ADD_FAILURE() << r.error();
  return r;
}

using testing::main_page;
using testing::quick_page;

class WorkerTest : public testing::WorkerFixture {};

// ---- Start-up ----

TEST_F(WorkerTest, StartUpSendsTheZoneThenStartsTheRuntime) {
  start();
  std::vector<std::string> ops;
  for (const auto& r : h.runtime->requests) ops.push_back(r["op"]);
  EXPECT_EQ(ops, (std::vector<std::string>{"timezone", "runtime_start"}));
  EXPECT_EQ(h.runtime->requests[0]["timezone"], "Europe/Paris");
  EXPECT_EQ(h.runtime->requests[0]["answer"], "revision");  // one snapshot a start: runtime_start's
  EXPECT_EQ(worker->revision(), 1u);
  EXPECT_EQ(worker->snapshot()["revision"], 1);
  EXPECT_TRUE(worker->native()["snapshot"].is_null());
}

TEST_F(WorkerTest, StartUpFailuresEndItWithTheirSentence) {
  struct Case {
    std::string settings;
    json::Value started;
    std::string_view sentence;
  } cases[] = {
      {R"({"notifications_enabled":true,"extra":1})", native_state(1, 1), messages::settings_invalid},
      {"", json::Value{{"runtimeRevision", -1}, {"snapshot", {{"revision", 1}}}}, messages::revision_invalid},
      {"", json::Value{{"runtimeRevision", 3}}, messages::no_workspace},
      {"", json::Value{{"runtimeRevision", 3}, {"snapshot", {{"revision", 1.5}}}}, messages::workspace_revision},
  };
  for (const auto& c : cases) {
    Harness fresh;
    auto file = settings_path(fresh.workspace);
    if (!c.settings.empty()) std::ofstream(file) << c.settings;
    fresh.runtime->ops["runtime_start"] = [&](const json::Value&) { return c.started; };
    auto [sender, rx] = make_channel();
    auto w = Worker::start(fresh.workspace, fresh.host(), sender);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), c.sentence);
    if (!c.settings.empty()) {
      EXPECT_TRUE(fresh.runtime->requests.empty()) << "the runtime was asked before the settings were read";
      EXPECT_EQ(read_file(file), c.settings);
    }
  }
  Harness failing;
  failing.runtime->ops["runtime_start"] = [](const json::Value&) -> Result<json::Value> {
    return std::unexpected(std::string("The workspace is locked."));
  };
  auto [sender, rx] = make_channel();
  auto w = Worker::start(failing.workspace, failing.host(), sender);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "The workspace is locked.");
}

// ---- Page operations ----

TEST_F(WorkerTest, OperationsItDoesNotKnowAreRefused) {
  start();
  EXPECT_EQ(refused(main_page, {{"op", 5}}), messages::invalid_command);
  EXPECT_EQ(refused(main_page, json::Value::object()), messages::invalid_command);
  EXPECT_EQ(refused(main_page, {{"op", "SCAN"}}), messages::unsupported);
  EXPECT_EQ(refused(main_page, {{"op", "delete_everything"}}), messages::unsupported);
  EXPECT_EQ(refused(main_page, {{"op", "scan"}}), messages::no_scan);
  EXPECT_EQ(ok(main_page, {{"op", "motion"}}), (json::Value{{"enabled", false}, {"supported", false}}));
  json::Value info = ok(quick_page, {{"op", "host_info"}});
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["locale"], std::string(locale::current().tag));
  EXPECT_EQ(info["capabilities"]["notifications"], true);
  // The launch job has not reported yet.
  EXPECT_EQ(info["updates"]["state"], "checking");
  EXPECT_TRUE(h.runtime->seen("SCAN").empty());
}

TEST_F(WorkerTest, AllowedOperationsGoToTheRuntimeUnchanged) {
  start();
  h.runtime->ops["create_list"] = [](const json::Value&) { return json::Value{{"created", true}}; };
  h.runtime->ops["sync"] = [](const json::Value&) { return native_state(2, 1); };
  h.runtime->ops["snapshot"] = [](const json::Value& r) { return json::Value{{"cursor", r["cursor"]}}; };
  json::Value create = {{"op", "create_list"}, {"name", "Home"}};
  EXPECT_EQ(ok(main_page, create), (json::Value{{"created", true}}));
  EXPECT_EQ(h.runtime->seen("create_list").at(0), create);

  // "sync" with a cursor is the worker's; without one it is forwarded.
  ok(main_page, {{"op", "sync"}, {"cursor", {{"revision", 1}}}});
  EXPECT_EQ(h.runtime->seen("sync").back(), (json::Value{{"op", "sync"}}));
  EXPECT_EQ(h.runtime->seen("snapshot").back()["cursor"], (json::Value{{"revision", 1}}));
  EXPECT_EQ(worker->revision(), 2u);
  ok(main_page, {{"op", "sync"}, {"cursor", 7}});
  EXPECT_EQ(h.runtime->seen("sync").back(), (json::Value{{"op", "sync"}, {"cursor", 7}}));
}

TEST_F(WorkerTest, UndoProtectsListsThatHoldRetainedTranscripts) {
  Settings s;
  s.transcripts.push_back({"listening", "s1", kList, std::nullopt, "milk", Surface::main});
  ASSERT_TRUE(save_settings(settings_path(h.workspace), s));
  start();
  h.runtime->ops["undo"] = [](const json::Value&) { return json::Value::object(); };
  struct Case {
    json::Value given;
    json::Value sent;
  } cases[] = {
      {json::Value(), json::Value::array({kList})},
      {json::Value::array({"a"}), json::Value::array({"a", kList})},
      {json::Value::array({kList}), json::Value::array({kList})},
      {"x", "x"},
  };
  for (const auto& c : cases) {
    json::Value command = {{"op", "undo"}};
    if (!c.given.is_null()) command["protected_list_ids"] = c.given;
    ok(main_page, command);
    EXPECT_EQ(h.runtime->seen("undo").back()["protected_list_ids"], c.sent) << c.given;
  }
}

TEST_F(WorkerTest, OpenUrlOpensOnlyCheckedOutsideLinks) {
  std::vector<std::string> opened;
  bool opener_works = true;
  Host host = h.host();
  host.open_url = [&](const std::string& url) -> Result<void> {
    if (!opener_works) return std::unexpected(std::string("no opener"));
    opened.push_back(url);
    return {};
  };
  start(std::move(host));
  EXPECT_EQ(refused(main_page, {{"op", "open_url"}}), messages::link_missing);
  EXPECT_EQ(refused(main_page, {{"op", "open_url"}, {"url", 5}}), messages::link_missing);
  EXPECT_EQ(refused(main_page, {{"op", "open_url"}, {"url", "http://example.com/"}}),
            "Only HTTPS links and the fixed local development server can be opened outside Orvel.");
  EXPECT_EQ(refused(main_page, {{"op", "open_url"}, {"url", "file:///etc/passwd"}}),
            "Only HTTPS links and the fixed local development server can be opened outside Orvel.");
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(ok(main_page, {{"op", "open_url"}, {"url", "https://example.com/a?b=c"}}), (json::Value{{"opened", true}}));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a?b=c"}));
  opener_works = false;
  EXPECT_EQ(refused(main_page, {{"op", "open_url"}, {"url", "https://example.com/"}}), messages::browser_failed);
}

// A stand-in "xdg-open" in `bin` whose shell `command` writes what it saw
// to `out` (whole, once done).
void fake_opener(const std::filesystem::path& bin, const std::filesystem::path& out, const std::string& command) {
  std::filesystem::create_directory(bin);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\n" << command << " > '" << out.string() << ".tmp'\n/bin/mv '" << out.string() << ".tmp' '"
           << out.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
}

std::string await_file(const std::filesystem::path& out) {
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return read_file(out);
}

TEST(OpenInBrowser, HandsTheLinkToTheOpenerAsOneArgument) {
  desktop::testing::TempDir dir;
  auto out = dir / "args";
  fake_opener(dir / "bin", out, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done");
  desktop::testing::Environment env;
  env.set("PATH", (dir / "bin").string());
  std::string link = "https://example.com/a;touch%20x$(id)";
  ASSERT_TRUE(open_in_browser(link));
  EXPECT_EQ(await_file(out), link + "\n");
  env.set("PATH", (dir / "nothing").string());
  EXPECT_FALSE(open_in_browser(link));
}

// Orvel runs with a private file-creation mask; a browser the opener
// starts gets the mask Orvel itself was started with.
TEST(OpenInBrowser, TheOpenerGetsTheMaskOrvelWasStartedWith) {
  desktop::testing::TempDir dir;
  auto out = dir / "mask";
  fake_opener(dir / "bin", out, "umask");
  desktop::testing::Environment env;
  env.set("PATH", (dir / "bin").string());
  const mode_t started = ::umask(0);  // nothing in this process has changed it
  ::umask(started);
  instance::keep_new_files_private();
  ASSERT_TRUE(open_in_browser("https://example.com/"));
  std::string seen = await_file(out);
  const mode_t during = ::umask(started);
  EXPECT_EQ(during, 0077u) << "Orvel itself keeps the private mask";
  char expected[8];
  std::snprintf(expected, sizeof expected, "%04o\n", static_cast<unsigned>(started));
  EXPECT_EQ(seen, expected);
}

TEST_F(WorkerTest, SwitchingRemindersOnShowsTheConfirmationFirst) {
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
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(refused(main_page, {{"op", "notifications"}, {"enabled", "yes"}}), messages::invalid_command);

  service_up = true;
  EXPECT_EQ(ok(main_page, {{"op", "notifications"}, {"enabled", true}}),
            (json::Value{{"enabled", true}, {"permission", "system"}}));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].summary, locale::current().reminders_enabled_summary);
  EXPECT_EQ(posted[0].body, locale::current().reminders_enabled_body);
  EXPECT_TRUE(read_settings(file)->notifications_enabled);
  EXPECT_EQ(ok(main_page, {{"op", "notifications"}}), (json::Value{{"enabled", true}, {"permission", "system"}}));
  EXPECT_EQ(ok(main_page, {{"op", "notifications"}, {"enabled", false}})["enabled"], false);
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_FALSE(read_settings(file)->notifications_enabled);
}

// ---- Snapshots and notices ----

TEST_F(WorkerTest, NativeStatesOnlyMoveForward) {
  h.runtime->ops["runtime_start"] = [](const json::Value&) { return native_state(9, 4); };
  start();
  ok(main_page, {{"op", "host_ready"}});
  h.posted->events.clear();
  json::Value sync = json::Value::array({{{"list_id", kList}, {"status", "synced"}}});

  ASSERT_TRUE(worker->accept_native(native_state(7, 5, json::Value::array(), json::Value::array(), sync)));
  EXPECT_EQ(worker->revision(), 9u);
  EXPECT_TRUE(h.posted->events.empty());

  ASSERT_TRUE(worker->accept_native(native_state(10, 4, json::Value::array(), json::Value::array(), sync)));
  EXPECT_EQ(worker->revision(), 10u);
  EXPECT_TRUE(h.posted->dispatched("orvel:snapshot").empty());
  auto synced = h.posted->dispatched("orvel:sync");
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0].detail, (json::Value{{"lists", json::Value::array({{{"listId", kList}, {"status", "synced"}, {"error", nullptr}}})}}));

  ASSERT_TRUE(worker->accept_native(native_state(11, 6, json::Value::array(), json::Value::array(), sync)));
  EXPECT_EQ(h.posted->dispatched("orvel:sync").size(), 1u);
  auto snapshots = h.posted->dispatched("orvel:snapshot");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].detail, (json::Value{{"revision", 6}}));

  // A state that carries an older snapshot is dropped whole.
  ASSERT_TRUE(worker->accept_native(native_state(12, 5)));
  EXPECT_EQ(worker->revision(), 11u);
  EXPECT_EQ(worker->accept_native(json::Value{{"runtimeRevision", 1.5}}).error(), messages::revision_invalid);
}

TEST_F(WorkerTest, CommandPatchesMergeIntoTheCachedSnapshot) {
  json::Value tasks = json::Value::array({{{"listId", kList}, {"id", "a"}, {"title", "A"}},
                                          {{"listId", kList}, {"id", "b"}, {"title", "B"}}});
  h.runtime->ops["runtime_start"] = [&](const json::Value&) { return native_state(1, 1, tasks); };
  start();
  json::Value patch = {{"revision", 2},
                       {"cursor", {{"revision", 2}}},
                       {"baseCursor", {{"revision", 1}}},
                       {"lists", json::Value::array({{{"id", kList}}})},
                       {"changedTasks", json::Value::array({{{"listId", kList}, {"id", "a"}, {"title", "A2"}}})},
                       {"removedTasks", json::Value::array({{{"listId", kList}, {"id", "b"}}})}};
  h.runtime->ops["update_task"] = [&](const json::Value&) { return patch; };
  EXPECT_EQ(ok(main_page, {{"op", "update_task"}}), patch);
  EXPECT_EQ(worker->snapshot()["tasks"], json::Value::array({{{"listId", kList}, {"id", "a"}, {"title", "A2"}}}));
  EXPECT_FALSE(worker->snapshot().contains("baseCursor"));
  EXPECT_TRUE(h.runtime->seen("snapshot").empty());

  // The same revision again changes nothing; a patch on another base asks once.
  ok(main_page, {{"op", "update_task"}});
  EXPECT_TRUE(h.runtime->seen("snapshot").empty());
  patch["revision"] = 3;
  patch["baseCursor"] = {{"revision", 0}};
  h.runtime->ops["snapshot"] = [](const json::Value&) {
    return json::Value{{"revision", 3}, {"cursor", {{"revision", 3}}}, {"lists", json::Value::array()}, {"tasks", json::Value::array()}};
  };
  ok(main_page, {{"op", "update_task"}});
  EXPECT_EQ(h.runtime->seen("snapshot").size(), 1u);
  EXPECT_EQ(worker->snapshot()["revision"], 3);
}

// The page's snapshot without a cursor: the runtime is asked only for the
// patch since the cached snapshot, and for the whole of it only when a
// patch names tasks or the lists moved.
TEST_F(WorkerTest, ThePagesSnapshotIsServedFromTheCache) {
  json::Value tasks = json::Value::array({{{"listId", kList}, {"id", "a"}, {"title", "A"}}});
  h.runtime->ops["runtime_start"] = [&](const json::Value&) { return native_state(1, 1, tasks); };
  const json::Value cursor = {{"revision", 1}};
  const json::Value full = {{"revision", 2},
                            {"cursor", {{"revision", 2}}},
                            {"lists", json::Value::array({{{"id", kList}}})},
                            {"tasks", json::Value::array()}};
  auto patch = [&](std::uint64_t revision, json::Value changed, json::Value lists) {
    return json::Value{{"revision", revision}, {"cursor", {{"revision", revision}}}, {"baseCursor", cursor},
                       {"lists", std::move(lists)}, {"changedTasks", std::move(changed)},
                       {"removedTasks", json::Value::array()}};
  };
  const json::Value one_list = json::Value::array({{{"id", kList}}});
  const json::Value two_lists = json::Value::array({{{"id", "other"}}, {{"id", kList}}});
  struct Case {
    const char* what;
    json::Value answer;  // the runtime's answer to the cached cursor (null: a refusal)
    bool whole;          // the whole snapshot is asked for then
  };
  const Case cases[] = {
      {"nothing changed", patch(1, json::Value::array(), one_list), false},
      {"only beside the tasks", patch(2, json::Value::array(), one_list), false},
      {"a task changed", patch(2, json::Value::array({{{"listId", kList}, {"id", "a"}, {"title", "B"}}}), one_list),
       true},
      {"a list added", patch(2, json::Value::array(), two_lists), true},
      {"the patch refused", nullptr, true},
  };
  for (const auto& c : cases) {
    h.runtime->requests.clear();
    start();
    h.runtime->ops["snapshot"] = [&](const json::Value& r) -> Result<json::Value> {
      if (!r.contains("cursor")) return full;
      if (c.answer.is_null()) return std::unexpected(std::string("The cursor is stale."));
      return c.answer;
    };
    json::Value page = testing::as_page_reads(ok(main_page, {{"op", "snapshot"}}));
    auto asked = h.runtime->seen("snapshot");
    ASSERT_FALSE(asked.empty()) << c.what;
    EXPECT_EQ(asked[0], (json::Value{{"op", "snapshot"}, {"cursor", cursor}})) << c.what;
    ASSERT_EQ(asked.size(), c.whole ? 2u : 1u) << c.what;
    if (c.whole) {
      EXPECT_EQ(asked[1], (json::Value{{"op", "snapshot"}})) << c.what;
      EXPECT_EQ(page, full) << c.what;
      continue;
    }
    json::Value expected = c.answer;
    for (const char* key : {"baseCursor", "changedTasks", "removedTasks"}) expected.erase(key);
    expected["tasks"] = tasks;
    EXPECT_EQ(page, expected) << c.what;
    EXPECT_EQ(worker->snapshot()["revision"], c.answer["revision"]) << c.what;
    EXPECT_EQ(worker->snapshot()["tasks"], tasks) << c.what;
  }

  // A cursor of the page's own goes to the runtime as it stands.
  h.runtime->ops["snapshot"] = [&](const json::Value&) { return full; };
  h.runtime->requests.clear();
  json::Value own = {{"op", "snapshot"}, {"cursor", {{"revision", 7}}}};
  ok(main_page, own);
  EXPECT_EQ(h.runtime->seen("snapshot"), std::vector<json::Value>{own});
}

TEST_F(WorkerTest, NoticesAreShownOncePerMessageAndReplayed) {
  start();
  worker->notice("A");  // no window yet: kept for replay
  ok(main_page, {{"op", "host_ready"}});
  auto errors = h.posted->dispatched("orvel:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, Surface::main);
  EXPECT_EQ(errors[0].detail["message"], "A");
  for (auto m : {"A", "B", "B", "A"}) worker->notice(m);
  errors = h.posted->dispatched("orvel:error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[1].detail["message"], "B");
  EXPECT_EQ(errors[2].detail["message"], "A");
}

// ---- Updates ----

class UpdateTest : public WorkerTest {
 protected:
  // Started with a ready main window once the launch job has reported.
  void start_ready() {
    start();
    settle();
    ok(main_page, {{"op", "host_ready"}});
  }
  json::Value state() { return ok(main_page, {{"op", "updates_get"}}); }
  // Lets the running update job report.
  void settle() {
    pump([&] { return state()["state"] != "checking"; });
  }
  std::optional<std::int64_t> saved_attempt() {
    auto saved = read_settings(settings_path(h.workspace));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    return saved ? saved->updates.last_attempt : std::nullopt;
  }
  // Later saves fail: the settings file's place is taken by a folder.
  void block_saves() {
    std::filesystem::remove(settings_path(h.workspace));
    std::filesystem::create_directory(settings_path(h.workspace));
  }
};

TEST_F(UpdateTest, TheLaunchJobEndsIdleAndEveryAnswerIsTheUpdaterState) {
  start_ready();
  json::Value idle = state();
  EXPECT_EQ(idle["state"], "idle");
  EXPECT_EQ(idle["currentVersion"], "0.2.1");
  EXPECT_EQ(ok(main_page, {{"op", "host_info"}})["updates"], idle);
  ASSERT_FALSE(h.posted->dispatched("orvel:update").empty()) << "readiness replays the state";
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail, idle);
  struct Case {
    json::Value command;
    std::string_view sentence;
  } refusals[] = {
      {{{"op", "updates_get"}, {"force", true}}, updates::messages::command_invalid},
      {{{"op", "updates_configure"}, {"automatic_checks", true}}, updates::messages::command_invalid},
      {{{"op", "updates_configure"}, {"automatic_checks", true}, {"automatic_downloads", "yes"}}, updates::messages::command_invalid},
      {{{"op", "updates_restart"}}, updates::messages::nothing_staged},
  };
  for (const auto& c : refusals) EXPECT_EQ(refused(main_page, c.command), c.sentence) << c.command.dump();
  // Nothing was checked, so there is nothing to download: the state says why.
  json::Value download = ok(quick_page, {{"op", "updates_download"}});
  EXPECT_EQ(download["state"], "error");
  EXPECT_EQ(download["error"], updates::messages::check_first);
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail, download);
}

TEST_F(UpdateTest, ConfiguringSavesBothPreferencesOrPutsThemBack) {
  start_ready();
  json::Value answer = ok(main_page, {{"op", "updates_configure"}, {"automatic_checks", false}, {"automatic_downloads", false}});
  EXPECT_EQ(answer["automaticChecks"], false);
  EXPECT_EQ(answer["automaticDownloads"], false);
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail, answer);
  auto saved = read_settings(settings_path(h.workspace));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->updates, (UpdatePreferences{false, false, std::nullopt, std::nullopt}));

  block_saves();
  json::Value failed = ok(main_page, {{"op", "updates_configure"}, {"automatic_checks", true}, {"automatic_downloads", true}});
  EXPECT_EQ(failed["state"], "error");
  EXPECT_TRUE(failed["error"].is_string() && !failed["error"].get<std::string>().empty());
  EXPECT_EQ(failed["automaticChecks"], false);
  EXPECT_EQ(worker->settings().updates, (UpdatePreferences{false, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail, failed);
}

// The check itself cannot reach a server here; what matters is when it runs
// and that its time is kept.
TEST_F(UpdateTest, TheTickChecksOnceADayAndKeepsTheTimeOfTheAttempt) {
  start_ready();
  worker->tick();
  EXPECT_EQ(worker->settings().updates.last_attempt, h.now);
  EXPECT_EQ(saved_attempt(), h.now);
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail["state"], "checking");
  settle();
  EXPECT_NE(h.posted->dispatched("orvel:update").back().detail["state"], "checking") << "the result is posted";
  std::int64_t first = h.now;
  h.now += 3600;
  worker->tick();
  EXPECT_EQ(saved_attempt(), first) << "the next check waits a day";
  // A check on request runs at once, tells the windows it has started and
  // keeps its own time.
  EXPECT_EQ(ok(main_page, {{"op", "updates_check"}})["state"], "checking");
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail["state"], "checking");
  EXPECT_EQ(saved_attempt(), h.now);
}

TEST_F(UpdateTest, NoDailyCheckWhileItIsSwitchedOff) {
  std::ofstream(settings_path(h.workspace))
      << R"({"updates":{"automatic_checks":false,"automatic_downloads":true,"last_attempt":null}})";
  start_ready();
  worker->tick();
  EXPECT_EQ(state()["state"], "idle");
  EXPECT_EQ(saved_attempt(), std::nullopt);
}

TEST_F(UpdateTest, ACheckWhoseTimeCannotBeSavedDoesNotStart) {
  start_ready();
  block_saves();
  worker->tick();
  json::Value failed = state();
  EXPECT_EQ(failed["state"], "error");
  EXPECT_EQ(refused(main_page, {{"op", "updates_restart"}}), updates::messages::nothing_staged) << "no job runs";
  EXPECT_EQ(worker->settings().updates.last_attempt, std::nullopt);
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail, failed);
}

TEST_F(UpdateTest, ARestartIsRefusedAndTheRefusalShown) {
  start_ready();
  EXPECT_TRUE(worker->handle(Shutdown{true})) << "the worker keeps running";
  auto refused = h.posted->of<UiEvent::QuitRefused>();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]->message, updates::messages::nothing_staged);
  json::Value shown = h.posted->dispatched("orvel:update").back().detail;
  EXPECT_EQ(shown["state"], "error");
  EXPECT_EQ(shown["error"], updates::messages::nothing_staged);
}

// ---- Activations ----

TEST_F(WorkerTest, PresentedActivationsLeaveTheQueueOnceDelivered) {
  start();
  ASSERT_TRUE(queued(h.workspace, boundary::Activation{boundary::Focus{}}));
  ASSERT_TRUE(queued(h.workspace, boundary::Activation{boundary::OpenTask{kList, "t1"}}));
  worker->tick();  // the main page is not ready: nothing moves
  EXPECT_TRUE(h.posted->of<UiEvent::Present>().empty());
  ok(main_page, {{"op", "host_ready"}});
  auto presented = h.posted->of<UiEvent::Present>();
  ASSERT_EQ(presented.size(), 2u);
  EXPECT_EQ(presented[0]->presentation.event, "orvel:focus");
  EXPECT_EQ(presented[1]->presentation.event, "orvel:open-task");
  EXPECT_EQ(presented[1]->presentation.detail, (json::Value{{"listId", kList}, {"taskId", "t1"}}));
  worker->tick();  // still undelivered: not presented twice
  EXPECT_EQ(h.posted->of<UiEvent::Present>().size(), 2u);
  EXPECT_EQ(queue_size(h.workspace), 2u);
  presented[0]->presentation.delivered(main_page.page);
  presented[1]->presentation.delivered(main_page.page);
  worker->tick();
  EXPECT_EQ(queue_size(h.workspace), 0u);
}

TEST_F(WorkerTest, AddedTasksAreSavedAndBadFilesSetAside) {
  start();
  bool runtime_up = false;
  h.runtime->ops["entry"] = [&](const json::Value&) -> Result<json::Value> {
    if (!runtime_up) return std::unexpected(std::string("The runtime is busy."));
    return json::Value{{"revision", 2}, {"cursor", {{"revision", 2}}}, {"lists", json::Value::array()}, {"tasks", json::Value::array()}};
  };
  auto queue = instance::sibling(h.workspace, "entries");
  ASSERT_TRUE(queued(h.workspace, boundary::Activation{boundary::Add{"Buy milk"}}));
  // An earlier file that can never be read must not hold the queue up.
  { std::ofstream(queue / "0000-invalid.json") << "{not json"; }
  // The page that becomes ready hears the failure in its answer; the ticks
  // after it show it once.
  EXPECT_EQ(refused(main_page, {{"op", "host_ready"}}), "The runtime is busy.");
  worker->tick();
  worker->tick();
  EXPECT_EQ(h.posted->dispatched("orvel:error").size(), 1u);
  EXPECT_EQ(queue_size(h.workspace), 1u);
  EXPECT_TRUE(std::filesystem::exists(instance::sibling(h.workspace, "rejected") / "0000-invalid.json"));

  runtime_up = true;
  worker->tick();
  auto entries = h.runtime->seen("entry");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.back()["text"], "Buy milk");
  EXPECT_EQ(entries.back()["request_id"], entries.front()["request_id"]);
  EXPECT_EQ(queue_size(h.workspace), 0u);
  EXPECT_EQ(worker->snapshot()["revision"], 2);
}

TEST_F(WorkerTest, IncomingEntriesWaitForTheirAcknowledgement) {
  start();
  ASSERT_TRUE(queued(h.workspace, boundary::Activation{boundary::Entry{"Call mum", kList}}));
  ok(main_page, {{"op", "host_ready"}});
  auto presented = h.posted->of<UiEvent::Present>();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0]->surface, Surface::quick_add);
  json::Value detail = presented[0]->presentation.detail;
  std::string id = detail["activationId"];
  EXPECT_EQ(detail["text"], "Call mum");
  EXPECT_EQ(detail["listId"], kList);
  presented[0]->presentation.delivered(quick_page.page);

  EXPECT_EQ(refused(main_page, {{"op", "ack_activation"}, {"activation_id", id}}), messages::ack_quick_add_only);
  EXPECT_EQ(refused(quick_page, {{"op", "ack_activation"}, {"activation_id", "nope"}}), messages::activation_id_invalid);
  EXPECT_EQ(refused(quick_page, {{"op", "ack_activation"}, {"activation_id", id}}), messages::entry_unsaved);
  EXPECT_EQ(queue_size(h.workspace), 1u);

  json::Value state = native_state(2, 2);
  state["snapshot"]["acceptedTranscripts"] = json::Value::array({id});
  ASSERT_TRUE(worker->accept_native(state));
  EXPECT_EQ(ok(quick_page, {{"op", "ack_activation"}, {"activation_id", id}}), (json::Value{{"acknowledged", true}}));
  EXPECT_EQ(queue_size(h.workspace), 0u);
}

// ---- Reminders ----

json::Value task_view(std::string_view id, std::int64_t due) {
  return {{"listId", kList}, {"id", id},    {"due", due * 1000},        {"alarm", "on"},
          {"cancelled", false}, {"completedAt", nullptr}, {"notificationSequenceBase", 0}};
}
json::Value planned(std::string_view task, std::int64_t due, json::Value not_before) {
  return {{"list_id", kList},
          {"reminder", {{"task_id", task}, {"expected_due", due}, {"sequence", std::uint32_t{0}}, {"at", due}, {"title", std::string("Task ") + std::string(task)}, {"body", ""}}},
          {"not_before", std::move(not_before)}};
}

struct Shown {
  std::mutex mutex;
  std::vector<notifications::Notification> notifications;
  std::optional<notifications::Answer> answer;
  bool fails = false;
};

class ReminderTest : public WorkerTest {
 protected:
  std::shared_ptr<Shown> shown = std::make_shared<Shown>();
  std::int64_t due = h.now - 30;

  void SetUp() override {
    json::Value tasks = json::Value::array({task_view("t1", due), task_view("t2", due)});
    json::Value plan = json::Value::array({planned("t1", due, h.now - 30), planned("t2", due, h.now - 30)});
    h.runtime->ops["runtime_start"] = [=](const json::Value&) { return native_state(1, 1, tasks, plan); };
    h.runtime->ops["notification"] = [=](const json::Value&) { return native_state(2, 1, tasks, plan); };
    Settings s;
    s.notifications_enabled = true;
    ASSERT_TRUE(save_settings(settings_path(h.workspace), s));
    Host host = h.host();
    host.show = [s = shown, file = settings_path(h.workspace)](
                    const notifications::Notification& n, const std::function<void()>& on_shown,
                    const std::function<void(const notifications::Answer&)>& answered) -> Result<void> {
      std::lock_guard lock(s->mutex);
      // The receipt is on disk before anything is shown.
      auto saved = read_settings(file)->notification_outstanding;
      EXPECT_TRUE(std::ranges::any_of(saved, [&](const NotificationReceipt& r) { return r.reminder.title == n.summary; }));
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
    std::size_t receipts = worker->settings().notification_outstanding.size();
    worker->tick();
    if (worker->settings().notification_outstanding.size() == receipts) return;  // nothing started
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto m = receiver->receive(deadline);
      ASSERT_TRUE(m) << "the notification thread did not end";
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
  auto delivered = h.runtime->seen("notification");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["action"], "delivered");
  EXPECT_EQ(delivered[0]["reminder"]["task_id"], "t1");
  EXPECT_EQ(worker->settings().notification_last_presented_at, h.now);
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
    h.runtime->requests.clear();
    std::filesystem::remove_all(instance::sibling(h.workspace, "entries"));
    std::filesystem::remove(settings_path(h.workspace));
    shown->answer = c.answer;
    SetUp();
    tick();
    auto sent = h.runtime->seen("notification");
    ASSERT_GE(sent.size(), 1u);
    if (c.action) {
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[1]["action"], *c.action);
      EXPECT_TRUE(worker->settings().notification_outstanding.empty());
    } else {
      EXPECT_EQ(sent.size(), 1u);
      EXPECT_EQ(worker->settings().notification_outstanding.size(), 1u);
    }
    EXPECT_EQ(queue_size(h.workspace), c.opens ? 1u : 0u);
    EXPECT_EQ(read_settings(settings_path(h.workspace))->notification_outstanding,
              worker->settings().notification_outstanding);
  }
}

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
    json::Value state = native_state(worker->revision() + 1, worker->snapshot()["revision"].get<std::uint64_t>() + 1,
                                     json::Value::array({task, task_view("t2", due)}),
                                     json::Value::array({planned("t1", due, c.not_before)}));
    ASSERT_TRUE(worker->accept_native(state));
    tick();
    EXPECT_EQ(notifications().size(), c.shown ? 1u : 0u) << c.not_before;
  }
}

TEST_F(ReminderTest, AFailedShowSwitchesRemindersOffAndDropsItsReceipt) {
  shown->fails = true;
  tick();
  EXPECT_FALSE(worker->settings().notifications_enabled);
  EXPECT_TRUE(worker->settings().notification_outstanding.empty());
  EXPECT_FALSE(read_settings(settings_path(h.workspace))->notifications_enabled);
  ok(main_page, {{"op", "host_ready"}});
  auto errors = h.posted->dispatched("orvel:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].detail["message"], messages::reminder_show_failed);

  // Once the person switches reminders on again, the same task is shown.
  shown->fails = false;
  ok(main_page, {{"op", "notifications"}, {"enabled", true}});
  tick();
  ASSERT_EQ(notifications().size(), 1u);
  EXPECT_EQ(notifications()[0].summary, "Task t1");
}

TEST_F(ReminderTest, NothingIsShownWhileRemindersAreOff) {
  worker->command(main_page, {{"op", "notifications"}, {"enabled", false}});
  h.now += 3600;
  tick();
  EXPECT_TRUE(notifications().empty());
}

}  // namespace
}  // namespace orvel::worker
