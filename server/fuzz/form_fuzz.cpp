// Form bodies and query strings: any bytes decode, one field is what the
// whole decoding holds for its name, and no value grows past its text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fields = orvel::server::form_fields(text);
  for (const auto& [name, value] : fields) {
    if (name.size() + value.size() > text.size()) __builtin_trap();
    if (orvel::server::form_field(text, name) != value) __builtin_trap();
  }
  return 0;
}
