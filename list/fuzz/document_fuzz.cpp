// Arbitrary bytes through the whole road of an incoming list document: the
// pre-check, then the CRDT loader, then whole-document validation and the
// task readers. Every stage must answer with a value or a sentence.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crdt/document.h"
#include "list/document_tasks.h"
#include "list/document_validate.h"
#include "list/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (!orvel::wire::preflight(bytes)) return 0;
  auto doc = orvel::crdt::Document::load(bytes);
  if (!doc) return 0;
  (void)orvel::document::validate(*doc);
  if (auto tasks = orvel::document::task_objects(*doc)) {
    for (const auto& t : *tasks) {
      (void)orvel::document::read_task(*doc, t.id, t.location);
      (void)orvel::document::blocked(*doc, t.location);
      (void)orvel::document::deleted(*doc, t.location);
    }
  }
  return 0;
}
