/*
 * Turns account commands into requests for the server and folds the answers back into the
 * workspace. On the way out, `Preparer` picks a handler by command type; it checks the workspace,
 * changes it where needed, and fills in a method, path and body, or a ready `reply` when no
 * exchange is needed. On the way back, the request is checked against the workspace again and
 * `Applier` picks a handler by path and method. Both halves share the account's identity, pending
 * connection, attempt and access generation, and report changes through `workspace::changed`. A
 * profile has to be accepted before a directory, because the directory is compared with the
 * profile's lists.
 */
#include "flows/account_flows.h"

#include <algorithm>
#include <set>
#include <variant>

#include "base/fail.h"
#include "account/assistant.h"
#include "account/directory.h"
#include "account/json_source.h"
#include "account/list_status.h"
#include "account/messages.h"
#include "account/pairing.h"
#include "account/pending.h"
#include "account/profile.h"
#include "account/statistics.h"
#include "engine/engine.h"
#include "flows/command.h"
#include "flows/messages.h"
#include "records/text.h"
#include "records/unicode.h"

namespace orvel::flows {
namespace {

using account::AccountIdentity;
using account::JsonSource;
using json::Value;

// 512 * 1024 bytes, inclusive: a body of exactly 524288 bytes passes. `accept_account` tests it
// before parsing, and `accept_profile` tests it again because it can be called on its own.
inline constexpr std::size_t kMaxAnswerBytes = 524288;
// Counts bytes of the trimmed name, not letters: 50 two-byte letters make 100 and pass, 51 make
// 102 and fail.
inline constexpr std::size_t kMaxConnectNameBytes = 100;
inline constexpr std::size_t kMaxShareEmailBytes = 254;
// Compared as a whole string, so a preview that lists this scope together with another one is
// refused.
inline constexpr std::string_view kAssistantScope = "lists:manage";
// Bare, this is the list of assistant clients; with "/" and a grant id it is the path that revokes
// one. `Applier::run` depends on the difference.
inline constexpr std::string_view kIntegrationsPath = "/api/account/integrations";
inline constexpr std::string_view kSharesPath = "/api/account/shares";
// Ends in a slash, unlike the two paths above, so a device id is appended to it directly.
inline constexpr std::string_view kDevicesPath = "/api/account/devices/";

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Both kinds of pending connection carry `expiresAt`, so one generic lambda serves the whole
// variant.
std::int64_t expires_at(const account::PendingConnection& pending) {
  return std::visit([](const auto& p) { return p.expiresAt; }, pending);
}

// A pending connection counts until its expiry.
bool unexpired(const account::AccountState& state, std::int64_t now) {
  // The bound is strict: with `expiresAt` 1000 the connection counts at 999 and no longer at 1000.
  // An expired connection may still be stored, so testing `pending` alone is not the same
  // question.
  return state.pending && now < expires_at(*state.pending);
}

orvel::Result<std::string> fresh_id(const NewId& new_id) { return new_id(); }

// The workspace holds exactly this identity, in its current environment.
bool holds(const Workspace& w, const AccountIdentity& identity) {
  // An empty `identity` compares unequal to any value, so a signed-out workspace gives false. The
  // second test catches a workspace that has since moved to another environment.
  return w.account.identity == identity && identity.environment == w.environment;
}

// Compares the account and environment but not the device or token, so a binding still matches
// after the same account connects again under a new device id.
bool matches(const account::ListAccount& binding, const AccountIdentity& identity) {
  return binding.accountId == identity.accountId && binding.environment == identity.environment;
}

// Recognises the path `AccountPoll` builds around the connection id, for example
// "/api/connect/abc/poll". The id varies, so only the two ends can be compared.
bool is_poll(std::string_view path) { return path.starts_with("/api/connect/") && path.ends_with("/poll"); }

using json::member;

// Only a JSON `true` counts: the string "true" and the number 1 both give false.
bool is_true(const Value& answer, std::string_view key) {
  const Value& v = member(answer, key);
  return v.is_boolean() && v.get<bool>();
}

// ---- Preparing ----

class Preparer {
 public:
  // Good for one command. `base` becomes the request under construction and several handlers move
  // it out, so a second call would start from a moved-from request. The workspace and `new_id` are
  // held by reference and have to outlive the visit.
  Preparer(Workspace& w, AccountRequest base, std::int64_t now, const NewId& new_id)
      : w_(w), r_(std::move(base)), now_(now), new_id_(new_id) {}

  using Result = orvel::Result<AccountRequest>;
  using C = AccountCommand;

  Result operator()(const C::AccountConnect& c) {
    auto& a = w_.account;
    if (a.identity) return fail(msg::kDisconnectFirst);
    // Repeating the command while a legacy connection is still open returns that connection's view
    // instead of starting a second one. An open pairing claim is refused, since it has to be
    // finished or dropped first.
    if (unexpired(a, now_)) {
      if (const auto* legacy = std::get_if<account::LegacyConnection>(&*a.pending)) {
        r_.reply = account::connection_view(*legacy);
        return r_;
      }
      return fail(msg::kFinishConnection);
    }
    std::string_view name = unicode::trim(c.device_name);
    // The limits apply to the trimmed name, so a name made of spaces alone counts as empty.
    if (name.empty() || name.size() > kMaxConnectNameBytes || unicode::has_control(name))
      return fail(msg::kDeviceName100);
    // Only an expired connection can still be here, and the new attempt replaces it.
    a.pending.reset();
    auto attempt = fresh_id(new_id_);
    if (!attempt) return pass(std::move(attempt));
    // The workspace and the request get the same attempt id, which ties the two together. The copy
    // has to come before the move on the next line, or the workspace would keep a moved-from
    // string.
    a.attempt = *attempt;
    r_.attempt = std::move(*attempt);
    r_ = account::pairing_post(std::move(r_), "/api/connect", Value{{"deviceName", std::string(name)}});
    if (auto ok = workspace::changed(w_); !ok) return pass(std::move(ok));
    return r_;
  }

