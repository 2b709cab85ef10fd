/*
 * Turns text into a value tree and a value tree back into compact text. Reader walks the bytes
 * once by recursive descent, counting lines and columns as it goes, and notes where values end if
 * the caller asked for positions. Those notes are keyed by node address, so the code depends on
 * nodes staying where they were when noted. Context later looks them up to place the errors of the
 * field readers. On the way out, dump drives a Writer, which decides on commas from a single flag
 * and can splice in large borrowed texts without copying them.
 */
#include "records/json.h"

#include "base/json_string.h"
#include "base/utf8.h"
#include "crdt/types.h"
#include "records/text.h"
#include "base/fail.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvel::json {

// Looks the node up by address, so a copy of a value is unknown here even if it compares equal.
std::optional<Position> Parsed::end_of(const Value& node) const {
  auto it = marks_.find(&node);
  if (it == marks_.end()) return std::nullopt;
  return it->second.value_end;
}

// Also none for the root and for array elements: they are marked, but without a key end.
std::optional<Position> Parsed::key_end_of(const Value& member) const {
  auto it = marks_.find(&member);
  if (it == marks_.end()) return std::nullopt;
  return it->second.key_end;
}

namespace {

using json_string::plain_run;

// Recursive-descent reader. nlohmann's own parser keeps the last of a
// repeated key silently and has no depth limit, so the tree is built here.
class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& options,
         std::unordered_map<const Value*, Parsed::Mark>* marks)
      : text_(text), options_(options), marks_(marks) {}

  Result<Position> run(Value& root) {
    skip_space();
    if (!value(root, 0)) return std::unexpected(std::move(error_));
    if (marks_) (*marks_)[&root] = {value_end_, std::nullopt};
    skip_space();
    if (pos_ < text_.size()) {
      advance();
      return fail("trailing characters");
    }
    return here();
  }

 private:
  Position here() const { return {line_, column_}; }

  // Builds the message from the current position, so a caller that wants the offending byte
  // counted must advance over it first. The text stays in error_ because the bool methods can only
  // return false; run takes it from there. Each false return therefore needs a call of fail behind
  // it.
  std::unexpected<std::string> fail(std::string_view what) {
    error_ = str_cat(what, " at line ", line_, " column ", column_);
    return std::unexpected(error_);
  }
  bool failed(std::string_view what) {
    fail(what);
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  // Consumes one byte and keeps line and column in step with pos_. Callers check at_end first, as
  // there is no bounds check here. Code that moves pos_ directly must correct column_ itself and
  // may only do so over bytes without a line break.
  char advance() {
    char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    return c;
  }

  void skip_space() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      advance();
    }
  }

  // Matches the whole word including its first letter, which value has only peeked at. `nxll`
  // fails at column 2, on the first byte that differs.
  bool literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return failed("EOF while parsing a value");
      if (advance() != expected) return failed("expected ident");
    }
    return true;
  }

  // Parses one value into `out`; on success `value_end_` is its end.
  bool value(Value& out, std::size_t depth) {
    if (at_end()) return failed("EOF while parsing a value");
    char c = peek();
    bool ok = true;
    switch (c) {
      case 'n':
        ok = literal("null");
        out = nullptr;
        break;
      case 't':
        ok = literal("true");
        out = true;
        break;
      case 'f':
        ok = literal("false");
        out = false;
        break;
      case '"': {
        std::string s;
        ok = string(s);
        out = std::move(s);
        break;
      }
      case '[':
        ok = array(out, depth + 1);
        break;
      case '{':
        ok = object(out, depth + 1);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          ok = number(out);
        } else {
          advance();
          return failed("expected value");
        }
    }
    // Set after any nested values, so it replaces the ends they left behind.
    if (ok) value_end_ = here();
    return ok;
  }

  // Checks the grammar by hand first, then converts the accepted span. Integers without a minus
  // sign are stored as unsigned, negative ones as signed, and the field readers rely on that
  // split.
  bool number(Value& out) {
    std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (at_end()) return failed("EOF while parsing a value");
    // A leading zero must stand alone: `0` and `0.5` pass, `01` is refused at its second digit.
    if (peek() == '0') {
      advance();
      if (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        return failed("invalid number");
      }
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return failed("invalid number");
    }
    std::size_t int_end = pos_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      advance();
      if (at_end()) return failed("EOF while parsing a value");
      if (peek() < '0' || peek() > '9') {
        advance();
        return failed("invalid number");
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end()) return failed("EOF while parsing a value");
      if (peek() < '0' || peek() > '9') {
        advance();
        return failed("invalid number");
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    // Tries the digits without the sign as a 64-bit magnitude. 18446744073709551615 still fits and
    // stays an integer; 18446744073709551616 does not and falls through to the double below, as
    // does -9223372036854775809.
    if (!is_float) {
      std::string_view magnitude = text_.substr(start + (negative ? 1 : 0),
                                                int_end - start - (negative ? 1 : 0));
      std::uint64_t m = 0;
      auto [p, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), m);
      if (ec == std::errc{} && p == magnitude.data() + magnitude.size()) {
        if (!negative) {
          out = m;
          return true;
        }
        // A magnitude of exactly 2^63 is the lowest int64, but it has no positive int64
        // counterpart to negate, hence the separate case.
        if (m <= std::uint64_t{1} << 63) {
          out = m == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(m);
          return true;
        }
      }
      // Too large for 64 bits: kept as a floating-point number.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    // The conversion reports values too large and too small with the same error code. With a
    // negative exponent the result becomes zero with the sign kept, so `-1e-400` gives -0.0, while
    // `1e400` is refused.
    if (ec == std::errc::result_out_of_range &&
        (digits.find("e-") != std::string_view::npos || digits.find("E-") != std::string_view::npos)) {
      d = negative ? -0.0 : 0.0;  // underflow reads as zero
    } else if (ec != std::errc{} || !std::isfinite(d)) {
      return failed("number out of range");
    }
    out = d;
    return true;
  }

  // Reads four hex digits of either case, most significant first: `00e9` builds 0, 0, 0xE, 0xE9. A
  // bad digit is consumed, so the error column includes it.
  bool hex4(std::uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return failed("EOF while parsing a string");
      char c = advance();
      unit <<= 4;
      if (c >= '0' && c <= '9') unit |= c - '0';
      else if (c >= 'a' && c <= 'f') unit |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') unit |= c - 'A' + 10;
      else return failed("invalid escape");
    }
    return true;
  }

  // Expects a code point that is no surrogate and at most 0x10FFFF, which the escape handling in
  // string ensures. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool string(std::string& out) {
    advance();  // opening quote
    while (true) {
      // A run of printable ASCII goes in whole: saved documents are long
      // Base64 texts. It holds no line break, so only the column moves.
      const std::size_t run = plain_run(text_, pos_, true);
      if (run > pos_) {
        out.append(text_, pos_, run - pos_);
        column_ += run - pos_;
        pos_ = run;
      }
      if (at_end()) return failed("EOF while parsing a string");
      // Made unsigned because a plain char may be signed; bytes from 0x80 up would then be
      // negative and pass for control characters below.
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return true;
      }
      if (c == '\\') {
        advance();
        if (at_end()) return failed("EOF while parsing a string");
        char e = advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t unit;
            if (!hex4(unit)) return false;
            // The low half of a pair is valid only right after a high half, which the next branch
            // reads together with it.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return failed("lone leading surrogate in hex escape");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
              if (at_end() || peek() != '\\') return failed("unexpected end of hex escape");
              advance();
              if (at_end() || advance() != 'u') return failed("unexpected end of hex escape");
              std::uint32_t low;
              if (!hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return failed("lone leading surrogate in hex escape");
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, unit);
            break;
          }
          default:
            return failed("invalid escape");
        }
        continue;
      }
      if (c < 0x20) {
        advance();
        return failed("control character (\\u0000-\\u001F) found while parsing a string");
      }
      // ASCII bytes the run above did not take are added one at a time, which keeps the loop
      // moving.
      if (c < 0x80) {
        out += static_cast<char>(c);
        advance();
        continue;
      }
      // Decoding moves `next`, not pos_, so a malformed sequence is reported at its first byte.
      // The decoded value is not used; the original bytes are copied as they are.
      std::size_t next = pos_;
      char32_t decoded;
      if (!crdt::decode_utf8(text_, next, decoded)) {
        advance();
        return failed("invalid unicode code point");
      }
      out.append(text_.substr(pos_, next - pos_));
      while (pos_ < next) advance();
    }
  }

  // A long plain string member, listed as a view instead of copied: the
  // lists' documents are most of a workspace file.
  bool viewed(Value& slot) {
    // Returns false with nothing consumed when the string does not qualify, so the caller can hand
    // the same position to value. Only object calls this: a member sits in a map node that stays
    // put, so its address can be listed, whereas an array element moves when the array grows.
    if (!options_.views || at_end() || peek() != '"') return false;
    // `from` is the first byte after the quote and `end` must land on the closing one; an escape
    // or a non-ASCII byte stops the run earlier and the string is then copied normally. With the
    // quote at 10 and four characters, `end` is 15, the length is 4, and pos_ becomes 16.
    const std::size_t from = pos_ + 1, end = plain_run(text_, from, true);
    if (end >= text_.size() || text_[end] != '"' || end - from < options_.view_from) return false;
    options_.views->emplace_back(&slot, text_.substr(from, end - from));
    // Keeps the node a string, so type checks on it still hold, and drops whatever an earlier
    // occurrence of the key had stored.
    slot = std::string();
    column_ += end + 1 - pos_;  // no line break in a plain run
    pos_ = end + 1;
    value_end_ = here();
    return true;
  }

  // Collects elements in a local vector and their ends in a second one. Marks cannot be written
  // while reading, because growth of the vector changes the elements' addresses.
  bool array(Value& out, std::size_t depth) {
    advance();  // [
    // The outermost container has depth 1, so a limit of 128 accepts 128 nested brackets and
    // refuses the 129th. This bounds the recursion through value, and object checks the same.
    if (depth > options_.max_depth) return failed("recursion limit exceeded");
    Value::array_t items;
    std::vector<Position> ends;
    skip_space();
    if (at_end()) return failed("EOF while parsing a list");
    if (peek() == ']') {
      advance();
    } else {
      while (true) {
        items.emplace_back();
        if (!value(items.back(), depth)) return false;
        // Saved at once, as the next element overwrites value_end_.
        ends.push_back(value_end_);
        skip_space();
        if (at_end()) return failed("EOF while parsing a list");
        char c = advance();
        if (c == ']') break;
        if (c != ',') return failed("expected `,` or `]`");
        skip_space();
        // Caught here for the clearer message; value would otherwise report "expected value" for
        // the same byte. `[1,]` fails at column 4.
        if (!at_end() && peek() == ']') {
          advance();
          return failed("trailing comma");
        }
      }
    }
    out = Value(std::move(items));
    if (marks_) {
      // Elements settle only now that the array owns its buffer.
      auto& placed = out.get_ref<Value::array_t&>();
      for (std::size_t i = 0; i < placed.size(); ++i) (*marks_)[&placed[i]] = {ends[i], std::nullopt};
    }
    return true;
  }

  // Fills the object in place, unlike array: members live in map nodes whose addresses survive
  // later insertions and moves of the object, so marks and views can be taken immediately.
  bool object(Value& out, std::size_t depth) {
    advance();  // {
    if (depth > options_.max_depth) return failed("recursion limit exceeded");
    out = Value::object();
    skip_space();
    if (at_end()) return failed("EOF while parsing an object");
    if (peek() == '}') {
      advance();
      return true;
    }
    while (true) {
      if (at_end()) return failed("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return failed("key must be a string");
      }
      std::string key;
      if (!string(key)) return false;
      Position key_end = here();
      auto& members = out.get_ref<Value::object_t&>();
      auto found = members.find(key);
      // Checked as soon as the key is read, so the error points at the end of the second key:
      // `{"a":1,"a":2}` fails at column 10.
      if (found != members.end() && !options_.keep_last_duplicate) {
        return failed(str_cat("duplicate field `", key, "`"));
      }
      skip_space();
      if (at_end()) return failed("EOF while parsing an object");
      if (advance() != ':') return failed("expected `:`");
      skip_space();
      // For a repeated key this is the existing node, still holding its earlier value until the
      // new one is stored over it.
      Value& slot = members[key];
      // The last of a repeated key counts, viewed or not.
      if (found != members.end() && options_.views)
        std::erase_if(*options_.views, [&](const auto& view) { return view.first == &slot; });
      // Both ways of reading leave the member's end in value_end_, which the mark below needs.
      if (!viewed(slot) && !value(slot, depth)) return false;
      if (marks_) (*marks_)[&slot] = {value_end_, key_end};
      skip_space();
      if (at_end()) return failed("EOF while parsing an object");
      char c = advance();
      if (c == '}') break;
      if (c != ',') return failed("expected `,` or `}`");
      skip_space();
      if (!at_end() && peek() == '}') {
        advance();
        return failed("trailing comma");
      }
    }
    return true;
  }

  std::string_view text_;
  // Held by reference: the options must outlive the reader, which they do as both readers below
  // exist only for the duration of one call.
  const ParseOptions& options_;
  // Null when the caller wants no positions; nothing is recorded then.
  std::unordered_map<const Value*, Parsed::Mark>* marks_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  Position value_end_;
  std::string error_;
};

}  // namespace

