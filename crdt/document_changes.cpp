// Incoming changes: loading a saved document, applying change chunks in
// causal order, merging, and taking back a batch that fails.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crdt/change.h"
#include "crdt/internal/change_rebuilder.h"
#include "crdt/chunk.h"
#include "crdt/document_chunk.h"
#include "crdt/internal/document_state.h"
#include "crdt/leb128.h"
#include "crdt/messages.h"
#include "crdt/internal/op_set.h"
#include "base/fail.h"

namespace orvel::crdt {

using internal::ChangeIndex;
using internal::Clock;
using internal::Id;
using internal::kNone;
using internal::NewOp;

namespace {

// Fills the fields a change's operation and a document's operation row
// share, but the value; `resolve` turns their actor-indexed ids into op-set
// ids.
template <typename Row, typename Resolve>
Result<void> copy_row(const Row& row, Resolve& resolve, NewOp& op) {
  if (row.obj) {
    auto obj = resolve(*row.obj);
    if (!obj) return pass(obj);
    op.obj = *obj;
  }
  if (row.key.map_key) {
    op.key = *row.key.map_key;
  } else if (row.key.elem.counter == 0) {
    op.key = Id{};
  } else {
    auto elem = resolve(row.key.elem);
    if (!elem) return pass(elem);
    op.key = *elem;
  }
  op.insert = row.insert;
  op.action = row.action;
  op.expand = row.expand;
  op.mark_name = row.mark_name;
  return {};
}

}  // namespace

// The contents of a whole chunk written by write_chunk.
std::span<const std::uint8_t> chunk_contents(const Bytes& chunk) {
  ByteReader reader(std::span<const std::uint8_t>(chunk).subspan(9));
  auto length = reader.uleb();
  return reader.rest().first(static_cast<std::size_t>(*length));
}

Result<void> State::record(ChangeRec rec, bool index_later) {
  auto index = static_cast<std::uint32_t>(changes.size());
  if (!index_later) {
    const internal::AuthorSeq key{rec.actor, rec.seq};
    if (by_seq.find(key, changes) != internal::AuthorSeqIndex::kAbsent)
      return fail(messages::kDuplicateAuthorSequence);
    by_seq.insert(key, index);
    by_hash.insert(rec.hash, index);
  }
  for (std::uint32_t dep : rec.deps) heads.erase(dep);
  heads.insert(index);
  if (last_change.size() <= rec.actor) last_change.resize(rec.actor + 1, kNone);
  if (last_change[rec.actor] == kNone || changes[last_change[rec.actor]].seq < rec.seq) last_change[rec.actor] = index;
  max_op = std::max(max_op, rec.max_op);
  changes.push_back(std::move(rec));
  return {};
}

Result<void> State::apply_ready(const Change& change, Bytes chunk, const ChangeHash& hash) {
  if (change.actors.empty()) return fail(messages::kChangeHasNoAuthor);
  if (change.max_op() > kMaxCounter && !change.ops.empty())
    return fail(messages::kChangeCounterOver32Bits);
  std::vector<std::uint32_t> actor_map;
  actor_map.reserve(change.actors.size());
  for (const ActorId& a : change.actors) actor_map.push_back(ops.actors().intern(a));
  auto local = [&](const RawOpId& id) -> Result<Id> {
    if (id.actor >= actor_map.size()) return fail(messages::kChangeActorUnlisted);
    if (id.counter > kMaxCounter) return fail(messages::kChangeCounterOver32Bits);
    return Id{static_cast<std::uint32_t>(id.counter), actor_map[id.actor]};
  };
  std::uint32_t author = actor_map[0];
  if (change.seq == 0) return fail(messages::kChangeSequenceInvalid);
  if (by_seq.find({author, change.seq}, changes) != internal::AuthorSeqIndex::kAbsent)
    return fail(messages::kDuplicateAuthorSequence);
  for (std::size_t i = 0; i < change.ops.size(); ++i) {
    const ChangeOp& cop = change.ops[i];
    NewOp op;
    op.id = Id{static_cast<std::uint32_t>(change.start_op + i), author};
    if (auto done = copy_row(cop, local, op); !done) return done;
    op.value = cop.value;
    for (const RawOpId& p : cop.pred) {
      auto pred = local(p);
      if (!pred) return pass(pred);
      op.pred.push_back(*pred);
    }
    if (auto done = ops.apply(op); !done) return done;
  }
  ChangeRec rec;
  rec.hash = hash;
  rec.actor = author;
  rec.seq = change.seq;
  rec.start_op = change.start_op;
  rec.max_op = change.max_op();
  rec.time = change.time;
  std::vector<std::uint32_t> deps;
  deps.reserve(change.deps.size());
  for (const ChangeHash& d : change.deps) deps.push_back(index_of(d));
  rec.deps.assign(deps);
  rec.set_rare(change.message, change.extra);
  rec.chunk = std::move(chunk);
  return record(std::move(rec));
}

// Within one batch of incoming changes, a change that extends the current
// heads is applied at once until the first ready change that does not; from
// then on ready changes wait too, and drain() applies the waiting ones in
// rounds. This reproduces the reference's applied order, and so its saved
// change rows.
Result<void> State::add(Change change, Bytes chunk, const ChangeHash& hash) {
  if (has(hash) || queued.contains(hash)) return {};
  if (auto ok = check_seq(change); !ok) return ok;
  if (ready(change)) {
    bool extends_heads = std::all_of(change.deps.begin(), change.deps.end(), [&](const ChangeHash& d) {
      return heads.contains(index_of(d));
    });
    if (!deferring && extends_heads) return apply_ready(change, std::move(chunk), hash);
    deferring = true;
  }
  queued.insert(hash);
  queue.push_back(Queued{std::move(change), std::move(chunk), hash});
  return {};
}

// Applies waiting changes in rounds: each round takes, in queue order, every
// change whose dependencies were all present when the round began.
Result<void> State::drain() {
  deferring = false;
  // A change can also wait for its author's previous seq; such a change is
  // set aside, and the rounds run again once others were applied.
  for (bool progress = true; progress && !queue.empty();) {
    progress = false;
    std::vector<std::size_t> missing(queue.size(), 0);
    std::unordered_map<ChangeHash, std::vector<std::size_t>, HashOfHash> waiting;
    std::vector<std::size_t> round;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      for (const ChangeHash& d : queue[i].change.deps) {
        if (has(d)) continue;
        ++missing[i];
        waiting[d].push_back(i);
      }
      if (missing[i] == 0) round.push_back(i);
    }
    std::vector<std::uint8_t> applied(queue.size(), 0);
    while (!round.empty()) {
      std::vector<std::size_t> next;
      for (std::size_t i : round) {
        Queued& q = queue[i];
        if (auto ok = check_seq(q.change); !ok) return ok;
        if (!ready(q.change)) continue;
        if (auto done = apply_ready(q.change, std::move(q.chunk), q.hash); !done) return done;
        applied[i] = 1;
        progress = true;
        queued.erase(q.hash);
        if (auto it = waiting.find(q.hash); it != waiting.end())
          for (std::size_t j : it->second)
            if (--missing[j] == 0) next.push_back(j);
      }
      std::sort(next.begin(), next.end());
      round = std::move(next);
    }
    std::vector<Queued> rest;
    for (std::size_t i = 0; i < queue.size(); ++i)
      if (!applied[i]) rest.push_back(std::move(queue[i]));
    queue = std::move(rest);
  }
  return {};
}

