/*
 * Runs the checks behind ObjectReader and builds the sentences that records share. The constructor
 * records a failure for a value that is not an object, and later calls see that through `ok()` and
 * leave it alone, so the first sentence is the one `finish` returns. Foreign keys are caught at
 * the first `find` when the rules list their keys, and in `finish` when they do not.
 */
#include "records/object_reader.h"

#include <algorithm>

#include "records/text.h"
#include "base/fail.h"

namespace orvel::json {

// Keeps references to the value and the rules, so both must outlive the reader.
ObjectReader::ObjectReader(const Value& value, const ObjectRules& rules, Context context)
    : value_(value), rules_(rules), context_(context) {
  if (!value_.is_object()) fail(context_.at_value(rules_.not_object(rules_, {}, value_), value_));
}

std::size_t ObjectReader::index_of(std::string_view key) const {
  // Gives `keys.size()` for a key that is not listed; callers test for that.
  return static_cast<std::size_t>(std::ranges::find(rules_.keys, key) - rules_.keys.begin());
}

void ObjectReader::check_foreign() {
  // Set before the early return, so the scan is tried once, however many keys are pulled.
  foreign_checked_ = true;
  if (!ok() || rules_.keys.empty() || rules_.unknown == UnknownKeys::skip) return;
  for (auto [key, member] : context_.members(value_)) {
    if (index_of(*key) == rules_.keys.size()) {
      fail(context_.at_key(rules_.foreign(rules_, *key, *member), *member));
      return;
    }
  }
}

const Value* ObjectReader::find(std::string_view key) {
  if (!foreign_checked_) check_foreign();
  // Stored as views, so the key text must live until `finish` compares against it.
  if (rules_.keys.empty()) read_.push_back(key);
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

void ObjectReader::require(std::initializer_list<std::size_t> required) {
  if (!ok()) return;
  for (std::size_t i : required) {
    if (!given(i)) {
      fail(context_.at_value(rules_.missing(rules_, rules_.keys[i], value_), value_));
      return;
    }
  }
}

Result<void> ObjectReader::finish() {
  if (ok() && rules_.keys.empty() && rules_.unknown == UnknownKeys::refuse) {
    for (auto [key, member] : context_.members(value_)) {
      if (std::ranges::find(read_, *key) == read_.end()) {
        fail(context_.at_key(rules_.foreign(rules_, *key, *member), *member));
        break;
      }
    }
  }
  // Moves the sentence out, so call `finish` once, as the last step.
  if (error_) return std::unexpected(std::move(*error_));
  return {};
}

Result<std::string> String::operator()(const Value& v) const {
  if (!v.is_string()) return std::unexpected(std::string(wrong));
  return v.get_ref<const std::string&>();
}

Result<bool> Bool::operator()(const Value& v) const {
  if (!v.is_boolean()) return std::unexpected(std::string(wrong));
  return v.get<bool>();
}

std::string record_not_object(const ObjectRules& rules, std::string_view, const Value& value) {
  return invalid_type(value, rules.name);
}

std::string record_missing(const ObjectRules&, std::string_view key, const Value&) {
  return str_cat("missing field `", key, "`");
}

std::string record_foreign(const ObjectRules& rules, std::string_view key, const Value&) {
  return str_cat("unknown field `", key, "`, expected ", expected_names(rules.keys));
}

// Names the full field count even where fewer would do: five elements for a Schedule give "invalid
// length 5, expected struct Schedule with 7 elements", though 6 pass.
std::string length_error(const Context& ctx, const Value& array, const Shape& shape) {
  return ctx.at_value(str_cat("invalid length ", array.size(), ", expected ", shape.name, " with ",
                              shape.fields.size(), " elements"),
                      array);
}

Result<void> require(const Context& ctx, const Value& value, const Shape& shape,
                                         const std::vector<bool>& present,
                                         std::initializer_list<std::size_t> required) {
  // Follows the caller's order and needs `present` as `read_fields` sized it.
  for (std::size_t i : required) {
    if (!present[i]) return std::unexpected(ctx.at_value(record_missing({}, shape.fields[i], value), value));
  }
  return {};
}

}  // namespace orvel::json
