// Reads of a document's state, now or at given heads, and of its history.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "crdt/change.h"
#include "crdt/document.h"
#include "crdt/internal/document_state.h"
#include "crdt/internal/op_set.h"
#include "base/fail.h"

namespace orvel::crdt {

using internal::Clock;
using internal::Id;
using internal::kNone;
using internal::Object;
using internal::OpSet;

namespace {

// Without heads the result is empty, which callers turn into a null clock pointer, and the op set
// then answers for the current state. Callers keep the optional in a local because the pointer
// they pass on points into it.
std::optional<Clock> clock_for(const State& s, const Heads* at) {
  if (!at) return std::nullopt;
  return s.clock_at(*at);
}

// Null stands both for an unknown object and for a sequence, so a map read aimed at a list or text
// gives an empty result instead of misreading its elements.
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

// Concurrent writes can leave several visible values under one key. The last one is taken as the
// winner, the same choice text() makes with back().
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
  // Stays kNone when the index is past the end of the historical list, which the check below turns
  // into an empty result.
  std::uint32_t elem = kNone;
  if (c) {
    // Past heads need the whole list of elements visible at that clock, so the cost grows with the
    // sequence. The current state is answered from the position index instead.
    auto elems = ops.visible_elems(*seq, c);
    if (index < elems.size()) elem = elems[index];
  } else {
    elem = ops.positions(*seq).nth_visible(index);
  }
  if (elem == kNone) return out;
  for (std::uint32_t op : ops.visible_in_elem(*seq, seq->elems[elem], c)) out.push_back(ops.entry(ops.op(op), c));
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
  // Relies on ops of one key lying next to each other in props; a key split over two runs could be
  // listed twice.
  for (std::size_t i = 0; i < props.size();) {
    const std::uint32_t key = props[i].key;
    bool shown = false;
    // Keeps stepping after a visible op is found, so that i ends on the next key. With keys 4, 4,
    // 7 the first pass leaves i at 2, and key 4 is listed at most once.
    for (; i < props.size() && props[i].key == key; ++i) shown = shown || ops.visible(ops.op(props[i].op), c);
    if (shown) out.push_back(ops.key(key));
  }
  return out;
}

Document::MapEntries Document::entries(const ObjId& obj, const Heads* at) const {
  const OpSet& ops = impl_->s.ops;
  MapEntries out;
  const Object* map = find_map(ops, obj);
  if (!map) return out;
  auto clock = clock_for(impl_->s, at);
  const Clock* c = clock ? &*clock : nullptr;
  const auto& props = map->props;
  std::vector<Entry> values;
  for (std::size_t i = 0; i < props.size();) {
    const std::uint32_t key = props[i].key;
    for (; i < props.size() && props[i].key == key; ++i) {
      const internal::Op& op = ops.op(props[i].op);
      if (ops.visible(op, c)) values.push_back(ops.entry(op, c));
    }
    // A key whose ops are all hidden is left out of both vectors, so keys[i] always belongs to
    // values[i].
    if (values.empty()) continue;
    out.keys.push_back(ops.key(key));
    out.values.push_back(std::move(values));
    // A moved-from vector has no promised contents, so it is reset before the next key collects
    // into it.
    values = {};
  }
  return out;
}

std::size_t Document::length(const ObjId& obj, const Heads* at) const {
  const OpSet& ops = impl_->s.ops;
  std::uint32_t index = ops.find_object(obj);
  if (index == kNone) return 0;
  const Object& o = ops.object(index);
  // A map's length is its number of visible keys, however many conflicting values each one holds.
  if (!o.is_sequence()) return keys(obj, at).size();
  if (!at) return ops.positions(o).visible_count();
  auto clock = clock_for(impl_->s, at);
  // The clock is certain to be set here, since a null `at` has already returned.
  return ops.visible_elems(o, &*clock).size();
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
    // back() needs a non-empty list, which holds because visible_elems was asked with the same
    // clock. Of conflicting values only the last is written.
    const internal::Op& op = ops.op(visible.back());
    // Elements holding anything but a string add nothing to the text, though length() still counts
    // them.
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
    // The root and every object not made as a list or text are reported as maps.
    default:
      return ObjType::map;
  }
}

