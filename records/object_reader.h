// One reader for a JSON object read from outside: each key is read by an
// explicit rule (required, optional, defaulted), the object's foreign keys
// are refused or skipped, and every failure is a sentence its caller chose.
//
//   json::ObjectReader r(value, kTargetRules);
//   r.required("list_id", target.list_id, json::String{"invalid text"});
//   r.optional("colour", target.colour, json::String{"invalid text"});
//   if (auto done = r.finish(); !done) return std::unexpected(done.error());
//
// The first failure wins; reads after it do nothing. When the rules list
// the object's keys, a foreign key is found as the reader opens, before any
// key is read; otherwise the keys read are the object's keys and a foreign
// one is found by `finish`. How deep a text may nest is `json::max_depth`,
// enforced by the text parse before any reader sees the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json.h"

namespace orvel::json {

enum class UnknownKeys : std::uint8_t { refuse, skip };

struct ObjectRules;

// A sentence of the caller's about the record of `rules`; `key` is the key
// concerned, empty when the value is not an object at all.
using Sentence = std::string (*)(const ObjectRules& rules, std::string_view key);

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
  ObjectReader(const Value& value, const ObjectRules& rules);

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
    if (!v) return fail(rules_.missing(rules_, key));
    store(read(*v), out);
  }
  // Absent or null: none.
  template <typename T, typename Read>
  void optional(std::string_view key, std::optional<T>& out, Read&& read) {
    const Value* v = find(key);
    if (!ok() || !v || v->is_null()) return;
    auto r = read(*v);
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
  }
  // Absent: `out` keeps its default. Null is handed to `read`.
  template <typename T, typename Read>
  void defaulted(std::string_view key, T& out, Read&& read) {
    const Value* v = find(key);
    if (!ok() || !v) return;
    store(read(*v), out);
  }

  // Ends a failed read with the caller's own sentence.
  void fail(std::string sentence) {
    if (ok()) error_ = std::move(sentence);
  }
  bool ok() const { return !error_; }
  // The first failure, or a foreign key when the keys read are the
  // object's keys.
  std::expected<void, std::string> finish();

 private:
  template <typename T, typename Result>
  void store(Result&& r, T& out) {
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
  }

  const Value& value_;
  const ObjectRules& rules_;
  std::vector<std::string_view> read_;
  std::optional<std::string> error_;
};

// ---- Typed field readers; each refuses with the caller's sentence ----

struct String {
  std::string_view wrong;
  std::expected<std::string, std::string> operator()(const Value& v) const;
};

struct Bool {
  std::string_view wrong;
  std::expected<bool, std::string> operator()(const Value& v) const;
};

// A JSON integer (never 1.0) from `min` to `max`. Not an integer, or below
// `min`: `wrong`; above `max`: `too_large`, or `wrong` when that is empty.
template <typename T>
struct Integer {
  std::string_view wrong;
  std::string_view too_large = {};
  T min = std::numeric_limits<T>::min();
  T max = std::numeric_limits<T>::max();

  std::expected<T, std::string> operator()(const Value& v) const {
    auto in_range = [&](auto n) -> std::expected<T, std::string> {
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

// An array whose elements `element` reads; not an array: `wrong`.
template <typename Element>
struct ArrayOf {
  std::string_view wrong;
  Element element;

  auto operator()(const Value& v) const
      -> std::expected<std::vector<typename std::invoke_result_t<const Element&, const Value&>::value_type>,
                       std::string> {
    using T = typename std::invoke_result_t<const Element&, const Value&>::value_type;
    if (!v.is_array()) return std::unexpected(std::string(wrong));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = element(item);
      if (!r) return std::unexpected(std::move(r.error()));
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

}  // namespace orvel::json
