// Reading the account records from JSON text or from a parsed tree.
//
// The records differ in how they treat a key given twice in one object:
// most refuse it when they are read from text, the links map keeps the last
// binding, and the records that ignore unknown keys ignore a repeated
// unknown key too. So text is read through nlohmann's SAX interface into a
// tree that keeps the last value of a repeated key and remembers which
// keys were repeated; each record then decides. A tree parsed elsewhere
// carries no such memory: there every key was already kept once.
#ifndef ORVEL_ACCOUNT_JSON_SOURCE_H_
#define ORVEL_ACCOUNT_JSON_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace orvel::account {

// Arrays and objects nest at most this deep, the outermost counting as one.
inline constexpr std::size_t kMaxJsonDepth = 127;

class JsonSource {
 public:
  // A source for a tree parsed elsewhere: no repeated keys are known.
  JsonSource() = default;

  // Reads one JSON value from text, with white space around it and nothing
  // else after it. The error is a diagnostic for callers to replace.
  static std::expected<std::pair<json::Value, JsonSource>, std::string> parse(std::string_view text);

  // Whether `key` occurred more than once in `object` (a node of the tree
  // this source was parsed with).
  bool repeated(const json::Value& object, const std::string& key) const;

 private:
  std::set<std::pair<const void*, std::string>> repeated_;
};

// How a record treats keys that are not its own.
enum class UnknownKeys : std::uint8_t { refuse, ignore };

// Reads a record object: calls `field(index, value)` for each of `keys`
// present; refuses a repeated key of the record when the source knows of
// it; refuses or skips foreign keys. `seen` tells which keys were present.
std::expected<void, std::string> read_record(
    const JsonSource& source, const json::Value& value, std::string_view name,
    std::span<const std::string_view> keys, UnknownKeys unknown, std::vector<bool>& seen,
    const std::function<std::expected<void, std::string>(std::size_t, const json::Value&)>& field);

// "missing field `{}`" for the first key of `required` that is absent.
std::expected<void, std::string> require_fields(std::span<const std::string_view> keys,
                                                const std::vector<bool>& seen,
                                                std::initializer_list<std::size_t> required);

// Reads `text` with `read(source, value)`.
template <typename Read>
auto read_json_text(std::string_view text, Read&& read)
    -> decltype(read(std::declval<const JsonSource&>(), std::declval<const json::Value&>())) {
  auto parsed = JsonSource::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read(parsed->second, parsed->first);
}

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_JSON_SOURCE_H_
