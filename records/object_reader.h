// One reader for a JSON object read from outside: each key is read by an
// explicit rule (required, optional, defaulted), the object's foreign keys
// are refused or skipped, and every failure is a sentence its caller chose.
//
//   json::ObjectReader r(value, kTargetRules);
//   r.required("list_id", target.list_id, json::String{"invalid text"});
//   r.optional("colour", target.colour, json::String{"invalid text"});
//   if (auto done = r.finish(); !done) return pass(done);
//
// Keys are pulled in the caller's order, or visited in the text's order by
// `each` (then `require` names the keys that must have been given). The
// first failure wins; reads after it do nothing. When the rules list the
// object's keys, a foreign key is found at the first pull, before any key
// is read, or where it stands when visiting; otherwise the keys read are the
// object's keys and a foreign one is found by `finish` (visiting needs the
// keys listed). A reader over text (a `Context` with positions) places each
// sentence where the text went wrong: its own, and a field reader's at the
// member it read (a visit's `FieldResult` may say it is placed already, so
// a nested record read from the same text is not placed twice). How deep a text may nest
// is `json::max_depth`, enforced by the text parse before any reader sees
// the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json.h"
#include "base/fail.h"

namespace orvel::json {

enum class UnknownKeys : std::uint8_t { refuse, skip };

struct ObjectRules;

// A sentence of the caller's about the record of `rules`: `key` is the key
// concerned (empty when the value is no object) and `value` the value the
// sentence is about (the object, or the foreign key's member).
using Sentence = std::string (*)(const ObjectRules& rules, std::string_view key, const Value& value);

struct ObjectRules {
  // What the sentences call the record.
  std::string_view name;
  // The record's own keys; empty: the keys read are its keys.
  std::span<const std::string_view> keys;
  UnknownKeys unknown = UnknownKeys::refuse;
  Sentence not_object;
  Sentence missing;
  Sentence foreign;
};

class ObjectReader {
 public:
  ObjectReader(const Value& value, const ObjectRules& rules, Context context = Context());

  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  // The member under `key`, or nothing when it is absent (or the value is
  // no object). Finding a key counts as reading it.
  const Value* find(std::string_view key);

  // Absent: the rules' `missing` sentence. Null is handed to `read`.
  template <typename T, typename Read>
  void required(std::string_view key, T& out, Read&& read) {
    const Value* v = find(key);
    if (!ok()) return;
    if (!v) return fail(context_.at_value(rules_.missing(rules_, key, value_), value_));
    store(read(*v), out, *v);
  }
  // Absent or null: none.
  template <typename T, typename Read>
  void optional(std::string_view key, std::optional<T>& out, Read&& read) {
    const Value* v = find(key);
    if (!ok() || !v || v->is_null()) return;
    auto r = read(*v);
    if (!r) return fail(placed(std::move(r.error()), *v));
    out = std::move(*r);
  }
  // Absent: `out` keeps its default. Null is handed to `read`.
  template <typename T, typename Read>
  void defaulted(std::string_view key, T& out, Read&& read) {
    const Value* v = find(key);
    if (!ok() || !v) return;
    store(read(*v), out, *v);
  }

  // Visits the members in the text's order (key order without positions):
  // `field(index, member)` for each of the rules' keys, returning
  // `Result<void>` or a `FieldResult`; its error is
  // placed at the member unless already placed.
  template <typename Field>
  void each(Field&& field) {
    if (!ok()) return;
    foreign_checked_ = true;
    given_.assign(rules_.keys.size(), false);
    for (auto [key, member] : context_.members(value_)) {
      std::size_t i = index_of(*key);
      if (i == rules_.keys.size()) {
        if (rules_.unknown == UnknownKeys::skip) continue;
        return fail(context_.at_key(rules_.foreign(rules_, *key, *member), *member));
      }
      if (auto r = field(i, *member); !r) return fail(placed(std::move(r.error()), *member));
      given_[i] = true;
    }
  }
  // After `each`: the first of `required` (indices into the rules' keys)
  // that was not given fails with the rules' `missing` sentence.
  void require(std::initializer_list<std::size_t> required);
  // After `each`: whether the key at `index` was given.
  bool given(std::size_t index) const { return index < given_.size() && given_[index]; }
  const std::vector<bool>& given_keys() const { return given_; }

  // Ends a failed read with the caller's own sentence.
  void fail(std::string sentence) {
    if (ok()) error_ = std::move(sentence);
  }
  bool ok() const { return !error_; }
  // The first failure, or a foreign key when the keys read are the
  // object's keys.
  Result<void> finish();

 private:
  template <typename T, typename Result>
  void store(Result&& r, T& out, const Value& member) {
    if (!r) return fail(placed(std::move(r.error()), member));
    out = std::move(*r);
  }

  std::size_t index_of(std::string_view key) const;
  void check_foreign();
  std::string placed(std::string message, const Value& member) const {
    return context_.at_value(std::move(message), member);
  }
  std::string placed(FieldError error, const Value& member) const {
    return error.placed ? std::move(error.message) : placed(std::move(error.message), member);
  }

