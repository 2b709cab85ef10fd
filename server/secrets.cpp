/*
 * Makes the server's random identifiers with libsodium and turns capabilities and passwords into
 * the forms kept in storage. Capabilities get a plain repeatable hash, so a presented one can be
 * found again by its digest. Passwords get a salted slow hash, which only password_matches can
 * check.
 */
#include "server/secrets.h"

#include <sodium.h>


namespace orvel::server {

std::string new_capability() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // The encoded length counts the terminating NUL, 44 here, so the text is cut to its 43
  // characters afterwards.
  std::string text(sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(43);
  return text;
}

std::string new_uuid() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // The high nibble becomes 4, the version: 0xAB turns into 0x4B.
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  // The top two bits become 10, the variant: 0xFF turns into 0xBF.
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

std::string new_match_code() {
  unsigned char bytes[3];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

Blob digest(std::string_view capability) {
  // The size sets the hash length, and no key is used.
  Blob hash{std::vector<std::uint8_t>(32)};
  crypto_generichash(hash.bytes.data(), hash.bytes.size(), reinterpret_cast<const unsigned char*>(capability.data()),
                     capability.size(), nullptr, 0);
  return hash;
}

std::string hash_password(std::string_view password) {
  char stored[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(stored, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return {};
  return stored;
}

bool password_matches(const std::string& stored, std::string_view password) {
  // hash_password returns "" on failure, so an empty hash matches nothing.
  if (stored.empty()) return false;
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orvel::server
