// The columns of a document's last save, kept in pieces: op rows in
// segments of whole objects in document order (a long sequence in parts of
// its own), change rows in stretches of a fixed size. A save encodes again
// only the segments whose objects changed and the stretch changes were
// added to, and joins the rest as they were.
//
// Internal to the CRDT library.
#ifndef ORVEL_CRDT_SAVE_CACHE_H_
#define ORVEL_CRDT_SAVE_CACHE_H_

#include <memory>
#include <vector>

#include "crdt/document_state.h"
#include "crdt/types.h"

namespace orvel::crdt {

// Immutable once made, so copies of a document share it.
struct SavedColumns;

// The saved columns of the committed state of `s`, reusing the pieces of
// `last` (null: none) that are still current.
std::shared_ptr<const SavedColumns> save_columns(const State& s, const SavedColumns* last);

// Joins the pieces into whole change and op columns, in column order.
void join_saved_columns(const SavedColumns& saved, std::vector<EncodedColumn>& change_columns,
                        std::vector<EncodedColumn>& op_columns);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_SAVE_CACHE_H_
