// Any bytes as a page request: the reader answers a command or one of its
// two sentences, and a command it accepts names one of the ops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = orvel::workspace::Command::parse_with_cursor(text);
  if (!read) {
    if (read.error() != orvel::workspace::kInvalidCommand && read.error() != orvel::workspace::kRequestTooLarge)
      std::abort();
    return 0;
  }
  if (read->first.name().empty()) std::abort();
  if (read->second) (void)read->second->to_value();
  return 0;
}
