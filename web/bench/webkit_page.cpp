// Opens the built page in a WebKitGTK window under its own scheme, with a
// user script in place of the shell's bridge, and prints the one message the
// script posts to "bench". Used by tasks.webkit.mjs and the page's checks in
// WebKitGTK (tests/webkit).
// Usage: webkit_page ASSET_DIR USER_SCRIPT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Set in main before the scheme is registered, because serve is registered without user data and
// has no other way to learn the directory.
const char* assets = nullptr;

// Judges by the text after the last dot, so "/app.min.js" counts as ".js". The comparison is
// case-sensitive: ".HTML" gets the general binary type, as does a path with no dot.
const char* content_type(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (!std::strcmp(dot, ".html")) return "text/html";
  if (!std::strcmp(dot, ".js") || !std::strcmp(dot, ".mjs")) return "text/javascript";
  if (!std::strcmp(dot, ".css")) return "text/css";
  if (!std::strcmp(dot, ".svg")) return "image/svg+xml";
  if (!std::strcmp(dot, ".json") || !std::strcmp(dot, ".webmanifest")) return "application/json";
  return "application/octet-stream";
}

// Runs for each request of the page under the scheme and finishes it before returning, either with
// an error or with the whole file as a stream.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = g_build_filename(assets, path, nullptr);
  gchar* body = nullptr;
  gsize length = 0;
  // The test for ".." comes first, so such a path is refused without a read; a file named
  // "a..b.js" is refused too. In either failure body stays null, so the error branch has nothing
  // to free.
  if (std::strstr(path, "..") || !g_file_get_contents(file, &body, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    // The stream takes over body and frees it with g_free when it goes. WebKit holds its own
    // reference while it reads, so only ours is dropped below.
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), content_type(path));
    g_object_unref(stream);
  }
  g_free(file);
}

// Takes ownership of text. The flush hands the line to a reader on a pipe at once, and quitting
// the loop lets gtk_main return in main.
void finish(char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

// With ORVEL_WEBKIT_SNAPSHOT set, what the view shows is saved there as a
// PNG before the message is printed.
void on_snapshot(GObject* view, GAsyncResult* result, gpointer text) {
  GError* error = nullptr;
  // Exactly one of surface and error is set afterwards. A failed snapshot is only reported on
  // stderr; the message is still printed.
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface) {
    cairo_surface_write_to_png(surface, std::getenv("ORVEL_WEBKIT_SNAPSHOT"));
    cairo_surface_destroy(surface);
  } else {
    std::fprintf(stderr, "No snapshot: %s\n", error->message);
    g_error_free(error);
  }
  finish(static_cast<char*>(text));
}

// The value goes through JavaScript's own string conversion, so a plain object would arrive as
// "[object Object]"; the script should post a string. The new string belongs to finish, directly
// or by way of on_snapshot.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  // The snapshot is asynchronous: text travels as its user data, and the loop must keep running
  // until on_snapshot calls finish.
  if (std::getenv("ORVEL_WEBKIT_SNAPSHOT"))
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, text);
  else
    finish(text);
}

// Leaves stdout empty, which is how a caller can tell a silent page from one that answered.
gboolean give_up(gpointer) {
  std::fprintf(stderr, "The page posted nothing within five minutes.\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: webkit_page ASSET_DIR USER_SCRIPT\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  assets = argv[1];
  gchar* script = nullptr;
  if (!g_file_get_contents(argv[2], &script, nullptr, nullptr)) {
    std::fprintf(stderr, "The user script could not be read.\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "orvel-app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "orvel-app");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  // Injected into the top frame before the page's own scripts run, so what the script sets up is
  // there when they look for it. The two null lists put no limit on which addresses get it.
  WebKitUserScript* user = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user);
  webkit_user_script_unref(user);
  g_free(script);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
  // The content manager can only be given while the view is constructed, hence g_object_new with
  // the property.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  // The detail after "::" must equal the handler name registered above. Connecting before the load
  // means that no early message is missed.
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), view);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  // serve sees only the path, "/index.html", and so reads ASSET_DIR/index.html.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvel-app://localhost/index.html");
  g_timeout_add_seconds(300, give_up, nullptr);
  gtk_main();
  return 0;
}
