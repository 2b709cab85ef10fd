// Column layouts and codecs: RLE, delta, boolean, group counts and values.
//
// The run-length decoders read views over column data and never allocate
// (strings come back as views). A decoder over empty data (an omitted column) reads
// nulls, false or zero forever; one over non-empty data fails once its data
// runs out, since the rows need more values than the column holds.
#ifndef ORVEL_CRDT_COLUMNS_H_
#define ORVEL_CRDT_COLUMNS_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "crdt/leb128.h"
#include "crdt/types.h"
#include "base/fail.h"

namespace orvel::crdt {

enum class ColumnType : std::uint8_t {
  group = 0,
  actor = 1,
  uleb = 2,
  delta = 3,
  boolean = 4,
  string = 5,
  value_meta = 6,
  value_raw = 7,
};

inline constexpr std::uint32_t kDeflateBit = 8;

constexpr std::uint32_t column_spec(std::uint32_t id, ColumnType type) {
  return id << 4 | static_cast<std::uint32_t>(type);
}

struct ColumnMeta {
  std::uint32_t spec = 0;
  std::uint64_t length = 0;
};

// Column metadata: a count, then spec and length per column. Refuses specs
// out of normalized order (strictly ascending, ignoring the DEFLATE bit) and
// lengths beyond `available` bytes in total.
Result<std::vector<ColumnMeta>> read_column_metadata(ByteReader& in,
                                                                         std::size_t available);

struct Column {
  std::uint32_t spec = 0;  // without the DEFLATE bit once inflated
  std::span<const std::uint8_t> data;
};

// A column as a writer holds it, with what the writer knows of its end:
// where its last run begins, and for a delta column the last value.
struct WrittenColumn {
  std::uint32_t spec = 0;
  std::span<const std::uint8_t> data;
  std::size_t last_run = 0;
  std::int64_t last_value = 0;
};

// The data of the column with `spec` (DEFLATE bit clear), or empty.
std::span<const std::uint8_t> find_column(std::span<const Column> columns, std::uint32_t spec);

namespace detail {
template <class T>
Result<T> read_item(ByteReader& in);
template <>
Result<std::uint64_t> read_item<std::uint64_t>(ByteReader& in);
template <>
Result<std::int64_t> read_item<std::int64_t>(ByteReader& in);
template <>
Result<std::string_view> read_item<std::string_view>(ByteReader& in);

inline void write_item(Bytes& out, std::uint64_t value) { put_uleb(out, value); }
inline void write_item(Bytes& out, std::int64_t value) { put_sleb(out, value); }
inline void write_item(Bytes& out, std::string_view value) {
  put_uleb(out, value.size());
  append_bytes(out, value.data(), value.size());
}

std::string column_too_short();
}  // namespace detail

// Run-length decoding of uLEB (`std::uint64_t`), sLEB (`std::int64_t`) or
// length-prefixed UTF-8 (`std::string_view`) values.
template <class T>
class RleDecoder {
 public:
  RleDecoder() = default;
  explicit RleDecoder(std::span<const std::uint8_t> data) : in_(data), absent_(data.empty()) {}

  // The next value; nullopt is a null. Inline while a run or nulls last.
  Result<std::optional<T>> next() {
    if (left_ != 0 && state_ != State::literal) [[likely]] {
      --left_;
      if (state_ == State::run) return std::optional<T>(value_);
      return std::optional<T>{};
    }
    return next_slow();
  }

  // No values left in the data.
  bool done() const { return left_ == 0 && in_.empty(); }

  // Counts the values still to come, giving up past `limit`.
  Result<std::uint64_t> count(std::uint64_t limit) const {
    RleDecoder copy = *this;
    copy.absent_ = false;
    std::uint64_t n = copy.left_;
    if (copy.state_ == State::literal) {
      for (std::uint64_t i = 0; i < copy.left_; ++i) {
        auto value = detail::read_item<T>(copy.in_);
        if (!value) return pass(std::move(value));
      }
    }
    copy.left_ = 0;
    while (!copy.in_.empty()) {
      if (n > limit) break;
      auto header = copy.in_.sleb();
      if (!header) return pass(std::move(header));
      if (*header > 0) {
        auto value = detail::read_item<T>(copy.in_);
        if (!value) return pass(std::move(value));
        n += static_cast<std::uint64_t>(*header);
      } else if (*header < 0) {
        std::uint64_t len = static_cast<std::uint64_t>(-(*header + 1)) + 1;
        for (std::uint64_t i = 0; i < len; ++i) {
          auto value = detail::read_item<T>(copy.in_);
          if (!value) return pass(std::move(value));
        }
        n += len;
      } else {
        auto nulls = copy.in_.uleb();
        if (!nulls) return pass(std::move(nulls));
        if (*nulls > limit) return limit + 1;
        n += *nulls;
      }
    }
    return n;
  }

