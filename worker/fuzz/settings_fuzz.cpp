// Feeds arbitrary bytes to the desktop settings reader: it must answer,
// never crash, and what it accepts must read back the same once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "worker/desktop_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = orvel::worker::parse_settings(text);
  if (!settings) return 0;
  auto again = orvel::worker::parse_settings(orvel::worker::encode_settings(*settings));
  if (!again || !(*again == *settings)) std::abort();
  return 0;
}