std::optional<Parent> Document::parent(const ObjId& obj) const {
  const OpSet& ops = impl_->s.ops;
  std::uint32_t index = ops.find_object(obj);
  // Index 0 is the root, which has no parent.
  if (index == kNone || index == 0) return std::nullopt;
  const Object& o = ops.object(index);
  const Object& parent = ops.object(o.parent);
  Parent out;
  out.obj = ops.actors().public_id(parent.id);
  if (!parent.is_sequence()) {
    out.prop = ops.key(ops.op(o.make_op).key);  // the key the object was made under
    return out;
  }
  const internal::Op& make = ops.op(o.make_op);
  // An inserting op creates its element, so its own id names it. Otherwise the object was put into
  // an existing element, which `elem` names.
  Id elem_id = make.insert ? make.id : make.elem;
  std::size_t position = 0;
  // Walks the list in order and counts the visible elements before the target, always in the
  // current state. With a visible, a deleted and then the target element, the position is 1. The
  // match is tested before counting, so the target never counts itself.
  for (std::uint32_t e = parent.first; e != kNone; e = parent.elems[e].next) {
    const internal::Elem& elem = parent.elems[e];
    if (ops.op(elem.op).id == elem_id) break;
    if (!ops.visible_in_elem(parent, elem, nullptr).empty()) ++position;
  }
  out.prop = position;
  return out;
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
    meta.message = rec.message();
    // Deps are held as indexes into the change list and handed out as hashes.
    for (std::uint32_t d : rec.deps) meta.deps.push_back(s.changes[d].hash);
    out.push_back(std::move(meta));
  }
  return out;
}

std::vector<ChangeHash> Document::missing(std::span<const ChangeHash> hashes) const {
  std::vector<ChangeHash> out;
  // Keeps the caller's order, and an unknown hash given twice is returned twice.
  for (const ChangeHash& h : hashes)
    if (!impl_->s.has(h)) out.push_back(h);
  return out;
}

Result<std::vector<ExpandedChange>> Document::changes_since(const Heads& heads) const {
  const State& s = impl_->s;
  // Flags, by change index, what the given heads already cover; those changes are skipped below.
  auto seen = s.closure(heads);
  if (!seen) return pass(seen);
  std::vector<ExpandedChange> out;
  for (std::size_t c = 0; c < s.changes.size(); ++c) {
    if ((*seen)[c]) continue;
    const ChangeRec& rec = s.changes[c];
    // Ops are decoded afresh from the stored chunk, and one failure gives up the whole result.
    auto change = decode_change(chunk_contents(rec.chunk));
    if (!change) return pass(change);
    // Actor indexes inside a chunk refer to that change's own actor table, not the document's.
    // Counter 0 names no op and becomes a default OpId.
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
    expanded.meta.message = rec.message();
    for (std::uint32_t d : rec.deps) expanded.meta.deps.push_back(s.changes[d].hash);
    for (std::size_t i = 0; i < change->ops.size(); ++i) {
      const ChangeOp& cop = change->ops[i];
      ExpandedOp op;
      // Op ids are implied by position: with start_op 10, the third op has counter 12. Entry 0 of
      // the change's table is its author.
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

Result<std::vector<Bytes>> Document::change_chunks_since(const Heads& heads) const {
  const State& s = impl_->s;
  auto seen = s.closure(heads);
  if (!seen) return pass(seen);
  std::vector<Bytes> out;
  // Copies the stored chunks without decoding them, in the same order as changes_since().
  for (std::size_t c = 0; c < s.changes.size(); ++c)
    if (!(*seen)[c]) out.push_back(s.changes[c].chunk);
  return out;
}

}  // namespace orvel::crdt
