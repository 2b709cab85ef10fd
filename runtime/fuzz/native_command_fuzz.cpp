// The native request reader over any bytes: it answers a request or none,
// never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/native_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto command = orvel::runtime::NativeCommand::parse(text);
  if (command) (void)command->op.index();
  return 0;
}
