/*
 * Holds a replicated document as a growing vector of ops, named elsewhere by their index, and
 * answers what is visible now or as of a clock. Maps reach their ops through props sorted by key,
 * sequences through elements linked by next. Changes enter op by op through apply, which logs undo
 * steps for rollback to replay backwards; a saved document enters row by row through load_row and
 * needs end_load to finish it. Overwritten ops stay in place and gain successors, which the
 * visibility and counter reads interpret. The id table and the actor ranks underneath supply the
 * lookups and the ordering.
 */
#include "crdt/internal/op_set.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <string_view>

#include "crdt/columns.h"
#include "crdt/messages.h"
#include "base/fail.h"

namespace orvel::crdt::internal {

namespace {

// Ops of these kinds also bring an object into being, and that object's id is the id of the op
// itself.
bool is_make(Action action) {
  return action == Action::make_map || action == Action::make_list || action == Action::make_text ||
         action == Action::make_table;
}

// Counter arithmetic runs on 64-bit integers. An unsigned value above the signed maximum wraps to
// a negative one, which still adds up correctly modulo 2^64; a value of another type counts as 0.
std::int64_t as_number(const ScalarValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<std::int64_t>(*u);
  if (const auto* c = std::get_if<Counter>(&value)) return c->value;
  return 0;
}

}  // namespace

// Linear probing from the id's home slot. A counter of 0 marks a free slot, and insert keeps at
// least a quarter of the slots free, so a search for an absent id ends at a free one.
std::uint32_t IdTable::find(Id id) const {
  if (slots_.empty()) return kNone;
  // Capacity is a power of two, so the mask wraps the index as a modulo would.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(id);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id == id) return slot.value;
    if (slot.id.counter == 0) return kNone;
  }
}

// Does not look for an earlier entry with the same id: a second insert would take a second slot.
// The id's counter must not be 0, or the slot would still read as free.
void IdTable::insert(Id id, std::uint32_t value) {
  // Grows before the table would pass three quarters full: 16 slots take 12 entries, and the 13th
  // doubles them to 32. An empty table grows here too, so the mask below is never taken from zero
  // slots.
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(id);
  while (slots_[i].id.counter != 0) i = (i + 1) & mask;
  slots_[i] = Slot{id, value};
  ++size_;
}

// Leaves no tombstone. A plain free slot in the middle of a probe run would make find stop early,
// so the hole is moved to a place where no later member needs it filled. An absent id changes
// nothing.
void IdTable::erase(Id id) {
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(id);
  while (!(slots_[i].id == id)) {
    if (slots_[i].id.counter == 0) return;
    i = (i + 1) & mask;
  }
  // Shift later members of the probe run back so that none is cut off.
  for (std::size_t j = (i + 1) & mask; slots_[j].id.counter != 0; j = (j + 1) & mask) {
    std::size_t h = home(slots_[j].id);
    // An entry may fill the hole at i unless its home h lies after i and up to j, going round the
    // end. With 16 slots, hole 14 and an entry in slot 1, home 14 moves back, while home 0 stays,
    // since a search for it starts past the hole.
    bool movable = i <= j ? (h <= i || h > j) : (h <= i && h > j);
    if (movable) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --size_;
}

// Entries are inserted afresh because a home slot depends on the capacity. The nested inserts
// cannot grow again, as the doubled table is far below its limit.
void IdTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  std::size_t capacity = old.empty() ? 16 : old.size() * 2;
  slots_.assign(capacity, Slot{});
  // 16 slots give a shift of 60, which leaves 4 bits of a 64-bit number: just the range 0 to 15 of
  // the mask.
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  // The inserts below count the entries again.
  size_ = 0;
  for (const Slot& slot : old)
    if (slot.id.counter != 0) insert(slot.id, slot.value);
}

namespace {

std::string_view bytes_of(const ActorId& actor) {
  return std::string_view(reinterpret_cast<const char*>(actor.data()), actor.size());
}

}  // namespace

// Gives an actor a lasting index and a movable rank. Ids store the index, so they survive new
// actors joining; comparisons use the rank, which follows byte order. sorted_ lists indexes by
// rank and rank_ is its inverse, so both must change together.
std::uint32_t Actors::intern(const ActorId& actor) {
  const std::string_view key = bytes_of(actor);
  if (auto found = index_.find(key, list_); found != decltype(index_)::kAbsent) return found;
  auto index = static_cast<std::uint32_t>(list_.size());
  // Bytewise, as string views: GCC 12 warns falsely on vector's operator<.
  auto at = std::partition_point(sorted_.begin(), sorted_.end(),
                                 [&](std::uint32_t i) { return bytes_of(list_[i]) < key; });
  auto rank = static_cast<std::uint32_t>(at - sorted_.begin());
  // Tables arrive sorted, so this is almost always an append; otherwise the
  // later ranks move up by one, a pass that vectorizes.
  if (at != sorted_.end()) {
    // With actors a and c at ranks 0 and 1, adding b gives it rank 1 and moves c to 2. Only ranks
    // move; the indexes of a and c stay.
    for (std::uint32_t& r : rank_) r += r >= rank;
  }
  sorted_.insert(at, index);
  rank_.push_back(rank);
  list_.push_back(actor);
  index_.insert(key, index);
  return index;
}

