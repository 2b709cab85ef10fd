// The program's own page in a real window: the embedded page goes through
// its start-up handshake over the real bridge and shows its skeleton in the
// language the host names, first against a scripted worker that shows the
// order of the requests, then against the program's own worker on the real
// client runtime, with a screenshot of each language. Each language runs on
// its own display (window_check.sh).
// gtest first: the X headers define None and Bool.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/locale.h"
#include "program/run.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "shortcut/chord.h"
#include "shortcut/key_grab.h"
#include "shortcut/messages.h"
#include "desktop/tests/support.h"
#include "shell/tests/window_support.h"
#include "server/tests/loopback.h"
#include "update/messages.h"
#include "update/tests/loopback.h"
#include "worker/tests/notification_daemon.h"

// Last: the X headers define names such as Status and None.
#include <gdk/gdkx.h>

namespace orvel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

// A whole workspace with nothing in it yet, as the snapshot answer carries it.
json::Value empty_snapshot(std::string_view timezone) {
  return json::Value{{"revision", 3},
                     {"timezone", std::string(timezone)},
                     {"cursor", {{"revision", 3}, {"heads", json::Value::object()}}},
                     {"tasks", json::Value::array()},
                     {"lists", json::Value::array()}};
}

struct Language {
  std::string tag;  // what the host names
  std::string dir;
  std::string shot;
  std::string first_task;  // the first sample task's title, in this language
};

void PrintTo(const Language& language, std::ostream* os) { *os << language.tag; }

class PageCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page's local storage and caches, and the program's login start
    // entry, go to a folder of this test.
    data_.emplace();
    setenv("XDG_DATA_HOME", (data_->path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (data_->path() / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (data_->path() / "config").c_str(), 1);
    prepare_web_engine();  // as the program starts it
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    loop_ = std::make_unique<EventLoop>();
  }
  void TearDown() override {
    worker_.stop();
    shell_.reset();
    loop_.reset();
  }

  void start() {
    ASSERT_TRUE(worker_.start(loop_->proxy()));
    open_main(worker_.worker.sender);
  }
  void open_main(worker::Sender worker) {
    shell_ = std::make_unique<Shell>(*loop_, std::move(worker), workspace(), testing::x11_shortcut(*loop_, workspace()));
    loop_->set_handler([this](UiEvent&& e) { shell_->handle(std::move(e)); });
    loop_->set_after_pass([this] { shell_->after_pass(); });
    loop_->set_on_wake([this] { shell_->on_wake(); });
    ASSERT_TRUE(shell_->create_main());
    shell_->show(Surface::main);
  }

  // The scripted worker with an empty English workspace in UTC.
  void start_empty() {
    worker_.answers["host_info"] = [](const json::Value&) {
      return json::Value{{"platform", "linux"}, {"locale", "en-GB"}, {"capabilities", json::Value::object()}};
    };
    worker_.answers["snapshot"] = [](const json::Value&) { return empty_snapshot("UTC"); };
    worker_.answers["timezone"] = [](const json::Value&) { return empty_snapshot("UTC"); };
    worker_.answers["host_ready"] = [](const json::Value&) { return json::Value::object(); };
    start();
  }
  std::filesystem::path workspace() const { return data_->path() / "workspace.json"; }
  std::string eval(const std::string& script) { return testing::eval(main().webview(), script); }
  SurfaceWindow& main() { return *shell_->first(Surface::main); }
  // What the view paints before its page's first frame, as CSS writes it.
  std::string view_background(SurfaceWindow& w) {
    GdkRGBA view{};
    webkit_web_view_get_background_color(w.webview(), &view);
    if (view.alpha != 1.0) return "not opaque";
    auto channel = [](double value) { return std::to_string(static_cast<int>(value * 255 + 0.5)); };
    return "\"rgb(" + channel(view.red) + ", " + channel(view.green) + ", " + channel(view.blue) + ")\"";
  }
  // The panel window once it is ready and `shown` holds in its page; null
  // if that does not happen within `limit`.
  SurfaceWindow* panel_where(const std::string& shown, std::chrono::seconds limit = 30s) {
    SurfaceWindow* panel = nullptr;
    bool found = wait_for(
        [&] {
          panel = shell_->first(Surface::panel);
          return panel && panel->ready() && testing::eval(panel->webview(), shown) == "true";
        },
        limit);
    return found ? panel : nullptr;
  }
  // Control+comma, a real key press through the X server into the focused
  // main window; the panel window once Settings shows in it, else null.
  SurfaceWindow* open_settings() {
    auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(main().window()));
    std::string keys = "xdotool windowfocus " + std::to_string(xid) + " key ctrl+comma &";
    if (std::system(keys.c_str()) != 0) return nullptr;
    return panel_where("document.getElementById('settings-menu').open", 60s);
  }

  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const auto& r : worker_.seen()) out.push_back(r["command"].value("op", ""));
    return out;
  }

  std::optional<testing::TempDir> data_;
  std::unique_ptr<EventLoop> loop_;
  testing::ScriptedWorker worker_;
  std::unique_ptr<Shell> shell_;
};

