/*
 * Brings a workspace in step with the account server, once on request or over and over in a
 * supervisor. One sync holds the hub's sync lock, refreshes the account, asks the workspace for
 * its planned list operations and runs them; after a register or remove it refreshes and plans
 * once more. Requests to the server run between workspace steps, not inside them: one step copies
 * out what the request needs, and a later one applies the answer. The supervisor repeats this
 * until it is stopped or the hub's generation moves on, and matches the live-update streams to the
 * wanted routes after each sync.
 */
#include "runtime/sync.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/utf8.h"
#include "flows/account_flows.h"
#include "flows/list_sync.h"
#include "net/executor.h"
#include "base/fail.h"
#include "runtime/events.h"
#include "runtime/messages.h"
#include "workspace/records.h"

namespace orvel::runtime {

using account::AccountIdentity;
using workspace::Workspace;
using namespace std::chrono_literals;

namespace {

// Never destroyed: supervisors still running at exit read them.
std::mutex& clocks_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
// Hands out a reference to the shared value, so callers hold clocks_mutex() while they use it.
Clocks& current_clocks() {
  static Clocks* held = new Clocks;
  return *held;
}

}  // namespace

// Returns a copy, so a change made by set_clocks counts from the next reading; a wait already
// begun keeps its length.
Clocks clocks() {
  std::lock_guard lock(clocks_mutex());
  return current_clocks();
}

void set_clocks(const Clocks& clocks) {
  std::lock_guard lock(clocks_mutex());
  current_clocks() = clocks;
}

namespace {

bool success(int status) { return status >= 200 && status <= 299; }

// The span only borrows the text, which must outlive every use of it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One GET of the account's own data with the identity's token: the body,
// or `unanswered` when no answer came.
Result<std::string> read_account_data(const Site& site, const AccountIdentity& identity,
                                                          std::string_view path, std::string_view unanswered,
                                                          std::stop_token stop) {
  auto http = net::Client::shared();
  if (!http) return pass(http);
  auto exchange = (*http)->open(server_request("GET", identity.environment, path, &identity.token, 15s));
  // A failed open takes the same shape as a failed status, so one check covers both. An error
  // status from the server still counts as an answer and goes on to account_response.
  auto status = exchange ? exchange->status(stop) : std::expected<int, net::Failure>(pass(exchange));
  if (!status) return fail(unanswered);
  return account_response(site, identity, *status, *exchange, kAccountAnswerLimit, stop);
}

// How an operation's "action" becomes a request: the suffix follows "/api/lists/" and the list's
// id. For a list "abc", "download" is GET /api/lists/abc/document and "register" is PUT
// /api/lists/abc.
struct Action {
  std::string_view name;
  std::string_view method;
  std::string_view suffix;
};
constexpr Action kActions[] = {
    {"sync", "POST", "/sync"}, {"register", "PUT", ""}, {"remove", "DELETE", ""}, {"download", "GET", "/document"}};

// The pointer leads into `operation` and lives no longer than it. A missing key, a value that is
// no string and an operation that is no object all give null.
const std::string* text_of(const json::Value& operation, std::string_view key) {
  if (!operation.is_object()) return nullptr;
  auto found = operation.find(key);
  if (found == operation.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

bool has_action(const json::Value& operation, std::initializer_list<std::string_view> names) {
  const std::string* action = text_of(operation, "action");
  return action && std::ranges::find(names, *action) != names.end();
}

// Without a generation this is the empty string, so two operations that both lack one count as the
// same access.
std::string access_of(const json::Value& operation) {
  const std::string* access = text_of(operation, "accessGeneration");
  return access ? *access : std::string();
}

// Lists the server refused lately are left out for a while: they neither
// loop nor keep the others waiting.
bool resting(Hub& hub, const std::string& list_id, const json::Value& operation) {
  std::lock_guard lock(hub.refusals_mutex);
  auto found = hub.refusals.find(list_id);
  if (found == hub.refusals.end()) return false;
  // A list rests only while both hold: the same access generation and a pause not yet over. With
  // the default 300000 ms, a list refused under "a" is left out for five minutes, but an operation
  // under "b" goes out at once.
  if (found->second.access == access_of(operation) &&
      std::chrono::steady_clock::now() - found->second.at < clocks().refusal_pause)
    return true;
  hub.refusals.erase(found);
  return false;
}

void refused(Hub& hub, const std::string& list_id, const json::Value& operation) {
  std::lock_guard lock(hub.refusals_mutex);
  // Overwrites an earlier refusal, so the pause starts again from the latest one.
  hub.refusals[list_id] = Hub::Refusal{std::chrono::steady_clock::now(), access_of(operation)};
}

// One pass over the operations, at most four at once; the first failure
// in the order they ended.
Result<void> run_pass(const Site& site, const std::vector<json::Value>& operations,
                                          std::stop_token stop) {
  std::mutex mutex;
  std::optional<std::string> first_failure;
  net::run_at_most(operations.size(), 4, [&](std::size_t i) {
    const json::Value& operation = operations[i];
    const std::string* list_id = text_of(operation, "listId");
    // Returning before the status is set keeps the list's last sentence in place, and a resting
    // list does not count as a failure of the pass.
    if (list_id && resting(*site.hub, *list_id, operation)) return;
    auto done = sync_list(site, operation, stop);
    if (list_id) set_status(*site.hub, *list_id, done ? std::nullopt : std::optional(done.error()));
    std::lock_guard lock(mutex);
    // A failure does not end the pass: the remaining operations still run, and later failures show
    // only in their own list's status.
    if (!done && !first_failure) first_failure = done.error();
  });
  if (first_failure) return std::unexpected(std::move(*first_failure));
  return {};
}

}  // namespace

Result<std::optional<AccountIdentity>> refresh_account(const Site& site, std::stop_token stop) {
  auto identity = in_workspace(site, [](Workspace& w, std::int64_t)
                                         -> Result<std::optional<AccountIdentity>> {
    return w.account.identity;
  });
  // Passes on a failed read, and equally the empty success that means no account is connected.
  if (!identity || !*identity) return identity;
  auto queued = in_workspace(site, [](Workspace& w, std::int64_t)
                                       -> Result<std::optional<account::AccountRequest>> {
    return flows::pending_preferences(w);
  });
  if (!queued) return pass(std::move(queued));
  if (*queued) {
    // Sent before the profile is asked for, so the server has the preference by then. If sending
    // fails, the refresh ends here and reads nothing.
    if (auto sent = run_account_request(site, **queued); !sent) return pass(std::move(sent));
  }
  const AccountIdentity& held = **identity;
  auto profile = read_account_data(site, held, "/api/account", kServerOffline, stop);
  if (!profile) return pass(std::move(profile));
  if (!crdt::valid_utf8(*profile)) return fail(kProfileInvalid);
  if (auto ok = in_workspace(site, [&](Workspace& w, std::int64_t) { return flows::accept_profile(w, held, *profile); });
      !ok)
    return pass(std::move(ok));
  // The profile was accepted in a step of its own, so a failure from here on does not take it
  // back.
  auto directory = read_account_data(site, held, "/api/account/directory", kDirectoryUnavailable, stop);
  if (!directory) return pass(std::move(directory));
  if (auto ok = in_workspace(site, [&](Workspace& w, std::int64_t) {
        return flows::accept_directory(w, held, bytes_of(*directory));
      });
      !ok)
    return pass(std::move(ok));
  return identity;
}

Result<std::vector<json::Value>> plans(const Site& site) {
  auto plan = in_workspace(site, [](Workspace& w, std::int64_t) -> Result<json::Value> {
    return flows::sync_requests(w);
  });
  if (!plan) return pass(std::move(plan));
  if (!plan->is_array()) return std::vector<json::Value>();
  return std::vector<json::Value>(plan->begin(), plan->end());
}

Result<void> sync_list(const Site& site, const json::Value& operation, std::stop_token stop) {
  // Marking the operation as started and copying the identity share one step, so both see the same
  // workspace state. If either fails, nothing is sent.
  auto identity = in_workspace(site, [&](Workspace& w, std::int64_t) -> Result<AccountIdentity> {
    if (auto started = flows::start_list_request(w, operation); !started)
      return pass(std::move(started));
    if (!w.account.identity) return fail(kDisconnected);
    return *w.account.identity;
  });
  if (!identity) return pass(std::move(identity));
  const std::string* list_id = text_of(operation, "listId");
  if (!list_id) return fail(kListRequestInvalid);
  auto action = std::ranges::find_if(kActions, [&](const Action& a) { return has_action(operation, {a.name}); });
  if (action == std::end(kActions)) return fail(kListOperationInvalid);
  auto http = net::Client::shared();
  if (!http) return pass(http);
  net::Request request = server_request(std::string(action->method), identity->environment,
                                        "/api/lists/" + *list_id + std::string(action->suffix), &identity->token, 20s);
  // The document travels as Base64 inside the operation and as raw bytes in the request. An
  // operation without one is sent with no body.
  if (const std::string* document = text_of(operation, "document")) {
    auto bytes = workspace::base64_decode(*document);
    if (!bytes) return fail(kSavedListInvalid);
    request.body = std::string(bytes->begin(), bytes->end());
    request.headers.push_back("Content-Type: application/octet-stream");
  }
  auto exchange = (*http)->open(request);
  auto status = exchange ? exchange->status(stop) : std::expected<int, net::Failure>(pass(exchange));
  // No status means no refusal: the list does not rest and may be tried again in the next pass.
  if (!status) return fail(kSharingInterrupted);
  // A 401 concerns the token rather than this list, so it starts no pause; any other status
  // outside 200 to 299, a 503 included, does.
  if (!success(*status) && *status != 401) refused(*site.hub, *list_id, operation);
  auto body = account_response(site, *identity, *status, *exchange, kListAnswerLimit, stop);
  if (!body) {
    // One refusal is not the account's word: a proxy answering 404 would
    // detach every list. The account is read again first, and the list is
    // detached only when the account no longer lists it.
    if (*status == 403 || *status == 404 || *status == 409 || *status == 410) {
      // If the refresh fails or finds no account, the refusal stays unconfirmed and the list is
      // left as it is. Either way the caller gets the original failure. refresh_account does not
      // take the sync lock, which the running sync already holds.
      if (auto fresh = refresh_account(site, stop); fresh && *fresh) {
        (void)in_workspace(site, [&](Workspace& w, std::int64_t) { return flows::confirm_list_refusal(w, operation); });
      }
    }
    return pass(std::move(body));
  }
  return in_workspace(site, [&](Workspace& w, std::int64_t) {
    return flows::accept_list_response(w, operation, bytes_of(*body));
  });
}

Result<void> sync_all(const Site& site, std::stop_token stop) {
  std::lock_guard held(site.hub->sync_lock);
  return sync_all_locked(site, stop);
}

Result<void> sync_all_locked(const Site& site, std::stop_token stop) {
  auto identity = refresh_account(site, stop);
  if (!identity) return pass(std::move(identity));
  if (!*identity) return {};
  auto plan = plans(site);
  if (!plan) return pass(std::move(plan));
  // Noted before the first pass, because registering or removing a list can change what the
  // workspace plans next.
  bool second_pass = std::ranges::any_of(*plan, [](const json::Value& op) { return has_action(op, {"register", "remove"}); });
  auto first = run_pass(site, *plan, stop);
  if (!second_pass) return first;
  if (auto again = refresh_account(site, stop); !again) return pass(std::move(again));
  auto next = plans(site);
  if (!next) return pass(std::move(next));
  // Registers and removes are not repeated, so there are at most two passes and no loop. A failure
  // in the first pass does not prevent the second.
  std::erase_if(*next, [](const json::Value& op) { return !has_action(op, {"download", "sync"}); });
  auto second = run_pass(site, *next, stop);
  // The second pass's failure comes first; if it went well, the first pass's result stands. A
  // register that failed is thus still reported after a clean second pass.
  return second ? first : second;
}

namespace {

// Keeps one running stream per route: a stream whose route still matches
// and still runs stays; every other is replaced or dropped.
void reconcile(const Site& site, std::map<std::string, EventStream>& streams, const std::vector<Route>& wanted) {
  std::map<std::string, EventStream> kept;
  for (const Route& route : wanted) {
    // The route without a list id is kept under the empty key.
    std::string key = route.list_id.value_or("");
    auto running = streams.find(key);
    if (running != streams.end() && running->second.route == route && !running->second.task.finished()) {
      kept.emplace(key, std::move(running->second));
    } else {
      // Reached for a new key, a changed route or a finished task. The replacement starts before
      // the old stream is erased below, so the two may overlap briefly.
      kept.emplace(key, start_stream(site, route));
    }
    if (running != streams.end()) streams.erase(running);
  }
  // What is left is no longer wanted; dropping it stops it.
  streams = std::move(kept);
}

void background(const Site& site, std::uint64_t generation, std::stop_token stop) {
  Hub& hub = *site.hub;
  // Without this, a stop during the quiet wait would go unnoticed until the wait ran out.
  std::stop_callback wake_on_stop(stop, [&hub] { hub.wake.notify(); });
  std::map<std::string, EventStream> streams;
  // The generation ends a supervisor even when `active` is true again: one started at generation 1
  // leaves once a stop has made it 2, whatever a later start sets. Leaving drops `streams`, which
  // stops them.
  while (!stop.stop_requested() && hub.active && hub.generation == generation) {
    auto synced = sync_all(site, stop);
    // Keeps a sync cut short by the stop from being recorded as the account's status, and starts
    // no new streams.
    if (stop.stop_requested()) break;
    set_status(hub, std::string(kAccountStatus), synced ? std::nullopt : std::optional(synced.error()));
    // When the routes cannot be read, the running streams stay as they are.
    if (auto wanted = routes(site)) reconcile(site, streams, *wanted);
    hub.wake.wait_for(clocks().quiet_cycle);
  }
}

// Supervisors still running when the process ends are stopped before the
// statics they use go.
std::mutex& started_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Read and changed only with started_mutex() held.
std::vector<std::weak_ptr<Hub>>& started_hubs() {
  static std::vector<std::weak_ptr<Hub>> hubs;
  return hubs;
}

void stop_supervisors() {
  std::lock_guard lock(started_mutex());
  for (const auto& weak : started_hubs()) {
    auto hub = weak.lock();
    if (!hub) continue;
    hub->active = false;
    // Moved before the abort, so the supervisor's loop also ends by its own condition.
    ++hub->generation;
    std::optional<SupervisorTask> task;
    {
      std::lock_guard slot(hub->supervisor_mutex);
      // Taken out under the slot's mutex but aborted after its release, since abort waits for the
      // task and would hold up others who need the slot.
      task = std::exchange(hub->supervisor, std::nullopt);
    }
    if (task) task->abort();
  }
}

void remember_started(const std::shared_ptr<Hub>& hub) {
  static std::once_flag registered;
  std::lock_guard lock(started_mutex());
  // Made before the handler is registered, so they outlive it.
  auto& hubs = started_hubs();
  std::call_once(registered, [] { std::atexit(stop_supervisors); });
  // A weak reference, so this list keeps no hub alive. A hub started again is listed again; at
  // exit its second turn finds the slot already empty.
  hubs.push_back(hub);
}

}  // namespace

SupervisorTask start_supervisor(const Site& site, std::uint64_t generation) {
  remember_started(site.hub);
  auto executor = net::shared_executor();
  // With no executor the start still succeeds, with a task that does nothing and already counts as
  // finished.
  if (!executor) return SupervisorTask{[] {}, [] { return true; }};
  // Shared because both functions of the returned slot refer to the same task. The task holds its
  // own copy of `site`, so it does not depend on the caller's.
  auto task = std::make_shared<net::Task>(
      (*executor)->spawn([site, generation](std::stop_token stop) { background(site, generation, stop); }));
  return SupervisorTask{[task] { task->abort(); }, [task] { return task->finished(); }};
}

}  // namespace orvel::runtime
