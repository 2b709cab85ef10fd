// Transactions: local edits applied at once and recorded, committed as one
// change or taken back.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crdt/change.h"
#include "crdt/document.h"
#include "crdt/internal/document_state.h"
#include "crdt/messages.h"
#include "crdt/internal/op_set.h"
#include "base/fail.h"

namespace orvel::crdt {

using internal::Id;
using internal::kNone;
using internal::NewOp;
using internal::Object;
using internal::OpSet;

namespace {

// Splits UTF-8 text into code points; refuses malformed text.
Result<std::vector<std::string>> code_points(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the sequence length. A continuation byte, 0x80 to 0xbf,
    // or a byte from 0xf8 up gives 0 and is refused.
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    // The length test comes before the loop below, which would otherwise read past the end of a
    // text cut off inside a character.
    if (n == 0 || i + n > text.size()) return fail(messages::kTextNotValidUTF8);
    // Masks off the length bits. For é, bytes c3 a9, the lead leaves 3, and 3 << 6 | 0x29 is
    // U+00E9.
    std::uint32_t cp = n == 1 ? lead : lead & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xc0) != 0x80) return fail(messages::kTextNotValidUTF8);
      cp = cp << 6 | (c & 0x3f);
    }
    // The lowest code point that needs each length, indexed by length. A smaller one is an
    // overlong form: c0 80 decodes to 0, below 0x80, and is refused.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      return fail(messages::kTextNotValidUTF8);
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

// The pending ops are kept in the document, not in the transaction, so two transactions open at
// once would share one list. The document must stay in place while the transaction is open.
Transaction Document::transaction() { return Transaction(*this); }

// Pending edits are rolled back first, or they would end up in the change. The result has no ops
// but depends on all current heads, so it joins them into one.
ChangeHash Document::empty_change(std::optional<std::string> message, std::int64_t time) {
  impl_->rollback();
  return impl_->commit(std::move(message), time);
}