  // Tells a connection that was never started from one that ran out, so the user gets the fitting
  // message. The workspace is left as it is.
  Result operator()(const C::AccountPoll&) {
    const auto& a = w_.account;
    if (!a.pending) return fail(msg::kStartConnection);
    if (!unexpired(a, now_)) return fail(msg::kConnectionExpired);
    // Takes the id and secret from whichever kind is pending, so a single poll serves both.
    // `std::visit` needs one return type, so both kinds have to give the same pair type.
    auto [id, secret] = std::visit([](const auto& p) { return std::pair{p.id, p.secret}; }, *a.pending);
    return post(str_cat("/api/connect/", id, "/poll"), Value{{"secret", secret}});
  }

  Result operator()(const C::AccountPairCreate&) {
    // `identity` is dereferenced without a test because `needs_identity` lists this command.
    return post("/api/account/device-pairings", Value{{"accountId", w_.account.identity->accountId}});
  }

  Result operator()(const C::AccountPairInspect& c) { return pairing(c.code, "/api/connect/inspect", {}); }
  Result operator()(const C::AccountPairApprove& c) {
    return pairing(c.code, "/api/connect/approve", {{"accountId", w_.account.identity->accountId}});
  }
  Result operator()(const C::AccountPairCancel& c) { return pairing(c.code, "/api/connect/cancel", {}); }

  Result operator()(const C::AccountPairPreview& c) {
    auto prepared = pairing(c.code, "/api/connect/pair-preview", {});
    // Cleared only after `post` has built the request, because `r_` has been moved into it by
    // then. A failed result holds no request to change.
    if (prepared) prepared->authorised = false;
    return prepared;
  }

  // Unlike `AccountConnect`, this neither drops an expired connection nor draws an attempt id.
  // Both are replaced when `pairing_claimed` accepts the answer.
  Result operator()(const C::AccountPairClaim& c) {
    const auto& a = w_.account;
    if (a.identity) return fail(msg::kDisconnectFirst);
    if (unexpired(a, now_)) return fail(msg::kFinishConnection);
    if (auto ok = account::validate_pairing_code(c.code); !ok) return pass(std::move(ok));
    std::string_view name = unicode::trim(c.device_name);
    if (!account::pairing_name(name)) return fail(msg::kDeviceName80);
    return post("/api/connect/claim", Value{{"code", c.code}, {"deviceName", std::string(name)}});
  }

  Result operator()(const C::AccountStatus&) {
    const auto& a = w_.account;
    // When signed in, the untouched base request is itself the status read. When signed out there
    // is nothing to ask, so the reply is built from the workspace.
    if (a.identity) return r_;
    Value view = account_profile(w_);
    if (unexpired(a, now_)) {
      // Only a pairing claim shows up here; an open legacy connection is returned by repeating
      // `AccountConnect`.
      if (const auto* claim = std::get_if<account::PairingClaim>(&*a.pending)) view["pendingPairing"] = claim->view();
    }
    r_.reply = std::move(view);
    return r_;
  }

  Result operator()(const C::AccountDisconnect&) {
    auto& a = w_.account;
    // Signed in, the device asks the server to remove it and local state stays until the answer
    // arrives, when `forget_account` clears it. Signed out, the lines below drop an unfinished
    // connection without any exchange.
    if (a.identity) return send("DELETE", str_cat(kDevicesPath, a.identity->deviceId));
    a.pending.reset();
    a.attempt.reset();
    if (auto ok = renew_access(); !ok) return pass(std::move(ok));
    if (auto ok = workspace::changed(w_); !ok) return pass(std::move(ok));
    r_.reply = account_profile(w_);
    return r_;
  }

  Result operator()(const C::AccountPreferences& c) {
    auto& a = w_.account;
    if (auto ok = renew_access(); !ok) return pass(std::move(ok));
    bool connected = a.identity.has_value();
    // Turning statistics off takes effect on this device at once. Turning them on while connected
    // leaves the flag alone until the account confirms: a disabled flag stays true here and is
    // cleared in `profile_answer`. Without an account the choice is final right away.
    if (!(connected && c.anonymous_stats)) a.localStatisticsDisabled = !c.anonymous_stats;
    // Keeps the choice until the server confirms it. Without an account nobody will confirm, so an
    // older waiting choice is dropped too.
    a.pendingStatistics = connected ? std::optional<bool>(c.anonymous_stats) : std::nullopt;
    if (auto ok = workspace::changed(w_); !ok) return pass(std::move(ok));
    if (auto request = pending_preferences(w_)) return std::move(*request);
    // Built anew from the workspace, since `r_` was made before the access generation was renewed.
    AccountRequest local = account_request(w_);
    local.reply = account_profile(w_);
    return local;
  }

  Result operator()(const C::UsageEvent& c) { return event_request(w_, c.event); }

  Result operator()(const C::AccountShare& c) {
    if (auto ok = sharing::validate_list_id(c.list_id); !ok) return pass(std::move(ok));
    const auto& identity = *w_.account.identity;
    const auto* binding = w_.binding(c.list_id);
    // Sharing needs a binding that belongs to the connected account and environment, is owned, and
    // has active membership. A list still waiting for registration is refused as well.
    if (!binding || !matches(*binding, identity) || !binding->owned ||
        binding->membership != account::Membership::active)
      return fail(msg::kShareOwnedList);
    // The byte limit applies to the address as given, without trimming.
    if (c.email.size() > kMaxShareEmailBytes || unicode::has_control(c.email)) return fail(msg::kEmailInvalid);
    return post(std::string(kSharesPath), Value{{"listId", c.list_id}, {"email", c.email}});
  }

