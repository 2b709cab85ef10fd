/*
 * Serves the "/test/" commands and makes chosen requests fail on purpose. Commands in local touch
 * only the log and the fault rules, which a mutex guards; those in stored work on the database
 * through the caller's transaction, standing in for steps a person or an assistant would take. For
 * ordinary requests the service calls log first and then fault, which either supplies an answer,
 * asks for a slow delivery or lets the request pass. The two assistant commands belong together:
 * one leaves an approval and returns its code, the other trades that code for tokens.
 */
#include "server/test_control.h"

#include <sodium.h>

#include "assistant/oauth.h"
#include "assistant/secret.h"
#include "server/assistant_store.h"
#include "server/form.h"
#include "server/limits.h"
#include "server/secrets.h"

namespace orvel::server {
namespace {

constexpr std::string_view kDefaultEmail = "person@example.com";
// The PKCE verifier of the assistant requests made here.
constexpr std::string_view kVerifier = "test-control-verifier-0123456789-abcdefghijklmnop";

std::string s256(std::string_view verifier) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // 32 hash bytes encode to 43 characters and a NUL, which fits.
  char text[64];
  sodium_bin2base64(text, sizeof text, hash, sizeof hash, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

// The capability after "#kind=" in an account link, or "".
std::string fragment_code(std::string_view url, std::string_view kind) {
  // With kind "share" the marker is "#share=", so a link ending in "#share=abc" gives "abc".
  // Everything after the marker is taken.
  std::string marker(1, '#');
  marker.append(kind).push_back('=');
  std::size_t at = url.find(marker);
  return at == std::string_view::npos ? std::string() : std::string(url.substr(at + marker.size()));
}

}  // namespace

std::optional<http::Answer> TestControl::local(const http::Request& request) {
  auto path = request.path();
  std::lock_guard lock(mutex_);
  if (path == "/test/log") return api::json_answer(log_);
  if (path == "/test/clear") {
    // Drops the fault rules only; the log keeps its entries.
    rules_.clear();
    return api::json_answer(json::Value::object());
  }
  if (path == "/test/fail") {
    auto rule = json::parse(request.body.empty() ? "{}" : request.body);
    if (!rule || !rule->is_object()) return api::refusal(400);
    // Rules are tried in the order they were added, so an earlier one that still applies hides a
    // later one for the same path.
    rules_.push_back(*rule);
    return api::json_answer(json::Value::object());
  }
  // Not one of the in-memory commands; the service then opens a transaction and calls stored.
  return std::nullopt;
}

http::Answer TestControl::stored(api::Call& call) {
  auto path = call.request.path();
  if (path == "/test/lists") {
    json::Value ids = json::Value::array();
    for (const Row& row : call.db.rows("SELECT id FROM lists WHERE deleted = 0 ORDER BY id")) ids.push_back(row.text(0));
    return api::json_answer(ids);
  }
  if (path == "/test/feedback") {
    json::Value reports = json::Value::array();
    for (const Row& row : call.db.rows("SELECT report FROM feedback ORDER BY received_at, id")) {
      // A report that does not parse is left out rather than failing the whole answer.
      auto report = json::parse(row.text(0));
      if (report) reports.push_back(*report);
    }
    return api::json_answer(reports);
  }
  if (path == "/test/approve") {
    std::string account = api::account_for(call, call.in.value("email", std::string(kDefaultEmail)));
    // Pairing claims wait for their owner device, not for the website.
    call.db.rows(
        "UPDATE connections SET state = 'approved', account_id = ? WHERE state = 'pending' AND match_code IS NULL AND "
        "expires_at > ?",
        {account, call.now});
    return api::json_answer({{"accountId", account}});
  }
  if (path == "/test/accept") {
    std::string account = api::account_for(call, call.in.value("email", ""));
    std::string list;
    // A non-zero result is the HTTP status to refuse with, and that refusal also rolls back
    // anything account_for wrote.
    if (int refused = api::accept_invitation(call, fragment_code(call.in.value("url", ""), "share"), account, &list))
      return api::refusal(refused);
    return api::json_answer({{"listId", list}, {"accountId", account}});
  }
  if (path == "/test/assistant") {
    // As a registered assistant's authorisation request would leave it.
    AssistantStore store(call.db.transaction(), call.now);
    std::string origin = call.in.value("redirectOrigin", "https://assistant.example/");
    // The origin may come with or without its final slash; both forms give the same single-slash
    // callback.
    std::string callback = origin + (origin.ends_with('/') ? "callback" : "/callback");
    assistant::Client client{new_uuid(), call.in.value("clientName", "Test Assistant"), origin, {callback}, call.now};
    std::string code = new_capability();
    assistant::Approval approval;
    // The approval holds only the digest; the code itself leaves in the reply and must be sent
    // back to the grant command.
    approval.code = assistant::digest(code);
    approval.client_id = client.id;
    approval.redirect_uri = client.redirect_uris.front();
    // Ties the approval to kVerifier, which the grant command later presents as code_verifier.
    approval.challenge = s256(kVerifier);
    // Zero or negative seconds give an approval whose time is already up.
    approval.expires_at = call.now + call.in.value("seconds", assistant::oauth::kApprovalSeconds);
    if (!store.add_client(client) || !store.put_approval(approval)) return api::refusal(500);
    return api::json_answer({{"code", code}});
  }
  if (path == "/test/assistant/grant") {
    // The browser goes back to the assistant, which takes its tokens.
    AssistantStore store(call.db.transaction(), call.now);
    std::string code = call.in.value("code", "");
    auto approval = store.approval(assistant::digest(code));
    // The outer check is for a failed lookup, the inner one for a code with no approval; both
    // answer 404.
    if (!approval || !*approval) return api::refusal(404);
    auto back = assistant::oauth::finish(store, {call.options.origin}, code, (*approval)->account_id, call.now);
    if (!back) return api::refusal(back.error().status);
    // Takes the query part of the redirect, where the authorization code travels. Without a '?'
    // npos + 1 wraps to 0 and the whole location is parsed.
    Fields sent = form_fields(std::string_view(back->location).substr(back->location.find('?') + 1));
    // client_id and redirect_uri are repeated from the approval because the exchange has to name
    // the same ones the code was issued for.
    auto tokens = assistant::oauth::token(store,
                                          {{"grant_type", "authorization_code"},
                                           {"client_id", (*approval)->client_id},
                                           {"code", sent["code"]},
                                           {"redirect_uri", (*approval)->redirect_uri},
                                           {"code_verifier", std::string(kVerifier)}},
                                          call.now);
    // Refusing here also undoes what finish stored, since both steps share one transaction.
    if (!tokens || tokens->status != 200) return api::refusal(409);
    return api::json_answer(tokens->body);
  }
  return api::refusal(404);
}

void TestControl::log(const http::Request& request) {
  json::Value entry{{"method", request.method}, {"path", request.path()}};
  json::Value headers = json::Value::array();
  // Pairs in an array keep the order of the headers and any repeated name, which an object would
  // lose.
  for (const auto& [name, value] : request.headers) headers.push_back(json::Value::array({name, value}));
  entry["headers"] = std::move(headers);
  // JSON bodies as text; list documents only by their size.
  if (request.header("Content-Type") == "application/json") entry["body"] = request.body;
  else if (!request.body.empty()) entry["bodyBytes"] = request.body.size();
  // The entry is built before locking, so the mutex is held only for the append.
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

std::optional<http::Answer> TestControl::fault(const http::Request& request, bool& trickle,
                                               std::chrono::milliseconds& pause) {
  std::string path(request.path());
  json::Value rule;
  {
    // Finding a rule and counting it down happen under one lock, so two requests cannot both use
    // its last turn. The rule is copied, and the answer is built after the lock is released.
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find_if(rules_, [&](const json::Value& r) {
      // Fields a rule leaves out match everything: no path, suffix or method means any request,
      // and no times means without end.
      std::string method = r.value("method", "");
      return path.starts_with(r.value("path", "")) && path.ends_with(r.value("suffix", "")) &&
             (method.empty() || method == request.method) && r.value("times", -1L) != 0;
    });
    if (found == rules_.end()) return std::nullopt;
    // A rule with times 2 goes to 1, then 0, and is then passed over though it stays in the list.
    // Negative counts are never reduced.
    if (long times = found->value("times", -1L); times > 0) (*found)["times"] = times - 1;
    rule = *found;
  }
  std::string mode = rule.value("mode", "status");
  pause = std::chrono::milliseconds(rule.value("ms", 60000));
  if (mode == "trickle") {
    // No answer is given, so the service runs the real request and then slows its response by
    // pause.
    trickle = true;
    return std::nullopt;
  }
  if (mode == "stall") return http::Fault{http::Fault::Kind::Stall, pause, {}};
  if (mode == "cut") {
    // The 7 characters of the opening and 993 spaces make 1000 bytes of JSON that is never closed.
    http::Response partial{200, "application/json", "{\"cut\":" + std::string(993, ' '), {}};
    return http::Fault{http::Fault::Kind::Cut, pause, partial};
  }
  if (mode == "oversize")
    return http::Response{200, "application/json", std::string(rule.value("bytes", std::size_t{524289}), ' '), {}};
  if (mode == "redirect") return http::Response{302, "", "", {{"Location", origin_ + "/elsewhere"}}};
  // An unknown mode ends here as well as "status"; the rule can set both the status and the reply
  // text.
  return http::Response{rule.value("status", 503), "application/json",
                        rule.value("reply", std::string("{\"error\":\"refused on request\"}")), {}};
}

}  // namespace orvel::server
