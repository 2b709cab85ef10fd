#include "crdt/document_chunk.h"

#include <sys/mman.h>

#include <algorithm>
#include <unordered_map>

#include "crdt/chunk.h"
#include "crdt/columns.h"
#include "crdt/leb128.h"

namespace orvel::crdt {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

constexpr std::size_t kCompressThreshold = 256;

// Large row arrays are written once, front to back: backing them with huge
// pages spares the kernel most page faults (a large document's rows take
// hundreds of megabytes). Only whole 2 MiB pages inside the block qualify.
void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Column data as read: views into the chunk, or into inflated copies kept in
// `storage`.
std::expected<std::vector<Column>, std::string> take_columns(ByteReader& in, const std::vector<ColumnMeta>& metas,
                                                             std::vector<Bytes>& storage, std::size_t& budget) {
  std::vector<Column> columns;
  columns.reserve(metas.size());
  for (const ColumnMeta& meta : metas) {
    auto data = in.take(meta.length);
    if (!data) return fail("The document ends inside its column data.");
    if (meta.spec & kDeflateBit) {
      auto inflated = inflate_raw(*data, budget);
      if (!inflated) return fail(std::move(inflated.error()));
      budget -= inflated->size();
      storage.push_back(std::move(*inflated));
      columns.push_back({meta.spec & ~kDeflateBit, storage.back()});
    } else {
      columns.push_back({meta.spec, *data});
    }
  }
  return columns;
}

std::expected<std::vector<DocChange>, std::string> decode_changes(std::span<const Column> columns,
                                                                  std::size_t actor_count,
                                                                  std::uint64_t& budget) {
  RleDecoder<std::uint64_t> actor(find_column(columns, spec::kChangeActor));
  DeltaDecoder seq(find_column(columns, spec::kChangeSeq));
  DeltaDecoder max_op(find_column(columns, spec::kChangeMaxOp));
  DeltaDecoder time(find_column(columns, spec::kChangeTime));
  RleDecoder<std::string_view> message(find_column(columns, spec::kChangeMessage));
  RleDecoder<std::uint64_t> dep_count(find_column(columns, spec::kDepsGroup));
  DeltaDecoder dep_index(find_column(columns, spec::kDepsIndex));
  ValueDecoder extra(find_column(columns, spec::kExtraMeta), find_column(columns, spec::kExtraRaw));

  auto rows = actor.count(budget);
  if (!rows) return fail(std::move(rows.error()));
  if (*rows > budget) return fail("The document holds more changes than its size allows.");
  budget -= *rows;
  std::vector<DocChange> changes;
  changes.reserve(static_cast<std::size_t>(*rows));
  advise_huge_pages(changes.data(), changes.capacity() * sizeof(DocChange));
  std::vector<std::uint64_t> last_seq(actor_count, 0);
  for (std::size_t row = 0; row < *rows; ++row) {
    DocChange& change = changes.emplace_back();
    auto a = actor.next();
    if (!a) return fail(std::move(a.error()));
    if (!*a || **a >= actor_count) return fail("A change refers to an actor that is not in the actor table.");
    change.actor = static_cast<std::uint32_t>(**a);
    auto s = seq.next();
    if (!s) return fail(std::move(s.error()));
    if (!*s || **s <= 0) return fail("A change has no valid sequence number.");
    change.seq = static_cast<std::uint64_t>(**s);
    if (change.seq <= last_seq[change.actor]) return fail("The changes are out of order: an actor's sequence numbers do not ascend.");
    last_seq[change.actor] = change.seq;
    auto m = max_op.next();
    if (!m) return fail(std::move(m.error()));
    if (!*m || **m < 0 || static_cast<std::uint64_t>(**m) > kMaxCounter) {
      return fail("A change's last operation counter is out of range (it must fit in 32 bits).");
    }
    change.max_op = static_cast<std::uint64_t>(**m);
    auto t = time.next();
    if (!t) return fail(std::move(t.error()));
    if (!*t) return fail("A change has no time.");
    change.time = **t;
    auto msg = message.next();
    if (!msg) return fail(std::move(msg.error()));
    if (*msg) change.message.emplace(**msg);  // "" stays apart from none, as stored
    auto n = dep_count.next();
    if (!n) return fail(std::move(n.error()));
    std::uint64_t deps = n->value_or(0);
    if (deps > row) return fail("A change has more dependencies than there are earlier changes.");
    if (deps > budget) return fail("The document holds more dependencies than its size allows.");
    budget -= deps;
    change.deps.reserve(static_cast<std::size_t>(deps));
    for (std::uint64_t i = 0; i < deps; ++i) {
      auto d = dep_index.next();
      if (!d) return fail(std::move(d.error()));
      if (!*d || **d < 0 || static_cast<std::uint64_t>(**d) >= row) {
        return fail("The changes are out of order: a change depends on one that does not come before it.");
      }
      change.deps.push_back(static_cast<std::uint64_t>(**d));
    }
    auto x = extra.next();
    if (!x) return fail(std::move(x.error()));
    if (auto* bytes = std::get_if<Bytes>(&*x)) {
      change.extra = std::move(*bytes);
    } else if (!std::holds_alternative<Null>(*x)) {
      return fail("A change's extra bytes are not stored as bytes.");
    }
  }
  if (!actor.done() || !seq.done() || !max_op.done() || !time.done() || !message.done() || !dep_count.done() ||
      !dep_index.done() || !extra.done()) {
    return fail("A change column holds more values than the document has changes.");
  }
  return changes;
}

std::expected<std::vector<DocOp>, std::string> decode_ops(std::span<const Column> columns, std::size_t actor_count,
                                                          std::uint64_t& budget) {
  SharedOpDecoder shared(columns);
  RleDecoder<std::uint64_t> id_actor(find_column(columns, spec::kIdActor));
  DeltaDecoder id_counter(find_column(columns, spec::kIdCounter));
  RleDecoder<std::uint64_t> succ_count(find_column(columns, spec::kSuccGroup));
  RleDecoder<std::uint64_t> succ_actor(find_column(columns, spec::kSuccActor));
  DeltaDecoder succ_counter(find_column(columns, spec::kSuccCounter));

  auto rows = shared.count_rows(budget);
  if (!rows) return fail(std::move(rows.error()));
  if (*rows > budget) return fail("The document holds more operations than its size allows.");
  budget -= *rows;
  // Each row is made just before it is filled: sizing the vector up front
  // would first write every row once more, out of cache.
  std::vector<DocOp> ops;
  ops.reserve(static_cast<std::size_t>(*rows));
  advise_huge_pages(ops.data(), ops.capacity() * sizeof(DocOp));
  for (std::uint64_t row = 0; row < *rows; ++row) {
    DocOp& op = ops.emplace_back();
    auto ok = shared.next(actor_count, op.obj, op.key, op.insert, op.action, op.value, op.expand, op.mark_name);
    if (!ok) return fail(std::move(ok.error()));
    auto id = read_op_id(id_actor, id_counter, actor_count);
    if (!id) return fail(std::move(id.error()));
    op.id = *id;
    auto n = succ_count.next();
    if (!n) return fail(std::move(n.error()));
    std::uint64_t count = n->value_or(0);
    if (count > budget) return fail("The document holds more successors than its size allows.");
    budget -= count;
    if (count <= 64) op.succ.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      auto s = read_op_id(succ_actor, succ_counter, actor_count);
      if (!s) return fail(std::move(s.error()));
      op.succ.push_back(*s);
    }
  }
  if (!shared.done() || !id_actor.done() || !id_counter.done() || !succ_count.done() || !succ_actor.done() ||
      !succ_counter.done()) {
    return fail("An operation column holds more values than the document has operations.");
  }
  return ops;
}

}  // namespace

