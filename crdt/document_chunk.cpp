/*
 * Turns document chunks into changes and ops and back, and answers cheap questions about files
 * that hold them. Reading runs from read_columns, which splits the contents into columns, through
 * DocumentReader::open, which decodes the changes at once, to next_op, which yields one op row per
 * call, and finish, which checks that nothing is left over. A row budget derived from the chunk's
 * size is drawn down by changes, dependencies, ops and successors alike, so counts are checked
 * before memory is set aside for them. Writing goes the other way: DocumentEncoder gathers rows
 * column by column, and write_document compresses, measures and lays out the chunk.
 */
#include "crdt/document_chunk.h"

#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "base/fail.h"
#include "crdt/internal/change_rebuilder.h"
#include "crdt/chunk.h"
#include "crdt/columns.h"
#include "crdt/encoding.h"
#include "crdt/leb128.h"
#include "crdt/messages.h"

namespace orvel::crdt {

namespace {

// Applies to each column on its own: with compression on, one of 255 bytes is stored plain and one
// of 256 is deflated.
constexpr std::size_t kCompressThreshold = 256;

// Large row arrays are written once, front to back: backing them with huge
// pages spares the kernel most page faults (a large document's rows take
// hundreds of megabytes). Only whole 2 MiB pages inside the block qualify.
void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // From two huge pages upward, a block holds at least one aligned page wherever it starts.
  if (bytes < 2 * kHuge) return;
  // The start is rounded up and the end down, so memory outside the block is never advised. A 5
  // MiB block at 0x300000 ends at 0x800000; its start rounds up to 0x400000, which leaves two
  // whole pages.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  // The result is ignored because this is a hint: if the kernel declines, the block works with
  // ordinary pages.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Column data as read: views into the chunk, or into inflated copies kept in
// `storage`.
Result<std::vector<Column>> take_columns(ByteReader& in, const std::vector<ColumnMeta>& metas,
                                                             std::vector<Bytes>& storage, std::size_t& budget) {
  // Columns lie back to back in the order of their metadata, so taking each length in turn finds
  // them all and leaves `in` just behind the last one.
  std::vector<Column> columns;
  columns.reserve(metas.size());
  for (const ColumnMeta& meta : metas) {
    auto data = in.take(meta.length);
    if (!data) return fail(messages::kDocumentEndsInsideColumnData);
    if (meta.spec & kDeflateBit) {
      auto inflated = inflate_raw(*data, budget);
      if (!inflated) return fail(std::move(inflated.error()));
      // The caller passes the same budget for change and op columns, so it limits their inflated
      // sizes together. The subtraction relies on inflate_raw returning no more than the budget it
      // was given; otherwise the unsigned value would wrap.
      budget -= inflated->size();
      storage.push_back(std::move(*inflated));
      // The deflate bit is dropped here, so that later lookups by spec match whether or not the
      // column was stored compressed.
      columns.push_back({meta.spec & ~kDeflateBit, storage.back()});
    } else {
      columns.push_back({meta.spec, *data});
    }
  }
  return columns;
}

// A document chunk up to its rows: the actor table and heads in `doc`, the
// change and op columns viewing the chunk or the inflated copies in
// `inflated`, and what follows the columns in `rest`.
struct DocumentColumns {
  DocumentChunk doc;
  // Moving this vector hands over its buffer and leaves its elements in place, so the column views
  // survive when the struct is moved or taken apart.
  std::vector<Bytes> inflated;
  std::vector<Column> change_columns;
  std::vector<Column> op_columns;
  ByteReader rest;
};

// Metadata in stored order. The data of all change columns comes before that of the op columns, so
// the lists must be walked in that order.
struct Layout {
  std::vector<ColumnMeta> change;
  std::vector<ColumnMeta> op;
};

// The actor table and heads into `doc`, then the column metadata. `in` may
// view only the first part of the contents, `beyond` bytes short of their
// end: what it reads then is checked as if it saw them all, and what it
// cannot read fails. Without `keep_actors` the table is checked the same
// but not copied: a document has an actor for every device that wrote it.
Result<Layout> read_layout(ByteReader& in, DocumentChunk& doc, std::size_t beyond, bool keep_actors = true) {
  auto actor_count = in.uleb();
  if (!actor_count) return fail(std::move(actor_count.error()));
  // Each actor takes at least its length byte, so a count above the bytes left cannot be met.
  // Checking first also keeps a false count from reserving a huge table.
  if (*actor_count > in.remaining()) return fail(messages::kDocumentActorTableTruncated);
  if (keep_actors) doc.actors.reserve(static_cast<std::size_t>(*actor_count));
  std::span<const std::uint8_t> previous;
  for (std::uint64_t i = 0; i < *actor_count; ++i) {
    auto actor = in.prefixed();
    if (!actor) return fail(std::move(actor.error()));
    // The order is strict, so a repeated actor fails too. A shorter id sorts before a longer one
    // that it begins: {1} then {1, 2} passes, {1, 2} twice does not.
    if (i > 0 && !std::lexicographical_compare(previous.begin(), previous.end(), actor->begin(), actor->end()))
      return fail(messages::kDocumentActorsUnsorted);
    previous = *actor;
    if (keep_actors) doc.actors.emplace_back(actor->begin(), actor->end());
  }

  auto heads = read_hashes(in, messages::kDocumentHeadsTruncated);
  if (!heads) return pass(std::move(heads));
  doc.heads = std::move(*heads);

  Layout out;
  // The limit is what is left of the full contents, not of the part in view, so a partial read
  // does not reject columns whose data lies further on.
  auto change_metas = read_column_metadata(in, in.remaining() + beyond);
  if (!change_metas) return fail(std::move(change_metas.error()));
  auto op_metas = read_column_metadata(in, in.remaining() + beyond);
  if (!op_metas) return fail(std::move(op_metas.error()));
  out.change = std::move(*change_metas);
  out.op = std::move(*op_metas);
  return out;
}

// The columns in the result view `contents` wherever they were stored plain, so `contents` must
// outlive it.
Result<DocumentColumns> read_columns(std::span<const std::uint8_t> contents) {
  ByteReader in(contents);
  DocumentColumns out;
  auto layout = read_layout(in, out.doc, 0);
  if (!layout) return pass(std::move(layout));
  // Reserved for all, so that no column's view moves.
  out.inflated.reserve(layout->change.size() + layout->op.size());
  // One allowance for both calls below: what the change columns inflate to is no longer available
  // to the op columns.
  std::size_t inflate_budget = kMaxInflatedSize;
  auto change_columns = take_columns(in, layout->change, out.inflated, inflate_budget);
  if (!change_columns) return fail(std::move(change_columns.error()));
  auto op_columns = take_columns(in, layout->op, out.inflated, inflate_budget);
  if (!op_columns) return fail(std::move(op_columns.error()));
  out.change_columns = std::move(*change_columns);
  out.op_columns = std::move(*op_columns);
  // A copy of the reader at its present position, just behind the last op column.
  // DocumentReader::finish reads on from there.
  out.rest = in;
  return out;
}

// Runs one decoder per column in step: each row takes one value from every column, except that the
// dependency indexes give as many as the row's count says. Rows and dependencies are both charged
// to `budget`, and the caller goes on with what is left.
Result<std::vector<DocChange>> decode_changes(std::span<const Column> columns,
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

  // The actor column sets the number of rows, since no change may lack an actor. The other columns
  // are held to that number by the null checks in the loop and the done() checks after it.
  auto rows = actor.count(budget);
  if (!rows) return fail(std::move(rows.error()));
  if (*rows > budget) return fail(messages::kDocumentChangesExceedSize);
  budget -= *rows;
  std::vector<DocChange> changes;
  changes.reserve(static_cast<std::size_t>(*rows));
  // Advised while the block is reserved but its rows are unwritten, because the gain comes when
  // pages are first touched.
  advise_huge_pages(changes.data(), changes.capacity() * sizeof(DocChange));
  // Highest sequence number so far for each actor. Starting from 0 fits because a valid number is
  // at least 1.
  std::vector<std::uint64_t> last_seq(actor_count, 0);
  for (std::size_t row = 0; row < *rows; ++row) {
    DocChange& change = changes.emplace_back();
    auto a = actor.next();
    if (!a) return fail(std::move(a.error()));
    // Must come before the narrowing cast and before `last_seq` is indexed by the actor.
    if (!*a || **a >= actor_count) return fail(messages::kChangeActorNotInTable);
    change.actor = static_cast<std::uint32_t>(**a);
    auto s = seq.next();
    if (!s) return fail(std::move(s.error()));
    if (!*s || **s <= 0) return fail(messages::kChangeSequenceInvalid);
    change.seq = static_cast<std::uint64_t>(**s);
    // Numbers must rise within one actor but may skip: 1 then 3 passes, 3 then 3 fails. Rows of
    // other actors may lie between them.
    if (change.seq <= last_seq[change.actor]) return fail(messages::kActorSequenceNotAscending);
    last_seq[change.actor] = change.seq;
    auto m = max_op.next();
    if (!m) return fail(std::move(m.error()));
    // The sign is tested first, since a negative value cast to unsigned would turn into a huge
    // one.
    if (!*m || **m < 0 || static_cast<std::uint64_t>(**m) > kMaxCounter) {
      return fail(messages::kChangeLastCounterOver32Bits);
    }
    change.max_op = static_cast<std::uint64_t>(**m);
    auto t = time.next();
    if (!t) return fail(std::move(t.error()));
    if (!*t) return fail(messages::kChangeHasNoTime);
    change.time = **t;
    auto msg = message.next();
    if (!msg) return fail(std::move(msg.error()));
    if (*msg) change.message.emplace(**msg);  // "" stays apart from none, as stored
    auto n = dep_count.next();
    if (!n) return fail(std::move(n.error()));
    // A missing count means no dependencies.
    std::uint64_t deps = n->value_or(0);
    // Dependencies are row numbers of earlier changes, so row 0 can have none and row 2 at most
    // two, out of rows 0 and 1. Together with the budget check this bounds the reserve below.
    if (deps > row) return fail(messages::kChangeDependsOnTooMany);
    if (deps > budget) return fail(messages::kDocumentDepsExceedSize);
    budget -= deps;
    change.deps.reserve(static_cast<std::size_t>(deps));
    for (std::uint64_t i = 0; i < deps; ++i) {
      auto d = dep_index.next();
      if (!d) return fail(std::move(d.error()));
      // Pointing strictly backwards keeps the dependency graph free of cycles and lets a single
      // pass in row order see every dependency before the change that needs it.
      if (!*d || **d < 0 || static_cast<std::uint64_t>(**d) >= row) {
        return fail(messages::kDependencyComesLater);
      }
      change.deps.push_back(static_cast<std::uint64_t>(**d));
    }
    auto x = extra.next();
    if (!x) return fail(std::move(x.error()));
    // A null leaves `extra` empty, just as a bytes value of length zero does; a value of another
    // type is refused.
    if (auto* bytes = std::get_if<Bytes>(&*x)) {
      change.extra = std::move(*bytes);
    } else if (!std::holds_alternative<Null>(*x)) {
      return fail(messages::kChangeExtraNotBytes);
    }
  }
  // Values left in a column mean that the columns disagree on the number of rows.
  if (!actor.done() || !seq.done() || !max_op.done() || !time.done() || !message.done() || !dep_count.done() ||
      !dep_index.done() || !extra.done()) {
    return fail(messages::kChangeColumnExceedsChanges);
  }
  return changes;
}

}  // namespace

// Decoding state between calls of next_op. It sits behind a pointer, so moving a DocumentReader
// leaves the decoders and the data they read where they are.
struct DocumentReader::Impl {
  Impl(DocumentChunk chunk, std::vector<Bytes> inflated, std::vector<Column> columns, ByteReader rest,
       std::uint64_t budget, std::uint64_t rows)
      : doc(std::move(chunk)),
        storage(std::move(inflated)),
        op_columns(std::move(columns)),
        rest(rest),
        budget(budget),
        rows(rows),
        shared(op_columns),
        id_actor(find_column(op_columns, spec::kIdActor)),
        id_counter(find_column(op_columns, spec::kIdCounter)),
        succ_count(find_column(op_columns, spec::kSuccGroup)),
        succ_actor(find_column(op_columns, spec::kSuccActor)),
        succ_counter(find_column(op_columns, spec::kSuccCounter)) {}