  Result operator()(const C::AccountRevokeShare& c) {
    // Share, device and grant ids go through the same check as list ids. It runs before the id is
    // joined to the path, so text that is no id never becomes part of one.
    if (auto ok = sharing::validate_list_id(c.share_id); !ok) return pass(std::move(ok));
    return send("DELETE", str_cat(kSharesPath, "/", c.share_id));
  }

  Result operator()(const C::AccountRevokeDevice& c) {
    if (auto ok = sharing::validate_list_id(c.device_id); !ok) return pass(std::move(ok));
    return send("DELETE", str_cat(kDevicesPath, c.device_id));
  }

  Result operator()(const C::AccountRevokeShareDevice& c) {
    if (auto ok = sharing::validate_list_id(c.share_id); !ok) return pass(std::move(ok));
    if (auto ok = sharing::validate_list_id(c.device_id); !ok) return pass(std::move(ok));
    return send("DELETE", str_cat(kSharesPath, "/", c.share_id, "/devices/", c.device_id));
  }

  Result operator()(const C::AccountOpen&) {
    // Answered locally: the reply is the origin of the current environment followed by "/account".
    r_.reply = Value{{"url", str_cat(sharing::origin_text(w_.environment), "/account")}};
    return r_;
  }

  // Inspecting and denying go out with `authorised` off and work without an account; approving
  // keeps the base request's authorisation and needs an identity.
  Result operator()(const C::McpInspect& c) { return assistant(c.code, "/api/mcp/inspect", false); }
  Result operator()(const C::McpApprove& c) { return assistant(c.code, "/api/mcp/approve", true); }
  Result operator()(const C::McpDeny& c) { return assistant(c.code, "/api/mcp/deny", false); }

  Result operator()(const C::McpClients&) { return send("GET", std::string(kIntegrationsPath)); }

  // The binding starts over as a registration already tried: a list the
  // account still holds is taken up by the next read of the account, one it
  // lost is registered again. The answer is the account status read.
  Result operator()(const C::AccountReconnectList& c) {
    if (auto ok = sharing::validate_list_id(c.list_id); !ok) return pass(std::move(ok));
    account::ListAccount* binding = w_.binding(c.list_id);
    if (!w_.list(c.list_id) || !binding || !matches(*binding, *w_.account.identity) || !binding->owned ||
        binding->membership != account::Membership::removed)
      return fail(msg::kReconnectRemovedList);
    // These three fields are the state `accept_directory` treats as `registered`. Without
    // `registrationAttempted` it would pass over the binding even when the account still holds the
    // list.
    binding->membership = account::Membership::pending;
    binding->active = false;
    binding->registrationAttempted = true;
    if (auto ok = renew_access(); !ok) return pass(std::move(ok));
    if (auto ok = workspace::changed(w_); !ok) return pass(std::move(ok));
    // Made after the changes above, so it reflects the renewed access generation; `r_` does not.
    return account_request(w_);
  }

  Result operator()(const C::McpRevoke& c) {
    if (auto ok = sharing::validate_list_id(c.grant_id); !ok) return pass(std::move(ok));
    return send("DELETE", str_cat(kIntegrationsPath, "/", c.grant_id));
  }

 private:
  Result post(std::string path, Value body) { return account::pairing_post(std::move(r_), std::move(path), std::move(body)); }

  // Changes only the method and path; the rest stays as in the base request. `r_` is spent
  // afterwards.
  Result send(std::string method, std::string path) {
    r_.method = std::move(method);
    r_.path = std::move(path);
    return std::move(r_);
  }

  // A POST of {"code"} and `extra`, once the code is a pairing code.
  Result pairing(const std::string& code, std::string path, Value extra) {
    if (auto ok = account::validate_pairing_code(code); !ok) return pass(std::move(ok));
    // Callers without extra fields pass `{}`, which is not an object value, so an empty object
    // takes its place. The code is written last and wins over a "code" in `extra`.
    Value body = extra.is_object() ? std::move(extra) : Value::object();
    body["code"] = code;
    return post(std::move(path), std::move(body));
  }

  // Assistant codes follow the capability format, not the pairing code format, so `pairing` cannot
  // be used here. The validator's own error gives way to a sentence about the code.
  Result assistant(const std::string& code, std::string path, bool bearer) {
    if (!sharing::validate_capability(code)) return fail(msg::kAssistantCodeInvalid);
    auto prepared = post(std::move(path), Value{{"code", code}});
    if (prepared && !bearer) prepared->authorised = false;
    return prepared;
  }

  // Replaces the generation only once a new id is in hand. It does not report the change, so
  // callers have to follow it with `workspace::changed`.
  orvel::Result<void> renew_access() {
    auto generation = fresh_id(new_id_);
    if (!generation) return pass(std::move(generation));
    w_.account.accessGeneration = std::move(*generation);
    return {};
  }

