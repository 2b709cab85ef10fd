/*
 * Gives the reading and writing functions of the JSON interface fixed results. Both parse
 * functions return the same error sentence whatever the text, position lookups return none, and
 * the functions that return text return an empty one.
 */
#include "core/json.h"

namespace orvel::json {

std::optional<Position> Parsed::end_of(const Value&) const { return std::nullopt; }
std::optional<Position> Parsed::key_end_of(const Value&) const { return std::nullopt; }

std::expected<Parsed, std::string> parse_with_positions(std::string_view, const ParseOptions&) {
  return std::unexpected("not yet available");
}
std::expected<Value, std::string> parse(std::string_view, const ParseOptions&) {
  return std::unexpected("not yet available");
}
std::string describe(const Value&) { return {}; }
// Leaves the caller's string as it was.
void append_string(std::string&, std::string_view) {}
std::string quote(std::string_view) { return {}; }
std::string dump(const Value&) { return {}; }

// The writer calls return the writer itself, so they can be chained. They add nothing to out_, so
// text() stays empty.
Writer& Writer::begin_object() { return *this; }
Writer& Writer::end_object() { return *this; }
Writer& Writer::begin_array() { return *this; }
Writer& Writer::end_array() { return *this; }
Writer& Writer::key(std::string_view) { return *this; }
Writer& Writer::string(std::string_view) { return *this; }
Writer& Writer::integer(std::int64_t) { return *this; }
Writer& Writer::unsigned_integer(std::uint64_t) { return *this; }
Writer& Writer::boolean(bool) { return *this; }
Writer& Writer::null() { return *this; }
Writer& Writer::raw(std::string_view) { return *this; }
void Writer::separate() {}

}  // namespace orvel::json
