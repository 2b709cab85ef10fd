// amdoc: inspect, convert and merge documents from the command line.
#include <cstdio>

int main(int, char**) {
  std::fputs("amdoc: not available yet\n", stderr);
  return 1;
}
