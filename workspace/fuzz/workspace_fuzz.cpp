// Arbitrary bytes as a workspace file: loading and reading every list never
// crash, and whatever loads saves to a file that loads again, reads the same
// way and saves to the same bytes. An unread list answers what its text may
// hold as a search of the decoded text would, and the file loaded with its
// documents kept in its text saves alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crdt/document_chunk.h"
#include "list/document_meta.h"
#include "workspace/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvel::workspace::Workspace;
  auto loaded = Workspace::load(std::span(data, size));
  auto kept = Workspace::load_file(std::string(reinterpret_cast<const char*>(data), size));
  if (loaded.has_value() != kept.has_value()) std::abort();
  if (!loaded) return 0;
  if (*loaded->save() != *kept->save()) std::abort();
  for (const auto& list : loaded->lists) {
    if (list.decoded()) continue;
    const std::string_view texts[] = {list.id, orvel::document::kTaskOrderPrefix, "created_at"};
    auto bytes = orvel::workspace::base64_decode(list.saved().document);
    std::vector<bool> want(3, true);
    if (bytes) want = orvel::crdt::may_hold_texts(*bytes, texts);
    if (list.may_hold(texts[1], texts[2]) != (!want[0] || want[1])) std::abort();
    if (list.may_hold(texts[2]) != (!want[0] || want[2])) std::abort();
  }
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
