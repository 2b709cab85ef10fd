#include "shell/shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/fail.h"
#include "shell/assets.h"
#include "desktop/bridge.h"
#include "desktop/instance.h"
#include "desktop/locale.h"
#include "shell/messages.h"
#include "shortcut/messages.h"
#include "desktop/messages.h"

namespace orvel {
extern const std::string_view bridge_script;  // bridge.js, embedded at build time
}

namespace orvel::desktop {

namespace {

constexpr std::string_view app_scheme = "orvel-app";
constexpr double zoom_step = 0.1;
constexpr double zoom_min = 0.5;
constexpr double zoom_max = 3.0;
constexpr double tolerance = 0.5;
constexpr std::chrono::milliseconds shutdown_retry{100};

std::string title_of(Surface kind) {
  switch (kind) {
    case Surface::main: return "Orvel";
    case Surface::quick_add: return std::string(locale::current().quick_entry_title);
    case Surface::panel: return std::string(locale::current().panel_title);
  }
  return "Orvel";
}

using Result = orvel::Result<json::Value>;

struct KindAttributes {
  int width, height, min_width, min_height;
  const char* css_class;
};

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
  WebKitWebView* view = nullptr;  // the view these hooks belong to
};

orvel::Result<std::string> bridge_token() {
  unsigned char bytes[32];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(shell::messages::no_random);
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail(shell::messages::no_random);
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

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
  return [proxy](UiEvent&& e) { return proxy.post(std::move(e)); };
}

void on_ipc(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* hooks = static_cast<ViewHooks*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!hooks->view || !jsc_value_is_string(value)) return;
  const char* uri = webkit_web_view_get_uri(hooks->view);
  g_autofree char* body = jsc_value_to_string(value);
  if (!uri || !body) return;
  auto request = boundary::check_message(uri, body, hooks->token);
  if (!request) return;
  hooks->proxy.post(UiEvent{UiEvent::Request{RequestSource{std::move(request->page), request->id, hooks->kind},
                                             std::move(request->command)}});
}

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
  if (event == WEBKIT_LOAD_STARTED) hooks->proxy.post(UiEvent{UiEvent::PageLoading{hooks->kind}});
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  assets::Response r = assets::serve(method ? method : "GET", uri ? uri : "");
  GInputStream* stream = g_memory_input_stream_new_from_data(r.body.data(), static_cast<gssize>(r.body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  std::string type(r.content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(r.content_length).c_str());
  for (auto [name, value] : r.fixed_headers)
    soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The one web context every window shares, made by prepare_process().
WebKitWebContext* shared_context = nullptr;

// The web process formats dates, times and numbers (date fields, Intl) in
// the interface language, not only in the system's.
void follow_interface_language() {
  if (!shared_context) return;
  std::string tag(locale::current().tag);
  const char* languages[] = {tag.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(shared_context, languages);
}

// The web engine's storage and caches, private to this user: "data" and
// "cache" in the folder named after the workspace with "web" (both 0700).
// When they cannot be made, nothing of the views is kept on disk at all.
WebKitWebContext* make_web_context(const std::filesystem::path& workspace) {
  auto folder = instance::sibling(workspace, "web");
  auto data = folder / "data", cache = folder / "cache";
  WebKitWebsiteDataManager* manager = nullptr;
  std::error_code error;
  bool beside = std::filesystem::is_directory(workspace.parent_path(), error);
  if (beside && instance::private_directory(data) && instance::private_directory(cache))
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  else
    manager = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

// The web context with the scheme and the download refusal, and the window
// styles, once a process: every window shares the one context.
WebKitWebContext* prepare_process(const std::filesystem::path& workspace) {
  if (shared_context) return shared_context;
  WebKitWebContext* context = shared_context = make_web_context(workspace);
  std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);
  follow_interface_language();
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
      "window.orvel-main { background-color: rgba(250, 251, 250, 1); }"
      "window.orvel-quick-add { background-color: rgba(253, 254, 253, 1); }"
      "window.orvel-panel { background-color: rgba(0, 0, 0, 0); }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  return context;
}

void evaluate_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) {
    // The page may have been replaced mid-flight; the line is the only trace.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(sentences::undeliverable.size()), sentences::undeliverable.data());
    g_error_free(error);
  }
  if (value) g_object_unref(value);
}

bool evaluate(WebKitWebView* view, const std::string& script) {
  if (!view) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(sentences::undeliverable.size()), sentences::undeliverable.data());
    return false;
  }
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, evaluate_done, nullptr);
  return true;
}

bool dispatch(WebKitWebView* view, std::string_view name, const json::Value& detail) {
  return evaluate(view, boundary::dispatch_script(name, detail));
}

void display_error(WebKitWebView* view, std::string_view sentence) {
  dispatch(view, "orvel:error", json::Value{{"message", std::string(sentence)}});
}

void deliver_reply(WebKitWebView* view, const RequestSource& source, const Result& result) {
  if (source.id == 0) {
    if (!result) display_error(view, result.error());
    return;
  }
  evaluate(view, boundary::reply_script(source.page, source.id, result));
}

int scale_of(GtkWidget* w) { return std::max(gtk_widget_get_scale_factor(w), 1); }

bool exact_placement() { return gdk_display_get_default() && !wayland_display(); }

orvel::Result<windowing::Rect> work_area(GtkWidget* w) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk = gtk_widget_get_window(w);
  GdkMonitor* monitor = display && gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return fail(shell::messages::no_monitor);
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  double s = scale_of(w);
  return windowing::Rect{r.x * s, r.y * s, r.width * s, r.height * s};
}

// Physical positions of the inner area and the frame, when the window is realised.
std::optional<std::pair<double, double>> inner_position(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (!gdk) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  double s = scale_of(w);
  return std::pair{x * s, y * s};
}

std::optional<windowing::Rect> outer_rect(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (!gdk) return std::nullopt;
  GdkRectangle r;
  gdk_window_get_frame_extents(gdk, &r);
  double s = scale_of(w);
  return windowing::Rect{r.x * s, r.y * s, r.width * s, r.height * s};
}