  DocumentChunk doc;
  std::vector<Bytes> storage;  // inflated columns, which the decoders read
  // Must stay declared above the decoders: members are initialised in declaration order, and the
  // decoders are built from these columns.
  std::vector<Column> op_columns;
  ByteReader rest;  // what follows the columns: the head indexes, if any
  // What open() left after changes, dependencies and op rows; the successors of each row are taken
  // from it.
  std::uint64_t budget = 0;
  std::uint64_t rows = 0;
  SharedOpDecoder shared;
  RleDecoder<std::uint64_t> id_actor;
  DeltaDecoder id_counter;
  RleDecoder<std::uint64_t> succ_count;
  RleDecoder<std::uint64_t> succ_actor;
  DeltaDecoder succ_counter;
};

// The special members are defined here, where Impl is complete, because destroying the unique_ptr
// needs the full type. A reader that was moved from holds no Impl and can only be destroyed or
// assigned to.
DocumentReader::DocumentReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DocumentReader::DocumentReader(DocumentReader&&) noexcept = default;
DocumentReader& DocumentReader::operator=(DocumentReader&&) noexcept = default;
DocumentReader::~DocumentReader() = default;

// The reader itself still needs this chunk: next_op checks actors against its table, and finish()
// uses its heads and changes and fills its head indexes. Move it out only after finish(). Its
// `ops` stay empty, as rows go to the caller.
DocumentChunk& DocumentReader::chunk() { return impl_->doc; }
std::uint64_t DocumentReader::op_rows() const { return impl_->rows; }

// Decodes everything but the op rows, which are only counted. `contents` must outlive the reader,
// whose decoders still read plain columns from it.
Result<DocumentReader> DocumentReader::open(std::span<const std::uint8_t> contents) {
  auto read = read_columns(contents);
  if (!read) return pass(std::move(read));
  DocumentChunk& doc = read->doc;

  // The allowance grows with the stored size of the chunk, so a small chunk cannot claim a huge
  // number of rows.
  std::uint64_t budget = max_rows_for(contents.size());
  auto changes = decode_changes(read->change_columns, doc.actors.size(), budget);
  if (!changes) return fail(std::move(changes.error()));
  doc.changes = std::move(*changes);

  // Counted with a decoder of its own, so that the one in Impl still starts at the first row.
  auto rows = SharedOpDecoder(read->op_columns).count_rows(budget);
  if (!rows) return fail(std::move(rows.error()));
  if (*rows > budget) return fail(messages::kDocumentOpsExceedSize);
  budget -= *rows;
  return DocumentReader(std::make_unique<Impl>(std::move(doc), std::move(read->inflated),
                                               std::move(read->op_columns), read->rest, budget, *rows));
}

Result<void> DocumentReader::next_op(DocOp& op) { return next_row(op, op.value); }

// The value goes to `value` alone, and `op.value` keeps whatever it held before.
Result<void> DocumentReader::next_op(DocOp& op, RawValue& value) { return next_row(op, value); }

// Body of both next_op overloads, which differ only in where the value goes. Call it once for each
// of op_rows() rows. A failure leaves `op` partly filled and some decoders a row ahead of others,
// so reading cannot resume after it.
template <class Value>
Result<void> DocumentReader::next_row(DocOp& op, Value& value) {
  Impl& r = *impl_;
  const std::size_t actor_count = r.doc.actors.size();
  auto ok = r.shared.next(actor_count, op.obj, op.key, op.insert, op.action, value, op.expand, op.mark_name);
  if (!ok) return fail(std::move(ok.error()));
  auto id = read_op_id(r.id_actor, r.id_counter, actor_count);
  if (!id) return fail(std::move(id.error()));
  op.id = *id;
  auto n = r.succ_count.next();
  if (!n) return fail(std::move(n.error()));
  std::uint64_t count = n->value_or(0);
  if (count > r.budget) return fail(messages::kDocumentSuccessorsExceedSize);
  r.budget -= count;
  // A caller may pass the same op for every row, so the successors of the previous row must go.
  op.succ.clear();
  // Larger counts are not reserved for: the vector then grows as ids are really read, and a false
  // count fails before it has cost much memory.
  if (count <= 64) op.succ.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto s = read_op_id(r.succ_actor, r.succ_counter, actor_count);
    if (!s) return fail(std::move(s.error()));
    op.succ.push_back(*s);
  }
  return {};
}

