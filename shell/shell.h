// The event-loop handler that owns the program's windows.
//
// It answers the page's window operations on the main thread, passes every
// other request to the worker, carries the shortcut controller's events,
// runs the close handshake and the quit, and keeps the settings panel with
// its owner.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/events.h"
#include "records/json.h"
#include "shell/appearance.h"
#include "shell/event_loop.h"
#include "shell/messages.h"
#include "shell/surface_window.h"
#include "shell/window_list.h"
#include "shell/worker_seam.h"
#include "shortcut/controller.h"
#include "base/fail.h"

namespace orvel::desktop {

// The window operations the shell answers on the main thread; the other
// rows of its table act on a worker op (worker::kWorkerOps) and hand it on.
inline constexpr std::array<std::string_view, 13> kWindowOps = {
    "host_locale", "host_close", "host_close_failed", "host_quit", "hide_window", "open_panel", "panel_anchor",
    "dismiss_panel", "window_action", "fit_content", "zoom", "set_quick_add_shortcut", "quick_add_shortcut"};
// Answered inside the page by the bridge script, never posted.
inline constexpr std::array<std::string_view, 1> kBridgeScriptOps = {"share"};

// The proxy the shortcut controller posts through: each of its events goes
// to `proxy`'s loop as it is. Callable from any thread; events posted after
// the loop ended are dropped.
shortcuts::Proxy shortcut_proxy(const Proxy& proxy);

// The program's controller settings: the session as this process sees it
// and the shortcut's description in the current interface language.
shortcuts::Options shortcut_options();

namespace sentences {
using shell::messages::busy;
using shell::messages::view_busy;
using shell::messages::undeliverable;
using shell::messages::invalid_command;
}  // namespace sentences

// Settings of the web engine that must be in place before it starts and
// before any other thread exists; the running instance calls it first.
void prepare_web_engine();

class Shell : SurfaceWindow::Events {
 public:
  // `shortcut` posts through `shortcut_proxy` of the same loop.
  Shell(EventLoop& loop, worker::Sender worker, std::filesystem::path workspace,
        shortcuts::Controller shortcut);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Makes the main window, hidden.
  Result<void> create_main();
  void show(Surface kind);

  // The event-loop handler, the pass hook and the wake-up hook.
  void handle(UiEvent&& event);
  void after_pass();
  void on_wake();

  WindowList& windows() { return windows_; }
  SurfaceWindow* first(Surface kind) const { return windows_.find(kind); }
  bool quitting() const { return quitting_; }
  const shortcuts::Controller& shortcut() const { return shortcut_; }
  shortcuts::Controller& shortcut() { return shortcut_; }
  // The sentence of a worker that could not start; the loop then ends with
  // status 1 when the main window is closed.
  const std::optional<std::string>& failure() const { return failure_; }

  // What the window operations ask of the shell besides their window.
  // Offers a request to the worker; a refusal is answered to its page.
  void send_request(RequestSource source, json::Value command);
  // The page's language choice; an explicit one (or `saved`) is kept
  // beside the workspace.
  Result<void> select_locale(const json::Value& command, bool saved);
  // The appearance, and the portal's reduced motion, to one window's page.
  void follow_appearance(SurfaceWindow& window) const;
  // Every window is asked to close, then the worker to shut down.
  void quit(bool restart);
  // A page that could not save calls the quit off.
  void call_off_quit();
  // What closing a window means: hiding it, or quitting.
  void close_surface(SurfaceWindow& window);

 private:
  void configured(SurfaceWindow& window, bool resized) override;
  void close_requested(SurfaceWindow& window) override;

  void request(RequestSource source, json::Value command);
  void reply(UiEvent::Reply reply);
  void shortcut_event(shortcuts::Event&& event);
  Result<void> present(Surface kind, Presentation presentation,
                                           const std::optional<std::string>& startup_id);
  void present_quick_add(const std::optional<std::string>& startup_id);
  Result<void> retain_activation(boundary::Activation activation);
  void page_loading(Surface surface);
  void worker_failed(std::string message);
  void quit_refused(const std::string& message);
  void focus_changed();
  void quit_step();
  void appearance_changed();
  void background_step();
  void last_window_step();

  EventLoop& loop_;
  worker::Sender worker_;
  std::filesystem::path workspace_;
  shortcuts::Controller shortcut_;
  WindowList windows_;
  AppearanceFollower appearance_;
  bool quitting_ = false;
  bool shutdown_sent_ = false;
  bool restart_ = false;
  UiEvent::Background background_;  // the worker's last word; quit until it speaks
  bool to_background_ = false;  // a close into the background waits for the main window to hide
  // Which windows the last pass left on screen, so the pass that hides the
  // last of them can tell.
  bool any_shown_ = false;
  bool main_shown_ = false;
  std::optional<std::string> failure_;
  unsigned focus_check_ = 0;  // the pending focus check's idle source
};

// Hooks the window checks use to reach what only the window knows.
namespace testing_hooks {
// The bridge token of a window, so a check can forge a message that differs
// from it by one character. Never used by the program.
inline std::string token_of(const SurfaceWindow& window) { return window.token(); }
}  // namespace testing_hooks

}  // namespace orvel::desktop
