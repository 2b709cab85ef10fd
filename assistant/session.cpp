/*
 * Answers one POST or DELETE of the assistant endpoint, and keeps the table of open sessions and
 * the call counts of each grant. A POST is counted against its grant, checked for size and parsed;
 * then it either opens a session or must name one that is open for the same grant before its
 * method runs. The first step that refuses ends the exchange with its own status. Both tables are
 * guarded by one mutex, which the public methods of Sessions take for themselves.
 */
#include "assistant/session.h"

#include <utility>
#include <variant>

#include "assistant/messages.h"
#include "assistant/rpc.h"
#include "assistant/secret.h"
#include "base/fail.h"

namespace orvel::assistant {
namespace msg = assistant::messages;

Result<std::string> Sessions::open(std::string_view grant_id, std::int64_t now) {
  auto id = new_secret();
  if (!id) return id;
  std::lock_guard hold(lock_);
  // Idle sessions go first, so a live one is evicted only when the table is full of live ones.
  // prune takes no lock itself: the mutex is held here and is not recursive.
  prune(now);
  if (open_.size() >= kMaxSessions) {
    auto oldest = open_.begin();
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (it->second.last_used < oldest->second.last_used) oldest = it;
    // The least recently used session makes room, whichever grant it belongs to; its next POST
    // gets 404.
    open_.erase(oldest);
  }
  open_.emplace(*id, Session{std::string(grant_id), now});
  return id;
}

bool Sessions::use(std::string_view id, std::string_view grant_id, std::int64_t now) {
  std::lock_guard hold(lock_);
  auto it = open_.find(id);
  // The idle time is checked here too, because pruning happens only in open. A session idle for
  // exactly 86400 seconds still passes, one idle for 86401 does not.
  if (it == open_.end() || it->second.grant_id != grant_id || now - it->second.last_used > kSessionIdleSeconds)
    return false;
  it->second.last_used = now;
  return true;
}

bool Sessions::close(std::string_view id, std::string_view grant_id) {
  std::lock_guard hold(lock_);
  auto it = open_.find(id);
  if (it == open_.end() || it->second.grant_id != grant_id) return false;
  open_.erase(it);
  return true;
}

std::size_t Sessions::size() const {
  std::lock_guard hold(lock_);
  return open_.size();
}

bool Sessions::admit(std::string_view grant_id, std::int64_t now) {
  // Windows follow the clock, not the first call: 119 falls in minute 1 and 120 in minute 2, where
  // the count starts again.
  const std::int64_t minute = now / 60;
  std::lock_guard hold(lock_);
  // Counts of other minutes no longer matter, so dropping them loses nothing; the scan waits until
  // the map is large.
  if (calls_.size() >= kMaxSessions) std::erase_if(calls_, [&](const auto& e) { return e.second.minute != minute; });
  auto it = calls_.find(grant_id);
  if (it == calls_.end()) it = calls_.emplace(std::string(grant_id), Window{minute, 0}).first;
  if (it->second.minute != minute) it->second = Window{minute, 0};
  // The 120th call raises the count from 119 to 120 and passes; the 121st is refused and not
  // counted.
  if (it->second.calls >= kCallsPerMinute) return false;
  ++it->second.calls;
  return true;
}

void Sessions::prune(std::int64_t now) {
  std::erase_if(open_, [&](const auto& entry) { return now - entry.second.last_used > kSessionIdleSeconds; });
}

namespace {

Exchange answer(int status, std::string body) { return Exchange{status, std::move(body), std::nullopt}; }

Exchange refused(int status, const std::optional<rpc::Id>& id, int code, std::string_view sentence) {
  return answer(status, rpc::error(id, rpc::Error{code, std::string(sentence)}));
}

json::Value initialize_result(const Endpoint& endpoint) {
  json::Value tools = json::Value::object();
  tools["listChanged"] = false;
  json::Value capabilities = json::Value::object();
  capabilities["tools"] = std::move(tools);
  json::Value info = json::Value::object();
  info["name"] = "orvel";
  info["version"] = endpoint.server_version;
  json::Value out = json::Value::object();
  out["protocolVersion"] = std::string(kProtocolVersion);
  out["capabilities"] = std::move(capabilities);
  out["serverInfo"] = std::move(info);
  return out;
}

Exchange initialize(Endpoint& endpoint, const oauth::Caller& caller, const rpc::Request& request,
                    std::optional<std::string_view> session, std::int64_t now) {
  if (session) return refused(400, request.id, rpc::kInvalidRequest, msg::kAlreadyInitialized);
  if (!request.params.is_object()) return refused(200, request.id, rpc::kInvalidParams, msg::kParamsNotObject);
  auto asked = request.params.find("protocolVersion");
  // The version has to be a string but is not compared, since the answer names kProtocolVersion
  // whatever was asked.
  if (asked == request.params.end() || !asked->is_string())
    return refused(200, request.id, rpc::kInvalidParams, msg::kNoVersion);
  // Opened after the checks, so a refused initialize leaves no session behind.
  auto id = endpoint.sessions.open(caller.grant_id, now);
  if (!id) return refused(500, request.id, rpc::kInternalError, id.error());
  Exchange out = answer(200, rpc::result(request.id, initialize_result(endpoint)));
  out.session_id = std::move(*id);
  return out;
}

Exchange call(Endpoint& endpoint, const oauth::Caller& caller, const rpc::Request& request, std::int64_t now) {
  if (!request.params.is_object()) return refused(200, request.id, rpc::kInvalidParams, msg::kParamsNotObject);
  const json::Value& p = request.params;
  if (request.method == "ping") return answer(200, rpc::result(request.id, json::Value::object()));
  if (request.method == "tools/list") {
    if (p.contains("cursor")) return refused(200, request.id, rpc::kInvalidParams, msg::kBadCursor);
    return answer(200, rpc::result(request.id, tool_list()));
  }
  if (request.method == "tools/call") {
    auto name = p.find("name");
    if (name == p.end() || !name->is_string()) return refused(200, request.id, rpc::kInvalidParams, msg::kUnknownTool);
    auto arguments = p.find("arguments");
    // Absent arguments become an empty object; a value of another type is handed to call_tool as
    // sent.
    const json::Value given = arguments == p.end() ? json::Value::object() : *arguments;
    CallContext context{.grant_id = caller.grant_id, .now = now, .default_zone = endpoint.default_zone};
    auto done = call_tool(endpoint.library, context, name->get<std::string>(), given);
    if (!done) return answer(200, rpc::error(request.id, done.error()));
    return answer(200, rpc::result(request.id, *done));
  }
  return refused(200, request.id, rpc::kMethodNotFound, msg::kUnknownMethod);
}

}  // namespace

Exchange post(Endpoint& endpoint, const oauth::Caller& caller, std::optional<std::string_view> session,
              std::optional<std::string_view> version, std::string_view body, std::int64_t now) {
  // Counted before the body is looked at, so malformed and oversized messages use up the allowance
  // too. No id is known yet, hence the null one.
  if (!endpoint.sessions.admit(caller.grant_id, now))
    return refused(429, std::nullopt, rpc::kRateLimited, msg::kSlowDown);
  if (body.size() > rpc::kMaxMessageBytes) return refused(413, std::nullopt, rpc::kInvalidRequest, msg::kTooLarge);
  auto message = rpc::read(body);
  if (!message) return answer(400, rpc::error(message.error().id, message.error().error));

  // Only a request counts as initialize; a notification of that name needs a session like any
  // other message.
  if (const auto* request = std::get_if<rpc::Request>(&*message); request && request->method == "initialize")
    return initialize(endpoint, caller, *request, session, now);

  // Stays empty for notifications and responses. That later selects the 202 without a body, and
  // makes the std::get at the end sure to find a Request.
  std::optional<rpc::Id> id;
  if (const auto* request = std::get_if<rpc::Request>(&*message)) id = request->id;
  if (!session) return refused(400, id, rpc::kInvalidRequest, msg::kInitializeFirst);
  if (!endpoint.sessions.use(*session, caller.grant_id, now)) return refused(404, id, rpc::kInvalidRequest, msg::kInitializeFirst);
  // A missing version header is accepted; only a differing one is refused.
  if (version && *version != kProtocolVersion) return refused(400, id, rpc::kInvalidRequest, msg::kNoVersion);

  if (!id) return Exchange{202, std::nullopt, std::nullopt};
  return call(endpoint, caller, std::get<rpc::Request>(*message), now);
}

Exchange end(Endpoint& endpoint, const oauth::Caller& caller, std::optional<std::string_view> session) {
  if (!session) return Exchange{400, std::nullopt, std::nullopt};
  if (!endpoint.sessions.close(*session, caller.grant_id)) return Exchange{404, std::nullopt, std::nullopt};
  return Exchange{200, std::nullopt, std::nullopt};
}

}  // namespace orvel::assistant
