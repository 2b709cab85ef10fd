/*
 * Derives the wanted event streams from the workspace and runs each as a task of its own. A route
 * is a copy taken at one moment, so the running stream gets a hook that compares it with the
 * workspace again. Announcements wake the hub, while failures are only written to its statuses.
 */
#include "runtime/events.h"

#include "account/list_status.h"
#include "account/messages.h"
#include "net/event_stream.h"
#include "base/fail.h"
#include "runtime/messages.h"
#include "runtime/sync.h"

namespace orvel::runtime {

using workspace::Workspace;

// Each route carries a copy of the identity, so a changed identity makes it unequal to the route
// of a stream already running. An account with two lists, one of them active, gives two routes.
Result<std::vector<Route>> routes(const Site& site) {
  return in_workspace(site, [](Workspace& w, std::int64_t) -> Result<std::vector<Route>> {
    std::vector<Route> wanted;
    const auto& identity = w.account.identity;
    if (!identity) return wanted;
    wanted.push_back({*identity, std::nullopt});
    for (const auto& list : w.lists)
      if (account::list_active(w.account, list.id)) wanted.push_back({*identity, list.id});
    return wanted;
  });
}

std::string stream_status_key(const Route& route) { return "live:" + route.list_id.value_or("account"); }

namespace {

// Whether the workspace still holds the route's identity and, for a list,
// its active binding.
Result<void> check_route(const Site& site, const Route& route) {
  return in_workspace(site, [&](Workspace& w, std::int64_t) -> Result<void> {
    const auto& identity = w.account.identity;
    if (!identity || *identity != route.identity || route.identity.environment != w.environment)
      return fail(account::msg::kConnectionChanged);
    if (route.list_id && !account::list_active(w.account, *route.list_id)) return fail(kListDisconnected);
    return {};
  });
}

// The hooks refer to locals and parameters of this function, which stay alive because
// run_event_stream is called, not spawned, here.
void follow(const Site& site, const Route& route, std::stop_token stop) {
  std::string path = route.list_id ? "/api/lists/" + *route.list_id + "/events" : "/api/account/events";
  net::Request request =
      server_request("GET", route.identity.environment, path, &route.identity.token, std::chrono::milliseconds(0));
  request.headers.push_back("Accept: text/event-stream");
  const std::string key = stream_status_key(route);
  Hub& hub = *site.hub;
  net::EventStreamHooks hooks{
      .active = [&hub] { return hub.active.load(); },
      .client = [] { return net::Client::shared(); },
      .refused = [&](int status) { return refused_status(site, route.identity, status); },
      .check = [&] { return check_route(site, route); },
      .announce = [&hub] { hub.wake.notify(); },
      .failed =
          [&](const std::string& sentence) {
            // The statuses are shared with other threads, so they are written under their mutex.
            std::lock_guard lock(hub.status_mutex);
            hub.statuses[key] = SyncStatus{"error", sentence};
          },
  };
  net::run_event_stream(request, hooks, stop, clocks().reconnect);
}

}  // namespace

EventStream start_stream(const Site& site, const Route& route) {
  // Without an executor the stream counts as ended, and the next cycle
  // tries again.
  auto executor = net::shared_executor();
  if (!executor) return {route, net::Task()};
  // `site` and `route` are captured by value because the task can outlast the caller's objects;
  // the copied site also keeps the hub alive.
  return {route, (*executor)->spawn([site, route](std::stop_token stop) { follow(site, route, stop); })};
}

}  // namespace orvel::runtime