// Opens quick entry wholly on the work area of the monitor with the pointer
// (the focused window's monitor without one), where a person looks when
// they call it up; the window manager would otherwise choose.
void place_quick_entry(GtkWidget* w) {
  if (!exact_placement()) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GdkMonitor* monitor = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int px = 0, py = 0;
    gdk_device_get_position(pointer, nullptr, &px, &py);
    monitor = gdk_display_get_monitor_at_point(display, px, py);
  }
  if (!monitor) {
    GtkWindow* focused = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l && !focused; l = l->next)
      if (gtk_window_is_active(GTK_WINDOW(l->data))) focused = GTK_WINDOW(l->data);
    g_list_free(all);
    if (GdkWindow* gdk = focused ? gtk_widget_get_window(GTK_WIDGET(focused)) : nullptr)
      monitor = gdk_display_get_monitor_at_window(display, gdk);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return;
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  // Logical px throughout; the frame counts once the window has one.
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  double frame_w = 0, frame_h = 0;
  if (auto outer = outer_rect(w)) {
    double s = scale_of(w);
    frame_w = std::max(outer->width / s - width, 0.0);
    frame_h = std::max(outer->height / s - height, 0.0);
  }
  auto [x, y] = windowing::quick_entry_origin(windowing::Rect{double(r.x), double(r.y), double(r.width), double(r.height)},
                                              width + frame_w, height + frame_h);
  gtk_window_move(GTK_WINDOW(w), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

std::pair<double, double> inner_size(GtkWidget* w) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  double s = scale_of(w);
  return {width * s, height * s};
}

void position(GtkWidget* w, double x, double y, double scale) {
  auto inner = inner_position(w);
  auto outer = outer_rect(w);
  double fx = 0, fy = 0;
  if (inner && outer) {
    fx = inner->first - outer->x;
    fy = inner->second - outer->y;
  }
  double tx = (x - fx) / scale, ty = (y - fy) / scale;
  if (outer) {
    double own = scale_of(w);
    if (std::abs(outer->x / own - tx) < tolerance && std::abs(outer->y / own - ty) < tolerance) return;
  }
  gtk_window_move(GTK_WINDOW(w), static_cast<int>(std::lround(tx)), static_cast<int>(std::lround(ty)));
}

void set_inner_size(GtkWidget* w, double width, double height) {
  gtk_window_resize(GTK_WINDOW(w), std::max(1, static_cast<int>(std::lround(width))),
                    std::max(1, static_cast<int>(std::lround(height))));
}

