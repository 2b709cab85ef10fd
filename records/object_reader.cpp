#include "records/object_reader.h"

#include <algorithm>

namespace orvel::json {

ObjectReader::ObjectReader(const Value& value, const ObjectRules& rules) : value_(value), rules_(rules) {
  if (!value_.is_object()) {
    fail(rules_.not_object(rules_, {}));
    return;
  }
  if (rules_.keys.empty() || rules_.unknown == UnknownKeys::skip) return;
  for (const auto& [key, member] : value_.items()) {
    if (std::ranges::find(rules_.keys, key) == rules_.keys.end()) {
      fail(rules_.foreign(rules_, key));
      return;
    }
  }
}

const Value* ObjectReader::find(std::string_view key) {
  if (rules_.keys.empty()) read_.push_back(key);
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

std::expected<void, std::string> ObjectReader::finish() {
  if (ok() && rules_.keys.empty() && rules_.unknown == UnknownKeys::refuse) {
    for (const auto& [key, member] : value_.items()) {
      if (std::ranges::find(read_, key) == read_.end()) {
        fail(rules_.foreign(rules_, key));
        break;
      }
    }
  }
  if (error_) return std::unexpected(std::move(*error_));
  return {};
}

std::expected<std::string, std::string> String::operator()(const Value& v) const {
  if (!v.is_string()) return std::unexpected(std::string(wrong));
  return v.get_ref<const std::string&>();
}

std::expected<bool, std::string> Bool::operator()(const Value& v) const {
  if (!v.is_boolean()) return std::unexpected(std::string(wrong));
  return v.get<bool>();
}

}  // namespace orvel::json