// Call after the last row: with rows still unread the decoders are not done, and this fails.
Result<void> DocumentReader::finish() {
  Impl& r = *impl_;
  if (!r.shared.done() || !r.id_actor.done() || !r.id_counter.done() || !r.succ_count.done() ||
      !r.succ_actor.done() || !r.succ_counter.done()) {
    return fail(messages::kOpColumnExceedsOps);
  }
  DocumentChunk& doc = r.doc;
  ByteReader& in = r.rest;
  // Head indexes are optional, but once any byte follows the columns there must be exactly one
  // index per head. With two heads and three changes, two numbers from 0 to 2 are expected and
  // then the end.
  if (!in.empty()) {
    doc.head_indexes.reserve(doc.heads.size());
    for (std::size_t i = 0; i < doc.heads.size(); ++i) {
      auto index = in.uleb();
      if (!index) return fail("The document's head indexes are unreadable: " + index.error());
      if (*index >= doc.changes.size()) return fail(messages::kHeadIndexOutOfRange);
      doc.head_indexes.push_back(*index);
    }
    if (!in.empty()) return fail(messages::kDocumentTrailingBytes);
  }
  return {};
}

Result<DocumentChunk> decode_document(std::span<const std::uint8_t> contents) {
  auto reader = DocumentReader::open(contents);
  if (!reader) return fail(std::move(reader.error()));
  // Each row is made just before it is filled: sizing the vector up front
  // would first write every row once more, out of cache.
  std::vector<DocOp> ops;
  ops.reserve(static_cast<std::size_t>(reader->op_rows()));
  advise_huge_pages(ops.data(), ops.capacity() * sizeof(DocOp));
  for (std::uint64_t row = 0; row < reader->op_rows(); ++row) {
    if (auto ok = reader->next_op(ops.emplace_back()); !ok) return fail(std::move(ok.error()));
  }
  if (auto ok = reader->finish(); !ok) return fail(std::move(ok.error()));
  // Taken only now, since finish() still reads the heads and changes and adds the head indexes.
  DocumentChunk doc = std::move(reader->chunk());
  doc.ops = std::move(ops);
  return doc;
}

