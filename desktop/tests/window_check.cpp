// Checks in real windows: each test starts GTK on its own X display with a
// window manager (see window_check.sh) and drives the fixture page.
// gtest first: the X headers define None and Bool.
#include <gtest/gtest.h>


#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/bridge.h"
#include "desktop/shell.h"
#include "desktop/windowing.h"

// Xlib defines names such as Status as macros, so it comes after our headers.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvel::desktop {
namespace {

using namespace std::chrono_literals;

// A worker that records what it was given and answers like the real one.
struct ScriptedWorker {
  // Guards both lists below, which the worker's handler fills while the test thread reads them.
  std::mutex mutex;
  std::vector<json::Value> requests;  // {"page", "id", "surface", "command"}
  std::vector<std::string> other;     // "shutdown", "view_reset", ...
  worker::ScriptedWorker worker;

  // Spawns the worker with a handler that records every page request before deciding whether to
  // answer it, so unanswered requests can be checked too. Shutdown and view resets are kept only
  // as names.
  void start(Proxy proxy) {
    auto spawned = worker::spawn(proxy, [this](worker::Message&& m, const Proxy& p) {
      std::lock_guard lock(mutex);
      if (auto* r = std::get_if<worker::PageRequest>(&m)) {
        requests.push_back({{"page", r->source.page}, {"id", r->source.id},
                            {"surface", std::string(surface_name(r->source.surface))}, {"command", r->command}});
        std::string op = r->command.value("op", "");
        // Id 0 marks a request that expects no reply, such as the open_url sent for an outside
        // link. It is recorded above and then dropped.
        if (r->source.id == 0) return;
        // The page gets a platform and an empty capabilities object here. Any other command is
        // echoed back, which lets a test compare what arrived with what was sent.
        if (op == "host_info")
          p.post(UiEvent{UiEvent::Reply{r->source, json::Value{{"platform", "linux"}, {"capabilities", json::Value::object()}}}});
        else
          p.post(UiEvent{UiEvent::Reply{r->source, json::Value{{"echo", r->command}}}});
      } else if (std::holds_alternative<worker::Shutdown>(m)) {
        other.push_back("shutdown");
      } else if (std::holds_alternative<worker::ViewReset>(m)) {
        other.push_back("view_reset");
      }
    });
    ASSERT_TRUE(spawned);
    worker = std::move(*spawned);
  }
  // Returns a copy, so callers can loop over it without holding the lock while the worker goes on
  // recording.
  std::vector<json::Value> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }
  bool saw(std::string_view op) {
    for (const auto& r : seen())
      if (r["command"].value("op", "") == op) return true;
    return false;
  }
  bool saw_other(std::string_view what) {
    std::lock_guard lock(mutex);
    return std::ranges::find(other, what) != other.end();
  }
};

std::filesystem::path artefacts() {
  std::filesystem::path dir = ORVEL_CHECK_ARTEFACTS;
  std::filesystem::create_directories(dir);
  return dir;
}

