/*
 * Walks the bytes of a saved document chunk and refuses what breaks the layout or exceeds a size
 * limit, without expanding runs or building a document. One cursor moves from front to back
 * through the header, actors, heads, column metadata, change data, op data and optional head
 * indexes. Column data is scanned for row and string totals, and the two dependency columns are
 * then decoded a second time to follow the references between changes. The first failure ends the
 * walk and is passed up as it is: malformed bytes give kInvalid, and counts over a limit give
 * kPreflightStorageLimit.
 */
#include "list/wire.h"

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "crdt/columns.h"
#include "crdt/encoding.h"
#include "base/fail.h"

namespace orvel::wire {
namespace {

Failure invalid() { return fail(kInvalid); }
Failure storage() { return fail(kPreflightStorageLimit); }

// Change column specs a document chunk may carry.
constexpr std::uint64_t kActorSpec = crdt::spec::kChangeActor;
constexpr std::uint64_t kSeqSpec = crdt::spec::kChangeSeq;
constexpr std::uint64_t kMaxOpSpec = crdt::spec::kChangeMaxOp;
constexpr std::uint64_t kTimeSpec = crdt::spec::kChangeTime;
constexpr std::uint64_t kMessageSpec = crdt::spec::kChangeMessage;
constexpr std::uint64_t kDepsSpec = crdt::spec::kDepsGroup;
constexpr std::uint64_t kDepsIndexSpec = crdt::spec::kDepsIndex;
constexpr std::uint64_t kExtraMetaSpec = crdt::spec::kExtraMeta;
constexpr std::uint64_t kExtraSpec = crdt::spec::kExtraRaw;
// The position in this array is also the slot in check_changes, so a spec that is missing here is
// refused there.
constexpr std::array<std::uint64_t, 9> kChangeSpecs{kActorSpec,   kSeqSpec,       kMaxOpSpec,
                                                    kTimeSpec,    kMessageSpec,   kDepsSpec,
                                                    kDepsIndexSpec, kExtraMetaSpec, kExtraSpec};

using crdt::ColumnType;

// A cursor over the remaining bytes.
class Input {
 public:
  // Keeps a view and does not copy, so the bytes must outlive the cursor and the spans it hands
  // out.
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool empty() const { return remaining() == 0; }

  Result<std::span<const std::uint8_t>> take(std::uint64_t n) {
    // Compared while still 64 bits wide, before the cast to size_t could cut the number short. On
    // failure the position does not move.
    if (n > remaining()) return invalid();
    auto out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

  // Unsigned LEB128 of at most ten bytes; superfluous zero groups pass.
  Result<std::uint64_t> number() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (empty()) return invalid();
      std::uint8_t byte = bytes_[pos_++];
      if (i == 9) {
        // The nine bytes before this hold 63 bits, so only bit 63 is left to fill, and a larger
        // byte would not fit in 64 bits.
        if (byte > 1) return invalid();
        return value | (std::uint64_t{byte} << 63);
      }
      value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return invalid();
  }

  // Signed LEB128 of at most ten bytes; the sign is bit 6 of the last byte.
  Result<std::int64_t> signed_number() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (empty()) return invalid();
      std::uint8_t byte = bytes_[pos_++];
      if (i == 9) {
        // The tenth byte carries just the sign, so it must be all zeros or all ones in its seven
        // bits.
        if (byte != 0x00 && byte != 0x7F) return invalid();
        if (byte == 0x7F) value |= std::uint64_t{1} << 63;
        return static_cast<std::int64_t>(value);
      }
      value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
      if ((byte & 0x80) == 0) {
        int shift = 7 * (i + 1);
        // Fills the bits above the last group with ones. The byte 0x7E gives 126 with bit 6 set,
        // and the fill from bit 7 upward turns it into -2. The shift is at most 63, because the
        // tenth byte is handled above.
        if ((byte & 0x40) != 0) value |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(value);
      }
    }
    return invalid();
  }