void set_min_size(GtkWidget* w, double width, double height) {
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(std::lround(width));
  hints.min_height = static_cast<int>(std::lround(height));
  gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

bool minimised(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool palette_has_focus(GtkWidget* w) {
  if (gtk_window_is_active(GTK_WINDOW(w))) return true;
  GList* all = gtk_window_list_toplevels();
  bool found = false;
  for (GList* l = all; l && !found; l = l->next) {
    GtkWindow* top = GTK_WINDOW(l->data);
    if (!gtk_window_is_active(top)) continue;
    for (GtkWindow* p = gtk_window_get_transient_for(top); p; p = gtk_window_get_transient_for(p))
      if (GTK_WIDGET(p) == w) found = true;
  }
  g_list_free(all);
  return found;
}

bool read_integer(const json::Value& command, std::string_view key, std::int64_t& out) {
  auto it = command.find(std::string(key));
  if (it == command.end() || !it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

}  // namespace

bool CloseHandshake::current_activation(const json::Value& command) const {
  const json::Value* v = json::find(command, "activation");
  if (!v) return false;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() == activation;
  if (v->is_number_integer()) return v->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v->get<std::int64_t>()) == activation;
  return false;
}

bool CloseHandshake::confirms(std::string_view page_id) const { return waiting && page && *page == page_id; }

namespace testing_hooks {
std::string token_of(const SurfaceWindow& window) {
  auto* hooks = static_cast<ViewHooks*>(g_object_get_data(G_OBJECT(window.webview), "orvel-hooks"));
  return hooks ? hooks->token : std::string();
}
}  // namespace testing_hooks

struct ShellOps {
  using Windows = std::vector<std::unique_ptr<SurfaceWindow>>;

  static std::optional<std::size_t> index_of(const Shell& s, Surface kind) {
    for (std::size_t i = 0; i < s.windows_.size(); ++i)
      if (s.windows_[i]->kind == kind) return i;
    return std::nullopt;
  }
  static std::optional<std::size_t> index_of(const Shell& s, GtkWidget* w) {
    for (std::size_t i = 0; i < s.windows_.size(); ++i)
      if (s.windows_[i]->window == w) return i;
    return std::nullopt;
  }
  static SurfaceWindow& main_window(Shell& s) { return *s.windows_.front(); }

  // ---- Window-shell signals ----

  static gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer data) {
    static_cast<Shell*>(data)->close_requested(w);
    return TRUE;  // windows are hidden, never destroyed
  }
  static gboolean on_configure(GtkWidget* w, GdkEventConfigure* event, gpointer data) {
    // The last size seen, so that a plain move is told from a resize.
    auto size = GINT_TO_POINTER((event->width & 0xFFFF) << 16 | (event->height & 0xFFFF));
    bool resized = g_object_get_data(G_OBJECT(w), "orvel-size") != size;
    g_object_set_data(G_OBJECT(w), "orvel-size", size);
    static_cast<Shell*>(data)->window_configured(w, resized);
    return FALSE;
  }
  static void on_scale(GObject* w, GParamSpec*, gpointer data) {
    static_cast<Shell*>(data)->window_configured(GTK_WIDGET(w), true);
  }
  static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Shell*>(data)->loop_.proxy().post(UiEvent{UiEvent::FocusChanged{}});
    return FALSE;
  }

  // ---- create_surface ----

  static orvel::Result<std::unique_ptr<SurfaceWindow>> create_surface(Shell& s, Surface kind,
                                                                                   GtkWidget* owner) {
    WebKitWebContext* context = prepare_process(s.workspace_);
    KindAttributes a = attributes(kind);
    std::string title = title_of(kind);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return fail(shell::messages::no_window);
    auto destroy = [&] { gtk_widget_destroy(window); };
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), a.width, a.height);
    set_min_size(window, a.min_width, a.min_height);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), a.css_class);
    if (kind == Surface::quick_add) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    if (owner) {
      gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner));
      gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
      gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
        gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
      }
    }

    auto token = bridge_token();
    if (!token) {
      destroy();
      return pass(token);
    }
    std::string script = replace_all(std::string(bridge_script), "__ORVEL_TOKEN__", json::quote(*token));
    script = replace_all(std::move(script), "__ORVEL_CLIPBOARD__", json::quote(locale::current().clipboard_label));

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (!box) {
      destroy();
      return fail(shell::messages::no_container);
    }
    gtk_container_add(GTK_CONTAINER(window), box);

    auto* hooks = new ViewHooks{s.loop_.proxy(), *token, kind};
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc), hooks);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
    for (std::string_view source : {std::string_view(ipc_script), std::string_view(script)}) {
      std::string text(source);
      WebKitUserScript* user = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user);
      webkit_user_script_unref(user);
    }
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "web-context", context, nullptr));
    g_object_unref(content);
    if (!view) {
      delete hooks;
      destroy();
      return fail(shell::messages::no_webview);
    }
    hooks->view = WEBKIT_WEB_VIEW(view);
    g_object_set_data_full(G_OBJECT(view), "orvel-hooks", hooks, [](gpointer p) { delete static_cast<ViewHooks*>(p); });
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The view paints the page's own background until the page's first
    // frame, so a window never flashes white; the panel's page is a card on
    // a transparent window.
    GdkRGBA background = kind == Surface::panel ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{250 / 255.0, 251 / 255.0, 250 / 255.0, 1};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), hooks);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), hooks);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_widget_show_all(box);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &s);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &s);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), &s);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), &s);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), &s);

    std::string start(boundary::app_document_address);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());

    auto surface = std::make_unique<SurfaceWindow>();
    // The shell holds each window for its whole life, so a window destroyed
    // with its owner is still ours to destroy and release exactly once.
    surface->window = GTK_WIDGET(g_object_ref(window));
    surface->webview = WEBKIT_WEB_VIEW(view);
    surface->kind = kind;
    return surface;
  }

  // ---- Showing, delivering, hiding ----

  static void show(SurfaceWindow& w) {
    w.close.activation += 1;
    w.close.waiting = false;
    if (w.ready) dispatch(w.webview, "orvel:activated", json::Value{{"activation", w.close.activation}});
    if (w.kind == Surface::quick_add && !gtk_widget_get_visible(w.window)) place_quick_entry(w.window);
    gtk_widget_show(w.window);
    w.shown = true;
    gtk_window_deiconify(GTK_WINDOW(w.window));
    gtk_window_present(GTK_WINDOW(w.window));
    gtk_widget_grab_focus(GTK_WIDGET(w.webview));
  }

  static orvel::Result<void> deliver(SurfaceWindow& w, Presentation p) {
    if (w.ready) {
      if (!dispatch(w.webview, p.event, p.detail)) return fail(shell::messages::activation_refused);
      if (w.page) p.delivered(*w.page);
      return {};
    }
    if (!p.reply && (p.event == "orvel:open-panel" || p.event == "orvel:quick-add"))
      std::erase_if(w.pending, [&](const Presentation& q) { return !q.reply && q.event == p.event; });
    w.pending.push_back(std::move(p));
    return {};
  }

  static bool usable(const SurfaceWindow& w) {
    return w.shown && gtk_widget_get_visible(w.window) && !minimised(w.window);
  }

  static void hide_surface(Shell& s, std::size_t index, bool return_focus) {
    SurfaceWindow& w = *s.windows_[index];
    gtk_widget_hide(w.window);
    w.shown = false;
    auto binding = std::exchange(w.palette, std::nullopt);
    if (binding) {
      if (auto o = index_of(s, binding->owner)) {
        SurfaceWindow& owner = *s.windows_[*o];
        bool returned = false;
        if (return_focus && usable(owner)) {
          gtk_window_present(GTK_WINDOW(owner.window));
          gtk_widget_grab_focus(GTK_WIDGET(owner.webview));
          returned = true;
        }
        dispatch(owner.webview, "orvel:panel-closed", json::Value{{"returnFocus", returned}});
      }
    }
    for (auto& other : s.windows_) {
      if (other->palette && other->palette->owner == w.kind) {
        gtk_widget_hide(other->window);
        other->shown = false;
      }
    }
  }

  static void request_close(SurfaceWindow& w) {
    if (w.close.page) w.close.waiting = true;
    if (w.close.waiting) {
      dispatch(w.webview, "orvel:closing", json::Value::object());
      return;
    }
    w.palette.reset();
    gtk_widget_hide(w.window);
    w.shown = false;
  }

  static void close_surface(Shell& s, std::size_t index) {
    SurfaceWindow& w = *s.windows_[index];
    if (index != 0 || s.shortcut_.registered()) {
      if (s.quitting_) return;
      Surface kind = w.kind;
      for (auto& other : s.windows_)
        if (other->kind == kind || (other->palette && other->palette->owner == kind)) request_close(*other);
      return;
    }
    s.quitting_ = true;
    for (auto& other : s.windows_) request_close(*other);
  }

  static orvel::Result<void> present(Shell& s, Surface kind, Presentation p,
                                                  const std::optional<std::string>& startup_id) {
    if (kind == Surface::panel) {
      std::string_view section = "settings";
      if (p.event == "orvel:account-request" || p.event == "orvel:mcp-request")
        section = "account";
      else if (p.event == "orvel:invite")
        section = "lists";
      else if (auto named = windowing::panel_section(p.detail.is_object() ? json::find(p.detail, "panel") : nullptr))
        section = *named;
      auto r = present_palette(s, Surface::main, section, false, std::move(p));
      if (!r) return pass(r);
      return {};
    }
    auto i = index_of(s, kind);
    if (!i) {
      auto made = create_surface(s, kind, nullptr);
      if (!made) return pass(made);
      s.windows_.push_back(std::move(*made));
      i = s.windows_.size() - 1;
    }
    SurfaceWindow& w = *s.windows_[*i];
    if (startup_id) gtk_window_set_startup_id(GTK_WINDOW(w.window), startup_id->c_str());
    show(w);
    return deliver(w, std::move(p));
  }

  // The global shortcut's press: quick entry, with the desktop's startup
  // token when it gave one.
  static void present_quick_add(Shell& s, const std::optional<std::string>& token) {
    Presentation p{std::nullopt, json::Value::object(), "orvel:quick-add"};
    if (auto r = present(s, Surface::quick_add, std::move(p), token); !r)
      display_error(s.windows_.front()->webview, r.error());
  }

  // ---- The panel ----

  static orvel::Result<bool> present_palette(Shell& s, Surface owner_kind, std::string_view section,
                                                          bool toggle, Presentation p) {
    auto o = index_of(s, owner_kind);
    if (owner_kind == Surface::panel || !o) return fail(shell::messages::needs_owner);
    std::string owner_page = s.windows_[*o]->page.value_or("");
    auto pi = index_of(s, Surface::panel);
    if (!pi) {
      auto made = create_surface(s, Surface::panel, s.windows_[*o]->window);
      if (!made) return pass(made);
      s.windows_.push_back(std::move(*made));
      pi = s.windows_.size() - 1;
    }
    SurfaceWindow& owner = *s.windows_[*o];
    SurfaceWindow& panel = *s.windows_[*pi];
    if (toggle && panel.palette && panel.palette->owner == owner_kind && panel.palette->owner_page == owner_page &&
        panel.palette->section == section) {
      request_close(panel);
      return false;
    }
    if (!usable(owner)) show(owner);
    if (!panel.palette || panel.palette->owner != owner_kind) {
      gtk_window_set_transient_for(GTK_WINDOW(panel.window), GTK_WINDOW(owner.window));
      gtk_window_set_type_hint(GTK_WINDOW(panel.window), GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_window_set_skip_pager_hint(GTK_WINDOW(panel.window), TRUE);
      gtk_window_set_destroy_with_parent(GTK_WINDOW(panel.window), TRUE);
    }
    panel.palette = PaletteBinding{owner_kind, owner_page, section, true, false};
    if (auto placed = place_palette(s, *pi); !placed) {
      panel.palette.reset();
      return pass(placed);
    }
    show(panel);
    if (auto r = deliver(owner, Presentation{std::nullopt, json::Value::object(), "orvel:panel-opened"}); !r)
      return pass(r);
    if (p.event == "orvel:invite") {
      if (auto r = deliver(panel, Presentation{std::nullopt, json::Value{{"panel", "lists"}}, "orvel:open-panel"}); !r)
        return pass(r);
    }
    if (auto r = deliver(panel, std::move(p)); !r) return pass(r);
    return true;
  }

  static orvel::Result<void> place_palette(Shell& s, std::size_t index) {
    SurfaceWindow& panel = *s.windows_[index];
    if (!panel.palette) return {};
    panel.palette->reposition = false;
    auto o = index_of(s, panel.palette->owner);
    if (!o) return fail(shell::messages::owner_gone);
    SurfaceWindow& owner = *s.windows_[*o];
    double sc = scale_of(owner.window);
    auto area = work_area(owner.window);
    if (!area) return pass(area);
    auto [pw, ph] = inner_size(panel.window);
    double own = scale_of(panel.window);
    double lw = pw / own, lh = ph / own;
    set_min_size(panel.window, std::min(area->width / sc, 320.0), std::min(area->height / sc, 240.0));
    if (!exact_placement()) {
      double ww = std::min(lw * sc, area->width) / sc, wh = std::min(lh * sc, area->height) / sc;
      if (std::abs(lw - ww) >= tolerance || std::abs(lh - wh) >= tolerance) set_inner_size(panel.window, ww, wh);
      return {};
    }
    auto inner = inner_position(owner.window);
    if (!inner) return fail(shell::messages::no_source_position);
    auto [ow, oh] = inner_size(owner.window);
    windowing::Placement p = windowing::place({inner->first, inner->second, ow, oh}, owner.anchor, *area,
                                              owner.zoom * sc, lw * sc, lh * sc);
    position(panel.window, p.x, p.y, sc);
    if (std::abs(lw - p.width / sc) >= tolerance || std::abs(lh - p.height / sc) >= tolerance)
      set_inner_size(panel.window, p.width / sc, p.height / sc);
    if (panel.ready) {
      double f = panel.zoom * sc;
      dispatch(panel.webview, "orvel:panel-placement", json::Value{{"originX", p.origin_x / f}, {"originY", p.origin_y / f}});
    }
    return {};
  }

  static void reconcile_palette_page(Shell& s, Surface kind, const std::string& page) {
    for (auto& w : s.windows_) {
      if (!w->palette || w->palette->owner != kind) continue;
      if (w->palette->owner_page.empty()) {
        w->palette->owner_page = page;
      } else if (w->palette->owner_page != page) {
        gtk_widget_hide(w->window);
        w->shown = false;
        w->palette.reset();
      }
    }
  }

  static orvel::Result<void> sync_palette(Shell& s) {
    std::optional<std::size_t> pi;
    for (std::size_t i = 0; i < s.windows_.size() && !pi; ++i)
      if (s.windows_[i]->palette) pi = i;
    if (!pi) return {};
    SurfaceWindow& panel = *s.windows_[*pi];
    auto o = index_of(s, panel.palette->owner);
    if (!o) return {};
    SurfaceWindow& owner = *s.windows_[*o];
    if (usable(owner)) {
      if (panel.palette->reposition)
        if (auto r = place_palette(s, *pi); !r) return r;
      if (minimised(panel.window) && !panel.close.waiting) gtk_window_deiconify(GTK_WINDOW(panel.window));
      if (!panel.shown && !panel.close.waiting) {
        gtk_widget_show(panel.window);
        panel.shown = true;
      }
    } else if (panel.shown && !panel.close.waiting) {
      gtk_widget_hide(panel.window);
      panel.shown = false;
    }
    return {};
  }

  // ---- Quick entry ----

  static Result fit_content(SurfaceWindow& w, double h) {
    double sc = scale_of(w.window);
    double k = w.zoom * sc;
    auto area = work_area(w.window);
    if (!area) return pass(area);
    auto [iw, ih] = inner_size(w.window);
    auto outer = outer_rect(w.window);
    double frame_w = outer ? std::max(outer->width - iw, 0.0) : 0;
    double frame_h = outer ? std::max(outer->height - ih, 0.0) : 0;
    double max_h = std::max(area->height - frame_h, 1.0);
    double max_w = std::max(area->width - frame_w, 1.0);
    auto H = windowing::content_height(h, k, max_h);
    if (!H) return pass(H);
    set_min_size(w.window, std::min(max_w / sc, 320.0), std::min(max_h / sc, 140 * w.zoom));
    double want_w = std::min(iw, max_w) / sc, want_h = *H / sc;
    if (std::abs(iw / sc - want_w) >= tolerance || std::abs(ih / sc - want_h) >= tolerance)
      set_inner_size(w.window, want_w, want_h);
    if (exact_placement()) {
      auto inner = inner_position(w.window);
      if (!inner) return fail(shell::messages::no_source_position);
      if (!outer) return fail(shell::messages::no_quick_position);
      double left = std::min(std::max(outer->x, area->x), area->x + std::max(area->width - outer->width, 0.0));
      double top = std::min(std::max(outer->y, area->y), area->y + std::max(area->height - outer->height, 0.0));
      position(w.window, left + (inner->first - outer->x), top + (inner->second - outer->y), sc);
    }
    w.content_height = h;
    return json::Value{{"clamped", std::abs(*H - h * k) > 0.5}, {"height", *H / k}};
  }

  // ---- The worker ----

  static void send_request(Shell& s, RequestSource source, json::Value command) {
    worker::Message m = worker::PageRequest{std::move(source), std::move(command)};
    if (s.worker_.try_send(m) == worker::Offer::taken) return;
    auto& back = std::get<worker::PageRequest>(m);
    std::string_view why = s.failure_ ? std::string_view(*s.failure_) : sentences::busy;
    s.loop_.proxy().post(UiEvent{UiEvent::Reply{std::move(back.source), fail(why)}});
  }

  // The worker could not start: its sentence goes to standard error and
  // stays in the main window, natively, since the page may never get as far
  // as showing it.
  static void worker_failed(Shell& s, std::string message) {
    SurfaceWindow& main = main_window(s);
    // A page still loading learns it from the answer to its first request;
    // a script sent to it now would be lost with the page it reached.
    if (main.ready) display_error(main.webview, message);
    startup_notice(main, message, GTK_MESSAGE_ERROR, "orvel-startup-failure");
    s.failure_ = std::move(message);
    show(main);
  }

  // A start-up sentence on standard error and above the main window's page,
  // natively, since a start from the desktop's menu has no terminal and the
  // page may never get as far as showing it. A warning can be closed.
  static void startup_notice(SurfaceWindow& main, const std::string& message, GtkMessageType type,
                             const char* name) {
    std::fprintf(stderr, "%s%s\n", std::string(messages::failure_prefix).c_str(), message.c_str());
    std::fflush(stderr);
    GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(main.webview));
    if (!box || !GTK_IS_BOX(box)) return;
    GtkWidget* bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), type);
    if (type != GTK_MESSAGE_ERROR) {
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
    gtk_box_reorder_child(GTK_BOX(box), bar, 0);
    gtk_widget_show_all(bar);
  }

  static void quit_step(Shell& s) {
    if (!s.quitting_ || s.shutdown_sent_) return;
    for (auto& w : s.windows_)
      if (w->close.waiting) return;
    worker::Message m = worker::Shutdown{s.restart_};
    switch (s.worker_.try_send(m)) {
      case worker::Offer::taken: s.shutdown_sent_ = true; break;
      case worker::Offer::full: s.loop_.wake_in(shutdown_retry); break;
      case worker::Offer::closed: s.loop_.exit(s.failure_ ? 1 : 0); break;
    }
  }

  static void start_quit(Shell& s) {
    s.quitting_ = true;
    for (auto& w : s.windows_) request_close(*w);
  }

  static void abandon_closes(Shell& s) {
    s.quitting_ = false;
    s.restart_ = false;
    for (auto& w : s.windows_) w->close.waiting = false;
  }

  // ---- Page requests answered on the main thread ----

  // One request from a window's page: the window operations are answered
  // here on the main thread, everything else goes to the worker.
  struct Call {
    Shell& s;
    SurfaceWindow& w;
    std::size_t i;
    RequestSource& source;
    json::Value& command;
    void reply(const Result& r) const { deliver_reply(w.webview, source, r); }
  };
  using WindowOp = void (*)(Call&);
  // The handler of a window operation, or none for the worker's requests.
  static WindowOp window_op(std::string_view op);

  static void handle_request(Shell& s, RequestSource source, json::Value command) {
    auto i = index_of(s, source.surface);
    if (!i) return;
    SurfaceWindow& w = *s.windows_[*i];
    if (w.page && *w.page != source.page) return;
    if (!w.page) w.page = source.page;
    std::string_view op;
    if (const json::Value* v = json::find(command, "op"); v && v->is_string()) op = v->get_ref<const std::string&>();
    WindowOp handler = window_op(op);
    if (!handler) return send_request(s, std::move(source), std::move(command));
    Call call{s, w, *i, source, command};
    handler(call);
  }

  // The page's language choice; an explicit one is saved beside the workspace.
  static orvel::Result<void> select_locale(Shell& s, const json::Value& command, bool host_locale) {
    const json::Value* tag = json::find(command, "locale");
    const json::Value* explicit_choice = json::find(command, "localeExplicit");
    if (!tag || !tag->is_string() || (explicit_choice && !explicit_choice->is_boolean()))
      return fail(sentences::invalid_command);
    bool saved = host_locale || (explicit_choice && explicit_choice->get<bool>());
    auto changed = locale::select(s.workspace_, tag->get_ref<const std::string&>(), saved);
    if (!changed) return pass(changed);
    if (*changed) {
      follow_interface_language();
      for (auto& w : s.windows_) {
        gtk_window_set_title(GTK_WINDOW(w->window), title_of(w->kind).c_str());
        dispatch(w->webview, "orvel:native-locale",
                 json::Value{{"clipboard", std::string(locale::current().clipboard_label)}});
      }
    }
    return {};
  }

  // An activation that reached the main thread goes to the worker, or to
  // the queue folder when the worker cannot take it now.
  static orvel::Result<void> retain_activation(Shell& s, boundary::Activation activation) {
    if (!s.quitting_) {
      worker::Message m = worker::ActivationMessage{activation};
      if (s.worker_.try_send(m) == worker::Offer::taken) return {};
    }
    return instance::enqueue(s.workspace_, activation);
  }

  static orvel::Result<windowing::Rect> source_anchor(SurfaceWindow& w, const json::Value& value) {
    auto [iw, ih] = inner_size(w.window);
    double f = scale_of(w.window) * w.zoom;
    return windowing::clip_anchor(value, iw / f, ih / f);
  }

  // ---- Replies ----

  static void reply(Shell& s, UiEvent::Reply r) {
    if (r.result && r.result->is_object() && r.result->contains("capabilities")) {
      json::Value& data = *r.result;
      data["presentation"] = std::string(surface_name(r.source.surface));
      json::Value& caps = data["capabilities"];
      if (!caps.is_object()) caps = json::Value::object();
      caps["detachedPanels"] = true;
      caps["globalQuickAdd"] = s.shortcut_.available();
      caps["ownedPanel"] = true;
      caps["anchoredPanel"] = exact_placement();
      caps["contentFit"] = r.source.surface == Surface::quick_add;
      data["quickAddShortcut"] = s.shortcut_.status();
    }
    auto i = index_of(s, r.source.surface);
    if (!i) return;
    deliver_reply(s.windows_[*i]->webview, r.source, r.result);
  }

  static void focus_changed(Shell& s) {
    if (s.quitting_) return;
    for (auto& w : s.windows_) {
      if (!w->palette || !w->shown || w->close.waiting) continue;
      if (palette_has_focus(w->window)) {
        w->palette->focused = true;
        continue;
      }
      if (!w->palette->focused) continue;
      for (auto& o : s.windows_)
        if (o->kind == w->palette->owner && gtk_window_is_active(GTK_WINDOW(o->window))) return;
      request_close(*w);
      return;
    }
  }
};