 private:
  enum class State : std::uint8_t { run, literal, nulls };

  [[gnu::noinline]] Result<std::optional<T>> next_slow() {
    while (left_ == 0) {
      if (in_.empty()) {
        if (absent_) return std::optional<T>{};
        return std::unexpected(detail::column_too_short());
      }
      auto header = in_.sleb();
      if (!header) return pass(std::move(header));
      if (*header > 0) {
        auto value = detail::read_item<T>(in_);
        if (!value) return pass(std::move(value));
        state_ = State::run;
        value_ = *value;
        left_ = static_cast<std::uint64_t>(*header);
      } else if (*header < 0) {
        state_ = State::literal;
        left_ = static_cast<std::uint64_t>(-(*header + 1)) + 1;
      } else {
        auto count = in_.uleb();
        if (!count) return pass(std::move(count));
        state_ = State::nulls;
        left_ = *count;
      }
    }
    --left_;
    switch (state_) {
      case State::run:
        return std::optional<T>(value_);
      case State::literal: {
        auto value = detail::read_item<T>(in_);
        if (!value) return pass(std::move(value));
        return std::optional<T>(*value);
      }
      case State::nulls:
        break;
    }
    return std::optional<T>{};
  }

  ByteReader in_;
  bool absent_ = true;
  State state_ = State::nulls;
  std::uint64_t left_ = 0;
  T value_{};
};

// Values stored as RLE-coded differences from the previous non-null value.
class DeltaDecoder {
 public:
  DeltaDecoder() = default;
  explicit DeltaDecoder(std::span<const std::uint8_t> data) : deltas_(data) {}
  Result<std::optional<std::int64_t>> next() {
    auto delta = deltas_.next();
    if (!delta) [[unlikely]] return pass(std::move(delta));
    if (!*delta) return std::optional<std::int64_t>{};
    std::int64_t value;
    if (__builtin_add_overflow(last_, **delta, &value)) [[unlikely]] return overflow();
    last_ = value;
    return std::optional<std::int64_t>(value);
  }
  bool done() const { return deltas_.done(); }

 private:
  static std::unexpected<std::string> overflow();

  RleDecoder<std::int64_t> deltas_;
  std::int64_t last_ = 0;
};

// Alternating run lengths, starting with false.
class BooleanDecoder {
 public:
  BooleanDecoder() = default;
  explicit BooleanDecoder(std::span<const std::uint8_t> data) : in_(data), absent_(data.empty()) {}
  Result<bool> next() {
    if (left_ != 0) [[likely]] {
      --left_;
      return value_;
    }
    return next_run();
  }
  bool done() const { return left_ == 0 && in_.empty(); }

 private:
  Result<bool> next_run();

  ByteReader in_;
  bool absent_ = true;
  bool value_ = true;  // flipped before the first run
  std::uint64_t left_ = 0;
};

// A value as a column stores it: its metadata (length << 4 | type code)
// and a view of its raw bytes.
struct RawValue {
  std::uint64_t meta = 0;
  std::span<const std::uint8_t> bytes;
};

// Value metadata (uLEB RLE of length << 4 | type code) with its raw bytes.
class ValueDecoder {
 public:
  ValueDecoder() = default;
  ValueDecoder(std::span<const std::uint8_t> meta, std::span<const std::uint8_t> raw)
      : meta_(meta), raw_(raw) {}
  Result<ScalarValue> next();
  // The same, into `out`, sparing a temporary.
  Result<void> next_into(ScalarValue& out);
  // The same checks, handing out the value as it is stored: for a reader
  // that keeps values encoded.
  Result<void> next_raw(RawValue& out);
  bool done() const { return meta_.done() && raw_.empty(); }

