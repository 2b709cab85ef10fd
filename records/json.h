// Strict JSON reading and compact JSON writing shared by every record of the
// core.
//
// Reading: `parse` turns text into a `json::Value` tree and refuses what the
// records refuse: trailing data, malformed UTF-8, nesting deeper than
// `max_depth` and, unless asked otherwise, a key that occurs twice in one
// object. Integers without fraction or exponent stay integers; everything
// else is a floating-point number, so a reader can refuse `1.0` where an
// integer is required. Every error sentence of a text reader ends with
// " at line {} column {}".
//
// Writing: `Writer` produces compact text (no white space) with minimal
// escaping: quotation mark, reverse solidus and characters below U+0020;
// everything else, DEL and non-ASCII included, as plain UTF-8. Stored texts
// are hashed elsewhere, so this form must never change.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include "base/fail.h"

namespace orvel::json {

using Value = nlohmann::json;

inline constexpr std::size_t max_depth = 128;

// Where a token ended: 1-based line, and the number of bytes of that line
// read up to and including the token's last byte.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

struct ParseOptions {
  // Keep the last value of a repeated key instead of refusing the text.
  bool keep_last_duplicate = false;
  std::size_t max_depth = json::max_depth;
  // With `views`: a member's string of at least `view_from` bytes of
  // printable ASCII without an escape is not copied into the tree. Its node
  // is left an empty string and listed with a view of the text between its
  // quotes, which must outlive the caller's use of it.
  std::vector<std::pair<Value*, std::string_view>>* views = nullptr;
  std::size_t view_from = 4096;
};

// A parsed text together with where each of its values ended, so that the
// readers of records can place their errors. Moving it keeps the positions.
class Parsed {
 public:
  const Value& value() const { return *root_; }
  // End of `node` (a value inside this tree); none for foreign nodes.
  std::optional<Position> end_of(const Value& node) const;
  // End of the key under which `member` (a member value) sits.
  std::optional<Position> key_end_of(const Value& member) const;
  // Where the text ended (after trailing white space was skipped).
  Position end() const { return end_; }

  // Where one value (and, for a member, its key) ended.
  struct Mark {
    Position value_end;
    std::optional<Position> key_end;
  };

 private:
  friend Result<Parsed> parse_with_positions(std::string_view,
                                                                 const ParseOptions&);
  std::unique_ptr<Value> root_ = std::make_unique<Value>();
  // Keyed by node address; tree nodes do not move once the tree is built.
  std::unordered_map<const Value*, Mark> marks_;
  Position end_;
};

// Whole-text readers. Errors read "{what} at line {} column {}".
Result<Value> parse(std::string_view text, const ParseOptions& options = {});
Result<Parsed> parse_with_positions(std::string_view text,
                                                        const ParseOptions& options = {});

// How an unexpected value is described inside "invalid type: {}, expected {}":
// `integer `5``, `floating point `1.5``, `string "x"`, `boolean `true``,
// `null`, `map`, `sequence`.
std::string describe(const Value& value);

// The member `key` of an object; null when it is absent or `object` is no
// object.
const Value& member(const Value& object, std::string_view key);
// The member `key` of an object, or none when it is absent, which tells an
// absent member from a null one.
const Value* find(const Value& object, std::string_view key);

// Appends `text` as a JSON string with the minimal escaping above.
void append_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);
// Whether `text` needs no escaping: quoted, it is itself between quotes.
bool plain(std::string_view text);

// ---- Reading records ----
//
// A record is read from an object (keys compared byte for byte, unknown keys
// refused) or from the array of its field values in order, by the object
// reader of records/object_reader.h. Sentences:
// "invalid type: {}, expected {}", "invalid value: {}, expected {}",
// "unknown field `{}`, expected {}", "missing field `{}`",
// "invalid length {}, expected {} with {} elements"; a reader over text
// adds " at line {} column {}".

// "{message} at line {} column {}" at `where`, or at the end of the text when
// the position is not known: the one frame of every error read from text.
std::string framed(std::string message, std::optional<Position> where, const Parsed& parsed);

// Where a record reader places its errors: text readers know where each
// value ended, readers over a value tree do not.
class Context {
 public:
  Context() = default;
  explicit Context(const Parsed& parsed) : parsed_(&parsed) {}