namespace {

// Which of some texts a file's bytes hold, each searched for until found.
// Compared as bytes: a char and a byte of the same bits differ above 127.
class TextSearch {
 public:
  // The searchers keep iterators into `texts`, so the characters behind them must outlive this
  // object.
  explicit TextSearch(std::span<const std::string_view> texts) : found_(texts.size(), false), left_(texts.size()) {
    searchers_.reserve(texts.size());
    for (std::string_view text : texts) searchers_.emplace_back(text.begin(), text.end());
  }

  bool done() const { return left_ == 0; }
  void search(std::span<const std::uint8_t> bytes) {
    const std::string_view haystack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Each call searches its bytes on their own, so a text split over two calls is not found. The
    // loop ends early once no text is left to find.
    for (std::size_t i = 0; i < searchers_.size() && left_ > 0; ++i) {
      if (found_[i] || std::search(haystack.begin(), haystack.end(), searchers_[i]) == haystack.end()) continue;
      found_[i] = true;
      --left_;
    }
  }
  // Bytes that cannot be read may hold every text.
  void unsure() {
    found_.assign(found_.size(), true);
    left_ = 0;
  }
  // Answers in the order of the texts given. It empties the object, hence the call on an rvalue.
  std::vector<bool> found() && { return std::move(found_); }

