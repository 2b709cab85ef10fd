// Checks in real windows: each test starts GTK on its own X display with a
// window manager (see window_check.sh) and drives the fixture page.
// gtest first: the X headers define None and Bool.
#include <gtest/gtest.h>


#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/bridge.h"
#include "shell/shell.h"
#include "shell/tests/window_support.h"
#include "shell/windowing.h"

// Xlib defines names such as Status as macros, so it comes after our headers.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvel::desktop {
namespace {

using namespace std::chrono_literals;

using testing::ScriptedWorker;
using testing::wait_for;

class WindowCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_web_engine();  // as the program starts it
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    loop_ = std::make_unique<EventLoop>();
    ASSERT_TRUE(worker_.start(loop_->proxy()));
    shell_ = std::make_unique<Shell>(*loop_, worker_.worker.sender, "/nonexistent/workspace.json",
                                     testing::x11_shortcut(*loop_, "/nonexistent/workspace.json"));
    loop_->set_handler([this](UiEvent&& e) {
      if (std::holds_alternative<UiEvent::WorkerExited>(e.value)) exited_ = true;
      shell_->handle(std::move(e));
    });
    loop_->set_after_pass([this] { shell_->after_pass(); });
    loop_->set_on_wake([this] { shell_->on_wake(); });
    ASSERT_TRUE(shell_->create_main());
    shell_->show(Surface::main);
    ASSERT_TRUE(wait_for([&] { return eval(main(), "String(window.fixture && window.fixture.role)") == "\"main\""; }))
        << "the fixture page never learnt its role";
  }
  void TearDown() override {
    worker_.refuse_shutdowns("");
    worker_.stop();
    shell_.reset();
    loop_.reset();
  }

  SurfaceWindow& main() { return *shell_->first(Surface::main); }

  std::string eval(SurfaceWindow& w, const std::string& script) { return testing::eval(w.webview(), script); }
  void screenshot(const std::string& name) { EXPECT_EQ(testing::screenshot(name), 0) << name; }

  // Gives a window the focus the way a user's click would, and waits for it.
  bool focus(GtkWidget* w) {
    gtk_window_present_with_time(GTK_WINDOW(w), gdk_x11_get_server_time(gtk_widget_get_window(w)));
    return wait_for([&] { return gtk_window_is_active(GTK_WINDOW(w)); }, 5s);
  }

  // Opens the settings panel from the main page and waits for its page.
  SurfaceWindow* open_panel() {
    eval(main(), "window.fixture.send({op: 'open_panel', panel: 'lists', anchor: {x: 480, y: 12, width: 32, height: 32}})");
    if (!wait_for([&] { return eval(main(), "window.fixture.replies.length") == "1"; })) return nullptr;
    SurfaceWindow* panel = shell_->first(Surface::panel);
    if (!panel || !wait_for([&] { return eval(*panel, "String(window.fixture && window.fixture.role)") == "\"panel\""; }))
      return nullptr;
    return panel;
  }

  // How many of a window page's received events have this name.
  int received(SurfaceWindow& w, std::string_view name) {
    return std::atoi(eval(w, "window.fixture.events.filter(e => e.name === '" + std::string(name) + "').length").c_str());
  }

  std::string page_id() {
    for (const auto& r : worker_.seen())
      if (r["surface"] == "main") return r["page"].get<std::string>();
    return {};
  }

  std::unique_ptr<EventLoop> loop_;
  ScriptedWorker worker_;
  std::unique_ptr<Shell> shell_;
  bool exited_ = false;
};