// Drops the actors interned last, keeping the first count. Ops that name a dropped index must be
// gone as well, since the index may be given to another actor later.
void Actors::truncate(std::size_t count) {
  if (count >= list_.size()) return;
  // Must precede the resize, because the key bytes are read from list_.
  for (std::size_t i = count; i < list_.size(); ++i) index_.erase(bytes_of(list_[i]), static_cast<std::uint32_t>(i));
  list_.resize(count);
  rank_.resize(count);
  std::erase_if(sorted_, [&](std::uint32_t i) { return i >= count; });
  // Removing entries from sorted_ closes gaps, so the ranks of the remaining actors are numbered
  // anew from their places.
  for (std::uint32_t r = 0; r < sorted_.size(); ++r) rank_[sorted_[r]] = r;
}

std::optional<std::uint32_t> Actors::find(const ActorId& actor) const {
  // Reads name the same one or two actors over and over: comparing with the
  // last found is cheaper than hashing.
  if (last_found_ < list_.size() && list_[last_found_] == actor) return last_found_;
  if (auto found = index_.find(bytes_of(actor), list_); found != decltype(index_)::kAbsent) {
    last_found_ = found;
    return found;
  }
  return std::nullopt;
}

OpId Actors::public_id(Id id) const {
  if (id.counter == 0) return OpId{};
  return OpId{id.counter, list_[id.actor]};
}

// Slot 0 is the root object, which no op creates. The lookups for a zero id rely on this place,
// and order_ keeps it first.
OpSet::OpSet() {
  objects_.push_back(Object{});
  order_.push_back(0);
}

std::uint32_t OpSet::find_object(Id id) const {
  if (id.counter == 0) return 0;
  return object_index_.find(id);
}

std::uint32_t OpSet::find_object(const ObjId& id) const {
  if (id.is_root()) return 0;
  // Stored counters have 32 bits. Without this test a larger counter would be cut down by the cast
  // and could match a different object.
  if (id.counter > 0xffffffffu) return kNone;
  auto actor = actors_.find(id.actor);
  if (!actor) return kNone;
  return find_object(Id{static_cast<std::uint32_t>(id.counter), *actor});
}

// Registers the object made by op make_op inside parent. The caller checks first that the id is
// new, as the index does not. Growing objects_ can move its contents, so references to objects
// held across this call become invalid.
std::uint32_t OpSet::add_object(Id id, Action type, std::uint32_t parent, std::uint32_t make_op) {
  auto index = static_cast<std::uint32_t>(objects_.size());
  Object obj;
  obj.id = id;
  obj.type = type;
  obj.parent = parent;
  obj.make_op = make_op;
  objects_.push_back(std::move(obj));
  touch(index);
  object_index_.insert(id, index);
  // Objects mostly arrive in id order. Byte order of actors never changes
  // between two actors already known, so the order stays right as others
  // join.
  // A loaded document lists objects in its parents' key order: they are
  // sorted once when the load ends.
  if (loading_) {
    order_.push_back(index);
    return index;
  }
  // Walks back from the end to the place in id order. Stopping one short of the beginning keeps
  // the root first without comparing against it.
  auto pos = order_.end();
  while (pos - 1 != order_.begin() && actors_.less(id, objects_[*(pos - 1)].id)) --pos;
  order_.insert(pos, index);
  return index;
}

std::uint32_t OpSet::store(const NewOp& op, const ScalarValue& value, std::uint32_t obj) {
  // The buffer is reused between calls, so its bytes hold only until the next value is encoded;
  // the call below copies them.
  scratch_.clear();
  const std::uint64_t meta = append_value(scratch_, value);
  return store(op, meta, scratch_, obj);
}

// Appends the op and returns its index, but does not link it into a map or an element: the caller
// does that, and sets the key of a map op once it is interned.
std::uint32_t OpSet::store(const NewOp& op, std::uint64_t value_meta, std::span<const std::uint8_t> value_raw,
                           std::uint32_t obj) {
  Op stored;
  stored.id = op.id;
  stored.obj = obj;
  stored.action = op.action;
  stored.insert = op.insert;
  stored.expand = op.expand;
  stored.value.meta = value_meta;
  // Short values sit inside the op itself. For longer ones the same field holds the offset of the
  // bytes in value_pool_, and the size must be recovered from the meta.
  if (value_raw.size() <= sizeof stored.value.data) {
    if (!value_raw.empty()) std::memcpy(&stored.value.data, value_raw.data(), value_raw.size());
  } else {
    stored.value.data = value_pool_.size();
    value_pool_.insert(value_pool_.end(), value_raw.begin(), value_raw.end());
  }
  if (const Id* elem = std::get_if<Id>(&op.key)) stored.elem = *elem;
  if (op.mark_name) {
    stored.mark_name = static_cast<std::uint32_t>(mark_names_.size());
    mark_names_.push_back(*op.mark_name);
  }
  auto index = static_cast<std::uint32_t>(ops_.size());
  ops_.push_back(std::move(stored));
  // The target of an increment records just the id of this op among its successors, so
  // counter_value needs this index to get from that id to the amount.
  if (op.action == Action::inc) inc_index_[op.id.pack()] = index;
  return index;
}

