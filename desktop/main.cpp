// orvel-desktop: the desktop program.
#include <iostream>
#include <string>
#include <vector>

#include "desktop/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The client runtime and the windows are not part of this build yet, so
  // both roads stay empty: `--add` queues its task and a first start says it
  // has no window.
  return orvel::desktop::start(args, orvel::desktop::Roads{}, std::cout, std::cerr);
}
