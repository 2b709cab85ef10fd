// Feeds arbitrary bytes to the chunk, change and document readers. Inputs
// that decode must also survive a canonical re-encoding unchanged, and the
// text probe must find every root key of a file that loads.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crdt/change.h"
#include "crdt/chunk.h"
#include "crdt/document.h"
#include "crdt/document_chunk.h"

namespace {

using namespace orvel::crdt;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void change_contents(std::span<const std::uint8_t> contents) {
  auto change = decode_change(contents);
  if (!change) return;
  EncodedChange first = encode_change(*change);
  auto chunks = split_chunks(first.chunk);
  check(chunks.has_value() && chunks->size() == 1);
  auto again = decode_change(chunks->at(0).contents);
  check(again.has_value());
  check(encode_change(*again).chunk == first.chunk);
}

void document_contents(std::span<const std::uint8_t> contents) {
  auto doc = decode_document(contents);
  if (!doc) return;
  (void)rebuild_changes(*doc);
  Bytes first = encode_document(*doc, false);
  auto chunks = split_chunks(first);
  check(chunks.has_value() && chunks->size() == 1);
  auto again = decode_document(chunks->at(0).contents);
  check(again.has_value());
  check(encode_document(*again, false) == first);
  Bytes compressed = encode_document(*doc, true);
  auto inflated = split_chunks(compressed);
  check(inflated.has_value());
  auto same = decode_document(inflated->at(0).contents);
  check(same.has_value() && encode_document(*same, false) == first);
}

// Only a false answer of the probe is certain, so it must never miss a
// string the file holds, as given or saved compressed.
void probe(std::span<const std::uint8_t> file) {
  (void)may_hold_text(file, "created_at");
  auto doc = Document::load(file);
  if (!doc) return;
  const Bytes compressed = doc->save(true);
  std::vector<std::string> keys = doc->keys(kRoot);
  for (const std::string& key : keys) {
    check(may_hold_text(file, key));
    check(may_hold_text(compressed, key));
  }
  const std::vector<std::string_view> texts(keys.begin(), keys.end());
  for (bool held : may_hold_texts(file, texts)) check(held);
}

// Whether a file is one uncompressed document chunk is answered alike from
// any first part of it that tells.
void plain_head(std::span<const std::uint8_t> file) {
  const std::optional<bool> whole = plain_document(file, file.size());
  check(whole.has_value());
  for (std::size_t part : {std::size_t{0}, std::size_t{9}, file.size() / 3, file.size() / 2, file.size() - 1}) {
    if (part > file.size()) continue;
    const std::optional<bool> told = plain_document(file.first(part), file.size());
    check(!told || *told == *whole);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  // Whole files, as a document is loaded.
  if (auto chunks = split_chunks(input)) {
    for (const Chunk& chunk : *chunks) {
      if (chunk.type == ChunkType::document) {
        document_contents(chunk.contents);
      } else {
        change_contents(chunk.contents);
      }
    }
  }
  probe(input);
  plain_head(input);
  // The same bytes as bare contents, past the checksum that would stop
  // nearly every mutation above.
  change_contents(input);
  document_contents(input);
  return 0;
}
