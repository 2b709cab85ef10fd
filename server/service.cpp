/*
 * Turns each HTTP request into an answer by choosing a handler, running it on a storage
 * transaction and then waking the streams it touched. Service::handle lets the test control act
 * first when there is one, then State::route splits the paths between the API, downloads, the
 * assistants' protocol and the website. Handlers work on a Call, whose queries throw StorageFault
 * when storage fails; State::transact catches it and decides between commit and rollback. Keys
 * gathered in call.publish reach the publish callback only after a commit.
 */
#include "server/service.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/api.h"
#include "server/assistant.h"
#include "server/limits.h"
#include "server/secrets.h"
#include "server/test_control.h"
#include "server/website.h"
#include "base/fail.h"

namespace orvel::server {
namespace api {

// Turns a failed statement into an exception, so handlers need no check after each query. It must
// run under State::transact, which catches the fault and rolls back.
std::vector<Row> Db::rows(std::string_view sql, std::initializer_list<Value> params) {
  auto rows = tx_.run(sql, params);
  if (!rows) throw StorageFault{rows.error()};
  return std::move(*rows);
}

// The query still runs to its end; rows after the first are dropped.
std::optional<Row> Db::row(std::string_view sql, std::initializer_list<Value> params) {
  auto rows = this->rows(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// A missing key and a value of another type both give "", so a handler cannot tell {"name": 5}
// from {} by this call.
std::string Call::text(std::string_view key) const {
  auto found = in.find(key);
  return found != in.end() && found->is_string() ? found->get<std::string>() : std::string();
}

http::Response json_answer(const json::Value& value) { return {200, "application/json", value.dump(), {}}; }

http::Response bytes_answer(std::span<const std::uint8_t> bytes) {
  return {200, "application/octet-stream", std::string(bytes.begin(), bytes.end()), {}};
}

http::Response refusal(int status) {
  return {status, "application/json", json::Value{{"error", std::string(http::reason(status))}}.dump(), {}};
}

}  // namespace api

namespace {

using api::Call;

enum class Caller { Anyone, Device };
// Json is parsed into call.in before the handler runs. None and Document are not parsed here, so
// the handler finds the body only in the request.
enum class Body { None, Json, Document };

struct Route {
  std::string_view method;
  std::string_view pattern;  // "{}" is one path segment, handed to the handler
  Caller caller;
  Body body;
  http::Answer (*run)(Call&);
};

// Searched from the top; the first entry matching both path and method wins. Patterns with "{}"
// must not shadow literal ones: "/api/connect/{}/poll" cannot take "/api/connect/claim" because it
// has one segment more.
constexpr Route kRoutes[] = {
    {"POST", "/api/connect", Caller::Anyone, Body::Json, api::connect_start},
    {"POST", "/api/connect/{}/poll", Caller::Anyone, Body::Json, api::connect_poll},
    {"POST", "/api/connect/pair-preview", Caller::Anyone, Body::Json, api::pairing_preview},
    {"POST", "/api/connect/claim", Caller::Anyone, Body::Json, api::pairing_claim},
    {"POST", "/api/connect/inspect", Caller::Device, Body::Json, api::pairing_inspect},
    {"POST", "/api/connect/approve", Caller::Device, Body::Json, api::pairing_approve},
    {"POST", "/api/connect/cancel", Caller::Device, Body::Json, api::pairing_cancel},
    {"POST", "/api/account/device-pairings", Caller::Device, Body::Json, api::pairing_create},
    {"GET", "/api/account", Caller::Device, Body::None, api::account_profile},
    {"GET", "/api/account/directory", Caller::Device, Body::None, api::account_directory},
    {"POST", "/api/account/preferences", Caller::Device, Body::Json, api::account_preferences},
    {"GET", "/api/account/events", Caller::Device, Body::None, api::account_events},
    {"POST", "/api/account/shares", Caller::Device, Body::Json, api::share_create},
    {"DELETE", "/api/account/shares/{}", Caller::Device, Body::None, api::share_revoke},
    {"DELETE", "/api/account/shares/{}/devices/{}", Caller::Device, Body::None, api::share_revoke_device},
    {"DELETE", "/api/account/devices/{}", Caller::Device, Body::None, api::device_remove},
    {"GET", "/api/account/integrations", Caller::Device, Body::None, api::integrations_list},
    {"DELETE", "/api/account/integrations/{}", Caller::Device, Body::None, api::integration_remove},
    {"POST", "/api/mcp/inspect", Caller::Anyone, Body::Json, api::assistant_inspect},
    {"POST", "/api/mcp/approve", Caller::Device, Body::Json, api::assistant_approve},
    {"POST", "/api/mcp/deny", Caller::Anyone, Body::Json, api::assistant_deny},
    {"POST", "/api/statistics/events", Caller::Anyone, Body::Json, api::usage_event},
    {"POST", "/api/feedback", Caller::Anyone, Body::None, api::feedback},
    {"PUT", "/api/lists/{}", Caller::Device, Body::Document, api::list_register},
    {"DELETE", "/api/lists/{}", Caller::Device, Body::None, api::list_remove},
    {"POST", "/api/lists/{}/sync", Caller::Device, Body::Document, api::list_sync},
    {"GET", "/api/lists/{}/document", Caller::Device, Body::None, api::list_document},
    {"GET", "/api/lists/{}/events", Caller::Device, Body::None, api::list_events},
};

// The segments of `path` that fill the pattern's "{}", or none when it
// does not match.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::string_view path) {
  // Both views are eaten one segment at a time. For "/api/lists/{}/sync" and "/api/lists/abc/sync"
  // the captures end up as {"abc"}, in pattern order.
  std::vector<std::string> captures;
  while (!pattern.empty() || !path.empty()) {
    // Both sides must open a segment together, so extra segments and a trailing slash fail:
    // "/api/account/" still has "/" left when the pattern is used up.
    if (pattern.empty() || path.empty() || pattern[0] != '/' || path[0] != '/') return std::nullopt;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    // For the last segment find gives npos, and substr then takes all that is left.
    auto pattern_segment = pattern.substr(0, pattern.find('/'));
    auto path_segment = path.substr(0, path.find('/'));
    if (pattern_segment == "{}") {
      if (path_segment.empty()) return std::nullopt;
      captures.emplace_back(path_segment);
    } else if (pattern_segment != path_segment) {
      return std::nullopt;
    }
    pattern.remove_prefix(pattern_segment.size());
    path.remove_prefix(path_segment.size());
  }
  return captures;
}

// The route for the request; with `path_known` set when only the method
// differs.
const Route* find_route(std::string_view method, std::string_view path, bool& path_known) {
  path_known = false;
  for (const Route& route : kRoutes) {
    if (!match(route.pattern, path)) continue;
    if (route.method == method) return &route;
    // The search goes on, since a later entry may serve the same path with another method, as PUT
    // and DELETE on "/api/lists/{}" do.
    path_known = true;
  }
  return nullptr;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The device behind the bearer token; false when there is none.
bool authorise(Call& call) {
  std::string header = call.request.header("Authorization");
  // "Bearer " is 7 characters, so a header of exactly that size carries no token.
  if (!header.starts_with("Bearer ") || header.size() == 7) return false;
  // The token is hashed first because the devices table holds only digests. The join leaves out
  // devices whose account is disabled.
  auto device = call.db.row(
      "SELECT d.id, d.account_id, d.last_seen FROM devices d JOIN accounts a ON a.id = d.account_id "
      "WHERE d.token_hash = ? AND a.disabled = 0",
      {digest(std::string_view(header).substr(7))});
  if (!device) return false;
  call.device_id = device->text(0);
  call.account_id = device->text(1);
  // Once a minute is close enough for "last seen" and spares a write per request.
  if (device->integer(2) + 60 <= call.now)
    call.db.rows("UPDATE devices SET last_seen = ? WHERE id = ?", {call.now, call.device_id});
  return true;
}

// Admits one plain name: without '/' it cannot leave the downloads folder, and the ban on a
// leading '.' rules out ".." and hidden files. The cast matters because isalnum is undefined for
// negative char values.
bool safe_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.size() > 200) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

}  // namespace

// What lives as long as the service. The storage is held by reference and must outlive it.
struct Service::State {
  State(Storage& s, ServiceOptions o, Publish p) : storage(s), options(std::move(o)), publish(std::move(p)) {}
  Storage& storage;
  ServiceOptions options;
  Publish publish;
  std::unique_ptr<TestControl> test;
  std::unique_ptr<Website> website;
  // The assistants' protocol sessions on this process.
  assistant::Sessions sessions;

