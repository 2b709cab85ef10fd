/*
 * Serves assistants over HTTP and joins the assistant library to the server's accounts and lists.
 * assistant_answer picks by path: the endpoint, which checks the token and then lets the library
 * work on the account's lists, the metadata documents, or registration and token requests. The
 * handlers in the api namespace are the device's side, where a person inspects, approves, denies
 * or removes a client. Library code reports store failures as values, and these are turned into
 * StorageFault so that the request rolls back, while other refusals may keep what they wrote.
 */
#include "server/assistant.h"

#include <array>

#include "assistant/messages.h"
#include "server/assistant_store.h"
#include "server/form.h"
#include "server/limits.h"
#include "base/fail.h"

namespace orvel::server {
namespace {

namespace oauth = assistant::oauth;

constexpr std::string_view kEndpoint = "/mcp";
constexpr std::string_view kRegister = "/register";
constexpr std::string_view kToken = "/token";
constexpr std::string_view kServerMetadata = "/.well-known/oauth-authorization-server";
constexpr std::string_view kResourceMetadata = "/.well-known/oauth-protected-resource";
// Clients also look the resource's document up under its path.
constexpr std::string_view kResourceMetadataOfEndpoint = "/.well-known/oauth-protected-resource/mcp";

http::Response json_reply(int status, const json::Value& body) {
  // Tokens and codes must not stay in any cache.
  return {status, "application/json", body.dump(), {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}}};
}

http::Response method_refused(std::string_view allowed) {
  http::Response refused = api::refusal(405);
  refused.headers.emplace_back("Allow", std::string(allowed));
  return refused;
}

// The library keeps its writes when it refuses (a replayed code ends its
// grant); only a failing store rolls the request back.
http::Response kept(api::Call& call, http::Response response) {
  call.keep_refusal = response.status != 500;
  return response;
}

// The view returned points into holder, which must outlive it. An empty header counts as absent.
std::optional<std::string_view> header(const http::Request& request, std::string_view name,
                                       std::string& holder) {
  holder = request.header(name);
  if (holder.empty()) return std::nullopt;
  return std::string_view(holder);
}

// The lists of one account as this request's transaction sees them. A
// failing statement is answered as a sentence and remembered, so the
// request still rolls back.
class AccountLists final : public assistant::Library {
 public:
  AccountLists(api::Call& call, std::string account) : call_(call), account_(std::move(account)) {}

  // The ids and the documents come from the same transaction. One list that does not load fails
  // the whole call.
  Result<std::vector<document::Document>> lists() override {
    try {
      std::vector<document::Document> docs;
      for (const auto& id : api::reached_lists(call_, account_)) {
        auto row = call_.db.row("SELECT document FROM lists WHERE id = ?", {id});
        if (row) docs.push_back(api::stored_list(*row, 0));
      }
      return docs;
    } catch (const api::StorageFault& fault) {
      fault_ = fault;
      return std::unexpected(fault.sentence);
    }
  }

  // Stores the changed document only if the list still has the heads the caller started from. If
  // base is [a] and another change has moved the stored heads to [b], the answer is false and
  // nothing is written. A list the account no longer reaches gives false as well.
  Result<bool> replace(std::string_view list_id, const std::vector<std::string>& base,
                                           const document::Document& changed) override {
    try {
      std::string id(list_id);
      if (!api::reached_lists(call_, account_).contains(id)) return false;
      auto row = call_.db.row("SELECT document FROM lists WHERE id = ?", {id});
      if (!row || api::stored_list(*row, 0).heads() != base) return false;
      api::save_list(call_, id, changed);
      call_.list_changed(id);
      // Saving can change the name or colour, which profiles show, so the accounts are woken
      // besides the list's own stream.
      for (const auto& account : api::sharers(call_, id)) call_.account_changed(account);
      return true;
    } catch (const api::StorageFault& fault) {
      fault_ = fault;
      return std::unexpected(fault.sentence);
    }
  }

  // To be called after the library returns: it may have turned the error sentence into an ordinary
  // answer, and without this the request would not roll back.
  void rethrow() const {
    if (fault_) throw *fault_;
  }