 private:
  RleDecoder<std::uint64_t> meta_;
  ByteReader raw_;
};

// Whether raw bytes are a valid value of the type code: what parsing them
// would refuse, refused with the same sentence.
Result<void> check_value(std::uint8_t type_code, std::span<const std::uint8_t> raw);
// One value from its type code and raw bytes.
Result<ScalarValue> parse_value(std::uint8_t type_code,
                                                    std::span<const std::uint8_t> raw);
Result<void> parse_value_into(std::uint8_t type_code, std::span<const std::uint8_t> raw,
                                                  ScalarValue& out);
// Appends the raw bytes of `value` and returns its metadata.
std::uint64_t append_value(Bytes& raw, const ScalarValue& value);

// The canonical run-length writer: a lone value is a one-item literal, all
// nulls write nothing. String views must outlive the encoder.
//
// Either finish() takes the bytes, or finish_in_place() views them and
// clear() starts over, keeping the buffers for the next column.
template <class T>
class RleEncoder {
 public:
  void append(const T& value) {
    if (state_ == State::run && value == value_) [[likely]] {
      ++count_;
      return;
    }
    append_slow(value);
  }

  void append_null() {
    if (state_ == State::nulls) [[likely]] {
      ++count_;
      return;
    }
    start_nulls();
  }

  void append(const std::optional<T>& value) {
    if (value) {
      append(*value);
    } else {
      append_null();
    }
  }

  Bytes finish() && {
    flush();
    return std::move(out_);
  }
  std::span<const std::uint8_t> finish_in_place() {
    flush();
    return out_;
  }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  void clear() {
    out_.clear();
    literal_count_ = 0;
    state_ = State::empty;
    count_ = 0;
    last_run_ = 0;
  }
  // Where the last run written begins, once finished.
  std::size_t last_run() const { return last_run_; }

  // Whole runs, for joining columns written apart (see column_pieces.h).
  // `count` values equal to `value`; count >= 1.
  void append_run(const T& value, std::uint64_t count) {
    append(value);
    if (count == 1) return;
    if (state_ == State::literal) write_literal();  // `value` is in hand, after the literal
    if (state_ != State::run) count_ = 1;
    state_ = State::run;
    count_ += count - 1;
  }
  void append_nulls(std::uint64_t count) {
    append_null();
    count_ += count - 1;
  }
  // A literal's items: `first`, the `mid_count` items encoded in `mid`, then
  // `last`. No two neighbours among them are equal.
  void append_literal(const T& first, std::span<const std::uint8_t> mid, std::uint64_t mid_count, const T& last) {
    append(first);
    if (mid_count > 0) {
      if (state_ == State::run) {
        write_run();  // `first` continued a run, which mid's first item ends
      } else {
        add_to_literal(value_);
      }
      if (literal_count_ == 0) {
        literal_start_ = last_run_ = out_.size();
        out_.push_back(0);
      }
      out_.insert(out_.end(), mid.begin(), mid.end());
      literal_count_ += mid_count;
      state_ = State::literal;
      value_ = last;
      return;
    }
    append(last);
  }
  // Runs already encoded, the first of which cannot continue the run or
  // literal in hand.
  void append_encoded(std::span<const std::uint8_t> runs) {
    if (runs.empty()) return;
    end_before_encoded();
    out_.insert(out_.end(), runs.begin(), runs.end());
  }
  // What append_encoded() does before its runs, for a caller that places
  // non-empty runs after the bytes written so far itself.
  void end_before_encoded() {
    if (state_ == State::nulls) {
      write_nulls();  // values follow, so even leading nulls are written
    } else {
      write_pending();
    }
    state_ = State::empty;
  }
  // Bytes written so far.
  std::size_t size() const { return out_.size(); }

 private:
  enum class State : std::uint8_t { empty, nulls, lone, run, literal };

  [[gnu::noinline]] void start_nulls() {
    if (state_ == State::empty) {
      leading_nulls_ = out_.empty();
    } else {
      write_pending();
      leading_nulls_ = false;
    }
    state_ = State::nulls;
    count_ = 1;
  }

