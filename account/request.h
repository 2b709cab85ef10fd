// One prepared request to the account server, or a local answer in its
// place, with a copy of the account state it was made from.
#ifndef ORVEL_ACCOUNT_REQUEST_H_
#define ORVEL_ACCOUNT_REQUEST_H_

#include <optional>
#include <string>

#include "account/identity.h"
#include "account/sharing.h"
#include "core/json.h"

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

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_REQUEST_H_
