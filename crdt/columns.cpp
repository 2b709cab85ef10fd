/*
 * Reads and writes tables of operations stored by column: the list of columns, the tagged scalar
 * values, and rows with one item in each column. SharedOpDecoder takes an item from every column
 * per row and checks the fields against each other before handing them out. SharedOpEncoder
 * appends an item to every column per row; finishing it yields columns that are pruned, sorted by
 * spec and written as metadata followed by data. Both depend on the columns staying in step, so a
 * decoder that failed inside a row cannot go on to the next.
 */
#include "crdt/columns.h"

#include <bit>
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/fail.h"
#include "base/utf8.h"
#include "crdt/messages.h"

namespace orvel::crdt {

namespace detail {

template <>
Result<std::uint64_t> read_item<std::uint64_t>(ByteReader& in) {
  return in.uleb();
}

template <>
Result<std::int64_t> read_item<std::int64_t>(ByteReader& in) {
  return in.sleb();
}

template <>
Result<std::string_view> read_item<std::string_view>(ByteReader& in) {
  // The text is a view into the column's bytes and must not outlive them.
  auto bytes = in.prefixed();
  if (!bytes) return pass(std::move(bytes));
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!valid_utf8(text)) return fail(messages::kStringColumnNotUtf8);
  return text;
}


std::string column_too_short() { return std::string(messages::kColumnTooShort); }

}  // namespace detail

Result<std::vector<ColumnMeta>> read_column_metadata(ByteReader& in,
                                                                         std::size_t available) {
  auto count = in.uleb();
  if (!count) return pass(std::move(count));
  // Each column takes at least two bytes of metadata.
  if (*count > in.remaining() / 2) return fail(messages::kColumnMetadataTruncated);
  std::vector<ColumnMeta> columns;
  columns.reserve(static_cast<std::size_t>(*count));
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto spec = in.u32();
    if (!spec) return pass(std::move(spec));
    auto length = in.uleb();
    if (!length) return pass(std::move(length));
    // Specs must rise strictly with the deflate bit masked off, so one column cannot be listed
    // twice, once plain and once compressed.
    if (!columns.empty() && (columns.back().spec & ~kDeflateBit) >= (*spec & ~kDeflateBit)) {
      return fail(messages::kColumnsUnordered);
    }
    // total stays at or below `available`, so the subtraction cannot wrap, whereas total plus a
    // huge length could. With 100 available and 60 taken, a length of 50 is refused.
    if (*length > available - total) {
      return fail(messages::kColumnOverrunsData);
    }
    total += *length;
    columns.push_back({*spec, *length});
  }
  return columns;
}

// The whole spec is compared, deflate bit included. A missing column and an empty one both give an
// empty span.
std::span<const std::uint8_t> find_column(std::span<const Column> columns, std::uint32_t spec) {
  for (const Column& c : columns) {
    if (c.spec == spec) return c.data;
  }
  return {};
}

std::unexpected<std::string> DeltaDecoder::overflow() {
  return fail(messages::kDeltaOverflow);
}

// Each count read flips the value, and the loop passes over zero counts: 0, 2, 1 gives true, true,
// false. A column that is absent gives false for as long as it is asked, while one that is present
// and runs out is an error.
Result<bool> BooleanDecoder::next_run() {
  while (left_ == 0) {
    if (in_.empty()) {
      if (absent_) return false;
      return std::unexpected(detail::column_too_short());
    }
    auto count = in_.uleb();
    if (!count) return pass(std::move(count));
    left_ = *count;
    value_ = !value_;
  }
  // The item returned now is part of the run, so it is taken off the count first.
  --left_;
  return value_;
}

Result<void> check_value(std::uint8_t type_code, std::span<const std::uint8_t> raw) {
  auto number = [&](auto read) -> Result<void> {
    ByteReader in(raw);
    auto v = read(in);
    if (!v) return pass(std::move(v));
    // The number has to fill its bytes exactly: 05 reads as 5, while 05 00 is refused for the byte
    // left over.
    if (!in.empty()) return fail(messages::kValueExtraBytes);
    return {};
  };
  switch (type_code) {
    case 0:
    case 1:
    case 2:
      if (!raw.empty()) return fail(messages::kNullOrBooleanWithBytes);
      return {};
    case 3:
      return number([](ByteReader& in) { return in.uleb(); });
    case 4:
    case 8:
    case 9:
      return number([](ByteReader& in) { return in.sleb(); });
    case 5:
      if (raw.size() != 8) return fail(messages::kFloatNotEightBytes);
      return {};
    case 6:
      if (!valid_utf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()))) {
        return fail(messages::kStringValueNotUtf8);
      }
      return {};
    default:
      return {};  // bytes, and types this version does not know, are kept as they are
  }
}

