// Requests to the account server: the status table, one account request,
// and one account command with what the page gets back.
#include <utility>

#include "account/messages.h"
#include "base/utf8.h"
#include "flows/account_flows.h"
#include "base/fail.h"
#include "runtime/exchange.h"
#include "runtime/messages.h"
#include "runtime/sync.h"

namespace orvel::runtime {

using account::AccountIdentity;
using account::AccountRequest;
using workspace::Workspace;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A null `token` sends no Authorization header; otherwise it is read only during this call.
net::Request server_request(std::string method, Environment environment, std::string_view path,
                            const std::string* token, std::chrono::milliseconds timeout) {
  net::Request request;
  request.method = std::move(method);
  request.url = std::string(sharing::origin_text(environment)) + std::string(path);
  if (token) request.headers.push_back("Authorization: Bearer " + *token);
  request.timeout = timeout;
  return request;
}

namespace {

// 410 shares the sentence of 404, and a status without a case, such as 500, gets the general one.
std::string_view status_sentence(int status) {
  switch (status) {
    case 400: return kStatus400;
    case 401: return kStatus401;
    case 403: return kStatus403;
    case 404:
    case 410: return kStatus404;
    case 409: return kStatus409;
    case 413: return kStatus413;
    case 429: return kStatus429;
    default: return kStatusOther;
  }
}

bool success(int status) { return status >= 200 && status <= 299; }

}  // namespace

// Callers pass no identity for a request sent without a token, so a 401 to it leaves the account
// in place.
std::string refused_status(const Site& site, const std::optional<AccountIdentity>& identity, int status) {
  if (identity && status == 401) {
    // Whatever became of the identity meanwhile, the answer stays the 401.
    (void)in_workspace(site, [&](Workspace& w, std::int64_t) { return flows::forget_account(w, *identity); });
  }
  return std::string(status_sentence(status));
}

// The body is read only after a success status; what a refusal carries in its body is not looked
// at.
Result<std::string> account_response(const Site& site,
                                                         const std::optional<AccountIdentity>& identity, int status,
                                                         net::Exchange& exchange, std::size_t limit,
                                                         std::stop_token stop) {
  if (!success(status)) return std::unexpected(refused_status(site, identity, status));
  return net::response_bytes(exchange, limit, stop);
}

// Runs as separate transactions, one before sending and one after the answer, with none held
// during the exchange. The workspace can therefore change while the server works, which is why the
// request is handed over again together with its answer.
Result<json::Value> run_account_request(const Site& site, const AccountRequest& request) {
  if (auto fresh = in_workspace(site, [&](Workspace& w, std::int64_t) { return flows::check_account_request(w, request); });
      !fresh)
    return pass(std::move(fresh));
  if (!net::valid_method(request.method)) return fail(kAccountRequestInvalid);
  auto http = net::Client::shared();
  if (!http) return pass(http);
  // Points into `request`, which outlives the exchange; it stays null for a request that is not
  // authorised.
  const std::string* token = nullptr;
  if (request.authorised) {
    if (!request.identity) return fail(kNoIdentity);
    token = &request.identity->token;
  }
  net::Request wire =
      server_request(request.method, request.environment, request.path, token, std::chrono::seconds(20));
  if (!request.body.is_null()) {
    wire.headers.push_back("Content-Type: application/json");
    wire.body = json::dump(request.body);
  }
  auto exchange = (*http)->open(wire);
  // A connection that does not open and one that fails before its status arrives end in the same
  // sentence.
  auto status = exchange ? exchange->status() : std::expected<int, net::Failure>(pass(exchange));
  if (!status) return fail(kServerUnavailable);
  // A 401 to an authorised request is left to account_response, which forgets the identity. Other
  // refusals, a 409 for example, are first recorded through reject_account and then turned into
  // their sentence below; if the recording fails, its error is returned instead.
  if (!success(*status) && !(*status == 401 && request.authorised)) {
    auto code = static_cast<std::uint16_t>(*status);
    if (auto rejected = in_workspace(site, [&](Workspace& w, std::int64_t) { return flows::reject_account(w, request, code); });
        !rejected)
      return pass(std::move(rejected));
  }
  // A request can carry an identity without being authorised, so it counts as the bearer only when
  // its token was sent.
  std::optional<AccountIdentity> bearer = request.authorised ? request.identity : std::nullopt;
  auto body = account_response(site, bearer, *status, *exchange, kAccountAnswerLimit);
  if (!body) return pass(std::move(body));
  if (!crdt::valid_utf8(*body)) return fail(kAccountResponseInvalid);
  // `now` is the time the answer is applied, not the time the request was prepared.
  return in_workspace(site, [&](Workspace& w, std::int64_t now) { return flows::accept_account(w, request, *body, now); });
}

namespace {

Result<json::Value> account_view(const Site& site) {
  return in_workspace(site, [](Workspace& w, std::int64_t) -> Result<json::Value> {
    return flows::account_profile(w);
  });
}

// After revoking an assistant: the request for the fresh list of them,
// while the workspace still holds the identity the revocation went with.
Result<AccountRequest> clients_request(const Site& site, const AccountRequest& revocation) {
  if (!revocation.identity) return fail(kNoIdentity);
  return in_workspace(site, [&](Workspace& w, std::int64_t now) -> Result<AccountRequest> {
    // Another transaction may have switched account or environment since the revocation was
    // answered, so both are compared before a new request is made.
    const auto& held = w.account.identity;
    if (!held || *held != *revocation.identity || held->environment != w.environment)
      return fail(account::msg::kConnectionChanged);
    return flows::prepare_account(w, R"({"op":"mcp_clients"})", now);
  });
}

}  // namespace

Result<json::Value> account_command(const Site& site, std::int64_t now,
                                                        const Result<flows::AccountCommand>& command,
                                                        std::string_view op, std::optional<AccountRequest> prepared) {
  // Held to the end, across the server exchanges and the sync, so account commands on one hub run
  // one after another.
  std::lock_guard held(site.hub->sync_lock);
  if (!prepared) {
    auto made = in_workspace(site, now, [&](Workspace& w, std::int64_t at) {
      return flows::prepare_account_command(w, command, at);
    });
    if (!made) return pass(std::move(made));
    // Some commands are answered from the workspace alone and send nothing.
    if (made->reply) return *made->reply;
    prepared = std::move(*made);
  }
  AccountRequest request = std::move(*prepared);
  // Both flags are taken now because `request` may be replaced further down.
  const bool preferences = request.path == "/api/account/preferences";
  const bool status_read = request.method == "GET" && request.path == "/api/account";

  auto value = run_account_request(site, request);
  // When these two fail, the page gets the profile the workspace holds and the error is dropped;
  // other commands pass the error on.
  if (!value) return preferences || status_read ? account_view(site) : value;
  if (preferences || op.starts_with("account_pair_")) return value;

  if (request.method == "DELETE" && request.path.starts_with("/api/account/integrations/")) {
    auto clients = clients_request(site, request);
    if (!clients) return pass(std::move(clients));
    // The revocation has already been applied here, so an error from this point means only that
    // the fresh list could not be had.
    value = run_account_request(site, *clients);
    if (!value) return value;
    // The path tests below then judge the list request and not the revocation.
    request = std::move(*clients);
  }
  if (request.path.starts_with("/api/mcp/") || request.path == "/api/account/integrations") return value;

  // A value that is no object, or lacks the key, counts as no match.
  auto has = [&](std::string_view key, std::string_view text_value) {
    return value->is_object() && value->contains(key) && (*value)[key] == text_value;
  };
  if (has("status", "pending") || request.path == "/api/connect") return value;

  // The outcome is recorded in the hub either way, and a success clears the earlier error. An
  // approval or an invitation link is returned even if the sync failed, since the profile would
  // not carry that answer; a status read still gets the profile, and the remaining commands report
  // the sync error.
  auto synced = sync_all_locked(site);
  set_status(*site.hub, std::string(kAccountStatus), synced ? std::nullopt : std::optional(synced.error()));
  if (has("status", "approved") || (value->is_object() && value->contains("invitationUrl"))) return value;
  if (status_read || synced) return account_view(site);
  return pass(std::move(synced));
}

}  // namespace orvel::runtime