namespace {

// The rows of a document just loaded into an op set, for rebuilding its
// changes: op n is row n, and actor indexes are the chunk's.
class OpSetRows {
 public:
  // Object ids are copied out once: the rebuild reads rows out of order,
  // and the objects themselves are large.
  explicit OpSetRows(const internal::OpSet& ops) : ops_(ops) {
    object_ids_.reserve(ops.object_count());
    for (std::size_t i = 0; i < ops.object_count(); ++i) object_ids_.push_back(ops.object(i).id);
  }
  std::size_t size() const { return ops_.op_count(); }
  internal::RowView row(std::uint32_t i) const {
    const internal::Op& op = ops_.op(i);
    const Id obj = object_ids_[op.obj];
    return {.id = raw(op.id),
            .obj = obj.counter != 0 ? std::optional(raw(obj)) : std::nullopt,
            .map_key = op.key != kNone ? &ops_.key(op.key) : nullptr,
            .elem = raw(op.elem),
            .insert = op.insert,
            .action = op.action,
            .expand = op.expand,
            .mark_name = op.mark_name != kNone ? &ops_.mark_name(op.mark_name) : nullptr,
            .succ_count = ops_.succ(op).size()};
  }
  RawOpId succ(std::uint32_t i, std::size_t j) const { return raw(ops_.succ(ops_.op(i))[j].id); }
  void prefetch(std::uint32_t i) const { __builtin_prefetch(&ops_.op(i)); }
  void add_op(ChangeWriter& writer, std::uint32_t i, std::size_t pred_count) const {
    const internal::RowView r = row(i);
    const internal::Op& op = ops_.op(i);
    writer.add_op(r.obj ? &*r.obj : nullptr, r.map_key, r.elem, r.insert, r.action, op.value.meta,
                  ops_.value_bytes(op.value), r.expand, r.mark_name, pred_count);
  }
  ScalarValue value(std::uint32_t i) const { return ops_.value(ops_.op(i)); }

