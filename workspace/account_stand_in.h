// STAND-IN for the account records, until the account library lands.
//
// The workspace file's "account" key is an `AccountState`, owned by the
// account records. Until that library is merged, this header gives the
// workspace what it needs of it: the server `Environment`, the list
// identity check and an `AccountState` that keeps the object's compact
// text (keys in byte order) (it must be an object; the fresh state when absent). Swap
// it for the real header and delete this file; the call sites use only
// the names below.
#ifndef ORVEL_WORKSPACE_ACCOUNT_STAND_IN_H_
#define ORVEL_WORKSPACE_ACCOUNT_STAND_IN_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orvel {

enum class Environment { production, local };

std::string_view name(Environment value);
std::expected<Environment, std::string> read_environment(const json::Value& value);

namespace sharing {
inline constexpr std::string_view kInvalidListId = "The list identity is invalid.";
inline constexpr std::string_view kNonCanonicalListId = "Use a canonical non-nil list UUID.";
// A canonical lowercase hyphenated non-nil UUID.
std::expected<void, std::string> validate_list_id(std::string_view text);
}  // namespace sharing

struct AccountState {
  // The compact text of the object as read (or the fresh state's).
  std::string text = std::string(kFreshText);

  static constexpr std::string_view kFreshText =
      R"({"accessGeneration":"","attempt":null,"directory":null,"identity":null,"links":{},)"
      R"("pending":null,"pendingStats":null,"profile":null,"statsDisabledLocally":false})";

  // The stand-in knows no identity, so a snapshot cursor carries none.
  std::optional<std::string> account_id() const { return std::nullopt; }
  std::optional<std::string> device_id() const { return std::nullopt; }

  static std::expected<AccountState, std::string> from_json(const json::Value& value);
  void write(json::Writer& out) const { out.raw(text); }
  std::expected<void, std::string> validate(Environment) const { return {}; }

  bool operator==(const AccountState&) const = default;
};

}  // namespace orvel

#endif  // ORVEL_WORKSPACE_ACCOUNT_STAND_IN_H_