 private:
  api::Call& call_;
  std::string account_;
  // The last failure caught by lists or replace.
  std::optional<api::StorageFault> fault_;
};

http::Response unauthorised(const oauth::Endpoints& at, bool invalid) {
  http::Response refused = api::refusal(401);
  refused.headers.emplace_back("WWW-Authenticate", oauth::bearer_challenge(at, invalid));
  return refused;
}

http::Answer endpoint(api::Call& call, assistant::Sessions& sessions, const oauth::Endpoints& at) {
  const http::Request& request = call.request;
  if (request.method != "POST" && request.method != "DELETE") return method_refused("POST, DELETE");
  // A page of another site must not reach the endpoint through a browser.
  if (std::string from = request.header("Origin"); !from.empty() && from != at.issuer) return api::refusal(403);
  std::string authorization = request.header("Authorization");
  // The second argument tells the two cases apart in the challenge: false when no bearer token was
  // sent, true when one was sent and refused.
  if (!authorization.starts_with("Bearer ")) return unauthorised(at, false);
  AssistantStore store(call.db.transaction(), call.now);
  auto caller = oauth::verify(store, std::string_view(authorization).substr(7), call.now);
  // verify has three outcomes: an error is a store failure, an empty value an unaccepted token,
  // and a value the caller.
  if (!caller) throw api::StorageFault{caller.error()};
  // A disabled account's assistants are locked out with its devices.
  if (!*caller || !call.db.row("SELECT 1 FROM accounts WHERE id = ? AND disabled = 0", {(*caller)->account_id}))
    return unauthorised(at, true);

  AccountLists lists(call, (*caller)->account_id);
  assistant::Endpoint served{sessions, lists, "UTC", ORVEL_VERSION};
  // Declared out here because the session view has to stay valid through the exchange.
  std::string session_holder, version_holder;
  auto session = header(request, "Mcp-Session-Id", session_holder);
  assistant::Exchange exchange =
      request.method == "POST"
          ? assistant::post(served, **caller, session, header(request, "MCP-Protocol-Version", version_holder),
                            request.body, call.now)
          : assistant::end(served, **caller, session);
  lists.rethrow();
  http::Response response{exchange.status, exchange.body ? "application/json" : "", exchange.body.value_or(""), {}};
  if (exchange.session_id) response.headers.emplace_back("Mcp-Session-Id", *exchange.session_id);
  return response;
}

}  // namespace

oauth::Endpoints assistant_endpoints(const ServiceOptions& options) { return {options.origin}; }

// Exact matches only. A path added here needs its own branch in assistant_answer, where whatever
// is left after the tests is treated as a token request.
bool assistant_path(std::string_view path) {
  static constexpr std::array kPaths = {kEndpoint, kRegister, kToken, kServerMetadata, kResourceMetadata,
                                        kResourceMetadataOfEndpoint};
  return std::ranges::find(kPaths, path) != kPaths.end();
}

http::Answer assistant_answer(api::Call& call, assistant::Sessions& sessions) {
  const http::Request& request = call.request;
  const auto path = request.path();
  const oauth::Endpoints at = assistant_endpoints(call.options);
  if (path == kEndpoint) return endpoint(call, sessions, at);
  if (path == kServerMetadata || path == kResourceMetadata || path == kResourceMetadataOfEndpoint) {
    if (request.method != "GET") return method_refused("GET");
    return api::json_answer(path == kServerMetadata ? oauth::authorization_server_metadata(at)
                                                    : oauth::protected_resource_metadata(at));
  }
  if (request.method != "POST") return method_refused("POST");
  AssistantStore store(call.db.transaction(), call.now);
  Result<oauth::Reply> reply;
  if (path == kRegister) {
    auto metadata = json::parse(request.body);
    // Refused before the library has written anything, so there is nothing to keep.
    if (!metadata || !metadata->is_object())
      return json_reply(400, {{"error", "invalid_client_metadata"},
                              {"error_description", std::string(assistant::messages::kBadRegistration)}});
    reply = oauth::register_client(store, *metadata, call.now);
  } else {
    // Token requests arrive form-encoded, unlike the JSON of registration.
    Fields fields = form_fields(request.body);
    reply = oauth::token(store, fields, call.now);
  }
  // A missing reply is a store failure; a refusal by the library is a reply with its own status
  // and goes through kept.
  if (!reply) throw api::StorageFault{reply.error()};
  return kept(call, json_reply(reply->status, reply->body));
}

namespace api {
namespace {

http::Answer failed(Call& call, const oauth::Failed& failure) {
  // The throw rolls everything back. Other refusals set keep_refusal so that what the library
  // wrote on the way is stored.
  if (failure.status == 500) throw StorageFault{failure.sentence};
  call.keep_refusal = true;
  return http::Response{failure.status, "application/json",
                        json::Value{{"error", std::string(http::reason(failure.status))}, {"message", failure.sentence}}.dump(),
                        {}};
}

}  // namespace

http::Answer assistant_inspect(Call& call) {
  AssistantStore store(call.db.transaction(), call.now);
  auto preview = oauth::inspect(store, call.text("code"), call.now);
  if (!preview) return failed(call, preview.error());
  return json_answer(account::assistant_preview_value(*preview));
}

http::Answer assistant_approve(Call& call) {
  AssistantStore store(call.db.transaction(), call.now);
  // The account comes from the calling device, not from the request body.
  if (auto done = oauth::approve(store, call.text("code"), call.account_id, call.now); !done)
    return failed(call, done.error());
  return json_answer({{"approved", true}});
}

http::Answer assistant_deny(Call& call) {
  AssistantStore store(call.db.transaction(), call.now);
  if (auto done = oauth::deny(store, call.text("code"), call.now); !done) return failed(call, done.error());
  return json_answer({{"denied", true}});
}

http::Answer integrations_list(Call& call) {
  AssistantStore store(call.db.transaction(), call.now);
  auto clients = oauth::integrations(store, call.account_id);
  if (!clients) throw StorageFault{clients.error()};
  return json_answer(*clients);
}

http::Answer integration_remove(Call& call) {
  AssistantStore store(call.db.transaction(), call.now);
  if (auto done = oauth::revoke(store, call.account_id, call.captures.at(0)); !done) return failed(call, done.error());
  return json_answer(json::Value::object());
}

}  // namespace api
}  // namespace orvel::server
