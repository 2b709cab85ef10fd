#include "crdt/document.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crdt/change.h"
#include "crdt/chunk.h"
#include "crdt/column_pieces.h"
#include "crdt/document_chunk.h"
#include "crdt/leb128.h"
#include "crdt/op_set.h"

namespace orvel::crdt {

using internal::Clock;
using internal::Id;
using internal::kNone;
using internal::NewOp;
using internal::Object;
using internal::OpSet;

namespace {

constexpr std::size_t kMaxActorSize = 82;
// Incoming changes would be taken back, or misnumber the open ops.
constexpr const char* kTransactionOpen = "Commit or roll back the open transaction first.";

struct HashOfHash {
  std::size_t operator()(const ChangeHash& h) const {
    std::size_t v;
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return v;
  }
};

// Fills the fields a change's operation and a document's operation row
// share, but the value; `resolve` turns their actor-indexed ids into op-set
// ids.
template <typename Row, typename Resolve>
std::expected<void, std::string> copy_row(const Row& row, Resolve& resolve, NewOp& op) {
  if (row.obj) {
    auto obj = resolve(*row.obj);
    if (!obj) return std::unexpected(obj.error());
    op.obj = *obj;
  }
  if (row.key.map_key) {
    op.key = *row.key.map_key;
  } else if (row.key.elem.counter == 0) {
    op.key = Id{};
  } else {
    auto elem = resolve(row.key.elem);
    if (!elem) return std::unexpected(elem.error());
    op.key = *elem;
  }
  op.insert = row.insert;
  op.action = row.action;
  op.expand = row.expand;
  op.mark_name = row.mark_name;
  return {};
}

std::expected<void, std::string> check_actor(const ActorId& actor) {
  if (actor.empty() || actor.size() > kMaxActorSize) return std::unexpected("An actor id must be 1 to 82 bytes long.");
  return {};
}

ActorId random_actor() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  ActorId actor(16);
  randombytes_buf(actor.data(), actor.size());
  return actor;
}

// The contents of a whole chunk written by write_chunk.
std::span<const std::uint8_t> chunk_contents(const Bytes& chunk) {
  ByteReader reader(std::span<const std::uint8_t>(chunk).subspan(9));
  auto length = reader.uleb();
  return reader.rest().first(static_cast<std::size_t>(*length));
}

// Splits UTF-8 text into code points; refuses malformed text.
std::expected<std::vector<std::string>, std::string> code_points(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > text.size()) return std::unexpected("The text is not valid UTF-8.");
    std::uint32_t cp = n == 1 ? lead : lead & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xc0) != 0x80) return std::unexpected("The text is not valid UTF-8.");
      cp = cp << 6 | (c & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      return std::unexpected("The text is not valid UTF-8.");
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

struct ChangeRec {
  ChangeHash hash;
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint64_t max_op = 0;
  std::int64_t time = 0;
  std::optional<std::string> message;
  std::vector<std::uint32_t> deps;  // change indexes, in stored order
  Bytes extra;
  Bytes chunk;  // uncompressed change chunk
};

struct Queued {
  Change change;
  Bytes chunk;
  ChangeHash hash;
};

}  // namespace

// Everything a document value holds; copied whole for rollback.
struct State {
  OpSet ops;
  std::vector<ChangeRec> changes;
  std::unordered_map<ChangeHash, std::uint32_t, HashOfHash> by_hash;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> by_seq;
  std::vector<std::uint32_t> last_change;  // per actor, the change with the highest seq
  std::set<std::uint32_t> heads;
  std::uint64_t max_op = 0;
  std::vector<Queued> queue;
  std::unordered_set<ChangeHash, HashOfHash> queued;
  bool deferring = false;  // see add()

  bool has(const ChangeHash& hash) const { return by_hash.contains(hash); }
  // The seq the author's next change must have.
  std::uint64_t next_seq(const Change& change) const {
    auto actor = change.actors.empty() ? std::nullopt : ops.actors().find(change.actors[0]);
    if (!actor || *actor >= last_change.size() || last_change[*actor] == kNone) return 1;
    return changes[last_change[*actor]].seq + 1;
  }
  // Applicable now: its dependencies are present and it is its author's next.
  bool ready(const Change& change) const {
    return std::all_of(change.deps.begin(), change.deps.end(), [&](const ChangeHash& d) { return has(d); }) &&
           change.seq == next_seq(change);
  }
  std::expected<void, std::string> check_seq(const Change& change) const {
    if (change.seq == 0) return std::unexpected("A change has no valid sequence number.");
    if (change.seq < next_seq(change))
      return std::unexpected("Two different changes have the same author and sequence number.");
    return {};
  }

  std::expected<void, std::string> add(Change change, Bytes chunk, const ChangeHash& hash);
  std::expected<void, std::string> apply_ready(const Change& change, Bytes chunk, const ChangeHash& hash);
  std::expected<void, std::string> drain();
  std::expected<void, std::string> record(ChangeRec rec);
  std::expected<void, std::string> load_base(const DocumentChunk& doc);
  std::expected<void, std::string> apply_chunks(std::span<const std::uint8_t> bytes, bool allow_base);
  Clock clock_at(const Heads& heads) const;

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
  mutable std::optional<std::pair<Heads, Clock>> clock_cache;
  std::expected<std::vector<std::uint8_t>, std::string> closure(const Heads& heads) const;
};

struct SavedColumns;

struct Document::Impl {
  State s;
  ActorId actor;
  // The open transaction's operations; the op set records how to undo them.
  std::vector<NewOp> pending;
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

