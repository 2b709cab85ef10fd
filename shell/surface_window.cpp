/*
 * Builds one GTK window around one WebKit view and carries traffic between its page and the event
 * loop. Creation injects a per-window token and the bridge script, then starts loading the page;
 * the page's messages, link clicks and load starts come back through WebKit callbacks, which post
 * events to the loop. In the other direction, events and replies become scripts evaluated in the
 * view. Until the page reports ready, presentations wait in a queue that the ready call hands to
 * its caller. A new load resets the page id, the ready flag and the anchor, so the window has to
 * be made ready again before it delivers directly.
 */
#include "shell/surface_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/fail.h"
#include "desktop/bridge.h"
#include "desktop/locale.h"
#include "desktop/messages.h"
#include "shell/messages.h"
#include "shell/placement.h"
#include "shell/web_context.h"

namespace orvel {
extern const std::string_view bridge_script;  // bridge.js, embedded at build time
}

namespace orvel::desktop {

namespace {

// Each zoom step adds or removes 0.1, and zoom_by keeps the result between 0.5 and 3.0.
constexpr double zoom_step = 0.1;
constexpr double zoom_min = 0.5;
constexpr double zoom_max = 3.0;

// Two of the titles come from the current locale on each call, so refresh_title only has to call
// this again to pick up another language.
std::string title_of(Surface kind) {
  switch (kind) {
    case Surface::main: return "Orvel";
    case Surface::quick_add: return std::string(locale::current().quick_entry_title);
    case Surface::panel: return std::string(locale::current().panel_title);
  }
  return "Orvel";
}

struct KindAttributes {
  int width, height, min_width, min_height;
  const char* css_class;
};

// The default size, the minimum size and the CSS class that create applies to a new window. The
// final return covers a value none of the cases names.
KindAttributes attributes(Surface kind) {
  switch (kind) {
    case Surface::main: return {600, 760, 320, 240, "orvel-main"};
    case Surface::quick_add: return {520, 220, 320, 140, "orvel-quick-add"};
    case Surface::panel: return {440, 640, 320, 240, "orvel-panel"};
  }
  return {600, 760, 320, 240, "orvel-main"};
}

// What each web view's handlers are given: a proxy, the token, the kind.
struct ViewHooks {
  Proxy proxy;
  std::string token;
  Surface kind;
  // Null until create has made the view, because the hooks are needed earlier, when the content
  // manager's handler is connected. on_ipc drops messages while it is null.
  WebKitWebView* view = nullptr;  // the view these hooks belong to
};

// Reads 32 random bytes and writes them as 64 lowercase hex digits. It returns a failure rather
// than a shorter token when the device can't be opened or read in full.
Result<std::string> bridge_token() {
  unsigned char bytes[32];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(shell::messages::no_random);
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    // A signal can interrupt the read before any byte arrives; that is no failure, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail(shell::messages::no_random);
    }
    // A read may return fewer bytes than asked for, so the loop continues from here: after 20
    // bytes, the next read asks for 12.
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high four bits come first: 0xA7 gives "a" and then "7".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the search would match forever.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Defines `window.ipc` ahead of the bridge script.
constexpr std::string_view ipc_script =
    "(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.ipc;"
    "if(!h)return;var post=h.postMessage.bind(h);"
    "Object.defineProperty(window,'ipc',{value:Object.freeze({postMessage:function(m){post(String(m));}}),"
    "writable:false,configurable:false,enumerable:false});})();";

// Links the page follows go through the link sorter with a post of its own.
boundary::Post poster(const Proxy& proxy) {
  // The lambda holds its own copy of the proxy, so the returned function may outlive the reference
  // passed in.
  return [proxy](UiEvent&& e) { return proxy.post(std::move(e)); };
}

// Turns a page's message into a Request event. The sender's address, the body and this window's
// token all go to check_message; a message it turns down is dropped here with no reply to the
// page.
void on_ipc(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* hooks = static_cast<ViewHooks*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The injected `window.ipc` converts its argument with String(), so a message posted through it
  // arrives as a string; other kinds are ignored.
  if (!hooks->view || !jsc_value_is_string(value)) return;
  const char* uri = webkit_web_view_get_uri(hooks->view);
  g_autofree char* body = jsc_value_to_string(value);
  if (!uri || !body) return;
  auto request = boundary::check_message(uri, body, hooks->token);
  if (!request) return;
  // The request carries the page id, the request id and the window kind, which
  // SurfaceWindow::reply later needs to answer the right page.
  hooks->proxy.post(UiEvent{UiEvent::Request{RequestSource{std::move(request->page), request->id, hooks->kind},
                                             std::move(request->command)}});
}

// Keeps the view on the app document. Returning TRUE tells WebKit the decision has been made here;
// FALSE leaves it to WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* hooks = static_cast<ViewHooks*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string address = uri ? uri : "";
      // Only a navigation in place may load the app document. A request for a new window goes to
      // the link sorter even for that address, and the view itself stays where it is.
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && boundary::app_document(address)) {
        webkit_policy_decision_use(decision);
      } else {
        boundary::route_link(poster(hooks->proxy), address);
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);  // would be a download
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* hooks = static_cast<ViewHooks*>(data);
  // Only the start of a load is posted, since that is the moment the old page's state stops being
  // valid.
  if (event == WEBKIT_LOAD_STARTED) hooks->proxy.post(UiEvent{UiEvent::PageLoading{hooks->kind}});
}

