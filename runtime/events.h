// Live updates: one event stream per route (the account, and each list
// whose binding is active), owned by the sync supervisor. A stream only
// wakes the supervisor when the server announces a change.
#ifndef ORVEL_RUNTIME_EVENTS_H_
#define ORVEL_RUNTIME_EVENTS_H_

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "account/identity.h"
#include "net/executor.h"
#include "runtime/exchange.h"
#include "base/fail.h"

namespace orvel::runtime {

struct Route {
  account::AccountIdentity identity;
  // None for the account's own stream.
  std::optional<std::string> list_id;

  bool operator==(const Route&) const = default;
};

// A running stream; dropping it stops it.
struct EventStream {
  Route route;
  net::Task task;
};

// The workspace's routes now: none without an account, else the account's
// first, then each active list's in the workspace's order.
Result<std::vector<Route>> routes(const Site& site);

// Starts the stream of `route` as a task on the shared executor.
EventStream start_stream(const Site& site, const Route& route);

// Where a stream's failures are recorded: apart from the keys a sync
// writes, and without waking anyone, so a stream that keeps failing never
// sets off syncs.
std::string stream_status_key(const Route& route);

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_EVENTS_H_