// The window operations: each answers its page itself, through `Call::reply`.
ShellOps::WindowOp ShellOps::window_op(std::string_view op) {
  static const std::pair<std::string_view, WindowOp> ops[] = {
      {"host_ready",
       [](Call& c) {
         if (json::find(c.command, "locale"))
           if (auto r = select_locale(c.s, c.command, false); !r) return c.reply(pass(r));
         c.w.close.page = c.source.page;
         dispatch(c.w.webview, "orvel:activated", json::Value{{"activation", c.w.close.activation}});
         c.w.ready = true;
         reconcile_palette_page(c.s, c.w.kind, c.source.page);
         if (c.w.palette) c.w.palette->reposition = true;
         dispatch(c.w.webview, "orvel:quick-add-shortcut", c.s.shortcut_.status());
         send_request(c.s, c.source, c.command);
         auto pending = std::exchange(c.w.pending, {});
         if (!c.s.quitting_) {
           for (auto& p : pending)
             if (auto r = deliver(c.w, std::move(p)); !r) display_error(c.w.webview, r.error());
         }
         if (c.w.close.waiting) dispatch(c.w.webview, "orvel:closing", json::Value::object());
         return;
       }},
      {"host_locale",
       [](Call& c) {
         if (!json::find(c.command, "locale")) return c.reply(fail(sentences::invalid_command));
         if (auto r = select_locale(c.s, c.command, true); !r) return c.reply(pass(r));
         return c.reply(json::Value{{"locale", std::string(locale::current().tag)}});
       }},
      {"host_close",
       [](Call& c) {
         if (!c.w.close.current_activation(c.command))
           return c.reply(json::Value{{"closing", false}, {"reactivated", true}});
         if (!c.w.close.confirms(c.source.page)) return c.reply(json::Value{{"closing", false}, {"cancelled", true}});
         c.w.close.waiting = false;
         bool focused = gtk_window_is_active(GTK_WINDOW(c.w.window));
         hide_surface(c.s, c.i, !c.s.quitting_ && focused);
         return c.reply(json::Value{{"closing", true}});
       }},
      {"host_close_failed",
       [](Call& c) {
         if (!c.w.close.current_activation(c.command) || !c.w.close.confirms(c.source.page))
           return c.reply(json::Value{{"keptOpen", true}, {"reactivated", true}});
         abandon_closes(c.s);
         if (c.w.palette)
           if (auto o = index_of(c.s, c.w.palette->owner);
               o && (!c.s.windows_[*o]->shown || minimised(c.s.windows_[*o]->window)))
             show(*c.s.windows_[*o]);
         show(c.w);
         return c.reply(json::Value{{"keptOpen", true}});
       }},
      {"host_quit",
       [](Call& c) {
         c.s.restart_ = false;
         start_quit(c.s);
         return c.reply(json::Value{{"closing", true}});
       }},
      {"hide_window",
       [](Call& c) {
         if (c.w.kind == Surface::main) return c.reply(fail(shell::messages::main_not_hidden));
         if (!c.w.close.current_activation(c.command))
           return c.reply(json::Value{{"hidden", false}, {"reactivated", true}});
         c.w.close.waiting = false;
         hide_surface(c.s, c.i, !c.s.quitting_);
         return c.reply(json::Value{{"hidden", true}});
       }},
      {"open_panel",
       [](Call& c) {
         if (c.s.quitting_) return c.reply(fail(shell::messages::quitting_panel));
         auto section = windowing::panel_section(json::find(c.command, "panel"));
         if (!section) return c.reply(fail(shell::messages::choose_page));
         Presentation p{std::nullopt, json::Value{{"panel", std::string(*section)}}, "orvel:open-panel"};
         if (c.w.kind == Surface::panel) {
           if (c.w.palette) c.w.palette->section = *section;
           auto r = deliver(c.w, std::move(p));
           return r ? c.reply(json::Value{{"opened", true}}) : c.reply(pass(r));
         }
         if (const json::Value* anchor = json::find(c.command, "anchor"); anchor && !anchor->is_null()) {
           auto rect = source_anchor(c.w, *anchor);
           if (!rect) return c.reply(pass(rect));
           c.w.anchor = *rect;
         }
         auto r = present_palette(c.s, c.w.kind, *section, true, std::move(p));
         return r ? c.reply(json::Value{{"opened", *r}}) : c.reply(pass(r));
       }},
      {"panel_anchor",
       [](Call& c) {
         if (c.w.kind != Surface::main) return c.reply(fail(shell::messages::main_only_anchor));
         const json::Value* anchor = json::find(c.command, "anchor");
         auto rect = source_anchor(c.w, anchor ? *anchor : json::Value());
         if (!rect) return c.reply(pass(rect));
         c.w.anchor = *rect;
         for (auto& other : c.s.windows_)
           if (other->palette && other->palette->owner == c.w.kind) other->palette->reposition = true;
         return c.reply(json::Value{{"updated", true}});
       }},
      {"dismiss_panel",
       [](Call& c) {
         for (auto& other : c.s.windows_) {
           if (other->palette && other->palette->owner == c.source.surface && other->shown && !other->close.waiting) {
             request_close(*other);
             break;
           }
         }
         return c.reply(json::Value::object());
       }},
      {"window_action",
       [](Call& c) {
         const json::Value* action = json::find(c.command, "action");
         if (!action || *action != "close") return c.reply(fail(shell::messages::window_action));
         close_surface(c.s, c.i);
         return c.reply(json::Value{{"closing", true}});
       }},
      {"fit_content",
       [](Call& c) {
         if (c.w.kind != Surface::quick_add) return c.reply(fail(shell::messages::quick_entry_only));
         const json::Value* height = json::find(c.command, "height");
         if (!height || !height->is_number()) return c.reply(fail(windowing::invalid_content_height));
         return c.reply(fit_content(c.w, height->get<double>()));
       }},
      {"zoom",
       [](Call& c) {
         std::int64_t direction = 0;
         if (!read_integer(c.command, "direction", direction) || direction < -1 || direction > 1)
           return c.reply(fail(shell::messages::zoom_direction));
         double zoom = direction == 0 ? 1.0 : std::min(std::max(c.w.zoom + direction * zoom_step, zoom_min), zoom_max);
         webkit_web_view_set_zoom_level(c.w.webview, zoom);
         if (std::abs(webkit_web_view_get_zoom_level(c.w.webview) - zoom) > 1e-9) return c.reply(fail(shell::messages::zoom_refused));
         c.w.zoom = zoom;
         for (auto& other : c.s.windows_)
           if (other->palette && (c.w.kind == Surface::panel || other->palette->owner == c.w.kind))
             other->palette->reposition = true;
         return c.reply(json::Value{{"zoom", zoom}});
       }},
      {"set_quick_add_shortcut",
       [](Call& c) {
         if (c.s.quitting_) return c.reply(fail(shortcuts::messages::quitting));
         auto answer = c.s.shortcut_.set(
             c.command, shortcuts::ReplyRoute{c.source.page, c.source.id, std::string(surface_name(c.source.surface))});
         if (!answer) return c.reply(pass(std::move(answer)));
         if (*answer) return c.reply(std::move(**answer));
         // The controller answers with a Reply event once the desktop has.
       }},
      {"quick_add_shortcut",
       [](Call& c) {
         return c.reply(c.s.shortcut_.status());
       }},
  };
  auto row = std::ranges::find(ops, op, &std::pair<std::string_view, WindowOp>::first);
  return row == std::end(ops) ? nullptr : row->second;
}

