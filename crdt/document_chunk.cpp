#include "crdt/document_chunk.h"

#include <algorithm>
#include <unordered_map>

#include "crdt/chunk.h"
#include "crdt/columns.h"
#include "crdt/leb128.h"

namespace orvel::crdt {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

constexpr std::size_t kCompressThreshold = 256;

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
  std::vector<DocChange> changes(static_cast<std::size_t>(*rows));
  std::vector<std::uint64_t> last_seq(actor_count, 0);
  for (std::size_t row = 0; row < changes.size(); ++row) {
    DocChange& change = changes[row];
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
  std::vector<DocOp> ops(static_cast<std::size_t>(*rows));
  for (DocOp& op : ops) {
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
  extra_meta_.append(append_value(extra_raw_, ScalarValue(Bytes(extra.begin(), extra.end()))));
}

Bytes DocumentEncoder::finish(std::span<const ActorId> actors, std::span<const ChangeHash> heads,
                              std::span<const std::uint64_t> head_indexes, bool compress) && {
  std::vector<EncodedColumn> change_columns;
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

  std::vector<EncodedColumn> op_columns;
  op_columns.reserve(16);
  std::move(shared_).finish(op_columns);
  op_columns.push_back({spec::kIdActor, std::move(id_actor_).finish()});
  op_columns.push_back({spec::kIdCounter, std::move(id_counter_).finish()});
  op_columns.push_back({spec::kSuccGroup, std::move(succ_count_).finish()});
  op_columns.push_back({spec::kSuccActor, std::move(succ_actor_).finish()});
  op_columns.push_back({spec::kSuccCounter, std::move(succ_counter_).finish()});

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

  Bytes body;
  body.reserve(data_size + actors.size() * 24 + heads.size() * 34 + head_indexes.size() * 10 + 128);
  put_uleb(body, actors.size());
  for (const ActorId& actor : actors) {
    put_uleb(body, actor.size());
    body.insert(body.end(), actor.begin(), actor.end());
  }
  put_uleb(body, heads.size());
  for (const ChangeHash& head : heads) body.insert(body.end(), head.bytes.begin(), head.bytes.end());
  write_column_metadata(body, change_columns);
  write_column_metadata(body, op_columns);
  write_column_data(body, change_columns);
  write_column_data(body, op_columns);
  for (std::uint64_t index : head_indexes) put_uleb(body, index);
  return write_chunk(ChunkType::document, body);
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

std::expected<std::vector<RebuiltChange>, std::string> rebuild_changes(const DocumentChunk& doc) {
  const std::size_t actor_count = doc.actors.size();
  const std::size_t stored = doc.ops.size();
  auto key_of = [](const RawOpId& id) { return id.counter << 32 | id.actor; };
  constexpr std::uint32_t kNone = UINT32_MAX;

  // Operations are numbered: the stored ones first (0..stored-1), then the
  // deletes that survive only as successors. Only successor ids need a
  // lookup, so index just those.
  std::size_t succ_total = 0;
  for (const DocOp& d : doc.ops) {
    if (d.id.actor >= actor_count || d.id.counter == 0 || d.id.counter > kMaxCounter) {
      return fail("An operation id is out of range.");
    }
    succ_total += d.succ.size();
  }
  std::unordered_map<std::uint64_t, std::uint32_t> by_id;
  if (succ_total > 0) {
    by_id.reserve(succ_total);
    for (const DocOp& d : doc.ops) {
      for (const RawOpId& s : d.succ) {
        if (s.actor >= actor_count || s.counter == 0 || s.counter > kMaxCounter) {
          return fail("A successor id is out of range.");
        }
        by_id.emplace(key_of(s), kNone);
      }
    }
    for (std::size_t i = 0; i < stored; ++i) {
      auto it = by_id.find(key_of(doc.ops[i].id));
      if (it != by_id.end()) it->second = static_cast<std::uint32_t>(i);
    }
  }
  std::vector<ChangeOp> deletes;
  std::vector<RawOpId> delete_ids;
  std::vector<std::vector<RawOpId>> preds(stored);
  for (const DocOp& d : doc.ops) {
    for (const RawOpId& s : d.succ) {
      std::uint32_t& target = by_id.find(key_of(s))->second;
      if (target == kNone) {
        ChangeOp del;
        del.obj = d.obj;
        del.action = Action::del;
        if (d.key.map_key) {
          del.key.map_key = d.key.map_key;
        } else if (d.insert) {
          del.key.elem = d.id;
        } else {
          del.key.elem = d.key.elem;
        }
        target = static_cast<std::uint32_t>(stored + deletes.size());
        deletes.push_back(std::move(del));
        delete_ids.push_back(s);
      }
      if (target < stored) {
        preds[target].push_back(d.id);
      } else {
        deletes[target - stored].pred.push_back(d.id);
      }
    }
  }
  auto id_of = [&](std::uint32_t i) -> const RawOpId& { return i < stored ? doc.ops[i].id : delete_ids[i - stored]; };

  // Each actor's changes in seq order; an op goes to the first of its
  // actor's changes whose max op reaches the op's counter.
  const std::size_t change_count = doc.changes.size();
  std::vector<std::vector<std::uint32_t>> rows_of(actor_count);
  for (std::size_t row = 0; row < change_count; ++row) {
    const DocChange& c = doc.changes[row];
    if (c.actor >= actor_count) return fail("A change refers to an actor that is not in the actor table.");
    auto& rows = rows_of[c.actor];
    if (!rows.empty()) {
      const DocChange& prev = doc.changes[rows.back()];
      if (c.seq <= prev.seq) return fail("The changes are out of order: an actor's sequence numbers do not ascend.");
      if (c.max_op < prev.max_op) return fail("An actor's later change ends before its earlier one.");
    }
    rows.push_back(static_cast<std::uint32_t>(row));
  }
  std::vector<std::vector<std::uint32_t>> members(change_count);
  const std::size_t total = stored + deletes.size();
  for (std::uint32_t i = 0; i < total; ++i) {
    const RawOpId& id = id_of(i);
    const auto& rows = rows_of[id.actor];
    auto it = std::partition_point(rows.begin(), rows.end(),
                                   [&](std::uint32_t row) { return doc.changes[row].max_op < id.counter; });
    if (it == rows.end()) return fail("An operation belongs to none of the document's changes.");
    members[*it].push_back(i);
  }

  std::vector<RebuiltChange> out;
  out.reserve(change_count);
  std::vector<bool> depended_on(change_count, false);
  std::vector<std::uint32_t> remap(actor_count, 0);
  std::vector<std::uint32_t> used;
  std::vector<std::uint32_t> mine;
  for (std::size_t row = 0; row < change_count; ++row) {
    const DocChange& c = doc.changes[row];
    // The ops must be numbered start_op .. max_op without gaps or repeats, so
    // each counter names its own slot.
    const auto& members_of = members[row];
    const std::uint64_t n = members_of.size();
    if (n > c.max_op) return fail("A change has more operations than its last operation counter allows.");
    const std::uint64_t start_op = c.max_op + 1 - n;
    mine.assign(members_of.size(), kNone);
    for (std::uint32_t i : members_of) {
      std::uint64_t counter = id_of(i).counter;
      if (counter < start_op || counter > c.max_op || mine[counter - start_op] != kNone) {
        return fail("A change's operations are not numbered consecutively up to its last operation counter.");
      }
      mine[counter - start_op] = i;
    }

    RebuiltChange rebuilt;
    Change& change = rebuilt.change;
    change.ops.reserve(mine.size());
    for (std::uint32_t i : mine) {
      if (i < stored) {
        const DocOp& d = doc.ops[i];
        change.ops.push_back(ChangeOp{.obj = d.obj, .key = d.key, .insert = d.insert, .action = d.action,
                                      .value = d.value, .pred = std::move(preds[i]), .expand = d.expand,
                                      .mark_name = d.mark_name});
      } else {
        change.ops.push_back(std::move(deletes[i - stored]));
      }
    }

    // The change's own actor table: author first, then the others it refers
    // to in byte order (the document's table is already sorted).
    used.clear();
    auto use = [&](std::uint32_t a) {
      if (a != c.actor) used.push_back(a);
    };
    for (const ChangeOp& op : change.ops) {
      if (op.obj) use(op.obj->actor);
      if (!op.key.map_key && op.key.elem.counter != 0) use(op.key.elem.actor);
      for (const RawOpId& p : op.pred) use(p.actor);
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    change.actors.reserve(used.size() + 1);
    change.actors.push_back(doc.actors[c.actor]);
    remap[c.actor] = 0;
    for (std::uint32_t a : used) {
      remap[a] = static_cast<std::uint32_t>(change.actors.size());
      change.actors.push_back(doc.actors[a]);
    }
    for (ChangeOp& op : change.ops) {
      if (op.obj) op.obj->actor = remap[op.obj->actor];
      if (!op.key.map_key && op.key.elem.counter != 0) op.key.elem.actor = remap[op.key.elem.actor];
      for (RawOpId& p : op.pred) p.actor = remap[p.actor];
    }

    change.seq = c.seq;
    change.start_op = start_op;
    change.time = c.time;
    change.message = c.message;
    change.extra = c.extra;
    change.deps.reserve(c.deps.size());
    for (std::uint64_t d : c.deps) {
      if (d >= row) return fail("The changes are out of order: a change depends on one that does not come before it.");
      change.deps.push_back(out[d].encoded.hash);
      depended_on[d] = true;
    }
    rebuilt.encoded = encode_change(change);
    out.push_back(std::move(rebuilt));
  }

  std::vector<ChangeHash> heads;
  for (std::size_t row = 0; row < change_count; ++row) {
    if (!depended_on[row]) heads.push_back(out[row].encoded.hash);
  }
  std::sort(heads.begin(), heads.end());
  std::vector<ChangeHash> stored_heads = doc.heads;
  std::sort(stored_heads.begin(), stored_heads.end());
  if (heads != stored_heads) {
    return fail("The document is corrupt: its changes do not hash to its stored heads (mismatching heads).");
  }
  return out;
}

}  // namespace orvel::crdt
