// The operation set of a document: objects, their keys and sequence
// elements, and every stored operation with its successors.
//
// Internal to the CRDT library. Actors are interned in first-seen order;
// operation ids compare by (counter, actor bytes) through a rank table.
#ifndef ORVEL_CRDT_INTERNAL_OP_SET_H_
#define ORVEL_CRDT_INTERNAL_OP_SET_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "crdt/internal/change_index.h"
#include "crdt/document.h"
#include "crdt/internal/roomy_vector.h"
#include "crdt/internal/seq_index.h"
#include "crdt/types.h"
#include "base/fail.h"

namespace orvel::crdt::internal {

inline constexpr std::uint32_t kNone = 0xffffffffu;

// An operation id; `actor` indexes the document's actor table. Counter 0 is
// the root object or the head of a sequence.
struct Id {
  std::uint32_t counter = 0;
  std::uint32_t actor = 0;
  bool operator==(const Id&) const = default;
  std::uint64_t pack() const { return std::uint64_t{counter} << 32 | actor; }
};

// Map keys in the op set's key table and actors in the actor table, told
// apart by their bytes.
template <>
struct IndexKey<std::string_view> {
  static std::string_view of(const std::string& key) { return key; }
  static std::string_view of(const ActorId& actor) {
    return std::string_view(reinterpret_cast<const char*>(actor.data()), actor.size());
  }
  static bool matches(const auto& entry, std::string_view other) { return of(entry) == other; }
  static std::uint32_t tag(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
  }
};

class Actors {
 public:
  std::uint32_t intern(const ActorId& actor);
  std::optional<std::uint32_t> find(const ActorId& actor) const;
  const ActorId& bytes(std::uint32_t index) const { return list_[index]; }
  std::size_t size() const { return list_.size(); }
  // Position of the actor in byte order.
  std::uint32_t rank(std::uint32_t index) const { return rank_[index]; }
  bool less(Id a, Id b) const {
    return a.counter != b.counter ? a.counter < b.counter : rank_[a.actor] < rank_[b.actor];
  }
  // Actor indexes in byte order.
  const std::vector<std::uint32_t>& sorted() const { return sorted_; }
  // Forgets the actors interned after the first `count`.
  void truncate(std::size_t count);
  OpId public_id(Id id) const;

 private:
  std::vector<ActorId> list_;
  FlatIndex<std::string_view> index_;  // into list_
  std::vector<std::uint32_t> sorted_;  // indexes by rank
  std::vector<std::uint32_t> rank_;  // ranks by index
  mutable std::uint32_t last_found_ = 0;
};

// Per actor, the largest counter that a set of changes covers.
struct Clock {
  std::vector<std::uint64_t> max;
  bool covers(Id id) const { return id.actor < max.size() && id.counter <= max[id.actor]; }
};

struct Succ {
  Id id;
  bool inc = false;
};

// A value as the columns write it: the metadata word (length << 4 | type
// code) and the raw bytes, up to eight kept inline and longer ones in the
// op set's byte pool.
struct StoredValue {
  std::uint64_t meta = 0;
  std::uint64_t data = 0;  // the bytes themselves, or their offset in the pool

  std::size_t size() const { return static_cast<std::size_t>(meta >> 4); }
  std::uint8_t code() const { return static_cast<std::uint8_t>(meta & 0x0f); }
  bool is_counter() const { return code() == kCounterCode; }
  bool is_string() const { return code() == kStringCode; }

