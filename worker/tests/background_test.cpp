// Running without windows: the page's two choices, what the shell's close
// rule and the desktop hear of them, and the one notice on the first close.
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/background.h"
#include "worker/messages.h"
#include "worker/tests/worker_support.h"
#include "base/fail.h"

namespace orvel::worker {
namespace {

using desktop::MainClose;
using desktop::UiEvent;

class BackgroundTest : public testing::WorkerFixture {
 protected:
  // Starts with `settings` as the file, recording what the desktop is asked
  // and the notifications shown.
  Worker& start_with(std::string_view settings) {
    std::ofstream(settings_path(h.workspace)) << settings;
    Host host = h.host();
    host.start_at_login = [this](bool on, std::string reason, std::function<void(autostart::Outcome)> told) {
      asked.push_back(on);
      reasons.push_back(reason);
      if (answer_later) later = std::move(told);
      else told(autostart::Outcome{answer, failure});
    };
    host.post_notification = [this](const notifications::Notification& n) -> Result<void> {
      shown.push_back(n);
      return {};
    };
    return start(std::move(host));
  }
  // The rule the shell applies, with no shortcut bound, to what the worker
  // last posted; quit when it posted nothing.
  MainClose close_rule() {
    std::lock_guard lock(h.posted->mutex);
    UiEvent::Background last;
    for (auto& b : h.posted->of<UiEvent::Background>()) last = *b;
    return desktop::main_close(last.reminders_on, last.keep_running, false);
  }
  std::vector<bool> asked;
  std::vector<std::string> reasons;
  std::vector<notifications::Notification> shown;
  autostart::State answer = autostart::State::allowed;
  std::optional<std::string> failure;
  // Held back for the test to tell from a thread of its own.
  bool answer_later = false;
  std::function<void(autostart::Outcome)> later;
};

TEST_F(BackgroundTest, WithRemindersOnTheProgramStaysAndStartsAtLoginUntilSwitchedOff) {
  start_with(R"({"notifications_enabled":true})");
  EXPECT_EQ(close_rule(), MainClose::background);
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_EQ(reasons, std::vector<std::string>{"Orvel keeps running for your reminders"});
  EXPECT_EQ(ok(testing::main_page, {{"op", "background"}}),
            (json::Value{{"remindersOn", true}, {"keepRunning", true}, {"startAtLogin", true}, {"login", "allowed"}}));

  EXPECT_EQ(ok(testing::main_page, {{"op", "background"}, {"keep_running", false}})["keepRunning"], false);
  EXPECT_EQ(close_rule(), MainClose::quit);
  EXPECT_EQ(asked, std::vector<bool>{true});  // starting at login did not change
  ok(testing::main_page, {{"op", "background"}, {"start_at_login", false}});
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  auto saved = read_settings(settings_path(h.workspace));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->keep_running);
  EXPECT_FALSE(saved->start_at_login);

