#include "update/updater.h"

#include <gtest/gtest.h>

#include "update/messages.h"
#include "update/tests/loopback.h"
#include "base/fail.h"

namespace orvel::updates {
namespace {

using testing::Reply;
using testing::Scratch;
using testing::Server;

Candidate candidate(std::string version, std::string name = "a.tar", std::string_view content = "bytes") {
  return Candidate{std::move(name), *Version::parse(version), content.size(), testing::sha256(content)};
}

// An updater over a scratch folder whose jobs report into an inbox, with
// settings saves that succeed unless told otherwise.
struct Fixture {
  Scratch scratch;
  testing::Inbox inbox;
  Preferences preferences;
  std::optional<std::string> save_error;
  int saves = 0;
  std::chrono::steady_clock::time_point now{};
  Updater updater{scratch.folder(), inbox.sender(), preferences};
  std::uint64_t next_id = 0;

  // `kept` as the settings file gave them at start-up.
  explicit Fixture(Preferences kept = {true, false, std::nullopt, std::nullopt}) : preferences(kept) {
    updater.set_clocks([this] { return now; }, [] { return std::int64_t{1'800'000'000}; });
  }

  bool receive(const Message& message) { return updater.receive(message, preferences, save()); }

  SaveSettings save() {
    return [this]() -> Result<void> {
      ++saves;
      if (save_error) return std::unexpected(*save_error);
      return {};
    };
  }

  // Runs a launch job to its end, then answers it with `result` instead of
  // what it sent.
  bool finish_with(Message::Body result) {
    updater.start(Job::restore());
    std::uint64_t id = ++next_id;
    inbox.result(id);
    return receive(Message{id, std::move(result)});
  }
  bool finish_with_selection(Selection selection) { return finish_with(JobResult(Checked{std::move(selection)})); }

  std::string state() const { return updater.snapshot()["state"].get<std::string>(); }
  json::Value error() const { return updater.snapshot()["error"]; }
};

TEST(Updater, StartsIdleAndShowsItsState) {
  Fixture f;
  EXPECT_EQ(f.updater.snapshot(), (json::Value{{"enabled", true}, {"currentVersion", "0.2.1"}, {"latestVersion", nullptr},
                                               {"state", "idle"}, {"downloadedBytes", 0}, {"totalBytes", 0},
                                               {"automaticChecks", true}, {"automaticDownloads", false},
                                               {"error", nullptr}}));
  f.updater.start(Job::restore());
  EXPECT_EQ(f.state(), "checking");
  EXPECT_TRUE(f.receive(f.inbox.result(1)));
  EXPECT_EQ(f.state(), "idle");
  EXPECT_FALSE(f.updater.running());
}

TEST(Updater, FollowsTheCheckedReleases) {
  Fixture f;
  ASSERT_TRUE(f.finish_with_selection(Current{}));
  EXPECT_EQ(f.state(), "current");
  EXPECT_EQ(f.updater.snapshot()["latestVersion"], "0.2.1");

  ASSERT_TRUE(f.finish_with_selection(Newer{candidate("0.3.0+build.1")}));
  EXPECT_EQ(f.state(), "available");
  EXPECT_EQ(f.updater.snapshot()["latestVersion"], "0.3.0+build.1");
  EXPECT_EQ(f.updater.snapshot()["totalBytes"], 5);

  struct Step {
    const char* what;
    Selection found;
    std::string state;
    json::Value error;
  };
  std::vector<Step> steps = {
      {"the same archive again", Newer{candidate("0.3.0+build.1")}, "available", nullptr},
      {"a lower version", Newer{candidate("0.2.9")}, "error", messages::older_release},
      {"nothing newer", Current{}, "error", messages::older_release},
      {"another archive of the same version", Newer{candidate("0.3.0", "b.tar")}, "error", messages::archive_changed},
      {"the same version, other bytes", Newer{candidate("0.3.0", "a.tar", "other")}, "error", messages::archive_changed},
      {"a higher version", Newer{candidate("0.4.0")}, "available", nullptr},
  };
  for (auto& step : steps) {
    ASSERT_TRUE(f.finish_with_selection(std::move(step.found))) << step.what;
    EXPECT_EQ(f.state(), step.state) << step.what;
    EXPECT_EQ(f.error(), step.error) << step.what;
  }
  // A failure keeps what the last good check found.
  EXPECT_EQ(f.updater.snapshot()["latestVersion"], "0.4.0");

  ASSERT_TRUE(f.finish_with_selection(Unavailable{}));
  EXPECT_EQ(f.state(), "unavailable");
  EXPECT_EQ(f.updater.snapshot()["latestVersion"], nullptr);
  f.updater.download();
  EXPECT_EQ(f.state(), "error");
  EXPECT_EQ(f.error(), messages::check_first);
  EXPECT_FALSE(f.updater.running());
}

TEST(Updater, IgnoresStaleAndOutOfRangeMessages) {
  Server server;
  server.route("/downloads/a.tar", Reply{200, {}, "bytes", true, true});
  Fixture f;
  ASSERT_TRUE(f.finish_with_selection(Newer{candidate("0.3.0")}));
  EXPECT_FALSE(f.receive(Message{f.next_id, Progress{1}})) << "no job runs";
  f.updater.download();
  ASSERT_EQ(f.state(), "downloading");
  std::uint64_t id = ++f.next_id;
  struct Case {
    Message message;
    bool changes;
    std::uint64_t downloaded;
  };
  std::vector<Case> cases = {
      {{id, Progress{3}}, true, 3},   {{id, Progress{3}}, false, 3}, {{id, Progress{2}}, false, 3},
      {{id, Progress{6}}, false, 3},  {{id + 9, Progress{4}}, false, 3},
      {{id - 1, JobResult(Restored{})}, false, 3}, {{id, Progress{5}}, true, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.receive(c.message), c.changes);
    EXPECT_EQ(f.updater.snapshot()["downloadedBytes"], c.downloaded);
  }
  // A failed save moves the state away from "downloading"; progress is then ignored.
  f.save_error = "Desktop preferences could not be saved.";
  auto answer = f.updater.serve(Command{Command::Op::configure, false, true}, f.preferences, f.save());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["state"], "error");
  EXPECT_EQ((*answer)["error"], "Desktop preferences could not be saved.");
  EXPECT_EQ((*answer)["automaticChecks"], true);
  EXPECT_EQ(f.preferences, (Preferences{true, false, std::nullopt, *Version::parse("0.3.0")}));
  EXPECT_FALSE(f.receive(Message{id, Progress{5}}));
  EXPECT_EQ(f.updater.restart().error(), messages::wait_for_job);
  f.updater.cancel();
  EXPECT_FALSE(f.receive(Message{id, JobResult(std::unexpected(std::string("late")))}));
  EXPECT_EQ(f.updater.restart().error(), messages::nothing_staged);
}

TEST(Updater, ChecksDailyAndNotesTheAttempt) {
  Server server;
  server.route("/downloads/updates.json", Reply{200, {}, testing::manifest({})});
  Fixture f;
  EXPECT_TRUE(f.updater.tick(f.preferences, f.save()));
  EXPECT_EQ(f.preferences.last_attempt, 1'800'000'000);
  EXPECT_EQ(f.state(), "checking");
  EXPECT_TRUE(f.receive(f.inbox.result(1)));
  EXPECT_EQ(f.state(), "unavailable");

  f.now += kCheckEvery - std::chrono::seconds(1);
  EXPECT_FALSE(f.updater.tick(f.preferences, f.save()));
  f.now += std::chrono::seconds(1);
  f.save_error = "Desktop preferences could not be saved.";
  f.preferences.last_attempt = 5;
  EXPECT_TRUE(f.updater.tick(f.preferences, f.save()));
  EXPECT_EQ(f.preferences.last_attempt, 5) << "a failed save puts the old value back";
  EXPECT_EQ(f.state(), "error");
  EXPECT_FALSE(f.updater.running());

  f.now += kCheckEvery;
  f.preferences.automatic_checks = false;
  EXPECT_FALSE(f.updater.tick(f.preferences, f.save()));
  EXPECT_EQ(f.saves, 2);
}

// Nothing installs an archive here, so none is fetched unasked: with
// automatic downloads on, a newer release waits for the person.
TEST(Updater, DownloadsANewerReleaseOnlyWhenAskedAndAsksForAManualInstall) {
  const std::string content = "the release archive";
  Server server;
  server.route("/downloads/updates.json",
               Reply{200, {}, testing::manifest({testing::archive("orvel.tar.gz", "0.2.2", content)})});
  server.route("/downloads/orvel.tar.gz", Reply{200, {}, content});
  Fixture f;
  ASSERT_TRUE(f.updater.serve(Command{Command::Op::configure, true, true}, f.preferences, f.save()));
  EXPECT_EQ(f.preferences, (Preferences{true, true, std::nullopt, std::nullopt}));
  auto archive_requests = [&] {
    int n = 0;
    for (const auto& request : server.requests()) n += request.starts_with("GET /downloads/orvel.tar.gz ");
    return n;
  };
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(f.updater.serve(Command{Command::Op::check}, f.preferences, f.save()));
    EXPECT_TRUE(f.receive(f.inbox.result(++f.next_id)));
    EXPECT_EQ(f.state(), "available") << "the check alone downloads nothing";
    EXPECT_FALSE(f.updater.running());
    ASSERT_TRUE(f.updater.serve(Command{Command::Op::download}, f.preferences, f.save()));
    EXPECT_EQ(f.state(), "downloading");
    EXPECT_TRUE(f.receive(f.inbox.result(++f.next_id)));
    auto state = f.updater.snapshot();
    EXPECT_EQ(state["state"], "error");
    EXPECT_EQ(state["error"],
              "Automatic installation is available only in a writable macOS application bundle. Install this "
              "platform's release manually.");
    EXPECT_EQ(state["latestVersion"], "0.2.2");
    EXPECT_EQ(state["totalBytes"], content.size());
  }
  EXPECT_EQ(archive_requests(), 1) << "a verified archive is not fetched again";
  EXPECT_EQ(f.scratch.names(), std::vector<std::string>{hex(testing::sha256(content)) + "-orvel.tar.gz"});
  EXPECT_EQ(f.preferences.highest_verified, *Version::parse("0.2.2")) << "the verified version is kept";
}

// The highest verified version outlives the process: an older manifest,
// validly signed and replayed after a restart, is refused.
TEST(Updater, RefusesAnOlderReleaseThanAnyVerifiedBeforeARestart) {
  const std::string refusal = "The signed release is older than a previously checked update.";
  Preferences kept;
  {
    Fixture first;
    ASSERT_TRUE(first.finish_with_selection(Newer{candidate("0.4.0")}));
    EXPECT_EQ(first.state(), "available");
    EXPECT_EQ(first.saves, 1);
    kept = first.preferences;
    ASSERT_EQ(kept.highest_verified, *Version::parse("0.4.0"));
  }
  Fixture restarted(kept);
  ASSERT_TRUE(restarted.finish_with_selection(Newer{candidate("0.3.0")}));
  EXPECT_EQ(restarted.state(), "error");
  EXPECT_EQ(restarted.error(), refusal);
  restarted.updater.download();
  EXPECT_EQ(restarted.error(), "Check for a compatible newer release before downloading.") << "nothing to fetch";
  ASSERT_TRUE(restarted.finish_with_selection(Current{}));
  EXPECT_EQ(restarted.error(), refusal) << "nor is the running version the newest any more";
  ASSERT_TRUE(restarted.finish_with_selection(Newer{candidate("0.4.0")}));
  EXPECT_EQ(restarted.state(), "available") << "the same release again is fine";
  EXPECT_EQ(restarted.saves, 0) << "and needs no save";

  // A higher version whose record cannot be saved is still offered, and the
  // failure says why.
  restarted.save_error = "Desktop preferences could not be saved.";
  ASSERT_TRUE(restarted.finish_with_selection(Newer{candidate("0.5.0")}));
  EXPECT_EQ(restarted.error(), "Desktop preferences could not be saved.");
  EXPECT_EQ(restarted.updater.snapshot()["latestVersion"], "0.5.0");
  EXPECT_EQ(restarted.preferences.highest_verified, *Version::parse("0.4.0"));
}

TEST(Command, ReadsOnlyTheListedKeys) {
  struct Case {
    const char* text;
    bool valid;
  };
  std::vector<Case> cases = {
      {R"({"op":"updates_get"})", true},
      {R"({"op":"updates_check"})", true},
      {R"({"op":"updates_download"})", true},
      {R"({"op":"updates_restart"})", true},
      {R"({"op":"updates_configure","automatic_checks":false,"automatic_downloads":true})", true},
      {R"({"op":"updates_configure","automatic_checks":false})", false},
      {R"({"op":"updates_configure","automatic_checks":false,"automatic_downloads":1})", false},
      {R"({"op":"updates_configure","automatic_checks":false,"automatic_downloads":true,"x":1})", false},
      {R"({"op":"updates_get","x":1})", false},
      {R"({"op":"updates_install"})", false},
      {R"({"op":1})", false},
      {R"({})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    auto command = Command::parse(*json::parse(c.text));
    EXPECT_EQ(testing::error_of(command), c.valid ? "" : messages::command_invalid) << c.text;
  }
  auto configure = Command::parse(*json::parse(R"({"op":"updates_configure","automatic_checks":false,"automatic_downloads":true})"));
  EXPECT_EQ(configure->op, Command::Op::configure);
  EXPECT_FALSE(configure->automatic_checks);
  EXPECT_TRUE(configure->automatic_downloads);
}

TEST(Updater, TakesTheInstallationErrorOnce) {
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::string> expected;
    bool kept;
  };
  std::string split = std::string(8191, 'a') + "é" + "rest";
  std::vector<Case> cases = {
      {"a short message", "Installation failed.", "Installation failed.", false},
      {"a long message", std::string(9000, 'm'), std::string(8192, 'm'), false},
      {"a cut inside a character", split, std::nullopt, true},
      {"invalid UTF-8", "\xff", std::nullopt, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::filesystem::create_directories(f.scratch.folder());
    testing::write_file(f.scratch.folder() / "install-error.txt", c.content);
    EXPECT_EQ(f.updater.take_installation_error(), c.expected) << c.what;
    EXPECT_EQ(std::filesystem::exists(f.scratch.folder() / "install-error.txt"), c.kept) << c.what;
  }
  Fixture f;
  EXPECT_EQ(f.updater.take_installation_error(), std::nullopt) << "nothing there";
  std::filesystem::create_directories(f.scratch.folder());
  testing::write_file(f.scratch.root / "message.txt", "linked");
  std::filesystem::create_symlink(f.scratch.root / "message.txt", f.scratch.folder() / "install-error.txt");
  EXPECT_EQ(f.updater.take_installation_error(), std::nullopt) << "a link";
  EXPECT_TRUE(std::filesystem::exists(f.scratch.root / "message.txt"));
}

}  // namespace
}  // namespace orvel::updates
