#include "account/directory.h"

#include <sodium.h>

#include "account/messages.h"
#include "account/sharing.h"
#include "core/wire.h"

namespace orvel::account {

namespace {
constexpr std::string_view kAccountKey = "account";
constexpr std::string_view kStatsKey = "anonymousStats";
}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_directory(std::string_view text) {
  if (text.size() > kMaxDirectoryChars) return std::unexpected(msg::kDirectoryTooLarge);
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  // libsodium insists on the padding and on zero left-over bits.
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                             sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || end != text.data() + text.size()) return std::unexpected(msg::kDirectoryBase64);
  out.resize(written);
  return out;
}

std::string encode_directory(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::expected<AccountDirectory, std::string> AccountDirectory::load(std::string_view account_id,
                                                                   std::span<const std::uint8_t> bytes) {
  if (auto ok = sharing::validate_list_id(account_id); !ok) return std::unexpected(std::move(ok.error()));
  if (bytes.size() > kMaxDirectoryBytes) return std::unexpected(msg::kDirectoryStorage);
  if (auto ok = wire::preflight(bytes); !ok) return std::unexpected(std::move(ok.error()));
  auto doc = crdt::Document::load(bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));
  AccountDirectory directory(std::move(*doc));
  if (auto ok = directory.validate(account_id); !ok) return std::unexpected(std::move(ok.error()));
  return directory;
}

std::expected<void, std::string> AccountDirectory::validate(std::string_view account_id) const {
  // With concurrent values this compares the current one; the conflict
  // itself is refused below.
  auto account = doc_.get(crdt::kRoot, kAccountKey);
  const std::string* text = nullptr;
  if (account) {
    if (const auto* scalar = std::get_if<crdt::ScalarValue>(&account->value.content))
      text = std::get_if<std::string>(scalar);
  }
  if (!text || *text != account_id) return std::unexpected(msg::kDirectoryOtherAccount);
  if (auto stats = boolean(kStatsKey); !stats) return std::unexpected(std::move(stats.error()));
  for (const auto& key : doc_.keys(crdt::kRoot)) {
    if (doc_.get_all(crdt::kRoot, key).size() != 1) return std::unexpected(msg::kDirectoryConflict);
    if (key == kAccountKey || key == kStatsKey) continue;
    if (key.size() >= kDirectoryListPrefix.size() && key.starts_with(kDirectoryListPrefix)) {
      if (auto ok = sharing::validate_list_id(std::string_view(key).substr(kDirectoryListPrefix.size())); !ok)
        return ok;
      if (auto flag = boolean(key); !flag) return std::unexpected(std::move(flag.error()));
      continue;
    }
    return std::unexpected(msg::kDirectoryUnknown);
  }
  return {};
}

std::expected<bool, std::string> AccountDirectory::boolean(std::string_view key) const {
  auto entry = doc_.get(crdt::kRoot, key);
  if (!entry) return std::unexpected(msg::kDirectoryIncomplete);
  const auto* scalar = std::get_if<crdt::ScalarValue>(&entry->value.content);
  if (!scalar) return std::unexpected(msg::kDirectoryIncomplete);
  const bool* flag = std::get_if<bool>(scalar);
  if (!flag) return std::unexpected(msg::kDirectoryPreference);
  return *flag;
}

std::expected<std::vector<std::string>, std::string> AccountDirectory::list_ids() const {
  std::vector<std::string> ids;
  for (const auto& key : doc_.keys(crdt::kRoot)) {
    if (key.size() <= kDirectoryListPrefix.size() || !key.starts_with(kDirectoryListPrefix)) continue;
    auto flag = boolean(key);
    if (!flag) return std::unexpected(std::move(flag.error()));
    if (*flag) ids.push_back(key.substr(kDirectoryListPrefix.size()));
  }
  return ids;
}

std::expected<bool, std::string> AccountDirectory::anonymous_stats() const { return boolean(kStatsKey); }

}  // namespace orvel::account
