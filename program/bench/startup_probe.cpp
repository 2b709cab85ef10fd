// One timed start of the program as a person starts it, with no arguments,
// on the workspace ORVEL_CLIENT_FILE names: from the launcher's clock
// reading just before exec (argv[1], CLOCK_REALTIME nanoseconds) to the
// first page request that reaches the native side, or with a second argument
// to the first request of that op (host_ready: the page is up). Prints the
// milliseconds and exits at once, so nothing of the shut-down is timed.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <variant>
#include <unistd.h>

#include "program/run.h"
#include "program/startup.h"

namespace {

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: startup_probe LAUNCH_NS [OP]\n");
    return 2;
  }
  long long launched = std::atoll(argv[1]);
  std::string op = argc == 3 ? argv[2] : "";
  using namespace orvel::desktop;
  Roads roads;
  roads.run = [launched, op](Running&& running) {
    return run_instance(std::move(running), [launched, op](const UiEvent& event) {
      const auto* request = std::get_if<UiEvent::Request>(&event.value);
      if (!request) return;
      if (!op.empty()) {
        auto name = request->command.find("op");
        if (name == request->command.end() || !name->is_string() || name->get<std::string>() != op) return;
      }
      std::printf("%.1f\n", (now_ns() - launched) / 1e6);
      std::fflush(stdout);
      _exit(0);
    });
  };
  return start({}, roads, std::cout, std::cerr);
}
