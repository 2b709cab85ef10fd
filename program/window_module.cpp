// The module's one exported symbol; everything else in it stays local to it
// (see program/CMakeLists.txt), so its copies of the lower libraries never
// meet the program's.
#include <utility>

#include "desktop/locale.h"
#include "program/run.h"
#include "program/window.h"

extern "C" __attribute__((visibility("default"))) int orvel_window_run(orvel::desktop::WindowCall* call) {
  using namespace orvel::desktop;
  if (!call || call->abi != window_abi || call->running_size != sizeof(Running) || !call->running) return -1;
  Running running = std::move(*call->running);
  // The module keeps a language of its own; the program's choice reaches it
  // through ORVEL_LOCALE, which the program's start-up has set.
  orvel::locale::initialise(running.workspace);
  return run_instance(std::move(running));
}
