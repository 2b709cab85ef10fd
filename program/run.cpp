#include "program/run.h"

#include <malloc.h>

#include <iostream>
#include <memory>

#include <gtk/gtk.h>

#include "base/side_by_side.h"
#include "base/system_zone.h"
#include "desktop/application.h"
#include "desktop/messages.h"
#include "program/messages.h"
#include "runtime/notifications.h"
#include "runtime/runtime.h"
#include "shell/event_loop.h"
#include "shell/shell.h"

namespace orvel::desktop {
namespace {


int failed(std::string_view sentence) {
  widen_side_by_side();
  std::cerr << messages::failure_prefix << sentence << '\n';
  return 1;
}

gboolean on_main_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  widen_side_by_side();
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_main_mapped), nullptr);
  return FALSE;
}

}  // namespace

worker::Host worker_host(const Proxy& proxy) {
  worker::Host host;
  host.post = [proxy](UiEvent&& event) { return proxy.post(std::move(event)); };
  host.zone = [] { return workspace::system_zone(); };
  auto login = std::make_shared<autostart::LoginStart>(autostart::current_place());
  host.start_at_login = [login](bool on, std::string reason, std::function<void(autostart::Outcome)> told) {
    login->apply(on, std::move(reason), std::move(told));
  };
  return host;
}

int run_instance(Running&& running, const EventObserver& observe) {
  std::string id(application_id);
  // Both halves of the window class are the id, so that a desktop matches
  // the windows to the entry of that name; GTK takes the class only from its
  // own start-up options.
  g_set_prgname(id.c_str());
  g_set_application_name(std::string(notifications::kApplicationName).c_str());
  prepare_web_engine();
  std::string name = id, window_class = "--class=" + id;
  char* options[] = {name.data(), window_class.data(), nullptr};
  int count = 2;
  char** argv = options;
  if (!gtk_init_check(&count, &argv)) return failed(program::messages::no_display);
  gtk_window_set_default_icon_name(id.c_str());

  EventLoop loop;
  // The shortcut's preference file is read before any window exists; a
  // file it cannot trust is left as it is and the shortcut starts off.
  auto shortcut = shortcuts::Controller::create(running.workspace, shortcut_proxy(loop.proxy()), shortcut_options());
  if (!shortcut) return failed(shortcut.error());
  // The running instance lives on. A block of a few MiB (a snapshot's text,
  // a list's file bytes) is mapped of its own and handed back when freed;
  // glibc would otherwise raise its threshold at the first such free and
  // carve the next ones out of the heaps, where what they leave between
  // the kept rows stays resident.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // The worker's start decodes the lists on as many threads as there are
  // lists; beside the window's making that slows the window's first map, so
  // it decodes on one thread until the main window is on screen.
  narrow_side_by_side();
  auto worker = worker::spawn(running.workspace, worker_host(loop.proxy()));
  if (!worker) return failed(worker.error());

  int status;
  {
    Shell shell(loop, worker->sender, running.workspace, std::move(*shortcut));
    loop.set_handler([&](UiEvent&& e) {
      if (observe) observe(e);
      shell.handle(std::move(e));
    });
    loop.set_after_pass([&] { shell.after_pass(); });
    loop.set_on_wake([&] { shell.on_wake(); });
    if (auto made = shell.create_main(); !made) {
      worker->thread.detach();  // ends with the process
      return failed(made.error());
    }
    if (running.show_main) shell.show(Surface::main);
    GtkWidget* window = shell.windows().main().window();
    if (gtk_widget_get_visible(window)) g_signal_connect(window, "map-event", G_CALLBACK(on_main_mapped), nullptr);
    else widen_side_by_side();
    status = loop.run();
  }
  // The loop ends after the worker's last event, or when it had gone.
  if (worker->thread.joinable()) worker->thread.join();
  return status;
}

}  // namespace orvel::desktop