 private:
  static RawOpId raw(Id id) { return RawOpId{id.counter, id.actor}; }
  const internal::OpSet& ops_;
  std::vector<Id> object_ids_;
};

}  // namespace

// The rows go straight into the op set, one at a time, and the changes are
// rebuilt from there: a large document is never held twice.
Result<void> State::load_base(DocumentReader& reader) {
  DocumentChunk& doc = reader.chunk();
  // Actor indexes of the chunk are the interned indexes: the table is sorted
  // and is interned first, in order.
  for (const ActorId& a : doc.actors) ops.actors().intern(a);
  ops.reserve(static_cast<std::size_t>(reader.op_rows()));
  DocOp row;  // reused, as is `op`: their strings keep their buffers
  RawValue value;  // kept as stored: the op set stores values encoded
  NewOp op;
  std::vector<Id> succ;
  auto id_of = [](const RawOpId& id) -> Result<Id> {
    return Id{static_cast<std::uint32_t>(id.counter), id.actor};  // checked when read
  };
  for (std::uint64_t r = 0; r < reader.op_rows(); ++r) {
    if (auto ok = reader.next_op(row, value); !ok) return ok;
    if (row.action == Action::del) return fail(messages::kDocumentStoresDelete);
    op.id = *id_of(row.id);
    op.obj = Id{};
    if (auto done = copy_row(row, id_of, op); !done) return done;
    succ.clear();
    for (const RawOpId& s : row.succ) succ.push_back(*id_of(s));
    if (auto done = ops.load_row(op, value.meta, value.bytes, succ); !done) return done;
  }
  if (auto ok = reader.finish(); !ok) return ok;
  ops.end_load();

  changes.reserve(decltype(changes)::with_room(doc.changes.size()));
  by_hash.reserve(doc.changes.size());
  by_seq.reserve(doc.changes.size());
  std::size_t i = 0;
  std::vector<std::uint32_t> deps;  // reused
  const OpSetRows rows(ops);
  // The hashes and seqs are indexed once all are known: a slot each, fetched ahead.
  auto done = internal::ChangeRebuilder(doc, rows).run(/*keep_ops=*/false, [&](RebuiltChange&& rebuilt) {
    auto& [change, encoded] = rebuilt;
    // No duplicate check: the state is empty, and the rebuilder has refused
    // any two rows with one author and seq, which every hash covers.
    DocChange& stored = doc.changes[i++];  // written already: its fields can be taken
    ChangeRec rec;
    rec.hash = encoded.hash;
    rec.actor = stored.actor;
    rec.seq = change.seq;
    rec.start_op = change.start_op;
    rec.max_op = stored.max_op;
    rec.time = change.time;
    deps.clear();
    for (std::uint64_t d : stored.deps) deps.push_back(static_cast<std::uint32_t>(d));
    rec.deps.assign(deps);
    rec.set_rare(std::move(stored.message), std::move(change.extra));
    rec.chunk = std::move(encoded.chunk);
    return record(std::move(rec), /*index_later=*/true);
  });
  if (done) {
    by_hash.insert_from(0, changes);
    by_seq.insert_from(0, changes);
  }
  return done;
}