// Refuses each permission the page asks for; TRUE keeps WebKit's default handler from running as
// well.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Returning null tells WebKit that no new view is made for the page's request to open one.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void undeliverable() {
  // The message is a string_view, which need not end in a null byte, so its length is passed as
  // the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(shell::messages::undeliverable.size()),
               shell::messages::undeliverable.data());
}

// Runs when WebKit has finished with a script. The finish call must be made to collect the
// outcome, and the error or the value it returns is ours to release.
void evaluate_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) {
    // The page may have been replaced mid-flight; the line is the only trace.
    undeliverable();
    g_error_free(error);
  }
  if (value) g_object_unref(value);
}

// True means the script was handed to the view, not that it ran. Evaluation is asynchronous, and a
// later failure shows up only in evaluate_done.
bool evaluate(WebKitWebView* view, const std::string& script) {
  if (!view) {
    undeliverable();
    return false;
  }
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, evaluate_done, nullptr);
  return true;
}

}  // namespace

// Tells whether a command names the activation now in force. With activation 3, the integer 3
// matches, while a missing field, the string "3", 3.0 and -1 do not.
bool CloseHandshake::current_activation(const json::Value& command) const {
  auto v = command.find("activation");
  if (v == command.end()) return false;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() == activation_;
  // The sign is checked before the cast, because -1 would otherwise turn into the largest unsigned
  // value and be compared as that.
  if (v->is_number_integer()) return v->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v->get<std::int64_t>()) == activation_;
  return false;
}

// The window-shell signals; windows are hidden, never destroyed, by a close.
struct SurfaceWindow::Signals {
  // TRUE stops GTK's default answer to a close, which is to destroy the window. What the close
  // means is left to the events object.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<SurfaceWindow*>(data);
    self->events_.close_requested(*self);
    return TRUE;
  }
  // GTK sends this for moves as well as resizes, so the size is compared with the last one to tell
  // them apart. FALSE lets GTK go on handling the event.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<SurfaceWindow*>(data);
    // Packs width and height into one number, 16 bits each: 600 by 760 becomes 600 * 65536 + 760 =
    // 39322360. A pure move gives the same number again.
    unsigned size = (unsigned(event->width) & 0xFFFF) << 16 | (unsigned(event->height) & 0xFFFF);
    bool resized = std::exchange(self->last_size_, size) != size;
    self->events_.configured(*self, resized);
    return FALSE;
  }
  // A scale change is reported as a resize outright, since the width and height compared in
  // on_configure may not have changed.
  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<SurfaceWindow*>(data);
    self->events_.configured(*self, true);
  }
  // Serves both focus-in and focus-out. It posts a notice without saying which, so the receiver
  // has to look at the windows' actual state.
  static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<SurfaceWindow*>(data)->proxy_.post(UiEvent{UiEvent::FocusChanged{}});
    return FALSE;
  }
};

