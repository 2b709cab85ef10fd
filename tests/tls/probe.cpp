// Asks the production origin of this build for "/api/account" through the
// process's HTTP client; exits 0 when an answer came back over TLS.
#include <chrono>
#include <cstdio>

#include "net/http.h"

int main() {
  auto http = orvel::net::Client::shared();
  if (!http) return 2;
  auto exchange = (*http)->open({"GET", ORVEL_PRODUCTION_ORIGIN "/api/account", {}, {}, std::chrono::seconds(5)});
  if (!exchange) return 2;
  auto status = exchange->status();
  std::printf("%s\n", status ? "answered" : "refused");
  return status ? 0 : 1;
}
