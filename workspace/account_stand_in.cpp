/*
 * Turns saved JSON and text into account values and refuses what does not fit with a message in
 * the error. Environment names are matched exactly, list identities are held to one spelling, and
 * an account object is kept as text without a look at its members.
 */
#include "workspace/account_stand_in.h"

namespace orvel {

std::string_view name(Environment value) {
  return value == Environment::production ? "production" : "local";
}

std::expected<Environment, std::string> read_environment(const json::Value& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "production") return Environment::production;
    if (text == "local") return Environment::local;
  }
  return std::unexpected(json::invalid_value(value, "`production` or `local`"));
}

namespace sharing {

// A wrong digit or count is invalid, while a full UUID spelled otherwise gets the second message:
// 32 digits without hyphens pass the count but fail the length of 36.
std::expected<void, std::string> validate_list_id(std::string_view text) {
  // Any hex digits, with or without hyphens and braces, count as a UUID in
  // another form; only the lowercase hyphenated non-nil one is canonical.
  std::string digits;
  std::string_view body = text;
  if (body.size() >= 2 && body.front() == '{' && body.back() == '}') body = body.substr(1, body.size() - 2);
  if (body.starts_with("urn:uuid:")) body.remove_prefix(9);
  for (char c : body) {
    if (c == '-') continue;
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::unexpected(std::string(kInvalidListId));
    digits += c;
  }
  if (digits.size() != 32) return std::unexpected(std::string(kInvalidListId));
  bool canonical = text.size() == 36;
  for (std::size_t i = 0; canonical && i < 36; ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    canonical = dash ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  if (!canonical || digits == std::string(32, '0')) {
    return std::unexpected(std::string(kNonCanonicalListId));
  }
  return {};
}

}  // namespace sharing

std::expected<AccountState, std::string> AccountState::from_json(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct AccountState"));
  // The dump puts the object in one compact form, which is what `==` compares.
  return AccountState{json::dump(value)};
}

}  // namespace orvel