std::expected<DocumentChunk, std::string> decode_document(std::span<const std::uint8_t> contents) {
  ByteReader in(contents);
  DocumentChunk doc;

  auto actor_count = in.uleb();
  if (!actor_count) return fail(std::move(actor_count.error()));
  if (*actor_count > in.remaining()) return fail("The document's actor table is truncated.");
  doc.actors.reserve(static_cast<std::size_t>(*actor_count));
  for (std::uint64_t i = 0; i < *actor_count; ++i) {
    auto actor = in.prefixed();
    if (!actor) return fail(std::move(actor.error()));
    doc.actors.emplace_back(actor->begin(), actor->end());
    if (i > 0 && !(doc.actors[i - 1] < doc.actors[i])) return fail("The document's actor table is not sorted and unique.");
  }

  auto head_count = in.uleb();
  if (!head_count) return fail(std::move(head_count.error()));
  if (*head_count > in.remaining() / 32) return fail("The document's heads are truncated.");
  doc.heads.resize(static_cast<std::size_t>(*head_count));
  for (ChangeHash& head : doc.heads) {
    auto bytes = in.take(32);
    std::copy(bytes->begin(), bytes->end(), head.bytes.begin());
  }

  auto change_metas = read_column_metadata(in, in.remaining());
  if (!change_metas) return fail(std::move(change_metas.error()));
  auto op_metas = read_column_metadata(in, in.remaining());
  if (!op_metas) return fail(std::move(op_metas.error()));
  std::vector<Bytes> inflated;
  inflated.reserve(change_metas->size() + op_metas->size());
  std::size_t inflate_budget = kMaxInflatedSize;
  auto change_columns = take_columns(in, *change_metas, inflated, inflate_budget);
  if (!change_columns) return fail(std::move(change_columns.error()));
  auto op_columns = take_columns(in, *op_metas, inflated, inflate_budget);
  if (!op_columns) return fail(std::move(op_columns.error()));

  std::uint64_t budget = max_rows_for(contents.size());
  auto changes = decode_changes(*change_columns, doc.actors.size(), budget);
  if (!changes) return fail(std::move(changes.error()));
  doc.changes = std::move(*changes);
  auto ops = decode_ops(*op_columns, doc.actors.size(), budget);
  if (!ops) return fail(std::move(ops.error()));
  doc.ops = std::move(*ops);

  if (!in.empty()) {
    doc.head_indexes.reserve(doc.heads.size());
    for (std::size_t i = 0; i < doc.heads.size(); ++i) {
      auto index = in.uleb();
      if (!index) return fail("The document's head indexes are unreadable: " + index.error());
      if (*index >= doc.changes.size()) return fail("A head index is beyond the last change.");
      doc.head_indexes.push_back(*index);
    }
    if (!in.empty()) return fail("The document chunk has bytes after its head indexes.");
  }
  return doc;
}

