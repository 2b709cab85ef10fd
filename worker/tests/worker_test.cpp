// The worker's loop and routing on a scripted runtime: start-up, the ops it
// answers or passes on, links, notices and the updater.
#include "worker/worker.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>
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

// A file that cannot be opened reads as an empty string, without an error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using testing::main_page;
using testing::quick_page;

class WorkerTest : public testing::WorkerFixture {};

// ---- Start-up ----

TEST_F(WorkerTest, StartUpSendsTheZoneThenStartsTheRuntime) {
  start();
  std::vector<std::string> ops;
  // Safe to read without the lock here, as start() has returned and both requests were made within
  // it.
  for (const auto& r : h.runtime->requests) ops.push_back(r["op"]);
  EXPECT_EQ(ops, (std::vector<std::string>{"timezone", "runtime_start"}));
  EXPECT_EQ(h.runtime->requests[0]["timezone"], "Europe/Paris");
  EXPECT_EQ(h.runtime->requests[0]["answer"], "revision");  // one snapshot a start: runtime_start's
  EXPECT_EQ(worker->cache().revision(), 1u);
  EXPECT_EQ(worker->cache().snapshot()["revision"], 1);
}

// The four cases are an unknown settings key, a negative runtime revision, a missing snapshot and
// a snapshot revision that is not whole (1.5). Each must end the start with its own sentence.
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
    // A harness for each case, so that neither a settings file nor recorded requests carry over to
    // the next one.
    Harness fresh;
    auto file = settings_path(fresh.workspace);
    // An empty string means no file at all. The stream is a temporary, closed at the end of this
    // statement, so the text is on disk before the worker reads it.
    if (!c.settings.empty()) std::ofstream(file) << c.settings;
    fresh.runtime->ops["runtime_start"] = [&](const json::Value&) { return c.started; };
    auto [sender, rx] = make_channel();
    auto w = Worker::start(fresh.workspace, fresh.host(), sender);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), c.sentence);
    if (!c.settings.empty()) {
      EXPECT_TRUE(fresh.runtime->requests.empty()) << "the runtime was asked before the settings were read";
      // A settings file that is refused must also be left as it was, not overwritten with
      // defaults.
      EXPECT_EQ(read_file(file), c.settings);
    }
  }
  Harness failing;
  // An error from the runtime itself reaches the caller word for word.
  failing.runtime->ops["runtime_start"] = [](const json::Value&) -> Result<json::Value> {
    return std::unexpected(std::string("The workspace is locked."));
  };
  auto [sender, rx] = make_channel();
  auto w = Worker::start(failing.workspace, failing.host(), sender);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "The workspace is locked.");
}