  [[gnu::noinline]] void append_slow(const T& value) {
    switch (state_) {
      case State::empty:
        break;
      case State::nulls:
        write_nulls();
        break;
      case State::lone:
        if (value == value_) {
          state_ = State::run;
          count_ = 2;
          return;
        }
        add_to_literal(value_);
        value_ = value;
        state_ = State::literal;
        return;
      case State::run:  // a different value ends the run
        write_run();
        break;
      case State::literal:
        if (value == value_) {
          write_literal();
          state_ = State::run;
          count_ = 2;
        } else {
          add_to_literal(value_);
          value_ = value;
        }
        return;
    }
    state_ = State::lone;
    value_ = value;
  }

  // Writes the value, run or literal in hand (not nulls).
  void write_pending() {
    if (state_ == State::run) {
      write_run();
    } else if (state_ == State::lone || state_ == State::literal) {
      add_to_literal(value_);
      write_literal();
    }
  }

  void flush() {
    if (state_ == State::nulls) {
      if (!leading_nulls_) write_nulls();
    } else {
      write_pending();
    }
    state_ = State::empty;
  }

  void write_nulls() {
    last_run_ = out_.size();
    out_.push_back(0);
    put_uleb(out_, count_);
  }
  void write_run() {
    last_run_ = out_.size();
    put_sleb(out_, static_cast<std::int64_t>(count_));
    detail::write_item(out_, value_);
  }
  // Literal items go straight to the output behind a one-byte slot for the
  // count, widened in place when there are more than 64 of them.
  void add_to_literal(const T& value) {
    if (literal_count_ == 0) {
      literal_start_ = last_run_ = out_.size();
      out_.push_back(0);
    }
    ++literal_count_;
    detail::write_item(out_, value);
  }
  void write_literal() {
    const auto header = -static_cast<std::int64_t>(literal_count_);
    if (header >= -64) {
      out_[literal_start_] = static_cast<std::uint8_t>(header & 0x7f);
    } else {
      Bytes wide;
      put_sleb(wide, header);
      out_[literal_start_] = wide[0];
      out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(literal_start_) + 1, wide.begin() + 1, wide.end());
    }
    literal_count_ = 0;
  }

  Bytes out_;
  State state_ = State::empty;
  bool leading_nulls_ = false;
  std::uint64_t count_ = 0;
  T value_{};
  std::size_t literal_start_ = 0;  // where the literal in hand begins in out_
  std::uint64_t literal_count_ = 0;
  std::size_t last_run_ = 0;
};

class DeltaEncoder {
 public:
  void append(std::int64_t value) {
    // Wrapping difference: the decoder refuses what does not add back up.
    auto delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(last_));
    last_ = value;
    deltas_.append(delta);
  }
  void append_null() { deltas_.append_null(); }
  void append(const std::optional<std::int64_t>& value) {
    if (value) {
      append(*value);
    } else {
      append_null();
    }
  }
  Bytes finish() && { return std::move(deltas_).finish(); }
  std::span<const std::uint8_t> finish_in_place() { return deltas_.finish_in_place(); }
  void clear() {
    deltas_.clear();
    last_ = 0;
  }
  std::size_t last_run() const { return deltas_.last_run(); }
  // The last value appended, or 0.
  std::int64_t last() const { return last_; }

 private:
  RleEncoder<std::int64_t> deltas_;
  std::int64_t last_ = 0;
};

class BooleanEncoder {
 public:
  void append(bool value) {
    if (value == value_) [[likely]] {
      ++count_;
      return;
    }
    put_uleb(out_, count_);
    value_ = value;
    count_ = 1;
  }
  Bytes finish() && {
    finish_in_place();
    return std::move(out_);
  }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::span<const std::uint8_t> finish_in_place() {
    if (count_ > 0) put_uleb(out_, count_);
    count_ = 0;
    return out_;
  }
  void clear() {
    out_.clear();
    value_ = false;
    count_ = 0;
  }

  // Whole runs, for joining columns written apart (see column_pieces.h).
  void append_run(bool value, std::uint64_t count) {
    if (value != value_) {
      put_uleb(out_, count_);
      value_ = value;
      count_ = 0;
    }
    count_ += count;
  }
  // Runs already encoded, the first of which is not of the value in hand
  // and the last of which is of `last`.
  void append_encoded(std::span<const std::uint8_t> runs, bool last) {
    if (runs.empty()) return;
    end_before_encoded(last);
    out_.insert(out_.end(), runs.begin(), runs.end());
  }
  // What append_encoded() does but placing its runs, for a caller that
  // places non-empty runs after the bytes written so far itself.
  void end_before_encoded(bool last) {
    put_uleb(out_, count_);
    // The next run, of the other value, starts from nothing.
    value_ = !last;
    count_ = 0;
  }
  // Bytes written so far.
  std::size_t size() const { return out_.size(); }

