// Any bytes either read as one message or give a refusal whose answer is
// itself a JSON-RPC error that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "assistant/rpc.h"

using namespace orvel::assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto message = rpc::read(body);
  if (message) {
    if (const auto* request = std::get_if<rpc::Request>(&*message)) {
      auto echoed = rpc::read(rpc::result(request->id, request->params));
      if (!echoed || !std::holds_alternative<rpc::Response>(*echoed)) std::abort();
    }
    return 0;
  }
  auto answer = rpc::read(rpc::error(message.error().id, message.error().error));
  if (message.error().id && (!answer || !std::holds_alternative<rpc::Response>(*answer))) std::abort();
  return 0;
}