  // Reminders off: neither applies any more, whatever was chosen.
  ok(testing::main_page, {{"op", "background"}, {"keep_running", true}, {"start_at_login", true}});
  EXPECT_EQ(asked, (std::vector<bool>{true, false, true}));
  ok(testing::main_page, {{"op", "notifications"}, {"enabled", false}});
  EXPECT_EQ(close_rule(), MainClose::quit);
  EXPECT_EQ(asked, (std::vector<bool>{true, false, true, false}));
}

TEST_F(BackgroundTest, WithRemindersOffNothingIsAskedAtStartUp) {
  start_with("{}");
  EXPECT_EQ(close_rule(), MainClose::quit);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(ok(testing::main_page, {{"op", "background"}})["login"], nullptr);
}

TEST_F(BackgroundTest, TheDesktopsRefusalIsWhatThePageReads) {
  answer = autostart::State::refused;
  start_with(R"({"notifications_enabled":true})");
  EXPECT_EQ(ok(testing::main_page, {{"op", "background"}})["login"], "refused");
}

// A failure that comes before any page is ready is shown to the first one
// that loads.
TEST_F(BackgroundTest, ALoginFailureReachesAPageThatLoadsLater) {
  for (bool from_another_thread : {false, true}) {
    SCOPED_TRACE(from_another_thread ? "told later by another thread" : "told at once");
    worker.reset();
    h.posted->events.clear();
    answer = autostart::State::unavailable;
    failure = "Orvel could not reach the folder of programs started at login. Orvel will not start when you log in.";
    answer_later = from_another_thread;
    start_with(R"({"notifications_enabled":true})");
    if (from_another_thread) {
      ASSERT_TRUE(later);
      std::thread([&] { later(autostart::Outcome{answer, failure}); }).join();
      worker->tick();
    }
    ok(testing::main_page, {{"op", "host_ready"}});
    auto errors = h.posted->dispatched("orvel:error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, desktop::Surface::main);
    EXPECT_EQ(errors[0].detail, (json::Value{{"message", *failure}}));
    EXPECT_EQ(ok(testing::main_page, {{"op", "background"}})["login"], "unavailable");
  }
}

TEST_F(BackgroundTest, BadChoicesAreRefusedAndChangeNothing) {
  start_with(R"({"notifications_enabled":true})");
  for (json::Value command : {json::Value{{"op", "background"}, {"keep_running", "no"}},
                              json::Value{{"op", "background"}, {"start_at_login", 0}}})
    EXPECT_EQ(refused(testing::main_page, command), messages::invalid_command) << command.dump();
  EXPECT_TRUE(worker->settings().keep_running);
  EXPECT_TRUE(worker->settings().start_at_login);
}

TEST_F(BackgroundTest, TheFirstCloseIntoTheBackgroundIsToldOnceAcrossRestarts) {
  start_with(R"({"notifications_enabled":true})");
  EXPECT_EQ(ok({}, {{"op", "background_closed"}}), (json::Value{{"told", true}}));
  EXPECT_EQ(ok({}, {{"op", "background_closed"}}), (json::Value{{"told", false}}));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Orvel keeps running for your reminders");
  EXPECT_EQ(shown[0].body, "To quit, open Orvel and press Ctrl+Q, or choose Quit Orvel in Settings.");

  // What was saved is what the next run starts with.
  auto saved = read_settings(settings_path(h.workspace));
  ASSERT_TRUE(saved && saved->background_told);
  worker.reset();
  start_with(encode_settings(*saved));
  EXPECT_EQ(ok({}, {{"op", "background_closed"}}), (json::Value{{"told", false}}));
  EXPECT_EQ(shown.size(), 1u);
}

// Settings → Appearance: the choice is saved, and the shell hears of it at
// start-up and after each change, not after saves that left it alone.
TEST_F(BackgroundTest, TheAppearanceChoiceIsSavedAndToldToTheShellWhenItChanges) {
  start_with(R"({"appearance":"dark"})");
  auto told = [&] {
    std::lock_guard lock(h.posted->mutex);
    std::vector<desktop::AppearanceChoice> out;
    for (auto* e : h.posted->of<desktop::UiEvent::AppearanceChosen>()) out.push_back(e->choice);
    return out;
  };
  EXPECT_EQ(told(), std::vector{desktop::AppearanceChoice::dark});
  EXPECT_EQ(ok(testing::main_page, {{"op", "appearance"}}), (json::Value{{"choice", "dark"}}));
  EXPECT_EQ(ok(testing::main_page, {{"op", "appearance"}, {"choice", "light"}}), (json::Value{{"choice", "light"}}));
  ok(testing::main_page, {{"op", "background"}, {"keep_running", false}});
  EXPECT_EQ(told(), (std::vector{desktop::AppearanceChoice::dark, desktop::AppearanceChoice::light}));
  auto saved = read_settings(settings_path(h.workspace));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->appearance, desktop::AppearanceChoice::light);

  for (json::Value choice : {json::Value("Dark"), json::Value(1), json::Value("")})
    EXPECT_EQ(refused(testing::main_page, {{"op", "appearance"}, {"choice", choice}}), messages::invalid_command)
        << choice.dump();
  EXPECT_EQ(worker->settings().appearance, desktop::AppearanceChoice::light);
}

}  // namespace
}  // namespace orvel::worker