  // Separates the two kinds of refusal: a number that cannot be decoded is invalid, while a
  // readable one over the limit is a storage failure. Callers can then loop over or multiply the
  // result within a known bound.
  Result<std::uint64_t> bounded(std::uint64_t limit) {
    auto n = number();
    if (!n) return n;
    if (*n > limit) return storage();
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

struct Column {
  std::uint64_t spec = 0;
  std::uint64_t length = 0;
};

// Reads one list of specs and lengths and leaves the cursor behind it. The data itself comes
// later, after both lists, so lengths are not yet compared with the bytes that remain.
Result<std::vector<Column>> columns(Input& in) {
  auto count = in.number();
  if (!count) return pass(count);
  // Has to come before reserve, which would otherwise allocate whatever count the input claims.
  if (*count > kMaxColumns) return storage();
  std::vector<Column> out;
  out.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto spec = in.number();
    if (!spec) return pass(spec);
    // Bit 3 marks deflated data. It is tested before the range and the order, so such a document
    // gets the specific message even when its spec has other faults.
    if ((*spec & 8) != 0) return fail(kCompressedColumns);
    if (*spec > std::numeric_limits<std::uint32_t>::max()) return invalid();
    // Strictly ascending order also rules out duplicates, so check_changes fills each slot at most
    // once.
    if (!out.empty() && *spec <= out.back().spec) return invalid();
    auto length = in.number();
    if (!length) return pass(length);
    if (*length > kMaxDocumentBytes) return storage();
    out.push_back({*spec, *length});
  }
  return out;
}

// Counts the rows of one column's data and adds its string bytes to `strings`.
Result<std::uint64_t> check_column(ColumnType type,
                                                       std::span<const std::uint8_t> data,
                                                       std::uint64_t& strings) {
  // Raw value bytes have no run structure to parse and count as zero rows, as does an empty
  // column.
  if (type == ColumnType::value_raw || data.empty()) return 0;
  Input in(data);
  std::uint64_t rows = 0;
  if (type == ColumnType::boolean) {
    while (!in.empty()) {
      auto run = in.number();
      if (!run) return run;
      // Checking the run before adding it keeps the sum small, so `rows` cannot wrap around.
      if (*run > kMaxRows) return storage();
      rows += *run;
      if (rows > kMaxRows) return storage();
    }
    return rows;
  }
  std::uint64_t group_sum = 0;
  while (!in.empty()) {
    // The sign of the header selects the form: zero is followed by a count of nulls, a positive
    // number by one repeated value, and a negative number by that many separate values.
    auto header = in.signed_number();
    if (!header) return pass(header);
    std::int64_t c = *header;
    std::uint64_t run_rows = 0;
    std::uint64_t values = 0;  // values that follow the header
    bool repeat = false;
    if (c == 0) {
      auto nulls = in.number();
      if (!nulls) return nulls;
      run_rows = *nulls;
    } else if (c > 0) {
      run_rows = static_cast<std::uint64_t>(c);
      values = 1;
      repeat = true;
    } else {
      // Negated as an unsigned number, since the smallest signed value has no positive
      // counterpart. A header of -3 gives 3.
      run_rows = std::uint64_t{0} - static_cast<std::uint64_t>(c);
      values = run_rows;
    }
    // Refuses an oversized run before the loop below starts to read its values.
    if (run_rows > kMaxRows) return storage();
    rows += run_rows;
    if (rows > kMaxRows) return storage();
    // A repeat run of 100000 rows with a 20-byte string therefore adds 2000000 to `strings`,
    // though its bytes appear once in the input.
    std::uint64_t weight = repeat ? run_rows : 1;  // rows each value stands for
    for (std::uint64_t v = 0; v < values; ++v) {
      if (type == ColumnType::string) {
        auto length = in.number();
        if (!length) return length;
        if (*length > kMaxDocumentBytes) return storage();
        // Both factors are capped, so the product cannot overflow.
        strings += *length * weight;
        if (strings > kMaxDocumentBytes) return storage();
        if (auto bytes = in.take(*length); !bytes) return pass(bytes);
      } else if (type == ColumnType::delta) {
        if (auto d = in.signed_number(); !d) return pass(d);
      } else {
        auto value = in.number();
        if (!value) return value;
        if (type == ColumnType::group) {
          if (*value > kMaxRows) return storage();
          // For a group column the value says how many rows of another column belong to the row,
          // so the weighted sum limits how many steps a later walk can take.
          group_sum += *value * weight;
          if (group_sum > kMaxRows) return storage();
        }
      }
    }
  }
  return rows;
}

// A reader of one run-length encoded integer column for the dependency walk.
class Numbers {
 public:
  Numbers(std::span<const std::uint8_t> data, bool delta) : in_(data), delta_(delta) {}

