// The hub: its table, the stamp-checked cache, the transaction's save and
// failure rules, change waiting, statuses and the folder watcher.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/request.h"
#include "runtime/hub.h"
#include "tasks/task_ops.h"
#include "runtime/tests/support.h"
#include "base/state.h"
#include "base/fail.h"

namespace orvel::runtime {
namespace {

using testing_support::kNow;
using testing_support::read_file;
using testing_support::RuntimeTest;
using testing_support::write_file;
using workspace::Workspace;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Hubs : public RuntimeTest {
 protected:
  void SetUp() override {
    path = *resolve(path);
    ok(R"({"op":"snapshot"})");
    h = *hub(path);
    settle();
  }

  // Lets the watcher finish with the file's own events, which a loaded
  // machine may deliver late: waits on the hub's change signal until half a
  // second passes without one.
  void settle() {
    std::unique_lock lock(h->change_mutex);
    for (std::uint64_t seen = h->change_counter;; seen = h->change_counter) {
      if (!h->change.wait_for(lock, 500ms, [&] { return h->change_counter != seen; })) return;
    }
  }

  // Returns once the hub's revision has passed `revision`, waiting on its
  // change signal; false after ten seconds.
  bool until_past(std::uint64_t revision) {
    std::unique_lock lock(h->change_mutex);
    return h->change.wait_for(lock, 10s, [&] { return h->change_counter > revision; });
  }

  // Returns once `waiter` is blocked on the hub, so that what follows wakes
  // it rather than racing its start, or has already answered (a late event
  // of the set-up's write); false after ten seconds of neither.
  bool until_waiting(const std::future<Result<json::Value>>& waiter) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      {
        std::lock_guard lock(h->change_mutex);
        if (h->change_waiters > 0) return true;
      }
      if (waiter.wait_for(0s) == std::future_status::ready) return true;
      std::this_thread::yield();
    }
    return false;
  }

  // A workspace of its own, with one more list, written by "another editor".
  std::string edited_elsewhere(std::string_view name) {
    Workspace w = saved();
    auto created = w.create_list(name, "#0f936a");
    EXPECT_TRUE(created) << created.error();
    w.revision += 1;
    return *w.save();
  }

  std::size_t list_count() {
    auto answer = ok(R"({"op":"snapshot"})");
    return answer["lists"].size();
  }

  std::shared_ptr<Hub> h;
};

TEST_F(Hubs, ThreadsAskingAtOnceShareOneHub) {
  fs::path other = *resolve(dir / "other.json");
  std::vector<std::future<Hub*>> asks;
  for (int i = 0; i < 8; ++i)
    asks.push_back(std::async(std::launch::async, [&] { return hub(other).value().get(); }));
  Hub* first = asks.front().get();
  for (std::size_t i = 1; i < asks.size(); ++i) EXPECT_EQ(asks[i].get(), first);
}