  const Value& value_;
  const ObjectRules& rules_;
  Context context_;
  bool foreign_checked_ = false;
  std::vector<std::string_view> read_;
  std::vector<bool> given_;
  std::optional<std::string> error_;
};

// ---- Typed field readers; each refuses with the caller's sentence ----

struct String {
  std::string_view wrong;
  Result<std::string> operator()(const Value& v) const;
};

struct Bool {
  std::string_view wrong;
  Result<bool> operator()(const Value& v) const;
};

// A JSON integer (never 1.0) from `min` to `max`. Not an integer, or below
// `min`: `wrong`; above `max`: `too_large`, or `wrong` when that is empty.
template <typename T>
struct Integer {
  std::string_view wrong;
  std::string_view too_large = {};
  T min = std::numeric_limits<T>::min();
  T max = std::numeric_limits<T>::max();

  Result<T> operator()(const Value& v) const {
    auto in_range = [&](auto n) -> Result<T> {
      if (std::cmp_less(n, min)) return std::unexpected(std::string(wrong));
      if (std::cmp_greater(n, max)) return std::unexpected(std::string(too_large.empty() ? wrong : too_large));
      return static_cast<T>(n);
    };
    if (v.is_number_unsigned()) return in_range(v.get<std::uint64_t>());
    // An unsigned field takes only what the parser read as unsigned.
    if constexpr (std::is_signed_v<T>)
      if (v.is_number_integer()) return in_range(v.get<std::int64_t>());
    return std::unexpected(std::string(wrong));
  }
};

// A string that `from_name` knows (it returns an optional); anything else:
// `wrong`.
template <typename From>
struct Named {
  std::string_view wrong;
  From from_name;

  auto operator()(const Value& v) const
      -> Result<typename std::invoke_result_t<const From&, std::string_view>::value_type> {
    if (v.is_string())
      if (auto known = from_name(v.get_ref<const std::string&>())) return *known;
    return std::unexpected(std::string(wrong));
  }
};
template <typename From>
Named(std::string_view, From) -> Named<From>;

// An array whose elements `element` reads; not an array: `wrong`.
template <typename Element>
struct ArrayOf {
  std::string_view wrong;
  Element element;

  auto operator()(const Value& v) const
      -> Result<std::vector<typename std::invoke_result_t<const Element&, const Value&>::value_type>> {
    using T = typename std::invoke_result_t<const Element&, const Value&>::value_type;
    if (!v.is_array()) return std::unexpected(std::string(wrong));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = element(item);
      if (!r) return pass(std::move(r));
      out.push_back(std::move(*r));
    }
    return out;
  }
};
template <typename Element>
ArrayOf(std::string_view, Element) -> ArrayOf<Element>;

// An object, handed whole to `read`; not an object: `wrong`.
template <typename Read>
struct ObjectOf {
  std::string_view wrong;
  Read read;

  auto operator()(const Value& v) const -> std::invoke_result_t<const Read&, const Value&> {
    if (!v.is_object()) return std::unexpected(std::string(wrong));
    return read(v);
  }
};
template <typename Read>
ObjectOf(std::string_view, Read) -> ObjectOf<Read>;

// ---- Records ----
//
// A record's sentences: "invalid type: {}, expected {name}", "missing field
// `{}`" and "unknown field `{}`, expected {its keys}".
std::string record_not_object(const ObjectRules& rules, std::string_view key, const Value& value);
std::string record_missing(const ObjectRules& rules, std::string_view key, const Value& value);
std::string record_foreign(const ObjectRules& rules, std::string_view key, const Value& value);

constexpr ObjectRules record_rules(std::string_view name, std::span<const std::string_view> keys,
                                   UnknownKeys unknown = UnknownKeys::refuse) {
  return {name, keys, unknown, record_not_object, record_missing, record_foreign};
}

// One record's shape: its name in type errors ("struct Schedule"), its
// fields in order, and how many leading fields its array form must give.
struct Shape {
  std::string_view name;
  std::span<const std::string_view> fields;
  std::size_t min_elements;
};

// "invalid length {}, expected {name} with {} elements".
std::string length_error(const Context& ctx, const Value& array, const Shape& shape);

// Reads an object or array field by field: `field(index, value)` for each
// field given, in text order; `present` tells which were given.
template <typename Field>
Result<void> read_fields(const Context& ctx, const Value& value, const Shape& shape,
                                             std::vector<bool>& present, Field&& field) {
  present.assign(shape.fields.size(), false);
  if (value.is_array()) {
    std::size_t n = value.size();
    if (n < shape.min_elements || n > shape.fields.size()) return std::unexpected(length_error(ctx, value, shape));
    for (std::size_t i = 0; i < n; ++i) {
      FieldResult r = field(i, value[i]);
      if (!r) {
        if (r.error().placed) return std::unexpected(std::move(r.error().message));
        return std::unexpected(ctx.at_value(std::move(r.error().message), value[i]));
      }
      present[i] = true;
    }
    return {};
  }
  const ObjectRules rules = record_rules(shape.name, shape.fields);
  ObjectReader r(value, rules, ctx);
  r.each(field);
  if (r.ok()) present = r.given_keys();
  return r.finish();
}

// The first of `required` (field indices in field order) that is absent.
Result<void> require(const Context& ctx, const Value& value, const Shape& shape,
                                         const std::vector<bool>& present,
                                         std::initializer_list<std::size_t> required);

}  // namespace orvel::json
