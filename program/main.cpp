// orvel-desktop: the desktop program.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "program/files.h"
#include "program/run.h"
#include "program/startup.h"
#include "worker/worker.h"
#include "runtime/runtime.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  orvel::desktop::Roads roads;
  roads.execute = [](const std::filesystem::path& workspace, const orvel::json::Value& command) {
    return orvel::worker::execute(orvel::runtime::execute, workspace, command);
  };
  roads.transfer = orvel::desktop::transfer_file;
  roads.run = [](orvel::desktop::Running&& running) { return orvel::desktop::run_instance(std::move(running)); };
  return orvel::desktop::start(args, roads, std::cout, std::cerr);
}
