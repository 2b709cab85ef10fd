// Rebuilding the change chunks that a document chunk stores, from its op
// rows wherever they are kept: as decoded rows, or as a loaded op set (which
// spares a large document a second copy of every row).
//
// Internal to the CRDT library; rebuild_changes() in document_chunk.h is the
// contract.
#ifndef ORVEL_CRDT_INTERNAL_CHANGE_REBUILDER_H_
#define ORVEL_CRDT_INTERNAL_CHANGE_REBUILDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/fail.h"
#include "crdt/change.h"
#include "crdt/document_chunk.h"
#include "crdt/messages.h"
#include "crdt/types.h"

namespace orvel::crdt::internal {

// One op row as the rebuild reads it. A source of rows (`Rows`) offers:
//   std::size_t size() const;
//   RowView row(std::uint32_t i) const;
//   RawOpId succ(std::uint32_t i, std::size_t j) const;  // j < row(i).succ_count
//   void prefetch(std::uint32_t i) const;
//   void add_op(ChangeWriter&, std::uint32_t i, std::size_t pred_count) const;  // the stored row as is
//   ScalarValue value(std::uint32_t i) const;
struct RowView {
  RawOpId id;
  std::optional<RawOpId> obj;  // nullopt: the root map
  const std::string* map_key = nullptr;  // null: the key is `elem`
  RawOpId elem;
  bool insert = false;
  Action action = Action::set;
  bool expand = false;
  const std::string* mark_name = nullptr;
  std::size_t succ_count = 0;
};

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
template <class Rows>
class ChangeRebuilder {
 public:
  ChangeRebuilder(const DocumentChunk& doc, const Rows& rows)
      : doc_(doc), rows_(rows), actor_count_(doc.actors.size()), stored_(rows.size()),
        change_count_(doc.changes.size()) {}