// Builds the window, then the scripts, the view and finally the SurfaceWindow, and starts the load
// last. A failure on the way destroys what exists so far and returns a message. `owner` makes it
// an undecorated window of fixed size kept with its owner; `related`, which may be null, makes it
// share that view's web process.
Result<std::unique_ptr<SurfaceWindow>> SurfaceWindow::create(Surface kind, GtkWidget* owner, WebKitWebView* related,
                                                             const Proxy& proxy, Events& events,
                                                             const std::filesystem::path& workspace) {
  WebKitWebContext* context = web::context(workspace);
  KindAttributes a = attributes(kind);
  std::string title = title_of(kind);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return fail(shell::messages::no_window);
  // Until the SurfaceWindow exists nothing else cleans up the GTK window, so each failure return
  // below has to call this first.
  auto destroy = [&] { gtk_widget_destroy(window); };
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), a.width, a.height);
  placement::set_min_size(window, a.min_width, a.min_height);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), a.css_class);
  if (kind == Surface::quick_add) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  if (owner) {
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner));
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    // Transparency needs a visual with an alpha channel, and it has to be set before the window is
    // realised. Where the screen has none, the window keeps its default visual.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
    }
  }

  // Each window gets a token of its own; the same value goes into its script and into the hooks
  // that check incoming messages.
  auto token = bridge_token();
  if (!token) {
    destroy();
    return pass(token);
  }
  std::string script = replace_all(std::string(bridge_script), "__ORVEL_TOKEN__", json::quote(*token));
  // The label is read in the language current at creation. The token inserted before it is only
  // hex digits, so this second pass can't find its marker inside it.
  script = replace_all(std::move(script), "__ORVEL_CLIPBOARD__", json::quote(locale::current().clipboard_label));

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (!box) {
    destroy();
    return fail(shell::messages::no_container);
  }
  gtk_container_add(GTK_CONTAINER(window), box);

  // Owned by this function until it is attached to the view below; a failure before that point
  // must delete it by hand.
  auto* hooks = new ViewHooks{proxy, *token, kind};
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler is connected before the name is registered, so no message can arrive with nobody
  // listening.
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc), hooks);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  // Scripts run in the order they are added, so `window.ipc` is in place before the bridge script
  // starts. They go into the top frame only, which keeps the token out of embedded frames.
  for (std::string_view source : {std::string_view(ipc_script), std::string_view(script)}) {
    std::string text(source);
    WebKitUserScript* user = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
  }
  // A related view shares its web process; the context is then the
  // related view's, which is the same one.
  GtkWidget* view = GTK_WIDGET(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                                      "related-view", related, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                                      "web-context", context, nullptr));
  // The view holds its own reference to the content manager, so the one from its creation is given
  // up here.
  g_object_unref(content);
  if (!view) {
    delete hooks;
    destroy();
    return fail(shell::messages::no_webview);
  }
  hooks->view = WEBKIT_WEB_VIEW(view);
  // From here the view owns the hooks and frees them when it goes. token() finds them again under
  // the same key.
  g_object_set_data_full(G_OBJECT(view), "orvel-hooks", hooks, [](gpointer p) { delete static_cast<ViewHooks*>(p); });
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The view paints the page's own background until the page's first
  // frame, so a window never flashes white; the panel's page is a card on
  // a transparent window.
  GdkRGBA background = kind == Surface::panel ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{250 / 255.0, 251 / 255.0, 250 / 255.0, 1};
  // The panel's colour has alpha 0, which is also why paint_page leaves the panel alone.
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), hooks);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), hooks);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_widget_show_all(box);

  // The shell holds each window for its whole life, so a window destroyed
  // with its owner is still ours to destroy and release exactly once.
  std::unique_ptr<SurfaceWindow> surface(
      new SurfaceWindow(GTK_WIDGET(g_object_ref(window)), WEBKIT_WEB_VIEW(view), kind, proxy, events));
  // The raw pointer is what the signal handlers receive. It stays valid because the destructor
  // disconnects them by this same pointer.
  SurfaceWindow* self = surface.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(Signals::on_delete), self);
  g_signal_connect(window, "configure-event", G_CALLBACK(Signals::on_configure), self);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(Signals::on_scale), self);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(Signals::on_focus), self);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(Signals::on_focus), self);

  std::string start(boundary::app_document_address);
  // The load comes last, so that the scripts, the settings and the handlers already apply to the
  // first document.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
  return surface;
}