// Keeps a list in ascending id order. The op must be stored already, since its id is read from
// ops_.
void OpSet::insert_sorted(std::vector<std::uint32_t>& list, std::uint32_t op_index) {
  // Local and causally later ops almost always sort last.
  Id id = ops_[op_index].id;
  auto pos = list.end();
  while (pos != list.begin() && actors_.less(id, ops_[*(pos - 1)].id)) --pos;
  list.insert(pos, op_index);
}

// Keys are numbered in the order they are first seen, so equal numbers mean equal keys but a
// smaller number does not mean an earlier key. Ordering has to compare the strings.
std::uint32_t OpSet::intern_key(std::string_view key) {
  // Looked up by view: most keys are known already, and need no copy.
  if (auto found = key_index_.find(key, keys_); found != decltype(key_index_)::kAbsent) return found;
  const auto index = static_cast<std::uint32_t>(keys_.size());
  keys_.emplace_back(key);
  key_index_.insert(key, index);
  return index;
}

std::pair<std::size_t, std::size_t> OpSet::key_range(const Object& obj, std::string_view key) const {
  return key_range(obj.props, key);
}

// Returns the half-open range of props with this key, or an empty range at the place where it
// belongs. For keys a, b, b, d, asking for b gives 1 to 3, c gives 3 to 3, and e gives 4 to 4
// through the early return.
std::pair<std::size_t, std::size_t> OpSet::key_range(std::span<const Prop> props, std::string_view key) const {
  // Ops mostly arrive in key order; check the end before searching.
  if (props.empty() || keys_[props.back().key] < key) return {props.size(), props.size()};
  auto below = [&](const Prop& p, std::string_view k) { return std::string_view(keys_[p.key]) < k; };
  auto above = [&](std::string_view k, const Prop& p) { return k < std::string_view(keys_[p.key]); };
  auto lo = std::lower_bound(props.begin(), props.end(), key, below);
  auto hi = std::upper_bound(lo, props.end(), key, above);
  return {static_cast<std::size_t>(lo - props.begin()), static_cast<std::size_t>(hi - props.begin())};
}

// The span points into the object's props, so it is valid only until they change.
std::span<const Prop> OpSet::props_at(const Object& obj, std::string_view key) const {
  auto [lo, hi] = key_range(obj, key);
  return std::span<const Prop>(obj.props).subspan(lo, hi - lo);
}

// One table serves all objects and maps an element's id to its slot in its own object's elems.
// Slots stay fixed while the list order changes, because new elements are appended and placed by
// their next links.
void OpSet::index_elems() {
  elem_index_ = IdTable{};
  for (const Object& obj : objects_)
    for (std::uint32_t e = 0; e < obj.elems.size(); ++e) elem_index_.insert(ops_[obj.elems[e].op].id, e);
  elems_indexed_ = true;
}

// Tries the caller's hint first and verifies it, so a stale hint costs nothing but the lookup. The
// index is built on the first miss and kept up to date from then on.
std::uint32_t OpSet::find_elem(std::uint32_t obj, Id id, std::uint32_t hint) {
  const Object& o = objects_[obj];
  if (hint < o.elems.size() && ops_[o.elems[hint].op].id == id) return hint;
  if (!elems_indexed_) index_elems();
  std::uint32_t e = elem_index_.find(id);
  // The table does not say which object a slot belongs to. Without this check, an id from another
  // sequence would be taken for whatever element of this one has the same slot number.
  if (e == kNone || e >= o.elems.size() || !(ops_[o.elems[e].op].id == id)) return kNone;
  return e;
}

// Most of the cost of an overwrite list is avoided by creating it on first use. The reference
// points into others_lists_ and does not outlive the creation of another list.
std::vector<std::uint32_t>& OpSet::others_of(Elem& elem) {
  if (elem.others == kNone) {
    elem.others = static_cast<std::uint32_t>(others_lists_.size());
    others_lists_.emplace_back();
  }
  return others_lists_[elem.others];
}

std::uint32_t OpSet::find_in(std::span<const std::uint32_t> list, Id id) const {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (ops_[*it].id == id) return *it;
  return kNone;
}