// The pending ops are already applied to the op set; what happens here is their way into history.
// They are rewritten with the change's own actor numbers, encoded and hashed, and the change is
// recorded. With no pending ops it makes a change without ops.
ChangeHash Document::Impl::commit(std::optional<std::string> message, std::int64_t time) {
  changed();
  // Has to come before to_local is sized, since it may add the actor to the table.
  std::uint32_t author = s.ops.actors().intern(actor);
  Change change;
  change.actors.push_back(actor);
  // Maps the document's actor numbers to the change's, where the author is 0 and the others follow
  // in the document's order. With actors A, B, C and author B the change lists B, A, C and
  // to_local is 1, 0, 2.
  std::vector<std::uint32_t> to_local(s.ops.actors().size(), 0);
  for (std::uint32_t i = 0; i < s.ops.actors().size(); ++i) {
    if (i == author) continue;
    to_local[i] = static_cast<std::uint32_t>(change.actors.size());
    change.actors.push_back(s.ops.actors().bytes(i));
  }
  // Counter 0 stands for the root object or the head of a list, which has no actor to translate.
  auto raw = [&](Id id) { return RawOpId{id.counter, id.counter == 0 ? 0u : to_local[id.actor]}; };
  std::uint64_t seq = 1;
  // last_change can be shorter than the actor table when the author is new; then there is no
  // previous change and seq stays 1.
  std::uint32_t previous = author < s.last_change.size() ? s.last_change[author] : kNone;
  if (previous != kNone) seq = s.changes[previous].seq + 1;
  change.seq = seq;
  // max_op here does not yet count the pending ops, so after a change ending at op 2 this is 3,
  // the first pending op's number.
  change.start_op = s.max_op + 1;
  change.time = time;
  // An empty message hashes as none, but the document keeps it as given.
  change.message = std::move(message);
  std::vector<std::uint32_t> deps(s.heads.begin(), s.heads.end());
  // The author's own last change is named as a dependency even when later changes have taken it
  // out of the heads.
  if (previous != kNone && !s.heads.contains(previous)) deps.push_back(previous);
  // Heads are held as local indexes, which depend on the order in which changes arrived. Sorting
  // by hash makes the encoding, and so the change's hash, independent of that.
  std::sort(deps.begin(), deps.end(),
            [&](std::uint32_t a, std::uint32_t b) { return s.changes[a].hash < s.changes[b].hash; });
  for (std::uint32_t d : deps) change.deps.push_back(s.changes[d].hash);
  for (const NewOp& op : pending) {
    ChangeOp cop;
    // Left unset for an op on the root object.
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
  // The last op number: start 3 with one op gives 3. With no ops it is start_op - 1, so the next
  // change starts at the same number.
  rec.max_op = change.start_op + pending.size() - 1;
  rec.time = time;
  rec.set_rare(change.message, {});
  rec.deps.assign(deps);
  rec.chunk = std::move(encoded.chunk);
  // A local change cannot collide: its seq is fresh and its hash covers it.
  (void)s.record(std::move(rec));
  // The ops now belong to a recorded change, so they must not stay pending for the next commit or
  // be taken back by a rollback.
  pending.clear();
  s.ops.end_recording();
  return encoded.hash;
}

Transaction::Transaction(Document& doc) : doc_(&doc), open_(true) {}

// Closes the source, so that its destructor does not roll back edits the new transaction now owns.
Transaction::Transaction(Transaction&& other) noexcept : doc_(other.doc_), open_(other.open_) { other.open_ = false; }

// An edit lasts only if it is committed: leaving the scope early, on an error for example, takes
// the edits back.
Transaction::~Transaction() {
  if (open_) rollback();
}

const Document& Transaction::document() const { return *doc_; }

std::size_t Transaction::pending_ops() const { return open_ ? doc_->impl_->pending.size() : 0; }

// Returns nullopt when the transaction is already closed or made no ops, which can happen even
// after successful edits, such as putting the value already there.
std::optional<ChangeHash> Transaction::commit(std::optional<std::string> message, std::int64_t time) {
  if (!open_) return std::nullopt;
  // Closed before the work is done, so that the destructor does not roll back afterwards.
  open_ = false;
  auto& impl = *doc_->impl_;
  if (impl.pending.empty()) {
    impl.rollback();
    return std::nullopt;
  }
  return impl.commit(std::move(message), time);
}

// Does nothing once the transaction is closed, so it can follow a commit or be called twice.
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
  // A key in a map, an element's id in a sequence. The zero Id stands for the head, before the
  // first element.
  std::variant<std::string, Id> key;
  // The ops visible at the target, with the winner last; write relies on that order.
  std::vector<Id> pred;
  std::vector<Id> counters;  // the visible counter ops among pred
  std::optional<ScalarValue> current;  // the winning value, when a scalar
  std::uint32_t elem = kNone;  // in a sequence, the element `key` names
};