TEST_F(WindowCheck, PageRequestsReachTheWorkerAndRepliesReturn) {
  EXPECT_TRUE(worker_.saw("host_ready"));
  auto info = json::parse(eval(main(), "window.fixture.log.find(e => e.kind === 'host_info').value"));
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["presentation"], "main");
  EXPECT_EQ((*info)["capabilities"]["contentFit"], false);
  EXPECT_EQ((*info)["capabilities"]["anchoredPanel"], true);
  EXPECT_EQ((*info)["capabilities"]["detachedPanels"], true);
  EXPECT_TRUE((*info).contains("reducedMotion"));
  EXPECT_EQ(eval(main(), "window.fixtureModuleLoaded === true"), "true");  // module scripts load

  eval(main(), "window.fixture.send({op: 'save_draft', text: 'a\\u2028b </script>'})");
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == "1"; }));
  auto reply = json::parse(eval(main(), "window.fixture.replies[0]"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_EQ((*reply)["data"]["echo"]["text"], "a\u2028b </script>");

  // A window operation is answered on the main thread, not by the worker.
  eval(main(), "window.fixture.send({op: 'zoom', direction: 2})");
  eval(main(), "window.fixture.send({op: 'zoom', direction: 1})");
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == "3"; }));
  EXPECT_EQ(eval(main(), "window.fixture.replies[1].error"), "\"The zoom direction is invalid.\"");
  EXPECT_EQ(eval(main(), "window.fixture.replies[2].data"), R"({"zoom":1.1})");
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(main().webview()), 1.1);
  EXPECT_FALSE(worker_.saw("zoom"));
  eval(main(), "window.fixture.send({op: 'zoom', direction: 0})");
  screenshot("main");
}

TEST_F(WindowCheck, ForgedMessagesGetNothing) {
  std::string token = testing_hooks::token_of(main());
  ASSERT_EQ(token.size(), 64u);
  std::string page = page_id();
  ASSERT_EQ(page.size(), 32u);
  std::string off = token;
  off[10] = off[10] == 'a' ? 'b' : 'a';
  auto envelope = [](std::uint64_t id, const std::string& pg, const std::string& tok, const std::string& op) {
    return json::dump(json::Value{{"id", id}, {"page", pg}, {"token", tok}, {"command", {{"op", op}}}});
  };
  auto post = [&](const std::string& body) {
    eval(main(), "window.ipc.postMessage(" + json::quote(body) + ")");
  };
  post(envelope(9001, page, off, "forged_token"));
  post(envelope(0, page, token, "forged_id"));
  post(envelope(9002, page.substr(1), token, "forged_page"));
  std::string big = envelope(9003, page, token, "forged_size");
  big.insert(big.size() - 1, boundary::max_message_bytes, ' ');
  post(big);
  // Same window, same token, but the document now claims another address.
  eval(main(), "(history.pushState(null, '', '/other.html'), 0)");
  post(envelope(9004, page, token, "forged_address"));
  eval(main(), "(history.pushState(null, '', '/index.html'), 0)");
  // A well-formed message of another page id: the window is bound to its page.
  post(envelope(9006, std::string(32, 'e'), token, "forged_binding"));
  // The control: the same envelope from the application document is heard.
  post(envelope(9005, page, token, "control"));
  ASSERT_TRUE(wait_for([&] { return worker_.saw("control"); }));
  for (const auto& r : worker_.seen())
    EXPECT_FALSE(r["command"]["op"].get<std::string>().starts_with("forged")) << r.dump();
}

TEST_F(WindowCheck, WindowOperationsAreAnsweredOnTheMainThread) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"op":"hide_window"})", R"({"error":"The main window cannot be hidden by this command.","ok":false})"},
      {R"({"op":"fit_content","height":300})", R"({"error":"Only quick entry has a content-sized window.","ok":false})"},
      {R"({"op":"open_panel","panel":"Lists"})", R"({"error":"Choose a Settings page.","ok":false})"},
      {R"({"op":"window_action","action":"minimise"})", R"({"error":"Choose a supported window action.","ok":false})"},
      {R"({"op":"dismiss_panel"})", R"({"data":{},"ok":true})"},
      {R"({"op":"host_close"})", R"({"data":{"cancelled":true,"closing":false},"ok":true})"},
      {R"({"op":"host_close_failed"})", R"({"data":{"keptOpen":true,"reactivated":true},"ok":true})"},
      {R"({"op":"panel_anchor","anchor":{"x":0,"y":0,"width":0,"height":1}})",
       R"({"error":"The Settings button rectangle is invalid.","ok":false})"},
      {R"({"op":"panel_anchor","anchor":[5000,8,32,32]})",
       R"({"error":"Settings button Rect { x: 5000.0, y: 8.0, width: 32.0, height: 32.0 } is outside the current viewport (600 x 760).","ok":false})"},
      {R"({"op":"panel_anchor","anchor":[10,8,32,32]})", R"({"data":{"updated":true},"ok":true})"},
      {R"({"op":"host_locale"})", R"({"error":"The app sent an invalid command.","ok":false})"},
      {R"({"op":"host_locale","locale":"xx"})", R"({"error":"The app sent an invalid command.","ok":false})"},
      {R"({"op":"zoom","direction":2})", R"({"error":"The zoom direction is invalid.","ok":false})"},
      // The shortcut controller answers on the main thread too; with no
      // preference file this display's key grabs are ready and unused.
      {R"({"op":"quick_add_shortcut"})",
       R"({"data":{"available":true,"backend":"native","physicalKeys":true,"registered":false,"shortcut":null},"ok":true})"},
      {R"({"op":"set_quick_add_shortcut","shortcut":7})",
       R"({"error":"Choose a shortcut or disable it with null.","ok":false})"},
      {R"({"op":"set_quick_add_shortcut","shortcut":"Control+F25"})",
       R"({"error":"That physical key is not supported for a global shortcut.","ok":false})"},
  };
  for (const auto& [command, _] : cases) eval(main(), "window.fixture.send(" + command + ")");
  std::size_t n = std::size(cases);
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == std::to_string(n); }));
  for (std::size_t i = 0; i < n; ++i) {
    auto reply = json::parse(eval(main(), "window.fixture.replies[" + std::to_string(i) + "]"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::dump(*reply), cases[i].second) << cases[i].first;
  }
  for (const auto& r : worker_.seen()) {
    std::string op = r["command"].value("op", "");
    EXPECT_TRUE(op == "host_ready" || op == "host_info") << op << " reached the worker";
  }
  EXPECT_EQ(main().anchor(), (windowing::Rect{10, 8, 32, 32}));
}

