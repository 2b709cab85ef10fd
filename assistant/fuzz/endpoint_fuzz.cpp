// Any body posted to an open session is answered with a status and, where
// one is due, a JSON-RPC answer that reads back; tool calls run against a
// real list and never store anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "assistant/rpc.h"
#include "assistant/session.h"
#include "tasks/task_ops.h"
#include "base/fail.h"

using namespace orvel;
using namespace orvel::assistant;

namespace {

constexpr std::int64_t kNow = 1798401600;
constexpr std::string_view kList = "0b5c2f9e-7d1a-4c3b-9e8f-1a2b3c4d5e6f";

class OneList : public Library {
 public:
  OneList() {
    (void)doc_.initialise_list(kList, "Home");
    Draft draft{.title = "Pay rent", .description = "", .due_at = kNow + 3600, .timezone = "Europe/London",
                .repeat = Repeat::none, .alarm = AlarmMode::on};
    (void)document::apply(doc_, document::op::Create{draft}, kNow);
  }
  Result<std::vector<document::Document>> lists() override {
    return std::vector<document::Document>{doc_};
  }
  Result<bool> replace(std::string_view, const std::vector<std::string>&,
                                           const document::Document&) override {
    return false;
  }

 private:
  document::Document doc_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sessions sessions;
  static OneList library;
  static Endpoint endpoint{sessions, library, "UTC", "fuzz"};
  static const oauth::Caller caller{"6f1c1b7e-7a59-4d4e-9a57-0c61e2b0d3a1", "3d8c1f0a-5b6e-4c2d-9e7f-8a1b2c3d4e5f",
                                    "c"};
  static const std::string session = [] {
    return *post(endpoint, caller, std::nullopt, std::nullopt,
                 R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", kNow)
                .session_id;
  }();

  // A minute apart, so the call budget never turns the inputs away.
  static std::int64_t now = kNow;
  now += 60;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  Exchange answered = post(endpoint, caller, session, std::nullopt, body, now);
  if (answered.status != 202 && !answered.body) std::abort();
  if (answered.body) {
    auto back = rpc::read(*answered.body);
    if (!back || !std::holds_alternative<rpc::Response>(*back)) {
      // Only an answer to a message without a usable id carries a null id.
      if (back || back.error().id) std::abort();
    }
  }
  return 0;
}