Result<void> parse_value_into(std::uint8_t type_code, std::span<const std::uint8_t> raw,
                                                  ScalarValue& out) {
  // Checking first leaves `out` untouched when the value is refused, and lets the cases below read
  // without tests of their own.
  if (auto ok = check_value(type_code, raw); !ok) return ok;
  // Checked: the numbers below read whole.
  auto uleb = [&] { return *ByteReader(raw).uleb(); };
  auto sleb = [&] { return *ByteReader(raw).sleb(); };
  switch (type_code) {
    case 0:
      out.emplace<Null>();
      return {};
    case 1:
    case 2:
      out.emplace<bool>(type_code == 2);
      return {};
    case 3:
      out.emplace<std::uint64_t>(uleb());
      return {};
    case 4:
      out.emplace<std::int64_t>(sleb());
      return {};
    case 8:
      out.emplace<Counter>(Counter{sleb()});
      return {};
    case 9:
      out.emplace<Timestamp>(Timestamp{sleb()});
      return {};
    case 5: {
      std::uint64_t bits = 0;
      // Stored lowest byte first, so the loop starts from the last byte: 00 00 00 00 00 00 f0 3f
      // gives 1.0.
      for (int i = 7; i >= 0; --i) bits = bits << 8 | raw[static_cast<std::size_t>(i)];
      out.emplace<double>(std::bit_cast<double>(bits));
      return {};
    }
    case 6:
      out.emplace<std::string>(reinterpret_cast<const char*>(raw.data()), raw.size());
      return {};
    case 7:
      out.emplace<Bytes>(raw.begin(), raw.end());
      return {};
    default:
      // Keeping the code beside the bytes lets append_value() write an unknown value back as it
      // came.
      out.emplace<UnknownValue>(UnknownValue{type_code, Bytes(raw.begin(), raw.end())});
      return {};
  }
}

Result<ScalarValue> parse_value(std::uint8_t type_code,
                                                    std::span<const std::uint8_t> raw) {
  ScalarValue value;
  auto ok = parse_value_into(type_code, raw, value);
  if (!ok) return pass(std::move(ok));
  return value;
}

// The meta item holds the byte length above a four-bit type code: 0x56 is five bytes of type 6, a
// string. A null meta item is a null value and takes nothing from the raw column. The raw column
// has no boundaries of its own, so a wrong length would shift the values after it.
Result<void> ValueDecoder::next_into(ScalarValue& out) {
  auto meta = meta_.next();
  if (!meta) return pass(std::move(meta));
  if (!*meta) {
    out.emplace<Null>();
    return {};
  }
  std::uint64_t length = **meta >> 4;
  auto raw = raw_.take(length);
  if (!raw) return fail(messages::kValueOverrunsRawColumn);
  return parse_value_into(static_cast<std::uint8_t>(**meta & 0x0f), *raw, out);
}

Result<void> ValueDecoder::next_raw(RawValue& out) {
  auto meta = meta_.next();
  if (!meta) return pass(std::move(meta));
  if (!*meta) {
    out = {};
    return {};
  }
  auto raw = raw_.take(**meta >> 4);
  if (!raw) return fail(messages::kValueOverrunsRawColumn);
  // Keeps the meta item and a view into the raw column, without decoding. It is set before the
  // check, so on an error `out` holds a value that was refused.
  out = {**meta, *raw};
  return check_value(static_cast<std::uint8_t>(**meta & 0x0f), *raw);
}

Result<ScalarValue> ValueDecoder::next() {
  ScalarValue value;
  auto ok = next_into(value);
  if (!ok) return pass(std::move(ok));
  return value;
}

