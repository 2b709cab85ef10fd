/*
 * Joins already encoded columns end to end while re-encoding only the runs near the seams. A
 * ColumnPiece keeps a copy of one column's bytes, with its head and tail runs read out and the
 * stretch between them left encoded. ColumnJoiner::add() feeds those end runs through an encoder,
 * so that they can merge with their neighbours, and notes the middle as a splice at the current
 * offset of the encoder's output. finish_parts() then interleaves the encoder's bytes with the
 * splices. Splices and parts are views, so the pieces must outlive the joining, and they must be
 * added in row order.
 */
#include "crdt/internal/column_pieces.h"

#include <optional>
#include <type_traits>
#include <utility>

#include "crdt/leb128.h"

namespace orvel::crdt {

namespace {

// Items of pieces were written by our own writers, so they read back.
template <class T>
T item(ByteReader& in) {
  return *detail::read_item<T>(in);
}

// Goes through unsigned arithmetic because signed overflow is undefined: the smallest value minus
// 1 wraps to the largest.
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Reads the runs at the ends of a canonical RLE encoding: the head up to
// and including the run after the first that holds values, and the last
// run, which begins at `last_run`. A change to the head's ends (a
// neighbour's run joining it, or a delta column's first difference taken
// from another value) reaches no further than that. With `split_first` the
// first value is a run of its own, to be replaced in a join.
template <class T>
ColumnPiece::Runs<T> read_runs(std::span<const std::uint8_t> bytes, std::uint64_t values, std::size_t last_run,
                               bool split_first) {
  using Run = ColumnPiece::Run<T>;
  using Kind = typename Run::Kind;
  // The mid and middle spans, and string values, view `bytes`, so the result is good only while
  // those bytes live.
  ColumnPiece::Runs<T> out;
  if (bytes.empty()) {
    // A stretch of nulls alone writes nothing.
    if (values > 0) out.head.push_back(Run{Kind::nulls, values, {}, {}, {}});
    return out;
  }
  // One run from `in`; with `rest`, the run without its first value too.
  auto read_run = [&](ByteReader& in, Run* rest) {
    auto offset = [&] { return bytes.size() - in.rest().size(); };
    // A positive header is a repeat of one value, a negative one a literal of that many values,
    // and zero is followed by a count of nulls. So 3 then 7 reads as 7 7 7, and -2 then 5 6 as 5
    // 6.
    std::int64_t header = *in.sleb();
    Run run;
    if (header > 0) {
      run.kind = Kind::repeat;
      run.count = static_cast<std::uint64_t>(header);
      run.first = run.last = item<T>(in);
      // For a repeat of one this leaves a count of zero; the caller uses `rest` only when the run
      // has more than one value.
      if (rest) *rest = Run{Kind::repeat, run.count - 1, run.first, run.first, {}};
    } else if (header < 0) {
      run.kind = Kind::literal;
      // Adding one before negating keeps the smallest header from overflowing: -3 gives -(-2) + 1
      // = 3.
      run.count = static_cast<std::uint64_t>(-(header + 1)) + 1;
      run.first = run.last = item<T>(in);
      // Offsets that cut the encoded items between first and last. With four one-byte items at
      // offsets 1 to 4, after_first is 2 and last_begin 4, so mid is bytes 2 and 3; without the
      // first value it starts at after_second, 3, and is one byte.
      std::size_t after_first = offset(), after_second = after_first, last_begin = after_first;
      T second{};
      for (std::uint64_t i = 1; i < run.count; ++i) {
        last_begin = offset();
        run.last = item<T>(in);
        if (i == 1) {
          second = run.last;
          after_second = offset();
        }
      }
      if (run.count > 2) run.mid = bytes.subspan(after_first, last_begin - after_first);
      if (rest) {
        *rest = Run{Kind::literal, run.count - 1, second, run.last, {}};
        if (rest->count > 2) rest->mid = bytes.subspan(after_second, last_begin - after_second);
      }
    } else {
      run.kind = Kind::nulls;
      run.count = *in.uleb();
    }
    return run;
  };
  ByteReader in(bytes);
  std::size_t head_runs = SIZE_MAX;  // known once a run holds values
  for (std::size_t read = 0; read < head_runs && !in.empty(); ++read) {
    Run rest;
    Run run = read_run(in, &rest);
    if (run.kind != Kind::nulls && head_runs == SIZE_MAX) {
      // Lets the loop take exactly one more run. With nulls at run 0 and values at run 1 the bound
      // becomes 3, so the head is runs 0, 1 and 2.
      head_runs = read + 2;
      // A repeat of 4 four times becomes a literal 4 and a repeat of 4 three times, since a new
      // first difference may no longer equal the others.
      if (split_first && run.count > 1) {
        out.head.push_back(Run{Kind::literal, 1, run.first, run.first, {}});
        run = rest;
      }
    }
    out.head.push_back(run);
  }
  std::size_t head_end = bytes.size() - in.rest().size();
  // Runs are left beyond the head, so last_run is at or after head_end. The middle is empty when
  // the last run directly follows the head. If the head took everything, there is neither middle
  // nor tail.
  if (head_end < bytes.size()) {
    ByteReader tail(bytes.subspan(last_run));
    out.tail.push_back(read_run(tail, nullptr));
    out.middle = bytes.subspan(head_end, last_run - head_end);
  }
  return out;
}

ColumnPiece::BoolRuns read_bool_runs(std::span<const std::uint8_t> bytes, std::uint64_t values, bool& any_true) {
  ColumnPiece::BoolRuns out;
  // A column left out holds false throughout.
  if (bytes.empty() && values > 0) out.head.emplace_back(false, values);
  ByteReader in(bytes);
  // Counts alternate, starting with false, and a zero count only flips the value: 0, 5, 2, 3 is
  // five true, two false, three true. The first non-empty run becomes the head, each later one
  // overwrites `tail`, and here the middle is the single count 2.
  bool value = false;
  std::size_t head_end = 0, tail_begin = 0;
  std::optional<std::pair<bool, std::uint64_t>> tail;
  auto offset = [&] { return bytes.size() - in.rest().size(); };
  while (!in.empty()) {
    std::size_t begin = offset();
    std::uint64_t count = *in.uleb();
    if (count > 0) {
      any_true = any_true || value;
      if (out.head.empty()) {
        out.head.emplace_back(value, count);
        head_end = offset();
      } else {
        tail.emplace(value, count);
        tail_begin = begin;
      }
    }
    value = !value;
  }
  if (tail) {
    out.middle = bytes.subspan(head_end, tail_begin - head_end);
    out.tail.push_back(*tail);
  }
  return out;
}

}  // namespace

ColumnPiece::ColumnPiece(ColumnType type, const WrittenColumn& column, std::uint64_t values)
    : type_(type), values_(values), bytes_(column.data.begin(), column.data.end()) {
  switch (type) {
    case ColumnType::value_raw:
      break;
    case ColumnType::boolean:
      runs_ = read_bool_runs(bytes_, values, any_true_);
      break;
    case ColumnType::delta: {
      // The views in the runs point into bytes_, the piece's own copy, not into the caller's
      // column.
      auto runs = read_runs<std::int64_t>(bytes_, values, column.last_run, true);
      for (const auto& run : runs.head) {
        if (run.kind == Run<std::int64_t>::Kind::nulls) continue;
        has_value_ = true;
        // Differences start from zero, so the first one is the first value itself. With nulls
        // alone has_value_ is left as it was, and a join then has no difference to adjust.
        first_ = run.first;
        last_ = column.last_value;
        break;
      }
      runs_ = std::move(runs);
      break;
    }
    case ColumnType::string:
      runs_ = read_runs<std::string_view>(bytes_, values, column.last_run, false);
      break;
    default:
      runs_ = read_runs<std::uint64_t>(bytes_, values, column.last_run, false);
      break;
  }
}

ColumnPiece ColumnPiece::remapped(std::span<const std::uint32_t> map) const {
  // Runs are rewritten one by one: only their values change.
  Bytes out;
  out.reserve(bytes_.size());
  std::size_t last_run = 0;
  ByteReader in(bytes_);
  while (!in.empty()) {
    // Taken in the output, as new values can change an item's length: 100 takes one byte, 200
    // takes two.
    last_run = out.size();
    std::int64_t header = *in.sleb();
    put_sleb(out, header);
    if (header == 0) {
      put_uleb(out, *in.uleb());
      continue;
    }
    std::uint64_t items = header > 0 ? 1 : static_cast<std::uint64_t>(-(header + 1)) + 1;
    // The map must cover every value in the column and keep different values different; two
    // neighbouring runs mapped to one value would leave an encoding that is no longer canonical.
    for (std::uint64_t i = 0; i < items; ++i) put_uleb(out, map[item<std::uint64_t>(in)]);
  }
  // The constructor ignores the spec, and reads the last value for delta columns only, so zeros do
  // here.
  return ColumnPiece(type_, WrittenColumn{0, out, last_run, 0}, values_);
}

// The alternative chosen here decides how add() joins. For all but raw columns, a piece of another
// kind makes std::get throw.
ColumnJoiner::ColumnJoiner(ColumnType type) {
  switch (type) {
    case ColumnType::value_raw:
      out_.emplace<Bytes>();
      break;
    case ColumnType::boolean:
      out_.emplace<BooleanEncoder>();
      break;
    case ColumnType::delta:
      out_.emplace<RleEncoder<std::int64_t>>();
      break;
    case ColumnType::string:
      out_.emplace<RleEncoder<std::string_view>>();
      break;
    default:
      out_.emplace<RleEncoder<std::uint64_t>>();
      break;
  }
}

// Sends one run through the encoder, passing the inside of a long literal on in encoded form.
// replace_first matters only for literals: read_runs() has split a delta column's first value off
// as a literal of one.
template <class T>
void ColumnJoiner::feed(RleEncoder<T>& out, const ColumnPiece::Run<T>& run, const std::int64_t* replace_first) {
  using Kind = typename ColumnPiece::Run<T>::Kind;
  switch (run.kind) {
    case Kind::nulls:
      out.append_nulls(run.count);
      return;
    case Kind::repeat:
      out.append_run(run.first, run.count);
      return;
    case Kind::literal:
      break;
  }
  T first = run.first;
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (replace_first) first = *replace_first;
  }
  if (run.count == 1) {
    out.append(first);
  } else if (run.count == 2) {
    out.append(first);
    out.append(run.last);
  } else {
    out.append_literal(first, run.mid, run.count - 2, run.last);
  }
}