TEST_F(WindowCheck, OutsideLinksAreRefusedAndHandedToTheOpener) {
  eval(main(), "(document.getElementById('outside').click(), 0)");
  ASSERT_TRUE(wait_for([&] { return worker_.saw("open_url"); }));
  for (const auto& r : worker_.seen())
    if (r["command"]["op"] == "open_url") {
      EXPECT_EQ(r["command"]["url"], "https://example.org/");
      EXPECT_EQ(r["id"], 0);
    }
  wait_for([] { return false; }, 500ms);
  EXPECT_STREQ(webkit_web_view_get_uri(main().webview()), "orvel-app://localhost/index.html");
  EXPECT_EQ(eval(main(), "String(window.fixture.role)"), "\"main\"");  // same page, not reloaded
}

TEST_F(WindowCheck, RefusedCloseKeepsTheWindow) {
  eval(main(), "(window.fixture.refuseClose = true)");
  gtk_window_close(GTK_WINDOW(main().window()));
  ASSERT_TRUE(wait_for([&] {
    return eval(main(), "window.fixture.log.some(e => e.kind === 'host_close_failed')") == "true";
  }));
  wait_for([] { return false; }, 300ms);
  EXPECT_FALSE(shell_->quitting());
  EXPECT_TRUE(gtk_widget_get_visible(main().window()));
  EXPECT_FALSE(main().close().waiting());
  EXPECT_FALSE(worker_.saw_other("shutdown"));
  EXPECT_EQ(eval(main(), "window.fixture.log.find(e => e.kind === 'host_close_failed').value.keptOpen"), "true");
}

TEST_F(WindowCheck, ClosingTheMainWindowQuitsAfterThePageAnswers) {
  eval(main(), "(window.fixture.closeDelay = 1500)");
  gtk_window_close(GTK_WINDOW(main().window()));
  ASSERT_TRUE(wait_for([&] { return shell_->quitting(); }));
  wait_for([] { return false; }, 500ms);
  // The page has been asked and has not answered yet: the quit waits.
  EXPECT_TRUE(main().close().waiting());
  EXPECT_TRUE(gtk_widget_get_visible(main().window()));
  EXPECT_FALSE(worker_.saw_other("shutdown"));
  // Meanwhile the shortcut stays as it is.
  eval(main(), R"(window.fixture.send({op: "set_quick_add_shortcut", shortcut: "Control+Alt+KeyK"}))");
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == "1"; }));
  EXPECT_EQ(eval(main(), "window.fixture.replies[0].error"), "\"Orvel is quitting. The shortcut has not changed.\"");
  ASSERT_TRUE(wait_for([&] { return exited_; }));
  EXPECT_EQ(eval(main(), "window.fixture.log.find(e => e.kind === 'host_close').value.closing"), "true");
  EXPECT_TRUE(worker_.saw_other("shutdown"));
  EXPECT_FALSE(gtk_widget_get_visible(main().window()));
}

