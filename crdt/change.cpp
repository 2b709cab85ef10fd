/*
 * Turns the contents of a change chunk into a Change, and a Change back into chunk bytes with
 * their hash. decode_change reads the leading fields in order, then the columns, and hands these
 * to decode_ops, which builds one ChangeOp per row. encode_change renumbers the actors, feeds the
 * rows to a ChangeWriter and has finish() write the chunk. The writer is reused within a thread,
 * so begin(), the rows and finish() must run in that order for each change.
 */
#include "crdt/change.h"

#include <algorithm>
#include <cstring>

#include "base/fail.h"
#include "base/utf8.h"
#include "crdt/chunk.h"
#include "crdt/columns.h"
#include "crdt/leb128.h"
#include "crdt/messages.h"

namespace orvel::crdt {

namespace {

// Bytewise order, spelled out: GCC 12 warns falsely on vector's operator<.
bool bytes_less(const Bytes& a, const Bytes& b) {
  std::size_t n = std::min(a.size(), b.size());
  // An empty vector may have a null data(), which memcmp must not be given even for zero bytes. On
  // a common prefix the shorter one comes first: {1, 2} before {1, 2, 0}.
  int cmp = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return cmp < 0 || (cmp == 0 && a.size() < b.size());
}

// Rows and predecessors are paid for from one budget, which is lowered for the caller too. With a
// budget of 10, 4 rows leave 6 predecessors for all rows together.
Result<std::vector<ChangeOp>> decode_ops(std::span<const Column> columns,
                                                             std::size_t actor_count, std::uint64_t& budget) {
  SharedOpDecoder shared(columns);
  RleDecoder<std::uint64_t> pred_group(find_column(columns, spec::kPredGroup));
  RleDecoder<std::uint64_t> pred_actor(find_column(columns, spec::kPredActor));
  DeltaDecoder pred_counter(find_column(columns, spec::kPredCounter));

  auto rows = shared.count_rows(budget);
  if (!rows) return fail(std::move(rows.error()));
  // Checked before the reserve below, so a row count claimed by the input cannot ask for more
  // memory than the budget allows.
  if (*rows > budget) return fail(messages::kChangeOpsExceedItsSize);
  budget -= *rows;
  std::vector<ChangeOp> ops;
  ops.reserve(static_cast<std::size_t>(*rows));
  for (std::uint64_t row = 0; row < *rows; ++row) {
    ChangeOp& op = ops.emplace_back();
    auto ok = shared.next(actor_count, op.obj, op.key, op.insert, op.action, op.value, op.expand, op.mark_name);
    if (!ok) return fail(std::move(ok.error()));
    auto count = pred_group.next();
    if (!count) return fail(std::move(count.error()));
    // A null or absent count means the operation has no predecessors.
    std::uint64_t n = count->value_or(0);
    if (n > budget) return fail(messages::kChangePredsExceedItsSize);
    budget -= n;
    // Larger counts are not reserved ahead; the vector then grows only as ids are really read.
    if (n <= 64) op.pred.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
      auto id = read_op_id(pred_actor, pred_counter, actor_count);
      if (!id) return fail(std::move(id.error()));
      op.pred.push_back(*id);
    }
  }
  // A value left over in any column means the columns disagree about the number of rows.
  if (!shared.done() || !pred_group.done() || !pred_actor.done() || !pred_counter.done()) {
    return fail(messages::kColumnExceedsChangeOps);
  }
  return ops;
}

}  // namespace

