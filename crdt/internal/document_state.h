// What a document value holds, shared by the document's sources: its op
// set, its changes and their indexes, the changes waiting for their
// dependencies, and the open transaction.
//
// Internal to the CRDT library; document.h is the contract.
#ifndef ORVEL_CRDT_INTERNAL_DOCUMENT_STATE_H_
#define ORVEL_CRDT_INTERNAL_DOCUMENT_STATE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/change.h"
#include "crdt/internal/change_index.h"
#include "crdt/document.h"
#include "crdt/document_chunk.h"
#include "crdt/messages.h"
#include "crdt/internal/op_set.h"
#include "crdt/types.h"
#include "base/fail.h"

namespace orvel::crdt {

// Incoming changes would be taken back, or misnumber the open ops.
using messages::kTransactionOpen;

struct HashOfHash {
  std::size_t operator()(const ChangeHash& h) const {
    std::size_t v;
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return v;
  }
};

// The contents of a whole chunk written by write_chunk.
std::span<const std::uint8_t> chunk_contents(const Bytes& chunk);

// The dependencies of a stored change, as change indexes in stored order:
// one or two inline, as nearly every change has, more on the heap.
class ChangeDeps {
 public:
  ChangeDeps() = default;
  ChangeDeps(const ChangeDeps& other) { assign(other); }
  ChangeDeps& operator=(const ChangeDeps& other) {
    if (this != &other) assign(other);
    return *this;
  }
  ChangeDeps(ChangeDeps&& other) noexcept : size_(other.size_), store_(other.store_) { other.size_ = 0; }
  ChangeDeps& operator=(ChangeDeps&& other) noexcept {
    if (this != &other) {
      release();
      size_ = std::exchange(other.size_, 0);
      store_ = other.store_;
    }
    return *this;
  }
  ~ChangeDeps() { release(); }

  void assign(std::span<const std::uint32_t> deps) {
    release();
    size_ = static_cast<std::uint32_t>(deps.size());
    std::uint32_t* to = store_.inline_;
    if (size_ > kInline) to = store_.heap = new std::uint32_t[size_];
    std::copy(deps.begin(), deps.end(), to);
  }
  const std::uint32_t* data() const { return size_ > kInline ? store_.heap : store_.inline_; }
  std::size_t size() const { return size_; }
  const std::uint32_t* begin() const { return data(); }
  const std::uint32_t* end() const { return data() + size_; }
  operator std::span<const std::uint32_t>() const { return {data(), size_}; }

 private:
  static constexpr std::uint32_t kInline = 2;
  void release() {
    if (size_ > kInline) delete[] store_.heap;
    size_ = 0;
  }
  std::uint32_t size_ = 0;
  union Store {
    std::uint32_t inline_[kInline];
    std::uint32_t* heap;
  } store_{};
};

// A change of the document; actor and deps are indexes.
struct ChangeRec {
  ChangeHash hash;
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint64_t max_op = 0;
  std::int64_t time = 0;
  ChangeDeps deps;
  Bytes chunk;  // uncompressed change chunk

  // Few changes carry a message or extra bytes, so they are kept apart.
  const std::optional<std::string>& message() const { return rare_ ? rare_->message : kNoRare.message; }
  const Bytes& extra() const { return rare_ ? rare_->extra : kNoRare.extra; }
  void set_rare(std::optional<std::string> message, Bytes extra) {
    if (message || !extra.empty()) rare_ = std::make_shared<const Rare>(Rare{std::move(message), std::move(extra)});
    else rare_.reset();
  }

 private:
  struct Rare {
    std::optional<std::string> message;
    Bytes extra;
  };
  static inline const Rare kNoRare{};
  std::shared_ptr<const Rare> rare_;  // immutable, so copies share it
};

// A change waiting for its dependencies.
struct Queued {
  Change change;
  Bytes chunk;
  ChangeHash hash;
};

// Everything a document value holds; copied whole for rollback.
struct State {
  internal::OpSet ops;
  // Copies keep room, so that the first change to a copy does not move them all.
  internal::RoomyVector<ChangeRec> changes;
  internal::ChangeIndex by_hash;
  internal::AuthorSeqIndex by_seq;
  std::vector<std::uint32_t> last_change;  // per actor, the change with the highest seq
  std::set<std::uint32_t> heads;
  std::uint64_t max_op = 0;
  std::vector<Queued> queue;
  std::unordered_set<ChangeHash, HashOfHash> queued;
  bool deferring = false;  // see add()

