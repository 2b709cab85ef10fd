/*
 * Turns a signed manifest document into one of three answers: a newer archive, nothing newer, or
 * nothing for this device. Data moves one way through `select`: size check, envelope, Base64url,
 * signature, and only then `read_release`, so no field of the payload is interpreted before its
 * bytes are verified. `read_release` checks the shape alone; names, lengths, versions and digests
 * are judged in the selection loop, and just for entries of the asked platform and architecture.
 * `Version` supplies the parsing and the ordering that loop depends on.
 */
#include "update/manifest.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/fail.h"
#include "records/json.h"
#include "update/messages.h"

#ifndef ORVEL_UPDATE_PUBLIC_KEY
#error "ORVEL_UPDATE_PUBLIC_KEY must be set by the build"
#endif
#ifndef ORVEL_PRODUCTION_ORIGIN
#error "ORVEL_PRODUCTION_ORIGIN must be set by the build"
#endif

namespace orvel::updates {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ident_char(char c) { return alnum(c) || c == '-'; }
bool numeric(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), digit); }

// Digit strings without leading zeros compare by length, then by digits,
// so no number of any size overflows.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // 10 ranks above 9 because it has two digits, although '1' sorts before '9'. This holds only
  // because `Version` refuses leading zeros before it stores a number.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Dot-separated identifiers, each non-empty; numeric ones of the