 private:
  std::vector<std::boyer_moore_horspool_searcher<std::string_view::const_iterator>> searchers_;
  std::vector<bool> found_;
  std::size_t left_;
};

// A document chunk's strings are column data; only compressed columns
// need inflating to be searched.
void search_document(std::span<const std::uint8_t> contents, TextSearch& search) {
  // The raw contents cover the plain columns without parsing. They also hold actors and metadata,
  // so a chance match there counts as well, which an answer of "may hold" allows.
  search.search(contents);
  if (search.done()) return;
  auto read = read_columns(contents);
  // With the columns unreadable, nothing can be ruled out.
  if (!read) return search.unsure();
  for (const Bytes& column : read->inflated) search.search(column);
}

}  // namespace

// False means that a text was not found in anything searched; true means only that it may be
// there. Bytes that cannot be read therefore turn every answer to true, and reading stops once all
// texts are found.
std::vector<bool> may_hold_texts(std::span<const std::uint8_t> file, std::span<const std::string_view> texts) {
  TextSearch search(texts);
  ChunkReader reader(file);
  while (!reader.done() && !search.done()) {
    auto chunk = reader.next();
    if (!chunk) {
      search.unsure();
      break;
    }
    switch (chunk->type) {
      case ChunkType::document:
        search_document(chunk->contents, search);
        break;
      case ChunkType::change:
        // Change chunks carry no compressed columns.
        search.search(chunk->contents);
        break;
      case ChunkType::compressed_change:
        if (auto inflated = reader.inflate_change(chunk->contents)) {
          search.search(*inflated);
        } else {
          search.unsure();
        }
        break;
    }
  }
  return std::move(search).found();
}

