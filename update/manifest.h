// The signed release manifest and the choice of the one archive that suits
// this device.
//
// The manifest is a JSON envelope {"payload", "signature"}: the payload is
// the release document as unpadded Base64url, the signature Ed25519 over the
// decoded payload bytes. `select` checks both layers in a fixed order and
// returns the first failure's sentence, so the person always reads the
// earliest thing wrong. It is pure: no file, clock or network.
#ifndef ORVEL_UPDATE_MANIFEST_H_
#define ORVEL_UPDATE_MANIFEST_H_

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include "base/fail.h"

namespace orvel::updates {

inline constexpr std::string_view kCurrentVersion = "0.2.1";
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kArchitecture = "x86_64";
inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::size_t kMaxDocument = 2'097'152;
inline constexpr std::size_t kMaxPayload = 1'048'576;
inline constexpr std::size_t kMaxArchives = 64;
inline constexpr std::uint64_t kMaxArchiveBytes = 4'294'967'296;

using Sha256 = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;

// A Semantic Versioning 2.0.0 version. Equality and ordering are by
// precedence: build metadata is ignored, so 0.2.1 and 0.2.1+build.7 compare
// equal; `text` keeps the version as written.
class Version {
 public:
  static Result<Version> parse(std::string_view text);
  const std::string& text() const { return text_; }
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }

 private:
  std::string text_;
  std::string core_[3];
  std::string pre_;  // empty when there is no pre-release part
};

struct Candidate {
  std::string name;
  Version version;
  std::uint64_t bytes = 0;
  Sha256 sha256{};

  // "<64 lowercase hex digits>-<name>": the file a verified archive is kept as.
  std::string filename() const;
  bool same_archive(const Candidate& other) const {
    return name == other.name && bytes == other.bytes && sha256 == other.sha256;
  }
};

struct Newer {
  Candidate candidate;
};
struct Current {};
struct Unavailable {};
using Selection = std::variant<Newer, Current, Unavailable>;

// The build's release key, from the ORVEL_UPDATE_PUBLIC_KEY build setting.
Result<PublicKey> public_key();
// The same check on any key text: trimmed, unpadded Base64url, 32 bytes, a
// valid Edwards point.
Result<PublicKey> read_public_key(std::string_view text);

// The production origin the releases must name as their authority.
std::string_view production_origin();

Result<Selection> select(std::string_view document, const PublicKey& key,
                                             const Version& current, std::string_view platform,
                                             std::string_view architecture);

// Whether `name` may be used as a file name inside the update folder.
bool safe_basename(std::string_view name);

// Strict unpadded Base64url (RFC 4648 section 5): no padding, no white
// space, unused low bits of the last character zero.
Result<std::string> decode_base64url(std::string_view text);

// 64 lowercase hexadecimal digits, high nibble first.
std::string hex(const Sha256& digest);

}  // namespace orvel::updates

#endif  // ORVEL_UPDATE_MANIFEST_H_