  // Runs `step` as one transaction: a refusal stores nothing, a storage
  // failure answers 500, and streams wake only after the commit.
  http::Answer transact(const http::Request& request, const std::function<http::Answer(Call&)>& step) {
    // Stands until the step has produced an answer of its own.
    http::Answer answer = api::refusal(500);
    std::set<std::string> woken;
    auto done = storage.transact([&](Transaction& tx) -> Result<void> {
      // The clock is read once here, so all expiry checks made with call.now in one request agree.
      Call call{request, options, api::Db(tx), unix_now()};
      try {
        answer = step(call);
      } catch (const api::StorageFault& fault) {
        answer = api::refusal(500);
        return std::unexpected(fault.sentence);
      }
      const auto* response = std::get_if<http::Response>(&answer);
      // An empty error text marks a refusal: storage rolls back, but nothing is logged and the
      // handler's answer is still sent. A handler that must store something while refusing sets
      // keep_refusal. Answers that are not a plain Response count as success.
      if (response && response->status >= 400 && !call.keep_refusal) return std::unexpected(std::string());
      // Reached only when the step is to be committed, so a rolled-back request wakes nobody.
      woken = std::move(call.publish);
      return {};
    });
    // Also covers a failed commit: the step may have answered 200, but its changes are not stored,
    // so that answer is replaced.
    if (!done && !done.error().empty()) {
      std::fprintf(stderr, "orvel-server: %s %s: %s\n", request.method.c_str(), std::string(request.path()).c_str(),
                   done.error().c_str());
      return api::refusal(500);
    }
    // After the commit, so a woken stream that reads the database finds the new state. The set
    // wakes each key once, however often the handler added it.
    for (const auto& key : woken) publish(key);
    return answer;
  }