// The root lives on the heap behind `root_`, so returning the Parsed moves only the pointer and
// the node addresses used as keys stay valid.
Result<Parsed> parse_with_positions(std::string_view text,
                                                        const ParseOptions& options) {
  Parsed parsed;
  Reader reader(text, options, &parsed.marks_);
  auto end = reader.run(*parsed.root_);
  if (!end) return pass(std::move(end));
  parsed.end_ = *end;
  return parsed;
}

// The root itself moves into the result, but listed views point at members in map nodes, which do
// not move with it.
Result<Value> parse(std::string_view text, const ParseOptions& options) {
  Value root;
  Reader reader(text, options, nullptr);
  auto end = reader.run(root);
  if (!end) return pass(std::move(end));
  return root;
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return str_cat("boolean `", value.get<bool>() ? "true" : "false", "`");
    case Value::value_t::number_integer:
      return str_cat("integer `", value.get<std::int64_t>(), "`");
    case Value::value_t::number_unsigned:
      return str_cat("integer `", value.get<std::uint64_t>(), "`");
    // The shortest form of a whole number has no point, so 5.0 would print as `5` and look like an
    // integer; `.0` is added to tell them apart. The `n` in the search keeps "inf" and "nan" as
    // they are.
    case Value::value_t::number_float: {
      char buffer[64];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>()).ptr;
      std::string n(buffer, end);
      if (n.find_first_of(".eEn") == std::string::npos) n += ".0";
      return str_cat("floating point `", n, "`");
    }
    case Value::value_t::string:
      return "string " + quote(value.get_ref<const std::string&>());
    case Value::value_t::object:
      return "map";
    case Value::value_t::array:
      return "sequence";
    // Reached by binary values, such as those made by fragment.
    default:
      return "value";
  }
}

