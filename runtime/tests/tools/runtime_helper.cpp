// A second desktop process for the runtime's tests.
//
//   runtime_helper changes WORKSPACE LIST-ID COUNT TAG
//       renames the list COUNT times ("TAG 0" … ), one request each
//   runtime_helper wait WORKSPACE
//       makes a list of its own, prints "ready", then waits for a change
//       and prints the answer's runtime revision
//   runtime_helper hold WORKSPACE
//       makes a list inside a transaction, prints "held" and never ends the
//       transaction (the test kills it)
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "engine/request.h"
#include "records/json.h"
#include "runtime/hub.h"
#include "runtime/runtime.h"
#include "base/fail.h"

namespace {

using orvel::json::Value;
namespace runtime = orvel::runtime;

std::int64_t now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int fail(const std::string& sentence) {
  std::cout << "error: " << sentence << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 2 ? argv[1] : "";
  std::string workspace = argc > 2 ? argv[2] : "";
  if (mode == "changes" && argc == 6) {
    int count = std::stoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      Value request = {{"op", "update_list"}, {"list_id", argv[3]}, {"name", std::string(argv[5]) + " " + std::to_string(i)}};
      auto answer = runtime::execute(workspace, orvel::json::dump(request), now());
      if (!answer) return fail(answer.error());
    }
    return 0;
  }
  if (mode == "wait" && argc == 3) {
    auto made = runtime::execute(workspace, R"({"op":"create_list","name":"Waiter","colour":"#0f936a"})", now());
    if (!made) return fail(made.error());
    auto path = runtime::resolve(workspace);
    if (!path) return fail(path.error());
    auto hub = runtime::hub(*path);
    if (!hub) return fail(hub.error());
    // Let the watcher report this process's own write before waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::uint64_t revision = (*hub)->revision();
    std::cout << "ready " << revision << std::endl;
    Value request = {{"op", "wait_change"}, {"after_revision", revision}, {"timeout_ms", 20000}};
    auto answer = runtime::execute(workspace, orvel::json::dump(request), now());
    if (!answer) return fail(answer.error());
    std::cout << "revision " << (*answer)["runtimeRevision"].get<std::uint64_t>() << std::endl;
    return 0;
  }
  if (mode == "hold" && argc == 3) {
    auto path = runtime::resolve(workspace);
    if (!path) return fail(path.error());
    auto held = runtime::transact(*path, now(), [](orvel::workspace::Workspace& w) -> orvel::Result<bool> {
      auto answer = orvel::workspace::execute(w, R"({"op":"create_list","name":"Never saved","colour":"#0f936a"})", now());
      if (!answer) return orvel::pass(answer);
      std::cout << "held" << std::endl;
      for (;;) ::pause();
    });
    return fail(held ? "the transaction ended" : held.error());
  }
  std::cerr << "Use runtime_helper changes WORKSPACE LIST-ID COUNT TAG | wait WORKSPACE | hold WORKSPACE.\n";
  return 2;
}
