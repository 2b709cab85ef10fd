// iCalendar files as an import reads them: any bytes either read or refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transfer/internal/parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)orvel::transfer::read_icalendar(bytes, 1798761600, "Europe/Oslo");
  return 0;
}