// An op holds its successors in one of three forms: none (count 0, no list), one inline (count 1,
// no list), or a list in succ_lists_ with the count left at 0. The elem argument goes into the
// undo step, so that rollback can refresh that element; map ops pass kNone.
Result<void> OpSet::add_succ(std::uint32_t target, Id succ, bool inc, std::uint32_t elem) {
  Op& op = ops_[target];
  if (op.succ_list == kNone) {
    if (op.succ_count == 0) {
      op.succ_one = Succ{succ, inc};
      op.succ_count = 1;
      note(Undo{Undo::Kind::succ, 0, target, elem, succ});
      return {};
    }
    op.succ_list = static_cast<std::uint32_t>(succ_lists_.size());
    // The second successor moves the inline one into a new list, and the sorted insert below then
    // adds the new one.
    succ_lists_.push_back({op.succ_one});
    op.succ_count = 0;
  }
  auto& list = succ_lists_[op.succ_list];
  auto pos = list.end();
  while (pos != list.begin() && actors_.less(succ, (pos - 1)->id)) --pos;
  if (pos != list.begin() && (pos - 1)->id == succ) return fail(messages::kOperationAppliedTwice);
  list.insert(pos, Succ{succ, inc});
  note(Undo{Undo::Kind::succ, 0, target, elem, succ});
  return {};
}

// Sizes are enough to undo what was appended to these containers. Changes made elsewhere, such as
// links and successors of older ops, need the steps in undo_.
void OpSet::begin_recording() {
  recording_ = true;
  undo_.clear();
  checkpoint_ = Checkpoint{ops_.size(),        objects_.size(),     mark_names_.size(), actors_.size(),
                           keys_.size(),       succ_lists_.size(),  value_pool_.size(),
                           others_lists_.size()};
}

void OpSet::end_recording() {
  recording_ = false;
  undo_.clear();
}