// With reminders kept running, the worker hears of the close into the
// background once the main window has hidden, and never when its page kept
// it open.
TEST_F(WindowCheck, ClosingIntoTheBackgroundTellsTheWorkerOnceTheMainWindowHides) {
  shell_->handle(UiEvent{UiEvent::Background{true, true}});
  auto told = [&] {
    return std::ranges::count_if(worker_.seen(), [](const json::Value& r) {
      return r["command"].value("op", "") == "background_closed";
    });
  };
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "the page kept it open" : "the page agreed");
    eval(main(), "(window.fixture.closeDelay = 1000, window.fixture.refuseClose = " + std::string(refuse ? "true" : "false") + ")");
    gtk_window_close(GTK_WINDOW(main().window()));
    ASSERT_TRUE(wait_for([&] { return main().close().waiting(); }));
    wait_for([] { return false; }, 300ms);
    EXPECT_EQ(told(), 0) << "told while the page had not answered";
    ASSERT_TRUE(wait_for([&] { return !main().close().waiting(); }));
    wait_for([] { return false; }, 300ms);
    EXPECT_FALSE(shell_->quitting());
    EXPECT_EQ(gtk_widget_get_visible(main().window()), refuse);
    EXPECT_EQ(told(), refuse ? 0 : 1);
  }
  EXPECT_FALSE(worker_.saw_other("shutdown"));
}

// Kept running for reminders, the program shows no window at all once the
// main window closes: quick entry and the panel hide with it.
TEST_F(WindowCheck, ClosingIntoTheBackgroundHidesEveryWindow) {
  shell_->handle(UiEvent{UiEvent::Background{true, true}});
  ASSERT_NE(open_panel(), nullptr);
  loop_->proxy().post(UiEvent{UiEvent::Present{Surface::quick_add, Presentation{std::nullopt, json::Value::object(), "orvel:quick-add"}}});
  ASSERT_TRUE(wait_for([&] { return shell_->first(Surface::quick_add) != nullptr; }));
  SurfaceWindow& quick = *shell_->first(Surface::quick_add);
  ASSERT_TRUE(wait_for([&] { return eval(quick, "String(window.fixture && window.fixture.role)") == "\"quick-add\""; }));
  gtk_window_close(GTK_WINDOW(main().window()));
  EXPECT_TRUE(wait_for([&] {
    for (auto& w : shell_->windows())
      if (gtk_widget_get_visible(w->window())) return false;
    return true;
  })) << "a window stayed on screen";
  EXPECT_FALSE(shell_->quitting());
  EXPECT_FALSE(worker_.saw_other("shutdown"));
}

// The panel and quick entry are hidden rather than destroyed when they
// close, so a web process of their own would stay for the whole run: their
// pages run in the main window's.
TEST_F(WindowCheck, EveryWindowsPageRunsInOneWebProcess) {
  auto web_processes = [] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // The command name in brackets comes first; the parent after it.
      auto open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
      if (line.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;
      if (std::strtol(line.c_str() + close + 4, nullptr, 10) == ::getpid()) count += 1;
    }
    return count;
  };
  SurfaceWindow* panel = open_panel();
  ASSERT_NE(panel, nullptr);
  loop_->proxy().post(UiEvent{UiEvent::Present{Surface::quick_add, Presentation{std::nullopt, json::Value::object(), "orvel:quick-add"}}});
  ASSERT_TRUE(wait_for([&] { return shell_->first(Surface::quick_add) != nullptr; }));
  SurfaceWindow& quick = *shell_->first(Surface::quick_add);
  ASSERT_TRUE(wait_for([&] { return eval(quick, "String(window.fixture && window.fixture.role)") == "\"quick-add\""; }));
  EXPECT_EQ(web_processes(), 1);
  // Each page still posts as its own window.
  for (auto [window, surface] : {std::pair{panel, "panel"}, std::pair{&quick, "quick-add"}}) {
    eval(*window, std::string("window.fixture.send({op: 'ping', from: '") + surface + "'})");
    EXPECT_TRUE(wait_for([&] {
      return std::ranges::any_of(worker_.seen(), [&](const json::Value& r) {
        return r["command"].value("from", "") == surface && r["surface"] == surface;
      });
    })) << "the " << surface << " page's request never reached the worker as its own";
  }
}

