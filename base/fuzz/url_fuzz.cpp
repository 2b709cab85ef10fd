// The URL parser must answer every text, and what it serialises must parse
// again to the same URL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = orvel::url::parse(text);
  if (!url) return 0;
  std::string href = url->href();
  auto again = orvel::url::parse(href);
  if (!again || again->href() != href || again->origin() != url->origin()) __builtin_trap();
  return 0;
}
