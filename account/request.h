// One prepared request to the account server, or a local answer in its
// place, with a copy of the account state it was made from.
#ifndef ORVEL_ACCOUNT_REQUEST_H_
#define ORVEL_ACCOUNT_REQUEST_H_

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "account/identity.h"
#include "account/sharing.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::account {

struct AccountRequest {
  // The snapshot the stale-answer guard compares: accessGeneration,
  // identity, attempt and environment.
  std::string accessGeneration;
  std::string method = "GET";
  // Under the origin text of `environment`, beginning with "/".
  std::string path = "/api/account";
  std::optional<AccountIdentity> identity;
  std::optional<std::string> attempt;
  // null: no body is sent.
  json::Value body;
  // When present the runtime answers with it and sends nothing.
  std::optional<json::Value> reply;
  // Whether the token of `identity` goes with the request.
  bool authorised = false;
  Environment environment = Environment::production;

  bool operator==(const AccountRequest&) const = default;
};

struct AccountState;

// Where new random identifiers come from (the workspace's new_id): a
// canonical version 4 UUID, or the sentence of a failed random source.
using NewId = std::function<Result<std::string>()>;

// The request every prepared request starts from: GET "/api/account" with
// copies of the environment, identity, attempt and access generation,
// authorised exactly when an identity is held.
AccountRequest account_request(const AccountState& state, Environment environment);

// Whether the state still matches the snapshot the request was made from;
// else "The account connection changed. The old response was ignored.".
Result<void> check_account_request(const AccountState& state, Environment environment,
                                                       const AccountRequest& request);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_REQUEST_H_
