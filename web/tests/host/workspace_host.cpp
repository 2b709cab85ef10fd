// The page tests' native host: answers workspace requests with the real
// runtime on a workspace file, one JSON line in and one line out per request:
// {"ok": true, "data": ANSWER} or {"ok": false, "error": SENTENCE}.
// Usage: orvel_web_test_host WORKSPACE [NOW]; NOW (Unix seconds) holds the
// clock still, as the browser tests hold the page's.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "records/json.h"
#include "runtime/runtime.h"

namespace {

std::optional<std::int64_t> fixed_time(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  try {
    return std::stoll(argv[2]);
  } catch (...) {
    return std::nullopt;
  }
}

std::int64_t current_time() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "Use orvel_web_test_host WORKSPACE [NOW].\n";
    return 2;
  }
  const auto fixed = fixed_time(argc, argv);
  if (argc == 3 && !fixed) {
    std::cerr << "NOW must be a whole number of seconds.\n";
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    auto answer = orvel::runtime::execute(argv[1], line, fixed.value_or(current_time()));
    if (answer) {
      std::cout << "{\"ok\":true,\"data\":" << orvel::json::dump(*answer) << "}\n";
    } else {
      std::cout << "{\"ok\":false,\"error\":" << orvel::json::quote(answer.error()) << "}\n";
    }
    std::cout.flush();
  }
  return 0;
}