  // Calls `emit(RebuiltChange&&)` for each change in row order; a failed
  // emit stops the rebuild with its sentence.
  template <class Emit>
  Result<void> run(bool keep_ops, Emit&& emit) && {
    if (auto ok = index_changes(); !ok) return pass(ok);
    if (auto ok = read_ops(); !ok) return pass(ok);
    resolve_successors();
    if (auto ok = place_deletes(); !ok) return pass(ok);
    group_references();
    if (auto ok = number_ops(); !ok) return pass(ok);
    if (auto ok = write_changes(keep_ops, emit); !ok) return pass(ok);
    return check_heads();
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static std::uint64_t key_of(const RawOpId& id) { return id.counter << 32 | id.actor; }
  static RawOpId id_from_key(std::uint64_t key) {
    return RawOpId{key >> 32, static_cast<std::uint32_t>(key & 0xffffffff)};
  }

  // Each actor's changes in seq order; an op goes to the first of its
  // actor's changes whose max op reaches the op's counter.
  Result<void> index_changes() {
    rows_of_.resize(actor_count_);
    for (std::size_t row = 0; row < change_count_; ++row) {
      const DocChange& c = doc_.changes[row];
      if (c.actor >= actor_count_) return fail(messages::kChangeActorNotInTable);
      auto& rows = rows_of_[c.actor];
      if (!rows.empty()) {
        const DocChange& prev = doc_.changes[rows.back()];
        if (c.seq <= prev.seq) return fail(messages::kActorSequenceNotAscending);
        if (c.max_op < prev.max_op) return fail(messages::kActorChangesOverlap);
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
  Result<void> read_ops() {
    if (stored_ >= kNone) return fail(messages::kDocumentHoldsTooManyOperations);
    keys_.resize(stored_);
    owner_.resize(stored_);
    for (std::uint32_t i = 0; i < stored_; ++i) {
      const RowView d = rows_.row(i);
      if (d.id.actor >= actor_count_ || d.id.counter == 0 || d.id.counter > kMaxCounter) {
        return fail(messages::kOpIdOutOfRange);
      }
      const std::uint32_t row = owner_of(d.id);
      if (row == kNone) return fail(messages::kOpOutsideEveryChange);
      keys_[i] = key_of(d.id);
      owner_[i] = row;
      const std::uint32_t author = doc_.changes[row].actor;
      auto refer = [&](std::uint32_t a) {
        const std::uint64_t ref = std::uint64_t{row} << 32 | a;
        if (a != author && (refs_.empty() || refs_.back() != ref)) refs_.push_back(ref);
      };
      if (d.obj) refer(d.obj->actor);
      if (!d.map_key && d.elem.counter != 0) refer(d.elem.actor);
      if (d.succ_count != 0) {
        for (std::size_t j = 0; j < d.succ_count; ++j) {
          const RawOpId s = rows_.succ(i, j);
          if (s.actor >= actor_count_ || s.counter == 0 || s.counter > kMaxCounter) {
            return fail(messages::kSuccessorIdOutOfRange);
          }
          succ_keys_.push_back(key_of(s));
        }
        with_succ_.push_back(i);
      }
    }
    succ_total_ = succ_keys_.size();
    if (stored_ + succ_total_ >= kNone) return fail(messages::kDocumentHoldsTooManyOperations);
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
      for (std::size_t j = 0, n = rows_.row(i).succ_count; j < n; ++j) {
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
      const RowView d = rows_.row(i);
      for (std::size_t j = 0; j < d.succ_count; ++j) pred_ids_[fill[succ_target[k++]]++] = d.id;
    }
  }

  // Gives each delete its change, and notes the actors that deletes and
  // predecessors name.
  Result<void> place_deletes() {
    keys_.reserve(total_);
    owner_.reserve(total_);
    for (const Delete& del : deletes_) {
      const std::uint32_t row = owner_of(del.id);
      if (row == kNone) return fail(messages::kOpOutsideEveryChange);
      keys_.push_back(key_of(del.id));
      owner_.push_back(row);
      // A delete of an inserted element names that element.
      const RowView d = rows_.row(del.target);
      const std::uint32_t author = doc_.changes[row].actor;
      if (d.obj && d.obj->actor != author) refs_.push_back(std::uint64_t{row} << 32 | d.obj->actor);
      const RawOpId elem = d.insert ? d.id : d.elem;
      if (!d.map_key && elem.counter != 0 && elem.actor != author) {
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
  Result<void> number_ops() {
    change_start_.assign(change_count_ + 1, 0);
    for (std::uint32_t row : owner_) ++change_start_[row + 1];
    for (std::size_t row = 0; row < change_count_; ++row) change_start_[row + 1] += change_start_[row];
    slots_.assign(total_, kNone);
    for (std::uint32_t i = 0; i < total_; ++i) {
      const std::uint32_t row = owner_[i];
      const DocChange& c = doc_.changes[row];
      const std::uint64_t n = change_start_[row + 1] - change_start_[row];
      if (n > c.max_op) return fail(messages::kChangeOpsExceedLastCounter);
      const std::uint64_t start_op = c.max_op + 1 - n;
      const std::uint64_t counter = keys_[i] >> 32;
      std::uint32_t* slot =
          counter < start_op || counter > c.max_op ? nullptr : &slots_[change_start_[row] + (counter - start_op)];
      if (!slot || *slot != kNone) {
        return fail(messages::kChangeOpsNotConsecutive);
      }
      *slot = i;
    }
    std::vector<std::uint32_t>().swap(owner_);
    std::vector<std::uint64_t>().swap(keys_);
    return {};
  }

  // Encodes each change from its ops, and with `keep_ops` keeps them too.
  template <class Emit>
  Result<void> write_changes(bool keep_ops, Emit& emit) {
    hashes_.reserve(change_count_);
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
        if (d >= row) return fail(messages::kDependencyComesLater);
        change.deps.push_back(hashes_[d]);
        depended_on_[d] = true;
      }

      static const ScalarValue kNull = Null{};
      writer.begin(remap);
      for (std::size_t k = 0; k < mine.size(); ++k) {
        // Changes' rows lie scattered through the document's op order;
        // fetch those a few ahead, in this change or the next ones.
        if (const std::size_t g = change_start_[row] + k + 8; g < total_) {
          const std::uint32_t ahead = slots_[g];
          rows_.prefetch(ahead < stored_ ? ahead : deletes_[ahead - stored_].target);
        }
        const std::uint32_t i = mine[k];
        const std::uint32_t pred_count = pred_start_[i + 1] - pred_start_[i];
        if (i < stored_) {
          rows_.add_op(writer, i, pred_count);
        } else {
          const RowView d = rows_.row(deletes_[i - stored_].target);
          writer.add_op(d.obj ? &*d.obj : nullptr, d.map_key, d.insert ? d.id : d.elem, false, Action::del, kNull,
                        false, nullptr, pred_count);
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
      hashes_.push_back(rebuilt.encoded.hash);
      if (auto ok = emit(std::move(rebuilt)); !ok) return ok;
    }
    return {};
  }

  void keep_change_ops(std::span<const std::uint32_t> mine, const std::vector<std::uint32_t>& remap, Change& change) {
    auto local = [&](RawOpId id) { return RawOpId{id.counter, remap[id.actor]}; };
    change.ops.reserve(mine.size());
    for (std::uint32_t i : mine) {
      ChangeOp& op = change.ops.emplace_back();
      const std::uint32_t at = i < stored_ ? i : deletes_[i - stored_].target;
      const RowView d = rows_.row(at);
      if (d.obj) op.obj = local(*d.obj);
      if (d.map_key) {
        op.key.map_key = *d.map_key;
      } else {
        const RawOpId elem = i >= stored_ && d.insert ? d.id : d.elem;
        if (elem.counter != 0) op.key.elem = local(elem);
      }
      op.pred.reserve(pred_start_[i + 1] - pred_start_[i]);
      for (std::uint32_t p = pred_start_[i]; p < pred_start_[i + 1]; ++p) op.pred.push_back(local(pred_ids_[p]));
      if (i < stored_) {
        op.insert = d.insert;
        op.action = d.action;
        op.value = rows_.value(at);
        op.expand = d.expand;
        if (d.mark_name) op.mark_name = *d.mark_name;
      } else {
        op.action = Action::del;
      }
    }
  }

  Result<void> check_heads() const {
    std::vector<ChangeHash> heads;
    for (std::size_t row = 0; row < change_count_; ++row) {
      if (!depended_on_[row]) heads.push_back(hashes_[row]);
    }
    std::sort(heads.begin(), heads.end());
    std::vector<ChangeHash> stored_heads = doc_.heads;
    std::sort(stored_heads.begin(), stored_heads.end());
    if (heads != stored_heads) {
      return fail(messages::kHeadsMismatch);
    }
    return {};
  }

  const DocumentChunk& doc_;
  const Rows& rows_;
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
  std::vector<ChangeHash> hashes_;  // of the changes written so far
  std::vector<bool> depended_on_;
};

}  // namespace orvel::crdt::internal

#endif  // ORVEL_CRDT_INTERNAL_CHANGE_REBUILDER_H_