// The transaction writes the file in pieces, each list's document text
// straight from its cache: the file is still exactly the workspace's text.
TEST_F(Hubs, ASavedFileIsTheWorkspacesTextByteForByte) {
  std::string expected;
  auto done = transact(path, kNow, [&](Workspace& w) -> Result<bool> {
    for (std::string_view name : {"Second", "Third"})
      if (auto made = w.create_list(name, "#0f936a"); !made) return pass(made);
    w.revision += 1;
    expected = *w.save();
    return false;
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(list_count(), 3u);
}

TEST_F(Hubs, AFileChangedBehindTheHubsBackIsReloaded) {
  ASSERT_EQ(list_count(), 1u);
  struct Case {
    std::string name;
    bool by_rename;
  } cases[] = {{"Rewritten", false}, {"Renamed over", true}};
  std::size_t lists = 1;
  for (const auto& c : cases) {
    std::string text = edited_elsewhere(c.name);
    if (c.by_rename) {
      write_file(dir / "elsewhere.json", text);
      fs::rename(dir / "elsewhere.json", path);
    } else {
      write_file(path, text);
    }
    EXPECT_EQ(list_count(), ++lists) << c.name;
  }
}

// Another process's save of one list: the reload decodes that list alone,
// and what every list reads is the file's.
TEST_F(Hubs, AReloadDecodesOnlyTheListsAnotherProcessChanged) {
  auto made = transact(path, kNow, [&](Workspace& w) -> Result<bool> {
    if (auto added = w.create_list("Second", "#0f936a"); !added) return pass(added);
    w.revision += 1;
    return false;
  });
  ASSERT_TRUE(made) << made.error();
  ok(R"({"op":"snapshot"})");  // every list decoded and read here
  Workspace elsewhere = saved();
  Draft d{.title = "From elsewhere", .description = "", .due_at = kNow + 60, .timezone = "UTC",
          .repeat = Repeat::none, .alarm = AlarmMode::on};
  ASSERT_TRUE(document::apply(*elsewhere.lists[1].document().value(), document::op::Create{d}, kNow));
  elsewhere.revision += 1;
  write_file(dir / "elsewhere.json", *elsewhere.save());
  fs::rename(dir / "elsewhere.json", path);

  std::vector<bool> decoded;
  auto read = transact(path, kNow, [&](Workspace& w) -> Result<bool> {
    for (const auto& list : w.lists) decoded.push_back(list.decoded());
    return false;
  });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(decoded, (std::vector<bool>{true, false})) << "the unchanged list kept, the changed one read anew";
  json::Value snapshot = ok(R"({"op":"snapshot"})");
  std::vector<std::string> titles;
  for (const auto& t : snapshot["tasks"]) titles.push_back(t["title"]);
  EXPECT_EQ(std::ranges::count(titles, "From elsewhere"), 1);
  EXPECT_EQ(snapshot["lists"].size(), 2u);
}

TEST_F(Hubs, ASameSizeSameTimeReplacementHasANewStamp) {
  auto before = file_stamp(path);
  ASSERT_TRUE(before);
  // Same bytes, same times, another inode.
  fs::copy_file(path, dir / "copy.json");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "copy.json").c_str(), times, 0), 0);
  fs::rename(dir / "copy.json", path);
  auto after = file_stamp(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size, before->size);
  EXPECT_EQ(after->modified_seconds, before->modified_seconds);
  EXPECT_EQ(after->modified_nanoseconds, before->modified_nanoseconds);
  EXPECT_NE(*after, *before);
  EXPECT_FALSE(file_stamp(dir / "missing.json"));
}

TEST_F(Hubs, AFileThatCannotBeLoadedAnswersItsSentenceAndStaysAsItWas) {
  auto good = read_file(path);
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string sentence;
  } cases[] = {
      {"not a workspace", [&] { write_file(path, "{\"version\":5"); }, ""},
      {"a folder in its place",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       },
       "The saved workspace is not a regular file. It has not been opened or replaced."},
      {"too large",
       [&] {
         write_file(path, "");
         fs::resize_file(path, 33554433);
       },
       "The saved workspace is too large. Keep it for recovery."},
      // Opened without blocking: nothing waits for a writer or reads for ever.
      {"a FIFO in its place",
       [&] {
         fs::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "The saved workspace is not a regular file. It has not been opened or replaced."},
      {"a link to a device",
       [&] {
         fs::remove(path);
         fs::create_symlink("/dev/zero", path);
       },
       "The saved workspace is not a regular file. It has not been opened or replaced."},
  };
  for (const auto& c : cases) {
    fs::remove_all(path);
    write_file(path, *good);
    ok(R"({"op":"snapshot"})");  // cached
    c.spoil();
    auto stamp = file_stamp(path);
    auto answer = run(R"({"op":"create_list","name":"Lost","colour":"#0f936a"})");
    ASSERT_FALSE(answer) << c.name;
    if (!c.sentence.empty()) {
      EXPECT_EQ(answer.error(), c.sentence) << c.name;
    }
    EXPECT_EQ(file_stamp(path), stamp) << c.name << ": the file must be left alone";
    EXPECT_FALSE(run(R"({"op":"native_state"})")) << c.name << ": nothing is served from the stale cache";
  }
}