shortcuts::Proxy shortcut_proxy(const Proxy& proxy) {
  return [proxy](shortcuts::Event event) {
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          using namespace shortcuts;
          if constexpr (std::is_same_v<T, HotKey>) {
            proxy.post(UiEvent{UiEvent::HotKeyPressed{e.id}});
          } else if constexpr (std::is_same_v<T, shortcuts::PortalPrepared>) {
            proxy.post(UiEvent{UiEvent::PortalPrepared{std::make_shared<shortcuts::PortalPrepared>(std::move(e))}});
          } else if constexpr (std::is_same_v<T, shortcuts::PortalActivated>) {
            proxy.post(UiEvent{UiEvent::PortalActivated{e.generation, std::move(e.activation_token)}});
          } else if constexpr (std::is_same_v<T, shortcuts::PortalStopped>) {
            proxy.post(UiEvent{UiEvent::PortalStopped{e.generation, std::move(e.message)}});
          } else if constexpr (std::is_same_v<T, shortcuts::PortalChanged>) {
            proxy.post(UiEvent{UiEvent::PortalChanged{e.generation, std::move(e.trigger)}});
          } else if constexpr (std::is_same_v<T, Broadcast>) {
            proxy.post(UiEvent{UiEvent::Dispatch{std::nullopt, e.name, std::move(e.detail)}});
          } else if constexpr (std::is_same_v<T, shortcuts::Reply>) {
            // The controller names the window kinds as the shell does.
            auto surface = read_surface(json::Value(e.route.window));
            if (!surface) return;
            proxy.post(UiEvent{UiEvent::Reply{RequestSource{std::move(e.route.page), e.route.request, *surface},
                                              std::move(e.status)}});
          }
        },
        event);
  };
}