TEST_F(WindowCheck, QuickEntryWindowShowsItsRole) {
  loop_->proxy().post(UiEvent{UiEvent::Present{Surface::quick_add, Presentation{std::nullopt, json::Value::object(), "orvel:quick-add"}}});
  ASSERT_TRUE(wait_for([&] { return shell_->first(Surface::quick_add) != nullptr; }));
  SurfaceWindow& quick = *shell_->first(Surface::quick_add);
  ASSERT_TRUE(wait_for([&] { return eval(quick, "String(window.fixture && window.fixture.role)") == "\"quick-add\""; }));
  ASSERT_TRUE(wait_for([&] { return eval(quick, "window.fixture.events.some(e => e.name === 'orvel:quick-add')") == "true"; }));
  auto info = json::parse(eval(quick, "window.fixture.log.find(e => e.kind === 'host_info').value"));
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["capabilities"]["contentFit"], true);
  EXPECT_EQ((*info)["capabilities"]["globalQuickAdd"], true);
  EXPECT_EQ((*info)["quickAddShortcut"]["backend"], "native");
  eval(quick, "window.fixture.send({op: 'fit_content', height: 300})");
  ASSERT_TRUE(wait_for([&] { return eval(quick, "window.fixture.replies.length") == "1"; }));
  auto fit = json::parse(eval(quick, "window.fixture.replies[0]"));
  ASSERT_TRUE(fit);
  EXPECT_EQ((*fit)["data"]["height"], 300.0) << fit->dump();
  EXPECT_EQ((*fit)["data"]["clamped"], false);
  int scale = gtk_widget_get_scale_factor(quick.window());
  ASSERT_TRUE(wait_for([&] {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(quick.window()), &w, &h);
    return h == 300 / 1;  // logical px: 300 CSS px at zoom 1
  })) << "scale " << scale;
  screenshot("quick-add");
}

// Reads a window's inner geometry as the X server reports it.
std::optional<windowing::Rect> x_geometry(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (!gdk) return std::nullopt;
  std::string cmd = "xdotool getwindowgeometry " + std::to_string(gdk_x11_window_get_xid(gdk));
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  char line[256];
  windowing::Rect r;
  int found = 0;
  while (fgets(line, sizeof line, pipe)) {
    double a = 0, b = 0;
    if (std::sscanf(line, "  Position: %lf,%lf", &a, &b) == 2) r.x = a, r.y = b, ++found;
    if (std::sscanf(line, "  Geometry: %lfx%lf", &a, &b) == 2) r.width = a, r.height = b, ++found;
  }
  pclose(pipe);
  if (found != 2) return std::nullopt;
  return r;
}

// Quick entry opens wholly on the work area of the monitor with the pointer,
// here a 1280 x 800 screen with the pointer near its bottom-right corner; it
// used to open where the window manager put it, its bottom off the screen.
TEST_F(WindowCheck, QuickEntryOpensOnTheMonitorWithThePointer) {
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_EQ(std::system("xdotool mousemove 1270 790"), 0);
  loop_->proxy().post(UiEvent{UiEvent::Present{Surface::quick_add, Presentation{std::nullopt, json::Value::object(), "orvel:quick-add"}}});
  ASSERT_TRUE(wait_for([&] { return shell_->first(Surface::quick_add) != nullptr; }));
  SurfaceWindow& quick = *shell_->first(Surface::quick_add);
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_point(display, 1270, 790), &area);
  // Wholly inside, the frame too, before and after the page sizes it.
  auto inside = [&] {
    GdkWindow* gdk = gtk_widget_get_window(quick.window());
    if (!gdk || !gtk_widget_get_mapped(quick.window())) return false;
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
           r.y + r.height <= area.y + area.height;
  };
  ASSERT_TRUE(wait_for([&] { return eval(quick, "String(window.fixture && window.fixture.role)") == "\"quick-add\""; }));
  EXPECT_TRUE(wait_for(inside, 10s)) << "geometry " << x_geometry(quick.window()).value_or(windowing::Rect{}).x;
  // Where a person looks: centred across, a fifth of the way down.
  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(quick.window()), &frame);
  auto [want_x, want_y] = windowing::quick_entry_origin(
      windowing::Rect{double(area.x), double(area.y), double(area.width), double(area.height)}, frame.width, frame.height);
  EXPECT_NEAR(frame.x, want_x, 2);
  EXPECT_NEAR(frame.y, want_y, 2);
  eval(quick, "window.fixture.send({op: 'fit_content', height: 600})");
  ASSERT_TRUE(wait_for([&] { return eval(quick, "window.fixture.replies.length") == "1"; }));
  ASSERT_TRUE(wait_for([&] {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(quick.window()), &w, &h);
    return h >= 500;
  }));
  auto got = x_geometry(quick.window());
  ASSERT_TRUE(got);
  EXPECT_TRUE(wait_for(inside, 10s)) << "at " << got->x << "," << got->y << " " << got->width << "x" << got->height;
  screenshot("quick-add-placed");
}

