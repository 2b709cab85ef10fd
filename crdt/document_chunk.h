// Document chunks (type 0): the columnar form of a whole history, and the
// change chunks rebuilt from it.
#ifndef ORVEL_CRDT_DOCUMENT_CHUNK_H_
#define ORVEL_CRDT_DOCUMENT_CHUNK_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/change.h"
#include "crdt/columns.h"
#include "crdt/types.h"
#include "base/fail.h"

namespace orvel::crdt {

// Decodes the contents of a document chunk (after the chunk header),
// inflating compressed columns. Checks the actor table (sorted, unique),
// actor indexes, counters (32 bits), change rows (deps point to earlier rows,
// each actor's seq ascending) and head indexes. Unknown columns are skipped.
// Refuses more rows and items than max_rows_for(contents.size()), and more
// than kMaxInflatedSize of inflated columns.
Result<DocumentChunk> decode_document(std::span<const std::uint8_t> contents);

// A document chunk read in two steps, so that a caller can take its op rows
// one at a time instead of holding them all: a large document's rows take
// many times the memory of its columns. decode_document() reads through it.
class DocumentReader {
 public:
  // Decodes and checks all but the op rows and head indexes; `chunk().ops`
  // stays empty.
  static Result<DocumentReader> open(std::span<const std::uint8_t> contents);
  DocumentReader(DocumentReader&&) noexcept;
  DocumentReader& operator=(DocumentReader&&) noexcept;
  ~DocumentReader();

  DocumentChunk& chunk();
  std::uint64_t op_rows() const;
  // Reads the next op row into `row`, reusing its buffers; op_rows() times.
  Result<void> next_op(DocOp& row);
  // The same, with the row's value handed out as stored, viewing the
  // chunk's bytes, and `row.value` left as it was.
  Result<void> next_op(DocOp& row, RawValue& value);
  // After the last row: refuses columns with values left over, and reads
  // the head indexes.
  Result<void> finish();

 private:
  struct Impl;
  explicit DocumentReader(std::unique_ptr<Impl> impl);
  template <class Value>
  Result<void> next_row(DocOp& row, Value& value);
  std::unique_ptr<Impl> impl_;
};

// Whether a file of chunks may hold `text` in one of its strings (a map
// key, a value, a change message), read without decoding it: false only
// when the bytes occur in none of its chunks, with compressed changes and a
// document chunk's compressed columns inflated. A file it cannot read may
// hold anything: true.
bool may_hold_text(std::span<const std::uint8_t> file, std::string_view text);
// The same for each of `texts`, in one reading of the file: element i is
// may_hold_text(file, texts[i]).
std::vector<bool> may_hold_texts(std::span<const std::uint8_t> file, std::span<const std::string_view> texts);
// Whether a file of `size` bytes is one document chunk with no compressed
// column, so that may_hold_texts searches its bytes as they stand, told from
// its first bytes `head`: none while `head` is too short to tell. A file
// that cannot be read so is not.
std::optional<bool> plain_document(std::span<const std::uint8_t> head, std::size_t size);

// The whole chunk, header included, written as given: rows in the order
// they are, head indexes only if `doc.head_indexes` holds them. With
// `compress`, columns of 256 bytes or more are DEFLATE-compressed.
Bytes encode_document(const DocumentChunk& doc, bool compress);

// Writes a document chunk from rows fed one at a time, so that a caller
// need not build a DocumentChunk first. Each add_change() is followed by
// its `dep_count` add_dep() calls, each add_op() by its `succ_count`
// add_succ() calls. Strings and values passed by reference must outlive
// finish().
class DocumentEncoder {
 public:
  void add_change(std::uint32_t actor, std::uint64_t seq, std::uint64_t max_op, std::int64_t time,
                  const std::optional<std::string>& message, std::size_t dep_count,
                  std::span<const std::uint8_t> extra);
  void add_dep(std::uint64_t change_row) { dep_index_.append(static_cast<std::int64_t>(change_row)); }
  // A null `obj` is the root map; a null `map_key` means the key is `elem`.
  void add_op(const RawOpId* obj, const std::string* map_key, RawOpId elem, RawOpId id, bool insert,
              Action action, const ScalarValue& value, bool expand, const std::string* mark_name,
              std::size_t succ_count) {
    shared_.append(obj, map_key, elem, insert, action, value, expand, mark_name);
    id_actor_.append(id.actor);
    id_counter_.append(static_cast<std::int64_t>(id.counter));
    succ_count_.append(succ_count);
  }
  // The same, with the value already encoded: its metadata and raw bytes.
  void add_op(const RawOpId* obj, const std::string* map_key, RawOpId elem, RawOpId id, bool insert,
              Action action, std::uint64_t value_meta, std::span<const std::uint8_t> value_raw, bool expand,
              const std::string* mark_name, std::size_t succ_count) {
    shared_.append(obj, map_key, elem, insert, action, value_meta, value_raw, expand, mark_name);
    id_actor_.append(id.actor);
    id_counter_.append(static_cast<std::int64_t>(id.counter));
    succ_count_.append(succ_count);
  }
  void add_succ(RawOpId succ) {
    succ_actor_.append(succ.actor);
    succ_counter_.append(static_cast<std::int64_t>(succ.counter));
  }
  // The whole chunk, header included; see encode_document().
  Bytes finish(std::span<const ActorId> actors, std::span<const ChangeHash> heads,
               std::span<const std::uint64_t> head_indexes, bool compress) &&;
  // Every column as written so far, as views valid until clear().
  void finish_written(std::vector<WrittenColumn>& change_columns, std::vector<WrittenColumn>& op_columns);
  // Starts over, keeping the buffers.
  void clear();

 private:
  RleEncoder<std::uint64_t> change_actor_;
  DeltaEncoder seq_, max_op_, time_, dep_index_;
  RleEncoder<std::string_view> message_;
  RleEncoder<std::uint64_t> dep_count_, extra_meta_;
  Bytes extra_raw_;
  SharedOpEncoder shared_;
  RleEncoder<std::uint64_t> id_actor_, succ_count_, succ_actor_;
  DeltaEncoder id_counter_, succ_counter_;
};

// Writes a whole document chunk from its columns, leaving out empty ones.
// With `compress`, columns of 256 bytes or more are DEFLATE-compressed.
// Each column's bytes are copied once, straight into the chunk.
Bytes write_document(std::span<const ActorId> actors, std::span<const ChangeHash> heads,
                     std::span<const std::uint64_t> head_indexes, std::vector<ColumnParts> change_columns,
                     std::vector<ColumnParts> op_columns, bool compress);

struct RebuiltChange {
  Change change;
  EncodedChange encoded;
};

// Rebuilds the change chunks a document chunk stores, in change-row order:
// deletes come back from successor lists, each op goes to its actor's first
// change whose max op reaches it, and each change's actor table is made
// canonical. Refuses ops that fit no change or leave gaps, and hashes that
// do not give the stored heads ("mismatching heads"). Without `keep_ops`
// each change's `ops` stay empty (the change ends at its row's max_op), for
// callers that need only the chunks, hashes and change fields.
Result<std::vector<RebuiltChange>> rebuild_changes(const DocumentChunk& doc,
                                                                       bool keep_ops = true);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_DOCUMENT_CHUNK_H_