// Appends the value's bytes to `raw` and returns the matching meta item, which the caller must
// store for the same row. The string "hi" adds two bytes and returns 2 << 4 | 6, which is 38.
std::uint64_t append_value(Bytes& raw, const ScalarValue& value) {
  std::size_t start = raw.size();
  std::uint64_t code = 0;
  // The cases are positions in ScalarValue's list of alternatives, not type codes: position 2 is
  // written as code 3. Reordering the alternatives would break this switch.
  switch (value.index()) {
    case 0:
      code = 0;
      break;
    case 1:
      code = std::get<bool>(value) ? 2 : 1;
      break;
    case 2:
      code = 3;
      put_uleb(raw, std::get<std::uint64_t>(value));
      break;
    case 3:
      code = 4;
      put_sleb(raw, std::get<std::int64_t>(value));
      break;
    case 4: {
      code = 5;
      auto bits = std::bit_cast<std::uint64_t>(std::get<double>(value));
      // Lowest byte first, the order parse_value_into() reads.
      for (int i = 0; i < 8; ++i) raw.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
      break;
    }
    case 5: {
      code = 6;
      const auto& s = std::get<std::string>(value);
      append_bytes(raw, s.data(), s.size());
      break;
    }
    case 6: {
      code = 7;
      const auto& b = std::get<Bytes>(value);
      append_bytes(raw, b.data(), b.size());
      break;
    }
    case 7:
      code = 8;
      put_sleb(raw, std::get<Counter>(value).value);
      break;
    case 8:
      code = 9;
      put_sleb(raw, std::get<Timestamp>(value).millis);
      break;
    case 9: {
      const auto& u = std::get<UnknownValue>(value);
      // The code has four bits in the meta item; a higher bit would spill into the length.
      code = u.type_code & 0x0f;
      append_bytes(raw, u.raw.data(), u.raw.size());
      break;
    }
  }
  return static_cast<std::uint64_t>(raw.size() - start) << 4 | code;
}

}  // namespace orvel::crdt