// ---- Reading records ----

std::string framed(std::string message, std::optional<Position> where, const Parsed& parsed) {
  Position p = where.value_or(parsed.end());
  return str_cat(message, " at line ", p.line, " column ", p.column);
}

std::string Context::at_value(std::string message, const Value& node) const {
  if (!parsed_) return message;
  return framed(std::move(message), parsed_->end_of(node), *parsed_);
}

std::string Context::at_key(std::string message, const Value& member) const {
  if (!parsed_) return message;
  return framed(std::move(message), parsed_->key_end_of(member), *parsed_);
}

// `object` must be an object, otherwise get_ref throws. The returned pointers refer into it and
// last only as long as its members do. For `{"b":1,"a":2}` the result is b, a with positions and
// a, b without.
std::vector<std::pair<const std::string*, const Value*>> Context::members(const Value& object) const {
  std::vector<std::pair<const std::string*, const Value*>> out;
  for (const auto& [k, v] : object.get_ref<const Value::object_t&>()) out.emplace_back(&k, &v);
  if (parsed_) {
    // Members without a known position sort to the front, and the stable sort leaves them in key
    // order among themselves.
    auto order = [&](const Value* v) {
      auto p = parsed_->key_end_of(*v);
      return p ? std::pair{p->line, p->column} : std::pair{std::size_t{0}, std::size_t{0}};
    };
    std::stable_sort(out.begin(), out.end(),
                     [&](const auto& a, const auto& b) { return order(a.second) < order(b.second); });
  }
  return out;
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return str_cat("invalid type: ", describe(value), ", expected ", expected);
}