  Workspace& w_;
  AccountRequest r_;
  std::int64_t now_;
  const NewId& new_id_;
};

// Handlers that dereference the identity without testing it rely on this list, so a new command of
// that kind has to be added here. Status, disconnect and preferences are left out because they
// handle the signed-out case themselves.
bool needs_identity(const AccountCommand::Op& op) {
  using C = AccountCommand;
  return std::holds_alternative<C::AccountPairCreate>(op) || std::holds_alternative<C::AccountPairInspect>(op) ||
         std::holds_alternative<C::AccountPairApprove>(op) || std::holds_alternative<C::AccountPairCancel>(op) ||
         std::holds_alternative<C::AccountShare>(op) || std::holds_alternative<C::AccountRevokeShare>(op) ||
         std::holds_alternative<C::AccountRevokeDevice>(op) ||
         std::holds_alternative<C::AccountRevokeShareDevice>(op) || std::holds_alternative<C::McpApprove>(op) ||
         std::holds_alternative<C::McpClients>(op) || std::holds_alternative<C::McpRevoke>(op) ||
         std::holds_alternative<C::AccountReconnectList>(op);
}

// The environment a pairing link was made for, when the command is one.
std::optional<Environment> link_environment(const AccountCommand::Op& op) {
  // Preview and claim carry the environment of their link. For other commands the empty result
  // skips the comparison in `prepare_account_command`.
  if (const auto* c = std::get_if<AccountCommand::AccountPairPreview>(&op)) return c->environment;
  if (const auto* c = std::get_if<AccountCommand::AccountPairClaim>(&op)) return c->environment;
  return std::nullopt;
}

// ---- Answers ----

orvel::Result<Value> clients_reply(const JsonSource& source, const Value& answer) {
  static constexpr std::string_view kKeys[] = {"clients"};
  // Unknown keys beside "clients" are skipped here, unlike in `read_strict`, so the server can add
  // fields without breaking the read.
  static constexpr auto kRules = json::record_rules("struct Clients", kKeys, json::UnknownKeys::skip);
  std::vector<account::AssistantClient> clients;
  json::ObjectReader reader(answer, kRules);
  reader.each(source.once(answer, kKeys, [&](std::size_t, const Value& list) -> orvel::Result<void> {
    if (!list.is_array()) return std::unexpected(json::invalid_type(list, "a sequence"));
    for (const auto& item : list) {
      auto client = account::read_assistant_client(item);
      if (!client) return pass(std::move(client));
      clients.push_back(std::move(*client));
    }
    return {};
  }));
  reader.require({0});
  // Any read error, from a missing list to one malformed client, ends in the same sentence.
  if (!reader.finish()) return fail(msg::kClientsInvalid);
  Value page = Value::array();
  for (const auto& client : clients) {
    // One unacceptable client fails the whole answer; no partial page is returned.
    if (auto ok = sharing::validate_list_id(client.id); !ok) return pass(std::move(ok));
    if (auto ok = account::validate_assistant(client.name, client.redirectOrigin); !ok)
      return pass(std::move(ok));
    // `lastSeen` may be absent, and only a present one is tested. Zero is accepted for both dates.
    if (client.createdAt < 0 || (client.lastSeen && *client.lastSeen < 0)) return fail(msg::kClientDatesInvalid);
    page.push_back(account::assistant_client_value(client));
  }
  return Value{{"clients", std::move(page)}};
}

orvel::Result<Value> assistant_preview_reply(const Value& answer, std::int64_t now) {
  auto preview = account::read_assistant_preview(answer);
  if (!preview) return fail(msg::kAssistantResponseInvalid);
  if (auto ok = account::validate_assistant(preview->clientName, preview->redirectOrigin); !ok)
    return pass(std::move(ok));
  // A request that was already approved or denied can still be previewed; a status outside these
  // three is refused below, together with a wrong scope or expiry.
  bool known_status = preview->status == "pending" || preview->status == "approved" || preview->status == "denied";
  if (preview->scope != kAssistantScope || !account::validate_pairing_expiry(preview->expiresAt, now) || !known_status)
    return fail(msg::kAssistantRequestInvalid);
  return account::assistant_preview_value(*preview);
}

// A strict record of the answer: the given keys and no other, each once,
// the `required` ones among them. `read(index, value)` reads one field.
template <typename Read>
bool read_strict(const JsonSource& source, const Value& answer, std::span<const std::string_view> keys,
                 std::initializer_list<std::size_t> required, Read&& read) {
  // The numbers in `required` and the index given to `read` are positions in `keys`, so reordering
  // a key table means changing its readers too. The cause of a failure is reduced to false, and
  // callers supply their own sentence.
  const auto rules = json::record_rules("answer", keys);
  json::ObjectReader reader(answer, rules);
  reader.each(source.once(answer, keys, std::forward<Read>(read)));
  reader.require(required);
  return reader.finish().has_value();
}

orvel::Result<Value> inspected_reply(const JsonSource& source, const Value& answer, std::int64_t now) {
  static constexpr std::string_view kKeys[] = {"deviceName", "expiresAt", "matchCode"};
  // After reading, a missing "matchCode" and a null one both leave `match_code` empty. This
  // remembers which it was, because only the null is acceptable.
  bool match_key = answer.is_object() && answer.contains("matchCode");
  std::string device_name;
  std::int64_t expires = 0;
  std::optional<std::string> match_code;
  bool read = read_strict(source, answer, kKeys, {0, 1}, [&](std::size_t i, const Value& v) -> orvel::Result<void> {
    if (i == 0) return json::assign(device_name, json::read_string(v));
    if (i == 1) return json::assign(expires, json::read_i64(v));
    return json::assign(match_code, json::read_optional<std::string>(v, json::read_string));
  });
  if (!read) return fail(account::msg::kPairingResponseInvalid);
  if (auto ok = account::validate_pairing_expiry(expires, now); !ok) return pass(std::move(ok));
  // Without a match code, the key has to be present as null and the name empty: name "" with null
  // passes, name "Tablet" with null fails, and so does leaving the key out. With a match code,
  // both the code and the name have to be valid.
  if (!match_code) {
    if (!match_key || !device_name.empty()) return fail(account::msg::kPairingResponseInvalid);
  } else {
    if (auto ok = account::validate_match_code(*match_code); !ok) return pass(std::move(ok));
    if (!account::pairing_name(device_name)) return fail(msg::kPairedNameInvalid);
  }
  // "matchCode" is present in the reply in both cases, as null when there is none.
  return Value{{"deviceName", device_name},
               {"expiresAt", expires},
               {"matchCode", match_code ? Value(*match_code) : Value(nullptr)}};
}

orvel::Result<Value> preview_reply(const JsonSource& source, const Value& answer, std::int64_t now) {
  static constexpr std::string_view kKeys[] = {"email", "expiresAt"};
  std::string email;
  std::int64_t expires = 0;
  bool read = read_strict(source, answer, kKeys, {0, 1}, [&](std::size_t i, const Value& v) -> orvel::Result<void> {
    if (i == 0) return json::assign(email, json::read_string(v));
    return json::assign(expires, json::read_i64(v));
  });
  if (!read) return fail(account::msg::kPairingResponseInvalid);
  if (auto ok = account::validate_pairing_expiry(expires, now); !ok) return pass(std::move(ok));
  if (auto ok = account::validate_pairing_email(email); !ok) return pass(std::move(ok));
  return Value{{"email", email}, {"expiresAt", expires}};
}

// The approved answer of a connection poll, read strictly.
orvel::Result<AccountIdentity> read_approval(const JsonSource& source, const Value& answer) {
  static constexpr std::string_view kKeys[] = {"status", "accountId", "email", "deviceId", "token"};
  AccountIdentity id;
  std::string status;
  // Pointers in the same order as `kKeys`, so index `i` selects both the key and its target. All
  // five keys are required, so a successful read leaves none of them unset.
  std::string* texts[] = {&status, &id.accountId, &id.email, &id.deviceId, &id.token};
  bool read = read_strict(source, answer, kKeys, {0, 1, 2, 3, 4}, [&](std::size_t i, const Value& v) -> orvel::Result<void> {
    return json::assign(*texts[i], json::read_string(v));
  });
  if (!read) return fail(msg::kApprovalInvalid);
  return id;
}

// Applies one answer to the workspace. It holds references to the request, source and parsed
// answer, so they have to outlive `run`. The raw `body_` is kept beside the parsed value because
// `accept_profile` reads the text itself.
class Applier {
 public:
  Applier(Workspace& w, const AccountRequest& request, std::string_view body, const JsonSource& source,
          const Value& answer, std::int64_t now, const NewId& new_id)
      : w_(w), request_(request), body_(body), source_(source), answer_(answer), now_(now), new_id_(new_id) {}