bool wayland_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkWaylandDisplay";
}

shortcuts::Options shortcut_options() {
  shortcuts::Options options;
  options.session = shortcuts::DesktopSession::from_environment(wayland_display());
  options.description = [] { return std::string(locale::current().shortcut_description); };
  return options;
}

void prepare_web_engine() {
  // The DMA-BUF renderer brings up a GL display in this process and in the
  // page's before the first paint; where GL is a software driver that is a
  // third of the start-up, and a page of text gains nothing from it. A value
  // the user set wins.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The web engine makes its folders and databases under the data folder
  // with the process's mask; it has no mode of its own for them.
  instance::keep_new_files_private();
}

Shell::Shell(EventLoop& loop, worker::Sender worker, std::filesystem::path workspace, shortcuts::Controller shortcut)
    : loop_(loop), worker_(std::move(worker)), workspace_(std::move(workspace)),
      shortcut_(std::move(shortcut)) {}

Shell::~Shell() {
  if (focus_check_) g_source_remove(focus_check_);
  // Owned windows before their owners; the reference keeps a window that
  // went with its owner valid until it is released here.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    gtk_widget_destroy((*it)->window);
    g_object_unref((*it)->window);
  }
}

SurfaceWindow* Shell::first(Surface kind) const {
  auto i = ShellOps::index_of(*this, kind);
  return i ? windows_[*i].get() : nullptr;
}

