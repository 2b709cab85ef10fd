// The account server's description of the connected account: its lists,
// devices and shares. The profile family ignores keys that are not its
// own, and has a file form (keys in declaration order) and a page form
// (a JSON value, keys in byte order) with the same keys and values.
#ifndef ORVEL_ACCOUNT_PROFILE_H_
#define ORVEL_ACCOUNT_PROFILE_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/identity.h"
#include "account/json_source.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::account {

inline constexpr std::size_t kMaxProfileLists = 4096;
inline constexpr std::size_t kMaxProfileDevices = 1024;
inline constexpr std::size_t kMaxProfileShares = 4096;

// One list the server counts as the account's.
struct ProfileList {
  std::string id;
  std::string name;
  std::string colour;
  bool owned = false;
  bool active = false;

  bool operator==(const ProfileList&) const = default;
};

// One device connected to the account.
struct ProfileDevice {
  std::string id;
  std::string name;
  std::int64_t lastSeen = 0;
  std::int64_t createdAt = 0;
  bool current = false;

  bool operator==(const ProfileDevice&) const = default;
};

// One device of an invited person within a share.
struct ShareDevice {
  std::string id;
  std::string name;
  std::int64_t lastSeen = 0;
  bool revoked = false;

  bool operator==(const ShareDevice&) const = default;
};

// One share of one of the account's lists with another person.
struct ProfileShare {
  std::string id;
  std::string listId;
  std::string listName;
  std::string email;
  bool accepted = false;
  std::int64_t createdAt = 0;
  std::vector<ShareDevice> devices;

  bool operator==(const ProfileShare&) const = default;
};

struct AccountProfile {
  std::string accountId;
  std::string email;
  bool anonymousStats = false;
  bool mcpEnabled = false;
  std::vector<ProfileList> lists;
  std::vector<ProfileDevice> devices;
  std::vector<ProfileShare> shares;

  // `AccountProfile::eq`: every field, the sequences entry by entry in order.
  bool operator==(const AccountProfile&) const = default;
};

// A profile object; "mcpEnabled" is optional (false), every other key of
// every record is required.
Result<AccountProfile> read_profile(const JsonSource& source, const json::Value& value);
// The answer body of GET "/api/account": one object, then only white space.
Result<AccountProfile> read_profile_text(std::string_view text);
// null is no profile.
Result<std::optional<AccountProfile>> read_optional_profile(const JsonSource& source,
                                                                                const json::Value& value);

// File form: compact text, keys in declaration order.
void write_profile(json::Writer& out, const AccountProfile& profile);
// Page form: a JSON value whose objects keep their keys in byte order.
json::Value profile_value(const AccountProfile& profile);
json::Value list_value(const ProfileList& list);
json::Value share_value(const ProfileShare& share);

// Whether the profile belongs to `identity` and stays within its limits,
// and its lists have valid, unique ids, names and colours.
Result<void> validate_profile(const AccountIdentity& identity, const AccountProfile& profile);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_PROFILE_H_