// The page's first request needs nothing of the workspace: it is answered
// while the runtime's start still reads it, and what came before it waits
// for the start, in order.
TEST_F(WorkerTest, HostInfoIsAnsweredWhileTheRuntimeStarts) {
  // Two promises steer the runtime's start: `enter` tells the test that runtime_start was reached,
  // and `release` lets it return. They are held by shared pointers and a shared future because a
  // std::function needs a copyable lambda, and promises and plain futures are not copyable.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto enter = std::make_shared<std::promise<void>>();
  std::future<void> entered = enter->get_future();
  h.runtime->ops["runtime_start"] = [released, enter](const json::Value&) {
    enter->set_value();
    released.wait();
    return native_state(1, 1);
  };
  // Unlike the fixture's start(), this runs the worker on a thread of its own, so the test can
  // send requests while the start is blocked.
  auto spawned = spawn(h.workspace, h.host());
  ASSERT_TRUE(spawned) << spawned.error();
  // Cleans up on every way out, a failed assertion included. The order matters: the runtime is
  // released first, because a start still blocked in runtime_start would keep the join from
  // returning.
  struct Stop {
    Spawned& s;
    std::shared_ptr<std::promise<void>> release;
    ~Stop() {
      // After a full run the promise is already set, and setting it again throws; that exception
      // must not leave a destructor.
      try { release->set_value(); } catch (const std::future_error&) {}
      s.sender.send(Shutdown{});
      s.thread.join();
    }
  } stop{*spawned, release};
  const RequestSource first{main_page.page, 7, Surface::main};
  const RequestSource info{main_page.page, 8, Surface::main};
  // "motion" goes first on purpose: it has to wait for the start, so a reply to request 8 before
  // one to request 7 proves that host_info overtook it.
  ASSERT_TRUE(spawned->sender.send(PageRequest{first, {{"op", "motion"}}}));
  ASSERT_TRUE(spawned->sender.send(PageRequest{info, {{"op", "host_info"}}}));
  auto replies = [&] {
    // The worker's thread is posting at the same time and of() takes no lock. The ids and results
    // are copied out before this one is let go; a failed request shows as null.
    std::lock_guard lock(h.posted->mutex);
    std::vector<std::pair<std::uint64_t, json::Value>> out;
    for (auto* r : h.posted->of<UiEvent::Reply>()) out.emplace_back(r->source.id, r->result.value_or(nullptr));
    return out;
  };
  // Looks every 5 milliseconds for up to 20 seconds, then returns whatever has arrived, so a
  // timeout shows up as a wrong size in the caller's assertion.
  auto wait_for = [&](std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (replies().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return replies();
  };
  auto early = wait_for(1);
  // Exactly one reply: "motion" must still be waiting while runtime_start is blocked.
  ASSERT_EQ(early.size(), 1u) << "host_info waited for the runtime's start";
  EXPECT_EQ(early[0].first, 8u);
  EXPECT_EQ(early[0].second["platform"], "linux");
  EXPECT_EQ(early[0].second["locale"], std::string(locale::current().tag));
  EXPECT_TRUE(early[0].second["updates"].is_object());
  // host_info may be answered before the start thread reaches the runtime.
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the runtime's start never began";
  EXPECT_TRUE(h.runtime->seen("runtime_start").size() == 1u) << "the runtime's start was not under way";

  release->set_value();
  auto all = wait_for(2);
  ASSERT_EQ(all.size(), 2u);
  // Replies keep their order of posting, so index 1 is the one that came after the release.
  EXPECT_EQ(all[1].first, 7u);
  EXPECT_EQ(all[1].second, (json::Value{{"enabled", false}, {"supported", false}}));
}

// ---- Page operations ----

TEST_F(WorkerTest, OperationsItDoesNotKnowAreRefused) {
  start();
  // An "op" that is not a string and a missing one are refused alike, before the name is looked
  // at.
  EXPECT_EQ(refused(main_page, {{"op", 5}}), messages::invalid_command);
  EXPECT_EQ(refused(main_page, json::Value::object()), messages::invalid_command);
  // Names are matched by exact case: "SCAN" is unknown, while "scan" below is known and refused
  // because there is no scan.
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
  // A refused name must stop at the worker and not be passed on to the runtime.
  EXPECT_TRUE(h.runtime->seen("SCAN").empty());
}

TEST_F(WorkerTest, AllowedOperationsGoToTheRuntimeUnchanged) {
  start();
  // Scripted after the start, which works because the handler is looked up at each request.
  h.runtime->ops["create_list"] = [](const json::Value&) { return json::Value{{"created", true}}; };
  h.runtime->ops["sync"] = [](const json::Value&) { return native_state(2, 1); };
  // Echoes the cursor it was given, so the test can see what the worker passed on.
  h.runtime->ops["snapshot"] = [](const json::Value& r) { return json::Value{{"cursor", r["cursor"]}}; };
  json::Value create = {{"op", "create_list"}, {"name", "Home"}};
  EXPECT_EQ(ok(main_page, create), (json::Value{{"created", true}}));
  EXPECT_EQ(h.runtime->seen("create_list").at(0), create);

  // "sync" with a cursor is the worker's; without one it is forwarded.
  ok(main_page, {{"op", "sync"}, {"cursor", {{"revision", 1}}}});
  // The worker splits this command in two: a bare "sync", and a "snapshot" request that carries
  // the page's cursor.
  EXPECT_EQ(h.runtime->seen("sync").back(), (json::Value{{"op", "sync"}}));
  EXPECT_EQ(h.runtime->seen("snapshot").back()["cursor"], (json::Value{{"revision", 1}}));
  // The cache takes its revision from "runtimeRevision" in the sync answer, which is 2, and not
  // from the snapshot inside it, which is still at 1.
  EXPECT_EQ(worker->cache().revision(), 2u);
  // A cursor that is not an object does not count as one, so the command is forwarded whole, the 7
  // included.
  ok(main_page, {{"op", "sync"}, {"cursor", 7}});
  EXPECT_EQ(h.runtime->seen("sync").back(), (json::Value{{"op", "sync"}, {"cursor", 7}}));
}

TEST_F(WorkerTest, UndoProtectsListsThatHoldRetainedTranscripts) {
  Settings s;
  // Saved before start(), because the worker reads its settings there. This one transcript makes
  // kList a list that undo must protect.
  s.transcripts.push_back({"listening", "s1", kList, std::nullopt, "milk", Surface::main});
  ASSERT_TRUE(save_settings(settings_path(h.workspace), s));
  start();
  h.runtime->ops["undo"] = [](const json::Value&) { return json::Value::object(); };
  // What the page gave and what the runtime must receive. A missing field becomes [kList], ["a"]
  // becomes ["a", kList], and [kList] stays as it is with no duplicate. "x" is not an array and
  // passes through untouched.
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
    // A null case stands for a command without the field, not for one that sends null.
    if (!c.given.is_null()) command["protected_list_ids"] = c.given;
    ok(main_page, command);
    EXPECT_EQ(h.runtime->seen("undo").back()["protected_list_ids"], c.sent) << c.given;
  }
}