void ColumnJoiner::add(const ColumnPiece& piece) {
  if (std::holds_alternative<Bytes>(out_)) {
    // This joiner's own buffer stays empty, so every splice sits at offset 0 and they come out in
    // the order added.
    if (!piece.bytes_.empty()) splices_.push_back({0, piece.bytes_});
    return;
  }
  if (auto* out = std::get_if<BooleanEncoder>(&out_)) {
    const auto& runs = std::get<ColumnPiece::BoolRuns>(piece.runs_);
    any_true_ = any_true_ || piece.any_true_;
    for (auto [value, count] : runs.head) out->append_run(value, count);
    if (!runs.tail.empty() && !runs.middle.empty()) {
      // The counts alternate, so the middle's last run has the opposite value to the tail, and the
      // encoder must go on from there. This comes before size() is read, so that the splice lands
      // after whatever the head wrote.
      out->end_before_encoded(!runs.tail.front().first);
      splices_.push_back({out->size(), runs.middle});
    }
    for (auto [value, count] : runs.tail) out->append_run(value, count);
    return;
  }
  auto join = [&]<class T>(RleEncoder<T>& out, const ColumnPiece::Runs<T>& runs) {
    // A delta column's first value becomes a difference from the last one
    // before the piece.
    std::int64_t replaced = 0;
    const std::int64_t* replace = nullptr;
    if constexpr (std::is_same_v<T, std::int64_t>) {
      if (piece.has_value_) {  // run-length sLEB columns are delta columns
        // If the column so far ends at 10 and this piece starts at 12, its first difference is
        // written as 2 instead of 12. The later differences are relative and stay as they are.
        replaced = wrapping_sub(piece.first_, last_);
        replace = &replaced;
      }
    }
    bool first_value = true;
    for (const auto& run : runs.head) {
      bool values = run.kind != ColumnPiece::Run<T>::Kind::nulls;
      // Leading nulls pass through unchanged; the replacement goes to the first run that holds
      // values.
      feed(out, run, values && first_value ? replace : nullptr);
      if (values) first_value = false;
    }
    if (!runs.middle.empty()) {
      out.end_before_encoded();
      splices_.push_back({out.size(), runs.middle});
    }
    for (const auto& run : runs.tail) feed(out, run);
  };
  if (auto* out = std::get_if<RleEncoder<std::uint64_t>>(&out_)) {
    join(*out, std::get<ColumnPiece::Runs<std::uint64_t>>(piece.runs_));
  } else if (auto* out = std::get_if<RleEncoder<std::string_view>>(&out_)) {
    join(*out, std::get<ColumnPiece::Runs<std::string_view>>(piece.runs_));
  } else {
    join(std::get<RleEncoder<std::int64_t>>(out_), std::get<ColumnPiece::Runs<std::int64_t>>(piece.runs_));
    // A piece of nulls alone keeps the earlier value, which the next piece's first difference must
    // start from.
    if (piece.has_value_) last_ = piece.last_;
  }
}

