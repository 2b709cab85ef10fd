// The columns of a document's last save, kept in pieces: op rows in
// segments of whole objects in document order (a long sequence in parts of
// its own), change rows in stretches of a fixed size. A save encodes again
// only the segments whose objects changed and the stretch changes were
// added to, and joins the rest as they were.
//
// Internal to the CRDT library.
#ifndef ORVEL_CRDT_INTERNAL_SAVE_CACHE_H_
#define ORVEL_CRDT_INTERNAL_SAVE_CACHE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "crdt/internal/document_state.h"
#include "crdt/types.h"

namespace orvel::crdt {

// Immutable once made, so copies of a document share it.
struct SavedColumns;

// The saved columns of the committed state of `s`, reusing the pieces of
// `last` (null: none) that are still current.
std::shared_ptr<const SavedColumns> save_columns(const State& s, const SavedColumns* last);

// The document chunk of the saved columns: the pieces of each column are
// joined straight into it. `head_indexes` are the heads' change rows.
Bytes write_saved_document(const SavedColumns& saved, std::span<const ChangeHash> heads,
                           std::span<const std::uint64_t> head_indexes, bool compress);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_INTERNAL_SAVE_CACHE_H_