  // The next value, nullopt at the end of the column, or a failure.
  Result<std::optional<std::int64_t>> next() {
    // A loop and not a single test, because a null run may have a length of zero and the next
    // header must then be read.
    while (left_ == 0) {
      if (in_.empty()) return std::nullopt;
      auto header = in_.signed_number();
      if (!header) return pass(header);
      if (*header == 0) {
        auto nulls = in_.number();
        if (!nulls) return pass(nulls);
        if (*nulls > kMaxRows) return storage();
        kind_ = Kind::null;
        left_ = *nulls;
      } else if (*header > 0) {
        // The value of a repeat run is read once here and handed out from value_ on each later
        // call, while literals are read one at a time below.
        auto value = integer();
        if (!value) return pass(value);
        kind_ = Kind::repeat;
        value_ = *value;
        left_ = static_cast<std::uint64_t>(*header);
      } else {
        kind_ = Kind::literal;
        left_ = std::uint64_t{0} - static_cast<std::uint64_t>(*header);
      }
    }
    --left_;
    std::int64_t value = 0;
    switch (kind_) {
      // In the count column a null reads as zero dependencies.
      case Kind::null:
        return std::optional<std::int64_t>(0);  // leaves a delta total as it was
      case Kind::repeat:
        value = value_;
        break;
      case Kind::literal: {
        auto read = integer();
        if (!read) return pass(read);
        value = *read;
        break;
      }
    }
    if (!delta_) return value;
    // The input chooses the deltas, so their sum can leave the 64-bit range. The builtin reports
    // this without the undefined behavior of a signed overflow.
    if (__builtin_add_overflow(total_, value, &total_)) return invalid();
    return total_;
  }

 private:
  enum class Kind { null, repeat, literal };