namespace orvel::crdt {

SharedOpDecoder::SharedOpDecoder(std::span<const Column> columns)
    : obj_actor_(find_column(columns, spec::kObjActor)),
      obj_counter_(find_column(columns, spec::kObjCounter)),
      key_actor_(find_column(columns, spec::kKeyActor)),
      key_counter_(find_column(columns, spec::kKeyCounter)),
      key_string_(find_column(columns, spec::kKeyString)),
      insert_(find_column(columns, spec::kInsert)),
      action_(find_column(columns, spec::kAction)),
      value_(find_column(columns, spec::kValueMeta), find_column(columns, spec::kValueRaw)),
      expand_(find_column(columns, spec::kExpand)),
      mark_name_(find_column(columns, spec::kMarkName)) {}

bool SharedOpDecoder::done() const {
  // All columns have to be finished, so items left over in a single one keep this false.
  return obj_actor_.done() && obj_counter_.done() && key_actor_.done() && key_counter_.done() &&
         key_string_.done() && insert_.done() && action_.done() && value_.done() && expand_.done() &&
         mark_name_.done();
}

Result<void> SharedOpDecoder::next(std::size_t actor_count, std::optional<RawOpId>& obj,
                                                       RawKey& key, bool& insert, Action& action,
                                                       ScalarValue& value, bool& expand,
                                                       std::optional<std::string>& mark_name) {
  return next_row(actor_count, obj, key, insert, action, value, expand, mark_name);
}

Result<void> SharedOpDecoder::next(std::size_t actor_count, std::optional<RawOpId>& obj,
                                                       RawKey& key, bool& insert, Action& action, RawValue& value,
                                                       bool& expand, std::optional<std::string>& mark_name) {
  return next_row(actor_count, obj, key, insert, action, value, expand, mark_name);
}

// Reads one row for both next() overloads, which differ only in whether the value is decoded or
// left as a view. The outputs are overwritten in place, so a caller can reuse them from row to
// row; after an error they may be partly filled.
template <class Value>
Result<void> SharedOpDecoder::next_row(std::size_t actor_count, std::optional<RawOpId>& obj,
                                                           RawKey& key, bool& insert, Action& action, Value& value,
                                                           bool& expand, std::optional<std::string>& mark_name) {
  auto obj_actor = obj_actor_.next();
  if (!obj_actor) return fail(std::move(obj_actor.error()));
  auto obj_counter = obj_counter_.next();
  if (!obj_counter) return fail(std::move(obj_counter.error()));
  // The object id is spread over two columns, so both hold a value for this row or both are null.
  if (obj_actor->has_value() != obj_counter->has_value()) {
    return fail(messages::kObjectIdHalfMissing);
  }
  if (*obj_actor) {
    // The index is compared at full width before it is narrowed to 32 bits; narrowed first, a
    // large one could wrap to a valid actor.
    if (**obj_actor >= actor_count) return fail(messages::kOpActorNotInTable);
    if (**obj_counter > kMaxCounter || **obj_counter == 0) return fail(messages::kObjectCounterOutOfRange);
    obj = RawOpId{**obj_counter, static_cast<std::uint32_t>(**obj_actor)};
  } else {
    obj.reset();
  }

  auto key_actor = key_actor_.next();
  if (!key_actor) return fail(std::move(key_actor.error()));
  auto key_counter = key_counter_.next();
  if (!key_counter) return fail(std::move(key_counter.error()));
  auto key_string = key_string_.next();
  if (!key_string) return fail(std::move(key_string.error()));
  if (*key_string) {
    // A key is either a string or an element id; a row with both is refused, and so is one with
    // neither, below.
    if (*key_actor || *key_counter) return fail(messages::kOpHasKeyAndElement);
    key.map_key.emplace(**key_string);
    key.elem = {};
  } else {
    key.map_key.reset();
    if (!*key_counter) return fail(messages::kOperationHasNoKey);
    std::int64_t counter = **key_counter;
    if (counter < 0 || static_cast<std::uint64_t>(counter) > kMaxCounter) {
      return fail(messages::kElementCounterOutOfRange);
    }
    // Counter 0 stands for the head of the sequence and has no actor. SharedOpEncoder writes the
    // same form: counter 0 with a null actor.
    if (counter == 0) {
      if (*key_actor) return fail(messages::kSequenceHeadHasActor);
      key.elem = {};
    } else {
      if (!*key_actor) return fail(messages::kElementCounterWithoutActor);
      if (**key_actor >= actor_count) return fail(messages::kOpActorNotInTable);
      key.elem = RawOpId{static_cast<std::uint64_t>(counter), static_cast<std::uint32_t>(**key_actor)};
    }
  }

  auto ins = insert_.next();
  if (!ins) return fail(std::move(ins.error()));
  insert = *ins;
  auto act = action_.next();
  if (!act) return fail(std::move(act.error()));
  if (!*act) return fail(messages::kOperationHasNoAction);
  // mark is the highest action accepted, and the test precedes the cast so that no unknown number
  // reaches the enum. An action added after mark needs this bound moved.
  if (**act > static_cast<std::uint64_t>(Action::mark)) {
    return fail("Unknown operation action " + std::to_string(**act) + ".");
  }
  action = static_cast<Action>(**act);
  if constexpr (std::is_same_v<Value, RawValue>) {
    if (auto v = value_.next_raw(value); !v) return fail(std::move(v.error()));
  } else {
    if (auto v = value_.next_into(value); !v) return fail(std::move(v.error()));
  }
  auto exp = expand_.next();
  if (!exp) return fail(std::move(exp.error()));
  expand = *exp;
  auto name = mark_name_.next();
  if (!name) return fail(std::move(name.error()));
  if (*name) {
    // Copies the text, so the name does not depend on the column's bytes.
    mark_name.emplace(**name);
  } else {
    mark_name.reset();
  }
  return {};
}

// Joins an actor and a counter into one id. Unlike an object id it may not be null, so either half
// missing is an error.
Result<RawOpId> read_op_id(RleDecoder<std::uint64_t>& actors, DeltaDecoder& counters,
                                               std::size_t actor_count) {
  auto actor = actors.next();
  if (!actor) return fail(std::move(actor.error()));
  auto counter = counters.next();
  if (!counter) return fail(std::move(counter.error()));
  if (!*actor || !*counter) return fail(messages::kOpIdIncomplete);
  if (**actor >= actor_count) return fail(messages::kOpActorNotInTable);
  // Deltas are signed and can lead to zero or below; ruling that out first makes the cast to
  // unsigned exact.
  if (**counter <= 0 || static_cast<std::uint64_t>(**counter) > kMaxCounter) {
    return fail(messages::kOpCounterOver32Bits);
  }
  return RawOpId{static_cast<std::uint64_t>(**counter), static_cast<std::uint32_t>(**actor)};
}

void SharedOpEncoder::append(const std::optional<RawOpId>& obj, const RawKey& key, bool insert, Action action,
                             const ScalarValue& value, bool expand, const std::optional<std::string>& mark_name) {
  // Turns each optional into a pointer, null when there is no value, so no string is copied on the
  // way.
  append(obj ? &*obj : nullptr, key.map_key ? &*key.map_key : nullptr, key.elem, insert, action, value, expand,
         mark_name ? &*mark_name : nullptr);
}

// Inlined into both append()s: it runs for every row a save writes.
[[gnu::always_inline]] inline void SharedOpEncoder::append_fields(const RawOpId* obj, const std::string* map_key,
                                                                  RawOpId elem, bool insert, Action action,
                                                                  bool expand, const std::string* mark_name) {
  // Absent fields are written as nulls rather than skipped; a skipped item would shift its column
  // against the others from this row on.
  if (obj) {
    obj_actor_.append(actor(obj->actor));
    obj_counter_.append(obj->counter);
  } else {
    obj_actor_.append_null();
    obj_counter_.append_null();
  }
  if (map_key) {
    key_actor_.append_null();
    key_counter_.append_null();
    key_string_.append(std::string_view(*map_key));
  } else {
    // The sequence head is counter 0 with a null actor; the decoder refuses a head that names one.
    if (elem.counter == 0) {
      key_actor_.append_null();
    } else {
      key_actor_.append(actor(elem.actor));
    }
    key_counter_.append(static_cast<std::int64_t>(elem.counter));
    key_string_.append_null();
  }
  insert_.append(insert);
  action_.append(static_cast<std::uint64_t>(action));
  expand_.append(expand);
  // Remembered so that finish() and finish_in_place() can leave the column out when no row set it;
  // BooleanDecoder reads an absent column as false throughout.
  any_expand_ = any_expand_ || expand;
  if (mark_name) {
    mark_name_.append(std::string_view(*mark_name));
  } else {
    mark_name_.append_null();
  }
}

void SharedOpEncoder::append(const RawOpId* obj, const std::string* map_key, RawOpId elem, bool insert,
                             Action action, const ScalarValue& value, bool expand, const std::string* mark_name) {
  append_fields(obj, map_key, elem, insert, action, expand, mark_name);
  // append_value() adds the bytes and returns their meta item, which keeps the two value columns
  // in step.
  value_meta_.append(append_value(value_raw_, value));
}

void SharedOpEncoder::append(const RawOpId* obj, const std::string* map_key, RawOpId elem, bool insert,
                             Action action, std::uint64_t value_meta, std::span<const std::uint8_t> value_raw,
                             bool expand, const std::string* mark_name) {
  append_fields(obj, map_key, elem, insert, action, expand, mark_name);
  // Takes a value already encoded. The length in value_meta must equal value_raw.size(), which is
  // not checked here; a mismatch would make this and later values read from the wrong place.
  value_meta_.append(value_meta);
  append_bytes(value_raw_, value_raw.data(), value_raw.size());
}


// Moves the columns out, so the encoder needs clear() or replacing before further use. They come
// in the order listed, some perhaps empty, and still have to be pruned and sorted before they are
// written.
void SharedOpEncoder::finish(std::vector<EncodedColumn>& out) && {
  out.push_back({spec::kObjActor, std::move(obj_actor_).finish()});
  out.push_back({spec::kObjCounter, std::move(obj_counter_).finish()});
  out.push_back({spec::kKeyActor, std::move(key_actor_).finish()});
  out.push_back({spec::kKeyCounter, std::move(key_counter_).finish()});
  out.push_back({spec::kKeyString, std::move(key_string_).finish()});
  out.push_back({spec::kInsert, std::move(insert_).finish()});
  out.push_back({spec::kAction, std::move(action_).finish()});
  out.push_back({spec::kValueMeta, std::move(value_meta_).finish()});
  out.push_back({spec::kValueRaw, std::move(value_raw_)});
  if (any_expand_) out.push_back({spec::kExpand, std::move(expand_).finish()});
  out.push_back({spec::kMarkName, std::move(mark_name_).finish()});
}

// Gives views into the encoder's own buffers instead of moving them out. They have to be written
// before the encoder is cleared, appended to or destroyed.
void SharedOpEncoder::finish_in_place(std::vector<Column>& out) {
  out.push_back({spec::kObjActor, obj_actor_.finish_in_place()});
  out.push_back({spec::kObjCounter, obj_counter_.finish_in_place()});
  out.push_back({spec::kKeyActor, key_actor_.finish_in_place()});
  out.push_back({spec::kKeyCounter, key_counter_.finish_in_place()});
  out.push_back({spec::kKeyString, key_string_.finish_in_place()});
  out.push_back({spec::kInsert, insert_.finish_in_place()});
  out.push_back({spec::kAction, action_.finish_in_place()});
  out.push_back({spec::kValueMeta, value_meta_.finish_in_place()});
  out.push_back({spec::kValueRaw, value_raw_});
  if (any_expand_) out.push_back({spec::kExpand, expand_.finish_in_place()});
  out.push_back({spec::kMarkName, mark_name_.finish_in_place()});
}

// Hands out views with the details about the last run that a ColumnPiece needs. The list has the
// same eleven entries in the same order whatever the rows held: expand is included even when no
// row set it.
void SharedOpEncoder::finish_written(std::vector<WrittenColumn>& out) {
  out.push_back(written_column(spec::kObjActor, obj_actor_));
  out.push_back(written_column(spec::kObjCounter, obj_counter_));
  out.push_back(written_column(spec::kKeyActor, key_actor_));
  out.push_back(written_column(spec::kKeyCounter, key_counter_));
  out.push_back(written_column(spec::kKeyString, key_string_));
  out.push_back(written_column(spec::kInsert, insert_));
  out.push_back(written_column(spec::kAction, action_));
  out.push_back(written_column(spec::kValueMeta, value_meta_));
  // Raw bytes have no runs and no last value, so both details are zero.
  out.push_back({spec::kValueRaw, value_raw_, 0, 0});
  out.push_back(written_column(spec::kExpand, expand_));
  out.push_back(written_column(spec::kMarkName, mark_name_));
}

// Readies the encoder for a new set of rows. All columns are emptied together so that they start
// level again. Only the view of `remap` is kept, so the table behind it has to live while rows are
// appended.
void SharedOpEncoder::clear(std::span<const std::uint32_t> remap) {
  remap_ = remap;
  obj_actor_.clear();
  obj_counter_.clear();
  key_actor_.clear();
  key_counter_.clear();
  key_string_.clear();
  insert_.clear();
  action_.clear();
  value_meta_.clear();
  value_raw_.clear();
  expand_.clear();
  any_expand_ = false;
  mark_name_.clear();
}

namespace {

// Writers list their columns nearly in order (a few groups come last), so
// an insertion sort does less than the general one on these dozen items.
template <class C>
void prune_and_sort_columns(std::vector<C>& columns) {
  // A column without data need not be listed, since find_column() gives an empty span for it
  // either way.
  std::erase_if(columns, [](const C& c) { return c.data.empty(); });
  // Sorted by the same masked spec that read_column_metadata() compares, so compressing a column
  // does not change its place.
  auto key = [](const C& c) { return c.spec & ~kDeflateBit; };
  for (std::size_t i = 1; i < columns.size(); ++i) {
    // Moves each column back past those with larger keys and stops at the first that is not, so a
    // list already in order costs one comparison per column.
    for (std::size_t j = i; j > 0 && key(columns[j]) < key(columns[j - 1]); --j) std::swap(columns[j], columns[j - 1]);
  }
}

}  // namespace

void prune_and_sort(std::vector<Column>& columns) { prune_and_sort_columns(columns); }

// Counts exactly what write_columns() writes for the same span, so the two must change together.
// One column with spec 1 and three bytes of data takes 1 + 1 + 1 + 3 = 6 bytes.
std::size_t columns_size(std::span<const Column> columns) {
  std::size_t n = uleb_size(columns.size());
  for (const Column& c : columns) n += uleb_size(c.spec) + uleb_size(c.data.size()) + c.data.size();
  return n;
}

// Writes the columns as given; unlike the overload for EncodedColumn it neither prunes nor sorts,
// so prune_and_sort() has to come first.
void write_columns(Bytes& out, std::span<const Column> columns) {
  put_uleb(out, columns.size());
  for (const Column& c : columns) {
    put_uleb(out, c.spec);
    put_uleb(out, c.data.size());
  }
  // The data follows the whole metadata list, in the same order.
  for (const Column& c : columns) out.insert(out.end(), c.data.begin(), c.data.end());
}

void prune_and_sort(std::vector<EncodedColumn>& columns) { prune_and_sort_columns(columns); }

void write_column_metadata(Bytes& out, const std::vector<EncodedColumn>& columns) {
  put_uleb(out, columns.size());
  for (const EncodedColumn& c : columns) {
    put_uleb(out, c.spec);
    put_uleb(out, c.data.size());
  }
}

// The order must match the metadata, since a column's start is known only from the lengths before
// it: with lengths 3 and 4, the second begins at byte 3. Sorting between the two calls would mix
// the columns up.
void write_column_data(Bytes& out, const std::vector<EncodedColumn>& columns) {
  for (const EncodedColumn& c : columns) out.insert(out.end(), c.data.begin(), c.data.end());
}

// Prunes and sorts the caller's own vector, so its order and size may differ afterwards.
void write_columns(Bytes& out, std::vector<EncodedColumn>& columns) {
  prune_and_sort(columns);
  write_column_metadata(out, columns);
  write_column_data(out, columns);
}

}  // namespace orvel::crdt