  std::string at_value(std::string message, const Value& node) const;
  std::string at_key(std::string message, const Value& member) const;
  // An object's members in text order when positions are known, else in
  // key order, so the first bad member of the text is the one reported.
  std::vector<std::pair<const std::string*, const Value*>> members(const Value& object) const;

 private:
  const Parsed* parsed_ = nullptr;
};

std::string invalid_type(const Value& value, std::string_view expected);
std::string invalid_value(const Value& value, std::string_view expected);
// "`a`", "`a` or `b`", or "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// Field readers. Their errors carry no position; the record reader places
// them. Integers must be JSON integers: 1.0 and 1e3 are refused.
Result<std::int64_t> read_i64(const Value& value);
Result<std::uint32_t> read_u32(const Value& value);
Result<std::uint64_t> read_u64(const Value& value);
Result<std::string> read_string(const Value& value);
Result<bool> read_bool(const Value& value);

// An optional field: null means absent.
template <typename T, typename Read>
Result<std::optional<T>> read_optional(const Value& value, Read&& read) {
  if (value.is_null()) return std::optional<T>{};
  auto r = read(value);
  if (!r) return pass(std::move(r));
  return std::optional<T>{std::move(*r)};
}

// Stores a field reader's result in `out`.
template <typename T, typename Read>
Result<void> assign(T& out, Read&& result) {
  if (!result) return pass(std::move(result));
  out = std::move(*result);
  return {};
}

// A field's error; `placed` when a nested record reader already framed it.
struct FieldError {
  FieldError(std::string m, bool p = false) : message(std::move(m)), placed(p) {}
  std::string message;
  bool placed;
};
using FieldResult = std::expected<void, FieldError>;

// Passes on a nested record's result, whose errors are already placed.
template <typename T>
FieldResult nested(Result<T> result, T& out) {
  if (!result) return std::unexpected(FieldError(std::move(result.error()), true));
  out = std::move(*result);
  return {};
}

// Parses `text` and reads its value with `read(context, value)`.
template <typename Read>
auto read_text(std::string_view text, Read&& read) -> decltype(read(Context(), Value())) {
  auto parsed = parse_with_positions(text);
  if (!parsed) return pass(std::move(parsed));
  return read(Context(*parsed), parsed->value());
}

// ---- Writing ----

// Compact text of any value tree: keys in the tree's (sorted) order, the
// same escaping as `Writer`.
std::string dump(const Value& value);

// A value that is already compact JSON text (made by a `Writer`), carried
// inside a tree so that a large part of an answer is not built as a tree
// and written out again. `dump` writes it as it stands; to anything else
// reading the tree it is an opaque binary value.
Value fragment(std::string_view json_text);

// Builds compact JSON text token by token; commas and colons are placed
// for the caller. The caller keeps the nesting balanced.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& integer(std::int64_t n);
  Writer& unsigned_integer(std::uint64_t n);
  Writer& boolean(bool b);
  Writer& null();
  // A value that is already compact JSON text.
  Writer& raw(std::string_view json_text);
  // As raw, without a copy, for a large text that outlives the output: it
  // is then read through `pieces` (or `take`, which joins them).
  Writer& borrow(std::string_view json_text);
  // A string whose text is `plain`, borrowed as `borrow` borrows.
  Writer& borrow_string(std::string_view plain_text);

  template <typename T>
  Writer& optional_integer(const std::optional<T>& n) {
    if (!n) return null();
    if constexpr (std::is_signed_v<T>) return integer(*n);
    else return unsigned_integer(*n);
  }

  // Room for `bytes` more, so a large text is not copied as it grows.
  void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }

  // The output; only for a writer that borrowed nothing.
  const std::string& text() const& {
    assert(borrowed_.empty());
    return out_;
  }
  std::string take() &&;
  // The output in order, the borrowed texts between the written ones.
  std::vector<std::string_view> pieces() const&;
  std::size_t size() const { return out_.size() + borrowed_size_; }

 private:
  void separate();
  std::string out_;
  bool need_comma_ = false;
  // Each borrowed text and the offset of `out_` it goes before.
  std::vector<std::pair<std::size_t, std::string_view>> borrowed_;
  std::size_t borrowed_size_ = 0;
};

}  // namespace orvel::json