TEST_F(WindowCheck, PanelOpensWhereThePlacementRuleSays) {
  eval(main(), "window.fixture.send({op: 'open_panel', panel: 'lists', anchor: {x: 480, y: 12, width: 32, height: 32}})");
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == "1"; }));
  EXPECT_EQ(eval(main(), "window.fixture.replies[0].data"), R"({"opened":true})");
  SurfaceWindow* panel = shell_->first(Surface::panel);
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(wait_for([&] { return eval(*panel, "String(window.fixture && window.fixture.role)") == "\"panel\""; }));

  int scale = gtk_widget_get_scale_factor(main().window());
  // The owner's inner area as GDK knows it (xdotool counts a decorated
  // window's frame into its position).
  int ox = 0, oy = 0, ow = 0, oh = 0;
  gdk_window_get_origin(gtk_widget_get_window(main().window()), &ox, &oy);
  gtk_window_get_size(GTK_WINDOW(main().window()), &ow, &oh);
  auto owner = std::optional<windowing::Rect>(windowing::Rect{double(ox) * scale, double(oy) * scale,
                                                              double(ow) * scale, double(oh) * scale});
  GdkRectangle wa;
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(main().window())), &wa);
  windowing::Rect area{double(wa.x) * scale, double(wa.y) * scale, double(wa.width) * scale, double(wa.height) * scale};
  windowing::Placement want = windowing::place(*owner, windowing::Rect{480, 12, 32, 32}, area, scale, 440.0 * scale, 640.0 * scale);
  std::optional<windowing::Rect> got;
  bool placed = wait_for([&] {
    got = x_geometry(panel->window());
    return got && std::abs(got->x - want.x) <= 1 && std::abs(got->y - want.y) <= 1;
  });
  ASSERT_TRUE(got);
  EXPECT_TRUE(placed) << "panel at " << got->x << "," << got->y << " wanted " << want.x << "," << want.y
                      << " (scale " << scale << ", owner " << owner->x << "," << owner->y << ")";
  EXPECT_NEAR(got->width, want.width, 1);
  EXPECT_NEAR(got->height, want.height, 1);
  ASSERT_TRUE(wait_for([&] { return eval(*panel, "window.fixture.events.some(e => e.name === 'orvel:panel-placement')") == "true"; }))
      << "the panel heard " << eval(*panel, "JSON.stringify(window.fixture.events.map(e => e.name))");
  screenshot(scale == 1 ? "panel" : "panel-scale2");

  // Asking again for the same section closes it through the handshake.
  eval(main(), "window.fixture.send({op: 'open_panel', panel: 'lists'})");
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == "2"; }));
  EXPECT_EQ(eval(main(), "window.fixture.replies[1].data"), R"({"opened":false})");
  ASSERT_TRUE(wait_for([&] { return !gtk_widget_get_visible(panel->window()); }));
}

// The panel goes with its owner; the shell's teardown must not destroy it a
// second time (GTK says so with a critical message, or worse).
TEST_F(WindowCheck, TeardownDestroysEachWindowOnce) {
  ASSERT_NE(open_panel(), nullptr);
  ASSERT_TRUE(wait_for([&] { return gtk_widget_get_visible(shell_->first(Surface::panel)->window()); }));
  static int criticals = 0;
  criticals = 0;
  guint handler = g_log_set_handler("Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                    [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
                                      std::fprintf(stderr, "Gtk: %s\n", message);
                                      ++criticals;
                                    },
                                    nullptr);
  worker_.refuse_shutdowns("");
  worker_.stop();
  shell_.reset();
  g_log_remove_handler("Gtk", handler);
  EXPECT_EQ(criticals, 0);
}

