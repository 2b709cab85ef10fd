// One window of the program: a GTK window filled by one WebKitGTK web view
// showing the embedded page, with what the shell knows of that page: the
// page id it is bound to, whether the page reported ready, the page events
// kept until it does, the close handshake, the zoom and the panel binding.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/events.h"
#include "records/json.h"
#include "shell/appearance.h"
#include "shell/event_loop.h"
#include "shell/panel_binding.h"
#include "shell/windowing.h"
#include "base/fail.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace orvel::desktop {

// Whether a close waits for the page: the page id that reported ready, the
// activation raised at every show, and the wait for the page's answer.
class CloseHandshake {
 public:
  // The command's "activation" is a non-negative JSON integer equal to ours.
  bool current_activation(const json::Value& command) const;
  bool confirms(std::string_view page_id) const { return waiting_ && page_ && *page_ == page_id; }
  std::uint64_t activation() const { return activation_; }
  bool waiting() const { return waiting_; }

  void page_ready(std::string page) { page_ = std::move(page); }
  void loading() { page_.reset(); }
  // A show starts a new activation; an answer to an older one is stale.
  void shown() {
    activation_ += 1;
    waiting_ = false;
  }
  // A close asked of a window with a ready page waits for that page.
  bool ask() {
    if (page_) waiting_ = true;
    return waiting_;
  }
  void settled() { waiting_ = false; }

 private:
  std::optional<std::string> page_;
  std::uint64_t activation_ = 0;
  bool waiting_ = false;
};

class SurfaceWindow {
 public:
  // The window-shell signals, answered by whoever holds the windows.
  class Events {
   public:
    // A move places the panel again; a resize or scale change also fits
    // quick entry.
    virtual void configured(SurfaceWindow& window, bool resized) = 0;
    virtual void close_requested(SurfaceWindow& window) = 0;

   protected:
    ~Events() = default;
  };

  // A window of `kind` loading the page, transient for `owner` when given;
  // its page posts through `proxy`, and the web engine keeps its data beside
  // `workspace`. With `related`, the page runs in that view's web process.
  static Result<std::unique_ptr<SurfaceWindow>> create(Surface kind, GtkWidget* owner, WebKitWebView* related,
                                                       const Proxy& proxy, Events& events,
                                                       const std::filesystem::path& workspace);
  ~SurfaceWindow();  // destroys the window and releases it
  SurfaceWindow(const SurfaceWindow&) = delete;
  SurfaceWindow& operator=(const SurfaceWindow&) = delete;

  GtkWidget* window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  Surface kind() const { return kind_; }
  bool ready() const { return ready_; }
  bool shown() const { return shown_; }
  double zoom() const { return zoom_; }
  const std::optional<std::string>& page() const { return page_; }
  const CloseHandshake& close() const { return close_; }
  CloseHandshake& close() { return close_; }
  // The panel's tie to its owner, while it has one.
  const PanelBinding* binding() const { return binding_ ? &*binding_ : nullptr; }
  PanelBinding* binding() { return binding_ ? &*binding_ : nullptr; }
  void bind(PanelBinding binding) { binding_ = std::move(binding); }
  std::optional<PanelBinding> unbind() { return std::exchange(binding_, std::nullopt); }
  const std::optional<windowing::Rect>& anchor() const { return anchor_; }

  // The window answers the first page id after a load, and only it.
  bool accepts_page(const std::string& page_id);
  // A page load started: everything known of the last page goes.
  void page_loading();
  // The page reported ready: the activation goes to it, and the page events
  // kept until now are handed back to be delivered.
  std::vector<Presentation> page_ready(const std::string& page_id);

  // The colour the view shows before its page paints; the panel's stays
  // transparent.
  void paint_page(const AppearanceFollower::Colour& colour);

  // Shows, raises and focuses the window with a new activation.
  void show();
  // Shows it again without a new activation, as the panel does with its owner.
  void reappear();
  void hide();
  // Shown, visible and not minimised.
  bool usable() const;
  bool minimised() const;
  // Whether the window has the keyboard focus.
  bool active() const;
  void deiconify();
  // Raises the window and gives its page the focus.
  void focus();
  // Asks the page to close, or hides a window whose page never got ready.
  void request_close();
  // Makes this window the utility window of `owner`.
  void attach_to(const SurfaceWindow& owner);
  void set_startup_id(const std::string& id);
  void refresh_title();

  // The event now when the page is ready, else kept for it; of the events
  // a person calls up only the newest is kept.
  Result<void> deliver(Presentation presentation);
  // False when there is no view to evaluate in.
  bool dispatch(std::string_view name, const json::Value& detail);
  void display_error(std::string_view sentence);
  void reply(const RequestSource& source, const Result<json::Value>& result);
  // A start-up sentence on standard error and natively above the page,
  // since the page may never show it; a warning can be closed.
  void startup_notice(const std::string& message, bool error, const char* name);

  // Zooms in, out (`direction` 1, -1) or back to 100% (0).
  Result<double> zoom_by(int direction);
  void set_anchor(windowing::Rect anchor) { anchor_ = anchor; }
  // The page's anchor value clipped to this window's viewport.
  Result<windowing::Rect> read_anchor(const json::Value& value) const;
  // Quick entry sized to a page content height; kept to fit it again.
  Result<json::Value> fit_content(double css_height);
  // Fits again after the window system resized the window.
  Result<void> refit();

  // The bridge token, for checks that forge a message.
  std::string token() const;

 private:
  struct Signals;
  SurfaceWindow(GtkWidget* window, WebKitWebView* view, Surface kind, Proxy proxy, Events& events);

  GtkWidget* window_;
  WebKitWebView* webview_;
  Surface kind_;
  Proxy proxy_;
  Events& events_;
  unsigned last_size_ = 0;  // of the last configure, to tell a move from a resize
  std::optional<windowing::Rect> anchor_;
  std::optional<double> content_height_;
  std::vector<Presentation> pending_;
  std::optional<std::string> page_;
  CloseHandshake close_;
  bool ready_ = false;
  bool shown_ = false;
  double zoom_ = 1.0;
  std::optional<PanelBinding> binding_;
};

}  // namespace orvel::desktop