  // Paths that work without an account, or whose answer has its own shape, are settled first. What
  // is left needs the identity the request was made with. An exact path has to be tested before a
  // prefix or a looser match that covers it.
  orvel::Result<Value> run() {
    const std::string& path = request_.path;
    const std::string& method = request_.method;
    if (path == kIntegrationsPath) return clients_reply(source_, answer_);
    if (path == "/api/mcp/inspect") return assistant_preview_reply(answer_, now_);
    if (path == "/api/mcp/approve") return confirmed("approved", msg::kAssistantResponseInvalid);
    if (path == "/api/mcp/deny") return confirmed("denied", msg::kAssistantResponseInvalid);
    // The answer's content is not consulted; an accepted answer to this request is enough.
    if (method == "DELETE" && path.starts_with(str_cat(kIntegrationsPath, "/"))) return Value{{"revoked", true}};
    if (path == "/api/connect") return connection_started();
    if (path == "/api/connect/claim") return pairing_claimed();
    if (path == "/api/connect/cancel") return confirmed("cancelled", account::msg::kPairingResponseInvalid);
    if (path == "/api/connect/approve") return confirmed("approved", account::msg::kPairingResponseInvalid);
    if (path == "/api/connect/inspect") return inspected_reply(source_, answer_, now_);
    if (path == "/api/connect/pair-preview") return preview_reply(source_, answer_, now_);
    if (path == "/api/account/device-pairings") return account::created_pairing(request_, answer_, now_);
    if (is_poll(path)) return polled();

    if (!request_.identity) return fail(msg::kNoRequestIdentity);
    const AccountIdentity& identity = *request_.identity;
    // Only the request's own device id ends the connection. With own id "d1", removing "d1"
    // forgets the account, while removing "d2" falls through to the profile handling below.
    if (method == "DELETE" && path == str_cat(kDevicesPath, identity.deviceId)) {
      if (auto ok = forget_account(w_, identity, new_id_); !ok) return pass(std::move(ok));
      return account_profile(w_);
    }
    if (method == "POST" && path == kSharesPath) return shared();
    // An answer that names an account is read as a new profile. Anything else, including an empty
    // body, changes nothing and is answered with the stored profile.
    if (answer_.is_object() && answer_.contains("accountId")) return profile_answer(identity);
    return account_profile(w_);
  }

 private:
  // The reply is rebuilt with this one key, so other fields of the answer are not passed on.
  orvel::Result<Value> confirmed(const char* key, std::string_view sentence) {
    if (!is_true(answer_, key)) return fail(sentence);
    return Value{{key, true}};
  }

  // Starts a new attempt around `pending` and moves the revision.
  orvel::Result<void> now_pending(account::PendingConnection pending) {
    // Drawn before anything is assigned, so a failure leaves the former attempt and pending
    // connection in place.
    auto attempt = fresh_id(new_id_);
    if (!attempt) return pass(std::move(attempt));
    w_.account.attempt = std::move(*attempt);
    w_.account.pending = std::move(pending);
    return workspace::changed(w_);
  }

  orvel::Result<Value> connection_started() {
    auto connection = account::read_legacy_connection(source_, answer_);
    if (!connection) return fail(msg::kConnectionResponseInvalid);
    if (auto ok = connection->validate(w_.environment); !ok) return pass(std::move(ok));
    if (!account::validate_pairing_expiry(connection->expiresAt, now_)) return fail(msg::kConnectionExpiry);
    // The view is taken first, because the next step moves the connection into the workspace.
    Value reply = account::connection_view(*connection);
    if (auto ok = now_pending(std::move(*connection)); !ok) return pass(std::move(ok));
    return reply;
  }