  // The index of the change with `hash`, or ChangeIndex::kAbsent.
  std::uint32_t index_of(const ChangeHash& hash) const { return by_hash.find(hash, changes); }
  bool has(const ChangeHash& hash) const { return index_of(hash) != internal::ChangeIndex::kAbsent; }
  // The seq the author's next change must have.
  std::uint64_t next_seq(const Change& change) const {
    auto actor = change.actors.empty() ? std::nullopt : ops.actors().find(change.actors[0]);
    if (!actor || *actor >= last_change.size() || last_change[*actor] == internal::kNone) return 1;
    return changes[last_change[*actor]].seq + 1;
  }
  // Applicable now: its dependencies are present and it is its author's next.
  bool ready(const Change& change) const {
    return std::all_of(change.deps.begin(), change.deps.end(), [&](const ChangeHash& d) { return has(d); }) &&
           change.seq == next_seq(change);
  }
  Result<void> check_seq(const Change& change) const {
    if (change.seq == 0) return fail(messages::kChangeSequenceInvalid);
    if (change.seq < next_seq(change))
      return fail(messages::kDuplicateAuthorSequence);
    return {};
  }

  Result<void> add(Change change, Bytes chunk, const ChangeHash& hash);
  Result<void> apply_ready(const Change& change, Bytes chunk, const ChangeHash& hash);
  Result<void> drain();
  // With `index_later`, the caller has ruled out a repeated author and seq,
  // and adds the change to by_hash and by_seq itself.
  Result<void> record(ChangeRec rec, bool index_later = false);
  Result<void> load_base(DocumentReader& reader);
  Result<void> apply_chunks(std::span<const std::uint8_t> bytes, bool allow_base);
  internal::Clock clock_at(const Heads& heads) const;

  // What a failed batch of incoming changes puts back; the op set keeps its
  // own undo log meanwhile. Far cheaper than a copy of a large document.
  struct Mark {
    std::size_t changes = 0;
    std::set<std::uint32_t> heads;
    std::vector<std::uint32_t> last_change;
    std::uint64_t max_op = 0;
    std::vector<Queued> queue;
    std::unordered_set<ChangeHash, HashOfHash> queued;
  };
  Mark mark() {
    ops.begin_recording();
    return Mark{changes.size(), heads, last_change, max_op, queue, queued};
  }
  void restore(Mark mark);
  // Reads at heads come in runs; the clock of known heads never changes.
  mutable std::optional<std::pair<Heads, internal::Clock>> clock_cache;
  Result<std::vector<std::uint8_t>> closure(const Heads& heads) const;
};

struct SavedColumns;

struct Document::Impl {
  State s;
  ActorId actor;
  // The open transaction's operations; the op set records how to undo them.
  std::vector<internal::NewOp> pending;
  // The last save of the committed state, plain and compressed; shared by
  // copies, dropped by any change.
  mutable std::shared_ptr<const Bytes> saved, saved_compressed;
  // The columns of the last save in pieces, kept through changes: the next
  // save writes again only what changed. Shared by copies.
  mutable std::shared_ptr<const SavedColumns> columns;

  Impl() = default;
  // A copy holds committed state only.
  Impl(const Impl& other)
      : s(other.s),
        actor(other.actor),
        saved(other.saved),
        saved_compressed(other.saved_compressed),
        columns(other.columns) {
    s.ops.rollback();
  }

  internal::Id next_id() {
    if (!s.ops.recording()) s.ops.begin_recording();
    std::uint32_t actor_index = s.ops.actors().intern(actor);
    return internal::Id{static_cast<std::uint32_t>(s.max_op + 1 + pending.size()), actor_index};
  }
  Result<void> apply_local(internal::NewOp op) {
    if (s.max_op + 1 + pending.size() > kMaxCounter) return fail(messages::kOpIdsExhausted);
    if (auto done = s.ops.apply(op); !done) return done;
    pending.push_back(std::move(op));
    return {};
  }
  ChangeHash commit(std::optional<std::string> message, std::int64_t time);
  Bytes encode(bool compress) const;
  // Brings `columns` up to date with the committed state.
  void update_columns() const;
  void changed() {
    saved.reset();
    saved_compressed.reset();
  }
  void rollback() {
    s.ops.rollback();
    pending.clear();
  }
};

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_INTERNAL_DOCUMENT_STATE_H_