class WindowCheck : public ::testing::Test {
 protected:
  // The order matters: the worker needs the loop's proxy, the shell needs the loop and the
  // worker's sender, and the handlers must be in place before the first window is created. SetUp
  // ends only when the page knows its role, so tests can use the fixture at once.
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    loop_ = std::make_unique<EventLoop>();
    worker_.start(loop_->proxy());
    shell_ = std::make_unique<Shell>(*loop_, worker_.worker.sender, "/nonexistent/workspace.json");
    loop_->set_handler([this](UiEvent&& e) {
      // Noted before the event moves on to the shell, since the move leaves nothing to inspect.
      // TearDown and the quit test both rely on this flag.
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
    // A worker that has already exited needs no second shutdown. Otherwise the message must go out
    // before the join, which would wait forever on a worker that was never told to stop. The shell
    // goes before the loop it was built on.
    if (!exited_) {
      worker::Message stop = worker::Shutdown{};
      worker_.worker.sender.try_send(stop);
    }
    if (worker_.worker.thread.joinable()) worker_.worker.thread.join();
    shell_.reset();
    loop_.reset();
  }

  SurfaceWindow& main() { return *shell_->first(Surface::main); }

  // Alternates between testing the condition and running the main context, where GTK, WebKit and
  // the shell do their work. At most 50 events are handled per round, so a steady stream of them
  // cannot hold off the condition or the deadline. A condition that is always false turns this
  // into a fixed delay during which events still run.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
      }
      g_usleep(5000);
    }
    return done();
  }

  // The JSON text of a script's value in a window's page.
  std::string eval(SurfaceWindow& w, const std::string& script) {
    struct Out {
      bool done = false;
      std::string json;
    } out;
    // The script is placed after a return, so it must be an expression; tests write (action, 0)
    // when the action has no useful value. An exception becomes a string starting with "threw".
    // Results are JSON text, so the string main comes back with its quotes and the number 1 as
    // plain 1.
    std::string wrapped = "JSON.stringify((function(){ try { return " + script + "; } catch (e) { return 'threw ' + e; } })())";
    webkit_web_view_evaluate_javascript(
        w.webview, wrapped.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* o = static_cast<Out*>(data);
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          // JSON.stringify gives undefined for an undefined value, which is not a string, so the
          // result then stays empty.
          if (v && jsc_value_is_string(v)) {
            g_autofree char* s = jsc_value_to_string(v);
            o->json = s;
          }
          if (v) g_object_unref(v);
          o->done = true;
        },
        &out);
    // The callback is delivered through the main context, so the context has to run here for the
    // answer to arrive.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!out.done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    return out.json;
  }

  void screenshot(const std::string& name) {
    wait_for([] { return false; }, 700ms);  // let the compositor paint
    std::string path = (artefacts() / (name + ".png")).string();
    // Captures the root window, so the picture shows the whole display with window frames and any
    // other open windows.
    std::string cmd = "import -window root '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // Takes the id from the first request the main window's page sent. It is empty if no such
  // request has been recorded.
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
  // JSON.stringify has already been applied once by eval, so the text parses straight into the
  // object the page received.
  auto info = json::parse(eval(main(), "window.fixture.log.find(e => e.kind === 'host_info').value"));
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["presentation"], "main");
  EXPECT_EQ((*info)["capabilities"]["contentFit"], false);
  EXPECT_EQ((*info)["capabilities"]["anchoredPanel"], true);
  EXPECT_EQ((*info)["capabilities"]["detachedPanels"], true);
  EXPECT_TRUE((*info).contains("reducedMotion"));
  EXPECT_EQ(eval(main(), "window.fixtureModuleLoaded === true"), "true");  // module scripts load

  // The doubled backslash leaves the escape for JavaScript, which turns it into a real U+2028.
  // That character and the closing script tag are the ones likely to break a reply that is passed
  // into the page as script text, so both must come back unchanged.
  eval(main(), "window.fixture.send({op: 'save_draft', text: 'a\\u2028b </script>'})");
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == "1"; }));
  auto reply = json::parse(eval(main(), "window.fixture.replies[0]"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_EQ((*reply)["data"]["echo"]["text"], "a\u2028b </script>");

  // A window operation is answered on the main thread, not by the worker.
  eval(main(), "window.fixture.send({op: 'zoom', direction: 2})");
  // The refused direction 2 is sent first and this valid one second, so replies 1 and 2 also show
  // that answers keep the order of the requests. One step in takes the zoom from 1 to 1.1.
  eval(main(), "window.fixture.send({op: 'zoom', direction: 1})");
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == "3"; }));
  EXPECT_EQ(eval(main(), "window.fixture.replies[1].error"), "\"The zoom direction is invalid.\"");
  EXPECT_EQ(eval(main(), "window.fixture.replies[2].data"), R"({"zoom":1.1})");
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(main().webview), 1.1);
  // The worker would have echoed the command, so its absence from the record shows that the answer
  // came from elsewhere.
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
  // Changes one character and keeps the length: an 'a' becomes 'b' and anything else becomes 'a',
  // so the result always differs from the real token.
  off[10] = off[10] == 'a' ? 'b' : 'a';
  auto envelope = [](std::uint64_t id, const std::string& pg, const std::string& tok, const std::string& op) {
    return json::dump(json::Value{{"id", id}, {"page", pg}, {"token", tok}, {"command", {{"op", op}}}});
  };
  auto post = [&](const std::string& body) {
    eval(main(), "window.ipc.postMessage(" + json::quote(body) + ")");
  };
  // Each forged envelope differs from an acceptable one in a single respect, so a message that
  // gets through points to the one check that failed. The op names share the prefix "forged",
  // which the final loop looks for.
  post(envelope(9001, page, off, "forged_token"));
  post(envelope(0, page, token, "forged_id"));
  // Dropping the first character leaves a page id of 31 characters instead of 32.
  post(envelope(9002, page.substr(1), token, "forged_page"));
  std::string big = envelope(9003, page, token, "forged_size");
  // The spaces go in just before the closing brace, so the text is still valid JSON with a correct
  // token and page. Only its size, now above the limit, can be the reason to refuse it.
  big.insert(big.size() - 1, boundary::max_message_bytes, ' ');
  post(big);
  // Same window, same token, but the document now claims another address.
  eval(main(), "(history.pushState(null, '', '/other.html'), 0)");
  post(envelope(9004, page, token, "forged_address"));
  // Restores the address, so that the messages after this one are not refused merely because of
  // where the document claims to be.
  eval(main(), "(history.pushState(null, '', '/index.html'), 0)");
  // A well-formed message of another page id: the window is bound to its page.
  post(envelope(9006, std::string(32, 'e'), token, "forged_binding"));
  // The control: the same envelope from the application document is heard.
  post(envelope(9005, page, token, "control"));
  // The control is posted last. Once it has been recorded, the earlier messages have had their
  // chance to arrive, so their absence means refusal and not delay.
  ASSERT_TRUE(wait_for([&] { return worker_.saw("control"); }));
  for (const auto& r : worker_.seen())
    EXPECT_FALSE(r["command"]["op"].get<std::string>().starts_with("forged")) << r.dump();
}