Result<Change> decode_change(std::span<const std::uint8_t> contents) {
  ByteReader in(contents);
  Change change;

  auto deps = read_hashes(in, messages::kChangeDependencyListTruncated);
  if (!deps) return pass(std::move(deps));
  change.deps = std::move(*deps);

  auto author = in.prefixed();
  if (!author) return fail(std::move(author.error()));
  // The author takes index 0, and the other actors follow from 1 in the order read. Operations
  // refer to actors by these indexes.
  change.actors.emplace_back(author->begin(), author->end());

  auto seq = in.uleb();
  if (!seq) return fail(std::move(seq.error()));
  change.seq = *seq;
  auto start_op = in.uleb();
  if (!start_op) return fail(std::move(start_op.error()));
  // One past kMaxCounter is let through because a change without operations uses no counter. The
  // check after decoding refuses it as soon as there is one operation.
  if (*start_op == 0 || *start_op > kMaxCounter + 1) return fail(messages::kChangeStartOpOutOfRange);
  change.start_op = *start_op;
  auto time = in.sleb();
  if (!time) return fail(std::move(time.error()));
  change.time = *time;
  auto message = in.prefixed();
  if (!message) return fail(std::move(message.error()));
  if (!message->empty()) {
    change.message.emplace(message->begin(), message->end());
    if (!valid_utf8(*change.message)) return fail(messages::kChangeMessageNotUtf8);
  }

  auto other_count = in.uleb();
  if (!other_count) return fail(std::move(other_count.error()));
  // Each entry needs at least one byte for its length, so a count above the bytes left cannot be
  // true. This also bounds the reserve.
  if (*other_count > in.remaining()) return fail(messages::kChangeActorListTruncated);
  change.actors.reserve(static_cast<std::size_t>(*other_count) + 1);
  for (std::uint64_t i = 0; i < *other_count; ++i) {
    auto actor = in.prefixed();
    if (!actor) return fail(std::move(actor.error()));
    change.actors.emplace_back(actor->begin(), actor->end());
  }

  auto metas = read_column_metadata(in, in.remaining());
  if (!metas) return fail(std::move(metas.error()));
  std::vector<Column> columns;
  columns.reserve(metas->size());
  // The data blocks follow the metadata without gaps, in the same order, so each take() must run
  // even for a column that is not used later.
  for (const ColumnMeta& meta : *metas) {
    if (meta.spec & kDeflateBit) return fail(messages::kChangeChunkHoldsCompressedColumn);
    auto data = in.take(meta.length);
    if (!data) return fail(messages::kChangeEndsInsideColumnData);
    columns.push_back({meta.spec, *data});
  }

  std::uint64_t budget = max_rows_for(contents.size());
  auto ops = decode_ops(columns, change.actors.size(), budget);
  if (!ops) return fail(std::move(ops.error()));
  change.ops = std::move(*ops);
  if (!change.ops.empty() && change.start_op + change.ops.size() - 1 > kMaxCounter) {
    return fail(messages::kChangeOpCountersOver32Bits);
  }
  // Bytes after the last column are kept, and encode_change writes them back at the end.
  auto extra = in.rest();
  change.extra.assign(extra.begin(), extra.end());
  return change;
}

void ChangeWriter::begin(std::span<const std::uint32_t> remap) {
  remap_ = remap;
  shared_.clear(remap);
  pred_group_.clear();
  pred_actor_.clear();
  pred_counter_.clear();
}

EncodedChange ChangeWriter::finish(const ChangeHeader& header) {
  columns_.clear();
  shared_.finish_in_place(columns_);
  columns_.push_back({spec::kPredGroup, pred_group_.finish_in_place()});
  columns_.push_back({spec::kPredActor, pred_actor_.finish_in_place()});
  columns_.push_back({spec::kPredCounter, pred_counter_.finish_in_place()});
  prune_and_sort(columns_);

  // begin_chunk() is given the length before the contents are written, so this sum must match the
  // writes below byte for byte. A field added to one must be added to the other; the 32 is the
  // size of a hash.
  std::size_t length = uleb_size(header.deps.size()) + 32 * header.deps.size() + uleb_size(header.author.size()) +
                       header.author.size() + uleb_size(header.seq) + uleb_size(header.start_op) +
                       sleb_size(header.time) + uleb_size(header.message.size()) + header.message.size() +
                       uleb_size(header.others.size()) + columns_size(columns_) + header.extra.size();
  for (std::span<const std::uint8_t> actor : header.others) length += uleb_size(actor.size()) + actor.size();

  EncodedChange encoded;
  Bytes& out = encoded.chunk;
  std::size_t start = begin_chunk(out, ChunkType::change, length);
  put_uleb(out, header.deps.size());
  for (const ChangeHash& dep : header.deps) out.insert(out.end(), dep.bytes.begin(), dep.bytes.end());
  put_uleb(out, header.author.size());
  out.insert(out.end(), header.author.begin(), header.author.end());
  put_uleb(out, header.seq);
  put_uleb(out, header.start_op);
  put_sleb(out, header.time);
  put_uleb(out, header.message.size());
  out.insert(out.end(), header.message.begin(), header.message.end());
  put_uleb(out, header.others.size());
  for (std::span<const std::uint8_t> actor : header.others) {
    put_uleb(out, actor.size());
    out.insert(out.end(), actor.begin(), actor.end());
  }
  write_columns(out, columns_);
  out.insert(out.end(), header.extra.begin(), header.extra.end());
  encoded.hash = end_chunk(out, start);
  return encoded;
}