class PageInLanguage : public PageCheck, public ::testing::WithParamInterface<Language> {};

TEST_P(PageInLanguage, ReachesItsSkeletonAfterTheHandshake) {
  const Language& language = GetParam();
  worker_.answers["host_info"] = [&](const json::Value&) {
    return json::Value{{"platform", "linux"}, {"locale", language.tag}, {"capabilities", json::Value::object()}};
  };
  // A zone other than the page's own, so that the page corrects it.
  worker_.answers["snapshot"] = [](const json::Value&) { return empty_snapshot("Pacific/Chatham"); };
  worker_.answers["timezone"] = [](const json::Value& command) {
    json::Value s = empty_snapshot(command.value("timezone", ""));
    s["revision"] = 4;
    return s;
  };
  worker_.answers["host_ready"] = [](const json::Value&) { return json::Value::object(); };
  start();

  // The worker thread records "host_ready" a moment after the window hears it.
  ASSERT_TRUE(wait_for([&] { return main().ready() && ops().size() >= 4; }, 30s))
      << "the page never reported ready; requests: " << json::Value(ops()).dump();
  auto sent = ops();
  sent.resize(4);
  EXPECT_EQ(sent, (std::vector<std::string>{"host_info", "snapshot", "timezone", "host_ready"}));
  auto ready = worker_.seen()[3]["command"];
  EXPECT_EQ(ready["locale"], language.tag);
  EXPECT_EQ(ready["localeExplicit"], false);
  for (const auto& r : worker_.seen()) EXPECT_EQ(r["surface"], "main");

  EXPECT_EQ(eval("document.getElementById('startup-error') === null"), "true");
  EXPECT_EQ(eval("window.orvelUIReady === true"), "true");
  EXPECT_EQ(eval("document.body.hasAttribute('aria-busy') || document.body.inert"), "false");
  EXPECT_EQ(eval("document.documentElement.lang"), json::quote(language.tag));
  EXPECT_EQ(eval("document.documentElement.dir"), json::quote(language.dir));
  EXPECT_EQ(eval("document.documentElement.dataset.presentation"), "\"main\"");
  EXPECT_EQ(eval("document.querySelector('main.app').checkVisibility()"), "true");
  EXPECT_EQ(eval("document.getElementById('open-settings').checkVisibility()"), "true");
  // The host's additions reached the page with the answer.
  EXPECT_EQ(eval("orvelBootstrap.hostInfo.presentation"), "\"main\"");
  EXPECT_EQ(eval("orvelBootstrap.hostInfo.capabilities.contentFit"), "false");
  EXPECT_EQ(eval("orvelBootstrap.snapshot.revision"), "4");
}

INSTANTIATE_TEST_SUITE_P(Languages, PageInLanguage,
                         ::testing::Values(Language{"en-GB", "ltr", "page-en", ""}, Language{"ar", "rtl", "page-ar", ""},
                                           Language{"zh-Hans", "ltr", "page-zh", ""}),
                         [](const auto& info) { return info.param.shot.substr(5); });

// The program's own worker, started as the program starts it.
class ProgramCheck : public PageCheck {
 protected:
  void TearDown() override {
    if (program_.thread.joinable()) {
      program_.sender.send(worker::Shutdown{});
      program_.thread.join();
    }
    PageCheck::TearDown();
  }
  void start_program(const std::string& language, const std::function<void(worker::Host&)>& adjust = {}) {
    setenv("ORVEL_LOCALE", language.c_str(), 1);
    locale::initialise(workspace());
    worker::Host host = worker_host(loop_->proxy());
    if (adjust) adjust(host);
    auto spawned = worker::spawn(workspace(), std::move(host));
    ASSERT_TRUE(spawned) << spawned.error();
    program_ = std::move(*spawned);
    open_main(program_.sender);
  }
  worker::Spawned program_;
};

// On a fresh workspace the page shows the first launch's sample tasks in its
// language.
class ProgramInLanguage : public ProgramCheck, public ::testing::WithParamInterface<Language> {};

