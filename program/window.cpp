#include "program/window.h"

#include <dlfcn.h>

#include <system_error>
#include <utility>

#include "base/fail.h"
#include "program/messages.h"

namespace orvel::desktop {

std::filesystem::path window_module_path() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return window_module_name;
  return self.parent_path() / window_module_name;
}

Result<int> run_window(const std::filesystem::path& module, Running&& running) {
  Running owned = std::move(running);
  // Never unloaded: GTK and the web engine keep threads and handlers that
  // outlive the loop until the process ends. Bound lazily, as the loader
  // binds a program at exec: binding every symbol of the window libraries
  // up front costs a start tens of milliseconds. The module itself is
  // linked with no undefined symbol, so nothing of ours is left to fail.
  void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return fail(program::messages::no_window_module);
  auto entry = reinterpret_cast<WindowEntry>(::dlsym(handle, window_entry_name));
  if (!entry) return fail(program::messages::no_window_module);
  WindowCall call;
  call.running = &owned;
  int status = entry(&call);
  if (status < 0) return fail(program::messages::no_window_module);
  return status;
}

}  // namespace orvel::desktop