  Result<std::int64_t> integer() {
    if (delta_) return in_.signed_number();
    auto value = in_.number();
    if (!value) return pass(value);
    // A larger value would turn negative in the cast below.
    if (*value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid();
    return static_cast<std::int64_t>(*value);
  }

  Input in_;
  bool delta_;
  Kind kind_ = Kind::null;
  // Values still to be handed out from the current run; zero means that the next header is due.
  std::uint64_t left_ = 0;
  std::int64_t value_ = 0;
  // Kept across runs, because a delta continues from the last value wherever the run boundary
  // falls.
  std::int64_t total_ = 0;
};

// Takes the data of all change columns from the cursor and returns the number of changes.
// Afterwards the cursor stands at the first op column, so this must run before the op data is
// read.
Result<std::uint64_t> check_changes(Input& in, const std::vector<Column>& cols,
                                                        std::uint64_t& strings) {
  struct Found {
    std::uint64_t rows = 0;
    std::span<const std::uint8_t> data;
  };
  std::array<Found, kChangeSpecs.size()> found{};
  for (const Column& col : cols) {
    if (col.length > in.remaining()) return invalid();
    std::size_t slot = kChangeSpecs.size();
    for (std::size_t i = 0; i < kChangeSpecs.size(); ++i) {
      if (kChangeSpecs[i] == col.spec) slot = i;
    }
    if (slot == kChangeSpecs.size()) return invalid();
    auto data = in.take(col.length);
    if (!data) return pass(data);
    // The low three bits of a spec are its type. Each column is scanned in full here, so the walk
    // below meets runs whose lengths have already been checked.
    auto rows = check_column(static_cast<ColumnType>(col.spec & 7), *data, strings);
    if (!rows) return rows;
    found[slot] = {*rows, *data};
  }
  auto of = [&](std::uint64_t spec) -> const Found& {
    for (std::size_t i = 0; i < kChangeSpecs.size(); ++i) {
      if (kChangeSpecs[i] == spec) return found[i];
    }
    return found[0];  // unreachable: every caller passes a listed spec
  };
  // The actor column sets the number of changes, and the other required columns must agree with
  // it. If it is missing, they must be empty too.
  const std::uint64_t changes = of(kActorSpec).rows;
  if (of(kSeqSpec).rows != changes || of(kMaxOpSpec).rows != changes || of(kDepsSpec).rows != changes) {
    return invalid();
  }
  // These columns may be absent, but a partly filled one could not be matched to the changes. The
  // dependency index column is not listed because its length follows from the counts, which the
  // walk below verifies.
  for (std::uint64_t spec : {kTimeSpec, kMessageSpec, kExtraMetaSpec}) {
    std::uint64_t rows = of(spec).rows;
    if (rows != 0 && rows != changes) return invalid();
  }

  // The counts are absolute numbers and the indexes are deltas, and the two readers advance side
  // by side: each count says how many indexes to take.
  Numbers deps(of(kDepsSpec).data, false);
  Numbers index(of(kDepsIndexSpec).data, true);
  for (std::uint64_t i = 0; i < changes; ++i) {
    auto count = deps.next();
    if (!count) return pass(count);
    if (!*count || **count < 0) return invalid();
    for (std::int64_t d = 0; d < **count; ++d) {
      auto dep = index.next();
      if (!dep) return pass(dep);
      // An index must be lower than the position of the change that uses it, which rules out
      // cycles and self-references. The first change, at position 0, can therefore have no
      // dependencies.
      if (!*dep || **dep < 0 || static_cast<std::uint64_t>(**dep) >= i) return invalid();
    }
  }
  // Both columns must end exactly where the walk does. Counts of 0 and 1 with two indexes leave
  // one over and are refused.
  for (Numbers* reader : {&deps, &index}) {
    auto end = reader->next();
    if (!end) return pass(end);
    if (*end) return invalid();
  }
  return changes;
}

}  // namespace

Result<void> preflight(std::span<const std::uint8_t> bytes) {
  // Comes first so that an oversized input is refused whatever its content.
  if (bytes.size() > kMaxDocumentBytes) return storage();
  const auto& magic = crdt::kChunkMagic;
  // The length test guards both the magic comparison and the read of byte 8 below. The four bytes
  // between them are the checksum, which is not verified here.
  if (bytes.size() < 9 || !std::equal(magic.begin(), magic.end(), bytes.begin())) return invalid();
  if (bytes[8] != 0) return fail(kNotDocument);
  Input in(bytes.subspan(9));
  auto length = in.number();
  if (!length) return pass(length);
  // An exact match refuses a truncated chunk as well as any data after it, such as a second chunk.
  if (*length != in.remaining()) return invalid();

  auto actors = in.bounded(kMaxActors);
  if (!actors) return pass(actors);
  for (std::uint64_t i = 0; i < *actors; ++i) {
    auto size = in.bounded(kMaxActorBytes);
    if (!size) return pass(size);
    if (*size == 0) return invalid();
    if (auto actor = in.take(*size); !actor) return pass(actor);
  }

  auto heads = in.bounded(kMaxHeads);
  if (!heads) return pass(heads);
  // The limit on the number of heads keeps the multiplication by 32 from overflowing.
  if (auto hashes = in.take(*heads * 32); !hashes) return pass(hashes);

  auto change_cols = columns(in);
  if (!change_cols) return pass(change_cols);
  auto op_cols = columns(in);
  if (!op_cols) return pass(op_cols);

  // One total for change and op columns together, so string bytes cannot be spread over several
  // columns to get past the limit.
  std::uint64_t strings = 0;
  auto changes = check_changes(in, *change_cols, strings);
  if (!changes) return pass(changes);
  for (const Column& col : *op_cols) {
    auto data = in.take(col.length);
    if (!data) return pass(data);
    auto rows = check_column(static_cast<ColumnType>(col.spec & 7), *data, strings);
    if (!rows) return pass(rows);
  }

  // Can be tested only now, since the number of changes is known once their columns have been
  // read. With no changes, a single head is already too many.
  if (*heads > *changes) return invalid();
  // The head indexes are optional as a whole: either the chunk ends here, or there is one for each
  // head.
  if (in.empty()) return {};
  for (std::uint64_t i = 0; i < *heads; ++i) {
    auto head = in.number();
    if (!head) return pass(head);
    if (*head >= *changes) return invalid();
  }
  // Bytes after the last index, or any bytes here in a chunk without heads, have no meaning in the
  // layout.
  if (!in.empty() || *heads == 0) return invalid();
  return {};
}

}  // namespace orvel::wire