orvel::Result<void> Shell::create_main() {
  auto made = ShellOps::create_surface(*this, Surface::main, nullptr);
  if (!made) return pass(made);
  windows_.insert(windows_.begin(), std::move(*made));
  // A shortcut file it could not trust starts the shortcut off; the person
  // learns why here, and in the shortcut's setting.
  if (const auto& refused = shortcut_.refused()) {
    ShellOps::startup_notice(*windows_.front(), *refused, GTK_MESSAGE_WARNING, "orvel-shortcut-refused");
    ShellOps::show(*windows_.front());
  }
  return {};
}

void Shell::show(Surface kind) {
  if (auto* w = first(kind)) ShellOps::show(*w);
}

void Shell::window_configured(GtkWidget* window, bool resized) {
  auto i = ShellOps::index_of(*this, window);
  if (!i) return;
  SurfaceWindow& w = *windows_[*i];
  for (auto& other : windows_)
    if (other->palette && other->palette->owner == w.kind) other->palette->reposition = true;
  if (w.palette) w.palette->reposition = true;
  if (resized && w.kind == Surface::quick_add && w.content_height) {
    // A resize we caused ourselves settles at the same size, so this converges.
    auto r = ShellOps::fit_content(w, *w.content_height);
    if (!r) std::fprintf(stderr, "%s%s\n", std::string(shell::messages::fit_failed).c_str(), r.error().c_str());
  }
  loop_.request_pass();
}