TEST_F(WindowCheck, WindowOperationsAreAnsweredOnTheMainThread) {
  // Pairs a command with the exact text of its reply. The comparison is on dumped JSON, so key
  // order counts: "data" and "error" come before "ok".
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
  };
  // All commands are sent before any reply is read. Reply i is then compared with case i, so the
  // test also depends on the answers coming back in the order sent.
  for (const auto& [command, _] : cases) eval(main(), "window.fixture.send(" + command + ")");
  std::size_t n = std::size(cases);
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == std::to_string(n); }));
  for (std::size_t i = 0; i < n; ++i) {
    auto reply = json::parse(eval(main(), "window.fixture.replies[" + std::to_string(i) + "]"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::dump(*reply), cases[i].second) << cases[i].first;
  }
  // The worker should hold only the two requests the page makes while loading; any other op means
  // a window command was passed on.
  for (const auto& r : worker_.seen()) {
    std::string op = r["command"].value("op", "");
    EXPECT_TRUE(op == "host_ready" || op == "host_info") << op << " reached the worker";
  }
  // Of the three rectangles sent, the one with zero width and the one at x 5000 in a viewport 600
  // wide are refused. Only the last, given as an array, is stored.
  EXPECT_EQ(main().anchor, (windowing::Rect{10, 8, 32, 32}));
}

TEST_F(WindowCheck, OutsideLinksAreRefusedAndHandedToTheOpener) {
  eval(main(), "(document.getElementById('outside').click(), 0)");
  ASSERT_TRUE(wait_for([&] { return worker_.saw("open_url"); }));
  for (const auto& r : worker_.seen())
    if (r["command"]["op"] == "open_url") {
      EXPECT_EQ(r["command"]["url"], "https://example.org/");
      // Id 0 shows that no page request is waiting for an answer to this command.
      EXPECT_EQ(r["id"], 0);
    }
  // Leaves time for a navigation to take place, since checking the address at once could pass
  // before it had begun.
  wait_for([] { return false; }, 500ms);
  EXPECT_STREQ(webkit_web_view_get_uri(main().webview), "orvel-app://localhost/index.html");
  EXPECT_EQ(eval(main(), "String(window.fixture.role)"), "\"main\"");  // same page, not reloaded
}