  static constexpr std::uint8_t kStringCode = 6, kCounterCode = 8;
};

// One cache line: a save or a read touches one line per op.
struct alignas(64) Op {
  Id id;
  // For sequence inserts the element inserted after (counter 0: head); for
  // other sequence ops the element they act on.
  Id elem;
  StoredValue value;
  Succ succ_one;  // the successor while there is at most one (see OpSet::succ)
  std::uint32_t obj = 0;
  std::uint32_t mark_name = kNone;  // index into OpSet's mark names
  std::uint32_t succ_list = kNone;  // index into OpSet's successor lists, from the second on
  std::uint32_t key = kNone;  // a map op's key (index into OpSet's key table)
  Action action = Action::set;
  bool insert = false;
  bool expand = false;
  std::uint8_t succ_count = 0;  // 0 or 1 while succ_list is kNone
};
static_assert(sizeof(Op) == 64);

// A list or text element: its insert op and the ops that act on it later.
struct Elem {
  std::uint32_t op = kNone;
  std::uint32_t next = kNone;
  std::uint32_t others = kNone;  // index into OpSet's lists of later ops, if any
  // Which stretch of its sequence a save keeps apart (see Object::parts).
  // An element inserted later joins the part of its neighbour.
  mutable std::uint32_t part = 0;
};

// One op of a map under its key (an index into the op set's key table).
struct Prop {
  std::uint32_t key = 0;
  std::uint32_t op = 0;
};

// An optional value on the heap that copies with its owner, for a field
// that most owners leave empty.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Boxed& operator=(const Boxed& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(Boxed&&) noexcept = default;

  template <class... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }
  explicit operator bool() const { return value_ != nullptr; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::unique_ptr<T> value_;
};

struct Object {
  Id id;
  Action type = Action::make_map;
  std::uint32_t parent = kNone;
  std::uint32_t make_op = kNone;
  // Map: every op, by key bytes and then ascending id, in one flat run so
  // that reads and saves walk memory in order.
  std::vector<Prop> props;
  RoomyVector<Elem> elems;  // sequence: arrival order, linked in list order
  std::uint32_t first = kNone;
  std::uint32_t last = kNone;  // only maintained while loading rows in order
  // Changes whenever the object's ops do, to a value it never had before:
  // what a save kept of the object is good while this is the same.
  std::uint64_t stamp = 0;
  // A long sequence is saved in parts, stretches of elements in list order,
  // each stamped like the object; empty until a save divides the sequence.
  struct Part {
    std::uint32_t first = kNone;  // the part's first element; kNone: the sequence's first
    std::uint64_t stamp = 0;
  };
  mutable std::vector<Part> parts;
  // A sequence's positions, made on first use and kept up to date from
  // then on (see OpSet::positions). Boxed: most objects are maps.
  mutable Boxed<SeqIndex> index;

  bool is_sequence() const { return type == Action::make_list || type == Action::make_text; }
};

// Open-addressing table from op ids to indexes; ids with counter 0 are
// never stored.
class IdTable {
 public:
  std::uint32_t find(Id id) const;  // kNone if absent
  void insert(Id id, std::uint32_t value);  // `id` must be absent
  void erase(Id id);

 private:
  struct Slot {
    Id id;  // counter 0: empty
    std::uint32_t value = 0;
  };
  std::size_t home(Id id) const {
    return static_cast<std::size_t>((id.pack() * 0x9e3779b97f4a7c15ull) >> shift_);
  }
  void grow();

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

// An operation to apply, with actors as document indexes.
struct NewOp {
  Id id;
  Id obj;
  std::variant<std::string, Id> key;
  bool insert = false;
  Action action = Action::set;
  ScalarValue value = Null{};
  std::vector<Id> pred;
  bool expand = false;
  std::optional<std::string> mark_name;
  // The element `key` names, when the caller knows it: a local edit then
  // finds it without the index of all elements.
  std::uint32_t elem_hint = kNone;
};

class OpSet {
 public:
  OpSet();

  Actors& actors() { return actors_; }
  const Actors& actors() const { return actors_; }

  // Applies one operation of a change in causal order.
  Result<void> apply(const NewOp& op);

  // While recording, apply() and interning keep what they did, so that
  // rollback() can take it back in time proportional to the edits.
  void begin_recording();
  void rollback();
  void end_recording();
  bool recording() const { return recording_; }
  // Appends a stored row of a document chunk, given in document order.
  // The row's value is given apart, as the chunk stores it (its metadata
  // and checked raw bytes), so that it is neither parsed nor copied on the
  // way.
  Result<void> load_row(const NewOp& op, std::uint64_t value_meta,
                                            std::span<const std::uint8_t> value_raw, const std::vector<Id>& succ);
  // After the last row: marks the successors that are increments, which a
  // row may name before the increment's own row comes.
  void end_load();

