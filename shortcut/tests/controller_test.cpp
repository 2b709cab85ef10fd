// The controller's rules without a display or a portal: the backend choice,
// start-up refusals, view requests, and the portal results fed in by hand
// (the sessions it starts find no bus here and their own results are never
// handed back).
#include "shortcut/controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shortcut/messages.h"
#include "shortcut/internal/preferences.h"
#include "shortcut/tests/faults.h"
#include "shortcut/tests/support.h"

namespace orvel::shortcuts {
namespace {

using testing::put;
using testing::slurp;

// The native backend needs three things at once: the first field false, no Wayland display or an
// empty one, and a session type equal to x11 in either case. The type is not trimmed, so "x11 "
// with its blank goes to the portal, as do an unset and an unknown type.
TEST(BackendChoice, X11OnlyInAConfirmedX11Session) {
  struct Case {
    DesktopSession session;
    bool portal;
  };
  const std::vector<Case> cases = {
      {{false, std::nullopt, "x11"}, false},
      {{false, "", "X11"}, false},
      {{false, std::nullopt, "x11 "}, true},
      {{true, std::nullopt, "x11"}, true},
      {{false, "wayland-0", "x11"}, true},
      {{false, std::nullopt, "wayland"}, true},
      {{false, std::nullopt, std::nullopt}, true},
      {{false, std::nullopt, ""}, true},
      {{false, std::nullopt, "tty"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session.session_type_env.value_or("(unset)") + " / " + c.session.wayland_env.value_or("(unset)"));
    EXPECT_EQ(use_portal(c.session), c.portal);
  }
}

// Gives each test a folder with the workspace and preference paths in it, and a recorder that
// takes the events the controller posts. Tests play the portal themselves by calling prepared,
// portal_changed and portal_stopped with a generation number.
class ControllerTest : public testing::Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    workspace_ = dir_ / "workspace.json";
    // The name preference_path derives: the extension of workspace.json is replaced by
    // quick-add.json.
    file_ = dir_ / "workspace.quick-add.json";
    // Sessions started here must not find a real desktop's bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvel-bus", 1);
  }

  // The session values alone pick the backend, by the rule tested above. A native controller is
  // still created when its display cannot be opened; it then reports itself unavailable.
  Result<Controller> make(bool portal) {
    Options options;
    options.session = portal ? DesktopSession{false, "wayland-0", "wayland"} : DesktopSession{false, std::nullopt, "x11"};
    options.x_display = ":9999";  // no X server there
    return Controller::create(workspace_, recorder_.proxy(), std::move(options));
  }

  // Folds the three outcomes of a request into one JSON value, so that tests can compare them
  // directly. A failed result becomes "refused", an empty one "deferred", meaning that the answer
  // comes later as a Reply event, and otherwise the status itself is returned. The request number
  // comes back in that Reply's route.
  static json::Value set(Controller& c, const json::Value& command, std::uint64_t request = 7) {
    auto answer = c.set(command, {"page-1", request, "main"});
    if (!answer) return json::Value{{"refused", answer.error()}};
    if (!*answer) return json::Value{{"deferred", true}};
    return **answer;
  }

  // A portal controller past its start-up check.
  Controller checked_portal() {
    // EXPECT rather than ASSERT, because the ASSERT macros only work in functions that return
    // void.
    auto c = make(true);
    EXPECT_TRUE(c);
    // The start-up check is generation 1, so the first binding a test asks for is generation 2.
    c->prepared({PortalPrepared::Available{}, 1, true}, false);
    return std::move(*c);
  }

  // Asks for `chord` and answers the request with a grant of `trigger`.
  void grant(Controller& c, const char* chord, std::uint64_t generation, const char* trigger,
             bool quitting = false) {
    // A failure here leaves only this helper, not the calling test. On success a Reply is left in
    // the recorder, and the caller has to take it before it can read a later one.
    ASSERT_EQ(set(c, {{"shortcut", chord}}), (json::Value{{"deferred", true}}));
    c.prepared({PortalPrepared::Granted{trigger}, generation, true}, quitting);
  }