TEST_F(WindowCheck, RefusedCloseKeepsTheWindow) {
  eval(main(), "(window.fixture.refuseClose = true)");
  gtk_window_close(GTK_WINDOW(main().window));
  // The page learns that the close failed only at the end of the handshake, so this entry marks
  // the point where the window's state has settled.
  ASSERT_TRUE(wait_for([&] {
    return eval(main(), "window.fixture.log.some(e => e.kind === 'host_close_failed')") == "true";
  }));
  // Gives a quit or shutdown started by mistake time to show before the checks that neither
  // happened.
  wait_for([] { return false; }, 300ms);
  EXPECT_FALSE(shell_->quitting());
  EXPECT_TRUE(gtk_widget_get_visible(main().window));
  EXPECT_FALSE(main().close.waiting);
  EXPECT_FALSE(worker_.saw_other("shutdown"));
  EXPECT_EQ(eval(main(), "window.fixture.log.find(e => e.kind === 'host_close_failed').value.keptOpen"), "true");
}

TEST_F(WindowCheck, ClosingTheMainWindowQuitsAfterThePageAnswers) {
  // The page holds its answer back for 1500 ms. The checks below run about 500 ms after quitting
  // begins, which leaves roughly a second in which the close must still be pending.
  eval(main(), "(window.fixture.closeDelay = 1500)");
  gtk_window_close(GTK_WINDOW(main().window));
  ASSERT_TRUE(wait_for([&] { return shell_->quitting(); }));
  wait_for([] { return false; }, 500ms);
  // The page has been asked and has not answered yet: the quit waits.
  EXPECT_TRUE(main().close.waiting);
  EXPECT_TRUE(gtk_widget_get_visible(main().window));
  EXPECT_FALSE(worker_.saw_other("shutdown"));
  // The exit event follows the shutdown message, which may be sent only after the page has
  // answered. The shell still holds the window here, so the page's log can be read afterwards.
  ASSERT_TRUE(wait_for([&] { return exited_; }));
  EXPECT_EQ(eval(main(), "window.fixture.log.find(e => e.kind === 'host_close').value.closing"), "true");
  EXPECT_TRUE(worker_.saw_other("shutdown"));
  EXPECT_FALSE(gtk_widget_get_visible(main().window));
}

TEST_F(WindowCheck, QuickEntryWindowShowsItsRole) {
  // Posted through the loop's proxy, the same route the worker's replies take. No quick entry
  // window exists yet, so the event has to create one, and the named event must still reach its
  // page once that has loaded.
  loop_->proxy().post(UiEvent{UiEvent::Present{Surface::quick_add, Presentation{std::nullopt, json::Value::object(), "orvel:quick-add"}}});
  ASSERT_TRUE(wait_for([&] { return shell_->first(Surface::quick_add) != nullptr; }));
  SurfaceWindow& quick = *shell_->first(Surface::quick_add);
  ASSERT_TRUE(wait_for([&] { return eval(quick, "String(window.fixture && window.fixture.role)") == "\"quick-add\""; }));
  ASSERT_TRUE(wait_for([&] { return eval(quick, "window.fixture.events.some(e => e.name === 'orvel:quick-add')") == "true"; }));
  auto info = json::parse(eval(quick, "window.fixture.log.find(e => e.kind === 'host_info').value"));
  ASSERT_TRUE(info);
  // The main window reports false for the same capability, so the value depends on the surface
  // that asks.
  EXPECT_EQ((*info)["capabilities"]["contentFit"], true);
  eval(quick, "window.fixture.send({op: 'fit_content', height: 300})");
  ASSERT_TRUE(wait_for([&] { return eval(quick, "window.fixture.replies.length") == "1"; }));
  auto fit = json::parse(eval(quick, "window.fixture.replies[0]"));
  ASSERT_TRUE(fit);
  EXPECT_EQ((*fit)["data"]["height"], 300.0) << fit->dump();
  EXPECT_EQ((*fit)["data"]["clamped"], false);
  int scale = gtk_widget_get_scale_factor(quick.window);
  // The reply can arrive before the window manager has applied the new size, so the height is
  // polled.
  ASSERT_TRUE(wait_for([&] {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(quick.window), &w, &h);
    return h == 300 / 1;  // logical px: 300 CSS px at zoom 1
  })) << "scale " << scale;
  screenshot("quick-add");
}

