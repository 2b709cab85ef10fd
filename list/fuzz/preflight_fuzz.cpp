// Feeds arbitrary bytes to the pre-check: it must answer, never crash, hang
// or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "list/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orvel::wire::preflight(std::span<const std::uint8_t>(data, size));
  return 0;
}