Result<void> State::apply_chunks(std::span<const std::uint8_t> bytes, bool allow_base) {
  auto chunks = split_chunks(bytes);
  if (!chunks) return pass(chunks);
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    Chunk& chunk = (*chunks)[i];
    if (chunk.type == ChunkType::document) {
      if (i == 0 && allow_base) {
        auto reader = DocumentReader::open(chunk.contents);
        if (!reader) return pass(reader);
        if (auto done = load_base(*reader); !done) return done;
        continue;
      }
      auto doc = decode_document(chunk.contents);
      if (!doc) return pass(doc);
      auto rebuilt = rebuild_changes(*doc);
      if (!rebuilt) return pass(rebuilt);
      for (auto& [change, encoded] : *rebuilt) {
        ChangeHash hash = encoded.hash;
        if (auto done = add(std::move(change), std::move(encoded.chunk), hash); !done) return done;
      }
      continue;
    }
    auto change = decode_change(chunk.contents);
    if (!change) return pass(change);
    ChangeHash hash = sha256_chunk(ChunkType::change, chunk.contents);
    Bytes raw = write_chunk(ChunkType::change, chunk.contents);
    // A saved document stores changes re-encoded; one whose bytes are not
    // the canonical encoding would come back with another hash, and the
    // saved document would no longer load.
    if (encode_change(*change).chunk != raw)
      return fail(messages::kChangeNotCanonical);
    if (auto done = add(std::move(*change), std::move(raw), hash); !done) return done;
  }
  return drain();
}

Result<std::vector<std::uint8_t>> State::closure(const Heads& heads) const {
  std::vector<std::uint8_t> seen(changes.size(), 0);
  std::vector<std::uint32_t> stack;
  for (const ChangeHash& h : heads) {
    const std::uint32_t c = index_of(h);
    if (c == ChangeIndex::kAbsent) return std::unexpected("The document has no change " + h.hex() + ".");
    stack.push_back(c);
  }
  while (!stack.empty()) {
    std::uint32_t c = stack.back();
    stack.pop_back();
    if (seen[c]) continue;
    seen[c] = 1;
    for (std::uint32_t d : changes[c].deps) stack.push_back(d);
  }
  return seen;
}

void State::restore(Mark mark) {
  ops.rollback();
  for (std::size_t i = mark.changes; i < changes.size(); ++i) {
    by_hash.erase(changes[i].hash, static_cast<std::uint32_t>(i));
    by_seq.erase({changes[i].actor, changes[i].seq}, static_cast<std::uint32_t>(i));
  }
  changes.resize(mark.changes);
  heads = std::move(mark.heads);
  last_change = std::move(mark.last_change);
  max_op = mark.max_op;
  queue = std::move(mark.queue);
  queued = std::move(mark.queued);
  deferring = false;
  clock_cache.reset();
}

Clock State::clock_at(const Heads& heads) const {
  if (clock_cache && clock_cache->first == heads) return clock_cache->second;
  Clock clock;
  clock.max.assign(ops.actors().size(), 0);
  std::vector<std::uint8_t> seen(changes.size(), 0);
  std::vector<std::uint32_t> stack;
  for (const ChangeHash& h : heads)
    if (const std::uint32_t c = index_of(h); c != ChangeIndex::kAbsent) stack.push_back(c);
  while (!stack.empty()) {
    std::uint32_t c = stack.back();
    stack.pop_back();
    if (seen[c]) continue;
    seen[c] = 1;
    const ChangeRec& rec = changes[c];
    clock.max[rec.actor] = std::max(clock.max[rec.actor], rec.max_op);
    for (std::uint32_t d : rec.deps) stack.push_back(d);
  }
  if (std::all_of(heads.begin(), heads.end(), [&](const ChangeHash& h) { return has(h); }))
    clock_cache.emplace(heads, clock);
  return clock;
}

Result<void> Document::merge(const Document& other) {
  if (this == &other) return {};
  if (impl_->s.ops.recording()) return fail(kTransactionOpen);
  impl_->changed();
  State& s = impl_->s;
  State::Mark mark = s.mark();
  auto run = [&]() -> Result<void> {
    for (const ChangeRec& rec : other.impl_->s.changes) {
      if (s.has(rec.hash)) continue;
      auto change = decode_change(chunk_contents(rec.chunk));
      if (!change) return pass(change);
      change->message = rec.message();  // an empty message survives, as in the source
      if (auto done = s.add(std::move(*change), rec.chunk, rec.hash); !done) return done;
    }
    // Changes the other document holds back are not part of its history,
    // and stay behind, as the reference leaves them.
    return s.drain();
  };
  if (auto done = run(); !done) {
    s.restore(std::move(mark));
    return done;
  }
  s.ops.end_recording();
  return {};
}

Result<void> Document::apply(std::span<const std::uint8_t> bytes) {
  if (impl_->s.ops.recording()) return fail(kTransactionOpen);
  impl_->changed();
  State& s = impl_->s;
  State::Mark mark = s.mark();
  if (auto done = s.apply_chunks(bytes, false); !done) {
    s.restore(std::move(mark));
    return done;
  }
  s.ops.end_recording();
  return {};
}

}  // namespace orvel::crdt
