// The web engine's own start-up, for comparison with startup_probe: a bare
// GTK window whose web view loads a one-line page from a custom scheme and
// posts one message. Timed the same way: from the launcher's clock reading
// just before exec (argv[1], CLOCK_REALTIME nanoseconds) to that message
// reaching this process; printed with the memory of the process tree then
// (PSS, MiB) and exec to the window's map (MapWatch). Nothing of the program
// is linked in.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "map_watch.h"
#include "tree_memory.h"

namespace {

long long launched = 0;
const orvel::bench::MapWatch* mapped = nullptr;

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

constexpr char page[] = "<!doctype html><script>webkit.messageHandlers.ipc.postMessage('ready')</script>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(page, std::strlen(page), nullptr);
  webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(std::strlen(page)), "text/html");
  g_object_unref(body);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  const double at = (now_ns() - launched) / 1e6, map = mapped->since(launched, std::chrono::seconds(5));
  char line[96];
  std::snprintf(line, sizeof line, "%.1f %.1f %.1f", at, orvel::bench::tree_pss_mib(), map);
  orvel::bench::report_and_exit(line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: engine_floor LAUNCH_NS\n");
    return 2;
  }
  launched = std::atoll(argv[1]);
  static const orvel::bench::MapWatch watch;
  mapped = &watch;
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);  // as the program does
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "orvel-app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "orvel-app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 760);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvel-app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