TEST_P(ProgramInLanguage, ShowsTheFirstLaunchAfterTheHandshake) {
  const Language& language = GetParam();
  start_program(language.tag);

  ASSERT_TRUE(wait_for([&] { return main().ready(); }, 60s)) << "the page never reported ready";
  EXPECT_EQ(eval("document.getElementById('startup-error') === null"), "true");
  EXPECT_EQ(eval("window.orvelUIReady === true"), "true");
  EXPECT_EQ(eval("document.documentElement.lang"), json::quote(language.tag));
  EXPECT_EQ(eval("document.documentElement.dir"), json::quote(language.dir));
  EXPECT_EQ(eval("document.querySelector('main.app').checkVisibility()"), "true");
  // The real snapshot reached the list: the four sample tasks of the first
  // launch, in the page's language.
  ASSERT_TRUE(wait_for([&] { return eval("document.querySelectorAll('.task-row').length") == "4"; }, 30s))
      << "rows: " << eval("document.querySelectorAll('.task-row').length");
  EXPECT_EQ(eval("document.querySelector('.task-row').checkVisibility()"), "true");
  EXPECT_EQ(eval("document.body.textContent.includes(" + json::quote(language.first_task) + ")"), "true");
  // The web process formats in the interface language whatever the
  // system's locale: date fields and Intl follow the language's tag.
  std::string tag = json::quote(language.tag);
  EXPECT_EQ(eval("navigator.language.toLowerCase() === " + tag + ".toLowerCase()"), "true")
      << eval("navigator.language");
  EXPECT_EQ(eval("new Intl.DateTimeFormat().resolvedOptions().locale"), tag);
  // Before the page's first frame the view paints the page's own background.
  EXPECT_EQ(eval("getComputedStyle(document.body).backgroundColor"), view_background(main()));
  EXPECT_EQ(testing::screenshot(language.shot), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ProgramInLanguage,
    ::testing::Values(Language{"en-GB", "ltr", "page-en", "Click the circle to complete a task"},
                      Language{"ar", "rtl", "page-ar", "انقر على الدائرة لإكمال مهمة"},
                      Language{"zh-Hans", "ltr", "page-zh", "点击圆圈以完成任务"}),
    [](const auto& info) { return info.param.shot.substr(5); });

// Today's program has no workspace behind the bridge yet: the page shows its
// start-up error section instead of the skeleton, and says how to go on.
TEST_F(PageCheck, WithoutAWorkspaceShowsTheStartUpError) {
  worker_.answers["snapshot"] = [](const json::Value&) {
    return std::unexpected(std::string("The app sent an invalid command."));
  };
  start();
  ASSERT_TRUE(wait_for([&] { return eval("document.getElementById('startup-error') !== null") == "true"; }, 30s));
  EXPECT_EQ(eval("document.getElementById('startup-error').getAttribute('role')"), "\"alert\"");
  EXPECT_EQ(eval("document.body.inert"), "false");
  EXPECT_FALSE(main().ready());
  EXPECT_FALSE(worker_.saw("host_ready"));
  EXPECT_EQ(testing::screenshot("page-startup-error"), 0);
}

// Ctrl+, typed in the main window opens Settings in the panel window, at
// its root menu.
TEST_F(PageCheck, CtrlCommaOpensSettingsInThePanelWindow) {
  start_empty();
  ASSERT_TRUE(wait_for([&] { return main().ready(); }, 30s));
  ASSERT_EQ(eval("orvelBootstrap.hostInfo.capabilities.detachedPanels"), "true");

  SurfaceWindow* panel = open_settings();
  ASSERT_NE(panel, nullptr) << "Settings did not open in the panel window; requests: " << json::Value(ops()).dump();
  EXPECT_EQ(eval("document.getElementById('settings-menu').open"), "false");
  EXPECT_EQ(testing::eval(panel->webview(), "document.documentElement.dataset.presentation"), "\"panel\"");
  EXPECT_EQ(testing::eval(panel->webview(), "document.getElementById('settings-heading').textContent"), "\"Settings\"");
  EXPECT_EQ(testing::eval(panel->webview(), "document.getElementById('settings-root').hidden"), "false");
  EXPECT_EQ(testing::screenshot("page-settings-panel"), 0);
}

// A workspace connected to the account server by the browser
// flow: the account page, opened from Settings in the panel window, shows
// the account and this device as the server has them.
TEST_F(ProgramCheck, AccountPageShowsTheConnectedAccount) {
  loopback::Loopback server;
  auto run = [&](json::Value request) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return runtime::execute(workspace().string(), request.dump(), now.count());
  };
  ASSERT_TRUE(run({{"op", "set_environment"}, {"environment", "local"}}));
  ASSERT_TRUE(run({{"op", "account_connect"}, {"device_name", "Desk"}}));
  server.approve("person@example.com");
  auto polled = run({{"op", "account_poll"}});
  ASSERT_TRUE(polled && (*polled)["status"] == "approved") << (polled ? polled->dump() : polled.error());

  start_program("en-GB");
  ASSERT_TRUE(wait_for([&] { return main().ready(); }, 60s)) << "the page never reported ready";
  SurfaceWindow* panel = open_settings();
  ASSERT_NE(panel, nullptr) << "Settings did not open in the panel window";
  // The person chooses "Account and devices".
  testing::eval(panel->webview(), "document.querySelector('[data-settings-target=\"account\"]').click(), true");
  auto text = [&](const char* id) {
    return testing::eval(panel->webview(), std::string("document.getElementById('") + id + "').textContent");
  };
  ASSERT_TRUE(wait_for([&] { return text("app-account-summary") == "\"Connected as person@example.com.\""; }, 30s))
      << text("app-account-summary") << " " << text("app-account-error");
  ASSERT_TRUE(wait_for([&] { return text("app-account-devices").find("Desk (this device)") != std::string::npos; }, 30s))
      << text("app-account-devices");
  EXPECT_EQ(testing::eval(panel->webview(), "document.getElementById('app-account-connected').checkVisibility()"), "true");
  EXPECT_NE(text("app-account-shares").find("No external shares"), std::string::npos);
  EXPECT_EQ(testing::screenshot("page-account"), 0);
}

