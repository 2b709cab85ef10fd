// Sync with the account server: the account refresh, the list operations
// the workspace plans, one sync of everything, and the supervisor that
// runs it in the background and keeps the live-update streams.
#ifndef ORVEL_RUNTIME_SYNC_H_
#define ORVEL_RUNTIME_SYNC_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "account/identity.h"
#include "records/json.h"
#include "runtime/exchange.h"
#include "base/fail.h"

namespace orvel::runtime {

// The background's clocks: the quiet wait between syncs, the pause before
// a live-update stream connects again, and the rest of a list the server
// refused before it is asked for again. Tests shorten them to watch these
// rhythms in moments rather than minutes.
struct Clocks {
  std::chrono::milliseconds quiet_cycle{30000};
  std::chrono::milliseconds reconnect{3000};
  std::chrono::milliseconds refusal_pause{300000};
};
Clocks clocks();
void set_clocks(const Clocks& clocks);

// Sends a queued statistics preference, then reads the profile and the
// directory into the workspace; none when no account is connected.
Result<std::optional<account::AccountIdentity>> refresh_account(const Site& site,
                                                                                    std::stop_token stop = {});
// The list operations the workspace wants now.
Result<std::vector<json::Value>> plans(const Site& site);
// One list operation against the server.
Result<void> sync_list(const Site& site, const json::Value& operation, std::stop_token stop = {});

// One whole sync under the hub's sync lock.
Result<void> sync_all(const Site& site, std::stop_token stop = {});
// The same for a caller that holds the lock.
Result<void> sync_all_locked(const Site& site, std::stop_token stop = {});

// The supervisor of a started workspace, as its slot in the hub keeps it:
// a sync at once and after every wake-up of the hub or 30 quiet seconds,
// and one live-update stream per route.
SupervisorTask start_supervisor(const Site& site, std::uint64_t generation);

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_SYNC_H_