TEST_F(WorkerTest, OpenUrlOpensOnlyCheckedOutsideLinks) {
  std::vector<std::string> opened;
  bool opener_works = true;
  Host host = h.host();
  // Records the links that get through the worker's check, or fails on demand.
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
  // The refusals so far were decided before the opener was called.
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(ok(main_page, {{"op", "open_url"}, {"url", "https://example.com/a?b=c"}}), (json::Value{{"opened", true}}));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a?b=c"}));
  // With the opener failing, the page gets the worker's own sentence, not the opener's "no
  // opener".
  opener_works = false;
  EXPECT_EQ(refused(main_page, {{"op", "open_url"}, {"url", "https://example.com/"}}), messages::browser_failed);
}

// A stand-in "xdg-open" in `bin` whose shell `command` writes what it saw
// to `out` (whole, once done).
void fake_opener(const std::filesystem::path& bin, const std::filesystem::path& out, const std::string& command) {
  std::filesystem::create_directory(bin);
  {
    // The inner block closes the script before anything runs it; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream script(bin / "xdg-open");
    // The output goes to a ".tmp" file that is then renamed, so once `out` exists it is complete.
    // /bin/mv is spelled out because the tests point PATH at the fake opener's folder alone.
    script << "#!/bin/sh\n" << command << " > '" << out.string() << ".tmp'\n/bin/mv '" << out.string() << ".tmp' '"
           << out.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
}

// Waits up to 200 × 20 milliseconds, 4 seconds, for the script to finish. If the file does not
// appear the result is empty, and the caller's comparison fails.
std::string await_file(const std::filesystem::path& out) {
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return read_file(out);
}

TEST(OpenInBrowser, HandsTheLinkToTheOpenerAsOneArgument) {
  desktop::testing::TempDir dir;
  auto out = dir / "args";
  // Prints one line for each argument, so a link split into several would give more than the one
  // line expected.
  fake_opener(dir / "bin", out, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done");
  desktop::testing::Environment env;
  env.set("PATH", (dir / "bin").string());
  // The ";" and "$(id)" would be acted on if the link passed through a shell as text. They must
  // come out unchanged.
  std::string link = "https://example.com/a;touch%20x$(id)";
  ASSERT_TRUE(open_in_browser(link));
  EXPECT_EQ(await_file(out), link + "\n");
  // This folder does not exist, so no opener is found and the call must report failure.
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
  // umask() can read the mask only by replacing it, so it is set to 0 and put back on the next
  // line.
  const mode_t started = ::umask(0);  // nothing in this process has changed it
  ::umask(started);
  instance::keep_new_files_private();
  ASSERT_TRUE(open_in_browser("https://example.com/"));
  std::string seen = await_file(out);
  // Reads the mask in force after the launch and restores the first one in the same call, so later
  // tests in this process are not affected.
  const mode_t during = ::umask(started);
  EXPECT_EQ(during, 0077u) << "Orvel itself keeps the private mask";
  // Four octal digits, a newline and the closing zero take 6 of the 8 bytes. A starting mask of
  // 022 gives "0022\n", the form the shell's umask prints.
  char expected[8];
  std::snprintf(expected, sizeof expected, "%04o\n", static_cast<unsigned>(started));
  EXPECT_EQ(seen, expected);
}

TEST_F(WorkerTest, NoticesAreShownOncePerMessageAndReplayed) {
  start();
  worker->notice("A");  // no window yet: kept for replay
  // Readiness is what delivers the kept notice, as an event for the main window.
  ok(main_page, {{"op", "host_ready"}});
  auto errors = h.posted->dispatched("orvel:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, Surface::main);
  EXPECT_EQ(errors[0].detail["message"], "A");
  // "A" was the last notice shown, so the first "A" is dropped. "B" is shown, its repeat is
  // dropped, and the final "A" is shown again because "B" came between. That makes two new events,
  // three in all.
  for (auto m : {"A", "B", "B", "A"}) worker->notice(m);
  errors = h.posted->dispatched("orvel:error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[1].detail["message"], "B");
  EXPECT_EQ(errors[2].detail["message"], "A");
}

// ---- The settings save ----

// Each part writes only its own fields into the record the worker saves, so
// saving voice state never undoes a reminder's receipt, nor the reverse.
TEST(SettingsParts, EachPartWritesOnlyItsOwnFields) {
  // The state both parts are built from. Each must carry its own share of it into the record and
  // leave the rest behind.
  Settings read;
  read.notifications_enabled = true;
  read.notification_outstanding = {NotificationReceipt{"r1", kList, Reminder{"t1", 60, 0, 60, "Call", ""}}};
  read.notification_last_presented_at = 30;
  read.listening_list = kList;
  read.listening_blocked = true;
  read.transcripts = {Transcript{"listening", "s1", kList, std::nullopt, "buy milk", Surface::main}};
  // Belongs to neither part, so it must not turn up in either result.
  read.updates.automatic_checks = false;

  // What the record held before: every field set otherwise.
  Settings before;
  before.notification_outstanding = {NotificationReceipt{"r2", kList, Reminder{"t2", 120, 1, 120, "Post", ""}}};
  before.notification_last_presented_at = 90;
  before.listening_list = "another list";
  before.transcripts = {Transcript{"dictation", "s2", kList, "d2", "call mum", Surface::quick_add}};
  before.updates.automatic_downloads = false;

  // The expected record after the reminders' write: three notification fields from `read`,
  // everything else from `before`.
  Settings reminders_written = before;
  reminders_written.notifications_enabled = true;
  reminders_written.notification_outstanding = read.notification_outstanding;
  reminders_written.notification_last_presented_at = 30;
  // The expected record after the voice write: the listening list, its blocked flag and the
  // transcripts from `read`, with the other reminder's receipt still in place.
  Settings voice_written = before;
  voice_written.listening_list = kList;
  voice_written.listening_blocked = true;
  voice_written.transcripts = read.transcripts;

  Settings out = before;
  ReminderDesk(read, Sender(), {}, {}, {}).write(out);
  EXPECT_EQ(out, reminders_written);
  // Reset, so the second write is judged alone and not on top of the first.
  out = before;
  VoiceSessions(read, Sender()).write(out);
  EXPECT_EQ(out, voice_written);
}

// ---- Updates ----

class UpdateTest : public WorkerTest {
 protected:
  // Started with a ready main window once the launch job has reported.
  void start_ready() {
    // The launch job is settled before the window becomes ready, so the state replayed on
    // readiness is the finished one and not "checking".
    start();
    settle();
    ok(main_page, {{"op", "host_ready"}});
  }
  json::Value state() { return ok(main_page, {{"op", "updates_get"}}); }
  // Lets the running update job report.
  void settle() {
    // Asks for the state again after each handled message. The job's report takes effect only when
    // the worker handles it, so waiting without pumping would leave the state at "checking".
    pump([&] { return state()["state"] != "checking"; });
  }
  // Reads the file rather than the worker's memory, which tells a time that was saved from one
  // merely held. An unreadable file fails the test and gives no value.
  std::optional<std::int64_t> saved_attempt() {
    auto saved = read_settings(settings_path(h.workspace));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    return saved ? saved->updates.last_attempt : std::nullopt;
  }
  // Later saves fail: the settings file's place is taken by a folder.
  void block_saves() {
    // The file has to go first, as a folder cannot be created over it. If no settings were saved
    // yet, the removal does nothing.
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
  // In order: a field too many, a required field missing, a field of the wrong type, and a restart
  // with nothing staged.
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
  // The command is answered, not refused: the failure lies in the state it returns, and the
  // windows are sent the same state.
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
  // Changing preferences is not a check, so the two optional fields stay empty.
  EXPECT_EQ(saved->updates, (UpdatePreferences{false, false, std::nullopt, std::nullopt}));

  // Blocked only after one good save, so there are saved values, both false, to fall back to when
  // the page asks for true.
  block_saves();
  json::Value failed = ok(main_page, {{"op", "updates_configure"}, {"automatic_checks", true}, {"automatic_downloads", true}});
  EXPECT_EQ(failed["state"], "error");
  EXPECT_TRUE(failed["error"].is_string() && !failed["error"].get<std::string>().empty());
  EXPECT_EQ(failed["automaticChecks"], false);
  // The worker's memory is put back too, so a later save cannot write the refused values.
  EXPECT_EQ(worker->settings().updates, (UpdatePreferences{false, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail, failed);
}

// The check itself cannot reach a server here; what matters is when it runs
// and that its time is kept.
TEST_F(UpdateTest, TheTickChecksOnceADayAndKeepsTheTimeOfTheAttempt) {
  start_ready();
  // No attempt is on record, so the check is due at once. Its time is saved at the start of the
  // check, before any result is in.
  worker->tick();
  EXPECT_EQ(worker->settings().updates.last_attempt, h.now);
  EXPECT_EQ(saved_attempt(), h.now);
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail["state"], "checking");
  settle();
  EXPECT_NE(h.posted->dispatched("orvel:update").back().detail["state"], "checking") << "the result is posted";
  std::int64_t first = h.now;
  // One hour later is well inside the day, so this tick must leave the saved time alone.
  h.now += 3600;
  worker->tick();
  EXPECT_EQ(saved_attempt(), first) << "the next check waits a day";
  // A check on request runs at once, tells the windows it has started and
  // keeps its own time.
  EXPECT_EQ(ok(main_page, {{"op", "updates_check"}})["state"], "checking");
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail["state"], "checking");
  // The clock now stands at first + 3600, and the requested check replaces the earlier time with
  // it.
  EXPECT_EQ(saved_attempt(), h.now);
}

TEST_F(UpdateTest, NoDailyCheckWhileItIsSwitchedOff) {
  // Written before the start so that the worker reads it. With no last attempt a check would be
  // due, so the switch alone holds it back.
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
  // A check is due here, but its time must be saved first. That save fails, so the tick ends in an
  // error state instead of "checking".
  worker->tick();
  json::Value failed = state();
  EXPECT_EQ(failed["state"], "error");
  EXPECT_EQ(refused(main_page, {{"op", "updates_restart"}}), updates::messages::nothing_staged) << "no job runs";
  // The time set for the attempt is taken back, so the failed start does not count as the day's
  // check.
  EXPECT_EQ(worker->settings().updates.last_attempt, std::nullopt);
  EXPECT_EQ(h.posted->dispatched("orvel:update").back().detail, failed);
}

TEST_F(UpdateTest, ARestartIsRefusedAndTheRefusalShown) {
  start_ready();
  // Shutdown{true} asks for a restart into an update. Once that is refused, handle() returns true,
  // which keeps the loop going.
  EXPECT_TRUE(worker->handle(Shutdown{true})) << "the worker keeps running";
  auto refused = h.posted->of<UiEvent::QuitRefused>();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]->message, updates::messages::nothing_staged);
  // The refusal is told twice: as the answer to the quit, and in the updater state that the
  // windows show.
  json::Value shown = h.posted->dispatched("orvel:update").back().detail;
  EXPECT_EQ(shown["state"], "error");
  EXPECT_EQ(shown["error"], updates::messages::nothing_staged);
}

// ---- Activations ----

}  // namespace
}  // namespace orvel::worker
