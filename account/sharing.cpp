/*
 * Turns outside text into checked values: environment names, UUIDs and Base64url capabilities. The
 * readers and validators keep no state and return a Result that holds an error sentence when the
 * text is refused. validate_list_id is strict about spelling as well as content, and
 * validate_capability is decode_fixed at 32 bytes with the bytes thrown away.
 */
#include "account/sharing.h"

#include <sodium.h>

#include "account/messages.h"
#include "base/id.h"
#include "records/text.h"
#include "base/fail.h"

#ifndef ORVEL_PRODUCTION_ORIGIN
#error "ORVEL_PRODUCTION_ORIGIN must name the production account server origin"
#endif

namespace orvel::sharing {

namespace msg = account::msg;

namespace {

constexpr std::string_view kProductionOrigin = ORVEL_PRODUCTION_ORIGIN;
constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";
}  // namespace

std::string_view environment_name(Environment environment) {
  return environment == Environment::local ? "local" : "production";
}

Result<Environment> read_environment(const json::Value& value) {
  static constexpr std::string_view kNames[] = {"production", "local"};
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "enum Environment"));
  const auto& s = value.get_ref<const std::string&>();
  if (s == kNames[0]) return Environment::production;
  if (s == kNames[1]) return Environment::local;
  return std::unexpected(str_cat("unknown variant `", s, "`, expected ", json::expected_names(kNames)));
}

std::string_view origin_text(Environment environment) {
  return environment == Environment::local ? kLocalOrigin : kProductionOrigin;
}

Result<void> validate_list_id(std::string_view text) {
  auto canonical = parse_uuid(text);
  if (!canonical) return fail(msg::kListIdInvalid);
  // parse_uuid also takes other spellings and gives back the canonical one, so comparing that with
  // the input refuses, say, uppercase hex digits. Otherwise two texts for one id would count as
  // different ids in string comparisons.
  if (*canonical == kNilUuid || text != *canonical) return fail(msg::kListIdNotCanonical);
  return {};
}

Result<std::vector<std::uint8_t>> decode_fixed(std::string_view text,
                                                                   std::size_t byte_count) {
  // The libsodium macro counts the terminating zero, hence the minus 1. For 32 bytes, the first 30
  // give 40 characters and the last 2 give 3, so 43.
  std::size_t chars = sodium_base64_ENCODED_LEN(byte_count, sodium_base64_VARIANT_URLSAFE_NO_PADDING) - 1;
  if (text.size() != chars) return fail(msg::kCapabilityLength);
  // libsodium 1.0.18 reads some bytes above 0x7F as alphabet characters,
  // so the alphabet is checked here first.
  for (char c : text) {
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!alphabet) return fail(msg::kCapabilityEncoding);
  }
  std::vector<std::uint8_t> out(byte_count);
  std::size_t written = 0;
  const char* end = nullptr;
  // libsodium refuses padding, foreign bytes and non-zero left-over bits.
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                             sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // 43 characters hold 258 bits for 256, which is why two left-over bits exist to be checked. The
  // byte count and the stopping point must match too.
  if (rc != 0 || written != byte_count || end != text.data() + text.size())
    return fail(msg::kCapabilityEncoding);
  return out;
}

Result<void> validate_capability(std::string_view text) {
  auto bytes = decode_fixed(text, kCapabilityBytes);
  if (!bytes) return pass(std::move(bytes));
  return {};
}

}  // namespace orvel::sharing
