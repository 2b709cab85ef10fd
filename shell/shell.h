// The windows of the program and the event-loop handler that owns them.
//
// Each window is a GTK window filled by one WebKitGTK web view showing the
// embedded page. The handler answers the page's window operations on the
// main thread, passes every other request to the worker, runs the close
// handshake and the quit, and keeps the settings panel with its owner.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "shell/event_loop.h"
#include "desktop/events.h"
#include "shell/messages.h"
#include "shell/windowing.h"
#include "shell/worker_seam.h"
#include "shortcut/controller.h"
#include "base/fail.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace orvel::desktop {

struct PaletteBinding {
  Surface owner = Surface::main;
  std::string owner_page;
  std::string_view section;
  bool reposition = false;
  // Whether the panel has had the focus since it was bound: until then
  // focus still on its way to it has not left it.
  bool focused = false;
};

struct CloseHandshake {
  std::optional<std::string> page;
  std::uint64_t activation = 0;
  bool waiting = false;

  // The command's "activation" is a non-negative JSON integer equal to ours.
  bool current_activation(const json::Value& command) const;
  bool confirms(std::string_view page_id) const;
  void loading() { page.reset(); }
};

struct SurfaceWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;
  Surface kind = Surface::main;
  std::optional<windowing::Rect> anchor;
  std::optional<double> content_height;
  std::vector<Presentation> pending;
  std::optional<std::string> page;
  CloseHandshake close;
  bool ready = false;
  bool shown = false;
  double zoom = 1.0;
  std::optional<PaletteBinding> palette;
};

// The proxy the shortcut controller posts through: each of its events
// becomes the matching user event of `proxy`'s loop. Callable from any
// thread; events posted after the loop ended are dropped.
shortcuts::Proxy shortcut_proxy(const Proxy& proxy);

// Whether the default GDK display is a Wayland display.
bool wayland_display();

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

class Shell {
 public:
  // `shortcut` posts through `shortcut_proxy` of the same loop.
  Shell(EventLoop& loop, worker::Sender worker, std::filesystem::path workspace,
        shortcuts::Controller shortcut);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // `create_surface` for the main window; it becomes the first window.
  Result<void> create_main();
  void show(Surface kind);

  // The event-loop handler, the pass hook and the wake-up hook.
  void handle(UiEvent&& event);
  void after_pass();
  void on_wake();

  const std::vector<std::unique_ptr<SurfaceWindow>>& windows() const { return windows_; }
  SurfaceWindow* first(Surface kind) const;
  bool quitting() const { return quitting_; }
  const shortcuts::Controller& shortcut() const { return shortcut_; }
  // The sentence of a worker that could not start; the loop then ends with
  // status 1 when the main window is closed.
  const std::optional<std::string>& failure() const { return failure_; }

  // Window-shell events, called from the GTK signal handlers. A move
  // places the panel again; a resize or scale change also fits quick entry.
  void window_configured(GtkWidget* window, bool resized);
  void close_requested(GtkWidget* window);

 private:
  EventLoop& loop_;
  worker::Sender worker_;
  std::filesystem::path workspace_;
  shortcuts::Controller shortcut_;
  std::vector<std::unique_ptr<SurfaceWindow>> windows_;
  bool quitting_ = false;
  bool shutdown_sent_ = false;
  bool restart_ = false;
  std::optional<std::string> failure_;
  unsigned focus_check_ = 0;  // the pending focus check's idle source

  friend struct ShellOps;
};

// Hooks the window checks use to reach what only the window knows.
namespace testing_hooks {
// The bridge token of a window, so a check can forge a message that differs
// from it by one character. Never used by the program.
std::string token_of(const SurfaceWindow& window);
}  // namespace testing_hooks

}  // namespace orvel::desktop
