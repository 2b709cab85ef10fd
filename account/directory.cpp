/*
 * Turns the stored Base64 text into document bytes and back, and opens such bytes as one account's
 * directory. Stored text goes through decode_directory and then load, which checks the bytes
 * before and after building the CRDT document and hands out an object only when validate has
 * passed. list_ids, anonymous_stats and validate read their flags through boolean(), so a value of
 * the wrong type gives the same error in each.
 */
#include "account/directory.h"

#include <sodium.h>

#include "account/messages.h"
#include "account/sharing.h"
#include "list/wire.h"
#include "base/fail.h"

namespace orvel::account {

namespace {
constexpr std::string_view kAccountKey = "account";
constexpr std::string_view kStatsKey = "anonymousStats";
}  // namespace

// The length limit is a first bound, not the exact one: 699052 characters without padding decode
// to 524289 bytes, one over kMaxDirectoryBytes. That passes here and is refused by load.
Result<std::vector<std::uint8_t>> decode_directory(std::string_view text) {
  if (text.size() > kMaxDirectoryChars) return fail(msg::kDirectoryTooLarge);
  // libsodium 1.0.18 reads some bytes above 0x7F as alphabet characters,
  // so the alphabet is checked here first.
  for (char c : text) {
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!alphabet) return fail(msg::kDirectoryBase64);
  }
  // Room for the longest result: 8 characters reserve 9 bytes and decode to at most 6. The extra 3
  // cover a length that is not a multiple of 4, and the buffer is cut to the written size
  // afterwards.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  // libsodium insists on the padding and on zero left-over bits.
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                             sodium_base64_VARIANT_ORIGINAL);
  // Given an end pointer, libsodium reports success even when it stops early. QQ==QQ== yields one
  // byte and leaves end after the fourth character, so comparing end with the end of the text is
  // what refuses it.
  if (rc != 0 || end != text.data() + text.size()) return fail(msg::kDirectoryBase64);
  out.resize(written);
  return out;
}

std::string encode_directory(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

Result<AccountDirectory> AccountDirectory::load(std::string_view account_id,
                                                                   std::span<const std::uint8_t> bytes) {
  if (auto ok = sharing::validate_list_id(account_id); !ok) return pass(std::move(ok));
  if (bytes.size() > kMaxDirectoryBytes) return fail(msg::kDirectoryStorage);
  // Size and preflight come before Document::load, so bytes that fail either are never built into
  // a document.
  if (auto ok = wire::preflight(bytes); !ok) return pass(std::move(ok));
  auto doc = crdt::Document::load(bytes);
  if (!doc) return pass(std::move(doc));
  AccountDirectory directory(std::move(*doc));
  if (auto ok = directory.validate(account_id); !ok) return pass(std::move(ok));
  return directory;
}

Result<void> AccountDirectory::validate(std::string_view account_id) const {
  // With concurrent values this compares the current one; the conflict
  // itself is refused below.
  auto account = doc_.get(crdt::kRoot, kAccountKey);
  const std::string* text = nullptr;
  if (account) {
    if (const auto* scalar = std::get_if<crdt::ScalarValue>(&account->value.content))
      text = std::get_if<std::string>(scalar);
  }
  // A missing account key, a value that is not text and another account's id end in the same
  // error.
  if (!text || *text != account_id) return fail(msg::kDirectoryOtherAccount);
  // Must stay outside the loop, which visits just the keys that exist: a missing preference would
  // otherwise go unnoticed.
  if (auto stats = boolean(kStatsKey); !stats) return pass(std::move(stats));
  for (const auto& key : doc_.keys(crdt::kRoot)) {
    // Stands before the known keys are skipped, so concurrent values are refused for the account
    // and statistics keys as well.
    if (doc_.get_all(crdt::kRoot, key).size() != 1) return fail(msg::kDirectoryConflict);
    if (key == kAccountKey || key == kStatsKey) continue;
    if (key.size() >= kDirectoryListPrefix.size() && key.starts_with(kDirectoryListPrefix)) {
      if (auto ok = sharing::validate_list_id(std::string_view(key).substr(kDirectoryListPrefix.size())); !ok)
        return ok;
      if (auto flag = boolean(key); !flag) return pass(std::move(flag));
      continue;
    }
    return fail(msg::kDirectoryUnknown);
  }
  return {};
}

// A missing key or a value that is not a scalar counts as incomplete; a scalar of another type,
// such as text, gives the preference error.
Result<bool> AccountDirectory::boolean(std::string_view key) const {
  auto entry = doc_.get(crdt::kRoot, key);
  if (!entry) return fail(msg::kDirectoryIncomplete);
  const auto* scalar = std::get_if<crdt::ScalarValue>(&entry->value.content);
  if (!scalar) return fail(msg::kDirectoryIncomplete);
  const bool* flag = std::get_if<bool>(scalar);
  if (!flag) return fail(msg::kDirectoryPreference);
  return *flag;
}

Result<std::vector<std::string>> AccountDirectory::list_ids() const {
  std::vector<std::string> ids;
  for (const auto& key : doc_.keys(crdt::kRoot)) {
    // With <= a bare "list:" is skipped too, so no empty id can come out; "list:abc" yields "abc".
    if (key.size() <= kDirectoryListPrefix.size() || !key.starts_with(kDirectoryListPrefix)) continue;
    auto flag = boolean(key);
    if (!flag) return pass(std::move(flag));
    // An entry set to false stays in the document, but its id is left out.
    if (*flag) ids.push_back(key.substr(kDirectoryListPrefix.size()));
  }
  return ids;
}

Result<bool> AccountDirectory::anonymous_stats() const { return boolean(kStatsKey); }

}  // namespace orvel::account
