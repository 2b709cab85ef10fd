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

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::json {

using Value = nlohmann::json;

inline constexpr std::size_t max_depth = 128;

// 1-based line and column of the byte just after a token.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

struct ParseOptions {
  // Keep the last value of a repeated key instead of refusing the text.
  bool keep_last_duplicate = false;
  std::size_t max_depth = json::max_depth;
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
  friend std::expected<Parsed, std::string> parse_with_positions(std::string_view,
                                                                 const ParseOptions&);
  std::unique_ptr<Value> root_ = std::make_unique<Value>();
  // Keyed by node address; tree nodes do not move once the tree is built.
  std::unordered_map<const Value*, Mark> marks_;
  Position end_;
};

// Whole-text readers. Errors read "{what} at line {} column {}".
std::expected<Value, std::string> parse(std::string_view text, const ParseOptions& options = {});
std::expected<Parsed, std::string> parse_with_positions(std::string_view text,
                                                        const ParseOptions& options = {});

// How an unexpected value is described inside "invalid type: {}, expected {}":
// `integer `5``, `floating point `1.5``, `string "x"`, `boolean `true``,
// `null`, `map`, `sequence`.
std::string describe(const Value& value);

// Appends `text` as a JSON string with the minimal escaping above.
void append_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// Compact text of any value tree: keys in the tree's (sorted) order, the
// same escaping as `Writer`.
std::string dump(const Value& value);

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

  template <typename T>
  Writer& optional_integer(const std::optional<T>& n) {
    if (!n) return null();
    if constexpr (std::is_signed_v<T>) return integer(*n);
    else return unsigned_integer(*n);
  }

  const std::string& text() const& { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool need_comma_ = false;
};

}  // namespace orvel::json