  testing::Recorder recorder_;
  std::filesystem::path workspace_, file_;
};

// A file it cannot trust no longer ends start-up: the shortcut starts off,
// the file stays for recovery and its sentence is in the status until the
// person saves a new choice.
TEST_F(ControllerTest, AnUnusablePreferenceStartsWithTheShortcutOffAndStaysAsItWas) {
  // The first file is blank and so not JSON either, but its size is refused before parsing. The
  // second fails on the unknown key, even though its value is null. The third is a well-formed
  // record whose chord the parser refuses.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(4097, ' '), "The quick-entry shortcut preference is too large. It has been kept for recovery."},
      {R"({"shortcut":null,"also":null})",
       "The quick-entry shortcut preference is invalid. It has been kept for recovery."},
      {R"({"shortcut":"Control+F0"})", "That physical key is not supported for a global shortcut."},
  };
  for (bool portal : {false, true})
    for (const auto& [bytes, sentence] : cases) {
      SCOPED_TRACE(sentence + (portal ? " (portal)" : " (x11)"));
      put(file_, bytes);
      auto c = make(portal);
      ASSERT_TRUE(c) << c.error();
      EXPECT_EQ(c->refused(), sentence);
      json::Value status = c->status();
      EXPECT_EQ(status["shortcut"], nullptr);
      EXPECT_EQ(status["registered"], false);
      EXPECT_EQ(status["preferenceError"], sentence);
      EXPECT_TRUE(status.contains("error"));
      if (portal) {
        EXPECT_EQ(status["pending"], true) << "only the availability check runs";
      }
      // Start-up must not write over the refused file, or there would be nothing left to recover.
      EXPECT_EQ(slurp(file_), bytes);
      // The portal controller stops here, as its start-up check is still unanswered.
      if (portal) continue;
      // Switching off is a choice: it is saved and the refusal is over.
      json::Value off = set(*c, {{"shortcut", nullptr}});
      EXPECT_FALSE(off.contains("preferenceError")) << off.dump();
      EXPECT_EQ(slurp(file_), R"({"shortcut":null})");
    }
}

TEST_F(ControllerTest, ViewRequestsAreCheckedBeforeAnythingHappens) {
  // This controller has no key grabs either. Getting the sentences below instead of the one about
  // unavailable grabs shows that the request is checked first.
  auto c = make(false);
  ASSERT_TRUE(c);
  const std::vector<std::pair<json::Value, std::string_view>> cases = {
      {json::Value::object(), messages::choose_shortcut},
      {json::Value{{"shortcut", 5}}, messages::choose_shortcut},
      {json::Value{{"shortcut", json::Value::array()}}, messages::choose_shortcut},
      {json::Value{{"shortcut", "KeyK"}}, messages::chord_incomplete},
      {json::Value{{"shortcut", "Shift+KeyK"}}, messages::chord_needs_main_modifier},
  };
  for (const auto& [command, sentence] : cases) {
    SCOPED_TRACE(command.dump());
    EXPECT_EQ(set(*c, command), (json::Value{{"refused", sentence}}));
  }
  // An empty object is refused and not taken as null, so leaving out the key never switches the
  // shortcut off or writes a file.
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(ControllerTest, WithoutTheKeyGrabServiceOnlySwitchingOffWorks) {
  put(file_, R"({"shortcut":"Control+Alt+KeyK"})");
  auto c = make(false);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->available());
  // The saved chord stays the choice although nothing could be registered. The whole object is
  // compared, so an extra member such as "pending" or "trigger" would fail too.
  EXPECT_EQ(c->status(), (json::Value{{"shortcut", "Control+Alt+KeyK"},
                                      {"available", false},
                                      {"registered", false},
                                      {"backend", "native"},
                                      {"physicalKeys", true},
                                      {"error", std::string(messages::grabs_unavailable_prefix) +
                                                    std::string(messages::x_no_display)}}));

  // A well-formed request is answered with a status that carries the error, not with a refusal,
  // and the old choice stays in it and in the file.
  json::Value refused = set(*c, {{"shortcut", "Control+KeyJ"}});
  EXPECT_EQ(refused["error"], messages::grabs_unavailable);
  EXPECT_EQ(refused["shortcut"], "Control+Alt+KeyK");
  EXPECT_EQ(slurp(file_), R"({"shortcut":"Control+Alt+KeyK"})");

  json::Value off = set(*c, {{"shortcut", nullptr}});
  EXPECT_EQ(off["shortcut"], nullptr);
  EXPECT_FALSE(off.contains("error"));
  EXPECT_EQ(slurp(file_), kPreferenceOff);
  // The answer to the view is also broadcast, so the last status recorded equals it.
  EXPECT_EQ(recorder_.statuses().back(), off);
}