  std::size_t op_count() const { return ops_.size(); }
  // Room for `ops` ops, and more for edits to come.
  void reserve(std::size_t ops) { ops_.reserve(RoomyVector<Op>::with_room(ops)); }
  std::uint32_t find_object(const ObjId& id) const;  // kNone if unknown
  std::uint32_t find_object(Id id) const;
  const Object& object(std::uint32_t index) const { return objects_[index]; }
  const Op& op(std::uint32_t index) const { return ops_[index]; }
  std::size_t object_count() const { return objects_.size(); }
  const std::string& mark_name(std::uint32_t index) const { return mark_names_[index]; }
  const std::string& key(std::uint32_t index) const { return keys_[index]; }
  // The ops that act on an element after its insert, ascending.
  std::span<const std::uint32_t> others(const Elem& elem) const {
    if (elem.others == kNone) return {};
    return others_lists_[elem.others];
  }
  // An op's successors, ascending.
  std::span<const Succ> succ(const Op& op) const {
    if (op.succ_list != kNone) return succ_lists_[op.succ_list];
    return {&op.succ_one, op.succ_count};
  }
  std::span<const std::uint8_t> value_bytes(const StoredValue& value) const {
    if (value.size() <= sizeof value.data) return {reinterpret_cast<const std::uint8_t*>(&value.data), value.size()};
    return {value_pool_.data() + value.data, value.size()};
  }
  ScalarValue value(const Op& op) const;
  // The ops of a map under one key, ascending by id.
  std::span<const Prop> props_at(const Object& obj, std::string_view key) const;

  // Reads. A null clock reads the current state.
  bool visible(const Op& op, const Clock* clock) const;
  Entry entry(const Op& op, const Clock* clock) const;
  std::vector<std::uint32_t> visible_at_key(const Object& obj, std::string_view key, const Clock* clock) const;
  std::vector<std::uint32_t> visible_in_elem(const Object& obj, const Elem& elem, const Clock* clock) const;
  // Visible elements of a sequence in order.
  std::vector<std::uint32_t> visible_elems(const Object& obj, const Clock* clock) const;
  bool visible(const Elem& elem, const Clock* clock) const;
  // The index of a sequence's current visible elements by position.
  const SeqIndex& positions(const Object& obj) const;
  // Makes the positions of every long sequence, so that the first edit by
  // position costs what later ones do. A short sequence's positions cost
  // next to nothing to make on first use, and documents of many small
  // lists are common.
  void index_positions() const {
    constexpr std::size_t kShort = 1024;
    for (const Object& obj : objects_)
      if (obj.is_sequence() && obj.elems.size() >= kShort) positions(obj);
  }

  // Divides a sequence into parts of about `rows` rows each, for a save to
  // keep apart. The parts are a layout of the sequence, not its content.
  void divide(const Object& obj, std::uint64_t rows) const;

  // Objects in document order (root first, then ascending id).
  const std::vector<std::uint32_t>& objects_in_order() const { return order_; }
  // Visits the index of every stored op of an object in document order with
  // its key: `visit(std::uint32_t op, const std::string* map_key)`, the key
  // null in sequences.
  template <class Visit>
  void for_each_row(const Object& obj, Visit&& visit) const {
    if (obj.is_sequence()) {
      for (std::uint32_t e = obj.first; e != kNone; e = obj.elems[e].next) {
        visit(obj.elems[e].op, nullptr);
        for (std::uint32_t index : others(obj.elems[e])) visit(index, nullptr);
      }
      return;
    }
    for (const Prop& p : obj.props) visit(p.op, &keys_[p.key]);
  }