// Settings -> Reminders and sounds with reminders on: outside a sandbox the
// program writes its login start entry privately, Settings says it starts
// at login, and switching that off removes the entry again.
class ProgramBackground : public ProgramCheck {
 protected:
  void SetUp() override {
    ProgramCheck::SetUp();
    setenv("ORVEL_SANDBOX_INFO", (data_->path() / "no-sandbox").c_str(), 1);
    std::ofstream(worker::settings_path(workspace())) << R"({"notifications_enabled":true})";
  }
  SurfaceWindow* reminders_page() {
    loop_->proxy().post(UiEvent{UiEvent::Present{
        Surface::panel, Presentation{std::nullopt, json::Value{{"panel", "reminders"}}, "orvel:open-panel"}}});
    return panel_where("document.getElementById('keep-running').checkVisibility()", 60s);
  }
  std::filesystem::path entry() const { return data_->path() / "config/autostart/io.orvel.desktop"; }
  // The first launch's tasks are due at once; without a daemon to show them
  // the worker would switch reminders off.
  notifications::testing::Daemon daemon_;
};

TEST_F(ProgramBackground, StartsAtLoginThroughItsEntryAndSwitchingOffRemovesIt) {
  ASSERT_TRUE(daemon_.up());
  start_program("en-GB");
  ASSERT_TRUE(wait_for([&] { return main().ready(); }, 60s)) << "the page never reported ready";
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(entry()); }, 30s)) << "no login start entry";
  struct stat st {};
  ASSERT_EQ(::stat(entry().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream in(entry());
  std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("\nExec=" + std::filesystem::read_symlink("/proc/self/exe").string() + " --background\n"),
            std::string::npos)
      << text;

  SurfaceWindow* panel = reminders_page();
  ASSERT_NE(panel, nullptr) << "the reminders page never showed";
  auto in_panel = [&](const std::string& script) { return testing::eval(panel->webview(), script); };
  EXPECT_EQ(in_panel("document.getElementById('keep-running').checked"), "true");
  EXPECT_EQ(in_panel("document.getElementById('start-at-login').checked"), "true");
  EXPECT_EQ(in_panel("document.getElementById('login-status').textContent"), "\"Orvel starts when you log in.\"");
  EXPECT_EQ(in_panel("document.getElementById('quit-app').textContent"), "\"Quit Orvel\"");

  in_panel("document.getElementById('start-at-login').click(), true");
  ASSERT_TRUE(wait_for([&] { return !std::filesystem::exists(entry()); }, 30s)) << "the entry stayed";
  ASSERT_TRUE(wait_for([&] { return in_panel("document.getElementById('login-status').hidden") == "true"; }, 30s));
  std::ifstream saved(worker::settings_path(workspace()));
  std::string settings{std::istreambuf_iterator<char>(saved), {}};
  EXPECT_NE(settings.find(R"("keep_running":true,"start_at_login":false)"), std::string::npos) << settings;
}

// A desktop that refuses, standing in for the worker's way to start at
// login: Settings says so, and no entry is written.
TEST_F(ProgramBackground, SettingsSayWhenTheDesktopRefused) {
  ASSERT_TRUE(daemon_.up());
  std::mutex asking;  // asked from the worker's thread, read here
  std::vector<bool> asked;
  start_program("en-GB", [&](worker::Host& host) {
    host.start_at_login = [&](bool on, std::string, std::function<void(autostart::Outcome)> told) {
      {
        std::lock_guard lock(asking);
        asked.push_back(on);
      }
      told(autostart::Outcome{autostart::State::refused, std::nullopt});
    };
  });
  ASSERT_TRUE(wait_for([&] { return main().ready(); }, 60s)) << "the page never reported ready";
  SurfaceWindow* panel = reminders_page();
  ASSERT_NE(panel, nullptr) << "the reminders page never showed";
  auto status = [&] { return testing::eval(panel->webview(), "document.getElementById('login-status').textContent"); };
  ASSERT_TRUE(wait_for([&] { return status() == "\"The desktop refused to start Orvel when you log in.\""; }, 30s))
      << status();
  EXPECT_FALSE(std::filesystem::exists(entry()));
  std::lock_guard lock(asking);
  EXPECT_EQ(asked, std::vector<bool>{true});
}