  orvel::Result<Value> pairing_claimed() {
    auto claim = account::read_pairing_claim(source_, answer_);
    if (!claim) return fail(account::msg::kPairingResponseInvalid);
    if (auto ok = claim->validate(); !ok) return pass(std::move(ok));
    const Value& sent_code = member(request_.body, "code");
    // The claim's secret is what later polls send, so an answer that merely repeats the pairing
    // code as its secret is refused.
    bool echoed = sent_code.is_string() && sent_code.get_ref<const std::string&>() == claim->secret;
    // Checked again although `AccountPairClaim` did so, because another connection may have
    // started while the request was under way.
    if (echoed || unexpired(w_.account, now_)) return fail(msg::kPairingNotCurrent);
    if (auto ok = account::validate_pairing_expiry(claim->expiresAt, now_); !ok)
      return pass(std::move(ok));
    Value reply = claim->view();
    if (auto ok = now_pending(std::move(*claim)); !ok) return pass(std::move(ok));
    return reply;
  }

  orvel::Result<Value> polled() {
    const Value& status = member(answer_, "status");
    // Still waiting: the workspace stays as it is and the caller may poll again.
    if (status == "pending") return Value{{"status", "pending"}};
    if (status != "approved") return fail(msg::kApprovalInvalid);
    auto approved = read_approval(source_, answer_);
    if (!approved) return pass(std::move(approved));
    if (auto ok = sharing::validate_list_id(approved->accountId); !ok) return pass(std::move(ok));
    if (auto ok = sharing::validate_list_id(approved->deviceId); !ok) return pass(std::move(ok));
    if (auto ok = sharing::validate_capability(approved->token); !ok) return pass(std::move(ok));
    if (approved->email.size() > account::kMaxEmailBytes) return fail(account::msg::kAccountEmailInvalid);
    // Built before `approved` is moved, and without the token, which stays in the workspace.
    Value reply{{"status", "approved"},
                {"accountId", approved->accountId},
                {"email", approved->email},
                {"deviceId", approved->deviceId}};

    // Both ids are drawn before the account is touched, so a failure here leaves the pending
    // connection usable. One marks the access state, the other becomes part of the identity.
    auto access = fresh_id(new_id_);
    if (!access) return pass(std::move(access));
    auto generation = fresh_id(new_id_);
    if (!generation) return pass(std::move(generation));
    auto& a = w_.account;
    a.accessGeneration = std::move(*access);
    // The answer carries neither environment nor generation, so they are filled in here. `holds`
    // later compares the environment with the workspace's.
    approved->environment = w_.environment;
    approved->generation = std::move(*generation);
    a.identity = std::move(*approved);
    a.pending.reset();
    a.attempt.reset();
    // Cached data of an earlier connection must not appear under the new identity. Until a profile
    // is accepted, `account_profile` shows empty lists.
    a.profile.reset();
    a.directory.reset();
    a.directory_list_ids.clear();
    // The account's own statistics preference holds: the profile read next
    // sets this device's flag.
    a.pendingStatistics.reset();
    // The ids are copied first so that no loop over `w_.lists` is running while `bind_local_list`
    // works on the workspace.
    std::vector<std::string> ids;
    for (const auto& list : w_.lists) ids.push_back(list.id);
    for (const auto& id : ids) w_.bind_local_list(id);
    if (auto ok = workspace::changed(w_); !ok) return pass(std::move(ok));
    return reply;
  }

  orvel::Result<Value> shared() {
    // The type is tested before `get_ref`, which throws on a value of another type. The same order
    // holds for the id and the QR image below.
    const Value& link = member(answer_, "invitationUrl");
    if (!link.is_string()) return fail(msg::kShareNoLink);
    if (auto ok = account::validate_account_url(link.get_ref<const std::string&>(), w_.environment, "share"); !ok)
      return pass(std::move(ok));
    const Value& id = member(answer_, "id");
    if (!id.is_string()) return fail(msg::kShareNoIdentity);
    if (auto ok = sharing::validate_list_id(id.get_ref<const std::string&>()); !ok)
      return pass(std::move(ok));
    const Value& qr = member(answer_, "qrSvg");
    if (!qr.is_string() || qr.get_ref<const std::string&>().size() > account::kMaxQrSvgBytes)
      return fail(msg::kShareNoQr);
    // Only the three checked fields are passed on.
    return Value{{"id", id}, {"invitationUrl", link}, {"qrSvg", qr}};
  }

  orvel::Result<Value> profile_answer(const AccountIdentity& identity) {
    bool preferences = request_.path == account::kPreferencesPath;
    // The server has to repeat the value that was sent. If `true` was sent and `false` comes back,
    // nothing is stored and the choice keeps waiting.
    if (preferences && member(answer_, "anonymousStats") != member(request_.body, "anonymousStats"))
      return fail(msg::kPreferenceUnconfirmed);
    if (auto ok = accept_profile(w_, identity, body_, new_id_); !ok) return pass(std::move(ok));
    if (preferences) {
      auto& a = w_.account;
      // Cleared only after `accept_profile`, which leaves the local flag alone while a choice is
      // waiting. The flag is then set from the confirmed profile.
      a.pendingStatistics.reset();
      a.localStatisticsDisabled = a.profile ? !a.profile->anonymousStats : true;
      // Needed even when `accept_profile` found nothing new, since the waiting choice was cleared
      // just above.
      if (auto ok = workspace::changed(w_); !ok) return pass(std::move(ok));
    }
    return account_profile(w_);
  }

