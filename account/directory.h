// The account directory: a small CRDT document naming the account's lists
// ("list:" keys, true while the list belongs to the account) and its
// anonymous-statistics preference. It is kept in the account state as
// standard Base64 text.
#ifndef ORVEL_ACCOUNT_DIRECTORY_H_
#define ORVEL_ACCOUNT_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "base/fail.h"

namespace orvel::account {

inline constexpr std::size_t kMaxDirectoryBytes = 524288;
// The Base64 length of kMaxDirectoryBytes.
inline constexpr std::size_t kMaxDirectoryChars = 699052;
inline constexpr std::string_view kDirectoryListPrefix = "list:";

// The document bytes of the stored text (padded standard Base64).
Result<std::vector<std::uint8_t>> decode_directory(std::string_view text);
// The stored text of document bytes.
std::string encode_directory(std::span<const std::uint8_t> bytes);

class AccountDirectory {
 public:
  // Checks that the bytes are a directory of `account_id`: size, the
  // document pre-check, loading, then its root keys and their values.
  static Result<AccountDirectory> load(std::string_view account_id,
                                                          std::span<const std::uint8_t> bytes);

  // The ids whose "list:" entry is true, in the document's key order.
  Result<std::vector<std::string>> list_ids() const;
  Result<bool> anonymous_stats() const;
  // The boolean under a root key.
  Result<bool> boolean(std::string_view key) const;

 private:
  explicit AccountDirectory(crdt::Document doc) : doc_(std::move(doc)) {}
  Result<void> validate(std::string_view account_id) const;

  crdt::Document doc_;
};

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_DIRECTORY_H_
