// orvel-desktop: the desktop program.
#include <iostream>
#include <string>
#include <vector>

#include "desktop/run.h"
#include "desktop/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The client runtime is not part of this build yet, so `--add` queues its
  // task for the running instance instead of saving it at once.
  orvel::desktop::Roads roads;
  roads.run = orvel::desktop::run_instance;
  return orvel::desktop::start(args, roads, std::cout, std::cerr);
}
