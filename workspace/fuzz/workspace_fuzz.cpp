// Arbitrary bytes as a workspace file: loading and reading every list never
// crash, and whatever loads saves to a file that loads again, reads the same
// way and saves to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "workspace/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvel::workspace::Workspace;
  auto loaded = Workspace::load(std::span(data, size));
  if (!loaded) return 0;
  // Reading every list, as a start does, decodes each document.
  const bool readable = loaded->settle_task_state() && loaded->snapshot_cursor();
  auto saved = loaded->save();
  if (!saved) return 0;
  auto again = Workspace::load(*saved);
  if (!again) std::abort();
  if (readable && !(again->settle_task_state() && again->snapshot_cursor())) std::abort();
  auto resaved = again->save();
  if (!resaved || *resaved != *saved) std::abort();
  return 0;
}
