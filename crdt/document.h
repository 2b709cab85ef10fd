// A CRDT document in the Automerge binary format: values, history and merge.
//
// Documents are values: copying one keeps its actor (it is not a fork), and
// nothing mutable is shared between copies. Reads and save keep caches, so
// one document is not to be used from two threads at once, even to read.
// Every failure is a sentence.
#ifndef ORVEL_CRDT_DOCUMENT_H_
#define ORVEL_CRDT_DOCUMENT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "crdt/types.h"
#include "base/fail.h"

namespace orvel::crdt {

namespace internal {
struct Id;
}  // namespace internal

// An operation id with its actor named by bytes. The root object is the id
// with counter 0 and no actor.
struct OpId {
  std::uint64_t counter = 0;
  ActorId actor;

  bool is_root() const { return counter == 0; }
  // "_root", or "COUNTER@ACTORHEX".
  std::string to_string() const;
  // Ascending counter, then actor bytes.
  auto operator<=>(const OpId&) const = default;
};
using ObjId = OpId;
inline const ObjId kRoot{};

enum class ObjType : std::uint8_t { map, list, text };

// What a key or element holds: a scalar or an object.
struct Value {
  std::variant<ScalarValue, ObjType> content;
  // For objects: the object's id (the id of the operation that made it).
  ObjId object;
  // "str", "int", "uint", "f64", "bool", "null", "bytes", "counter",
  // "timestamp", "map", "list", "text" or "unknown".
  std::string_view type_name() const;
};

// A value with the id of the operation that wrote it.
struct Entry {
  Value value;
  OpId id;
};

// Where to read: the current state, or the state at the given heads.
using Heads = std::vector<ChangeHash>;

struct ChangeMeta {
  ChangeHash hash;
  ActorId actor;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint64_t max_op = 0;
  std::int64_t time = 0;
  std::optional<std::string> message;
  std::vector<ChangeHash> deps;  // as stored
};

// One operation of a change, with its target spelled out.
struct ExpandedOp {
  OpId id;
  ObjId obj;
  // The map key, or the element id (counter 0: the head of the sequence).
  std::variant<std::string, OpId> key;
  Action action = Action::set;
  bool insert = false;
  ScalarValue value;
  std::vector<OpId> pred;
};

struct ExpandedChange {
  ChangeMeta meta;
  std::vector<ExpandedOp> ops;
};

// The place of an object: its parent object and the key or list index under
// which it sits.
struct Parent {
  ObjId obj;
  std::variant<std::string, std::size_t> prop;
};

class Document;

// An open change. Reads see its own writes. Destroying it without commit
// discards its operations.
class Transaction {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> put(const ObjId& obj, std::string_view key, ScalarValue value);
  Result<ObjId> put_object(const ObjId& obj, std::string_view key, ObjType type);
  Result<void> remove(const ObjId& obj, std::string_view key);
  Result<void> increment(const ObjId& obj, std::string_view key, std::int64_t by);

  // Lists: insert before index (index == length appends), overwrite, delete.
  Result<void> insert(const ObjId& list, std::size_t index, ScalarValue value);
  Result<ObjId> insert_object(const ObjId& list, std::size_t index, ObjType type);
  Result<void> put(const ObjId& list, std::size_t index, ScalarValue value);
  Result<void> remove(const ObjId& list, std::size_t index);
  Result<void> increment(const ObjId& list, std::size_t index, std::int64_t by);
  // Text: positions and lengths count Unicode code points.
  Result<void> splice_text(const ObjId& text, std::size_t pos, std::size_t del,
                                               std::string_view insert);

  // Reads, as Document's, including this transaction's operations.
  const Document& document() const;
  std::size_t pending_ops() const;

  // Commits the operations as one change; no operations makes no change
  // (nullopt). Time is in seconds, as the reference's JS API writes it.
  std::optional<ChangeHash> commit(std::optional<std::string> message = std::nullopt, std::int64_t time = 0);
  void rollback();

 private:
  friend class Document;
  struct Target;
  explicit Transaction(Document& doc);
  Result<Target> map_target(const ObjId& obj, std::string_view key);
  Result<Target> list_target(const ObjId& list, std::size_t index, bool inserting);
  Result<internal::Id> write(Target target, Action action, bool insert, ScalarValue value,
                                                 std::vector<internal::Id> pred);