std::string invalid_value(const Value& value, std::string_view expected) {
  return str_cat("invalid value: ", describe(value), ", expected ", expected);
}

std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return str_cat("`", names[0], "`");
  if (names.size() == 2) return str_cat("`", names[0], "` or `", names[1], "`");
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += str_cat(i ? ", `" : "`", names[i], "`");
  return out;
}

// The unsigned kind has to be tested first, since is_number_integer is true for it as well.
// 9223372036854775808 is an invalid value, being an integer out of range, while 1.0 is an invalid
// type.
Result<std::int64_t> read_i64(const Value& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(invalid_value(value, "i64"));
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(invalid_type(value, "i64"));
}

namespace {
// Shared by the unsigned readers; `expected` is the type name for the message. After the first
// test an integer can only be of the signed kind, which parse uses for numbers written with a
// minus sign, so it is refused as a bad value and not as a bad type.
Result<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max,
                                                        std::string_view expected) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > max) return std::unexpected(invalid_value(value, expected));
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, expected));
  return std::unexpected(invalid_type(value, expected));
}
}  // namespace

Result<std::uint32_t> read_u32(const Value& value) {
  auto n = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return pass(std::move(n));
  // The bound passed above guarantees that the narrowing loses nothing.
  return static_cast<std::uint32_t>(*n);
}

