// Asks the session bus's Background portal once and prints its answer:
// portal_probe on|off
#include <cstdio>
#include <cstring>

#include "autostart/autostart.h"

int main(int argc, char** argv) {
  bool on = argc > 1 && std::strcmp(argv[1], "on") == 0;
  auto state = orvel::autostart::request_background(on, "Orvel keeps running for your reminders", 20000);
  std::printf("%s\n", std::string(orvel::autostart::state_name(state)).c_str());
  return 0;
}
