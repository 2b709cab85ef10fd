// One timed start: from the launcher's clock reading just before exec
// (argv[1], CLOCK_REALTIME nanoseconds) to the first page request that
// reaches the native side. Prints the milliseconds and exits.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "desktop/event_loop.h"
#include "desktop/shell.h"
#include "desktop/worker_seam.h"

namespace {

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: startup_probe LAUNCH_NS\n");
    return 2;
  }
  long long launched = std::atoll(argv[1]);
  using namespace orvel::desktop;
  prepare_web_engine();
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  EventLoop loop;
  auto worker = orvel::worker::spawn(loop.proxy(), [launched](orvel::worker::Message&& m, const Proxy&) {
    if (std::holds_alternative<orvel::worker::PageRequest>(m)) {
      std::printf("%.1f\n", (now_ns() - launched) / 1e6);
      std::fflush(stdout);
      _exit(0);
    }
    return !std::holds_alternative<orvel::worker::Shutdown>(m);
  });
  if (!worker) return 1;
  Shell shell(loop, worker->sender, "/nonexistent/workspace.json");
  loop.set_handler([&](UiEvent&& e) { shell.handle(std::move(e)); });
  loop.set_after_pass([&] { shell.after_pass(); });
  if (!shell.create_main()) return 1;
  shell.show(Surface::main);
  return loop.run();
}