// Tells from the first bytes of a file of `size` bytes whether it is a single document chunk
// without compressed columns. No value means that `head` ends too early to tell, and a longer head
// may settle it.
std::optional<bool> plain_document(std::span<const std::uint8_t> head, std::size_t size) {
  head = head.first(std::min(head.size(), size));
  // Whatever fails to read in a part of the file may read in the whole.
  const bool whole = head.size() == size;
  const std::optional<bool> unknown = whole ? std::optional<bool>(false) : std::nullopt;
  ByteReader in(head);
  auto header = in.take(9);
  if (!header) return unknown;
  // The header is four bytes of magic, four that are not looked at here, and the chunk type at
  // offset 8.
  if (!std::equal(header->begin(), header->begin() + 4, kChunkMagic.begin()) ||
      (*header)[8] != static_cast<std::uint8_t>(ChunkType::document))
    return false;
  auto length = in.uleb();
  if (!length) return unknown;
  const std::size_t start = head.size() - in.remaining();
  // The chunk must end exactly where the file does, so a second chunk or a cut-off file gives
  // false. In a file of 1000 bytes with a two-byte length, the contents start at 11 and the length
  // must be 989.
  if (*length != size - start) return false;
  DocumentChunk doc;
  // Bytes of the file past the end of `head`; they count as present when lengths are checked.
  const std::size_t beyond = size - head.size();
  auto layout = read_layout(in, doc, beyond, false);
  if (!layout) return unknown;
  // Sum of the column lengths, so that the fit can be judged without having the data in view.
  std::uint64_t data = 0;
  for (const auto* metas : {&layout->change, &layout->op})
    for (const ColumnMeta& meta : *metas) {
      if (meta.spec & kDeflateBit) return false;
      data += meta.length;
    }
  // Columns that overrun the chunk make it unreadable.
  return data <= in.remaining() + beyond;
}

bool may_hold_text(std::span<const std::uint8_t> file, std::string_view text) {
  // One text gives exactly one answer, so front() is always there.
  return may_hold_texts(file, std::span<const std::string_view>(&text, 1)).front();
}