  http::Answer api(const http::Request& request) {
    bool path_known = false;
    const Route* route = find_route(request.method, request.path(), path_known);
    // 405 when some route has this path under another method, 404 when none has it.
    if (!route) return api::refusal(path_known ? 405 : 404);
    return transact(request, [&](Call& call) -> http::Answer {
      // find_route has already matched this pattern, so the optional is filled.
      call.captures = *match(route->pattern, request.path());
      // An empty body is accepted and leaves call.in as it was; a handler then sees its fields as
      // missing. Arrays and bare values are refused, since handlers look fields up by key.
      if (route->body == Body::Json && !request.body.empty()) {
        auto parsed = json::parse(request.body);
        if (!parsed || !parsed->is_object()) return api::refusal(400);
        call.in = std::move(*parsed);
      }
      // Comes after parsing, so a malformed JSON body answers 400 even without a valid token.
      // Handlers of Device routes can rely on device_id and account_id being set.
      if (route->caller == Caller::Device && !authorise(call)) return api::refusal(401);
      return route->run(call);
    });
  }

  http::Answer downloads(std::string_view path) {
    std::string_view name = path.substr(std::string_view("/downloads/").size());
    // An unset folder, a refused name and a file that cannot be opened all answer the same 404.
    if (options.downloads.empty() || !safe_file_name(name)) return api::refusal(404);
    std::ifstream file(std::filesystem::path(options.downloads) / std::string(name), std::ios::binary);
    if (!file) return api::refusal(404);
    std::ostringstream bytes;
    // The whole file is held in memory before it is sent.
    bytes << file.rdbuf();
    return http::Response{200, name.ends_with(".json") ? "application/json" : "application/octet-stream", bytes.str(),
                          {{"Cache-Control", "no-cache"}}};
  }

