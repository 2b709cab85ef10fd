// Real key grabs on an X display of its own (run by on_display.sh): the
// controller's registrations, presses sent with xdotool while another X
// client has the focus, and grabs held by a second X client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shortcut/controller.h"
#include "shortcut/key_grab.h"
#include "shortcut/messages.h"
#include "shortcut/internal/preferences.h"
#include "shortcut/tests/faults.h"
#include "shortcut/tests/support.h"

// Last: its macros (None, Bool) clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvel::shortcuts {

struct ControllerPeer {
  static void set_registrations(Controller& c, std::uint32_t count) { c.registrations_ = count; }
};

namespace {

using namespace std::chrono_literals;
using testing::slurp;

GrabRequest request(std::string_view chord, std::uint32_t id) {
  auto c = Chord::parse(chord).value();
  return {c.modifiers, c.code, id};
}

// Another X client with a focused window of its own.
class OtherClient {
 public:
  OtherClient() {
    display_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~OtherClient() { XCloseDisplay(display_); }
  // Presses of the K key that reached its window rather than a grab.
  int k_presses() {
    int n = 0;
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == XK_k) ++n;
    }
    return n;
  }

 private:
  Display* display_;
  Window window_;
};

void press(const char* keys) {
  std::string command = std::string("xdotool key ") + keys;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class KeyGrabs : public testing::Folder {
 protected:
  Controller make() {
    Options options;
    options.session = {false, std::nullopt, "x11"};
    auto c = Controller::create(dir_ / "workspace.json", recorder_.proxy(), std::move(options));
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  json::Value set(Controller& c, const json::Value& shortcut) {
    auto answer = c.set(json::Value{{"shortcut", shortcut}}, {"page", 1, "main"});
    EXPECT_TRUE(answer && *answer);
    return **answer;
  }
  std::filesystem::path file() const { return dir_ / "workspace.quick-add.json"; }
  testing::Recorder recorder_;
};

TEST_F(KeyGrabs, APressInAnotherClientsWindowReachesTheShellOnce) {
  Controller c = make();
  EXPECT_TRUE(c.available());
  json::Value s = set(c, "Alt+Control+KeyK");
  EXPECT_EQ(s, (json::Value{{"shortcut", "Control+Alt+KeyK"},
                            {"available", true},
                            {"registered", true},
                            {"backend", "native"},
                            {"physicalKeys", true}}));
  EXPECT_EQ(slurp(file()), R"({"shortcut":"Control+Alt+KeyK"})");
  EXPECT_TRUE(c.accepts_hot_key(1));

  OtherClient other;
  press("ctrl+alt+k");
  auto hot = recorder_.next<HotKey>();
  ASSERT_TRUE(hot);
  EXPECT_EQ(hot->id, 1u);
  EXPECT_FALSE(recorder_.next<HotKey>(300ms)) << "a release must not count as a press";
  // Num Lock on still triggers it; the key without the chord goes to the window.
  press("Num_Lock ctrl+alt+k Num_Lock");
  EXPECT_TRUE(recorder_.next<HotKey>());
  press("k");
  EXPECT_FALSE(recorder_.next<HotKey>(300ms));
  EXPECT_EQ(other.k_presses(), 1);
}

TEST_F(KeyGrabs, AGrabHeldByAnotherClientIsRefusedAndTheOldOneStays) {
  Controller c = make();
  set(c, "Control+Alt+KeyK");
  auto other = KeyGrabService::start();
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE((*other)->grab(request("Control+Alt+KeyJ", 500)));

  json::Value refused = set(c, "Control+Alt+KeyJ");
  EXPECT_EQ(refused["error"], std::string(messages::grab_refused_prefix) + std::string(messages::x_grabbed));
  EXPECT_EQ(refused["shortcut"], "Control+Alt+KeyK");
  EXPECT_EQ(refused["registered"], true);
  EXPECT_FALSE(refused.contains("taken")) << "the old keys still work";
  EXPECT_EQ(slurp(file()), R"({"shortcut":"Control+Alt+KeyK"})");
  EXPECT_TRUE(c.accepts_hot_key(1));
  press("ctrl+alt+k");
  EXPECT_EQ(recorder_.next<HotKey>()->id, 1u);

  // Once free, the next attempt gets the next id; the refused one used id 2.
  ASSERT_TRUE((*other)->release(request("Control+Alt+KeyJ", 500)));
  json::Value taken = set(c, "Control+Alt+KeyJ");
  EXPECT_FALSE(taken.contains("error"));
  EXPECT_TRUE(c.accepts_hot_key(3));
  EXPECT_FALSE(c.accepts_hot_key(1));
}

TEST_F(KeyGrabs, TheOldGrabIsReleasedOnlyOnceTheNewOneHoldsAndIsSaved) {
  Controller c = make();
  set(c, "Control+Alt+KeyK");
  set(c, "Control+Alt+KeyJ");
  auto other = KeyGrabService::start();
  ASSERT_TRUE(other);
  EXPECT_TRUE((*other)->grab(request("Control+Alt+KeyK", 600))) << "the old grab was not released";
  EXPECT_FALSE((*other)->grab(request("Control+Alt+KeyJ", 601)));
  EXPECT_TRUE((*other)->release(request("Control+Alt+KeyK", 600)));

  // A grab whose save fails is let go again, and the old one holds.
  {
    testing::FailingRenames faults(2);
    json::Value unsaved = set(c, "Control+Alt+KeyL");
    EXPECT_TRUE(unsaved["error"].get<std::string>().starts_with("Could not replace the quick-entry shortcut: ")) << unsaved;
    EXPECT_EQ(unsaved["shortcut"], "Control+Alt+KeyJ");
  }
  EXPECT_EQ(slurp(file()), R"({"shortcut":"Control+Alt+KeyJ"})");
  EXPECT_TRUE((*other)->grab(request("Control+Alt+KeyL", 602))) << "the unsaved grab stayed";
  EXPECT_FALSE((*other)->grab(request("Control+Alt+KeyJ", 603))) << "the saved grab went";
  press("ctrl+alt+j");
  EXPECT_EQ(recorder_.next<HotKey>()->id, 2u);

  // Switching off releases it.
  json::Value off = set(c, nullptr);
  EXPECT_EQ(off["registered"], false);
  EXPECT_EQ(slurp(file()), kPreferenceOff);
  EXPECT_TRUE((*other)->grab(request("Control+Alt+KeyJ", 604)));
}

TEST_F(KeyGrabs, StartUpRegistersTheSavedChordWithoutWriting) {
  testing::put(file(), "{\"shortcut\":\"Super+F5\"}\n");
  Controller c = make();
  EXPECT_EQ(c.status()["registered"], true);
  EXPECT_TRUE(c.accepts_hot_key(1));
  EXPECT_EQ(slurp(file()), "{\"shortcut\":\"Super+F5\"}\n");
  press("super+F5");
  EXPECT_EQ(recorder_.next<HotKey>()->id, 1u);
}

// The saved keys held by another X client at start-up: the status says the
// keys are taken, which the page tells apart from a shortcut merely inactive.
TEST_F(KeyGrabs, SavedKeysTakenByAnotherClientAreReportedTaken) {
  auto other = KeyGrabService::start();
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE((*other)->grab(request("Control+Alt+KeyJ", 700)));
  testing::put(file(), R"({"shortcut":"Control+Alt+KeyJ"})");
  Controller c = make();
  EXPECT_EQ(c.status(), (json::Value{{"shortcut", "Control+Alt+KeyJ"},
                                     {"available", true},
                                     {"registered", false},
                                     {"backend", "native"},
                                     {"physicalKeys", true},
                                     {"taken", true},
                                     {"error", "That shortcut could not be registered. It may be reserved or already "
                                               "in use: another application already uses this key combination"}}));

  // Free again: the same choice registers and is no longer taken.
  ASSERT_TRUE((*other)->release(request("Control+Alt+KeyJ", 700)));
  json::Value again = set(c, "Control+Alt+KeyJ");
  EXPECT_EQ(again["registered"], true);
  EXPECT_FALSE(again.contains("taken"));
  EXPECT_FALSE(again.contains("error"));
}

TEST_F(KeyGrabs, AfterTheLastIdOnlySwitchingOffWorks) {
  Controller c = make();
  set(c, "Control+Alt+KeyK");
  ControllerPeer::set_registrations(c, kMaxRegistrations);
  json::Value refused = set(c, "Control+Alt+KeyJ");
  EXPECT_EQ(refused["error"], messages::grabs_exhausted);
  EXPECT_EQ(refused["registered"], true);
  json::Value off = set(c, nullptr);
  EXPECT_FALSE(off.contains("error"));
  EXPECT_EQ(off["registered"], false);
  EXPECT_EQ(off["shortcut"], nullptr);
}

}  // namespace
}  // namespace orvel::shortcuts