// Takes over the extra window reference the caller added; the destructor gives it back.
SurfaceWindow::SurfaceWindow(GtkWidget* window, WebKitWebView* view, Surface kind, Proxy proxy, Events& events)
    : window_(window), webview_(view), kind_(kind), proxy_(std::move(proxy)), events_(events) {}

// The handlers go first, so that destroying the window can't call back into an object being torn
// down. Our own reference is dropped last, because it keeps the pointer valid through the destroy
// call.
SurfaceWindow::~SurfaceWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

// The first page id seen claims the window, and others are refused until page_loading clears it.
// After "a" is accepted, "a" passes again and "b" does not.
bool SurfaceWindow::accepts_page(const std::string& page_id) {
  if (page_ && *page_ != page_id) return false;
  if (!page_) page_ = page_id;
  return true;
}

// Drops what belonged to the old page. The pending_ queue is kept on purpose: presentations that
// were waiting are still meant for the page that comes next.
void SurfaceWindow::page_loading() {
  close_.loading();
  page_.reset();
  ready_ = false;
  anchor_.reset();
}

// Marks the page ready and hands over the queue, leaving it empty. The caller must deliver the
// returned presentations, since no copy remains here. The activation is dispatched first, so the
// page learns its number before any of them.
std::vector<Presentation> SurfaceWindow::page_ready(const std::string& page_id) {
  close_.page_ready(page_id);
  dispatch("orvel:activated", json::Value{{"activation", close_.activation()}});
  ready_ = true;
  return std::exchange(pending_, {});
}

void SurfaceWindow::paint_page(const AppearanceFollower::Colour& colour) {
  if (kind_ == Surface::panel) return;
  GdkRGBA background{colour.red, colour.green, colour.blue, 1};
  webkit_web_view_set_background_color(webview_, &background);
}

// Starts a new showing and brings the window to the front with the keyboard in the page.
// close_.shown() has to come first, because the activation number sent next is read after it. A
// page that isn't ready gets the number from page_ready instead.
void SurfaceWindow::show() {
  close_.shown();
  if (ready_) dispatch("orvel:activated", json::Value{{"activation", close_.activation()}});
  // Placed only when it is coming from hidden, so showing it again does not move a window the user
  // can already see.
  if (kind_ == Surface::quick_add && !gtk_widget_get_visible(window_)) placement::place_quick_entry(window_);
  gtk_widget_show(window_);
  shown_ = true;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(webview_));
}

// Puts the window back on screen without the rest of show: no new activation is sent, and it is
// neither raised nor focused here.
void SurfaceWindow::reappear() {
  gtk_widget_show(window_);
  shown_ = true;
}

void SurfaceWindow::hide() {
  gtk_widget_hide(window_);
  shown_ = false;
}

// shown_ records what this class last asked for, while GTK reports the widget's own state. Both
// must agree, and a minimised window doesn't count.
bool SurfaceWindow::usable() const { return shown_ && gtk_widget_get_visible(window_) && !minimised(); }

bool SurfaceWindow::minimised() const { return placement::minimised(window_); }

bool SurfaceWindow::active() const { return gtk_window_is_active(GTK_WINDOW(window_)); }

void SurfaceWindow::deiconify() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void SurfaceWindow::focus() {
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(webview_));
}

// When the handshake wants the page asked, the page gets the closing event and the window stays up
// for now. Otherwise there is nothing to wait for, so the binding is dropped and the window hidden
// at once.
void SurfaceWindow::request_close() {
  if (close_.ask()) {
    dispatch("orvel:closing", json::Value::object());
    return;
  }
  binding_.reset();
  hide();
}

void SurfaceWindow::attach_to(const SurfaceWindow& owner) {
  gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(owner.window_));
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
  // GTK will then destroy this window along with its owner; the reference taken in create keeps
  // window_ valid until our destructor runs.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window_), TRUE);
}

void SurfaceWindow::set_startup_id(const std::string& id) { gtk_window_set_startup_id(GTK_WINDOW(window_), id.c_str()); }

void SurfaceWindow::refresh_title() { gtk_window_set_title(GTK_WINDOW(window_), title_of(kind_).c_str()); }