namespace {

// Leaves out empty columns and orders the rest by spec. Writers list their
// columns nearly in order, so an insertion sort does little.
void prune_and_sort(std::vector<ColumnParts>& columns) {
  std::erase_if(columns, [](const ColumnParts& c) { return c.size == 0; });
  for (std::size_t i = 1; i < columns.size(); ++i) {
    // The strict comparison leaves columns of equal spec in the order they came.
    for (std::size_t j = i; j > 0 && columns[j].spec < columns[j - 1].spec; --j) std::swap(columns[j], columns[j - 1]);
  }
}

// Views the column without copying it, so `column` must outlive the result. An empty column gets
// size 0 and no parts, and prune_and_sort drops it.
ColumnParts parts_of(const EncodedColumn& column) {
  ColumnParts out{column.spec, {}, column.data.size()};
  if (!column.data.empty()) out.parts.push_back(column.data);
  return out;
}

}  // namespace

// Adds one row to every change column, which keeps them in step. The caller must follow it with
// `dep_count` calls of add_dep, as the indexes of all changes share one column.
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
    // A null keeps the row's place in the column and stays distinct from an empty message.
    message_.append_null();
  }
  dep_count_.append(dep_count);
  // Stored as a bytes value (type code 7).
  extra_raw_.insert(extra_raw_.end(), extra.begin(), extra.end());
  // The length sits above the four type bits: 3 bytes give 3 << 4 | 7 = 55, and an empty extra
  // gives 7.
  extra_meta_.append(static_cast<std::uint64_t>(extra.size()) << 4 | 7);
}

// Uses up the encoders, hence the call on an rvalue. The columns may be listed in any order here,
// because write_document sorts them by spec.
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
  std::vector<ColumnParts> change_parts, op_parts;
  // These parts view the encoded columns above, which live until write_document has copied them
  // into the chunk.
  for (const EncodedColumn& c : change_columns) change_parts.push_back(parts_of(c));
  for (const EncodedColumn& c : op_columns) op_parts.push_back(parts_of(c));
  return write_document(actors, heads, head_indexes, std::move(change_parts), std::move(op_parts), compress);
}

// Lists the same columns in the same order as finish(), but does not move the encoders away, so
// they can be cleared and used again. Both lists are appended to, not emptied first.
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

// Every column must be cleared together: rows left in one would shift it against the others in the
// next document.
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

// Works in two passes, because the chunk's length is needed before its contents: the first fixes
// each column's final form and adds up the sizes, the second writes. Anything added to one pass
// must be added to the other.
Bytes write_document(std::span<const ActorId> actors, std::span<const ChangeHash> heads,
                     std::span<const std::uint64_t> head_indexes, std::vector<ColumnParts> change_columns,
                     std::vector<ColumnParts> op_columns, bool compress) {
  // Compressed columns, which the parts of their columns then view.
  std::vector<Bytes> deflated;
  // Room for every column, so adding one never moves the earlier ones that parts already view.
  deflated.reserve(change_columns.size() + op_columns.size());
  Bytes joined;
  std::size_t length = uleb_size(actors.size()) + uleb_size(heads.size()) + 32 * heads.size();
  for (auto* columns : {&change_columns, &op_columns}) {
    // Before compression, so that the order follows the plain spec and not one with the deflate
    // bit set. Pruning also has to come before the column count is measured.
    prune_and_sort(*columns);
    length += uleb_size(columns->size());
    for (ColumnParts& c : *columns) {
      if (compress && c.size >= kCompressThreshold) {
        // A column this large has at least one part, provided that `size` is the sum of its parts.
        std::span<const std::uint8_t> data = c.parts.front();
        // Only a column in several parts is copied together; a single part is deflated where it
        // lies. `joined` is reused, which is fine as the deflated bytes are a buffer of their own.
        if (c.parts.size() > 1) {
          joined.clear();
          for (auto part : c.parts) joined.insert(joined.end(), part.begin(), part.end());
          data = joined;
        }
        deflated.push_back(deflate_raw(data));
        c.parts.assign(1, deflated.back());
        c.size = deflated.back().size();
        c.spec |= kDeflateBit;
      }
      // Measured after compression, since the new size and the spec with its deflate bit are what
      // gets written.
      length += uleb_size(c.spec) + uleb_size(c.size) + c.size;
    }
  }
  for (const ActorId& actor : actors) length += uleb_size(actor.size()) + actor.size();
  // No count is stored for the indexes: the reader takes one per head, or none if nothing follows
  // the columns. So `head_indexes` must be empty or as long as `heads`.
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
  // All metadata precedes all data, which lets plain_document judge a file from its first bytes.
  for (const auto* columns : {&change_columns, &op_columns}) {
    put_uleb(out, columns->size());
    for (const ColumnParts& c : *columns) {
      put_uleb(out, c.spec);
      put_uleb(out, c.size);
    }
  }
  // The same order as the metadata, since a reader finds each column only by adding up the lengths
  // before it.
  for (const auto* columns : {&change_columns, &op_columns}) {
    for (const ColumnParts& c : *columns) {
      for (auto part : c.parts) out.insert(out.end(), part.begin(), part.end());
    }
  }
  for (std::uint64_t index : head_indexes) put_uleb(out, index);
  end_chunk(out, start);
  return out;
}