void Shell::close_requested(GtkWidget* window) {
  if (failure_) {
    // Nothing is left to save without the worker.
    if (auto i = ShellOps::index_of(*this, window); i && *i == 0) return loop_.exit(1);
  }
  if (auto i = ShellOps::index_of(*this, window)) ShellOps::close_surface(*this, *i);
  ShellOps::quit_step(*this);
  loop_.request_pass();
}

void Shell::after_pass() {
  if (auto r = ShellOps::sync_palette(*this); !r)
    std::fprintf(stderr, "%s%s\n", std::string(shell::messages::palette_failed).c_str(), r.error().c_str());
}

void Shell::on_wake() {
  if (quitting_ && !shutdown_sent_) loop_.wake_in(shutdown_retry);
  ShellOps::quit_step(*this);
}

void Shell::handle(UiEvent&& event) {
  if (quitting_ && !shutdown_sent_) loop_.wake_in(shutdown_retry);
  std::visit(
      [this](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, UiEvent::Request>) {
          ShellOps::handle_request(*this, std::move(e.source), std::move(e.command));
        } else if constexpr (std::is_same_v<T, UiEvent::Reply>) {
          ShellOps::reply(*this, std::move(e));
        } else if constexpr (std::is_same_v<T, UiEvent::Dispatch>) {
          for (auto& w : windows_)
            if (w->ready && (!e.target || w->kind == *e.target)) dispatch(w->webview, e.name, e.detail);
        } else if constexpr (std::is_same_v<T, UiEvent::Present>) {
          if (quitting_) return;
          if (auto r = ShellOps::present(*this, e.surface, std::move(e.presentation), std::nullopt); !r)
            display_error(windows_.front()->webview, r.error());
        } else if constexpr (std::is_same_v<T, UiEvent::Activation>) {
          if (auto r = ShellOps::retain_activation(*this, std::move(e.activation)); !r)
            display_error(windows_.front()->webview, r.error());
        } else if constexpr (std::is_same_v<T, UiEvent::OpenExternal>) {
          ShellOps::send_request(*this, RequestSource{"", 0, Surface::main},
                                 json::Value{{"op", "open_url"}, {"url", std::move(e.url)}});
        } else if constexpr (std::is_same_v<T, UiEvent::PageLoading>) {
          if (auto* w = first(e.surface)) {
            w->close.loading();
            w->page.reset();
            w->ready = false;
            w->anchor.reset();
          }
          worker::Message m = worker::ViewReset{e.surface};
          if (worker_.try_send(m) != worker::Offer::taken && !failure_)
            display_error(windows_.front()->webview, sentences::view_busy);
        } else if constexpr (std::is_same_v<T, UiEvent::RestartRequested>) {
          if (quitting_) return;
          restart_ = true;
          ShellOps::start_quit(*this);
        } else if constexpr (std::is_same_v<T, UiEvent::QuitRefused>) {
          std::string_view operation = restart_ ? "updates_restart" : "host_quit";
          ShellOps::abandon_closes(*this);
          shutdown_sent_ = false;
          ShellOps::show(*windows_.front());
          dispatch(windows_.front()->webview, "orvel:error",
                   json::Value{{"message", e.message}, {"operation", std::string(operation)}});
        } else if constexpr (std::is_same_v<T, UiEvent::FocusChanged>) {
          // Judged once the window events already queued are handled: focus
          // moving from the owner to its panel arrives as a loss, then a gain,
          // and between the two neither window has it.
          if (!focus_check_)
            focus_check_ = g_idle_add_full(G_PRIORITY_LOW, [](gpointer data) {
              auto* shell = static_cast<Shell*>(data);
              shell->focus_check_ = 0;
              ShellOps::focus_changed(*shell);
              return G_SOURCE_REMOVE;
            }, this, nullptr);
        } else if constexpr (std::is_same_v<T, UiEvent::WorkerFailed>) {
          ShellOps::worker_failed(*this, std::move(e.message));
        } else if constexpr (std::is_same_v<T, UiEvent::WorkerExited>) {
          // A failed worker leaves its sentence on screen until the person
          // closes the window; the status then tells the failure.
          if (!failure_) loop_.exit(0);
        } else if constexpr (std::is_same_v<T, UiEvent::HotKeyPressed>) {
          if (!quitting_ && shortcut_.accepts_hot_key(e.id)) ShellOps::present_quick_add(*this, std::nullopt);
        } else if constexpr (std::is_same_v<T, UiEvent::PortalPrepared>) {
          bool was_registered = shortcut_.registered();
          if (e.prepared) shortcut_.prepared(std::move(*e.prepared), quitting_);
          if (was_registered && !shortcut_.registered() && !quitting_) ShellOps::show(*windows_.front());
        } else if constexpr (std::is_same_v<T, UiEvent::PortalActivated>) {
          if (!quitting_ && shortcut_.accepts_activation(e.generation))
            ShellOps::present_quick_add(*this, e.activation_token);
        } else if constexpr (std::is_same_v<T, UiEvent::PortalStopped>) {
          if (shortcut_.portal_stopped(e.generation, std::move(e.message)) && !quitting_)
            ShellOps::show(*windows_.front());
        } else if constexpr (std::is_same_v<T, UiEvent::PortalChanged>) {
          shortcut_.portal_changed(e.generation, std::move(e.trigger));
        }
      },
      event.value);
  ShellOps::quit_step(*this);
}

}  // namespace orvel::desktop
