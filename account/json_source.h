// Reading the account records from JSON text or from a parsed tree.
//
// The records differ in how they treat a key given twice in one object:
// most refuse it when they are read from text, the links map keeps the last
// binding, and the records that ignore unknown keys ignore a repeated
// unknown key too. So text is read through nlohmann's SAX interface into a
// tree that keeps the last value of a repeated key and remembers which
// keys were repeated; each record then decides, reading its fields with
// the object reader of records/object_reader.h. A tree parsed elsewhere
// carries no such memory: there every key was already kept once.
#ifndef ORVEL_ACCOUNT_JSON_SOURCE_H_
#define ORVEL_ACCOUNT_JSON_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/json.h"
#include "records/object_reader.h"
#include "base/fail.h"

namespace orvel::account {

// Arrays and objects nest at most this deep, the outermost counting as one:
// one level less than the file readers allow, as for the page's requests.
inline constexpr std::size_t kMaxJsonDepth = json::max_depth - 1;

class JsonSource {
 public:
  // A source for a tree parsed elsewhere: no repeated keys are known.
  JsonSource() = default;

  // Reads one JSON value from text, with white space around it and nothing
  // else after it. The error is a diagnostic for callers to replace.
  static Result<std::pair<json::Value, JsonSource>> parse(std::string_view text);

  // Whether `key` occurred more than once in `object` (a node of the tree
  // this source was parsed with; a copy of that tree is not recognised).
  bool repeated(const json::Value& object, const std::string& key) const;

  // Whether any key occurred more than once anywhere in the tree.
  bool any_repeated() const { return !repeated_.empty(); }

  // `field(index, member)` of an object reader's visit over `object`, behind
  // the refusal of a key of `keys` given twice in it.
  template <typename Field>
  auto once(const json::Value& object, std::span<const std::string_view> keys, Field&& field) const {
    return [this, &object, keys, field = std::forward<Field>(field)](std::size_t i, const json::Value& member) -> Result<void> {
      if (repeated(object, std::string(keys[i]))) return std::unexpected(duplicate(keys[i]));
      return field(i, member);
    };
  }

 private:
  static std::string duplicate(std::string_view key);
  std::set<std::pair<const void*, std::string>> repeated_;
};

// Reads `text` with `read(source, value)`.
template <typename Read>
auto read_json_text(std::string_view text, Read&& read)
    -> decltype(read(std::declval<const JsonSource&>(), std::declval<const json::Value&>())) {
  auto parsed = JsonSource::parse(text);
  if (!parsed) return pass(std::move(parsed));
  return read(parsed->second, parsed->first);
}

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_JSON_SOURCE_H_