void DocumentEncoder::add_change(std::uint32_t actor, std::uint64_t seq, std::uint64_t max_op, std::int64_t time,
                                 const std::optional<std::string>& message, std::size_t dep_count,
                                 std::span<const std::uint8_t> extra) {
  change_actor_.append(actor);
  seq_.append(static_cast<std::int64_t>(seq));
  max_op_.append(static_cast<std::int64_t>(max_op));
  time_.append(time);
  if (message) {
    message_.append(std::string_view(*message));
  } else {
    message_.append_null();
  }
  dep_count_.append(dep_count);
  // Stored as a bytes value (type code 7).
  extra_raw_.insert(extra_raw_.end(), extra.begin(), extra.end());
  extra_meta_.append(static_cast<std::uint64_t>(extra.size()) << 4 | 7);
}

Bytes DocumentEncoder::finish(std::span<const ActorId> actors, std::span<const ChangeHash> heads,
                              std::span<const std::uint64_t> head_indexes, bool compress) && {
  std::vector<EncodedColumn> change_columns, op_columns;
  change_columns.reserve(9);
  change_columns.push_back({spec::kChangeActor, std::move(change_actor_).finish()});
  change_columns.push_back({spec::kChangeSeq, std::move(seq_).finish()});
  change_columns.push_back({spec::kChangeMaxOp, std::move(max_op_).finish()});
  change_columns.push_back({spec::kChangeTime, std::move(time_).finish()});
  change_columns.push_back({spec::kChangeMessage, std::move(message_).finish()});
  change_columns.push_back({spec::kDepsGroup, std::move(dep_count_).finish()});
  change_columns.push_back({spec::kDepsIndex, std::move(dep_index_).finish()});
  change_columns.push_back({spec::kExtraMeta, std::move(extra_meta_).finish()});
  change_columns.push_back({spec::kExtraRaw, std::move(extra_raw_)});

  op_columns.reserve(16);
  std::move(shared_).finish(op_columns);
  op_columns.push_back({spec::kIdActor, std::move(id_actor_).finish()});
  op_columns.push_back({spec::kIdCounter, std::move(id_counter_).finish()});
  op_columns.push_back({spec::kSuccGroup, std::move(succ_count_).finish()});
  op_columns.push_back({spec::kSuccActor, std::move(succ_actor_).finish()});
  op_columns.push_back({spec::kSuccCounter, std::move(succ_counter_).finish()});
  return write_document(actors, heads, head_indexes, std::move(change_columns), std::move(op_columns), compress);
}

void DocumentEncoder::finish_written(std::vector<WrittenColumn>& change_columns,
                                     std::vector<WrittenColumn>& op_columns) {
  change_columns.push_back(written_column(spec::kChangeActor, change_actor_));
  change_columns.push_back(written_column(spec::kChangeSeq, seq_));
  change_columns.push_back(written_column(spec::kChangeMaxOp, max_op_));
  change_columns.push_back(written_column(spec::kChangeTime, time_));
  change_columns.push_back(written_column(spec::kChangeMessage, message_));
  change_columns.push_back(written_column(spec::kDepsGroup, dep_count_));
  change_columns.push_back(written_column(spec::kDepsIndex, dep_index_));
  change_columns.push_back(written_column(spec::kExtraMeta, extra_meta_));
  change_columns.push_back({spec::kExtraRaw, extra_raw_, 0, 0});
  shared_.finish_written(op_columns);
  op_columns.push_back(written_column(spec::kIdActor, id_actor_));
  op_columns.push_back(written_column(spec::kIdCounter, id_counter_));
  op_columns.push_back(written_column(spec::kSuccGroup, succ_count_));
  op_columns.push_back(written_column(spec::kSuccActor, succ_actor_));
  op_columns.push_back(written_column(spec::kSuccCounter, succ_counter_));
}