  Workspace& w_;
  const AccountRequest& request_;
  std::string_view body_;
  const JsonSource& source_;
  const Value& answer_;
  std::int64_t now_;
  const NewId& new_id_;
};

// An access change between the stored profile and a new one.
bool access_changed(const std::optional<account::AccountProfile>& stored, const account::AccountProfile& next) {
  // The first profile counts as a change. Otherwise the statistics choice and each list's id,
  // ownership and active flag are compared, regardless of order: lists A, B against B, A are
  // equal, while A turning inactive is a change. With equal sizes and distinct ids, searching in
  // one direction is enough.
  if (!stored || stored->anonymousStats != next.anonymousStats || stored->lists.size() != next.lists.size())
    return true;
  return std::any_of(stored->lists.begin(), stored->lists.end(), [&](const account::ProfileList& old) {
    return std::none_of(next.lists.begin(), next.lists.end(), [&](const account::ProfileList& l) {
      return l.id == old.id && l.owned == old.owned && l.active == old.active;
    });
  });
}

}  // namespace

AccountRequest account_request(const Workspace& w) { return account::account_request(w.account, w.environment); }

orvel::Result<void> check_account_request(const Workspace& w, const AccountRequest& request) {
  return account::check_account_request(w.account, w.environment, request);
}

orvel::Result<AccountRequest> prepare_account(Workspace& w, std::string_view text, std::int64_t now,
                                                           const NewId& new_id) {
  // Refuses oversized text before any parsing is done.
  if (text.size() > account::kMaxCommandBytes) return fail(msg::kRequestTooLarge);
  return prepare_account_command(w, AccountCommand::parse(text), now, new_id);
}

orvel::Result<AccountRequest> prepare_account_command(Workspace& w,
                                                                   const orvel::Result<AccountCommand>& command,
                                                                   std::int64_t now, const NewId& new_id) {
  // Every parse error becomes one sentence. Then the link's environment is compared, and the
  // identity is tested last, so handlers start with both settled.
  if (!command) return fail(msg::kInvalidCommand);
  if (auto link = link_environment(command->op); link && *link != w.environment) return fail(msg::kOtherServer);
  if (needs_identity(command->op) && !w.account.identity) return fail(account::msg::kConnectFirst);
  // The base request is taken from the workspace before the handler runs, so handlers that renew
  // access and still need a request build a new one.
  return std::visit(Preparer(w, account_request(w), now, new_id), command->op);
}

orvel::Result<Value> accept_account(Workspace& w, const AccountRequest& request, std::string_view body,
                                                 std::int64_t now, const NewId& new_id) {
  if (body.size() > kMaxAnswerBytes) return fail(msg::kResponseTooLarge);
  // Comes before the ready reply, so a reply prepared locally is also refused once the workspace
  // no longer fits the request.
  if (auto ok = check_account_request(w, request); !ok) return pass(std::move(ok));
  if (request.reply) return *request.reply;
  Value answer;
  JsonSource source;
  // An empty body is allowed and leaves `answer` null. Handlers that need a field then fail, while
  // removing another device, for example, simply returns the stored profile.
  if (!body.empty()) {
    auto parsed = JsonSource::parse(body);
    if (!parsed) return fail(msg::kResponseInvalid);
    answer = std::move(parsed->first);
    source = std::move(parsed->second);
  }
  return Applier(w, request, body, source, answer, now, new_id).run();
}

orvel::Result<void> forget_account(Workspace& w, const AccountIdentity& identity, const NewId& new_id) {
  if (!holds(w, identity)) return fail(account::msg::kConnectionChanged);
  // Drawn before the first reset, so the account is either forgotten entirely or left untouched.
  auto generation = fresh_id(new_id);
  if (!generation) return pass(std::move(generation));
  auto& a = w.account;
  a.accessGeneration = std::move(*generation);
  // Statistics stay off after disconnecting until the user chooses again through
  // `AccountPreferences`. The list bindings in `links` are kept.
  a.localStatisticsDisabled = true;
  a.pendingStatistics.reset();
  a.identity.reset();
  a.profile.reset();
  a.directory.reset();
  a.pending.reset();
  a.attempt.reset();
  a.directory_list_ids.clear();
  return workspace::changed(w);
}

orvel::Result<void> reject_account(Workspace& w, const AccountRequest& request, std::uint16_t status) {
  if (auto ok = check_account_request(w, request); !ok) return ok;
  // Statuses that end a connection attempt. Others, such as 500 or 503, leave it pending so that
  // polling can go on until it expires.
  static constexpr std::uint16_t kEnding[] = {400, 401, 403, 404, 409, 410};
  // Only a poll made without an identity can end the attempt; a 401 on another request changes
  // nothing here and still returns success.
  if (request.identity || !is_poll(request.path) || std::ranges::find(kEnding, status) == std::end(kEnding))
    return {};
  w.account.pending.reset();
  w.account.attempt.reset();
  return workspace::changed(w);
}

orvel::Result<void> accept_profile(Workspace& w, const AccountIdentity& identity, std::string_view body,
                                                const NewId& new_id) {
  if (!holds(w, identity)) return fail(account::msg::kConnectionChanged);
  if (body.size() > kMaxAnswerBytes) return fail(msg::kResponseTooLarge);
  auto next = account::read_profile_text(body);
  if (!next) return fail(msg::kProfileInvalid);
  if (auto ok = account::validate_profile(identity, *next); !ok) return ok;

  auto& a = w.account;
  // Computed now, because it needs the old profile, which is replaced near the end.
  bool access = access_changed(a.profile, *next);
  bool bindings = false;
  for (auto& [list_id, binding] : a.links) {
    if (!matches(binding, identity)) continue;
    // A binding is active only if the profile has the same list id with the same ownership and
    // marks it active. If the account holds the list as shared but the binding says owned, the
    // binding turns inactive.
    bool active = std::any_of(next->lists.begin(), next->lists.end(), [&](const account::ProfileList& l) {
      return l.id == list_id && l.owned == binding.owned && l.active;
    });
    if (binding.active != active) {
      binding.active = active;
      bindings = true;
    }
  }
  // A new generation marks changed access. A change in the email alone stores the profile but
  // keeps the generation.
  if (access || bindings) {
    auto generation = fresh_id(new_id);
    if (!generation) return pass(std::move(generation));
    a.accessGeneration = std::move(*generation);
  }
  bool flipped = false;
  // One flag says disabled and the other enabled, so equal values contradict each other: disabled
  // `true` with statistics `true` sets disabled to `false`. A choice still waiting for
  // confirmation keeps the device's flag.
  if (!a.pendingStatistics && a.localStatisticsDisabled == next->anonymousStats) {
    a.localStatisticsDisabled = !next->anonymousStats;
    flipped = true;
  }
  // A repeated read with the same content ends here, without reporting a change.
  if (a.profile && !bindings && !flipped && *a.profile == *next) return {};
  a.profile = std::move(*next);
  return workspace::changed(w);
}

orvel::Result<void> accept_directory(Workspace& w, const AccountIdentity& identity,
                                                  std::span<const std::uint8_t> body, const NewId& new_id) {
  if (!holds(w, identity)) return fail(account::msg::kConnectionChanged);
  auto directory = account::AccountDirectory::load(identity.accountId, body);
  if (!directory) return pass(std::move(directory));
  auto listed = directory->list_ids();
  if (!listed) return pass(std::move(listed));
  std::set<std::string> ids(listed->begin(), listed->end());
  auto& a = w.account;
  if (!a.profile) return fail(msg::kProfileFirst);
  std::set<std::string> profile_ids;
  for (const auto& l : a.profile->lists) profile_ids.insert(l.id);
  // Compared as sets, so order and repeats do not matter. A difference means the profile and
  // directory describe different states of the account, and it is refused before anything changes.
  if (profile_ids != ids) return fail(msg::kListsChanged);
  auto stats = directory->anonymous_stats();
  if (!stats) return pass(std::move(stats));

  bool access = false;
  // The directory's statistics choice replaces the profile's. The device's own flag follows only
  // if no local choice is waiting.
  if (*stats != a.profile->anonymousStats) {
    a.profile->anonymousStats = *stats;
    if (!a.pendingStatistics) a.localStatisticsDisabled = !*stats;
    access = true;
  }
  for (auto& [list_id, binding] : a.links) {
    // Only an active membership is marked removed. A pending one missing from the directory stays
    // pending, so its registration can still go through.
    if (matches(binding, identity) && !ids.contains(list_id) && binding.membership == account::Membership::active) {
      binding.membership = account::Membership::removed;
      binding.active = false;
      access = true;
    }
  }
  for (const auto& list : a.profile->lists) {
    auto* binding = w.binding(list.id);
    if (!binding || !matches(*binding, identity) || binding->owned != list.owned) continue;
    // A shared list comes back by itself once the account lists it as active. An owned list stays
    // removed until `AccountReconnectList` turns it into a pending one.
    bool rejoined = binding->membership == account::Membership::removed && !binding->owned && list.active;
    bool registered = binding->membership == account::Membership::pending && binding->registrationAttempted;
    if (!rejoined && !registered) continue;
    binding->membership = account::Membership::active;
    // A registered list becomes a member even if the account marks it inactive; membership and
    // activity are separate.
    binding->active = list.active;
    access = true;
  }
  if (access) {
    auto generation = fresh_id(new_id);
    if (!generation) return pass(std::move(generation));
    a.accessGeneration = std::move(*generation);
  }
  bool changed = access;
  std::string text = account::encode_directory(body);
  // A directory whose content changed without affecting access is stored and reported, but the
  // generation stays as it was.
  if (a.directory != text) {
    a.directory = std::move(text);
    changed = true;
  }
  // Set on the path without changes too, so it matches the directory just read in either case.
  a.directory_list_ids = std::move(ids);
  if (!changed) return {};
  return workspace::changed(w);
}

Value account_profile(const Workspace& w) {
  const auto& a = w.account;
  bool pending = a.pendingStatistics.has_value();
  Value view;
  if (!a.identity) {
    // While a choice waits for confirmation, statistics are shown as off, whatever the device's
    // flag says.
    view = Value{{"signedIn", false}, {"anonymousStats", !pending && !a.localStatisticsDisabled}};
  } else if (!a.profile) {
    // Connected but no profile accepted yet: the same keys with empty lists, so readers need no
    // special case.
    view = Value{{"signedIn", true},
                 {"accountId", a.identity->accountId},
                 {"email", a.identity->email},
                 {"lists", Value::array()},
                 {"devices", Value::array()},
                 {"shares", Value::array()},
                 {"anonymousStats", false}};
  } else {
    view = account::profile_value(*a.profile);
    view["signedIn"] = true;
    view["anonymousStats"] = !pending && a.profile->anonymousStats;
  }
  // False only between connecting and the first profile, when the `false` shown for statistics is
  // a placeholder. Signed out, the device's own flag is the answer, so it is known.
  view["anonymousStatsKnown"] = !(a.identity && !a.profile);
  view["anonymousStatsPending"] = pending;
  return view;
}

AccountRequest event_request(const Workspace& w, account::UsageEvent event) {
  return account::event_request(w.account, w.environment, event);
}

orvel::Result<AccountRequest> usage_request(const Workspace& w, std::string_view text) {
  if (text.size() > account::kMaxCommandBytes) return fail(account::msg::kStatisticsTooLarge);
  return usage_command_request(w, AccountCommand::parse(text));
}

orvel::Result<AccountRequest> usage_command_request(const Workspace& w,
                                                                 const orvel::Result<AccountCommand>& command) {
  if (!command) return fail(account::msg::kStatisticsInvalid);
  // This entry takes usage events alone; another valid command is refused with the same sentence
  // as unreadable text.
  const auto* usage = std::get_if<AccountCommand::UsageEvent>(&command->op);
  if (!usage) return fail(account::msg::kStatisticsInvalid);
  return event_request(w, usage->event);
}

orvel::Result<void> check_usage_request(const Workspace& w, const AccountRequest& request) {
  return account::check_usage_request(w.account, w.environment, request);
}

std::optional<AccountRequest> pending_preferences(const Workspace& w) {
  return account::pending_preferences(w.account, w.environment);
}

}  // namespace orvel::flows
