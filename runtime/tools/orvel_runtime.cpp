// orvel-runtime WORKSPACE REQUEST-JSON: runs one request through the client
// runtime at the current time and prints the answer as one line of JSON (a
// sentence as a JSON string). With "-" for the request it reads it from
// standard input, since a request of up to 1 MiB does not fit in one
// argument. The status is 0 whether the request succeeded or not.
#include <chrono>
#include <iostream>
#include <iterator>
#include <string>

#include "records/json.h"
#include "runtime/runtime.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Use orvel-runtime WORKSPACE REQUEST-JSON (or - to read the request from standard input).\n";
    return 2;
  }
  std::string request = argv[2];
  if (request == "-") request.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  using namespace std::chrono;
  std::int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  auto answer = orvel::runtime::execute(argv[1], request, now);
  std::cout << (answer ? orvel::json::dump(*answer) : orvel::json::quote(answer.error())) << "\n";
  return 0;
}