TEST_F(ControllerTest, PortalStartsWithACheckAndBindsWhatAViewAsks) {
  auto c = make(true);
  ASSERT_TRUE(c);
  json::Value start = c->status();
  EXPECT_EQ(start, (json::Value{{"shortcut", nullptr},
                                {"available", false},
                                {"registered", false},
                                {"backend", "xdg-global-shortcuts"},
                                {"physicalKeys", false},
                                {"pending", true},
                                {"notice", messages::portal_notice},
                                {"trigger", nullptr}}));
  // While the check is pending a valid chord is turned away. The chord is parsed before that, so
  // the misspelled one on the next line gets its own sentence.
  EXPECT_EQ(set(*c, {{"shortcut", "Control+KeyK"}}), (json::Value{{"refused", messages::request_pending}}));
  EXPECT_EQ(set(*c, {{"shortcut", "Control+Keyk"}}), (json::Value{{"refused", messages::chord_key}}));

  c->prepared({PortalPrepared::Available{}, 1, true}, false);
  EXPECT_TRUE(c->available());
  EXPECT_FALSE(c->status()["pending"]);

  // Starts generation 2. The modifiers are given out of order, and the status and file below hold
  // the canonical text.
  EXPECT_EQ(set(*c, {{"shortcut", "Alt+Control+KeyK"}}), (json::Value{{"deferred", true}}));
  EXPECT_TRUE(c->status()["pending"]);
  // A late answer of another session changes nothing and answers nobody.
  c->prepared({PortalPrepared::Granted{"Ctrl+Alt+K"}, 1, true}, false);
  EXPECT_TRUE(c->status()["pending"]);
  EXPECT_FALSE(recorder_.next<Reply>(std::chrono::milliseconds(0)));

  // The compositor may grant other keys than the proposed ones. The status then shows both: the
  // chosen chord as "shortcut" and the granted keys as "trigger".
  c->prepared({PortalPrepared::Granted{"Super+K"}, 2, true}, false);
  auto reply = recorder_.next<Reply>();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->route, (ReplyRoute{"page-1", 7, "main"}));
  EXPECT_EQ(reply->status["shortcut"], "Control+Alt+KeyK");
  EXPECT_EQ(reply->status["trigger"], "Super+K");
  EXPECT_EQ(reply->status["registered"], true);
  EXPECT_EQ(reply->status["pending"], false);
  EXPECT_EQ(slurp(file_), R"({"shortcut":"Control+Alt+KeyK"})");
  // Activations count only from the generation that holds the binding, so one still on its way
  // from the check session is ignored.
  EXPECT_TRUE(c->accepts_activation(2));
  EXPECT_FALSE(c->accepts_activation(1));
  EXPECT_EQ(recorder_.statuses().back(), reply->status);
}

TEST_F(ControllerTest, PortalFailuresKeepTheBindingInForce) {
  Controller c = checked_portal();
  grant(c, "Control+KeyK", 2, "Ctrl+K");

  // A refused change keeps the old chord and its binding.
  ASSERT_EQ(set(c, {{"shortcut", "Control+KeyJ"}}), (json::Value{{"deferred", true}}));
  // The change ran as generation 3. Its failure ends only that attempt, and generation 2 goes on
  // holding the binding.
  c.prepared({PortalPrepared::Failed{"The GlobalShortcuts binding was not granted: no"}, 3, true}, false);
  // Replies come out in the order they were posted, so this one has to be taken before the one for
  // the failed change.
  ASSERT_TRUE(recorder_.next<Reply>());  // the grant's answer
  json::Value kept = recorder_.next<Reply>()->status;
  EXPECT_EQ(kept["shortcut"], "Control+KeyK");
  EXPECT_EQ(kept["registered"], true);
  EXPECT_EQ(kept["error"], "The GlobalShortcuts binding was not granted: no");

  // The same chord again clears the error at once, without a new request.
  json::Value again = set(c, {{"shortcut", "Control+KeyK"}});
  EXPECT_FALSE(again.contains("error"));
  EXPECT_EQ(again["pending"], false);

  // Switching off fails to save: binding and chord stay.
  {
    // The write fails before the file is replaced, so save reads back the old bytes and returns
    // the first error without a restoring write. The real calls return at the end of the block.
    testing::FailingRenames faults(2);
    json::Value off = set(c, {{"shortcut", nullptr}});
    EXPECT_EQ(off["shortcut"], "Control+KeyK");
    EXPECT_EQ(off["registered"], true);
    EXPECT_TRUE(off["error"].get<std::string>().starts_with("Could not replace the quick-entry shortcut: ")) << off;
  }
  EXPECT_EQ(slurp(file_), R"({"shortcut":"Control+KeyK"})");

  // A granted change whose save fails is dropped.
  {
    testing::FailingRenames faults(2);
    // Generation 4, not 5: repeating the chord in force and switching off started no session.
    grant(c, "Control+KeyL", 4, "Ctrl+L");
  }
  json::Value unsaved = recorder_.next<Reply>()->status;
  EXPECT_EQ(unsaved["shortcut"], "Control+KeyK");
  EXPECT_EQ(unsaved["trigger"], "Ctrl+K");
  // The session of the unsaved grant is given up, and the earlier one still delivers.
  EXPECT_TRUE(c.accepts_activation(2));
}

