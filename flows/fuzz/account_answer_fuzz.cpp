// Any bytes as the answer to each kind of account request, from a connected
// device and from one that is not: applying it either fails with a sentence
// or gives a reply that can be written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "flows/account_flows.h"
#include "base/fail.h"

namespace {

using orvel::flows::AccountRequest;
using orvel::workspace::Workspace;

// A fixed clock makes the expiry checks repeatable: the same input meets the same window on each
// run.
constexpr std::int64_t kNow = 1'800'000'000;

// The static count lives as long as the process, so ids keep rising from one input to the next.
// `%012x` fills the last group: the first call ends in 000000000001.
orvel::Result<std::string> counter() {
  static unsigned n = 0;
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", ++n);
  return std::string(text);
}

Workspace connected() {
  Workspace w;
  w.account.accessGeneration = "00000000-0000-4000-8000-000000000001";
  w.account.identity = orvel::account::AccountIdentity{"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", "person@example.com",
                                                       "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f",
                                                       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",
                                                       orvel::Environment::production,
                                                       "9f8e7d6c-5b4a-4938-8271-605f4e3d2c1b"};
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the request, so an empty input has nothing to pick with, and `size - 1`
  // below would wrap.
  if (size == 0) return 0;
  static const char* kPaths[][2] = {
      {"GET", "/api/account/integrations"},   {"POST", "/api/mcp/inspect"},
      {"POST", "/api/mcp/approve"},           {"POST", "/api/mcp/deny"},
      {"POST", "/api/connect"},               {"POST", "/api/connect/claim"},
      {"POST", "/api/connect/cancel"},        {"POST", "/api/connect/inspect"},
      {"POST", "/api/connect/pair-preview"},  {"POST", "/api/account/device-pairings"},
      {"POST", "/api/connect/x/poll"},        {"POST", "/api/account/shares"},
      {"POST", "/api/account/preferences"},   {"GET", "/api/account"},
      {"DELETE", "/api/account/shares/x"},
  };
  constexpr std::size_t kKinds = sizeof kPaths / sizeof kPaths[0];
  // One byte chooses both the path and the device state. With 15 paths, byte 20 gives 20 % 15 = 5,
  // the claim, and 20 / 15 = 1, which is odd, so the device is not connected.
  const auto& [method, path] = kPaths[data[0] % kKinds];
  bool with_identity = data[0] / kKinds % 2 == 0;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  Workspace w = with_identity ? connected() : Workspace();
  // Taken from `w` itself, so the request matches the workspace it is applied to and the body gets
  // read instead of being dropped as stale.
  AccountRequest request = orvel::flows::account_request(w);
  request.method = method;
  request.path = path;
  request.body = nlohmann::json{{"anonymousStats", true}, {"accountId", "0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01"}};
  auto reply = orvel::flows::accept_account(w, request, body, kNow, counter);
  if (!reply) {
    // A refusal without a sentence would leave the caller nothing to show; the abort makes the
    // fuzzer report it.
    if (reply.error().empty()) std::abort();
    return 0;
  }
  (void)reply->dump();
  return 0;
}
