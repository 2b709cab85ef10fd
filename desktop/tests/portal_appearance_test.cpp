// The portal reader against the stand-in Settings portal on a session bus
// of the test's own: a portal that starts late is read, its changes are
// followed, and one that goes away leaves everything to the toolkit.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop/appearance.h"

extern char** environ;

namespace orvel::desktop {
namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

void stop(pid_t pid) {
  if (!pid) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Runs the main context until `done` holds, for at most `limit`.
template <typename Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {}
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class PortalAppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(out, nullptr);
    char address[512] = {}, pid[32] = {};
    bool read = fgets(address, sizeof address, out) && fgets(pid, sizeof pid, out);
    pclose(out);
    ASSERT_TRUE(read) << "no session bus";
    bus_pid_ = static_cast<pid_t>(std::atoi(pid));
    std::string a = address;
    a.erase(a.find_last_not_of('\n') + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    // The bus goes down with the test, which must not end the process.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
  }
  void TearDown() override {
    stop(portal_);
    if (bus_) g_object_unref(bus_);
    stop(bus_pid_);
  }

  void start_portal(const std::string& parameters) {
    portal_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", ORVEL_SOURCE_DIR "/desktop/tests/settings_portal.py",
                     "-p", parameters});
    ASSERT_NE(portal_, 0);
  }
  void stop_portal() {
    stop(portal_);
    portal_ = 0;
  }
  void set(const char* key, guint32 value) {
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                              "org.orvel.PortalControl", "Set", g_variant_new("(su)", key, value),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }

  GDBusConnection* bus_ = nullptr;
  pid_t bus_pid_ = 0;
  pid_t portal_ = 0;
};

TEST_F(PortalAppearanceTest, FollowsAPortalThatStartsLateChangesAndGoesAway) {
  int told = 0;
  PortalAppearance reader([&](const PortalValues&) { ++told; });
  // No portal yet: nothing is said, nothing is started.
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(reader.values(), PortalValues{});
  EXPECT_EQ(told, 0);

  start_portal(R"({"color-scheme": 1, "contrast": 1})");
  PortalValues dark_more{ColorScheme::dark, Contrast::more, std::nullopt};
  ASSERT_TRUE(pump_until([&] { return reader.values() == dark_more; })) << "the late portal was never read";

  set("reduced-motion", 1);
  ASSERT_TRUE(pump_until([&] { return reader.values().reduced_motion == true; }));
  // A colour scheme this build does not know is no preference.
  set("color-scheme", 7);
  ASSERT_TRUE(pump_until([&] { return !reader.values().color_scheme; }));
  EXPECT_EQ(reader.values().contrast, Contrast::more);

  int before = told;
  stop_portal();
  ASSERT_TRUE(pump_until([&] { return reader.values() == PortalValues{}; })) << "the vanished portal's values stayed";
  EXPECT_EQ(told, before + 1);
}

}  // namespace
}  // namespace orvel::desktop