void DocumentEncoder::clear() {
  change_actor_.clear();
  seq_.clear();
  max_op_.clear();
  time_.clear();
  message_.clear();
  dep_count_.clear();
  dep_index_.clear();
  extra_meta_.clear();
  extra_raw_.clear();
  shared_.clear({});
  id_actor_.clear();
  id_counter_.clear();
  succ_count_.clear();
  succ_actor_.clear();
  succ_counter_.clear();
}

Bytes write_document(std::span<const ActorId> actors, std::span<const ChangeHash> heads,
                     std::span<const std::uint64_t> head_indexes, std::vector<EncodedColumn> change_columns,
                     std::vector<EncodedColumn> op_columns, bool compress) {
  std::size_t data_size = 0;
  for (auto* columns : {&change_columns, &op_columns}) {
    prune_and_sort(*columns);
    for (EncodedColumn& c : *columns) {
      if (compress && c.data.size() >= kCompressThreshold) {
        c.data = deflate_raw(c.data);
        c.spec |= kDeflateBit;
      }
      data_size += c.data.size();
    }
  }

  std::size_t length = uleb_size(actors.size()) + uleb_size(heads.size()) + 32 * heads.size() +
                       uleb_size(change_columns.size()) + uleb_size(op_columns.size()) + data_size;
  for (const ActorId& actor : actors) length += uleb_size(actor.size()) + actor.size();
  for (const auto* columns : {&change_columns, &op_columns}) {
    for (const EncodedColumn& c : *columns) length += uleb_size(c.spec) + uleb_size(c.data.size());
  }
  for (std::uint64_t index : head_indexes) length += uleb_size(index);

  // Written in place: the document is the largest thing a save makes.
  Bytes out;
  std::size_t start = begin_chunk(out, ChunkType::document, length);
  put_uleb(out, actors.size());
  for (const ActorId& actor : actors) {
    put_uleb(out, actor.size());
    out.insert(out.end(), actor.begin(), actor.end());
  }
  put_uleb(out, heads.size());
  for (const ChangeHash& head : heads) out.insert(out.end(), head.bytes.begin(), head.bytes.end());
  write_column_metadata(out, change_columns);
  write_column_metadata(out, op_columns);
  write_column_data(out, change_columns);
  write_column_data(out, op_columns);
  for (std::uint64_t index : head_indexes) put_uleb(out, index);
  end_chunk(out, start);
  return out;
}

Bytes encode_document(const DocumentChunk& doc, bool compress) {
  DocumentEncoder out;
  for (const DocChange& c : doc.changes) {
    out.add_change(c.actor, c.seq, c.max_op, c.time, c.message, c.deps.size(), c.extra);
    for (std::uint64_t d : c.deps) out.add_dep(d);
  }
  for (const DocOp& op : doc.ops) {
    out.add_op(op.obj ? &*op.obj : nullptr, op.key.map_key ? &*op.key.map_key : nullptr, op.key.elem, op.id,
               op.insert, op.action, op.value, op.expand, op.mark_name ? &*op.mark_name : nullptr, op.succ.size());
    for (const RawOpId& s : op.succ) out.add_succ(s);
  }
  return std::move(out).finish(doc.actors, doc.heads, doc.head_indexes, compress);
}

