// One timed start of the program as a person starts it, with no arguments,
// on the workspace ORVEL_CLIENT_FILE names: from the launcher's clock
// reading just before exec (argv[1], CLOCK_REALTIME nanoseconds) to the
// first page request that reaches the native side, and to the page's ready
// report (host_ready, sent once the first snapshot is drawn). Prints both in
// milliseconds, the memory of the whole process tree at the ready report
// (PSS, MiB) and exec to the main window's map (MapWatch), then exits at
// once, so nothing of the shut-down is timed. With ORVEL_PROBE_SETTLE_MS the
// later line also gives exec to the page's mark "orvel-tasks-complete" (every
// list's tasks taken in and drawn), -1 when the page had not set it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "map_watch.h"
#include "tree_memory.h"
#include "program/run.h"
#include "program/startup.h"

namespace {

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The main window's page, the one shown.
WebKitWebView* main_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next)
    if (gtk_widget_get_visible(GTK_WIDGET(w->data))) found = find_view(GTK_WIDGET(w->data));
  g_list_free(windows);
  return found;
}

// Exec to the page's complete mark, in ms; below zero until it is read.
std::atomic<double> complete{-1};
long long launched_ns = 0;

void mark_read(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (!value) return;
  const double epoch_ms = jsc_value_to_double(value);
  if (epoch_ms > 0) complete = epoch_ms - launched_ns / 1e6;
  g_object_unref(value);
}

gboolean poll_mark(gpointer) {
  if (complete >= 0) return G_SOURCE_REMOVE;
  static constexpr char script[] =
      "(() => { const m = performance.getEntriesByName('orvel-tasks-complete')[0];"
      " return m ? performance.timeOrigin + m.startTime : 0; })()";
  if (WebKitWebView* view = main_view())
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, mark_read, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: startup_probe LAUNCH_NS\n");
    return 2;
  }
  long long launched = std::atoll(argv[1]);
  launched_ns = launched;
  static const orvel::bench::MapWatch mapped;
  using namespace orvel::desktop;
  Roads roads;
  // ORVEL_PROBE_TRACE=1 lists every request the page sends before it is ready.
  const bool trace = std::getenv("ORVEL_PROBE_TRACE") != nullptr;
  roads.run = [launched, trace](Running&& running) {
    auto first = std::make_shared<double>(-1);
    return run_instance(std::move(running), [launched, first, trace](const UiEvent& event) {
      const auto* request = std::get_if<UiEvent::Request>(&event.value);
      if (!request) return;
      double at = (now_ns() - launched) / 1e6;
      if (*first < 0) *first = at;
      auto name = request->command.find("op");
      if (trace) std::fprintf(stderr, "%.1f %s\n", at, request->command.dump().substr(0, 120).c_str());
      if (name == request->command.end() || !name->is_string() || name->get<std::string>() != "host_ready") return;
      char line[128];
      std::snprintf(line, sizeof line, "%.1f %.1f %.1f %.1f", *first, at, orvel::bench::tree_pss_mib(),
                    mapped.since(launched, std::chrono::seconds(5)));
      g_timeout_add(20, poll_mark, nullptr);
      orvel::bench::report_and_exit(line, [] {
        char rest[32];
        std::snprintf(rest, sizeof rest, " %.1f", complete.load());
        return std::string(rest);
      });
    });
  };
  return start({}, roads, std::cout, std::cerr);
}
