// Arbitrary document chunk contents, given a valid checksum so that they
// reach the op set: what loads must save and load back to the same bytes,
// take edits, and roll an open transaction back without a trace.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "crdt/chunk.h"
#include "crdt/document.h"

namespace {

using namespace orvel::crdt;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The contents of the chunk the input starts with (the seeds are whole
// files), or the whole input when it has no chunk header.
std::span<const std::uint8_t> contents_of(std::span<const std::uint8_t> input) {
  constexpr std::size_t kHeader = 4 + 4 + 1;  // magic, checksum, type
  if (input.size() < kHeader + 1 || input[0] != 0x85 || input[1] != 0x6f) return input;
  std::size_t at = kHeader;
  while (at < input.size() && (input[at] & 0x80)) ++at;  // the length
  return input.subspan(std::min(at + 1, input.size()));
}

void edit(Document& doc) {
  const Bytes before = doc.save();
  {
    auto tx = doc.transaction();
    (void)tx.put(kRoot, "fuzz", std::int64_t{1});
    for (const std::string& key : doc.keys(kRoot)) {
      auto entry = doc.get(kRoot, key);
      if (!entry || !std::holds_alternative<ObjType>(entry->value.content)) continue;
      const ObjId& obj = entry->value.object;
      if (std::get<ObjType>(entry->value.content) == ObjType::map) {
        (void)tx.put(obj, "fuzz", std::string("x"));
      } else {
        (void)tx.insert(obj, 0, std::string("y"));
        if (doc.length(obj) > 1) (void)tx.remove(obj, 1);
      }
    }
    tx.rollback();
  }
  check(doc.save() == before);
  auto tx = doc.transaction();
  (void)tx.put(kRoot, "fuzz", std::int64_t{2});
  for (const std::string& key : doc.keys(kRoot)) {
    auto entry = doc.get(kRoot, key);
    if (!entry || !std::holds_alternative<ObjType>(entry->value.content)) continue;
    if (std::get<ObjType>(entry->value.content) != ObjType::map) (void)tx.insert(entry->value.object, 0, true);
  }
  tx.commit();
  auto again = Document::load(doc.save());
  check(again.has_value() && again->heads() == doc.heads() && again->save() == doc.save());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes file = write_chunk(ChunkType::document, contents_of({data, size}));
  auto doc = Document::load(file);
  if (!doc) return 0;
  const Bytes saved = doc->save();
  auto again = Document::load(saved);
  check(again.has_value() && again->heads() == doc->heads() && again->save() == saved);
  edit(*doc);
  return 0;
}
