// Anonymous usage statistics, the statistics preference and the switch of
// account server. These operate on the workspace's account state and its
// environment; the workspace calls them with its own.
#ifndef ORVEL_ACCOUNT_STATISTICS_H_
#define ORVEL_ACCOUNT_STATISTICS_H_

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account/request.h"
#include "account/state.h"
#include "account/usage.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::account {

// Largest account or usage command text, in bytes.
inline constexpr std::size_t kMaxCommandBytes = 1048576;
inline constexpr std::string_view kStatisticsPath = "/api/statistics/events";
inline constexpr std::string_view kPreferencesPath = "/api/account/preferences";

// No preference change pending, and: not connected with local statistics
// on, or connected with a profile whose "anonymousStats" is true.
bool statistics_on(const AccountState& state);

// {"enabled", "known", "pending"} for the page's snapshot.
json::Value statistics_preference(const AccountState& state);

// POST of {"event"} to the statistics path while statistics are on, else
// the local answer {"queued": false}. Events are anonymous: the request
// carries the identity snapshot for the guard but is never authorised.
AccountRequest event_request(const AccountState& state, Environment environment, UsageEvent event);

// The request for a page's "usage_event" command text.
Result<AccountRequest> usage_request(const AccountState& state, Environment environment,
                                                         std::string_view text);

// Whether a queued event may still be sent: statistics on, and the same
// identity, environment and access generation as when it was made.
Result<void> check_usage_request(const AccountState& state, Environment environment,
                                                     const AccountRequest& request);

// The request that sends a pending preference; none when nothing is
// pending or no identity is held.
std::optional<AccountRequest> pending_preferences(const AccountState& state, Environment environment);

// Switches `environment` to `next`, only while disconnected: renews the
// access generation and drops the pending connection and attempt. Bindings,
// profile and directory stay.
Result<void> change_account_environment(AccountState& state, Environment& environment,
                                                            Environment next, const NewId& new_id);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_STATISTICS_H_