TEST_F(Hubs, AFailedStepEmptiesTheCacheAndSavesNothing) {
  auto before = read_file(path);
  std::uint64_t signals = h->revision();
  auto failed = transaction(path, kNow, [](Workspace& w) -> Result<int> {
    w.timezone = "Changed/Only/In/Memory";
    w.revision += 1;
    return std::unexpected("refused");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused");
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(h->revision(), signals) << "a failed step signals nothing";
  auto zone = transaction(path, kNow, [](Workspace& w) -> Result<std::string> {
    return w.timezone;
  });
  ASSERT_TRUE(zone);
  EXPECT_NE(*zone, "Changed/Only/In/Memory");
}

TEST_F(Hubs, ARemovedFileIsMadeAgainAndALoadThatAsksForASaveIsSaved) {
  fs::remove(path);
  ok(R"({"op":"snapshot"})");
  EXPECT_TRUE(fs::exists(path)) << "the first-launch workspace is saved again";

  // A step that changes nothing still saves when told to.
  auto stamp = file_stamp(path);
  ASSERT_TRUE(transact(path, kNow, [](Workspace&) -> Result<bool> { return true; }));
  EXPECT_NE(file_stamp(path), stamp);
}

TEST_F(Hubs, TheFirstLaunchTakesTheFirstLocaleVariableThatHoldsText) {
  struct Case {
    const char* orvel;
    const char* all;
    const char* lang;
    std::string first_list;
  } cases[] = {
      {"  ", nullptr, "de_DE.UTF-8", "Meine Liste"},
      {"fr", nullptr, "de_DE.UTF-8", "Ma liste"},
      {nullptr, nullptr, nullptr, "My list"},
  };
  auto set = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  for (const auto& c : cases) {
    set("ORVEL_LOCALE", c.orvel);
    set("LC_ALL", c.all);
    set("LC_MESSAGES", nullptr);
    set("LANG", c.lang);
    fs::remove(path);
    auto answer = ok(R"({"op":"snapshot"})");
    ASSERT_EQ(answer["lists"].size(), 1u);
    EXPECT_EQ(answer["lists"][0]["name"], c.first_list) << (c.orvel ? c.orvel : "(unset)");
  }
  set("ORVEL_LOCALE", nullptr);
  set("LANG", nullptr);
}

TEST_F(Hubs, WaitingEndsOnASignalOrAtItsTimeout) {
  // The set-up's own write may reach the watcher late and end a first wait
  // early; a wait with nothing left to see runs to its timeout.
  std::uint64_t now = 0;
  auto start = std::chrono::steady_clock::now();
  Result<json::Value> timed_out;
  for (int attempt = 0; attempt < 5; ++attempt) {
    now = h->revision();
    start = std::chrono::steady_clock::now();
    timed_out = wait_change(path, *h, now, 50);
    ASSERT_TRUE(timed_out) << timed_out.error();
    if ((*timed_out)["runtimeRevision"] == now) break;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ((*timed_out)["runtimeRevision"], now);

  auto waiter = std::async(std::launch::async, [&] { return wait_change(path, *h, now, 25000); });
  ASSERT_TRUE(until_waiting(waiter));
  h->signal();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  auto woken = waiter.get();
  ASSERT_TRUE(woken) << woken.error();
  EXPECT_GT((*woken)["runtimeRevision"].get<std::uint64_t>(), now);

  // A revision ahead of the counter returns at once as well.
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_change(path, *h, h->revision() + 5, 25000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(Hubs, AWriteByAnotherEditorSignalsThroughTheWatcher) {
  // The set-up's own write may wake a first wait; each wait answers and the
  // next one picks up from it. The editor replaces the file whole, so no wait
  // can read it half written.
  std::uint64_t before = h->revision();
  auto waiter = std::async(std::launch::async, [&] { return wait_change(path, *h, before, 10000); });
  ASSERT_TRUE(until_waiting(waiter));
  write_file(dir / "elsewhere.json", edited_elsewhere("From outside"));
  fs::rename(dir / "elsewhere.json", path);
  std::uint64_t seen = before;
  std::size_t lists = 0;
  for (int wake = 0; wake < 5 && lists != 2; ++wake) {
    if (wake > 0)
      waiter = std::async(std::launch::async, [&] { return wait_change(path, *h, seen, 2000); });
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    auto answer = waiter.get();
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_GT((*answer)["runtimeRevision"].get<std::uint64_t>(), seen) << "a wait ran out unsignalled";
    seen = (*answer)["runtimeRevision"].get<std::uint64_t>();
    lists = (*answer)["snapshot"]["lists"].size();
  }
  EXPECT_EQ(lists, 2u);

  // Writes beside it do not count, once the watcher has seen every write of
  // the file itself. Touching the file afterwards queues one event behind
  // the unrelated ones, so its signal shows the watcher has read past them.
  settle();
  std::uint64_t settled = h->revision();
  write_file(dir / "unrelated.txt", "x");
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
  ASSERT_TRUE(until_past(settled));
  settle();
  EXPECT_EQ(h->revision(), settled + 1);
}

TEST_F(Hubs, OwnSaveSignalsOnceItsEchoNotAgain) {
  for (const char* zone : {"Europe/Paris", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    std::uint64_t before = h->revision();
    ok(std::string(R"({"op":"timezone","timezone":")") + zone + "\"}");
    settle();  // the watcher has seen the save by now
    EXPECT_EQ(h->revision(), before + 1);
  }
}

TEST_F(Hubs, StatusesSignalOnlyWhenTheyChange) {
  const std::string list = saved().lists.at(0).id;
  std::uint64_t r = h->revision();
  set_status(*h, list, "Offline.");
  set_status(*h, list, "Offline.");
  EXPECT_EQ(h->revision(), r + 1);
  set_status(*h, list, "Still offline.");
  set_status(*h, list, std::nullopt);
  set_status(*h, list, std::nullopt);
  EXPECT_EQ(h->revision(), r + 3);
  EXPECT_EQ(h->statuses.at(list), (SyncStatus{"synced", std::nullopt}));
}

// The native state carries no account status, so its changes wake the
// supervisor for its next cycle and no change waiter.
TEST_F(Hubs, TheAccountStatusWakesOnlyTheSupervisor) {
  const std::string key(kAccountStatus);
  std::uint64_t r = h->revision();
  (void)h->wake.wait_for(0ms);  // a permit left by the set-up
  for (const std::optional<std::string>& outcome :
       {std::optional<std::string>{}, std::optional<std::string>{"Offline."}, std::optional<std::string>{}}) {
    set_status(*h, key, outcome);
    EXPECT_TRUE(h->wake.wait_for(0ms)) << outcome.value_or("synced");
    set_status(*h, key, outcome);
    EXPECT_FALSE(h->wake.wait_for(0ms)) << "the same outcome again";
  }
  EXPECT_EQ(h->revision(), r);
  EXPECT_EQ(h->statuses.at(key), (SyncStatus{"synced", std::nullopt}));
}

TEST(Notifier, SignalsGivenWhileNobodyWaitsCountAsOne) {
  Notifier n;
  n.notify();
  n.notify();
  EXPECT_TRUE(n.wait_for(0ms));
  EXPECT_FALSE(n.wait_for(10ms));
}

}  // namespace
}  // namespace orvel::runtime
