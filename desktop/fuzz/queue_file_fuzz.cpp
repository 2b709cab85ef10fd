// Feeds arbitrary bytes to the activation queue's file reader: it must answer,
// never crash, and a record it accepts must write back to text that reads as
// the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto queued = orvel::instance::read_queued(bytes);
  if (!queued) return 0;
  (void)queued->activation.validate();
  auto again = orvel::instance::read_queued(queued->to_json());
  if (!again || !(*again == *queued)) __builtin_trap();
  return 0;
}