namespace {

// Operation ids (counter << 32 | actor, never 0) to op numbers: open
// addressing in a power-of-two table, far cheaper per lookup than a node map.
class IdIndex {
 public:
  explicit IdIndex(std::size_t n) {
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
  }
  // Where `key` sits, inserted with `fresh` if absent; see value().
  std::uint32_t emplace(std::uint64_t key, std::uint32_t fresh) {
    for (std::size_t i = hash(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == key) return static_cast<std::uint32_t>(i);
      if (s.key == 0) {
        s = {key, fresh};
        return static_cast<std::uint32_t>(i);
      }
    }
  }
  std::uint32_t& value(std::uint32_t at) { return slots_[at].value; }
  void prefetch_at(std::uint32_t at) const { __builtin_prefetch(&slots_[at]); }
  void prefetch(std::uint64_t key) const { __builtin_prefetch(&slots_[hash(key)]); }
  std::uint32_t* find(std::uint64_t key) {
    for (std::size_t i = hash(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == key) return &s.value;
      if (s.key == 0) return nullptr;
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = 0;
  };
  std::size_t hash(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> 32) & mask_;
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Rebuilds the change chunks of a document chunk, a phase at a time. Each
// phase fills compact arrays for the next; a failing phase gives the
// sentence the whole rebuild refuses with.
class ChangeRebuilder {
 public:
  explicit ChangeRebuilder(const DocumentChunk& doc)
      : doc_(doc), actor_count_(doc.actors.size()), stored_(doc.ops.size()), change_count_(doc.changes.size()) {}

  std::expected<std::vector<RebuiltChange>, std::string> run(bool keep_ops) && {
    if (auto ok = index_changes(); !ok) return std::unexpected(ok.error());
    if (auto ok = read_ops(); !ok) return std::unexpected(ok.error());
    resolve_successors();
    if (auto ok = place_deletes(); !ok) return std::unexpected(ok.error());
    group_references();
    if (auto ok = number_ops(); !ok) return std::unexpected(ok.error());
    if (auto ok = write_changes(keep_ops); !ok) return std::unexpected(ok.error());
    if (auto ok = check_heads(); !ok) return std::unexpected(ok.error());
    return std::move(out_);
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static std::uint64_t key_of(const RawOpId& id) { return id.counter << 32 | id.actor; }
  static RawOpId id_from_key(std::uint64_t key) {
    return RawOpId{key >> 32, static_cast<std::uint32_t>(key & 0xffffffff)};
  }

  // Each actor's changes in seq order; an op goes to the first of its
  // actor's changes whose max op reaches the op's counter.
  std::expected<void, std::string> index_changes() {
    rows_of_.resize(actor_count_);
    for (std::size_t row = 0; row < change_count_; ++row) {
      const DocChange& c = doc_.changes[row];
      if (c.actor >= actor_count_) return fail("A change refers to an actor that is not in the actor table.");
      auto& rows = rows_of_[c.actor];
      if (!rows.empty()) {
        const DocChange& prev = doc_.changes[rows.back()];
        if (c.seq <= prev.seq) return fail("The changes are out of order: an actor's sequence numbers do not ascend.");
        if (c.max_op < prev.max_op) return fail("An actor's later change ends before its earlier one.");
      }
      rows.push_back(static_cast<std::uint32_t>(row));
    }
    return {};
  }

  // Neighbouring ops mostly share a change, so the last one found is tried
  // first: it holds the counters (low, high] of its actor.
  std::uint32_t owner_of(const RawOpId& id) {
    if (id.actor != last_actor_ || id.counter <= low_ || id.counter > high_) {
      const auto& rows = rows_of_[id.actor];
      auto it = std::partition_point(rows.begin(), rows.end(),
                                     [&](std::uint32_t row) { return doc_.changes[row].max_op < id.counter; });
      if (it == rows.end()) return kNone;
      last_actor_ = id.actor;
      last_row_ = *it;
      high_ = doc_.changes[*it].max_op;
      low_ = it == rows.begin() ? 0 : doc_.changes[*(it - 1)].max_op;
    }
    return last_row_;
  }

  // Operations are numbered: the stored ones first (0..stored-1), then the
  // deletes that survive only as successors. The rows are large and read
  // once here into compact arrays: each op's id and change, the ops with
  // successors, and which actors each change's objects and keys name.
  std::expected<void, std::string> read_ops() {
    if (stored_ >= kNone) return fail("The document holds too many operations.");
    keys_.resize(stored_);
    owner_.resize(stored_);
    for (std::uint32_t i = 0; i < stored_; ++i) {
      const DocOp& d = doc_.ops[i];
      if (d.id.actor >= actor_count_ || d.id.counter == 0 || d.id.counter > kMaxCounter) {
        return fail("An operation id is out of range.");
      }
      const std::uint32_t row = owner_of(d.id);
      if (row == kNone) return fail("An operation belongs to none of the document's changes.");
      keys_[i] = key_of(d.id);
      owner_[i] = row;
      const std::uint32_t author = doc_.changes[row].actor;
      auto refer = [&](std::uint32_t a) {
        const std::uint64_t ref = std::uint64_t{row} << 32 | a;
        if (a != author && (refs_.empty() || refs_.back() != ref)) refs_.push_back(ref);
      };
      if (d.obj) refer(d.obj->actor);
      if (!d.key.map_key && d.key.elem.counter != 0) refer(d.key.elem.actor);
      if (!d.succ.empty()) {
        for (const RawOpId& s : d.succ) {
          if (s.actor >= actor_count_ || s.counter == 0 || s.counter > kMaxCounter) {
            return fail("A successor id is out of range.");
          }
          succ_keys_.push_back(key_of(s));
        }
        with_succ_.push_back(i);
      }
    }
    succ_total_ = succ_keys_.size();
    if (stored_ + succ_total_ >= kNone) return fail("The document holds too many operations.");
    return {};
  }

  // Finds the op each successor id names, or makes it a delete: one known
  // by its id and the op it deletes (first listed), which gives its object
  // and key. Then lists every op's predecessors in one array: op i's are at
  // pred_ids_[pred_start_[i] .. pred_start_[i + 1]), in the order listed.
  void resolve_successors() {
    // Only successor ids need a lookup, so index just those, remembering
    // where each landed. Lookups miss the cache at random: fetch ahead.
    constexpr std::size_t kAhead = 16;
    IdIndex by_id(succ_total_);
    std::vector<std::uint32_t> succ_at(succ_total_);
    for (std::size_t k = 0; k < succ_total_; ++k) {
      if (k + kAhead < succ_total_) by_id.prefetch(succ_keys_[k + kAhead]);
      succ_at[k] = by_id.emplace(succ_keys_[k], kNone);
    }
    if (succ_total_ > 0) {
      for (std::uint32_t i = 0; i < stored_; ++i) {
        if (i + kAhead < stored_) by_id.prefetch(keys_[i + kAhead]);
        if (std::uint32_t* target = by_id.find(keys_[i])) *target = i;
      }
    }
    std::vector<std::uint32_t> succ_target;
    succ_target.reserve(succ_total_);
    for (std::uint32_t i : with_succ_) {
      for (std::size_t j = 0; j < doc_.ops[i].succ.size(); ++j) {
        const std::size_t k = succ_target.size();
        if (k + kAhead < succ_total_) by_id.prefetch_at(succ_at[k + kAhead]);
        std::uint32_t& target = by_id.value(succ_at[k]);
        if (target == kNone) {
          target = static_cast<std::uint32_t>(stored_ + deletes_.size());
          deletes_.push_back({id_from_key(succ_keys_[k]), i});
        }
        succ_target.push_back(target);
      }
    }
    std::vector<std::uint32_t>().swap(succ_at);
    std::vector<std::uint64_t>().swap(succ_keys_);
    total_ = stored_ + deletes_.size();
    pred_start_.assign(total_ + 1, 0);
    for (std::uint32_t t : succ_target) ++pred_start_[t + 1];
    for (std::size_t i = 0; i < total_; ++i) pred_start_[i + 1] += pred_start_[i];
    pred_ids_.resize(succ_total_);
    std::vector<std::uint32_t> fill(pred_start_.begin(), pred_start_.end() - 1);
    std::size_t k = 0;
    for (std::uint32_t i : with_succ_) {
      const RawOpId id = doc_.ops[i].id;
      for (std::size_t j = 0; j < doc_.ops[i].succ.size(); ++j) pred_ids_[fill[succ_target[k++]]++] = id;
    }
  }

  // Gives each delete its change, and notes the actors that deletes and
  // predecessors name.
  std::expected<void, std::string> place_deletes() {
    keys_.reserve(total_);
    owner_.reserve(total_);
    for (const Delete& del : deletes_) {
      const std::uint32_t row = owner_of(del.id);
      if (row == kNone) return fail("An operation belongs to none of the document's changes.");
      keys_.push_back(key_of(del.id));
      owner_.push_back(row);
      // A delete of an inserted element names that element.
      const DocOp& d = doc_.ops[del.target];
      const std::uint32_t author = doc_.changes[row].actor;
      if (d.obj && d.obj->actor != author) refs_.push_back(std::uint64_t{row} << 32 | d.obj->actor);
      const RawOpId elem = d.insert ? d.id : d.key.elem;
      if (!d.key.map_key && elem.counter != 0 && elem.actor != author) {
        refs_.push_back(std::uint64_t{row} << 32 | elem.actor);
      }
    }
    for (std::size_t i = 0; i < total_; ++i) {
      for (std::uint32_t p = pred_start_[i]; p < pred_start_[i + 1]; ++p) {
        const std::uint32_t a = pred_ids_[p].actor;
        if (a != doc_.changes[owner_[i]].actor) refs_.push_back(std::uint64_t{owner_[i]} << 32 | a);
      }
    }
    return {};
  }

  // The actors each change refers to, grouped by change (a counting sort;
  // deduplicated per change when written).
  void group_references() {
    ref_start_.assign(change_count_ + 1, 0);
    for (std::uint64_t ref : refs_) ++ref_start_[(ref >> 32) + 1];
    for (std::size_t row = 0; row < change_count_; ++row) ref_start_[row + 1] += ref_start_[row];
    ref_actors_.resize(refs_.size());
    std::vector<std::uint32_t> fill(ref_start_.begin(), ref_start_.end() - 1);
    for (std::uint64_t ref : refs_) ref_actors_[fill[ref >> 32]++] = static_cast<std::uint32_t>(ref);
    std::vector<std::uint64_t>().swap(refs_);
  }

  // The ops must be numbered start_op .. max_op without gaps or repeats, so
  // each counter names its own slot.
  std::expected<void, std::string> number_ops() {
    change_start_.assign(change_count_ + 1, 0);
    for (std::uint32_t row : owner_) ++change_start_[row + 1];
    for (std::size_t row = 0; row < change_count_; ++row) change_start_[row + 1] += change_start_[row];
    slots_.assign(total_, kNone);
    for (std::uint32_t i = 0; i < total_; ++i) {
      const std::uint32_t row = owner_[i];
      const DocChange& c = doc_.changes[row];
      const std::uint64_t n = change_start_[row + 1] - change_start_[row];
      if (n > c.max_op) return fail("A change has more operations than its last operation counter allows.");
      const std::uint64_t start_op = c.max_op + 1 - n;
      const std::uint64_t counter = keys_[i] >> 32;
      std::uint32_t* slot =
          counter < start_op || counter > c.max_op ? nullptr : &slots_[change_start_[row] + (counter - start_op)];
      if (!slot || *slot != kNone) {
        return fail("A change's operations are not numbered consecutively up to its last operation counter.");
      }
      *slot = i;
    }
    std::vector<std::uint32_t>().swap(owner_);
    std::vector<std::uint64_t>().swap(keys_);
    return {};
  }

  // Encodes each change from its ops, and with `keep_ops` keeps them too.
  std::expected<void, std::string> write_changes(bool keep_ops) {
    out_.reserve(change_count_);
    advise_huge_pages(out_.data(), out_.capacity() * sizeof(RebuiltChange));
    depended_on_.assign(change_count_, false);
    std::vector<std::uint32_t> remap(actor_count_, 0);
    std::vector<std::uint32_t> seen(actor_count_, kNone);
    std::vector<std::uint32_t> used;
    std::vector<std::span<const std::uint8_t>> others;
    ChangeWriter writer;
    for (std::uint32_t row = 0; row < change_count_; ++row) {
      const DocChange& c = doc_.changes[row];
      const std::span<const std::uint32_t> mine(slots_.data() + change_start_[row],
                                                slots_.data() + change_start_[row + 1]);
      const std::uint64_t start_op = c.max_op + 1 - mine.size();

      // The change's own actor table: author first, then the others it
      // refers to in byte order (the document's table is already sorted).
      used.clear();
      for (std::uint32_t k = ref_start_[row]; k < ref_start_[row + 1]; ++k) {
        const std::uint32_t a = ref_actors_[k];
        if (seen[a] != row) {
          seen[a] = row;
          used.push_back(a);
        }
      }
      std::sort(used.begin(), used.end());
      remap[c.actor] = 0;
      others.clear();
      for (std::uint32_t a : used) {
        others.emplace_back(doc_.actors[a]);
        remap[a] = static_cast<std::uint32_t>(others.size());
      }

      RebuiltChange rebuilt;
      Change& change = rebuilt.change;
      change.deps.reserve(c.deps.size());
      for (std::uint64_t d : c.deps) {
        if (d >= row) return fail("The changes are out of order: a change depends on one that does not come before it.");
        change.deps.push_back(out_[d].encoded.hash);
        depended_on_[d] = true;
      }

      static const ScalarValue kNull = Null{};
      writer.begin(remap);
      for (std::size_t k = 0; k < mine.size(); ++k) {
        // Changes' rows lie scattered through the document's op order;
        // fetch those a few ahead, in this change or the next ones.
        if (const std::size_t g = change_start_[row] + k + 8; g < total_) {
          const std::uint32_t ahead = slots_[g];
          __builtin_prefetch(&doc_.ops[ahead < stored_ ? ahead : deletes_[ahead - stored_].target]);
        }
        const std::uint32_t i = mine[k];
        const std::uint32_t pred_count = pred_start_[i + 1] - pred_start_[i];
        if (i < stored_) {
          const DocOp& d = doc_.ops[i];
          writer.add_op(d.obj ? &*d.obj : nullptr, d.key.map_key ? &*d.key.map_key : nullptr, d.key.elem, d.insert,
                        d.action, d.value, d.expand, d.mark_name ? &*d.mark_name : nullptr, pred_count);
        } else {
          const DocOp& d = doc_.ops[deletes_[i - stored_].target];
          writer.add_op(d.obj ? &*d.obj : nullptr, d.key.map_key ? &*d.key.map_key : nullptr,
                        d.insert ? d.id : d.key.elem, false, Action::del, kNull, false, nullptr, pred_count);
        }
        for (std::uint32_t p = pred_start_[i]; p < pred_start_[i + 1]; ++p) writer.add_pred(pred_ids_[p]);
      }
      rebuilt.encoded = writer.finish({.deps = change.deps,
                                       .author = doc_.actors[c.actor],
                                       .seq = c.seq,
                                       .start_op = start_op,
                                       .time = c.time,
                                       .message = c.message ? std::string_view(*c.message) : std::string_view(),
                                       .others = others,
                                       .extra = c.extra});

      change.actors.reserve(used.size() + 1);
      change.actors.push_back(doc_.actors[c.actor]);
      for (std::uint32_t a : used) change.actors.push_back(doc_.actors[a]);
      change.seq = c.seq;
      change.start_op = start_op;
      change.time = c.time;
      change.message = c.message;
      change.extra = c.extra;
      if (keep_ops) keep_change_ops(mine, remap, change);
      out_.push_back(std::move(rebuilt));
    }
    return {};
  }

  void keep_change_ops(std::span<const std::uint32_t> mine, const std::vector<std::uint32_t>& remap, Change& change) {
    auto local = [&](RawOpId id) { return RawOpId{id.counter, remap[id.actor]}; };
    change.ops.reserve(mine.size());
    for (std::uint32_t i : mine) {
      ChangeOp& op = change.ops.emplace_back();
      const DocOp& d = doc_.ops[i < stored_ ? i : deletes_[i - stored_].target];
      if (d.obj) op.obj = local(*d.obj);
      if (d.key.map_key) {
        op.key.map_key = d.key.map_key;
      } else {
        const RawOpId elem = i >= stored_ && d.insert ? d.id : d.key.elem;
        if (elem.counter != 0) op.key.elem = local(elem);
      }
      op.pred.reserve(pred_start_[i + 1] - pred_start_[i]);
      for (std::uint32_t p = pred_start_[i]; p < pred_start_[i + 1]; ++p) op.pred.push_back(local(pred_ids_[p]));
      if (i < stored_) {
        op.insert = d.insert;
        op.action = d.action;
        op.value = d.value;
        op.expand = d.expand;
        op.mark_name = d.mark_name;
      } else {
        op.action = Action::del;
      }
    }
  }

  std::expected<void, std::string> check_heads() const {
    std::vector<ChangeHash> heads;
    for (std::size_t row = 0; row < change_count_; ++row) {
      if (!depended_on_[row]) heads.push_back(out_[row].encoded.hash);
    }
    std::sort(heads.begin(), heads.end());
    std::vector<ChangeHash> stored_heads = doc_.heads;
    std::sort(stored_heads.begin(), stored_heads.end());
    if (heads != stored_heads) {
      return fail("The document is corrupt: its changes do not hash to its stored heads (mismatching heads).");
    }
    return {};
  }

  const DocumentChunk& doc_;
  const std::size_t actor_count_, stored_, change_count_;
  std::vector<std::vector<std::uint32_t>> rows_of_;  // per actor, change rows by seq
  std::uint32_t last_actor_ = kNone, last_row_ = 0;  // owner_of's last find
  std::uint64_t low_ = 0, high_ = 0;
  std::vector<std::uint64_t> keys_;  // op ids, as key_of
  std::vector<std::uint32_t> owner_;  // each op's change row
  std::vector<std::uint32_t> with_succ_;  // stored ops with successors
  std::vector<std::uint64_t> succ_keys_;  // every successor id, in row order
  std::size_t succ_total_ = 0;
  std::vector<std::uint64_t> refs_;  // change row << 32 | actor, for actors other than the author
  struct Delete {
    RawOpId id;
    std::uint32_t target;
  };
  std::vector<Delete> deletes_;
  std::size_t total_ = 0;  // stored ops and deletes
  std::vector<std::uint32_t> pred_start_;
  std::vector<RawOpId> pred_ids_;
  std::vector<std::uint32_t> ref_start_, ref_actors_;
  std::vector<std::uint32_t> change_start_, slots_;
  std::vector<RebuiltChange> out_;
  std::vector<bool> depended_on_;
};

}  // namespace

std::expected<std::vector<RebuiltChange>, std::string> rebuild_changes(const DocumentChunk& doc, bool keep_ops) {
  return ChangeRebuilder(doc).run(keep_ops);
}

}  // namespace orvel::crdt
