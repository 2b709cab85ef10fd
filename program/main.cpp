// orvel-desktop: the desktop program. It links only what the window-free
// roads need; the windows come from their module when this process becomes
// the running instance.
#include <malloc.h>

#include <chrono>
#include <iostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "desktop/messages.h"
#include "program/files.h"
#include "program/startup.h"
#include "program/window.h"
#include "runtime/runtime.h"

namespace {

// A window-free command reads the whole file, copies its lists a few times
// over and exits: memory it frees is kept for its next allocation instead
// of being handed back and faulted in afresh. The running instance keeps
// the usual policy, since it lives on.
void keep_freed_memory() {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  orvel::desktop::Roads roads;
  roads.execute = [](const std::filesystem::path& workspace, std::span<const orvel::json::Value> requests) {
    keep_freed_memory();
    using namespace std::chrono;
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    std::vector<std::string> texts;
    for (const auto& request : requests) texts.push_back(orvel::json::dump(request));
    return orvel::runtime::execute_together(workspace, texts, now);
  };
  roads.transfer = [](const std::filesystem::path& workspace, const orvel::desktop::FileTransfer& file) {
    keep_freed_memory();
    return orvel::desktop::transfer_file(workspace, file);
  };
  roads.run = [](orvel::desktop::Running&& running) {
    auto status = orvel::desktop::run_window(orvel::desktop::window_module_path(), std::move(running));
    if (status) return *status;
    std::cerr << orvel::desktop::messages::failure_prefix << status.error().sentence << '\n';
    if (!status.error().detail.empty()) std::cerr << status.error().detail << '\n';
    return 1;
  };
  return orvel::desktop::start(args, roads, std::cout, std::cerr);
}