// pre-release part without leading zeros.
bool valid_identifiers(std::string_view part, bool pre_release) {
  if (part.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = part.find('.', start);
    std::string_view id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty() || !std::all_of(id.begin(), id.end(), ident_char)) return false;
    // "rc.01" fails here, while "rc.0" and "rc.0a" pass. Build metadata may hold "01", since it
    // takes no part in ordering.
    if (pre_release && numeric(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The digest goes into `out`; the optional only tells success from failure. Uppercase digits are
// refused, so a digest has a single spelling. After a bad digit `out` may be partly written and
// must not be used.
std::optional<std::string> decode_hex(std::string_view text, Sha256& out) {
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit of each pair is the high half: "1f" gives 1 * 16 + 15 = 31.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return std::string();
}

// A key given twice anywhere but among the archive names. The tree reader
// keeps the last of repeated keys; this pass finds the ones that must not be.
bool repeated_key(std::string_view text) {
  struct Frame {
    bool object;
    // True only for the object that is the value of the root's "archives" key. Its own keys may
    // repeat, but the entries inside it get ordinary frames and are checked again.
    bool archives;
    std::vector<std::string> keys;
  };
  std::vector<Frame> stack;
  bool repeated = false;
  auto visit = [&](int, json::Value::parse_event_t event, json::Value& parsed) {
    using Event = json::Value::parse_event_t;
    switch (event) {
      case Event::object_start: {
        // At this moment the stack still holds only the parents. A size of one means the new
        // object sits directly in the root, and the root's last key tells which member it belongs
        // to.
        bool archives = stack.size() == 1 && stack[0].object && !stack[0].keys.empty() &&
                        stack[0].keys.back() == "archives";
        stack.push_back({true, archives, {}});
        break;
      }
      case Event::array_start:
        stack.push_back({false, false, {}});
        break;
      case Event::object_end:
      case Event::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Event::key: {
        Frame& frame = stack.back();
        std::string name = parsed.get<std::string>();
        if (!frame.archives) {
          if (std::find(frame.keys.begin(), frame.keys.end(), name) != frame.keys.end()) repeated = true;
          // The last key stays at the back, so a nested object sees its own.
          std::erase(frame.keys, name);
        }
        frame.keys.push_back(std::move(name));
        break;
      }
      case Event::value:
        break;
    }
    return true;
  };
  // The final `false` turns exceptions off. The callback always returns true, as it only observes;
  // the resulting tree is thrown away.
  json::Value ignored = json::Value::parse(text.begin(), text.end(), visit, false);
  (void)ignored;
  return repeated;
}

struct Entry {
  std::string platform;
  std::string architecture;
  std::optional<std::string> version;
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct Release {
  std::uint32_t format = 0;
  std::string authority;
  std::vector<std::pair<std::string, Entry>> archives;  // ascending by name
};

std::optional<Entry> read_entry(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  Entry entry;
  // Presence is tracked apart from the values, so a missing "bytes" is told from a "bytes" of 0.
  // Keys not named below are passed over without an error.
  bool platform = false, architecture = false, bytes = false, sha256 = false;
  for (const auto& [key, member] : value.items()) {
    if (key == "platform") {
      if (!member.is_string()) return std::nullopt;
      entry.platform = member.get<std::string>();
      platform = true;
    } else if (key == "architecture") {
      if (!member.is_string()) return std::nullopt;
      entry.architecture = member.get<std::string>();
      architecture = true;
    } else if (key == "version") {
      // A null version counts as none at all, and `select` then skips the entry instead of
      // failing.
      if (member.is_null()) continue;
      if (!member.is_string()) return std::nullopt;
      entry.version = member.get<std::string>();
    } else if (key == "bytes") {
      auto n = json::read_u64(member);
      if (!n) return std::nullopt;
      entry.bytes = *n;
      bytes = true;
    } else if (key == "sha256") {
      if (!member.is_string()) return std::nullopt;
      entry.sha256 = member.get<std::string>();
      sha256 = true;
    }
  }
  if (!platform || !architecture || !bytes || !sha256) return std::nullopt;
  return entry;
}

std::optional<Release> read_release(std::string_view payload) {
  json::ParseOptions options;
  options.keep_last_duplicate = true;
  auto value = json::parse(payload, options);
  // The short circuit matters: the second pass over the text runs only once the first has found a
  // well-formed object.
  if (!value || !value->is_object() || repeated_key(payload)) return std::nullopt;
  Release release;
  auto format = value->find("format");
  auto authority = value->find("authority");
  auto archives = value->find("archives");
  if (format == value->end() || authority == value->end() || archives == value->end()) return std::nullopt;
  auto number = json::read_u32(*format);
  if (!number || !authority->is_string() || !archives->is_object()) return std::nullopt;
  release.format = *number;
  release.authority = authority->get<std::string>();
  // The tree keeps object members sorted by key bytes: the visiting order.
  for (const auto& [name, member] : archives->items()) {
    // One malformed entry refuses the whole release, even when it is meant for another device.
    auto entry = read_entry(member);
    if (!entry) return std::nullopt;
    release.archives.emplace_back(name, std::move(*entry));
  }
  return release;
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Cuts the text from the right: build metadata first, then the pre-release part, then the three
// core numbers. Build metadata is checked and dropped from the comparison fields, surviving only
// in `text_`.
Result<Version> Version::parse(std::string_view text) {
  Version version;
  version.text_ = std::string(text);
  std::string_view rest = text;
  std::string_view build;
  // The plus sign must be looked for before the dash, because build metadata may contain dashes:
  // in "1.2.3+a-b" there is no pre-release part.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (!valid_identifiers(build, false)) return fail(messages::version_invalid);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    // An empty part, as in "1.2.3-", fails here. That keeps an empty `pre_` free to mean that
    // there was none.
    if (!valid_identifiers(pre, true)) return fail(messages::version_invalid);
    version.pre_ = std::string(pre);
  }
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail(messages::version_invalid);
    std::string_view part = rest.substr(0, dot);
    if (!numeric(part) || (part.size() > 1 && part[0] == '0')) return fail(messages::version_invalid);
    version.core_[i] = std::string(part);
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  for (int i = 0; i < 3; ++i)
    if (auto c = compare_numbers(core_[i], other.core_[i]); c != 0) return c;
  // A version without a pre-release part ranks above one with it.
  if (pre_.empty() || other.pre_.empty()) return pre_.empty() <=> other.pre_.empty();
  std::string_view a = pre_, b = other.pre_;
  while (true) {
    std::size_t da = a.find('.'), db = b.find('.');
    std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    bool na = numeric(ia), nb = numeric(ib);
    // Identifiers are compared pairwise until one pair differs: "rc.2" ranks below "rc.10" by
    // number, and "1" below "alpha" because it is numeric.
    std::strong_ordering c = na && nb   ? compare_numbers(ia, ib)
                             : na || nb ? (nb <=> na)  // numeric ranks below alphanumeric
                                        : (ia.compare(ib) <=> 0);
    if (c != 0) return c;
    bool ea = da == std::string_view::npos, eb = db == std::string_view::npos;
    // All shared identifiers were equal. With "rc" against "rc.1", only the left side has ended,
    // so the result is less; when both have ended it is equal.
    if (ea || eb) return eb <=> ea;  // the longer set ranks higher
    a = a.substr(da + 1);
    b = b.substr(db + 1);
  }
}

std::string hex(const Sha256& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t byte : digest) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

// The digest in front gives two archives of the same name but different content separate files.
// For a name that passed `safe_basename` the result is at most 64 + 1 + 128 = 193 characters.
std::string Candidate::filename() const { return hex(sha256) + "-" + name; }

bool safe_basename(std::string_view name) {
  // The first character must be a letter or digit, which rules out hidden names such as ".tmp" and
  // names that look like options. Slashes fail the character check below.
  if (name.empty() || name.size() > 128 || !alnum(name.front()) || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return alnum(c) || c == '.' || c == '-' || c == '_'; });
}

Result<std::string> decode_base64url(std::string_view text) {
  // Room for the longest possible result, with the division's remainder covered by the extra 3: 43
  // characters give 33 bytes of room for 32, and 86 give 66 for 64.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // libsodium returns 1 when it was already initialised, so only a negative value is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return fail("base64");
  // Given an end pointer, libsodium may stop at a foreign character and still report success. The
  // comparison of `end` with the end of the text refuses such leftovers.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return fail("base64");
  out.resize(length);
  return out;
}

Result<PublicKey> read_public_key(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kSpace);
  text = first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  auto bytes = decode_base64url(text);
  // The size must be settled before the copy, since `key` has room for exactly 32 bytes. Text of
  // white space alone also ends here.
  if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) return fail(messages::key_invalid);
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  if (crypto_core_ed25519_is_valid_point(key.data()) != 1) return fail(messages::key_invalid);
  return key;
}

Result<PublicKey> public_key() { return read_public_key(ORVEL_UPDATE_PUBLIC_KEY); }

std::string_view production_origin() { return ORVEL_PRODUCTION_ORIGIN; }

Result<Selection> select(std::string_view document, const PublicKey& key,
                                             const Version& current, std::string_view platform,
                                             std::string_view architecture) {
  if (document.size() > kMaxDocument) return fail(messages::metadata_too_large);
  auto envelope = json::parse(document);
  // Exactly two members are allowed, so an extra one is refused even when both expected ones are
  // present.
  if (!envelope || !envelope->is_object() || envelope->size() != 2) return fail(messages::envelope_invalid);
  auto payload_text = string_member(*envelope, "payload");
  auto signature_text = string_member(*envelope, "signature");
  if (!payload_text || !signature_text) return fail(messages::envelope_invalid);

  auto payload = decode_base64url(*payload_text);
  if (!payload) return fail(messages::payload_encoding);
  if (payload->size() > kMaxPayload) return fail(messages::payload_too_large);
  auto signature = decode_base64url(*signature_text);
  if (!signature) return fail(messages::signature_encoding);
  // The verify call takes only a pointer to the signature and reads 64 bytes from it, so the
  // length has to be checked first.
  if (signature->size() != crypto_sign_BYTES) return fail(messages::signature_invalid);
  // libsodium verifies strictly: canonical S, R and key on the curve and not
  // of small order, exact re-encoding of R.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(payload->data()), payload->size(),
                                  key.data()) != 0)
    return fail(messages::signature_unverified);

  auto release = read_release(*payload);
  if (!release) return fail(messages::release_invalid);
  if (release->format != kFormat || release->authority != production_origin() ||
      release->archives.size() > kMaxArchives)
    return fail(messages::release_unsupported);

  std::optional<Candidate> best;
  bool matched = false;
  for (auto& [name, entry] : release->archives) {
    // Entries for other devices, and those without a version, are skipped before their details are
    // checked. A bad name or checksum there does not spoil the choice here.
    if (entry.platform != platform || entry.architecture != architecture || !entry.version) continue;
    if (!safe_basename(name) || entry.version->size() > 128 || entry.bytes < 1 || entry.bytes > kMaxArchiveBytes)
      return fail(messages::archive_invalid);
    auto version = Version::parse(*entry.version);
    if (!version) return fail(messages::version_invalid);
    Sha256 digest;
    if (!decode_hex(entry.sha256, digest)) return fail(messages::checksum_invalid);
    // Set only after the entry passed every check, and before the comparison with `current`. It
    // separates `Current` from `Unavailable` at the end.
    matched = true;
    if (*version <= current) continue;
    if (best) {
      auto order = *version <=> best->version;
      // Precedence ignores build metadata, so 0.2.3+a and 0.2.3+b tie and neither can be
      // preferred. Entries not above `current` never get this far.
      if (order == 0) return fail(messages::ambiguous);
      if (order < 0) continue;
    }
    best = Candidate{name, std::move(*version), entry.bytes, digest};
  }
  if (best) return Newer{std::move(*best)};
  if (matched) return Current{};
  return Unavailable{};
}

}  // namespace orvel::updates
