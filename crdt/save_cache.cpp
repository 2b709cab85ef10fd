#include "crdt/internal/save_cache.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crdt/internal/column_pieces.h"
#include "crdt/columns.h"
#include "crdt/document_chunk.h"
#include "crdt/internal/op_set.h"

namespace orvel::crdt {

using internal::Id;
using internal::kNone;
using internal::Object;
using internal::OpSet;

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

// Joins each column of every segment into `joiners`, one per spec, and
// lists the columns' bytes. A segment's pieces were made together, so
// they are joined a segment at a time, while they are in cache.
template <class Segments>
void join_columns(const Segments& segments, std::span<const std::uint32_t> specs, std::deque<ColumnJoiner>& joiners,
                  std::vector<ColumnParts>& out) {
  const std::size_t first = joiners.size();
  for (std::uint32_t spec : specs) joiners.emplace_back(type_of(spec)).reserve(segments.size());
  constexpr std::size_t kAhead = 2;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (k + kAhead < segments.size()) {
      for (const auto& piece : segments[k + kAhead]->columns) __builtin_prefetch(piece.get());
    }
    const auto& columns = segments[k]->columns;
    for (std::size_t c = 0; c < specs.size(); ++c) joiners[first + c].add(*columns[c]);
  }
  for (std::size_t c = 0; c < specs.size(); ++c) {
    ColumnJoiner& joiner = joiners[first + c];
    ColumnParts parts = joiner.finish_parts(specs[c]);
    if (specs[c] != spec::kExpand || joiner.any_true()) out.push_back(std::move(parts));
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

namespace {

// Makes the saved columns of one state from the last ones, a phase at a
// time: follow the actor table, then change rows, then op rows.
class ColumnSaver {
 public:
  ColumnSaver(const State& s, const SavedColumns* last)
      : s_(s), ops_(s.ops), actors_(s.ops.actors()), old_(last), next_(std::make_shared<SavedColumns>()) {}

  std::shared_ptr<const SavedColumns> run() && {
    for (std::uint32_t index : actors_.sorted()) next_->actors.push_back(actors_.bytes(index));
    next_->change_rows = s_.changes.size();
    follow_actors();
    save_changes();
    index_old_segments();
    save_ops();
    return std::move(next_);
  }

 private:
  // Pieces name actors by their place in the table, which a new actor that
  // sorts before others moves; kept pieces of actor columns are rewritten.
  void follow_actors() {
    if (!old_) return;
    for (const ActorId& actor : old_->actors) {
      auto index = actors_.find(actor);
      if (!index || (!moved_.empty() && actors_.rank(*index) <= moved_.back())) {
        old_ = nullptr;  // gone, or out of order: nothing is kept
        moved_.clear();
        return;
      }
      moved_.push_back(actors_.rank(*index));
    }
    bool same = true;
    for (std::uint32_t r = 0; r < moved_.size(); ++r) same = same && moved_[r] == r;
    if (same) moved_.clear();
  }

  template <class Segment>
  std::shared_ptr<const Segment> keep(const std::shared_ptr<const Segment>& segment,
                                      std::span<const std::uint32_t> specs) const {
    if (moved_.empty()) return segment;
    auto copy = std::make_shared<Segment>(*segment);
    for (std::size_t c = 0; c < specs.size(); ++c) {
      if (type_of(specs[c]) == ColumnType::actor)
        copy->columns[c] = std::make_shared<const ColumnPiece>(segment->columns[c]->remapped(moved_));
    }
    return copy;
  }

  // Change rows are only ever appended: a batch that fails takes back only
  // rows it added, all after the last save. So full stretches are kept, and
  // the last one too while no row was added.
  void save_changes() {
    const auto& changes = s_.changes;
    for (std::size_t begin = 0; begin < changes.size(); begin += kChangeStretch) {
      std::size_t end = std::min(begin + kChangeStretch, changes.size());
      if (old_ && (end - begin == kChangeStretch || old_->change_rows == changes.size()) &&
          end <= old_->change_rows) {
        next_->changes.push_back(keep(old_->changes[begin / kChangeStretch], kChangeSpecs));
        continue;
      }
      out_.clear();
      for (std::size_t c = begin; c < end; ++c) {
        const ChangeRec& rec = changes[c];
        out_.add_change(actors_.rank(rec.actor), rec.seq, rec.max_op, rec.time, rec.message(), rec.deps.size(),
                        rec.extra());
        for (std::uint32_t d : rec.deps) out_.add_dep(d);
      }
      change_columns_.clear();
      op_columns_.clear();
      out_.finish_written(change_columns_, op_columns_);
      auto stretch = std::make_shared<ChangeStretch>();
      stretch->columns = to_pieces(change_columns_, kChangeSpecs, end - begin);
      next_->changes.push_back(std::move(stretch));
    }
  }

  void index_old_segments() {
    if (!old_) return;
    for (const auto& segment : old_->ops) {
      std::uint32_t first = segment->objects.front().first;
      if (segment->part == kNone) {
        starts_.emplace(first, &segment);
      } else {
        parts_.emplace(std::uint64_t{first} << 32 | segment->part, &segment);
      }
    }
  }

  // The old segment that starts at the k-th object in order, if its
  // objects are the same, in the same order, unchanged.
  const std::shared_ptr<const OpSegment>* kept(std::size_t k) const {
    const std::vector<std::uint32_t>& order = ops_.objects_in_order();
    auto it = starts_.find(order[k]);
    if (it == starts_.end()) return nullptr;
    const OpSegment& segment = **it->second;
    if (k + segment.objects.size() > order.size()) return nullptr;
    for (std::size_t j = 0; j < segment.objects.size(); ++j) {
      auto [index, stamp] = segment.objects[j];
      if (order[k + j] != index || ops_.object(index).stamp != stamp) return nullptr;
    }
    return it->second;
  }

  template <class Write>
  void encode(OpSegment& segment, Write&& write) {
    out_.clear();
    RowWriter rows(ops_, out_);
    write(rows);
    segment.rows = rows.finish();
    change_columns_.clear();
    op_columns_.clear();
    out_.finish_written(change_columns_, op_columns_);
    segment.columns = to_pieces(op_columns_, kOpSpecs, segment.rows);
  }

  // A long sequence is saved in parts, so that an edit writes again only
  // the part it falls in; a part is kept while it is unchanged. A part
  // grown far past its size is divided anew.
  void save_parts(std::uint32_t index) {
    const Object& object = ops_.object(index);
    bool divided = object.parts.empty();
    if (divided) ops_.divide(object, kSegmentRows);
    const std::size_t begin = next_->ops.size();
    for (std::uint32_t p = 0; p < object.parts.size(); ++p) {
      auto it = parts_.find(std::uint64_t{index} << 32 | p);
      if (it != parts_.end() && (*it->second)->objects.front().second == object.parts[p].stamp) {
        next_->ops.push_back(keep(*it->second, kOpSpecs));
        continue;
      }
      auto segment = std::make_shared<OpSegment>();
      segment->objects.emplace_back(index, object.parts[p].stamp);
      segment->part = p;
      encode(*segment, [&](RowWriter& rows) { write_part(ops_, object, p, rows); });
      if (segment->rows > 4 * kSegmentRows && !divided) {
        divided = true;
        next_->ops.resize(begin);
        ops_.divide(object, kSegmentRows);
        parts_.clear();  // none of the old ones is current now
        p = static_cast<std::uint32_t>(-1);
        continue;
      }
      next_->ops.push_back(std::move(segment));
    }
  }

  // Op rows: kept segments as they were, the objects between them in new
  // segments of about kSegmentRows rows.
  void save_ops() {
    const std::vector<std::uint32_t>& order = ops_.objects_in_order();
    std::size_t k = 0;
    bool last_kept = false;
    while (k < order.size()) {
      const Object& object = ops_.object(order[k]);
      if (!object.parts.empty() || (object.is_sequence() && row_count(object, ops_) > kSegmentRows)) {
        save_parts(order[k]);
        ++k;
        last_kept = false;
        continue;
      }
      if (const auto* segment = kept(k)) {
        next_->ops.push_back(keep(*segment, kOpSpecs));
        k += (*segment)->objects.size();
        last_kept = true;
        continue;
      }
      // A small segment of objects kept before this one is written again
      // with it, so that new objects do not leave a trail of tiny segments.
      if (last_kept && next_->ops.back()->part == kNone && next_->ops.back()->rows < kSegmentRows / 4) {
        k -= next_->ops.back()->objects.size();
        next_->ops.pop_back();
      }
      last_kept = false;
      k = save_objects_from(k);
    }
  }

  // Writes a new segment from the k-th object on; returns where it ends.
  // A large object gets a segment of its own, so that a change to a small
  // neighbour does not write it again.
  std::size_t save_objects_from(std::size_t k) {
    const std::vector<std::uint32_t>& order = ops_.objects_in_order();
    std::size_t from = k;
    std::uint64_t rows = 0;
    std::uint64_t next_rows = row_count(ops_.object(order[k]), ops_);
    do {
      rows += next_rows;
      ++k;
      if (k < order.size()) next_rows = row_count(ops_.object(order[k]), ops_);
    } while (k < order.size() && rows + next_rows <= kSegmentRows && !kept(k));
    std::span<const std::uint32_t> objects(order.data() + from, k - from);
    auto segment = std::make_shared<OpSegment>();
    for (std::uint32_t index : objects) segment->objects.emplace_back(index, ops_.object(index).stamp);
    encode(*segment, [&](RowWriter& writer) { write_objects(ops_, objects, writer); });
    next_->ops.push_back(std::move(segment));
    return k;
  }

  const State& s_;
  const OpSet& ops_;
  const internal::Actors& actors_;
  const SavedColumns* old_;
  std::shared_ptr<SavedColumns> next_;
  std::vector<std::uint32_t> moved_;  // old place to new, when any moved
  // One writer serves every segment and stretch, its buffers reused.
  DocumentEncoder out_;
  std::vector<WrittenColumn> change_columns_, op_columns_;
  std::unordered_map<std::uint32_t, const std::shared_ptr<const OpSegment>*> starts_;
  std::unordered_map<std::uint64_t, const std::shared_ptr<const OpSegment>*> parts_;
};

}  // namespace

std::shared_ptr<const SavedColumns> save_columns(const State& s, const SavedColumns* last) {
  return ColumnSaver(s, last).run();
}

Bytes write_saved_document(const SavedColumns& saved, std::span<const ChangeHash> heads,
                           std::span<const std::uint64_t> head_indexes, bool compress) {
  // The parts view into the joiners, which must not move.
  std::deque<ColumnJoiner> joiners;
  std::vector<ColumnParts> change_columns, op_columns;
  change_columns.reserve(std::size(kChangeSpecs));
  op_columns.reserve(std::size(kOpSpecs));
  join_columns(saved.changes, kChangeSpecs, joiners, change_columns);
  join_columns(saved.ops, kOpSpecs, joiners, op_columns);
  return write_document(saved.actors, heads, head_indexes, std::move(change_columns), std::move(op_columns),
                        compress);
}

}  // namespace orvel::crdt
