// One timed start of the program as a person starts it, with no arguments,
// on the workspace ORVEL_CLIENT_FILE names: from the launcher's clock
// reading just before exec (argv[1], CLOCK_REALTIME nanoseconds) to the
// first page request that reaches the native side, and to the page's ready
// report (host_ready, sent once the first snapshot is drawn). Prints both in
// milliseconds, the memory of the whole process tree at the ready report
// (PSS, MiB) and exec to the main window's map (MapWatch), then exits at
// once, so nothing of the shut-down is timed.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: startup_probe LAUNCH_NS\n");
    return 2;
  }
  long long launched = std::atoll(argv[1]);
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
      orvel::bench::report_and_exit(line);
    });
  };
  return start({}, roads, std::cout, std::cerr);
}