 private:
  std::uint32_t add_object(Id id, Action type, std::uint32_t parent, std::uint32_t make_op);
  std::uint32_t store(const NewOp& op, const ScalarValue& value, std::uint32_t obj);
  std::uint32_t store(const NewOp& op, std::uint64_t value_meta, std::span<const std::uint8_t> value_raw,
                      std::uint32_t obj);
  void insert_sorted(std::vector<std::uint32_t>& list, std::uint32_t op_index);
  std::uint32_t find_in(std::span<const std::uint32_t> list, Id id) const;
  std::vector<std::uint32_t>& others_of(Elem& elem);
  std::uint32_t intern_key(std::string_view key);
  // Where ops under `key` begin and end in a map's props.
  std::pair<std::size_t, std::size_t> key_range(const Object& obj, std::string_view key) const;
  std::pair<std::size_t, std::size_t> key_range(std::span<const Prop> props, std::string_view key) const;
  // While loading: moves the props gathered for one map into it.
  void store_staged_props();
  // While loading: the first row of object `obj` has come.
  void note_loaded(std::uint32_t obj);
  // The element an op id inserted, in `obj`; kNone if none. A right hint
  // is taken as it is.
  std::uint32_t find_elem(std::uint32_t obj, Id id, std::uint32_t hint = kNone);
  void index_elems();
  // `elem`: the sequence element that holds `target`, if any.
  Result<void> add_succ(std::uint32_t target, Id succ, bool inc, std::uint32_t elem);
  // After the ops of an element changed: its place in the positions.
  void reindex(const Object& obj, std::uint32_t elem) {
    if (obj.index) obj.index->set_visible(elem, visible(obj.elems[elem], nullptr));
  }
  std::int64_t counter_value(const Op& op, const Clock* clock) const;

  // One reversible effect of apply(); ops, objects, mark names and actors
  // past the checkpoint are simply truncated.
  struct Undo {
    enum class Kind : std::uint8_t { succ, map_op, elem_op, new_elem } kind;
    std::uint32_t obj = 0;
    std::uint32_t index = 0;  // op (succ target, map op, elem op) or element
    // new_elem: the element it was linked after; map_op: the op's key;
    // elem_op, succ: the element that holds the op, if any.
    std::uint32_t after = kNone;
    Id id;  // succ: the successor added
  };
  struct Checkpoint {
    std::size_t ops = 0, objects = 0, mark_names = 0, actors = 0, keys = 0, succ_lists = 0, value_pool = 0,
                others_lists = 0;
  };
  void note(Undo undo) {
    if (recording_) undo_.push_back(std::move(undo));
  }
  void touch(std::uint32_t obj) { objects_[obj].stamp = ++stamps_; }
  void touch(std::uint32_t obj, const Elem& elem) {
    touch(obj);
    if (!objects_[obj].parts.empty()) objects_[obj].parts[elem.part].stamp = stamps_;
  }

  Actors actors_;
  RoomyVector<Op> ops_;
  std::vector<Object> objects_;
  std::vector<std::uint32_t> order_;  // objects in document order
  IdTable object_index_;
  std::vector<std::string> mark_names_;
  std::vector<std::vector<Succ>> succ_lists_;
  std::vector<std::vector<std::uint32_t>> others_lists_;
  RoomyVector<std::uint8_t> value_pool_;
  Bytes scratch_;  // a value being encoded
  // Map keys, each stored once.
  std::vector<std::string> keys_;
  FlatIndex<std::string_view> key_index_;
  // Sequence elements by the id of their insert op. Loading a document in
  // order never needs it, so it is built on first use.
  IdTable elem_index_;
  bool elems_indexed_ = true;
  bool loading_ = false;  // between the first load_row() and end_load()
  std::pair<Id, std::uint32_t> last_loaded_{Id{}, 0};  // the object of the last row loaded
  std::uint32_t staged_obj_ = kNone;  // the map whose props are in staged_props_
  std::vector<Prop> staged_props_;
  std::vector<std::uint32_t> loaded_order_;  // objects in the order their rows began
  std::vector<std::uint8_t> loaded_;  // by object: whether its rows have begun
  std::unordered_map<std::uint64_t, std::uint32_t> inc_index_;  // increment ops by id
  bool recording_ = false;
  mutable std::uint64_t stamps_ = 0;  // the last stamp given; never taken back
  Checkpoint checkpoint_;
  std::vector<Undo> undo_;
};

}  // namespace orvel::crdt::internal

#endif  // ORVEL_CRDT_INTERNAL_OP_SET_H_
