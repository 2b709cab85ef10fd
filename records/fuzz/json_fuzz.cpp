// Feeds arbitrary bytes to the strict JSON reader: it must answer, never
// crash or recurse without bound, and what it accepts must write back to
// text that reads as the same tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = orvel::json::parse(text);
  auto placed = orvel::json::parse_with_positions(text);
  if (value.has_value() != placed.has_value()) __builtin_trap();
  if (value) {
    auto again = orvel::json::parse(orvel::json::dump(*value));
    if (!again || *again != *value) __builtin_trap();
  }
  return 0;
}