Bytes encode_document(const DocumentChunk& doc, bool compress) {
  DocumentEncoder out;
  for (const DocChange& c : doc.changes) {
    out.add_change(c.actor, c.seq, c.max_op, c.time, c.message, c.deps.size(), c.extra);
    // Dependencies and successors carry no row number: they belong to the row by count alone, so
    // they must follow it before the next one is added.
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

// The rows of a decoded document chunk, for the rebuild.
class ChunkRows {
 public:
  // Keeps a reference, so the ops must outlive this object and stay unchanged while it is used.
  explicit ChunkRows(const std::vector<DocOp>& ops) : ops_(ops) {}
  std::size_t size() const { return ops_.size(); }
  internal::RowView row(std::uint32_t i) const {
    const DocOp& d = ops_[i];
    // The map key and mark name are pointers into the op, null where it has none, so the view is
    // valid only as long as the ops are.
    return {.id = d.id,
            .obj = d.obj,
            .map_key = d.key.map_key ? &*d.key.map_key : nullptr,
            .elem = d.key.elem,
            .insert = d.insert,
            .action = d.action,
            .expand = d.expand,
            .mark_name = d.mark_name ? &*d.mark_name : nullptr,
            .succ_count = d.succ.size()};
  }
  RawOpId succ(std::uint32_t i, std::size_t j) const { return ops_[i].succ[j]; }
  // Only a hint to the processor; it changes no result.
  void prefetch(std::uint32_t i) const { __builtin_prefetch(&ops_[i]); }
  // The predecessor count comes from the caller, because a document row lists the ops that succeed
  // it, not those it replaces.
  void add_op(ChangeWriter& writer, std::uint32_t i, std::size_t pred_count) const {
    const DocOp& d = ops_[i];
    writer.add_op(d.obj ? &*d.obj : nullptr, d.key.map_key ? &*d.key.map_key : nullptr, d.key.elem, d.insert,
                  d.action, d.value, d.expand, d.mark_name ? &*d.mark_name : nullptr, pred_count);
  }
  const ScalarValue& value(std::uint32_t i) const { return ops_[i].value; }

 private:
  const std::vector<DocOp>& ops_;
};

}  // namespace

// Collects what the rebuilder hands over one change at a time. If it fails part way, the changes
// gathered so far are dropped and only the error is returned.
Result<std::vector<RebuiltChange>> rebuild_changes(const DocumentChunk& doc, bool keep_ops) {
  std::vector<RebuiltChange> out;
  out.reserve(doc.changes.size());
  // As in decode_changes, advised before the first change is written to the block.
  advise_huge_pages(out.data(), out.capacity() * sizeof(RebuiltChange));
  const ChunkRows rows(doc.ops);
  auto done = internal::ChangeRebuilder(doc, rows).run(keep_ops, [&](RebuiltChange&& change) {
    out.push_back(std::move(change));
    return Result<void>();
  });
  if (!done) return pass(std::move(done));
  return out;
}

}  // namespace orvel::crdt