  Id next_id() {
    if (!s.ops.recording()) s.ops.begin_recording();
    std::uint32_t actor_index = s.ops.actors().intern(actor);
    return Id{static_cast<std::uint32_t>(s.max_op + 1 + pending.size()), actor_index};
  }
  std::expected<void, std::string> apply_local(NewOp op) {
    if (s.max_op + 1 + pending.size() > kMaxCounter) return std::unexpected("The document has run out of operation ids.");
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

// ---------------------------------------------------------------------------
// Applying changes

std::expected<void, std::string> State::record(ChangeRec rec) {
  auto index = static_cast<std::uint32_t>(changes.size());
  if (!by_seq.emplace(std::pair{rec.actor, rec.seq}, index).second)
    return std::unexpected("Two different changes have the same author and sequence number.");
  by_hash.emplace(rec.hash, index);
  for (std::uint32_t dep : rec.deps) heads.erase(dep);
  heads.insert(index);
  if (last_change.size() <= rec.actor) last_change.resize(rec.actor + 1, kNone);
  if (last_change[rec.actor] == kNone || changes[last_change[rec.actor]].seq < rec.seq) last_change[rec.actor] = index;
  max_op = std::max(max_op, rec.max_op);
  changes.push_back(std::move(rec));
  return {};
}

std::expected<void, std::string> State::apply_ready(const Change& change, Bytes chunk, const ChangeHash& hash) {
  if (change.actors.empty()) return std::unexpected("A change has no author.");
  if (change.max_op() > kMaxCounter && !change.ops.empty())
    return std::unexpected("A change has an operation counter that does not fit in 32 bits.");
  std::vector<std::uint32_t> actor_map;
  actor_map.reserve(change.actors.size());
  for (const ActorId& a : change.actors) actor_map.push_back(ops.actors().intern(a));
  auto local = [&](const RawOpId& id) -> std::expected<Id, std::string> {
    if (id.actor >= actor_map.size()) return std::unexpected("A change refers to an actor that it does not list.");
    if (id.counter > kMaxCounter) return std::unexpected("A change has an operation counter that does not fit in 32 bits.");
    return Id{static_cast<std::uint32_t>(id.counter), actor_map[id.actor]};
  };
  std::uint32_t author = actor_map[0];
  if (change.seq == 0) return std::unexpected("A change has no valid sequence number.");
  if (auto it = by_seq.find({author, change.seq}); it != by_seq.end())
    return std::unexpected("Two different changes have the same author and sequence number.");
  for (std::size_t i = 0; i < change.ops.size(); ++i) {
    const ChangeOp& cop = change.ops[i];
    NewOp op;
    op.id = Id{static_cast<std::uint32_t>(change.start_op + i), author};
    if (auto done = copy_row(cop, local, op); !done) return done;
    op.value = cop.value;
    for (const RawOpId& p : cop.pred) {
      auto pred = local(p);
      if (!pred) return std::unexpected(pred.error());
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
  rec.message = change.message;
  for (const ChangeHash& d : change.deps) rec.deps.push_back(by_hash.at(d));
  rec.extra = change.extra;
  rec.chunk = std::move(chunk);
  return record(std::move(rec));
}

// Within one batch of incoming changes, a change that extends the current
// heads is applied at once until the first ready change that does not; from
// then on ready changes wait too, and drain() applies the waiting ones in
// rounds. This reproduces the reference's applied order, and so its saved
// change rows.
std::expected<void, std::string> State::add(Change change, Bytes chunk, const ChangeHash& hash) {
  if (has(hash) || queued.contains(hash)) return {};
  if (auto ok = check_seq(change); !ok) return ok;
  if (ready(change)) {
    bool extends_heads = std::all_of(change.deps.begin(), change.deps.end(), [&](const ChangeHash& d) {
      return heads.contains(by_hash.at(d));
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
std::expected<void, std::string> State::drain() {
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

std::expected<void, std::string> State::load_base(const DocumentChunk& doc) {
  {
    auto rebuilt = rebuild_changes(doc, /*keep_ops=*/false);  // the rows below give the ops
    if (!rebuilt) return std::unexpected(rebuilt.error());
    for (const ActorId& a : doc.actors) ops.actors().intern(a);
    for (std::size_t i = 0; i < rebuilt->size(); ++i) {
      auto& [change, encoded] = (*rebuilt)[i];
      if (has(encoded.hash)) return std::unexpected("The document holds the same change twice.");
      ChangeRec rec;
      rec.hash = encoded.hash;
      rec.actor = ops.actors().intern(change.actors[0]);
      rec.seq = change.seq;
      rec.start_op = change.start_op;
      rec.max_op = doc.changes[i].max_op;
      rec.time = change.time;
      rec.message = doc.changes[i].message;
      for (std::uint64_t d : doc.changes[i].deps) {
        if (d >= i) return std::unexpected("The document's changes are out of order.");
        rec.deps.push_back(static_cast<std::uint32_t>(d));
      }
      rec.extra = change.extra;
      rec.chunk = std::move(encoded.chunk);
      if (auto done = record(std::move(rec)); !done) return done;
    }
  }
  // Actor indexes of the chunk are the interned indexes: the table is sorted
  // and was interned first, in order.
  auto id_of = [&](const RawOpId& id) -> std::expected<Id, std::string> {
    if (id.actor >= doc.actors.size()) return std::unexpected("The document refers to an actor that it does not list.");
    if (id.counter > kMaxCounter) return std::unexpected("The document has an operation counter that does not fit in 32 bits.");
    return Id{static_cast<std::uint32_t>(id.counter), id.actor};
  };
  std::unordered_set<std::uint64_t> inc_ids;
  for (const DocOp& row : doc.ops) {
    if (row.action != Action::inc) continue;
    auto id = id_of(row.id);
    if (!id) return std::unexpected(id.error());
    inc_ids.insert(id->pack());
  }
  std::vector<Id> succ;
  ops.reserve(doc.ops.size());
  NewOp op;  // reused: its strings keep their buffers
  for (const DocOp& row : doc.ops) {
    if (row.action == Action::del) return std::unexpected("The document stores a delete operation.");
    auto id = id_of(row.id);
    if (!id) return std::unexpected(id.error());
    op.id = *id;
    op.obj = Id{};
    if (auto done = copy_row(row, id_of, op); !done) return done;
    succ.clear();
    for (const RawOpId& s : row.succ) {
      auto sid = id_of(s);
      if (!sid) return std::unexpected(sid.error());
      succ.push_back(*sid);
    }
    if (auto done = ops.load_row(op, row.value, succ, inc_ids); !done) return done;
  }
  return {};
}

std::expected<void, std::string> State::apply_chunks(std::span<const std::uint8_t> bytes, bool allow_base) {
  auto chunks = split_chunks(bytes);
  if (!chunks) return std::unexpected(chunks.error());
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    Chunk& chunk = (*chunks)[i];
    if (chunk.type == ChunkType::document) {
      auto doc = decode_document(chunk.contents);
      if (!doc) return std::unexpected(doc.error());
      if (i == 0 && allow_base) {
        if (auto done = load_base(*doc); !done) return done;
        continue;
      }
      auto rebuilt = rebuild_changes(*doc);
      if (!rebuilt) return std::unexpected(rebuilt.error());
      for (auto& [change, encoded] : *rebuilt) {
        ChangeHash hash = encoded.hash;
        if (auto done = add(std::move(change), std::move(encoded.chunk), hash); !done) return done;
      }
      continue;
    }
    auto change = decode_change(chunk.contents);
    if (!change) return std::unexpected(change.error());
    ChangeHash hash = sha256_chunk(ChunkType::change, chunk.contents);
    Bytes raw = write_chunk(ChunkType::change, chunk.contents);
    // A saved document stores changes re-encoded; one whose bytes are not
    // the canonical encoding would come back with another hash, and the
    // saved document would no longer load.
    if (encode_change(*change).chunk != raw)
      return std::unexpected("A change is not in its canonical encoding, so it could not be saved again.");
    if (auto done = add(std::move(*change), std::move(raw), hash); !done) return done;
  }
  return drain();
}

std::expected<std::vector<std::uint8_t>, std::string> State::closure(const Heads& heads) const {
  std::vector<std::uint8_t> seen(changes.size(), 0);
  std::vector<std::uint32_t> stack;
  for (const ChangeHash& h : heads) {
    auto it = by_hash.find(h);
    if (it == by_hash.end()) return std::unexpected("The document has no change " + h.hex() + ".");
    stack.push_back(it->second);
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
    by_hash.erase(changes[i].hash);
    by_seq.erase({changes[i].actor, changes[i].seq});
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
    if (auto it = by_hash.find(h); it != by_hash.end()) stack.push_back(it->second);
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

// ---------------------------------------------------------------------------
// Small public value helpers

std::string OpId::to_string() const {
  if (is_root()) return "_root";
  return std::to_string(counter) + "@" + to_hex(actor);
}

std::string_view Value::type_name() const {
  if (const auto* type = std::get_if<ObjType>(&content)) {
    switch (*type) {
      case ObjType::map:
        return "map";
      case ObjType::list:
        return "list";
      case ObjType::text:
        return "text";
    }
  }
  static constexpr std::string_view kNames[] = {"null",  "bool",    "uint",      "int",    "f64",
                                                "str",   "bytes",   "counter",   "timestamp", "unknown"};
  return kNames[std::get<ScalarValue>(content).index()];
}

// ---------------------------------------------------------------------------
// Document

Document::Document() : impl_(std::make_unique<Impl>()) { impl_->actor = random_actor(); }

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<Document, std::string> Document::with_actor(ActorId actor) {
  if (auto ok = check_actor(actor); !ok) return std::unexpected(ok.error());
  auto impl = std::make_unique<Impl>();
  impl->actor = std::move(actor);
  return Document(std::move(impl));
}

std::expected<Document, std::string> Document::load(std::span<const std::uint8_t> bytes) {
  auto impl = std::make_unique<Impl>();
  impl->actor = random_actor();
  if (auto done = impl->s.apply_chunks(bytes, true); !done) return std::unexpected(done.error());
  // Kept from the start, so that saving after an edit rewrites only the
  // objects it touched.
  impl->update_columns();
  return Document(std::move(impl));
}

Document::Document(const Document& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Document& Document::operator=(const Document& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const ActorId& Document::actor() const { return impl_->actor; }

std::expected<void, std::string> Document::set_actor(ActorId actor) {
  if (auto ok = check_actor(actor); !ok) return ok;
  impl_->actor = std::move(actor);
  return {};
}

Bytes Document::save(bool compress) const {
  // An open transaction's ops belong to no change yet; a copy holds the
  // committed state alone.
  if (!impl_->pending.empty() || impl_->s.ops.recording()) return Document(*this).save(compress);
  auto& cached = compress ? impl_->saved_compressed : impl_->saved;
  if (!cached) cached = std::make_shared<const Bytes>(impl_->encode(compress));
  return *cached;
}

// ---------------------------------------------------------------------------
// Saving
//
// The columns of the last save are kept in pieces: op rows in segments of
// whole objects in document order, change rows in stretches of a fixed
// size. A save encodes again the segments whose objects changed and the
// stretch changes were added to, and joins the rest as they were.

namespace {

constexpr std::uint32_t kChangeSpecs[] = {spec::kChangeActor, spec::kChangeSeq,     spec::kChangeMaxOp,
                                          spec::kChangeTime,  spec::kChangeMessage, spec::kDepsGroup,
                                          spec::kDepsIndex,   spec::kExtraMeta,     spec::kExtraRaw};
constexpr std::uint32_t kOpSpecs[] = {spec::kObjActor,   spec::kObjCounter,  spec::kKeyActor,  spec::kKeyCounter,
                                      spec::kKeyString,  spec::kIdActor,     spec::kIdCounter, spec::kInsert,
                                      spec::kAction,     spec::kValueMeta,   spec::kValueRaw,  spec::kSuccGroup,
                                      spec::kSuccActor,  spec::kSuccCounter, spec::kExpand,    spec::kMarkName};
// Small enough that encoding one again is cheap next to joining them all,
// large enough that pieces cost little beside their rows.
constexpr std::uint64_t kSegmentRows = 4096;
constexpr std::size_t kChangeStretch = 4096;

ColumnType type_of(std::uint32_t spec) { return static_cast<ColumnType>(spec & 7); }

// The columns an encoder wrote for `rows` rows, as pieces in the order of
// `specs`. Columns of grouped items (successors, deps) count items, not
// rows, and hold no nulls: left out, they are empty.
using Pieces = std::vector<std::shared_ptr<const ColumnPiece>>;

Pieces to_pieces(std::span<const WrittenColumn> written, std::span<const std::uint32_t> specs, std::uint64_t rows) {
  Pieces out;
  out.reserve(specs.size());
  for (std::uint32_t spec : specs) {
    auto column = std::find_if(written.begin(), written.end(), [&](const WrittenColumn& c) { return c.spec == spec; });
    bool items = spec == spec::kSuccActor || spec == spec::kSuccCounter || spec == spec::kDepsIndex;
    out.push_back(std::make_shared<const ColumnPiece>(type_of(spec), *column, items ? 0 : rows));
  }
  return out;
}

// Joins each column of every segment.
template <class Segments>
void join_columns(const Segments& segments, std::span<const std::uint32_t> specs, std::vector<EncodedColumn>& out) {
  for (std::size_t c = 0; c < specs.size(); ++c) {
    ColumnJoiner joiner(type_of(specs[c]));
    for (const auto& segment : segments) joiner.add(*segment->columns[c]);
    bool keep = specs[c] != spec::kExpand || joiner.any_true();
    Bytes data = std::move(joiner).finish();
    if (keep) out.push_back({specs[c], std::move(data)});
  }
}

}  // namespace

struct OpSegment {
  // Index and stamp of each object; of a part, its object and its stamp.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> objects;
  std::uint32_t part = kNone;  // the part of a divided sequence, if one
  std::uint64_t rows = 0;
  Pieces columns;  // as kOpSpecs
};

struct ChangeStretch {
  Pieces columns;  // as kChangeSpecs
};

struct SavedColumns {
  std::vector<ActorId> actors;  // the actor table the pieces index
  std::size_t change_rows = 0;
  std::vector<std::shared_ptr<const OpSegment>> ops;
  std::vector<std::shared_ptr<const ChangeStretch>> changes;
};

namespace {

// Writes op rows into an encoder. Rows are listed a batch at a time and
// then encoded, so that the op records, which sit apart from the key
// tables, can be fetched ahead of their use while the keys are still in
// cache.
class RowWriter {
 public:
  RowWriter(const OpSet& ops, DocumentEncoder& out) : ops_(ops), out_(out) { batch_.reserve(kBatch); }
  RawOpId raw(Id id) const {
    return RawOpId{id.counter, id.counter == 0 ? 0u : ops_.actors().rank(id.actor)};
  }
  void add(const std::string* key, std::uint32_t op, const RawOpId& object) {
    batch_.push_back({key, op, object});
    if (batch_.size() == kBatch) flush();
  }
  // The rows written since the last finish().
  std::uint64_t finish() {
    flush();
    return std::exchange(rows_, 0);
  }

 private:
  struct Row {
    const std::string* key;
    std::uint32_t op;
    RawOpId object;  // counter 0: the root
  };
  static constexpr std::size_t kBatch = 256, kAhead = 12;
  void flush() {
    for (std::size_t r = 0; r < batch_.size(); ++r) {
      if (r + kAhead < batch_.size()) __builtin_prefetch(&ops_.op(batch_[r + kAhead].op));
      const internal::Op& op = ops_.op(batch_[r].op);
      const RawOpId& obj_id = batch_[r].object;
      const std::string* key = batch_[r].key;
      const std::string* mark = op.mark_name != kNone ? &ops_.mark_name(op.mark_name) : nullptr;
      out_.add_op(obj_id.counter != 0 ? &obj_id : nullptr, key, key ? RawOpId{} : raw(op.elem), raw(op.id),
                  op.insert, op.action, op.value.meta, ops_.value_bytes(op.value), op.expand, mark,
                  ops_.succ(op).size());
      for (const internal::Succ& succ : ops_.succ(op)) out_.add_succ(raw(succ.id));
    }
    rows_ += batch_.size();
    batch_.clear();
  }

  const OpSet& ops_;
  DocumentEncoder& out_;
  std::vector<Row> batch_;
  std::uint64_t rows_ = 0;
};

// Writes the rows of whole objects.
void write_objects(const OpSet& ops, std::span<const std::uint32_t> objects, RowWriter& rows) {
  constexpr std::size_t kObjectsAhead = 32;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    if (k + 2 * kObjectsAhead < objects.size()) __builtin_prefetch(&ops.object(objects[k + 2 * kObjectsAhead]));
    if (k + kObjectsAhead < objects.size()) {
      const Object& ahead = ops.object(objects[k + kObjectsAhead]);
      if (!ahead.props.empty()) {
        __builtin_prefetch(ahead.props.data());
        __builtin_prefetch(&ahead.props.back());
      }
      __builtin_prefetch(ahead.elems.data());
    }
    const Object& object = ops.object(objects[k]);
    const RawOpId object_id = rows.raw(object.id);
    ops.for_each_row(object, [&](std::uint32_t op, const std::string* key) { rows.add(key, op, object_id); });
  }
}

// Writes the rows of one part of a divided sequence.
void write_part(const OpSet& ops, const Object& object, std::uint32_t part, RowWriter& rows) {
  const RawOpId object_id = rows.raw(object.id);
  std::uint32_t e = object.parts[part].first == kNone ? object.first : object.parts[part].first;
  for (; e != kNone && object.elems[e].part == part; e = object.elems[e].next) {
    rows.add(nullptr, object.elems[e].op, object_id);
    for (std::uint32_t index : ops.others(object.elems[e])) rows.add(nullptr, index, object_id);
  }
}

// The rows of an object, or more than any segment holds for a sequence
// saved in parts.
std::uint64_t row_count(const Object& object, const OpSet& ops) {
  if (!object.parts.empty()) return UINT64_MAX / 2;
  if (!object.is_sequence()) return object.props.size();
  std::uint64_t rows = object.elems.size();
  for (const internal::Elem& e : object.elems) rows += ops.others(e).size();
  return rows;
}

}  // namespace

void Document::Impl::update_columns() const {
  const OpSet& ops = s.ops;
  const auto& actors = ops.actors();
  auto next = std::make_shared<SavedColumns>();
  for (std::uint32_t index : actors.sorted()) next->actors.push_back(actors.bytes(index));
  next->change_rows = s.changes.size();
  // Pieces name actors by their place in the table, which a new actor that
  // sorts before others moves; kept pieces of actor columns are rewritten.
  const SavedColumns* old = columns.get();
  std::vector<std::uint32_t> moved;  // old place to new, when any moved
  if (old) {
    for (const ActorId& actor : old->actors) {
      auto index = actors.find(actor);
      if (!index || (!moved.empty() && actors.rank(*index) <= moved.back())) {
        old = nullptr;  // gone, or out of order: nothing is kept
        break;
      }
      moved.push_back(actors.rank(*index));
    }
    bool same = old != nullptr;
    for (std::uint32_t r = 0; r < moved.size(); ++r) same = same && moved[r] == r;
    if (same || !old) moved.clear();
  }
  auto keep = [&]<class Segment>(const std::shared_ptr<const Segment>& segment, std::span<const std::uint32_t> specs) {
    if (moved.empty()) return segment;
    auto copy = std::make_shared<Segment>(*segment);
    for (std::size_t c = 0; c < specs.size(); ++c) {
      if (type_of(specs[c]) == ColumnType::actor)
        copy->columns[c] = std::make_shared<const ColumnPiece>(segment->columns[c]->remapped(moved));
    }
    return std::shared_ptr<const Segment>(std::move(copy));
  };

  // One writer serves every segment and stretch, its buffers reused.
  DocumentEncoder out;
  std::vector<WrittenColumn> change_columns, op_columns;

  // Change rows are only ever appended: a batch that fails takes back only
  // rows it added, all after the last save. So full stretches are kept.
  for (std::size_t begin = 0; begin < s.changes.size(); begin += kChangeStretch) {
    std::size_t end = std::min(begin + kChangeStretch, s.changes.size());
    if (old && end - begin == kChangeStretch && end <= old->change_rows) {
      next->changes.push_back(keep(old->changes[begin / kChangeStretch], kChangeSpecs));
      continue;
    }
    out.clear();
    // Each change's deps sit in their own block; fetching a few ahead hides
    // the misses.
    constexpr std::size_t kAhead = 8;
    for (std::size_t c = begin; c < end; ++c) {
      if (c + kAhead < end) __builtin_prefetch(s.changes[c + kAhead].deps.data());
      const ChangeRec& rec = s.changes[c];
      out.add_change(actors.rank(rec.actor), rec.seq, rec.max_op, rec.time, rec.message, rec.deps.size(), rec.extra);
      for (std::uint32_t d : rec.deps) out.add_dep(d);
    }
    change_columns.clear();
    op_columns.clear();
    out.finish_written(change_columns, op_columns);
    auto stretch = std::make_shared<ChangeStretch>();
    stretch->columns = to_pieces(change_columns, kChangeSpecs, end - begin);
    next->changes.push_back(std::move(stretch));
  }

  // Op rows: a segment is kept while its objects are the same, in the same
  // order, unchanged; a segment of a part while the part is unchanged.
  const std::vector<std::uint32_t>& order = ops.objects_in_order();
  std::unordered_map<std::uint32_t, const std::shared_ptr<const OpSegment>*> starts;
  std::unordered_map<std::uint64_t, const std::shared_ptr<const OpSegment>*> parts;
  if (old) {
    for (const auto& segment : old->ops) {
      std::uint32_t first = segment->objects.front().first;
      if (segment->part == kNone) {
        starts.emplace(first, &segment);
      } else {
        parts.emplace(std::uint64_t{first} << 32 | segment->part, &segment);
      }
    }
  }
  auto kept = [&](std::size_t k) -> const std::shared_ptr<const OpSegment>* {
    auto it = starts.find(order[k]);
    if (it == starts.end()) return nullptr;
    const OpSegment& segment = **it->second;
    if (k + segment.objects.size() > order.size()) return nullptr;
    for (std::size_t j = 0; j < segment.objects.size(); ++j) {
      auto [index, stamp] = segment.objects[j];
      if (order[k + j] != index || ops.object(index).stamp != stamp) return nullptr;
    }
    return it->second;
  };
  auto encode = [&](OpSegment& segment, auto&& write) {
    out.clear();
    RowWriter rows(ops, out);
    write(rows);
    segment.rows = rows.finish();
    change_columns.clear();
    op_columns.clear();
    out.finish_written(change_columns, op_columns);
    segment.columns = to_pieces(op_columns, kOpSpecs, segment.rows);
  };
  // A long sequence is saved in parts, so that an edit writes again only
  // the part it falls in. A part grown far past its size is divided anew.
  auto add_parts = [&](std::uint32_t index) {
    const Object& object = ops.object(index);
    bool divided = object.parts.empty();
    if (divided) ops.divide(object, kSegmentRows);
    const std::size_t begin = next->ops.size();
    for (std::uint32_t p = 0; p < object.parts.size(); ++p) {
      auto it = parts.find(std::uint64_t{index} << 32 | p);
      if (it != parts.end() && (*it->second)->objects.front().second == object.parts[p].stamp) {
        next->ops.push_back(keep(*it->second, kOpSpecs));
        continue;
      }
      auto segment = std::make_shared<OpSegment>();
      segment->objects.emplace_back(index, object.parts[p].stamp);
      segment->part = p;
      encode(*segment, [&](RowWriter& rows) { write_part(ops, object, p, rows); });
      if (segment->rows > 4 * kSegmentRows && !divided) {
        divided = true;
        next->ops.resize(begin);
        ops.divide(object, kSegmentRows);
        parts.clear();  // none of the old ones is current now
        p = static_cast<std::uint32_t>(-1);
        continue;
      }
      next->ops.push_back(std::move(segment));
    }
  };
  std::size_t k = 0;
  bool last_kept = false;
  while (k < order.size()) {
    const Object& object = ops.object(order[k]);
    if (!object.parts.empty() || (object.is_sequence() && row_count(object, ops) > kSegmentRows)) {
      add_parts(order[k]);
      ++k;
      last_kept = false;
      continue;
    }
    if (const auto* segment = kept(k)) {
      next->ops.push_back(keep(*segment, kOpSpecs));
      k += (*segment)->objects.size();
      last_kept = true;
      continue;
    }
    // A small segment of objects kept before this one is written again with
    // it, so that new objects do not leave a trail of tiny segments.
    if (last_kept && next->ops.back()->part == kNone && next->ops.back()->rows < kSegmentRows / 4) {
      k -= next->ops.back()->objects.size();
      next->ops.pop_back();
    }
    last_kept = false;
    // A large object gets a segment of its own, so that a change to a small
    // neighbour does not write it again.
    std::size_t from = k;
    std::uint64_t rows = 0;
    std::uint64_t next_rows = row_count(ops.object(order[k]), ops);
    do {
      rows += next_rows;
      ++k;
      if (k < order.size()) next_rows = row_count(ops.object(order[k]), ops);
    } while (k < order.size() && rows + next_rows <= kSegmentRows && !kept(k));
    std::span<const std::uint32_t> objects(order.data() + from, k - from);
    auto segment = std::make_shared<OpSegment>();
    for (std::uint32_t index : objects) segment->objects.emplace_back(index, ops.object(index).stamp);
    encode(*segment, [&](RowWriter& writer) { write_objects(ops, objects, writer); });
    next->ops.push_back(std::move(segment));
  }
  columns = std::move(next);
}

Bytes Document::Impl::encode(bool compress) const {
  update_columns();
  const auto& actors = s.ops.actors();
  std::vector<ActorId> actor_table;
  actor_table.reserve(actors.size());
  for (std::uint32_t index : actors.sorted()) actor_table.push_back(actors.bytes(index));
  std::vector<std::pair<ChangeHash, std::uint32_t>> sorted_heads;
  for (std::uint32_t h : s.heads) sorted_heads.emplace_back(s.changes[h].hash, h);
  std::sort(sorted_heads.begin(), sorted_heads.end());
  std::vector<ChangeHash> heads;
  std::vector<std::uint64_t> head_indexes;
  for (const auto& [hash, index] : sorted_heads) {
    heads.push_back(hash);
    head_indexes.push_back(index);
  }
  std::vector<EncodedColumn> change_columns, op_columns;
  join_columns(columns->changes, kChangeSpecs, change_columns);
  join_columns(columns->ops, kOpSpecs, op_columns);
  Bytes bytes = write_document(actor_table, heads, head_indexes, std::move(change_columns), std::move(op_columns),
                               compress);
  for (const Queued& q : s.queue) bytes.insert(bytes.end(), q.chunk.begin(), q.chunk.end());
  return bytes;
}

Heads Document::heads() const {
  Heads out;
  for (std::uint32_t h : impl_->s.heads) out.push_back(impl_->s.changes[h].hash);
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t Document::change_count() const { return impl_->s.changes.size(); }
std::size_t Document::op_count() const { return impl_->s.ops.op_count(); }
std::size_t Document::actor_count() const { return impl_->s.ops.actors().size(); }

namespace {

std::optional<Clock> clock_for(const State& s, const Heads* at) {
  if (!at) return std::nullopt;
  return s.clock_at(*at);
}

const Object* find_map(const OpSet& ops, const ObjId& id) {
  std::uint32_t index = ops.find_object(id);
  if (index == kNone || ops.object(index).is_sequence()) return nullptr;
  return &ops.object(index);
}

const Object* find_seq(const OpSet& ops, const ObjId& id) {
  std::uint32_t index = ops.find_object(id);
  if (index == kNone || !ops.object(index).is_sequence()) return nullptr;
  return &ops.object(index);
}

}  // namespace

std::optional<Entry> Document::get(const ObjId& obj, std::string_view key, const Heads* at) const {
  auto all = get_all(obj, key, at);
  if (all.empty()) return std::nullopt;
  return std::move(all.back());
}

std::vector<Entry> Document::get_all(const ObjId& obj, std::string_view key, const Heads* at) const {
  const OpSet& ops = impl_->s.ops;
  std::vector<Entry> out;
  const Object* map = find_map(ops, obj);
  if (!map) return out;
  auto clock = clock_for(impl_->s, at);
  const Clock* c = clock ? &*clock : nullptr;
  for (std::uint32_t index : ops.visible_at_key(*map, key, c)) out.push_back(ops.entry(ops.op(index), c));
  return out;
}

std::optional<Entry> Document::get(const ObjId& list, std::size_t index, const Heads* at) const {
  auto all = get_all(list, index, at);
  if (all.empty()) return std::nullopt;
  return std::move(all.back());
}

std::vector<Entry> Document::get_all(const ObjId& list, std::size_t index, const Heads* at) const {
  const OpSet& ops = impl_->s.ops;
  std::vector<Entry> out;
  const Object* seq = find_seq(ops, list);
  if (!seq) return out;
  auto clock = clock_for(impl_->s, at);
  const Clock* c = clock ? &*clock : nullptr;
  auto elems = ops.visible_elems(*seq, c);
  if (index >= elems.size()) return out;
  for (std::uint32_t op : ops.visible_in_elem(*seq, seq->elems[elems[index]], c)) out.push_back(ops.entry(ops.op(op), c));
  return out;
}

std::vector<std::string> Document::keys(const ObjId& obj, const Heads* at) const {
  const OpSet& ops = impl_->s.ops;
  std::vector<std::string> out;
  const Object* map = find_map(ops, obj);
  if (!map) return out;
  auto clock = clock_for(impl_->s, at);
  const Clock* c = clock ? &*clock : nullptr;
  const auto& props = map->props;
  for (std::size_t i = 0; i < props.size();) {
    const std::uint32_t key = props[i].key;
    bool shown = false;
    for (; i < props.size() && props[i].key == key; ++i) shown = shown || ops.visible(ops.op(props[i].op), c);
    if (shown) out.push_back(ops.key(key));
  }
  return out;
}

std::size_t Document::length(const ObjId& obj, const Heads* at) const {
  const OpSet& ops = impl_->s.ops;
  std::uint32_t index = ops.find_object(obj);
  if (index == kNone) return 0;
  const Object& o = ops.object(index);
  if (!o.is_sequence()) return keys(obj, at).size();
  auto clock = clock_for(impl_->s, at);
  return ops.visible_elems(o, clock ? &*clock : nullptr).size();
}

std::string Document::text(const ObjId& text, const Heads* at) const {
  const OpSet& ops = impl_->s.ops;
  std::string out;
  const Object* seq = find_seq(ops, text);
  if (!seq) return out;
  auto clock = clock_for(impl_->s, at);
  const Clock* c = clock ? &*clock : nullptr;
  for (std::uint32_t e : ops.visible_elems(*seq, c)) {
    auto visible = ops.visible_in_elem(*seq, seq->elems[e], c);
    const internal::Op& op = ops.op(visible.back());
    if (op.value.is_string()) {
      auto bytes = ops.value_bytes(op.value);
      out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  return out;
}

std::optional<ObjType> Document::object_type(const ObjId& obj) const {
  const OpSet& ops = impl_->s.ops;
  std::uint32_t index = ops.find_object(obj);
  if (index == kNone) return std::nullopt;
  switch (ops.object(index).type) {
    case Action::make_list:
      return ObjType::list;
    case Action::make_text:
      return ObjType::text;
    default:
      return ObjType::map;
  }
}

std::optional<Parent> Document::parent(const ObjId& obj) const {
  const OpSet& ops = impl_->s.ops;
  std::uint32_t index = ops.find_object(obj);
  if (index == kNone || index == 0) return std::nullopt;
  const Object& o = ops.object(index);
  const Object& parent = ops.object(o.parent);
  Parent out;
  out.obj = ops.actors().public_id(parent.id);
  if (!parent.is_sequence()) {
    out.prop = o.parent_key;
    return out;
  }
  const internal::Op& make = ops.op(o.make_op);
  Id elem_id = make.insert ? make.id : make.elem;
  std::size_t position = 0;
  for (std::uint32_t e = parent.first; e != kNone; e = parent.elems[e].next) {
    const internal::Elem& elem = parent.elems[e];
    if (ops.op(elem.op).id == elem_id) break;
    if (!ops.visible_in_elem(parent, elem, nullptr).empty()) ++position;
  }
  out.prop = position;
  return out;
}

Transaction Document::transaction() { return Transaction(*this); }

ChangeHash Document::empty_change(std::optional<std::string> message, std::int64_t time) {
  impl_->rollback();
  return impl_->commit(std::move(message), time);
}

ChangeHash Document::Impl::commit(std::optional<std::string> message, std::int64_t time) {
  changed();
  std::uint32_t author = s.ops.actors().intern(actor);
  Change change;
  change.actors.push_back(actor);
  std::vector<std::uint32_t> to_local(s.ops.actors().size(), 0);
  for (std::uint32_t i = 0; i < s.ops.actors().size(); ++i) {
    if (i == author) continue;
    to_local[i] = static_cast<std::uint32_t>(change.actors.size());
    change.actors.push_back(s.ops.actors().bytes(i));
  }
  auto raw = [&](Id id) { return RawOpId{id.counter, id.counter == 0 ? 0u : to_local[id.actor]}; };
  std::uint64_t seq = 1;
  std::uint32_t previous = author < s.last_change.size() ? s.last_change[author] : kNone;
  if (previous != kNone) seq = s.changes[previous].seq + 1;
  change.seq = seq;
  change.start_op = s.max_op + 1;
  change.time = time;
  // An empty message hashes as none, but the document keeps it as given.
  change.message = std::move(message);
  std::vector<std::uint32_t> deps(s.heads.begin(), s.heads.end());
  if (previous != kNone && !s.heads.contains(previous)) deps.push_back(previous);
  std::sort(deps.begin(), deps.end(),
            [&](std::uint32_t a, std::uint32_t b) { return s.changes[a].hash < s.changes[b].hash; });
  for (std::uint32_t d : deps) change.deps.push_back(s.changes[d].hash);
  for (const NewOp& op : pending) {
    ChangeOp cop;
    if (op.obj.counter != 0) cop.obj = raw(op.obj);
    if (const auto* key = std::get_if<std::string>(&op.key)) {
      cop.key.map_key = *key;
    } else {
      cop.key.elem = raw(std::get<Id>(op.key));
    }
    cop.insert = op.insert;
    cop.action = op.action;
    cop.value = op.value;
    for (Id p : op.pred) cop.pred.push_back(raw(p));
    change.ops.push_back(std::move(cop));
  }
  EncodedChange encoded = encode_change(change);
  ChangeRec rec;
  rec.hash = encoded.hash;
  rec.actor = author;
  rec.seq = seq;
  rec.start_op = change.start_op;
  rec.max_op = change.start_op + pending.size() - 1;
  rec.time = time;
  rec.message = change.message;
  rec.deps = std::move(deps);
  rec.chunk = std::move(encoded.chunk);
  // A local change cannot collide: its seq is fresh and its hash covers it.
  (void)s.record(std::move(rec));
  pending.clear();
  s.ops.end_recording();
  return encoded.hash;
}

std::expected<void, std::string> Document::merge(const Document& other) {
  if (this == &other) return {};
  if (impl_->s.ops.recording()) return std::unexpected(kTransactionOpen);
  impl_->changed();
  State& s = impl_->s;
  State::Mark mark = s.mark();
  auto run = [&]() -> std::expected<void, std::string> {
    for (const ChangeRec& rec : other.impl_->s.changes) {
      if (s.has(rec.hash)) continue;
      auto change = decode_change(chunk_contents(rec.chunk));
      if (!change) return std::unexpected(change.error());
      change->message = rec.message;  // an empty message survives, as in the source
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

std::expected<void, std::string> Document::apply(std::span<const std::uint8_t> bytes) {
  if (impl_->s.ops.recording()) return std::unexpected(kTransactionOpen);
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

std::vector<ChangeMeta> Document::changes() const {
  const State& s = impl_->s;
  std::vector<ChangeMeta> out;
  out.reserve(s.changes.size());
  for (const ChangeRec& rec : s.changes) {
    ChangeMeta meta;
    meta.hash = rec.hash;
    meta.actor = s.ops.actors().bytes(rec.actor);
    meta.seq = rec.seq;
    meta.start_op = rec.start_op;
    meta.max_op = rec.max_op;
    meta.time = rec.time;
    meta.message = rec.message;
    for (std::uint32_t d : rec.deps) meta.deps.push_back(s.changes[d].hash);
    out.push_back(std::move(meta));
  }
  return out;
}

std::vector<ChangeHash> Document::missing(std::span<const ChangeHash> hashes) const {
  std::vector<ChangeHash> out;
  for (const ChangeHash& h : hashes)
    if (!impl_->s.has(h)) out.push_back(h);
  return out;
}

std::expected<std::vector<ExpandedChange>, std::string> Document::changes_since(const Heads& heads) const {
  const State& s = impl_->s;
  auto seen = s.closure(heads);
  if (!seen) return std::unexpected(seen.error());
  std::vector<ExpandedChange> out;
  for (std::size_t c = 0; c < s.changes.size(); ++c) {
    if ((*seen)[c]) continue;
    const ChangeRec& rec = s.changes[c];
    auto change = decode_change(chunk_contents(rec.chunk));
    if (!change) return std::unexpected(change.error());
    auto named = [&](const RawOpId& id) {
      if (id.counter == 0) return OpId{};
      return OpId{id.counter, change->actors.at(id.actor)};
    };
    ExpandedChange expanded;
    expanded.meta.hash = rec.hash;
    expanded.meta.actor = s.ops.actors().bytes(rec.actor);
    expanded.meta.seq = rec.seq;
    expanded.meta.start_op = rec.start_op;
    expanded.meta.max_op = rec.max_op;
    expanded.meta.time = rec.time;
    expanded.meta.message = rec.message;
    for (std::uint32_t d : rec.deps) expanded.meta.deps.push_back(s.changes[d].hash);
    for (std::size_t i = 0; i < change->ops.size(); ++i) {
      const ChangeOp& cop = change->ops[i];
      ExpandedOp op;
      op.id = OpId{change->start_op + i, change->actors[0]};
      if (cop.obj) op.obj = named(*cop.obj);
      if (cop.key.map_key) {
        op.key = *cop.key.map_key;
      } else {
        op.key = named(cop.key.elem);
      }
      op.action = cop.action;
      op.insert = cop.insert;
      op.value = cop.value;
      for (const RawOpId& p : cop.pred) op.pred.push_back(named(p));
      expanded.ops.push_back(std::move(op));
    }
    out.push_back(std::move(expanded));
  }
  return out;
}

std::expected<std::vector<Bytes>, std::string> Document::change_chunks_since(const Heads& heads) const {
  const State& s = impl_->s;
  auto seen = s.closure(heads);
  if (!seen) return std::unexpected(seen.error());
  std::vector<Bytes> out;
  for (std::size_t c = 0; c < s.changes.size(); ++c)
    if (!(*seen)[c]) out.push_back(s.changes[c].chunk);
  return out;
}

// ---------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Document& doc) : doc_(&doc), open_(true) {}

Transaction::Transaction(Transaction&& other) noexcept : doc_(other.doc_), open_(other.open_) { other.open_ = false; }

Transaction::~Transaction() {
  if (open_) rollback();
}

const Document& Transaction::document() const { return *doc_; }

std::size_t Transaction::pending_ops() const { return open_ ? doc_->impl_->pending.size() : 0; }

std::optional<ChangeHash> Transaction::commit(std::optional<std::string> message, std::int64_t time) {
  if (!open_) return std::nullopt;
  open_ = false;
  auto& impl = *doc_->impl_;
  if (impl.pending.empty()) {
    impl.rollback();
    return std::nullopt;
  }
  return impl.commit(std::move(message), time);
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  doc_->impl_->rollback();
}

namespace {

Action make_action(ObjType type) {
  switch (type) {
    case ObjType::list:
      return Action::make_list;
    case ObjType::text:
      return Action::make_text;
    case ObjType::map:
      break;
  }
  return Action::make_map;
}

}  // namespace

// Shared by the transaction's edits: where an edit lands and what it replaces.
struct Transaction::Target {
  Id obj;
  std::variant<std::string, Id> key;
  std::vector<Id> pred;
  std::vector<Id> counters;  // the visible counter ops among pred
  std::optional<ScalarValue> current;  // the winning value, when a scalar
};

namespace {

std::optional<ScalarValue> scalar_of(const OpSet& ops, const std::vector<std::uint32_t>& visible) {
  if (visible.empty()) return std::nullopt;
  Entry entry = ops.entry(ops.op(visible.back()), nullptr);
  if (const auto* value = std::get_if<ScalarValue>(&entry.value.content)) return *value;
  return std::nullopt;
}

// Fills a write target's predecessors, counters and current value from the
// ops visible at its key or element.
template <class Target>
void fill_target(const OpSet& ops, const std::vector<std::uint32_t>& visible, Target& target) {
  for (std::uint32_t i : visible) {
    target.pred.push_back(ops.op(i).id);
    if (ops.op(i).value.is_counter()) target.counters.push_back(ops.op(i).id);
  }
  target.current = scalar_of(ops, visible);
}

}  // namespace

std::expected<Transaction::Target, std::string> Transaction::map_target(const ObjId& obj, std::string_view key) {
  if (!open_) return std::unexpected("The transaction is closed.");
  const OpSet& ops = doc_->impl_->s.ops;
  std::uint32_t index = ops.find_object(obj);
  if (index == kNone) return std::unexpected("The object does not exist.");
  const Object& o = ops.object(index);
  if (o.is_sequence()) return std::unexpected("The object is not a map.");
  Target target{o.id, std::string(key), {}, {}, {}};
  fill_target(ops, ops.visible_at_key(o, key, nullptr), target);
  return target;
}

std::expected<Transaction::Target, std::string> Transaction::list_target(const ObjId& list, std::size_t index,
                                                                         bool inserting) {
  if (!open_) return std::unexpected("The transaction is closed.");
  const OpSet& ops = doc_->impl_->s.ops;
  std::uint32_t obj_index = ops.find_object(list);
  if (obj_index == kNone) return std::unexpected("The object does not exist.");
  const Object& o = ops.object(obj_index);
  if (!o.is_sequence()) return std::unexpected("The object is not a list.");
  auto elems = ops.visible_elems(o, nullptr);
  if (index > elems.size() || (!inserting && index == elems.size()))
    return std::unexpected("The list index is out of range.");
  Target target{o.id, Id{}, {}, {}, {}};
  if (inserting) {
    if (index > 0) target.key = ops.op(o.elems[elems[index - 1]].op).id;
    return target;
  }
  const internal::Elem& elem = o.elems[elems[index]];
  target.key = ops.op(elem.op).id;
  fill_target(ops, ops.visible_in_elem(o, elem, nullptr), target);
  return target;
}

std::expected<Id, std::string> Transaction::write(Target target, Action action, bool insert, ScalarValue value,
                                                  std::vector<Id> pred) {
  // Writing the value that already wins changes nothing but the conflicts:
  // the losing values are deleted, and with none there is no op at all.
  if (action == Action::set && !insert && target.current && *target.current == value) {
    if (pred.size() <= 1) return Id{};
    pred.pop_back();
    action = Action::del;
    value = Null{};
  }
  auto& impl = *doc_->impl_;
  NewOp op;
  op.id = impl.next_id();
  op.obj = target.obj;
  op.key = std::move(target.key);
  op.insert = insert;
  op.action = action;
  op.value = std::move(value);
  op.pred = std::move(pred);
  Id id = op.id;
  if (auto done = impl.apply_local(std::move(op)); !done) return std::unexpected(done.error());
  return id;
}

std::expected<void, std::string> Transaction::put(const ObjId& obj, std::string_view key, ScalarValue value) {
  auto target = map_target(obj, key);
  if (!target) return std::unexpected(target.error());
  auto pred = target->pred;
  auto id = write(std::move(*target), Action::set, false, std::move(value), std::move(pred));
  if (!id) return std::unexpected(id.error());
  return {};
}

std::expected<ObjId, std::string> Transaction::put_object(const ObjId& obj, std::string_view key, ObjType type) {
  auto target = map_target(obj, key);
  if (!target) return std::unexpected(target.error());
  auto pred = target->pred;
  auto id = write(std::move(*target), make_action(type), false, Null{}, std::move(pred));
  if (!id) return std::unexpected(id.error());
  return doc_->impl_->s.ops.actors().public_id(*id);
}

std::expected<void, std::string> Transaction::remove(const ObjId& obj, std::string_view key) {
  auto target = map_target(obj, key);
  if (!target) return std::unexpected(target.error());
  if (target->pred.empty()) return {};
  auto pred = target->pred;
  auto id = write(std::move(*target), Action::del, false, Null{}, std::move(pred));
  if (!id) return std::unexpected(id.error());
  return {};
}

std::expected<void, std::string> Transaction::increment(const ObjId& obj, std::string_view key, std::int64_t by) {
  auto target = map_target(obj, key);
  if (!target) return std::unexpected(target.error());
  if (target->counters.empty()) return std::unexpected("The value is not a counter.");
  auto pred = target->counters;
  auto id = write(std::move(*target), Action::inc, false, ScalarValue{by}, std::move(pred));
  if (!id) return std::unexpected(id.error());
  return {};
}

std::expected<void, std::string> Transaction::insert(const ObjId& list, std::size_t index, ScalarValue value) {
  auto target = list_target(list, index, true);
  if (!target) return std::unexpected(target.error());
  auto id = write(std::move(*target), Action::set, true, std::move(value), {});
  if (!id) return std::unexpected(id.error());
  return {};
}

std::expected<ObjId, std::string> Transaction::insert_object(const ObjId& list, std::size_t index, ObjType type) {
  auto target = list_target(list, index, true);
  if (!target) return std::unexpected(target.error());
  auto id = write(std::move(*target), make_action(type), true, Null{}, {});
  if (!id) return std::unexpected(id.error());
  return doc_->impl_->s.ops.actors().public_id(*id);
}

std::expected<void, std::string> Transaction::put(const ObjId& list, std::size_t index, ScalarValue value) {
  auto target = list_target(list, index, false);
  if (!target) return std::unexpected(target.error());
  auto pred = target->pred;
  auto id = write(std::move(*target), Action::set, false, std::move(value), std::move(pred));
  if (!id) return std::unexpected(id.error());
  return {};
}

std::expected<void, std::string> Transaction::remove(const ObjId& list, std::size_t index) {
  auto target = list_target(list, index, false);
  if (!target) return std::unexpected(target.error());
  auto pred = target->pred;
  auto id = write(std::move(*target), Action::del, false, Null{}, std::move(pred));
  if (!id) return std::unexpected(id.error());
  return {};
}

std::expected<void, std::string> Transaction::increment(const ObjId& list, std::size_t index, std::int64_t by) {
  auto target = list_target(list, index, false);
  if (!target) return std::unexpected(target.error());
  if (target->counters.empty()) return std::unexpected("The value is not a counter.");
  auto pred = target->counters;
  auto id = write(std::move(*target), Action::inc, false, ScalarValue{by}, std::move(pred));
  if (!id) return std::unexpected(id.error());
  return {};
}

std::expected<void, std::string> Transaction::splice_text(const ObjId& text, std::size_t pos, std::size_t del,
                                                          std::string_view insert) {
  if (!open_) return std::unexpected("The transaction is closed.");
  auto points = code_points(insert);
  if (!points) return std::unexpected(points.error());
  const OpSet& ops = doc_->impl_->s.ops;
  std::uint32_t obj_index = ops.find_object(text);
  if (obj_index == kNone) return std::unexpected("The object does not exist.");
  const Object& o = ops.object(obj_index);
  if (!o.is_sequence()) return std::unexpected("The object is not a text.");
  // One walk of the text finds both ends of the range.
  const std::vector<std::uint32_t> elems = ops.visible_elems(o, nullptr);
  if (pos > elems.size() || del > elems.size() - pos) return std::unexpected("The text range is out of range.");
  std::vector<Target> removed;
  removed.reserve(del);
  for (std::size_t k = 0; k < del; ++k) {
    const internal::Elem& elem = o.elems[elems[pos + k]];
    removed.push_back(Target{o.id, ops.op(elem.op).id, {}, {}, {}});
    fill_target(ops, ops.visible_in_elem(o, elem, nullptr), removed.back());
  }
  const Id obj = o.id;
  std::variant<std::string, Id> key = pos > 0 ? ops.op(o.elems[elems[pos - 1]].op).id : Id{};
  // Inserts come first, as the reference orders them, then the deletes of
  // the elements that now follow them.
  for (std::string& point : *points) {
    auto id = write(Target{obj, key, {}, {}, {}}, Action::set, true, ScalarValue{std::move(point)}, {});
    if (!id) return std::unexpected(id.error());
    key = *id;
  }
  for (Target& target : removed) {
    auto pred = target.pred;
    if (auto id = write(std::move(target), Action::del, false, Null{}, std::move(pred)); !id)
      return std::unexpected(id.error());
  }
  return {};
}

}  // namespace orvel::crdt