// The stand-in Settings portal (desktop/tests/settings_portal.py) on this
// check's private bus, which starts no installed portal.
class SettingsPortal {
 public:
  explicit SettingsPortal(const std::string& parameters) {
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", ORVEL_SETTINGS_PORTAL, "-p",
                          parameters.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    // Python's start-up on a loaded machine can take seconds.
    for (int i = 0; i < 1200 && pid_ && !up(); ++i) g_usleep(25'000);
  }
  SettingsPortal(const SettingsPortal&) = delete;
  SettingsPortal& operator=(const SettingsPortal&) = delete;
  ~SettingsPortal() {
    if (!pid_) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool up() const {
    GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    return pid_ && owned;
  }
  // What a desktop does when the person changes a setting.
  void set(const char* key, guint32 value) {
    GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                              "org.orvel.PortalControl", "Set", g_variant_new("(su)", key, value),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

 private:
  static GDBusConnection* bus() {
    static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return connection;
  }
  pid_t pid_ = 0;
};

// Every window follows the desktop: the portal's colour scheme, GTK's theme
// for the contrast the portal does not carry, and the choice in Settings →
// Appearance over both. Each theme leaves a screenshot of the three windows.
class ProgramAppearance : public ProgramCheck {
 protected:
  void SetUp() override {
    ProgramCheck::SetUp();
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE,
                 nullptr);
  }
  std::vector<SurfaceWindow*> windows() {
    return {shell_->first(Surface::main), shell_->first(Surface::quick_add), shell_->first(Surface::panel)};
  }
  // The root's two attributes in every window, as "scheme/contrast" each.
  std::string shown() {
    std::string out;
    for (SurfaceWindow* w : windows()) {
      if (!out.empty()) out += " ";
      out += w ? testing::eval(w->webview(),
                               "document.documentElement.dataset.colorScheme + '/' + document.documentElement.dataset.contrast")
               : "none";
    }
    return out;
  }
  bool all_show(const std::string& theme, std::chrono::milliseconds limit) {
    std::string want = "\"" + theme + "\" \"" + theme + "\" \"" + theme + "\"";
    return wait_for([&] { return shown() == want; }, limit);
  }
};

TEST_F(ProgramAppearance, EveryWindowFollowsThePortalTheThemeAndTheChoice) {
  SettingsPortal portal(R"({"color-scheme": 2})");
  ASSERT_TRUE(portal.up()) << "the stand-in portal did not start";
  start_program("en-GB");
  ASSERT_TRUE(wait_for([&] { return main().ready(); }, 60s)) << "the page never reported ready";
  loop_->proxy().post(UiEvent{UiEvent::Present{
      Surface::quick_add, Presentation{std::nullopt, json::Value::object(), "orvel:quick-add"}}});
  loop_->proxy().post(UiEvent{UiEvent::Present{
      Surface::panel, Presentation{std::nullopt, json::Value{{"panel", "appearance"}}, "orvel:open-panel"}}});
  SurfaceWindow* panel = panel_where("document.getElementById('appearance-choice').checkVisibility()", 60s);
  ASSERT_NE(panel, nullptr) << "Settings → Appearance never showed";
  ASSERT_TRUE(wait_for([&] { auto* q = shell_->first(Surface::quick_add); return q && q->ready(); }, 60s));
  ASSERT_TRUE(all_show("light/normal", 30s)) << shown();
  EXPECT_EQ(eval("getComputedStyle(document.body).backgroundColor"), "\"rgb(250, 251, 250)\"");
  EXPECT_EQ(view_background(main()), "\"rgb(250, 251, 250)\"");
  EXPECT_EQ(testing::screenshot("appearance-light"), 0);

  // The desktop turns dark: every window within a second.
  portal.set("color-scheme", 1);
  ASSERT_TRUE(all_show("dark/normal", 1s)) << shown();
  EXPECT_EQ(eval("getComputedStyle(document.body).backgroundColor"), "\"rgb(22, 26, 25)\"");
  EXPECT_EQ(view_background(main()), "\"rgb(22, 26, 25)\"");
  EXPECT_EQ(testing::screenshot("appearance-dark"), 0);

  // This portal carries no contrast, so GTK's high-contrast theme gives it.
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "HighContrast", nullptr);
  ASSERT_TRUE(all_show("dark/more", 1s)) << shown();
  EXPECT_EQ(eval("getComputedStyle(document.body).backgroundColor"), "\"rgb(0, 0, 0)\"");
  EXPECT_EQ(view_background(main()), "\"rgb(0, 0, 0)\"");
  EXPECT_EQ(testing::screenshot("appearance-dark-more"), 0);

  // "Light" in Settings wins over the dark desktop, and is kept.
  testing::eval(panel->webview(), "document.querySelector('#appearance-choice input[value=light]').click(), true");
  ASSERT_TRUE(all_show("light/more", 5s)) << shown();
  EXPECT_EQ(view_background(main()), "\"rgb(255, 255, 255)\"");
  EXPECT_EQ(testing::screenshot("appearance-light-more"), 0);
  std::ifstream saved(worker::settings_path(workspace()));
  std::string settings{std::istreambuf_iterator<char>(saved), {}};
  EXPECT_NE(settings.find(R"("appearance":"light")"), std::string::npos) << settings;

  // Following the system again brings the desktop's dark back.
  testing::eval(panel->webview(), "document.querySelector('#appearance-choice input[value=system]').click(), true");
  ASSERT_TRUE(all_show("dark/more", 5s)) << shown();
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
  ASSERT_TRUE(all_show("dark/normal", 1s)) << shown();

  // The portal's reduced motion stops the page's motion too.
  EXPECT_EQ(eval("document.documentElement.classList.contains('reduce-motion')"), "false");
  portal.set("reduced-motion", 1);
  EXPECT_TRUE(wait_for([&] { return eval("document.documentElement.classList.contains('reduce-motion')") == "true"; }, 5s));
  portal.set("reduced-motion", 0);
  EXPECT_TRUE(wait_for([&] { return eval("document.documentElement.classList.contains('reduce-motion')") == "false"; }, 5s));
}

// The global shortcut chosen in Settings: a chord pressed in the field is
// saved to the preference file and grabbed, so pressing it while another
// client's window has the focus opens quick entry; a chord another client
// holds is refused, and the page shows that while the old one stays.
TEST_F(PageCheck, ShortcutChosenInSettingsIsSavedGrabbedAndRefusedWhenTaken) {
  start_empty();
  ASSERT_TRUE(wait_for([&] { return main().ready(); }, 30s));
  EXPECT_EQ(eval("orvelBootstrap.hostInfo.capabilities.globalQuickAdd"), "true");
  EXPECT_EQ(eval("orvelBootstrap.hostInfo.quickAddShortcut.backend"), "\"native\"");

  loop_->proxy().post(UiEvent{UiEvent::Present{
      Surface::panel, Presentation{std::nullopt, json::Value{{"panel", "shortcuts"}}, "orvel:open-panel"}}});
  SurfaceWindow* panel = panel_where("document.getElementById('quick-add-chord').checkVisibility()");
  ASSERT_TRUE(panel) << "the shortcut setting never showed";
  auto in_panel = [&](const std::string& script) { return testing::eval(panel->webview(), script); };
  auto xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(panel->window())));
  // A real chord typed into the field, then the Save button.
  auto choose = [&](const char* keys, const char* label) {
    // The page moves the focus to the page heading once it has opened.
    wait_for([] { return false; }, 1s);
    EXPECT_TRUE(wait_for([&] {
      in_panel("document.getElementById('quick-add-chord').focus()");
      return in_panel("document.activeElement.id") == "\"quick-add-chord\"";
    }));
    std::string command = "xdotool windowactivate --sync " + xid + " 2>/dev/null || xdotool windowfocus --sync " +
                          xid + "; xdotool key " + keys;
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(wait_for([&] { return in_panel("document.getElementById('quick-add-chord').value") == label; }))
        << in_panel("[document.getElementById('quick-add-chord').value, document.activeElement.id, "
                    "document.getElementById('quick-add-chord').disabled, document.hasFocus()].join('|')");
    in_panel("document.getElementById('quick-add-save').click()");
  };
  auto saved = [&] {
    std::ifstream in(shell_->shortcut().path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  choose("ctrl+alt+k", "\"Ctrl + Alt + K\"");
  ASSERT_TRUE(wait_for([&] { return saved() == R"({"shortcut":"Control+Alt+KeyK"})"; })) << saved();
  EXPECT_TRUE(shell_->shortcut().registered());
  EXPECT_EQ(in_panel("document.getElementById('quick-add-current').textContent"), "\"Ctrl + Alt + K\"");

  // Another client holding Control+Alt+J: the page's choice is refused.
  auto other = shortcuts::KeyGrabService::start();
  ASSERT_TRUE(other) << other.error();
  auto taken = shortcuts::Chord::parse("Control+Alt+KeyJ").value();
  ASSERT_TRUE((*other)->grab({taken.modifiers, taken.code, 900}));
  // The real key press was shown above; this chord reaches the field as
  // the page receives a key press, whichever window has the X focus now.
  in_panel("document.getElementById('quick-add-chord').dispatchEvent(new KeyboardEvent('keydown', "
           "{key: 'j', code: 'KeyJ', ctrlKey: true, altKey: true, bubbles: true, cancelable: true}))");
  ASSERT_TRUE(wait_for([&] { return in_panel("document.getElementById('quick-add-chord').value") == "\"Ctrl + Alt + J\""; }));
  in_panel("document.getElementById('quick-add-save').click()");
  ASSERT_TRUE(wait_for([&] { return shell_->shortcut().status().contains("error"); }));
  json::Value status = shell_->shortcut().status();
  EXPECT_EQ(status["error"], std::string(shortcuts::messages::grab_refused_prefix) +
                                 std::string(shortcuts::messages::x_grabbed));
  EXPECT_EQ(status["shortcut"], "Control+Alt+KeyK");
  EXPECT_EQ(status["registered"], true);
  EXPECT_EQ(saved(), R"({"shortcut":"Control+Alt+KeyK"})");
  EXPECT_TRUE(wait_for([&] {
    return in_panel("document.getElementById('quick-add-error').textContent.includes('could not be enabled')") == "true";
  })) << in_panel("document.getElementById('quick-add-error').textContent");
  EXPECT_EQ(in_panel("document.getElementById('quick-add-chord').getAttribute('aria-invalid')"), "\"true\"");
  EXPECT_EQ(testing::screenshot("shortcut-refused"), 0);

  // The press from another client's focused window reaches quick entry.
  FILE* started = popen("xmessage -title other-client 'another client' >/dev/null 2>&1 & echo $!", "r");
  ASSERT_TRUE(started);
  int other_client = 0;
  EXPECT_EQ(std::fscanf(started, "%d", &other_client), 1);
  pclose(started);
  EXPECT_EQ(std::system("xdotool search --sync --onlyvisible --name '^other-client$' windowfocus --sync "
                        "key ctrl+alt+k"),
            0);
  SurfaceWindow* quick = nullptr;
  ASSERT_TRUE(wait_for([&] { return (quick = shell_->first(Surface::quick_add)) && quick->shown() && quick->ready(); }, 30s))
      << "the shortcut did not open quick entry";
  EXPECT_EQ(testing::screenshot("shortcut-quick-entry"), 0);
  if (other_client > 0) ::kill(other_client, SIGTERM);
}

// The text of the label named `name` in `widget`'s tree, if there is one.
std::optional<std::string> label_named(GtkWidget* widget, const char* name) {
  if (GTK_IS_LABEL(widget) && std::string_view(gtk_widget_get_name(widget)) == name)
    return std::string(gtk_label_get_text(GTK_LABEL(widget)));
  if (!GTK_IS_CONTAINER(widget)) return std::nullopt;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  std::optional<std::string> found;
  for (GList* c = children; c && !found; c = c->next) found = label_named(GTK_WIDGET(c->data), name);
  g_list_free(children);
  return found;
}

// A preference file it cannot trust no longer ends start-up: the window
// opens with the shortcut off, names the file's fault above the page and
// in the shortcut's setting, and the file stays for recovery.
TEST_F(PageCheck, ARefusedShortcutFileStartsOffAndSaysWhy) {
  const std::string bytes = R"({"shortcut":"Control+Alt+KeyK","extra":1})";
  const auto file = data_->path() / "workspace.quick-add.json";
  { std::ofstream(file) << bytes; }
  start_empty();
  ASSERT_TRUE(wait_for([&] { return main().ready(); }, 30s));
  const std::string sentence = "The quick-entry shortcut preference is invalid. It has been kept for recovery.";
  EXPECT_EQ(label_named(main().window(), "orvel-shortcut-refused"), sentence);
  EXPECT_TRUE(gtk_widget_get_visible(main().window()));
  EXPECT_FALSE(shell_->shortcut().registered());

  loop_->proxy().post(UiEvent{UiEvent::Present{
      Surface::panel, Presentation{std::nullopt, json::Value{{"panel", "shortcuts"}}, "orvel:open-panel"}}});
  SurfaceWindow* panel = panel_where("document.getElementById('quick-add-chord').checkVisibility()");
  ASSERT_TRUE(panel) << "the shortcut setting never showed";
  EXPECT_TRUE(wait_for([&] {
    return testing::eval(panel->webview(), "document.getElementById('quick-add-error').textContent") ==
           json::quote(sentence);
  })) << testing::eval(panel->webview(), "document.getElementById('quick-add-error').textContent");
  EXPECT_EQ(testing::eval(panel->webview(), "document.getElementById('quick-add-current').textContent"), "\"None\"");
  EXPECT_EQ(testing::screenshot("shortcut-file-refused"), 0);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

// The program's own worker against this build's loopback update server,
// driven as a person drives it: Control+comma, then pointer clicks through
// the X server on "App updates" and "Check for updates".
class ProgramUpdates : public ProgramCheck {
 protected:
  // A click at the middle of the element through the X server, once the
  // page's finite animations have ended, so that it lands where it aims.
  void click(SurfaceWindow& surface, const std::string& selector) {
    ASSERT_TRUE(wait_for([&] {
      return testing::eval(surface.webview(), "document.getAnimations().every((a) => a.effect?.getTiming().iterations "
                                            "=== Infinity)") == "true";
    }, 30s)) << "the page kept moving";
    auto at = json::parse(testing::eval(surface.webview(), "(() => { const r = document.querySelector(" +
                                                             json::quote(selector) +
                                                             ").getBoundingClientRect(); return [Math.round(r.x + "
                                                             "r.width / 2), Math.round(r.y + r.height / 2)]; })()"));
    ASSERT_TRUE(at && at->is_array() && at->size() == 2) << selector << " has no place on the page";
    int left = 0, top = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(surface.webview()), surface.window(), 0, 0, &left, &top);
    auto xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(surface.window())));
    std::string command = "xdotool windowactivate --sync " + xid + " 2>/dev/null || xdotool windowfocus --sync " +
                          xid + "; xdotool mousemove --window " + xid + " " +
                          std::to_string(left + (*at)[0].get<int>()) + " " + std::to_string(top + (*at)[1].get<int>()) +
                          " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST_F(ProgramUpdates, CheckForUpdatesFromSettings) {
  namespace served = orvel::updates::testing;
  served::Server server;
  const std::string content = std::string(300'000, 'o') + "end";
  const std::string name = "orvel-0.2.2-linux-x86_64.tar.gz";
  server.route(std::string(orvel::updates::kManifestPath),
               served::Reply{200, {}, served::manifest({served::archive("orvel-0.2.1-linux-x86_64.tar.gz", "0.2.1", content)})});

  // Checks happen when the person asks, and so do downloads: nothing here
  // installs an archive, so none is fetched unasked.
  std::ofstream(data_->path() / "workspace.desktop.json")
      << R"({"updates":{"automatic_checks":false,"automatic_downloads":true}})";
  start_program("en-GB");
  ASSERT_TRUE(wait_for([&] { return main().ready(); }, 60s)) << "the page never reported ready";

  SurfaceWindow* panel = open_settings();
  ASSERT_TRUE(panel) << "Settings did not open in the panel window";
  auto in_panel = [&](const std::string& script) { return testing::eval(panel->webview(), script); };
  click(*panel, "[data-settings-target=\"updates\"]");
  ASSERT_TRUE(wait_for([&] { return in_panel("document.getElementById('updates-check').checkVisibility()") == "true"; }, 30s))
      << "the App updates page did not open";
  // Each record the worker sends, and the status line the page showed for it.
  in_panel("(window.__updates = [], addEventListener('orvel:update', (e) => __updates.push({...e.detail, "
           "shown: document.getElementById('updates-state').textContent})), true)");
  auto records = [&] { return json::parse(in_panel("__updates")).value_or(json::Value::array()); };
  auto last_state = [&] {
    auto all = records();
    return all.empty() ? std::string() : all[all.size() - 1].value("state", "");
  };
  const std::string folder = (data_->path() / "workspace.updates").string();
  auto kept = [&] {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    return names;
  };

  // The release served is the installed one.
  click(*panel, "#updates-check");
  ASSERT_TRUE(wait_for([&] { return last_state() == "current"; }, 60s)) << json::dump(records());
  EXPECT_EQ(in_panel("document.getElementById('updates-state').textContent"), "\"Orvel 0.2.1 is up to date.\"");
  EXPECT_EQ(in_panel("document.getElementById('updates-error').textContent"), "\"\"");
  EXPECT_EQ(in_panel("document.getElementById('updates-download').hidden"), "true");
  EXPECT_EQ(kept(), std::vector<std::string>{});
  EXPECT_EQ(testing::screenshot("updates-current"), 0);

  // A newer release: offered, then downloaded when the person asks, verified,
  // and left for the person to install.
  server.route(std::string(orvel::updates::kManifestPath),
               served::Reply{200, {}, served::manifest({served::archive(name, "0.2.2", content)})});
  server.route(std::string(orvel::updates::kArchivePath) + name, served::Reply{200, {}, content});
  in_panel("(__updates.length = 0, true)");
  click(*panel, "#updates-check");
  ASSERT_TRUE(wait_for([&] { return last_state() == "available"; }, 60s)) << json::dump(records());
  EXPECT_EQ(kept(), std::vector<std::string>{}) << "nothing is fetched before the person asks";
  click(*panel, "#updates-download");
  ASSERT_TRUE(wait_for([&] { return last_state() == "error"; }, 60s)) << json::dump(records());
  auto seen = records();
  std::vector<std::string> states, shown;
  for (const auto& r : seen) {
    states.push_back(r.value("state", ""));
    shown.push_back(r.value("shown", ""));
  }
  auto downloading = std::ranges::find(states, "downloading");
  ASSERT_NE(downloading, states.end()) << json::dump(seen);
  EXPECT_EQ(shown[downloading - states.begin()], "Downloading Orvel 0.2.2…");
  const auto& end = seen[seen.size() - 1];
  EXPECT_EQ(end["error"], std::string(orvel::updates::messages::install_manually));
  EXPECT_EQ(end["latestVersion"], "0.2.2");
  // The page shows the worker's sentence, and offers the release again.
  EXPECT_EQ(in_panel("document.getElementById('updates-state').textContent"), "\"Installed version: 0.2.1.\"");
  EXPECT_EQ(in_panel("document.getElementById('updates-error').textContent"),
            "\"Automatic installation is available only in a writable macOS application bundle. Install this "
            "platform's release manually.\"");
  EXPECT_EQ(in_panel("document.getElementById('updates-download').hidden"), "false");
  EXPECT_EQ(in_panel("document.getElementById('updates-check').disabled"), "false");

  const std::string archive = orvel::updates::hex(served::sha256(content)) + "-" + name;
  EXPECT_EQ(kept(), std::vector<std::string>{archive});
  struct stat info;
  ASSERT_EQ(::stat((folder + "/" + archive).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, static_cast<off_t>(content.size()));
  EXPECT_EQ(testing::screenshot("updates-manual-install"), 0);
}

}  // namespace
}  // namespace orvel::desktop