TEST_F(ControllerTest, CompositorChangesApplyToTheLiveGenerationOnly) {
  Controller c = checked_portal();
  grant(c, "Control+KeyK", 2, "Ctrl+K");
  // Takes out the broadcasts made so far, so the check for none below sees only what the next two
  // calls cause.
  recorder_.statuses();

  c.portal_changed(1, "F12");
  c.portal_changed(2, "Ctrl+K");  // unchanged: no broadcast
  EXPECT_TRUE(recorder_.statuses().empty());
  c.portal_changed(2, "Ctrl+Shift+K");
  EXPECT_EQ(recorder_.statuses().back()["trigger"], "Ctrl+Shift+K");

  // The result tells whether the live session was the one that ended; a stop from an older
  // generation changes nothing.
  EXPECT_FALSE(c.portal_stopped(1, "old"));
  EXPECT_TRUE(c.portal_stopped(2, std::string(messages::portal_removed)));
  json::Value s = c.status();
  EXPECT_EQ(s["registered"], false);
  EXPECT_EQ(s["available"], false);
  // Losing the session does not undo the choice. The chord stays in the status, unregistered and
  // with the reason as its error.
  EXPECT_EQ(s["shortcut"], "Control+KeyK");
  EXPECT_EQ(s["error"], messages::portal_removed);
  EXPECT_FALSE(c.accepts_activation(2));
}

TEST_F(ControllerTest, QuittingWhileAPortalRequestWaitsAnswersWithoutChanging) {
  Controller c = checked_portal();
  // The portal grants the keys, but the last argument says the program is quitting. The waiting
  // view still gets its Reply, while the grant is neither registered nor saved.
  grant(c, "Control+KeyK", 2, "Ctrl+K", true);
  json::Value status = recorder_.next<Reply>()->status;
  EXPECT_EQ(status["error"], messages::quitting);
  EXPECT_EQ(status["registered"], false);
  EXPECT_EQ(status["shortcut"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(ControllerTest, ASavedChordThatThePortalRefusesStaysChosen) {
  put(file_, R"({"shortcut":"Super+KeyK"})");
  auto c = make(true);
  ASSERT_TRUE(c);
  // With a saved chord, generation 1 is the start-up binding itself and not just an availability
  // check.
  c->prepared({PortalPrepared::Failed{"refused"}, 1, false}, false);
  json::Value s = c->status();
  EXPECT_EQ(s["shortcut"], "Super+KeyK");
  EXPECT_EQ(s["registered"], false);
  EXPECT_EQ(s["available"], false);
  EXPECT_EQ(s["error"], "refused");
  // Asking for it again binds it anew.
  EXPECT_EQ(set(*c, {{"shortcut", "Super+KeyK"}}), (json::Value{{"deferred", true}}));
  // Neither the refusal nor the new request, still unanswered, touches the file. The request was
  // deferred because the chord is not registered; repeating a registered one is answered at once.
  EXPECT_EQ(slurp(file_), R"({"shortcut":"Super+KeyK"})");
}

}  // namespace
}  // namespace orvel::shortcuts