ColumnParts ColumnJoiner::finish_parts(std::uint32_t spec) {
  std::span<const std::uint8_t> own = std::visit(
      [](auto& out) -> std::span<const std::uint8_t> {
        if constexpr (std::is_same_v<std::decay_t<decltype(out)>, Bytes>) {
          return out;
        } else {
          return out.finish_in_place();
        }
      },
      out_);
  ColumnParts column{spec, {}, 0};
  // At most one stretch of own bytes before each splice, the splice, and one stretch at the end.
  column.parts.reserve(2 * splices_.size() + 1);
  auto put = [&](std::span<const std::uint8_t> part) {
    if (part.empty()) return;
    column.parts.push_back(part);
    column.size += part.size();
  };
  std::size_t done = 0;
  for (const Splice& splice : splices_) {
    // Offsets never fall, because the encoder's output only grows. With 10 own bytes and two
    // splices at 4, the parts are own 0 to 3, both splices, then own 4 to 9; the empty stretch
    // between the splices is dropped.
    put(own.subspan(done, splice.at - done));
    put(splice.bytes);
    done = splice.at;
  }
  put(own.subspan(done));
  return column;
}

// Copies the parts into one buffer, so the result depends neither on the joiner nor on the pieces.
Bytes ColumnJoiner::finish() && {
  ColumnParts column = finish_parts(0);
  Bytes out;
  out.reserve(column.size);
  for (auto part : column.parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace orvel::crdt
