// Any bytes as an account command: the reader answers a diagnostic or a
// command that names one of the ops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "flows/command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto command = orvel::flows::AccountCommand::parse(text);
  if (!command) return 0;
  if (command->name().empty()) std::abort();
  return 0;
}