Result<std::uint64_t> read_u64(const Value& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::string> read_string(const Value& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> read_bool(const Value& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// ---- Writing ----

void append_string(std::string& out, std::string_view text) { json_string::append(out, text); }

// The pointer leads into the tree, so it is valid only while that member exists.
const Value* find(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Absent members share one static null, so the reference is valid in either case and can go
// straight to read_optional, which takes null as absent.
const Value& member(const Value& object, std::string_view key) {
  static const Value null;
  const Value* found = find(object, key);
  return found ? *found : null;
}

std::string quote(std::string_view text) { return json_string::quote(text); }

bool plain(std::string_view text) { return json_string::plain_run(text, 0, false) == text.size(); }

namespace {

// Marks the binary values that hold JSON text.
constexpr std::uint8_t kFragment = 0x4a;

// Recurses once per nesting level and lets the Writer place commas and colons.
void dump_into(Writer& w, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: w.null(); break;
    case Value::value_t::boolean: w.boolean(value.get<bool>()); break;
    case Value::value_t::number_integer: w.integer(value.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: w.unsigned_integer(value.get<std::uint64_t>()); break;
    // The library's own text for a float keeps a fraction or an exponent, as in `1.0`, so it is
    // read back as a float and not as an integer.
    case Value::value_t::number_float: w.raw(value.dump()); break;
    case Value::value_t::string: w.string(value.get_ref<const std::string&>()); break;
    case Value::value_t::array:
      w.begin_array();
      for (const auto& item : value) dump_into(w, item);
      w.end_array();
      break;
    case Value::value_t::object:
      w.begin_object();
      for (const auto& [k, v] : value.items()) {
        w.key(k);
        dump_into(w, v);
      }
      w.end_object();
      break;
    case Value::value_t::binary: {
      // Only binary values carrying the fragment tag are pasted in as text; other binary data has
      // no JSON form and becomes null.
      const auto& bytes = value.get_binary();
      if (bytes.has_subtype() && bytes.subtype() == kFragment)
        w.raw(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      else
        w.null();
      break;
    }
    default:
      w.null();
  }
}

}  // namespace

// Copies the text into the node, so the source may go away afterwards. The text is not checked,
// and dump would write malformed input out unchanged.
Value fragment(std::string_view json_text) {
  return Value::binary(Value::binary_t::container_type(json_text.begin(), json_text.end()), kFragment);
}

std::string dump(const Value& value) {
  Writer w;
  dump_into(w, value);
  return std::move(w).take();
}

// Called before each key and each value. need_comma_ is false right after an opening bracket or a
// key and true after a finished value. Writing key a, 1, key b, null inside an object thus gives
// `{"a":1,"b":null}`, with a comma only before the second key.
void Writer::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
  return *this;
}
// No separate here, as a closing bracket takes no comma. The flag is set because the closed object
// is itself a finished value of whatever surrounds it, and an empty object has left it false.
Writer& Writer::end_object() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}
Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}
Writer& Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}
// Clears the flag after the colon so that the member's value follows without a comma.
Writer& Writer::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_ += ':';
  need_comma_ = false;
  return *this;
}
Writer& Writer::string(std::string_view text) {
  separate();
  append_string(out_, text);
  return *this;
}
Writer& Writer::integer(std::int64_t n) {
  separate();
  out_ += std::to_string(n);
  return *this;
}
Writer& Writer::unsigned_integer(std::uint64_t n) {
  separate();
  out_ += std::to_string(n);
  return *this;
}
Writer& Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}
// Counts as one value for the commas; the text itself is not checked.
Writer& Writer::raw(std::string_view json_text) {
  separate();
  out_ += json_text;
  return *this;
}
// Stores only the view and the place in out_ where it belongs. The comma is written first, so it
// ends up before the borrowed text.
Writer& Writer::borrow(std::string_view json_text) {
  separate();
  borrowed_.emplace_back(out_.size(), json_text);
  borrowed_size_ += json_text.size();
  return *this;
}
// Both quotes go into out_ and the text is recorded between them. Borrowing `abc` inside an array
// leaves `[""]` in out_ with the text at offset 2. Nothing is escaped here, hence the assertion.
Writer& Writer::borrow_string(std::string_view plain_text) {
  assert(plain(plain_text));
  separate();
  out_ += '"';
  borrowed_.emplace_back(out_.size(), plain_text);
  borrowed_size_ += plain_text.size();
  out_ += '"';
  return *this;
}

// Cuts out_ at each recorded offset and puts the borrowed text in between, giving 2n + 1 pieces
// for n texts, some possibly empty. Offsets never decrease because out_ only grows. The pieces
// point into out_, so a further write may invalidate them.
std::vector<std::string_view> Writer::pieces() const& {
  std::vector<std::string_view> out;
  out.reserve(2 * borrowed_.size() + 1);
  std::size_t from = 0;
  for (const auto& [at, text] : borrowed_) {
    out.emplace_back(out_.data() + from, at - from);
    out.push_back(text);
    from = at;
  }
  out.emplace_back(out_.data() + from, out_.size() - from);
  return out;
}

// Without borrowed texts the buffer is handed over uncopied; otherwise the pieces are joined into
// one string reserved at its final size.
std::string Writer::take() && {
  if (borrowed_.empty()) return std::move(out_);
  std::string joined;
  joined.reserve(size());
  for (std::string_view piece : pieces()) joined += piece;
  return joined;
}

}  // namespace orvel::json