  Document* doc_;
  bool open_;
};

// The bytes of a save. They never change, so copies share them, as do the
// document's later saves until it changes: handing them out copies nothing.
// Converting to Bytes is the one copy, for a caller that keeps its own.
class SavedBytes {
 public:
  SavedBytes() = default;
  explicit SavedBytes(Bytes bytes) : bytes_(std::make_shared<const Bytes>(std::move(bytes))) {}
  explicit SavedBytes(std::shared_ptr<const Bytes> bytes) : bytes_(std::move(bytes)) {}

  std::span<const std::uint8_t> view() const {
    return bytes_ ? std::span<const std::uint8_t>(*bytes_) : std::span<const std::uint8_t>();
  }
  operator std::span<const std::uint8_t>() const { return view(); }
  operator Bytes() const { return bytes_ ? *bytes_ : Bytes(); }

  const std::uint8_t* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }
  std::uint8_t operator[](std::size_t i) const { return view()[i]; }

  friend bool operator==(const SavedBytes& a, const SavedBytes& b) { return std::ranges::equal(a.view(), b.view()); }
  friend bool operator==(const SavedBytes& a, std::span<const std::uint8_t> b) { return std::ranges::equal(a.view(), b); }

 private:
  std::shared_ptr<const Bytes> bytes_;
};

class Document {
 public:
  // A new empty document with a random 16-byte actor.
  Document();
  // Actor ids are 1 to 82 bytes here (the pre-check of incoming documents
  // refuses longer ones).
  static Result<Document> with_actor(ActorId actor);
  // Loads one or more chunks: checksums and heads verified, changes with
  // missing dependencies kept queued.
  static Result<Document> load(std::span<const std::uint8_t> bytes);

  Document(const Document&);
  Document& operator=(const Document&);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const ActorId& actor() const;
  Result<void> set_actor(ActorId actor);

  // One document chunk (DEFLATE on columns of 256 bytes or more when asked),
  // followed by queued changes.
  SavedBytes save(bool compress = false) const;

  Heads heads() const;  // sorted
  std::size_t change_count() const;
  std::size_t op_count() const;  // op-set rows, as the reference counts them
  std::size_t actor_count() const;

  // Reads of the current state, or at `at`. An unknown object reads as empty.
  std::optional<Entry> get(const ObjId& obj, std::string_view key, const Heads* at = nullptr) const;
  std::vector<Entry> get_all(const ObjId& obj, std::string_view key, const Heads* at = nullptr) const;
  std::optional<Entry> get(const ObjId& list, std::size_t index, const Heads* at = nullptr) const;
  std::vector<Entry> get_all(const ObjId& list, std::size_t index, const Heads* at = nullptr) const;
  std::vector<std::string> keys(const ObjId& obj, const Heads* at = nullptr) const;  // ascending bytes
  // Every key as keys() gives them, each with all its values as get_all()
  // gives them, in one reading of the map.
  struct MapEntries {
    std::vector<std::string> keys;
    std::vector<std::vector<Entry>> values;
  };
  MapEntries entries(const ObjId& obj, const Heads* at = nullptr) const;
  std::size_t length(const ObjId& obj, const Heads* at = nullptr) const;
  std::string text(const ObjId& text, const Heads* at = nullptr) const;
  std::optional<ObjType> object_type(const ObjId& obj) const;
  std::optional<Parent> parent(const ObjId& obj) const;

  Transaction transaction();
  // A change with no operations.
  ChangeHash empty_change(std::optional<std::string> message, std::int64_t time = 0);

  // Applies the changes `other` has and this lacks, in causal order. Both
  // refuse while a transaction with operations is open on this document.
  Result<void> merge(const Document& other);
  // Applies change chunks or a saved document given as bytes.
  Result<void> apply(std::span<const std::uint8_t> bytes);

  // History.
  std::vector<ChangeMeta> changes() const;  // causal order
  std::vector<ChangeHash> missing(std::span<const ChangeHash> hashes) const;
  Result<std::vector<ExpandedChange>> changes_since(const Heads& heads) const;
  // The change chunks since `heads`, uncompressed, in causal order.
  Result<std::vector<Bytes>> change_chunks_since(const Heads& heads) const;

 private:
  friend class Transaction;
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_DOCUMENT_H_
