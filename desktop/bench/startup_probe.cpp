// One timed start of the program as a person starts it, with no arguments,
// on the workspace ORVEL_CLIENT_FILE names: from the launcher's clock
// reading just before exec (argv[1], CLOCK_REALTIME nanoseconds) to the
// first page request that reaches the native side. Prints the milliseconds
// and exits at once, so nothing of the shut-down is timed.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <variant>
#include <unistd.h>

#include "desktop/run.h"
#include "desktop/startup.h"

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
  Roads roads;
  roads.run = [launched](Running&& running) {
    return run_instance(std::move(running), [launched](const UiEvent& event) {
      if (!std::holds_alternative<UiEvent::Request>(event.value)) return;
      std::printf("%.1f\n", (now_ns() - launched) / 1e6);
      std::fflush(stdout);
      _exit(0);
    });
  };
  return start({}, roads, std::cout, std::cerr);
}
