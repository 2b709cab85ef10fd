/*
 * Pairs the making of a request with the later check on its answer: account_request copies four
 * values from the state and environment, and check_account_request compares the same four.
 */
#include "account/request.h"

#include "account/messages.h"
#include "account/state.h"
#include "base/fail.h"

namespace orvel::account {

AccountRequest account_request(const AccountState& state, Environment environment) {
  AccountRequest r;
  r.accessGeneration = state.accessGeneration;
  r.identity = state.identity;
  r.attempt = state.attempt;
  r.authorised = state.identity.has_value();
  r.environment = environment;
  return r;
}

Result<void> check_account_request(const AccountState& state, Environment environment,
                                                       const AccountRequest& request) {
  // One differing value is enough to refuse; an identity that was absent and is now held counts as
  // a difference.
  if (request.environment != environment || request.identity != state.identity || request.attempt != state.attempt ||
      request.accessGeneration != state.accessGeneration)
    return fail(msg::kConnectionChanged);
  return {};
}

}  // namespace orvel::account