// Reads a window's inner geometry as the X server reports it.
std::optional<windowing::Rect> x_geometry(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  // A widget has no GdkWindow until it is realised, and so no X id to ask about.
  if (!gdk) return std::nullopt;
  std::string cmd = "xdotool getwindowgeometry " + std::to_string(gdk_x11_window_get_xid(gdk));
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  char line[256];
  windowing::Rect r;
  int found = 0;
  while (fgets(line, sizeof line, pipe)) {
    double a = 0, b = 0;
    // Both numbers must match for a line to count. For example, "  Position: 100,50 (screen: 0)"
    // sets x to 100 and y to 50 and leaves the size alone.
    if (std::sscanf(line, "  Position: %lf,%lf", &a, &b) == 2) r.x = a, r.y = b, ++found;
    if (std::sscanf(line, "  Geometry: %lfx%lf", &a, &b) == 2) r.width = a, r.height = b, ++found;
  }
  pclose(pipe);
  // Exactly one position line and one size line are needed; anything else, such as a failed
  // command with no output, gives no rectangle.
  if (found != 2) return std::nullopt;
  return r;
}

TEST_F(WindowCheck, PanelOpensWhereThePlacementRuleSays) {
  eval(main(), "window.fixture.send({op: 'open_panel', panel: 'lists', anchor: {x: 480, y: 12, width: 32, height: 32}})");
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == "1"; }));
  EXPECT_EQ(eval(main(), "window.fixture.replies[0].data"), R"({"opened":true})");
  SurfaceWindow* panel = shell_->first(Surface::panel);
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(wait_for([&] { return eval(*panel, "String(window.fixture && window.fixture.role)") == "\"panel\""; }));

  // GDK reports logical pixels and xdotool device pixels, so everything taken from GDK below is
  // multiplied by this. At scale 2 the panel's 440 by 640 becomes 880 by 1280.
  int scale = gtk_widget_get_scale_factor(main().window);
  // The owner's inner area as GDK knows it (xdotool counts a decorated
  // window's frame into its position).
  int ox = 0, oy = 0, ow = 0, oh = 0;
  gdk_window_get_origin(gtk_widget_get_window(main().window), &ox, &oy);
  gtk_window_get_size(GTK_WINDOW(main().window), &ow, &oh);
  auto owner = std::optional<windowing::Rect>(windowing::Rect{double(ox) * scale, double(oy) * scale,
                                                              double(ow) * scale, double(oh) * scale});
  GdkRectangle wa;
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(main().window)), &wa);
  windowing::Rect area{double(wa.x) * scale, double(wa.y) * scale, double(wa.width) * scale, double(wa.height) * scale};
  // The expected place comes from the shell's own placement function, so this test checks that the
  // real window ends up where the rule puts it, not the rule itself. The anchor stays in page
  // coordinates, and the scale is passed separately.
  windowing::Placement want = windowing::place(*owner, windowing::Rect{480, 12, 32, 32}, area, scale, 440.0 * scale, 640.0 * scale);
  std::optional<windowing::Rect> got;
  // The window manager may move the panel after it is mapped, so its position is polled, with one
  // pixel allowed for rounding. The last reading is kept for the failure message.
  bool placed = wait_for([&] {
    got = x_geometry(panel->window);
    return got && std::abs(got->x - want.x) <= 1 && std::abs(got->y - want.y) <= 1;
  });
  ASSERT_TRUE(got);
  EXPECT_TRUE(placed) << "panel at " << got->x << "," << got->y << " wanted " << want.x << "," << want.y
                      << " (scale " << scale << ", owner " << owner->x << "," << owner->y << ")";
  EXPECT_NEAR(got->width, want.width, 1);
  EXPECT_NEAR(got->height, want.height, 1);
  ASSERT_TRUE(wait_for([&] { return eval(*panel, "window.fixture.events.some(e => e.name === 'orvel:panel-placement')") == "true"; }));
  // Separate names keep a run at another scale from overwriting the picture taken at scale 1.
  screenshot(scale == 1 ? "panel" : "panel-scale2");

  // Asking again for the same section closes it through the handshake.
  eval(main(), "window.fixture.send({op: 'open_panel', panel: 'lists'})");
  ASSERT_TRUE(wait_for([&] { return eval(main(), "window.fixture.replies.length") == "2"; }));
  EXPECT_EQ(eval(main(), "window.fixture.replies[1].data"), R"({"opened":false})");
  ASSERT_TRUE(wait_for([&] { return !gtk_widget_get_visible(panel->window); }));
}

}  // namespace
}  // namespace orvel::desktop