EncodedChange encode_change(const Change& change) {
  // The other-actors table: every referenced actor but the author, sorted.
  static const ActorId kNoActor;
  const ActorId& author = change.actors.empty() ? kNoActor : change.actors[0];
  std::vector<std::uint32_t> used;
  auto use = [&](std::uint32_t index) {
    // An entry equal to the author is skipped even at another index. Its remap value stays 0,
    // which is the author.
    if (index != 0 && change.actors[index] != author) used.push_back(index);
  };
  for (const ChangeOp& op : change.ops) {
    if (op.obj) use(op.obj->actor);
    if (!op.key.map_key && op.key.elem.counter != 0) use(op.key.elem.actor);
    for (const RawOpId& p : op.pred) use(p.actor);
  }
  // The same index may occur many times in `used`; sorting puts equal actors side by side, so the
  // loop below need only compare with the last one added.
  std::sort(used.begin(), used.end(), [&](std::uint32_t a, std::uint32_t b) {
    return bytes_less(change.actors[a], change.actors[b]);
  });
  std::vector<std::uint32_t> remap(change.actors.size(), 0);
  std::vector<std::span<const std::uint8_t>> others;
  for (std::uint32_t index : used) {
    const ActorId& actor = change.actors[index];
    if (others.empty() || !std::ranges::equal(others.back(), actor)) others.emplace_back(actor);
    // The size after the insertion is the 1-based place in `others`. With actors {A, C, B} and
    // uses 1, 2, 1, the sorted uses are 2, 1, 1, others becomes {B, C} and remap {0, 2, 1}.
    remap[index] = static_cast<std::uint32_t>(others.size());
  }

  // One writer per thread keeps its buffers between changes, unless a huge
  // change grew them.
  thread_local ChangeWriter writer;
  // Needed before any row: the reused writer still holds the rows of the last change and a view of
  // that call's remap, which is gone.
  writer.begin(remap);
  for (const ChangeOp& op : change.ops) {
    writer.add_op(op.obj ? &*op.obj : nullptr, op.key.map_key ? &*op.key.map_key : nullptr, op.key.elem, op.insert,
                  op.action, op.value, op.expand, op.mark_name ? &*op.mark_name : nullptr, op.pred.size());
    for (const RawOpId& p : op.pred) writer.add_pred(p);
  }
  const std::string_view message = change.message ? std::string_view(*change.message) : std::string_view();
  EncodedChange encoded = writer.finish({.deps = change.deps,
                                         .author = author,
                                         .seq = change.seq,
                                         .start_op = change.start_op,
                                         .time = change.time,
                                         .message = message,
                                         .others = others,
                                         .extra = change.extra});
  // Tested on the finished chunk, above 1,048,576 bytes. `encoded` has its own bytes, so replacing
  // the writer does not touch the result.
  if (encoded.chunk.size() > (std::size_t{1} << 20)) writer = ChangeWriter();
  return encoded;
}

}  // namespace orvel::crdt