TEST_F(WindowCheck, PanelClosesWhenTheFocusLeavesItAndItsOwner) {
  SurfaceWindow* panel = open_panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(focus(panel->window())) << "the panel never took the focus";

  // From the panel to its owner: the panel stays open.
  ASSERT_TRUE(focus(main().window()));
  wait_for([] { return false; }, 700ms);
  EXPECT_NE(panel->binding(), nullptr);
  EXPECT_TRUE(panel->shown());
  EXPECT_FALSE(panel->close().waiting());
  EXPECT_EQ(received(*panel, "orvel:closing"), 0);

  // Back to the panel, then to a window of another application: it closes
  // through the handshake and its owner's page is told.
  ASSERT_TRUE(focus(panel->window()));
  GtkWidget* elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(elsewhere), "Elsewhere");
  gtk_window_set_default_size(GTK_WINDOW(elsewhere), 200, 100);
  gtk_widget_show(elsewhere);
  ASSERT_TRUE(focus(elsewhere));
  ASSERT_TRUE(wait_for([&] { return !gtk_widget_get_visible(panel->window()); })) << "the panel stayed open";
  EXPECT_EQ(received(*panel, "orvel:closing"), 1);
  EXPECT_EQ(eval(*panel, "window.fixture.log.find(e => e.kind === 'host_close').value.closing"), "true");
  EXPECT_EQ(panel->binding(), nullptr);
  EXPECT_FALSE(panel->shown());
  ASSERT_TRUE(wait_for([&] { return received(main(), "orvel:panel-closed") == 1; }));
  EXPECT_EQ(eval(main(), "window.fixture.events.find(e => e.name === 'orvel:panel-closed').detail.returnFocus"), "false");
  EXPECT_TRUE(gtk_widget_get_visible(main().window()));
  EXPECT_FALSE(shell_->quitting());
  gtk_widget_destroy(elsewhere);
}

// The worker refuses the shutdown of a quit or of a restart into an update:
// the quit is called off, the main window comes back and its page is told
// which operation failed.
TEST_F(WindowCheck, RefusedShutdownKeepsTheProgramRunning) {
  struct Case {
    const char* what;
    std::function<void()> start;
    std::string_view shutdown;
    std::string_view operation;
  };
  const Case cases[] = {
      {"quit from the page", [&] { eval(main(), "window.fixture.send({op: 'host_quit'})"); }, "shutdown", "host_quit"},
      {"restart into an update", [&] { loop_->proxy().post(UiEvent{UiEvent::RestartRequested{}}); },
       "shutdown restart", "updates_restart"},
  };
  const std::string sentence = "The downloaded update could not be started.";
  int closing = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    worker_.refuse_shutdowns(sentence);
    int errors = received(main(), "orvel:error");
    c.start();
    // The ready page is asked first; the worker hears of it only after it answered.
    ASSERT_TRUE(wait_for([&] { return received(main(), "orvel:closing") == closing + 1; }));
    ++closing;
    ASSERT_TRUE(wait_for([&] { return worker_.saw_other(c.shutdown); })) << "no " << c.shutdown;
    ASSERT_TRUE(wait_for([&] { return received(main(), "orvel:error") == errors + 1; }));
    auto detail = json::parse(eval(main(), "window.fixture.events.filter(e => e.name === 'orvel:error').pop().detail"));
    ASSERT_TRUE(detail);
    EXPECT_EQ(*detail, (json::Value{{"message", sentence}, {"operation", std::string(c.operation)}}));
    EXPECT_FALSE(shell_->quitting());
    EXPECT_FALSE(main().close().waiting());
    EXPECT_TRUE(main().shown());
    EXPECT_TRUE(gtk_widget_get_visible(main().window()));
    EXPECT_FALSE(exited_);
  }
  // Running again: the next quit goes through to the end, as a plain quit.
  worker_.refuse_shutdowns("");
  eval(main(), "window.fixture.send({op: 'host_quit'})");
  ASSERT_TRUE(wait_for([&] { return exited_; }));
  EXPECT_TRUE(worker_.saw_other("shutdown"));
}