namespace {

// The last visible op is the winner. Its value is read through entry, not from the op itself, so a
// counter comes with its increments added. Gives nothing when the target is empty or the winner is
// an object.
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

// Resolves a map key without changing anything, so a refusal leaves the document as it was. A key
// with no value is not an error: it gives empty predecessors.
Result<Transaction::Target> Transaction::map_target(const ObjId& obj, std::string_view key) {
  if (!open_) return fail(messages::kTransactionClosed);
  const OpSet& ops = doc_->impl_->s.ops;
  std::uint32_t index = ops.find_object(obj);
  if (index == kNone) return fail(messages::kObjectNotExist);
  const Object& o = ops.object(index);
  if (o.is_sequence()) return fail(messages::kObjectNotMap);
  Target target{o.id, std::string(key), {}, {}, {}, kNone};
  fill_target(ops, ops.visible_at_key(o, key, nullptr), target);
  return target;
}

Result<Transaction::Target> Transaction::list_target(const ObjId& list, std::size_t index,
                                                                         bool inserting) {
  if (!open_) return fail(messages::kTransactionClosed);
  const OpSet& ops = doc_->impl_->s.ops;
  std::uint32_t obj_index = ops.find_object(list);
  if (obj_index == kNone) return fail(messages::kObjectNotExist);
  const Object& o = ops.object(obj_index);
  if (!o.is_sequence()) return fail(messages::kObjectNotList);
  const internal::SeqIndex& positions = ops.positions(o);
  const std::size_t length = positions.visible_count();
  // An insert may go to index 0 up to length, the last meaning append; other edits need an
  // existing element, so length itself is refused.
  if (index > length || (!inserting && index == length)) return fail(messages::kListIndexOutOfRange);
  Target target{o.id, Id{}, {}, {}, {}, kNone};
  if (inserting) {
    // An insert is keyed to the element it follows. In a, b, d an insert at 2 names b; at index 0
    // the zero Id and kNone stay, meaning the head.
    if (index > 0) {
      target.elem = positions.nth_visible(index - 1);
      target.key = ops.op(o.elems[target.elem].op).id;
    }
    return target;
  }
  target.elem = positions.nth_visible(index);
  const internal::Elem& elem = o.elems[target.elem];
  // Names the element by its own op, whichever value is visible there now, so an overwritten
  // element keeps its name.
  target.key = ops.op(elem.op).id;
  fill_target(ops, ops.visible_in_elem(o, elem, nullptr), target);
  return target;
}

// Turns a target into an op and applies it at once, so the next edit sees it. `pred` is passed
// apart from the target because an increment names just the counters, not all the visible values.
Result<Id> Transaction::write(Target target, Action action, bool insert, ScalarValue value,
                                                  std::vector<Id> pred) {
  // Writing the value that already wins changes nothing but the conflicts:
  // the losing values are deleted, and with none there is no op at all.
  if (action == Action::set && !insert && target.current && *target.current == value) {
    // The zero Id means no op was made. Only puts get here, and they drop the id.
    if (pred.size() <= 1) return Id{};
    // Drops the winner, which is last, and deletes the rest. With 1 and 2 in conflict, 2 winning
    // and 2 put again, the op is a delete of the value 1.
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
  // Passes on the element already found by position, so that the op carries more than the
  // element's id.
  op.elem_hint = target.elem;
  // Copied first, because op is moved from in the next line.
  Id id = op.id;
  if (auto done = impl.apply_local(std::move(op)); !done) return pass(done);
  return id;
}

Result<void> Transaction::put(const ObjId& obj, std::string_view key, ScalarValue value) {
  auto target = map_target(obj, key);
  if (!target) return pass(target);
  // Copied in a statement of its own: arguments are evaluated in no fixed order, so taking
  // target->pred in a call that also moves *target could find it emptied.
  auto pred = target->pred;
  auto id = write(std::move(*target), Action::set, false, std::move(value), std::move(pred));
  if (!id) return pass(id);
  return {};
}

// Makes a new object each time, even where one of the same type already is, and replaces whatever
// was visible there. The returned id is that of the op that made it.
Result<ObjId> Transaction::put_object(const ObjId& obj, std::string_view key, ObjType type) {
  auto target = map_target(obj, key);
  if (!target) return pass(target);
  auto pred = target->pred;
  auto id = write(std::move(*target), make_action(type), false, Null{}, std::move(pred));
  if (!id) return pass(id);
  return doc_->impl_->s.ops.actors().public_id(*id);
}

Result<void> Transaction::remove(const ObjId& obj, std::string_view key) {
  auto target = map_target(obj, key);
  if (!target) return pass(target);
  // Removing a key with no visible value succeeds without an op, so there is nothing to commit for
  // it.
  if (target->pred.empty()) return {};
  auto pred = target->pred;
  auto id = write(std::move(*target), Action::del, false, Null{}, std::move(pred));
  if (!id) return pass(id);
  return {};
}

Result<void> Transaction::increment(const ObjId& obj, std::string_view key, std::int64_t by) {
  auto target = map_target(obj, key);
  if (!target) return pass(target);
  if (target->counters.empty()) return fail(messages::kValueNotCounter);
  // Just the counters are named, so conflicting values of other kinds are left alone, and if
  // several counters conflict, each gets the increment.
  auto pred = target->counters;
  auto id = write(std::move(*target), Action::inc, false, ScalarValue{by}, std::move(pred));
  if (!id) return pass(id);
  return {};
}

Result<void> Transaction::insert(const ObjId& list, std::size_t index, ScalarValue value) {
  auto target = list_target(list, index, true);
  if (!target) return pass(target);
  // An insert makes a new element and so replaces nothing, hence no predecessors.
  auto id = write(std::move(*target), Action::set, true, std::move(value), {});
  if (!id) return pass(id);
  return {};
}

Result<ObjId> Transaction::insert_object(const ObjId& list, std::size_t index, ObjType type) {
  auto target = list_target(list, index, true);
  if (!target) return pass(target);
  auto id = write(std::move(*target), make_action(type), true, Null{}, {});
  if (!id) return pass(id);
  return doc_->impl_->s.ops.actors().public_id(*id);
}

Result<void> Transaction::put(const ObjId& list, std::size_t index, ScalarValue value) {
  auto target = list_target(list, index, false);
  if (!target) return pass(target);
  auto pred = target->pred;
  auto id = write(std::move(*target), Action::set, false, std::move(value), std::move(pred));
  if (!id) return pass(id);
  return {};
}

// Needs no test for empty predecessors as the map version does: list_target accepts just visible
// elements here.
Result<void> Transaction::remove(const ObjId& list, std::size_t index) {
  auto target = list_target(list, index, false);
  if (!target) return pass(target);
  auto pred = target->pred;
  auto id = write(std::move(*target), Action::del, false, Null{}, std::move(pred));
  if (!id) return pass(id);
  return {};
}

Result<void> Transaction::increment(const ObjId& list, std::size_t index, std::int64_t by) {
  auto target = list_target(list, index, false);
  if (!target) return pass(target);
  // As with map keys, an element without a visible counter is refused.
  if (target->counters.empty()) return fail(messages::kValueNotCounter);
  auto pred = target->counters;
  auto id = write(std::move(*target), Action::inc, false, ScalarValue{by}, std::move(pred));
  if (!id) return pass(id);
  return {};
}

Result<void> Transaction::splice_text(const ObjId& text, std::size_t pos, std::size_t del,
                                                          std::string_view insert) {
  // The checks down to the range test all come before the first write, so a refused splice has
  // made no op. Position and count are in code points, not bytes.
  if (!open_) return fail(messages::kTransactionClosed);
  auto points = code_points(insert);
  if (!points) return pass(points);
  const OpSet& ops = doc_->impl_->s.ops;
  std::uint32_t obj_index = ops.find_object(text);
  if (obj_index == kNone) return fail(messages::kObjectNotExist);
  const Object& o = ops.object(obj_index);
  if (!o.is_sequence()) return fail(messages::kObjectNotText);
  const internal::SeqIndex& positions = ops.positions(o);
  const std::size_t length = positions.visible_count();
  // Written as a subtraction because pos + del could overflow; the first test keeps length - pos
  // from wrapping.
  if (pos > length || del > length - pos) return fail(messages::kTextRangeOutOfRange);
  // The range is found by position once, then followed in list order.
  std::vector<Target> removed;
  removed.reserve(del);
  // Follows the links between elements and skips deleted ones, which stay in the chain. The range
  // check ensures there are enough visible elements to reach `del`. All targets are taken before
  // the inserts, which would shift the positions.
  for (std::uint32_t e = del > 0 ? positions.nth_visible(pos) : kNone; removed.size() < del; e = o.elems[e].next) {
    if (!positions.visible(e)) continue;
    const internal::Elem& elem = o.elems[e];
    removed.push_back(Target{o.id, ops.op(elem.op).id, {}, {}, {}, e});
    fill_target(ops, ops.visible_in_elem(o, elem, nullptr), removed.back());
  }
  const Id obj = o.id;
  // The element just before the splice, or kNone and the zero Id at the start of the text.
  std::uint32_t after = pos > 0 ? positions.nth_visible(pos - 1) : kNone;
  std::variant<std::string, Id> key = pos > 0 ? ops.op(o.elems[after].op).id : Id{};
  // Inserts come first, as the reference orders them, then the deletes of
  // the elements that now follow them.
  for (std::string& point : *points) {
    auto id = write(Target{obj, key, {}, {}, {}, after}, Action::set, true, ScalarValue{std::move(point)}, {});
    if (!id) return pass(id);
    // The next code point follows the one just written, so inserting ab after x gives x, a, b.
    // Keyed to x as well, b would not be tied to a.
    key = *id;
    // New elements are stored at the end of elems whatever their place in the text, which the next
    // links give, so the last index is the one just made.
    after = static_cast<std::uint32_t>(ops.object(obj_index).elems.size() - 1);  // the element it made
  }
  // These targets still hold after the inserts, because they name elements and ops by id, not by
  // position.
  for (Target& target : removed) {
    auto pred = target.pred;
    if (auto id = write(std::move(target), Action::del, false, Null{}, std::move(pred)); !id)
      return pass(id);
  }
  return {};
}

}  // namespace orvel::crdt
