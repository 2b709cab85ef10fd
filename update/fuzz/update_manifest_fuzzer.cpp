// The release manifest reader on outside bytes. The first byte picks what
// the rest is: 0, the whole document as it arrives (nearly always stopped
// by the signature); 1, the payload, signed here with a key made at start
// so that the release and archive checks are reached. "@origin@" in a
// payload stands for the build's production origin.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/json.h"
#include "update/manifest.h"

namespace {

struct Keys {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  Keys() {
    if (sodium_init() < 0) __builtin_trap();
    crypto_sign_keypair(public_key, secret_key);
  }
};

std::string base64url(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel::updates;
  static const Keys keys;
  static const Version current = *Version::parse(kCurrentVersion);
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  PublicKey key;
  std::copy(std::begin(keys.public_key), std::end(keys.public_key), key.begin());
  std::string document;
  if (data[0] == 0) {
    document = std::move(rest);
  } else {
    for (std::size_t at; (at = rest.find("@origin@")) != std::string::npos;)
      rest.replace(at, 8, production_origin());
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), keys.secret_key);
    document = orvel::json::dump(orvel::json::Value{{"payload", base64url(rest)}, {"signature", base64url(signature)}});
  }
  auto selection = select(document, key, current, kPlatform, kArchitecture);
  if (selection) {
    if (const auto* newer = std::get_if<Newer>(&*selection)) {
      const Candidate& c = newer->candidate;
      if (!safe_basename(c.name) || c.bytes < 1 || c.bytes > kMaxArchiveBytes || !(c.version > current) ||
          c.filename().size() != c.name.size() + 65)
        __builtin_trap();
    }
  }
  return 0;
}