 private:
  Bytes out_;
  bool value_ = false;
  std::uint64_t count_ = 0;
};


// An encoder's column, finished in place (valid until the encoder's clear()).
template <class Encoder>
WrittenColumn written_column(std::uint32_t spec, Encoder& encoder) {
  auto data = encoder.finish_in_place();
  if constexpr (std::is_same_v<Encoder, DeltaEncoder>) {
    return {spec, data, encoder.last_run(), encoder.last()};
  } else if constexpr (std::is_same_v<Encoder, BooleanEncoder>) {
    return {spec, data, 0, 0};
  } else {
    return {spec, data, encoder.last_run(), 0};
  }
}

// The columns the chunks use: id and type.
namespace spec {
using enum ColumnType;
// Operations, in change chunks and document chunks.
inline constexpr std::uint32_t kObjActor = column_spec(0, actor), kObjCounter = column_spec(0, uleb),
                               kKeyActor = column_spec(1, actor), kKeyCounter = column_spec(1, delta),
                               kKeyString = column_spec(1, string), kIdActor = column_spec(2, actor),
                               kIdCounter = column_spec(2, delta), kInsert = column_spec(3, boolean),
                               kAction = column_spec(4, uleb), kValueMeta = column_spec(5, value_meta),
                               kValueRaw = column_spec(5, value_raw), kPredGroup = column_spec(7, group),
                               kPredActor = column_spec(7, actor), kPredCounter = column_spec(7, delta),
                               kSuccGroup = column_spec(8, group), kSuccActor = column_spec(8, actor),
                               kSuccCounter = column_spec(8, delta), kExpand = column_spec(9, boolean),
                               kMarkName = column_spec(10, string);
// Change rows of a document chunk.
inline constexpr std::uint32_t kChangeActor = column_spec(0, actor), kChangeSeq = column_spec(0, delta),
                               kChangeMaxOp = column_spec(1, delta), kChangeTime = column_spec(2, delta),
                               kChangeMessage = column_spec(3, string), kDepsGroup = column_spec(4, group),
                               kDepsIndex = column_spec(4, delta), kExtraMeta = column_spec(5, value_meta),
                               kExtraRaw = column_spec(5, value_raw);
}  // namespace spec

inline constexpr std::uint64_t kMaxCounter = UINT32_MAX;

// The most rows and grouped items (preds, succs, deps) together that a chunk
// of `bytes` bytes may hold. Runs pack many rows into a few bytes, so hostile
// data could otherwise ask for billions. Real documents hold about 5 per
// byte; a change deleting a long text holds far more, hence the generous
// ratio; the absolute cap keeps memory near a gigabyte.
constexpr std::uint64_t max_rows_for(std::size_t bytes) {
  constexpr std::uint64_t kCap = std::uint64_t{1} << 22;
  std::uint64_t limit = 65536 + 1024 * static_cast<std::uint64_t>(bytes);
  return limit < kCap ? limit : kCap;
}

// The operation fields that change chunks and document chunks store alike:
// object, key, insert, action, value, expand and mark name.
class SharedOpDecoder {
 public:
  explicit SharedOpDecoder(std::span<const Column> columns);
  // Reads the next operation's fields, checking actor indexes against
  // `actor_count` and counters against 32 bits.
  Result<void> next(std::size_t actor_count, std::optional<RawOpId>& obj, RawKey& key,
                                        bool& insert, Action& action, ScalarValue& value, bool& expand,
                                        std::optional<std::string>& mark_name);
  // The same, with the value as stored.
  Result<void> next(std::size_t actor_count, std::optional<RawOpId>& obj, RawKey& key,
                                        bool& insert, Action& action, RawValue& value, bool& expand,
                                        std::optional<std::string>& mark_name);
  // Counts the rows (the action column's values), giving up past `limit`.
  Result<std::uint64_t> count_rows(std::uint64_t limit) const {
    return action_.count(limit);
  }
  bool done() const;

