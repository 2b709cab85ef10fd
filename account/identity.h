// This device's binding to one account: which account and device, the
// bearer token, the server environment and a generation that tells this
// binding from every earlier one.
//
// Equality (operator==, the identity's `eq`) compares all six fields byte
// for byte; a copy (`clone`) duplicates all of them. Answers to work made
// for one binding are applied only while the workspace holds an equal one.
#ifndef ORVEL_ACCOUNT_IDENTITY_H_
#define ORVEL_ACCOUNT_IDENTITY_H_

#include <expected>
#include <optional>
#include <string>

#include "account/json_source.h"
#include "account/sharing.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::account {

// Longest e-mail address a saved identity may hold, in bytes.
inline constexpr std::size_t kMaxEmailBytes = 254;

struct AccountIdentity {
  std::string accountId;
  std::string email;
  std::string deviceId;
  std::string token;
  Environment environment = Environment::production;
  std::string generation;

  bool operator==(const AccountIdentity&) const = default;
};

// null reads as no identity; an object needs exactly the six keys. No
// content rule is applied here (see AccountState::validate).
Result<std::optional<AccountIdentity>> read_identity(const JsonSource& source,
                                                                          const json::Value& value);
// The six keys in declaration order.
void write_identity(json::Writer& out, const AccountIdentity& identity);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_IDENTITY_H_
