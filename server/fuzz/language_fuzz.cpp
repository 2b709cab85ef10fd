// Any Accept-Language header picks one of the languages on offer, the same
// one every time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/language.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kOffered[] = {"en", "ar", "de", "es", "fr", "nb", "nl", "zh"};
  std::string_view header(reinterpret_cast<const char*>(data), size);
  std::size_t picked = orvel::server::pick_language(header, kOffered);
  if (picked >= std::size(kOffered)) __builtin_trap();
  if (orvel::server::pick_language(header, kOffered) != picked) __builtin_trap();
  return 0;
}