TEST_F(WindowCheck, RestartRequestedQuitsWithTheRestartFlag) {
  SurfaceWindow* panel = open_panel();
  ASSERT_NE(panel, nullptr);
  eval(*panel, "(window.fixture.closeDelay = 800)");
  loop_->proxy().post(UiEvent{UiEvent::RestartRequested{}});
  ASSERT_TRUE(wait_for([&] { return received(main(), "orvel:closing") == 1 && received(*panel, "orvel:closing") == 1; }));
  // A second request while quitting changes nothing.
  loop_->proxy().post(UiEvent{UiEvent::RestartRequested{}});
  wait_for([] { return false; }, 300ms);
  EXPECT_TRUE(panel->close().waiting()) << "the panel's page has not answered yet";
  EXPECT_FALSE(worker_.saw_other("shutdown restart"));
  ASSERT_TRUE(wait_for([&] { return exited_; }));
  EXPECT_TRUE(worker_.saw_other("shutdown restart"));
  EXPECT_FALSE(worker_.saw_other("shutdown"));
  EXPECT_EQ(received(main(), "orvel:closing"), 1);
  EXPECT_FALSE(gtk_widget_get_visible(main().window()));
  EXPECT_FALSE(gtk_widget_get_visible(panel->window()));
}

TEST_F(WindowCheck, DispatchReachesReadyWindowsOfItsTarget) {
  auto post = [&](std::optional<Surface> target, std::string_view name, json::Value detail) {
    loop_->proxy().post(UiEvent{UiEvent::Dispatch{target, name, std::move(detail)}});
  };
  // Handled right after the window is made, before its page is ready: lost, not kept.
  loop_->proxy().post(UiEvent{UiEvent::Present{Surface::quick_add, Presentation{std::nullopt, json::Value::object(), "orvel:quick-add"}}});
  post(Surface::quick_add, "orvel:sync", json::Value{{"n", 0}});
  ASSERT_TRUE(wait_for([&] { return shell_->first(Surface::quick_add) != nullptr; }));
  SurfaceWindow& quick = *shell_->first(Surface::quick_add);
  ASSERT_TRUE(wait_for([&] { return eval(quick, "String(window.fixture && window.fixture.role)") == "\"quick-add\""; }));
  ASSERT_TRUE(wait_for([&] { return quick.ready(); }));

  post(Surface::quick_add, "orvel:sync", json::Value{{"n", 1}});
  post(std::nullopt, "orvel:snapshot", json::Value{{"revision", 2}});
  ASSERT_TRUE(wait_for([&] { return received(main(), "orvel:snapshot") == 1 && received(quick, "orvel:snapshot") == 1; }));
  EXPECT_EQ(eval(quick, "window.fixture.events.filter(e => e.name === 'orvel:sync').map(e => e.detail.n)"), "[1]");
  EXPECT_EQ(received(main(), "orvel:sync"), 0);
  EXPECT_EQ(eval(main(), "window.fixture.events.find(e => e.name === 'orvel:snapshot').detail"), R"({"revision":2})");
}

// The content-security policy the asset server sends holds in the real web
// view: an inline script, eval and a request from the page are refused,
// each reported as a violation of its directive. (The view exposes no
// headers of a custom-scheme response and the policy allows the page no
// request, so the other fixed headers are checked as data only.)
TEST_F(WindowCheck, ThePagesContentSecurityPolicyHolds) {
  // Reports are delivered later, so the listener comes first.
  eval(main(),
       "(() => { window.refused = []; document.addEventListener('securitypolicyviolation', "
       "e => window.refused.push(e.effectiveDirective)); return 0; })()");
  EXPECT_EQ(eval(main(), "(() => { try { eval('1'); return 'ran'; } catch (e) { return e.name; } })()"),
            "\"EvalError\"");
  eval(main(),
       "(() => { const s = document.createElement('script'); s.textContent = 'window.inlineRan = true'; "
       "document.head.appendChild(s); window.fetched = 'pending'; "
       "fetch(location.href).then(() => { window.fetched = 'fetched'; }, e => { window.fetched = e.name; }); "
       "return 0; })()");
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fetched") != "\"pending\""; }));
  EXPECT_EQ(eval(main(), "window.fetched"), "\"TypeError\"");
  EXPECT_EQ(eval(main(), "String(window.inlineRan)"), "\"undefined\"");
  const std::string all = R"(["connect-src","script-src","script-src-elem"])";
  EXPECT_TRUE(wait_for([&] { return eval(main(), "[...new Set(window.refused)].sort()") == all; }))
      << eval(main(), "window.refused");
}

}  // namespace
}  // namespace orvel::desktop
