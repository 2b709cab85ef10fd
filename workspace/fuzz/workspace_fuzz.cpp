// Arbitrary bytes as a workspace file: loading never crashes, and whatever
// loads saves to a file that loads again and saves to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "workspace/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvel::workspace::Workspace;
  auto loaded = Workspace::load(std::span(data, size));
  if (!loaded) return 0;
  auto saved = loaded->save();
  if (!saved) return 0;
  auto again = Workspace::load(*saved);
  if (!again) std::abort();
  auto resaved = again->save();
  if (!resaved || *resaved != *saved) std::abort();
  return 0;
}
