// The identifier check and the UUID reader must answer every text; what the
// check accepts is the canonical lowercase hyphenated form of a non-nil UUID,
// and what the reader answers is a canonical form it reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/sharing.h"
#include "base/id.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = orvel::sharing::parse_uuid(text);
  if (parsed && (parsed->size() != 36 || orvel::sharing::parse_uuid(*parsed) != parsed)) __builtin_trap();
  if (!orvel::sharing::validate_list_id(text)) return 0;
  if (parsed != text) __builtin_trap();
  if (text.size() != 36 || text == "00000000-0000-0000-0000-000000000000") __builtin_trap();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) __builtin_trap();
  }
  return 0;
}