 private:
  template <class Value>
  Result<void> next_row(std::size_t actor_count, std::optional<RawOpId>& obj, RawKey& key,
                                            bool& insert, Action& action, Value& value, bool& expand,
                                            std::optional<std::string>& mark_name);

  RleDecoder<std::uint64_t> obj_actor_, obj_counter_, key_actor_;
  DeltaDecoder key_counter_;
  RleDecoder<std::string_view> key_string_;
  BooleanDecoder insert_;
  RleDecoder<std::uint64_t> action_;
  ValueDecoder value_;
  BooleanDecoder expand_;
  RleDecoder<std::string_view> mark_name_;
};

// An operation id read from an actor and a counter column.
Result<RawOpId> read_op_id(RleDecoder<std::uint64_t>& actors, DeltaDecoder& counters,
                                               std::size_t actor_count);

struct EncodedColumn {
  std::uint32_t spec = 0;
  Bytes data;
};

// A column's bytes as views, in order: a column joined from kept pieces is
// written straight into the document instead of being put together first.
struct ColumnParts {
  std::uint32_t spec = 0;
  std::vector<std::span<const std::uint8_t>> parts;
  std::size_t size = 0;  // of all the parts
};


// The writing side of SharedOpDecoder. Actor indexes go through `remap` when
// it is not empty. Views into the operations' strings are kept until finish.
class SharedOpEncoder {
 public:
  explicit SharedOpEncoder(std::span<const std::uint32_t> remap = {}) : remap_(remap) {}
  void append(const std::optional<RawOpId>& obj, const RawKey& key, bool insert, Action action,
              const ScalarValue& value, bool expand, const std::optional<std::string>& mark_name);
  // The same row given by reference: a null `obj` is the root map, a null
  // `map_key` means the key is the element `elem`. The strings must outlive
  // finish().
  void append(const RawOpId* obj, const std::string* map_key, RawOpId elem, bool insert, Action action,
              const ScalarValue& value, bool expand, const std::string* mark_name);
  // The same, with the value already encoded: its metadata and raw bytes.
  void append(const RawOpId* obj, const std::string* map_key, RawOpId elem, bool insert, Action action,
              std::uint64_t value_meta, std::span<const std::uint8_t> value_raw, bool expand,
              const std::string* mark_name);
  // Appends the non-empty columns (the expand column only if any is true).
  void finish(std::vector<EncodedColumn>& out) &&;
  // The same columns as views into the encoder, valid until clear().
  void finish_in_place(std::vector<Column>& out);
  // Every column, the expand column too, as views valid until clear().
  void finish_written(std::vector<WrittenColumn>& out);
  // Starts over with another remapping, keeping the buffers.
  void clear(std::span<const std::uint32_t> remap);

 private:
  std::uint64_t actor(std::uint32_t index) const { return remap_.empty() ? index : remap_[index]; }
  // Every column but the value's.
  void append_fields(const RawOpId* obj, const std::string* map_key, RawOpId elem, bool insert, Action action,
                     bool expand, const std::string* mark_name);
  std::span<const std::uint32_t> remap_;
  RleEncoder<std::uint64_t> obj_actor_, obj_counter_, key_actor_;
  DeltaEncoder key_counter_;
  RleEncoder<std::string_view> key_string_;
  BooleanEncoder insert_;
  RleEncoder<std::uint64_t> action_;
  RleEncoder<std::uint64_t> value_meta_;
  Bytes value_raw_;
  BooleanEncoder expand_;
  bool any_expand_ = false;
  RleEncoder<std::string_view> mark_name_;
};

// Drops empty columns and sorts the rest by spec, ignoring the DEFLATE bit.
void prune_and_sort(std::vector<EncodedColumn>& columns);
void write_column_metadata(Bytes& out, const std::vector<EncodedColumn>& columns);
void write_column_data(Bytes& out, const std::vector<EncodedColumn>& columns);
// All three: metadata then data of the non-empty columns.
void write_columns(Bytes& out, std::vector<EncodedColumn>& columns);
// The same for column views. write_columns() here expects columns already
// pruned and sorted, and columns_size() says how many bytes it writes.
void prune_and_sort(std::vector<Column>& columns);
std::size_t columns_size(std::span<const Column> columns);
void write_columns(Bytes& out, std::span<const Column> columns);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_COLUMNS_H_