// Sends a presentation to a ready page and reports the page id to its callback, or queues it for
// page_ready. Success therefore means sent or queued, not yet seen by the user.
Result<void> SurfaceWindow::deliver(Presentation p) {
  if (ready_) {
    if (!dispatch(p.event, p.detail)) return fail(shell::messages::activation_refused);
    if (page_) p.delivered(*page_);
    return {};
  }
  // Of waiting requests to open the panel or the quick entry that carry no reply, only the latest
  // is kept: two early "orvel:open-panel" events leave one. Those with a reply stay, so that their
  // answer is not lost.
  if (!p.reply && (p.event == "orvel:open-panel" || p.event == "orvel:quick-add"))
    std::erase_if(pending_, [&](const Presentation& q) { return !q.reply && q.event == p.event; });
  pending_.push_back(std::move(p));
  return {};
}

bool SurfaceWindow::dispatch(std::string_view name, const json::Value& detail) {
  return evaluate(webview_, boundary::dispatch_script(name, detail));
}

void SurfaceWindow::display_error(std::string_view sentence) {
  dispatch("orvel:error", json::Value{{"message", std::string(sentence)}});
}

// Id 0 marks a request with no call waiting in the page: its success is silent and its failure is
// shown as an error event. Other ids get a reply script addressed to the page and the id.
void SurfaceWindow::reply(const RequestSource& source, const Result<json::Value>& result) {
  if (source.id == 0) {
    if (!result) display_error(result.error());
    return;
  }
  evaluate(webview_, boundary::reply_script(source.page, source.id, result));
}

// Writes the message to stderr before touching any widget, so it is recorded even if the bar can't
// be placed. The bar goes into the box create put around the view.
void SurfaceWindow::startup_notice(const std::string& message, bool error, const char* name) {
  std::fprintf(stderr, "%s%s\n", std::string(messages::failure_prefix).c_str(), message.c_str());
  std::fflush(stderr);
  GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(webview_));
  if (!box || !GTK_IS_BOX(box)) return;
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING);
  // A warning can be closed by the user; an error gets no close button and stays.
  if (!error) {
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
    g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar* bar, int, gpointer) {
                       gtk_widget_destroy(GTK_WIDGET(bar));
                     }), nullptr);
  }
  GtkWidget* label = gtk_label_new(message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_widget_set_name(label, name);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  // Packing puts the bar after the view, so it is moved to the top; a later notice lands above an
  // earlier one.
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  gtk_widget_show_all(bar);
}

// Direction 0 resets to 1.0, and others move by steps within the limits: 1 takes 1.0 to 1.1, and
// at 3.0 the sum 3.1 is cut back to 3.0.
Result<double> SurfaceWindow::zoom_by(int direction) {
  double zoom = direction == 0 ? 1.0 : std::min(std::max(zoom_ + direction * zoom_step, zoom_min), zoom_max);
  webkit_web_view_set_zoom_level(webview_, zoom);
  // The level is read back with a small tolerance for rounding. zoom_ changes only once the view
  // agrees, because anchors and content fitting are worked out with it.
  if (std::abs(webkit_web_view_get_zoom_level(webview_) - zoom) > 1e-9) return fail(shell::messages::zoom_refused);
  zoom_ = zoom;
  return zoom;
}

Result<windowing::Rect> SurfaceWindow::read_anchor(const json::Value& value) const {
  return placement::anchor_in(window_, zoom_, value);
}

// The height is remembered only after a successful fit, so a failed one leaves refit with the last
// height that worked.
Result<json::Value> SurfaceWindow::fit_content(double css_height) {
  auto fitted = placement::fit_quick_entry(window_, zoom_, css_height);
  if (fitted) content_height_ = css_height;
  return fitted;
}

// Repeats the last successful fit with the zoom now in force. It does nothing for other kinds or
// before a first fit, and passes on only a failure, not the fitted value.
Result<void> SurfaceWindow::refit() {
  if (kind_ != Surface::quick_add || !content_height_) return {};
  // A resize we caused ourselves settles at the same size, so this converges.
  auto fitted = fit_content(*content_height_);
  if (!fitted) return pass(fitted);
  return {};
}

// The token is kept with the view's hooks rather than in a field here, so this reads the same
// value that on_ipc checks against.
std::string SurfaceWindow::token() const {
  auto* hooks = static_cast<ViewHooks*>(g_object_get_data(G_OBJECT(webview_), "orvel-hooks"));
  return hooks ? hooks->token : std::string();
}

}  // namespace orvel::desktop