  http::Answer route(const http::Request& request) {
    // The order counts: an unknown "/api/" path ends in the API's 404 and never falls through to
    // the website, while a "/downloads/" request other than GET goes on down the list.
    auto path = request.path();
    if (path.starts_with("/api/")) return api(request);
    if (path.starts_with("/downloads/") && request.method == "GET") return downloads(path);
    if (assistant_path(path)) return transact(request, [&](Call& call) { return assistant_answer(call, sessions); });
    // The website works in two stages: prepare runs outside any transaction and may borrow a short
    // one through the callback to look things up, then handle runs in a second one with the
    // result. The database can change between the two, so handle cannot take what the look saw as
    // still true.
    auto passwords = website->prepare(request, [&](const std::function<void(Call&)>& look) {
      // Stays false when the transaction could not start or a query in look failed, which is how
      // prepare learns that it saw nothing.
      bool looked = false;
      transact(request, [&](Call& call) -> http::Answer {
        look(call);
        looked = true;
        return api::refusal(409);  // a refusal: the look stores nothing
      });
      return looked;
    });
    if (!passwords) return api::refusal(500);
    return transact(request, [&](Call& call) { return website->handle(call, *passwords); });
  }
};

Service::Service(Storage& storage, ServiceOptions options, Publish publish)
    : state_(std::make_unique<State>(storage, std::move(options), std::move(publish))) {
  // Reads the options from the state, because the parameter has been moved from. Without a
  // TestControl, "/test/" paths are routed like any other.
  if (state_->options.test_control) state_->test = std::make_unique<TestControl>(state_->options.origin);
  state_->website = std::make_unique<Website>(state_->options);
}

// Defined here, where State is a complete type, as unique_ptr needs to delete it.
Service::~Service() = default;

// The prefixes keep the two kinds of key apart even if an account and a list had the same id.
std::string Service::account_key(std::string_view account_id) { return "account:" + std::string(account_id); }
std::string Service::list_key(std::string_view list_id) { return "list:" + std::string(list_id); }

// The first matching rule wins, so the narrow paths stand before the general ones: feedback and
// list documents have limits of their own, website forms get kMaxFormBytes, and the remaining API
// and assistant calls get kMaxJsonBytes.
std::size_t Service::body_limit(std::string_view method, std::string_view path) const {
  if (path.starts_with("/test/") && state_->test) return 1 << 20;
  if (path == "/api/feedback") return kMaxFeedbackBytes;
  if (path.starts_with("/api/lists/") && (method == "PUT" || method == "POST")) return kMaxDocumentBytes;
  if (!path.starts_with("/api/") && !assistant_path(path)) return kMaxFormBytes;
  return kMaxJsonBytes;
}

http::Response Service::too_large(std::string_view path) const {
  if (path == "/api/feedback") return {413, "application/json", "{\"code\":\"feedback_too_large\"}", {}};
  return api::refusal(413);
}

http::Answer Service::handle(const http::Request& request) {
  TestControl* test = state_->test.get();
  if (!test) return state_->route(request);
  if (request.path().starts_with("/test/")) {
    // Log and fault rules live in memory and are served without a transaction; other "/test/"
    // paths go on to the stored commands. Neither kind is logged or subject to fault rules.
    if (auto answer = test->local(request)) return *answer;
    return state_->transact(request, [&](Call& call) -> http::Answer {
      auto parsed = json::parse(request.body.empty() ? "{}" : request.body);
      if (!parsed || !parsed->is_object()) return api::refusal(400);
      call.in = std::move(*parsed);
      return test->stored(call);
    });
  }
  // Logged before the fault is chosen, so a request that is made to fail still shows in the log.
  test->log(request);
  bool trickle = false;
  std::chrono::milliseconds pause{0};
  // An answer here replaces the real one: the route never runs and nothing is stored.
  if (auto fault = test->fault(request, trickle, pause)) return *fault;
  http::Answer answer = state_->route(request);
  // The request has run and committed by now; only the delivery of its response is slowed. Answers
  // that are not a plain Response go out unchanged.
  if (trickle) {
    if (auto* response = std::get_if<http::Response>(&answer))
      return http::Fault{http::Fault::Kind::Trickle, pause, *response};
  }
  return answer;
}

}  // namespace orvel::server
