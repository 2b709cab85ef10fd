#include "account/sharing.h"

#include <sodium.h>

#include "account/messages.h"
#include "records/text.h"

#ifndef ORVEL_PRODUCTION_ORIGIN
#error "ORVEL_PRODUCTION_ORIGIN must name the production account server origin"
#endif

namespace orvel::sharing {

namespace msg = account::msg;

namespace {

constexpr std::string_view kProductionOrigin = ORVEL_PRODUCTION_ORIGIN;
constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of a UUID in any accepted spelling, or false.
bool uuid_bytes(std::string_view text, std::array<std::uint8_t, 16>& out) {
  if (text.starts_with(kUrnPrefix)) {
    text.remove_prefix(kUrnPrefix.size());
    if (text.size() != 36) return false;
  } else if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  } else if (text.size() != 32 && text.size() != 36) {
    return false;
  }
  bool hyphenated = text.size() == 36;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int high = hex_digit(text[i]);
    int low = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
    if (high < 0 || low < 0) return false;
    out[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return byte == 16;
}

std::string canonical(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string_view environment_name(Environment environment) {
  return environment == Environment::local ? "local" : "production";
}

std::expected<Environment, std::string> read_environment(const json::Value& value) {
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

std::optional<std::string> parse_uuid(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  if (!uuid_bytes(text, bytes)) return std::nullopt;
  return canonical(bytes);
}

std::expected<void, std::string> validate_list_id(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  if (!uuid_bytes(text, bytes)) return std::unexpected(msg::kListIdInvalid);
  bool nil = true;
  for (auto b : bytes) nil = nil && b == 0;
  if (nil || text != canonical(bytes)) return std::unexpected(msg::kListIdNotCanonical);
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> decode_fixed(std::string_view text,
                                                                   std::size_t byte_count) {
  std::size_t chars = sodium_base64_ENCODED_LEN(byte_count, sodium_base64_VARIANT_URLSAFE_NO_PADDING) - 1;
  if (text.size() != chars) return std::unexpected(msg::kCapabilityLength);
  // libsodium 1.0.18 reads some bytes above 0x7F as alphabet characters,
  // so the alphabet is checked here first.
  for (char c : text) {
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!alphabet) return std::unexpected(msg::kCapabilityEncoding);
  }
  std::vector<std::uint8_t> out(byte_count);
  std::size_t written = 0;
  const char* end = nullptr;
  // libsodium refuses padding, foreign bytes and non-zero left-over bits.
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                             sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  if (rc != 0 || written != byte_count || end != text.data() + text.size())
    return std::unexpected(msg::kCapabilityEncoding);
  return out;
}

std::expected<void, std::string> validate_capability(std::string_view text) {
  auto bytes = decode_fixed(text, kCapabilityBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return {};
}

}  // namespace orvel::sharing