// Takes back the logged steps newest first, so that each one finds the state it left behind, and
// then cuts the containers to their recorded sizes. Without a recording it does nothing.
void OpSet::rollback() {
  if (!recording_) return;
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    Undo& u = *it;
    // Every part of a sequence taken back is written again.
    std::uint32_t touched = u.kind == Undo::Kind::succ ? ops_[u.index].obj : u.obj;
    touch(touched);
    for (Object::Part& part : objects_[touched].parts) part.stamp = stamps_;
    switch (u.kind) {
      case Undo::Kind::succ: {
        Op& op = ops_[u.index];
        if (op.succ_list == kNone) {
          if (op.succ_count == 1 && op.succ_one.id == u.id) op.succ_count = 0;
        } else {
          auto& list = succ_lists_[op.succ_list];
          std::erase_if(list, [&](const Succ& s) { return s.id == u.id; });
          // A list made since the checkpoint goes; its op holds what is left.
          if (op.succ_list >= checkpoint_.succ_lists && list.size() <= 1) {
            op.succ_count = static_cast<std::uint8_t>(list.size());
            if (!list.empty()) op.succ_one = list.front();
            op.succ_list = kNone;
          }
        }
        // Losing a successor can make the element visible again.
        if (u.after != kNone) reindex(objects_[op.obj], u.after);
        break;
      }
      case Undo::Kind::map_op: {
        auto& props = objects_[u.obj].props;
        // For a map op, the after field holds the key's number. keys_ is cut down after this loop,
        // so the string can still be read.
        auto [lo, hi] = key_range(objects_[u.obj], keys_[u.after]);
        for (std::size_t i = lo; i < hi; ++i) {
          if (props[i].op == u.index) {
            props.erase(props.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
        break;
      }
      case Undo::Kind::elem_op: {
        Elem& e = objects_[u.obj].elems[u.after];
        auto& list = others_lists_[e.others];
        std::erase(list, u.index);
        // A list made since the checkpoint goes with it.
        if (e.others >= checkpoint_.others_lists && list.empty()) e.others = kNone;
        reindex(objects_[u.obj], u.after);
        break;
      }
      // Undoing in reverse makes this element the last slot of elems and leaves it directly behind
      // its predecessor, so relinking one pointer and popping the back removes it.
      case Undo::Kind::new_elem: {
        Object& obj = objects_[u.obj];
        std::uint32_t next = obj.elems[u.index].next;
        if (u.after == kNone) {
          obj.first = next;
        } else {
          obj.elems[u.after].next = next;
        }
        if (elems_indexed_) elem_index_.erase(ops_[obj.elems[u.index].op].id);
        if (obj.index) obj.index->erase_last(u.index);
        obj.elems.pop_back();
        break;
      }
    }
  }
  // The cutting starts here because the steps above still use objects, ops and keys made since the
  // checkpoint. Index entries go before the items they are looked up by.
  for (std::size_t i = checkpoint_.objects; i < objects_.size(); ++i) object_index_.erase(objects_[i].id);
  objects_.resize(checkpoint_.objects);
  std::erase_if(order_, [&](std::uint32_t index) { return index >= checkpoint_.objects; });
  for (std::size_t i = checkpoint_.ops; i < ops_.size(); ++i)
    if (ops_[i].action == Action::inc) inc_index_.erase(ops_[i].id.pack());
  ops_.resize(checkpoint_.ops);
  mark_names_.resize(checkpoint_.mark_names);
  succ_lists_.resize(checkpoint_.succ_lists);
  others_lists_.resize(checkpoint_.others_lists);
  value_pool_.resize(checkpoint_.value_pool);
  for (std::size_t i = checkpoint_.keys; i < keys_.size(); ++i)
    key_index_.erase(keys_[i], static_cast<std::uint32_t>(i));
  keys_.resize(checkpoint_.keys);
  // Actors go after the ops and objects whose ids refer to them by index.
  actors_.truncate(checkpoint_.actors);
  end_recording();
}

// Adds the op as a successor to each op in pred, then stores and links it unless it is a delete,
// which survives just as those successors. A failure may come after some of these steps, and apply
// does not take them back itself.
Result<void> OpSet::apply(const NewOp& op) {
  std::uint32_t obj_index = find_object(op.obj);
  if (obj_index == kNone) return fail(messages::kChangeObjectMissing);
  touch(obj_index);
  // A saved document keeps deletes only as successors and rebuilds
  // predecessors in id order; anything else would not survive a save.
  if (op.action == Action::del && (op.pred.empty() || op.insert))
    return fail(messages::kChangeDeletesNothing);
  // Requires strictly ascending ids, so a repeated predecessor fails too: 3, 5 passes, while 5, 3
  // and 5, 5 do not.
  for (std::size_t i = 1; i < op.pred.size(); ++i)
    if (!actors_.less(op.pred[i - 1], op.pred[i]))
      return fail(messages::kChangePredsUnordered);
  std::uint32_t stored = kNone;
  const std::string* map_key = std::get_if<std::string>(&op.key);
  if (map_key) {
    if (objects_[obj_index].is_sequence()) return fail(messages::kChangeMapKeyInList);
    auto [lo, hi] = key_range(objects_[obj_index], *map_key);
    // Predecessors must be ops under this same key. Adding successors does not touch props, so lo
    // and hi remain right for the insert further down.
    for (Id pred : op.pred) {
      std::uint32_t target = kNone;
      for (std::size_t i = hi; i > lo && target == kNone; --i)
        if (ops_[objects_[obj_index].props[i - 1].op].id == pred) target = objects_[obj_index].props[i - 1].op;
      if (target == kNone) return fail(messages::kChangeOverwritesMissingOp);
      if (auto done = add_succ(target, op.id, op.action == Action::inc, kNone); !done) return done;
    }
    if (op.action != Action::del) {
      stored = store(op, op.value, obj_index);
      std::uint32_t key = intern_key(*map_key);
      auto& props = objects_[obj_index].props;
      // Local and causally later ops almost always sort last.
      std::size_t pos = hi;
      while (pos > lo && actors_.less(op.id, ops_[props[pos - 1].op].id)) --pos;
      props.insert(props.begin() + static_cast<std::ptrdiff_t>(pos), Prop{key, stored});
      ops_[stored].key = key;
      note(Undo{Undo::Kind::map_op, obj_index, stored, key, {}});
    }
  } else {
    Object& obj = objects_[obj_index];
    if (!obj.is_sequence()) return fail(messages::kChangeListPositionInMap);
    Id ref = std::get<Id>(op.key);
    std::uint32_t ref_elem = kNone;
    // A zero reference means the head of the list, which makes sense for an insert alone; other
    // ops must name an existing element.
    if (ref.counter != 0 || !op.insert) {
      ref_elem = find_elem(obj_index, ref, op.elem_hint);
      if (ref_elem == kNone) return fail(messages::kChangeElementMissing);
    }
    if (op.insert) {
      if (!op.pred.empty()) return fail(messages::kChangeInsertWithPreds);
      stored = store(op, op.value, obj_index);
      Object& o = objects_[obj_index];
      auto elem = static_cast<std::uint32_t>(o.elems.size());
      o.elems.push_back(Elem{stored, kNone, kNone, 0});
      // If the index has not been built yet, nothing is missed: index_elems will pick this element
      // up.
      if (elems_indexed_) elem_index_.insert(op.id, elem);
      // Skip forward past elements inserted concurrently with larger ids.
      std::uint32_t after = ref_elem;
      std::uint32_t next = after == kNone ? o.first : o.elems[after].next;
      // Gives concurrent inserts at one place the same order in whichever order they arrive. With
      // 7 and 5 already behind the reference, 6 passes 7 and stops before 5, giving 7, 6, 5.
      while (next != kNone && actors_.less(op.id, ops_[o.elems[next].op].id)) {
        after = next;
        next = o.elems[next].next;
      }
      o.elems[elem].next = next;
      // A part's first element stays first: one inserted before it joins
      // the part before.
      if (after != kNone) {
        o.elems[elem].part = o.elems[after].part;
      } else if (next != kNone) {
        o.elems[elem].part = o.elems[next].part;
      }
      touch(obj_index, o.elems[elem]);
      if (after == kNone) {
        o.first = elem;
      } else {
        o.elems[after].next = elem;
      }
      note(Undo{Undo::Kind::new_elem, obj_index, elem, after, {}});
      // Keeps an existing position index in step; if there is none, positions builds it when
      // asked.
      if (o.index) o.index->insert_after(after, elem, visible(o.elems[elem], nullptr));
    } else {
      touch(obj_index, obj.elems[ref_elem]);
      for (Id pred : op.pred) {
        const Elem& e = obj.elems[ref_elem];
        // The overwritten op is either the one that inserted the element or one of the later ops
        // on it.
        std::uint32_t target = ops_[e.op].id == pred ? e.op : find_in(others(e), pred);
        if (target == kNone) return fail(messages::kChangeOverwritesMissingOp);
        if (auto done = add_succ(target, op.id, op.action == Action::inc, ref_elem); !done) return done;
      }
      if (op.action != Action::del) {
        stored = store(op, op.value, obj_index);
        insert_sorted(others_of(objects_[obj_index].elems[ref_elem]), stored);
        note(Undo{Undo::Kind::elem_op, obj_index, stored, ref_elem, {}});
      }
      // Runs after the successors and the new op are both in, since either can change whether the
      // element is visible.
      reindex(objects_[obj_index], ref_elem);
    }
  }
  if (stored != kNone && is_make(op.action)) {
    if (object_index_.find(op.id) != kNone) return fail(messages::kObjectCreatedTwice);
    add_object(op.id, op.action, obj_index, stored);
  }
  return {};
}

// Takes a saved row with its successors given, so nothing is looked up or attached to other ops.
// Positions in the document are trusted to be the row order: elements are chained as they come.
// Map rows and increment flags are not complete until end_load.
Result<void> OpSet::load_row(const NewOp& op, std::uint64_t value_meta,
                                                 std::span<const std::uint8_t> value_raw,
                                                 const std::vector<Id>& succ) {
  // Rows in document order find their elements without the index.
  if (ops_.empty()) {
    elems_indexed_ = false;
    loading_ = true;
  }
  // An object's rows come together.
  if (!(op.obj == last_loaded_.first)) {
    last_loaded_ = {op.obj, find_object(op.obj)};
    note_loaded(last_loaded_.second);
  }
  const std::uint32_t obj_index = last_loaded_.second;
  // An object's creating row has to come before the object's own rows, or the lookup finds
  // nothing.
  if (obj_index == kNone) return fail(messages::kDocumentObjectMissing);
  touch(obj_index);
  std::uint32_t stored = store(op, value_meta, value_raw, obj_index);
  // Uses the same forms as add_succ: one inline with count 1, more in a list with the count left
  // at 0. The inc flags are filled in by end_load, as the increments may be in rows still to come.
  if (succ.size() == 1) {
    ops_[stored].succ_one = Succ{succ[0]};
    ops_[stored].succ_count = 1;
  } else if (succ.size() > 1) {
    ops_[stored].succ_list = static_cast<std::uint32_t>(succ_lists_.size());
    auto& list = succ_lists_.emplace_back();
    list.reserve(succ.size());
    for (Id s : succ) list.push_back(Succ{s});
  }
  const std::string* map_key = std::get_if<std::string>(&op.key);
  Object& obj = objects_[obj_index];
  if (map_key) {
    if (obj.is_sequence()) return fail(messages::kDocumentMapKeyInList);
    std::uint32_t key = intern_key(*map_key);
    // An object's rows come together, so its props are gathered apart and
    // stored once they are all known: one allocation for each map.
    if (obj_index != staged_obj_) {
      // Flushes the previous object before the buffer is taken over. Starting from the props
      // already stored means that coming back to an object adds to them instead of replacing them.
      store_staged_props();
      staged_obj_ = obj_index;
      staged_props_.assign(obj.props.begin(), obj.props.end());
    }
    // In order, rows append; out of order, each goes after its key's others.
    std::size_t pos = key_range(staged_props_, *map_key).second;
    staged_props_.insert(staged_props_.begin() + static_cast<std::ptrdiff_t>(pos), Prop{key, stored});
    ops_[stored].key = key;
  } else {
    if (!obj.is_sequence()) return fail(messages::kDocumentListPositionInMap);
    if (op.insert) {
      // A mark's end is the op right after its begin, and must follow it.
      if (op.action == Action::mark && !op.mark_name && op.id.counter > 1 &&
          find_elem(obj_index, Id{op.id.counter - 1, op.id.actor}) == kNone)
        return fail(messages::kDocumentMarkEndsBeforeStart);
      auto elem = static_cast<std::uint32_t>(obj.elems.size());
      obj.elems.push_back(Elem{stored, kNone, kNone, 0});
      if (elems_indexed_) elem_index_.insert(op.id, elem);
      if (obj.last == kNone) {
        obj.first = elem;
      } else {
        obj.elems[obj.last].next = elem;
      }
      obj.last = elem;
    } else {
      Id ref = std::get<Id>(op.key);
      // Rows that overwrite an element usually follow it directly, so the last element is tried
      // before the search.
      std::uint32_t elem = obj.last;
      if (elem == kNone || !(ops_[obj.elems[elem].op].id == ref)) elem = find_elem(obj_index, ref);
      if (elem == kNone) return fail(messages::kDocumentElementMissing);
      others_of(obj.elems[elem]).push_back(stored);
    }
  }
  if (is_make(op.action)) {
    if (object_index_.find(op.id) != kNone) return fail(messages::kDocumentCreatesObjectTwice);
    // May move objects_, so obj must not be used after this.
    add_object(op.id, op.action, obj_index, stored);
  }
  return {};
}

// Records each object once, in the order of its first row, for the sort in end_load.
void OpSet::note_loaded(std::uint32_t obj) {
  if (obj == kNone) return;
  if (obj >= loaded_.size()) loaded_.resize(objects_.size());
  if (loaded_[obj]) return;
  loaded_[obj] = 1;
  loaded_order_.push_back(obj);
}

// Until this runs, the object's props lack the rows gathered in the buffer. The buffer keeps its
// capacity for the next object.
void OpSet::store_staged_props() {
  if (staged_obj_ == kNone) return;
  objects_[staged_obj_].props.assign(staged_props_.begin(), staged_props_.end());
  staged_obj_ = kNone;
}

// Completes a load: stores the last map's props, puts the objects in id order and marks which
// successors are increments.
void OpSet::end_load() {
  store_staged_props();
  std::vector<Prop>().swap(staged_props_);
  if (loading_) {
    // Ordered as packed (counter, actor rank) keys: the objects themselves
    // are large and scattered.
    using Keyed = std::pair<std::uint64_t, std::uint32_t>;
    auto keyed = [&](std::uint32_t i) {
      const Id id = objects_[i].id;
      // Counter 5 with rank 2 packs to 5 * 2^32 + 2, so comparing the numbers compares counters
      // first and then actors in byte order. The actor's index would give the order of arrival
      // instead.
      return Keyed{id.counter == 0 ? 0 : std::uint64_t{id.counter} << 32 | actors_.rank(id.actor), i};
    };
    // Rows come object by object in document order, so the objects that
    // have rows came in order; only those without need sorting, and then
    // the two runs are merged. Out of order, all are sorted.
    std::vector<Keyed> with_rows{Keyed{0, 0}};  // the root comes first
    with_rows.reserve(objects_.size());
    for (std::uint32_t i : loaded_order_)
      if (i != 0) with_rows.push_back(keyed(i));
    std::vector<Keyed> rest;
    if (std::is_sorted(with_rows.begin(), with_rows.end())) {
      // Objects created after the last call to note_loaded have no flag yet; the resize gives them
      // 0, so they count as without rows.
      loaded_.resize(objects_.size());
      for (std::uint32_t i = 1; i < objects_.size(); ++i)
        if (!loaded_[i]) rest.push_back(keyed(i));
    } else {
      // The root is in this list too, and the loop below starts at 0 to add it again with the
      // others.
      with_rows.clear();
      for (std::uint32_t i = 0; i < objects_.size(); ++i) rest.push_back(keyed(i));
    }
    std::sort(rest.begin(), rest.end());
    order_.clear();
    for (std::size_t a = 0, b = 0; a < with_rows.size() || b < rest.size();) {
      // Takes the smaller head of the two runs, or whichever run is left. Rows for 3 and 8 with a
      // rowless 5 merge to root, 3, 5, 8.
      const bool first = b == rest.size() || (a < with_rows.size() && with_rows[a].first < rest[b].first);
      order_.push_back(first ? with_rows[a++].second : rest[b++].second);
    }
    std::vector<std::uint32_t>().swap(loaded_order_);
    std::vector<std::uint8_t>().swap(loaded_);
    loading_ = false;
  }
  // Without any increment, the flags are already right as false.
  if (inc_index_.empty()) return;
  auto mark = [&](Succ& s) { s.inc = inc_index_.contains(s.id.pack()); };
  for (Op& op : ops_)
    if (op.succ_count == 1) mark(op.succ_one);
  for (auto& list : succ_lists_)
    for (Succ& s : list) mark(s);
}

// Cuts a sequence into parts at element boundaries, counting one row for an element and one for
// each other op on it. An element is never split, so parts can exceed the limit: with a limit of 4
// and elements of 3, 3 and 1 rows, the first two share a part of 6 and the third starts a new one.
// An empty sequence gets no parts.
void OpSet::divide(const Object& obj, std::uint64_t rows) const {
  obj.parts.clear();
  std::uint64_t in_part = rows;  // the first element starts a part
  for (std::uint32_t e = obj.first; e != kNone; e = obj.elems[e].next) {
    if (in_part >= rows) {
      // The first part names no starting element, so it stays valid when something is inserted at
      // the head.
      obj.parts.push_back({obj.parts.empty() ? kNone : e, ++stamps_});
      in_part = 0;
    }
    obj.elems[e].part = static_cast<std::uint32_t>(obj.parts.size() - 1);
    in_part += 1 + others(obj.elems[e]).size();
  }
}

ScalarValue OpSet::value(const Op& op) const {
  // The bytes were written from a value, so they read back as one.
  auto value = parse_value(op.value.code(), value_bytes(op.value));
  return value ? std::move(*value) : ScalarValue{Null{}};
}

// With no clock the answer is for the present; with one, ops and successors it does not cover are
// treated as not yet made. Deletes, increments and marks are never visible values themselves.
bool OpSet::visible(const Op& op, const Clock* clock) const {
  if (clock && !clock->covers(op.id)) return false;
  if (op.action != Action::set && !is_make(op.action)) return false;
  bool counter = op.action == Action::set && op.value.is_counter();
  for (const Succ& s : succ(op)) {
    if (clock && !clock->covers(s.id)) continue;
    // An increment changes a counter without replacing it. On a value that is not a counter, it
    // hides the value like any other successor.
    if (counter && s.inc) continue;
    return false;
  }
  return true;
}

// Adds the covered increments to the starting value: 10 with increments of 3 and -4 reads as 9.
// The sum is unsigned because signed overflow would be undefined, while this wraps.
std::int64_t OpSet::counter_value(const Op& op, const Clock* clock) const {
  auto total = static_cast<std::uint64_t>(as_number(value(op)));
  for (const Succ& s : succ(op)) {
    if (!s.inc || (clock && !clock->covers(s.id))) continue;
    if (auto it = inc_index_.find(s.id.pack()); it != inc_index_.end())
      total += static_cast<std::uint64_t>(as_number(value(ops_[it->second])));
  }
  return static_cast<std::int64_t>(total);
}

Entry OpSet::entry(const Op& op, const Clock* clock) const {
  Entry entry;
  entry.id = actors_.public_id(op.id);
  switch (op.action) {
    case Action::make_map:
    case Action::make_table:
      entry.value.content = ObjType::map;
      entry.value.object = entry.id;
      break;
    case Action::make_list:
      entry.value.content = ObjType::list;
      entry.value.object = entry.id;
      break;
    case Action::make_text:
      entry.value.content = ObjType::text;
      entry.value.object = entry.id;
      break;
    default:
      if (op.value.is_counter()) {
        entry.value.content = ScalarValue{Counter{counter_value(op, clock)}};
      } else {
        entry.value.content = value(op);
      }
  }
  return entry;
}

// More than one result means concurrent writes to the key, none of which replaced the others. The
// order is that of props.
std::vector<std::uint32_t> OpSet::visible_at_key(const Object& obj, std::string_view key, const Clock* clock) const {
  std::vector<std::uint32_t> out;
  for (const Prop& p : props_at(obj, key))
    if (visible(ops_[p.op], clock)) out.push_back(p.op);
  return out;
}

// The inserting op comes first if visible, followed by the later ops in list order.
std::vector<std::uint32_t> OpSet::visible_in_elem(const Object&, const Elem& elem, const Clock* clock) const {
  std::vector<std::uint32_t> out;
  if (visible(ops_[elem.op], clock)) out.push_back(elem.op);
  for (std::uint32_t index : others(elem))
    if (visible(ops_[index], clock)) out.push_back(index);
  return out;
}

bool OpSet::visible(const Elem& elem, const Clock* clock) const {
  if (visible(ops_[elem.op], clock)) return true;
  for (std::uint32_t index : others(elem))
    if (visible(ops_[index], clock)) return true;
  return false;
}

// Follows the next links, so the result is in list order, but its numbers are slots in elems and
// not positions.
std::vector<std::uint32_t> OpSet::visible_elems(const Object& obj, const Clock* clock) const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t e = obj.first; e != kNone; e = obj.elems[e].next)
    if (visible(obj.elems[e], clock)) out.push_back(e);
  return out;
}

// Built on first use for the present state, without a clock. From then on apply and rollback
// adjust it as elements come, go or change visibility, so a change that bypasses them would leave
// it out of date.
const SeqIndex& OpSet::positions(const Object& obj) const {
  if (!obj.index) {
    std::vector<std::uint32_t> order;
    order.reserve(obj.elems.size());
    std::vector<std::uint8_t> shown(obj.elems.size(), 0);
    for (std::uint32_t e = obj.first; e != kNone; e = obj.elems[e].next) {
      order.push_back(e);
      // The flags are indexed by slot, whereas order lists the slots as they follow each other in
      // the sequence.
      shown[e] = visible(obj.elems[e], nullptr);
    }
    obj.index.emplace(order, shown);
  }
  return *obj.index;
}


}  // namespace orvel::crdt::internal
