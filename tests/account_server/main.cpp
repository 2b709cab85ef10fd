// A loopback account server for tests: the HTTP API the client talks to,
// with real CRDT list and directory documents, one account, and failure
// modes switched on by test-only control requests under "/test/".
//
//   account_server [--port N] [--keepalive-ms N]
//
// Control requests (never logged, never failed):
//   POST /test/approve               approves every waiting browser connection
//   POST /test/fail {"path", "suffix"?, "method"?, "mode", "status"?, "reply"?, "ms"?, "bytes"?, "times"?}
//        mode: "status", "stall", "cut", "oversize", "redirect" or "trickle";
//        matches requests whose path begins with "path" and ends with "suffix"
//   POST /test/clear                 drops every failure rule
//   GET  /test/log                   every other request so far: method, path, headers and
//                                    a JSON body as text (other bodies by their size)
//   GET  /test/lists                 the ids of the account's lists
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crdt/document.h"
#include "list/list_document.h"
#include "records/json.h"
#include "tests/account_server/http_server.h"

namespace orvel::loopback {
namespace {

using json::Value;

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string random_uuid() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

// 32 random bytes as 43 characters of unpadded Base64url.
std::string random_capability() {
  unsigned char bytes[33] = {};
  randombytes_buf(bytes, 32);
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  for (int i = 0; i < 33; i += 3) {
    unsigned triple = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int j = 3; j >= 0; --j) text += kAlphabet[(triple >> (6 * j)) & 63];
  }
  text.resize(43);
  return text;
}

std::string match_code() {
  unsigned char bytes[3];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

constexpr std::string_view kQrSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"></svg>";

struct Device {
  std::string id;
  std::string name;
  std::string token;
  std::int64_t createdAt = 0;
};

// A browser approval or a claimed pairing, waiting for its device's poll.
struct Connect {
  std::string secret;
  std::string deviceName;
  std::int64_t expiresAt = 0;
  bool approved = false;
  bool cancelled = false;
  std::optional<std::string> deviceId;
  std::string matchCode;
};

struct Pairing {
  std::string code;
  std::string approvalCode;
  std::int64_t expiresAt = 0;
  std::optional<std::string> claimId;
};

struct Share {
  std::string id;
  std::string listId;
  std::string email;
  std::int64_t createdAt = 0;
};

struct Assistant {
  std::string id;
  std::int64_t createdAt = 0;
};

struct Rule {
  std::string path;
  std::string suffix;
  std::string method;
  std::string mode;
  int status = 503;
  int ms = 60000;
  std::size_t bytes = 524289;
  long times = -1;
  std::string reply = "{\"error\":\"refused on request\"}";
};

class Server {
 public:
  Server(int port, std::chrono::milliseconds keepalive)
      : origin_("http://127.0.0.1:" + std::to_string(port)), keepalive_(keepalive) {
    update_directory();
  }

  void handle(const HttpRequest& request, Connection& out) {
    if (request.path.starts_with("/test/")) return control(request, out);
    log(request);
    if (auto rule = take_rule(request)) {
      if (rule->mode == "trickle") {
        out.trickle(std::chrono::milliseconds(rule->ms));
      } else {
        return fail(*rule, out);
      }
    }
    route(request, out);
  }

 private:
  // ---- Control and logging ----

  void log(const HttpRequest& request) {
    Value entry = Value::object();
    entry["method"] = request.method;
    entry["path"] = request.path;
    Value headers = Value::array();
    for (const auto& [name, value] : request.headers) headers.push_back(Value::array({name, value}));
    entry["headers"] = std::move(headers);
    // JSON bodies as text; list documents only by their size.
    if (request.header("Content-Type") == "application/json") entry["body"] = request.body;
    else if (!request.body.empty()) entry["bodyBytes"] = request.body.size();
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s %s\n", request.method.c_str(), request.path.c_str());
    for (const auto& [name, value] : request.headers)
      std::fprintf(stderr, "  %s: %s\n", name.c_str(), name == "Authorization" ? "(hidden)" : value.c_str());
    log_.push_back(std::move(entry));
  }

  void control(const HttpRequest& request, Connection& out) {
    std::unique_lock lock(mutex_);
    if (request.path == "/test/log") {
      Value all = log_;
      lock.unlock();
      out.reply(200, "application/json", all.dump());
    } else if (request.path == "/test/lists") {
      Value ids = Value::array();
      for (const auto& [id, list] : lists_) ids.push_back(id);
      lock.unlock();
      out.reply(200, "application/json", ids.dump());
    } else if (request.path == "/test/approve") {
      for (auto& [id, connect] : connects_) connect.approved = true;
      lock.unlock();
      out.reply(200, "application/json", "{}");
    } else if (request.path == "/test/clear") {
      rules_.clear();
      lock.unlock();
      out.reply(200, "application/json", "{}");
    } else if (request.path == "/test/fail") {
      auto body = json::parse(request.body);
      if (!body || !body->is_object()) return void(out.reply(400, "", ""));
      Rule rule;
      rule.path = body->value("path", "");
      rule.suffix = body->value("suffix", "");
      rule.method = body->value("method", "");
      rule.mode = body->value("mode", "status");
      rule.status = body->value("status", 503);
      rule.ms = body->value("ms", rule.ms);
      rule.bytes = body->value("bytes", rule.bytes);
      rule.times = body->value("times", -1L);
      rule.reply = body->value("reply", rule.reply);
      rules_.push_back(rule);
      lock.unlock();
      out.reply(200, "application/json", "{}");
    } else {
      lock.unlock();
      out.reply(404, "", "");
    }
  }

  std::optional<Rule> take_rule(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    for (auto& rule : rules_) {
      if (!request.path.starts_with(rule.path) || !request.path.ends_with(rule.suffix) ||
          (!rule.method.empty() && rule.method != request.method) ||
          rule.times == 0)
        continue;
      if (rule.times > 0) --rule.times;
      return rule;
    }
    return std::nullopt;
  }

  void fail(const Rule& rule, Connection& out) {
    if (rule.mode == "stall") {
      std::this_thread::sleep_for(std::chrono::milliseconds(rule.ms));
    } else if (rule.mode == "cut") {
      out.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"cut\":");
    } else if (rule.mode == "oversize") {
      out.reply(200, "application/json", std::string(rule.bytes, ' '));
    } else if (rule.mode == "redirect") {
      out.reply(302, "", "", "Location: " + origin_ + "/elsewhere\r\n");
    } else {
      out.reply(rule.status, "application/json", rule.reply);
    }
  }

  // ---- Routing ----

  static bool split(std::string_view path, std::string_view prefix, std::string& rest) {
    if (!path.starts_with(prefix)) return false;
    rest = path.substr(prefix.size());
    return true;
  }

  void route(const HttpRequest& request, Connection& out) {
    const std::string& m = request.method;
    const std::string& p = request.path;
    std::string rest;
    std::optional<Value> body;
    if (!request.body.empty() && request.header("Content-Type") == "application/json") {
      auto parsed = json::parse(request.body);
      if (!parsed) return void(out.reply(400, "", ""));
      body = std::move(*parsed);
    }
    Value in = body.value_or(Value::object());
    if (!in.is_object()) return void(out.reply(400, "", ""));

    // Without a bearer token.
    if (m == "POST" && p == "/api/connect") return connect(in, out);
    if (m == "POST" && p == "/api/connect/pair-preview") return pair_preview(in, out);
    if (m == "POST" && p == "/api/connect/claim") return claim(in, out);
    if (m == "POST" && split(p, "/api/connect/", rest) && rest.ends_with("/poll"))
      return poll(rest.substr(0, rest.size() - 5), in, out);
    if (m == "POST" && p == "/api/mcp/inspect") return json_reply(out, assistant_preview());
    if (m == "POST" && p == "/api/mcp/deny") return json_reply(out, Value{{"denied", true}});
    if (m == "POST" && p == "/api/feedback") return feedback(request, out);

    std::unique_lock lock(mutex_);
    const Device* device = bearer(request);
    if (m == "POST" && p == "/api/statistics/events") {
      ++statistics_;
      lock.unlock();
      return json_reply(out, Value::object());
    }
    if (!device) {
      lock.unlock();
      return void(out.reply(401, "application/json", "{\"error\":\"unauthorised\"}"));
    }
    std::string token = device->token;

    if (m == "GET" && p == "/api/account") return json_reply(out, profile(token), lock);
    if (m == "GET" && p == "/api/account/directory")
      return bytes_reply(out, directory_.save(), lock);
    if (m == "POST" && p == "/api/account/preferences") {
      if (!in.contains("anonymousStats") || !in["anonymousStats"].is_boolean()) return status_reply(out, 400, lock);
      anonymous_stats_ = in["anonymousStats"].get<bool>();
      update_directory();
      changed("");
      return json_reply(out, profile(token), lock);
    }
    if (m == "POST" && p == "/api/account/device-pairings") return create_pairing(in, out, lock);
    if (m == "POST" && p == "/api/connect/inspect") return inspect(in, out, lock);
    if (m == "POST" && p == "/api/connect/approve") return settle(in, out, lock, true);
    if (m == "POST" && p == "/api/connect/cancel") return settle(in, out, lock, false);
    if (m == "POST" && p == "/api/account/shares") return share(in, out, lock);
    if (m == "DELETE" && split(p, "/api/account/shares/", rest)) {
      if (rest.find('/') == std::string::npos) std::erase_if(shares_, [&](const Share& s) { return s.id == rest; });
      changed("");
      return json_reply(out, Value::object(), lock);
    }
    if (m == "DELETE" && split(p, "/api/account/devices/", rest)) {
      std::erase_if(devices_, [&](const Device& d) { return d.id == rest; });
      changed("");
      return json_reply(out, Value::object(), lock);
    }
    if (m == "GET" && p == "/api/account/integrations") return json_reply(out, clients(), lock);
    if (m == "DELETE" && split(p, "/api/account/integrations/", rest)) {
      std::erase_if(assistants_, [&](const Assistant& a) { return a.id == rest; });
      return json_reply(out, Value::object(), lock);
    }
    if (m == "POST" && p == "/api/mcp/approve") {
      assistants_.push_back({random_uuid(), now()});
      return json_reply(out, Value{{"approved", true}}, lock);
    }
    if (m == "GET" && p == "/api/account/events") return stream(out, "", lock);
    if (split(p, "/api/lists/", rest)) return list_request(m, rest, request.body, out, lock);
    status_reply(out, 404, lock);
  }

  // ---- Replies ----

  static void json_reply(Connection& out, const Value& value) { out.reply(200, "application/json", value.dump()); }
  static void json_reply(Connection& out, const Value& value, std::unique_lock<std::mutex>& lock) {
    std::string text = value.dump();
    lock.unlock();
    out.reply(200, "application/json", text);
  }
  static void bytes_reply(Connection& out, const crdt::Bytes& bytes, std::unique_lock<std::mutex>& lock) {
    std::string text(bytes.begin(), bytes.end());
    lock.unlock();
    out.reply(200, "application/octet-stream", text);
  }
  static void status_reply(Connection& out, int status, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    out.reply(status, "application/json", "{\"error\":\"refused\"}");
  }

  const Device* bearer(const HttpRequest& request) const {
    std::string header = request.header("Authorization");
    if (!header.starts_with("Bearer ")) return nullptr;
    std::string_view token = std::string_view(header).substr(7);
    for (const auto& device : devices_)
      if (device.token == token) return &device;
    return nullptr;
  }

  // ---- Connecting devices ----

  void connect(const Value& in, Connection& out) {
    if (!in.contains("deviceName") || !in["deviceName"].is_string()) return void(out.reply(400, "", ""));
    std::lock_guard lock(mutex_);
    std::string id = random_uuid();
    Connect c;
    c.secret = random_capability();
    c.deviceName = in["deviceName"].get<std::string>();
    c.expiresAt = now() + 600;
    connects_[id] = c;
    json_reply(out, Value{{"id", id},
                          {"secret", c.secret},
                          {"approvalUrl", origin_ + "/account#connect=" + random_capability()},
                          {"qrSvg", kQrSvg},
                          {"expiresAt", c.expiresAt}});
  }

  void poll(const std::string& id, const Value& in, Connection& out) {
    std::unique_lock lock(mutex_);
    auto found = connects_.find(id);
    if (found == connects_.end() || in.value("secret", "") != found->second.secret) return status_reply(out, 404, lock);
    Connect& c = found->second;
    if (c.cancelled || c.expiresAt <= now()) return status_reply(out, 410, lock);
    if (!c.approved) return json_reply(out, Value{{"status", "pending"}}, lock);
    if (!c.deviceId) {
      Device device{random_uuid(), c.deviceName, random_capability(), now()};
      c.deviceId = device.id;
      devices_.push_back(device);
    }
    const Device* device = nullptr;
    for (const auto& d : devices_)
      if (d.id == *c.deviceId) device = &d;
    if (!device) return status_reply(out, 410, lock);
    json_reply(out,
               Value{{"status", "approved"},
                     {"accountId", account_id_},
                     {"email", email_},
                     {"deviceId", device->id},
                     {"token", device->token}},
               lock);
  }

  Pairing* pairing_by(std::string_view key, bool approval) {
    for (auto& pairing : pairings_)
      if ((approval ? pairing.approvalCode : pairing.code) == key && pairing.expiresAt > now()) return &pairing;
    return nullptr;
  }

  void create_pairing(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    if (in.value("accountId", "") != account_id_) return status_reply(out, 409, lock);
    Pairing pairing{random_capability(), random_capability(), now() + 600, std::nullopt};
    pairings_.push_back(pairing);
    json_reply(out,
               Value{{"email", email_},
                     {"pairingUrl", origin_ + "/pair#" + pairing.code},
                     {"qrSvg", kQrSvg},
                     {"approvalCode", pairing.approvalCode},
                     {"expiresAt", pairing.expiresAt}},
               lock);
  }

  void pair_preview(const Value& in, Connection& out) {
    std::unique_lock lock(mutex_);
    Pairing* pairing = pairing_by(in.value("code", ""), false);
    if (!pairing) return status_reply(out, 404, lock);
    json_reply(out, Value{{"email", email_}, {"expiresAt", pairing->expiresAt}}, lock);
  }

  void claim(const Value& in, Connection& out) {
    std::unique_lock lock(mutex_);
    Pairing* pairing = pairing_by(in.value("code", ""), false);
    if (!pairing || pairing->claimId) return status_reply(out, 404, lock);
    std::string id = random_uuid();
    Connect c;
    c.secret = random_capability();
    c.deviceName = in.value("deviceName", "");
    c.expiresAt = pairing->expiresAt;
    c.matchCode = match_code();
    connects_[id] = c;
    pairing->claimId = id;
    json_reply(out, Value{{"id", id}, {"secret", c.secret}, {"expiresAt", c.expiresAt}, {"matchCode", c.matchCode}},
               lock);
  }

  void inspect(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    Pairing* pairing = pairing_by(in.value("code", ""), true);
    if (!pairing) return status_reply(out, 404, lock);
    Value answer{{"deviceName", ""}, {"expiresAt", pairing->expiresAt}, {"matchCode", nullptr}};
    if (pairing->claimId) {
      const Connect& c = connects_[*pairing->claimId];
      answer["deviceName"] = c.deviceName;
      answer["matchCode"] = c.matchCode;
    }
    json_reply(out, answer, lock);
  }

  void settle(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock, bool approve) {
    Pairing* pairing = pairing_by(in.value("code", ""), true);
    if (!pairing || !pairing->claimId) return status_reply(out, 404, lock);
    Connect& c = connects_[*pairing->claimId];
    (approve ? c.approved : c.cancelled) = true;
    json_reply(out, Value{{approve ? "approved" : "cancelled", true}}, lock);
  }

  // ---- The account ----

  Value profile(const std::string& token) const {
    Value lists = Value::array();
    for (const auto& [id, list] : lists_) {
      auto meta = list_metadata(list);
      lists.push_back(Value{{"id", id},
                            {"name", meta ? meta->name : ""},
                            {"colour", meta ? meta->colour : ""},
                            {"owned", true},
                            {"active", true}});
    }
    Value devices = Value::array();
    for (const auto& d : devices_)
      devices.push_back(Value{{"id", d.id},
                              {"name", d.name},
                              {"lastSeen", d.createdAt},
                              {"createdAt", d.createdAt},
                              {"current", d.token == token}});
    Value shares = Value::array();
    for (const auto& s : shares_) {
      auto list = lists_.find(s.listId);
      auto meta = list == lists_.end() ? std::nullopt : list_metadata(list->second);
      shares.push_back(Value{{"id", s.id},
                             {"listId", s.listId},
                             {"listName", meta ? meta->name : ""},
                             {"email", s.email},
                             {"accepted", false},
                             {"createdAt", s.createdAt},
                             {"devices", Value::array()}});
    }
    return Value{{"accountId", account_id_}, {"email", email_},    {"anonymousStats", anonymous_stats_},
                 {"mcpEnabled", true},       {"lists", lists},     {"devices", devices},
                 {"shares", shares}};
  }

  static std::optional<ListMetadata> list_metadata(const crdt::Document& doc) {
    auto bytes = doc.save();
    auto list = document::Document::load(bytes);
    if (!list) return std::nullopt;
    auto meta = list->list_metadata();
    if (!meta || !*meta) return std::nullopt;
    return **meta;
  }

  // The directory names every list of the account; it changes only when
  // they or the statistics preference do, so a refresh that finds nothing
  // new stores nothing.
  void update_directory() {
    auto tx = directory_.transaction();
    auto text = [&](std::string_view key) -> std::optional<crdt::ScalarValue> {
      auto entry = directory_.get(crdt::kRoot, key);
      if (!entry) return std::nullopt;
      if (const auto* scalar = std::get_if<crdt::ScalarValue>(&entry->value.content)) return *scalar;
      return std::nullopt;
    };
    auto put = [&](std::string_view key, crdt::ScalarValue value) {
      if (text(key) != value) (void)tx.put(crdt::kRoot, key, std::move(value));
    };
    put("account", account_id_);
    put("anonymousStats", anonymous_stats_);
    for (const auto& key : directory_.keys(crdt::kRoot)) {
      if (!key.starts_with("list:")) continue;
      if (!lists_.contains(key.substr(5))) put(key, false);
    }
    for (const auto& [id, list] : lists_) put("list:" + id, true);
    if (tx.pending_ops() > 0) tx.commit(std::nullopt, now());
  }

  Value clients() const {
    Value all = Value::array();
    for (const auto& a : assistants_)
      all.push_back(Value{{"id", a.id},
                          {"name", "Test Assistant"},
                          {"redirectOrigin", "https://assistant.example"},
                          {"createdAt", a.createdAt}});
    return Value{{"clients", all}};
  }

  static Value assistant_preview() {
    return Value{{"clientName", "Test Assistant"},
                 {"redirectOrigin", "https://assistant.example"},
                 {"scope", "lists:manage"},
                 {"expiresAt", now() + 600},
                 {"status", "pending"}};
  }

  void share(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    std::string list = in.value("listId", "");
    if (!lists_.contains(list)) return status_reply(out, 404, lock);
    Share s{random_uuid(), list, in.value("email", ""), now()};
    shares_.push_back(s);
    changed("");
    json_reply(out,
               Value{{"id", s.id}, {"invitationUrl", origin_ + "/account#share=" + random_capability()}, {"qrSvg", kQrSvg}},
               lock);
  }

  void feedback(const HttpRequest& request, Connection& out) {
    auto report = json::parse(request.body);
    if (!report || !report->is_object() || !report->contains("id"))
      return void(out.reply(400, "application/json", "{\"code\":\"feedback_invalid\"}"));
    json_reply(out, Value{{"received", true}, {"id", (*report)["id"]}});
  }

  // ---- Lists ----

  void list_request(const std::string& method, const std::string& rest, const std::string& body, Connection& out,
                    std::unique_lock<std::mutex>& lock) {
    std::size_t slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    std::string suffix = slash == std::string::npos ? "" : rest.substr(slash);
    auto found = lists_.find(id);
    if (method == "GET" && suffix == "/events") {
      if (found == lists_.end()) return status_reply(out, 404, lock);
      return stream(out, id, lock);
    }
    if (method == "PUT" && suffix.empty()) {
      auto incoming = load(id, body);
      if (!incoming) return status_reply(out, 400, lock);
      if (found == lists_.end()) {
        lists_.emplace(id, std::move(*incoming));
      } else if (!found->second.merge(*incoming)) {
        return status_reply(out, 400, lock);
      }
      update_directory();
      changed("");
      changed(id);
      return json_reply(out, Value{{"id", id}}, lock);
    }
    if (found == lists_.end()) return status_reply(out, 404, lock);
    crdt::Document& stored = found->second;
    if (method == "POST" && suffix == "/sync") {
      auto incoming = load(id, body);
      if (!incoming) return status_reply(out, 400, lock);
      auto before = stored.heads();
      if (!stored.merge(*incoming)) return status_reply(out, 400, lock);
      if (stored.heads() != before) changed(id);
      return bytes_reply(out, stored.save(), lock);
    }
    if (method == "GET" && suffix == "/document") return bytes_reply(out, stored.save(), lock);
    if (method == "DELETE" && suffix.empty()) {
      lists_.erase(found);
      std::erase_if(shares_, [&](const Share& s) { return s.listId == id; });
      update_directory();
      changed("");
      changed(id);
      return json_reply(out, Value{{"id", id}}, lock);
    }
    status_reply(out, 404, lock);
  }

  // A list document of `id` that passes the client's own checks.
  static std::optional<crdt::Document> load(const std::string& id, const std::string& body) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    auto list = document::Document::load(bytes);
    if (!list) return std::nullopt;
    auto meta = list->list_metadata();
    if (!meta || !*meta || (*meta)->id != id) return std::nullopt;
    auto doc = crdt::Document::load(bytes);
    if (!doc) return std::nullopt;
    return std::move(*doc);
  }

  // ---- Event streams ----

  void changed(const std::string& key) {
    ++versions_[key];
    wake_.notify_all();
  }

  void stream(Connection& out, const std::string& key, std::unique_lock<std::mutex>& lock) {
    std::uint64_t seen = versions_[key];
    lock.unlock();
    if (!out.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/event-stream\r\n"
                   "Cache-Control: no-store\r\n\r\ndata: ready\n\n"))
      return;
    while (true) {
      lock.lock();
      bool woke = wake_.wait_for(lock, keepalive_, [&] { return versions_[key] != seen; });
      seen = versions_[key];
      lock.unlock();
      if (!out.write(woke ? "data: changed\n\n" : ": keep-alive\n\n")) return;
    }
  }

  std::string origin_;
  std::chrono::milliseconds keepalive_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::uint64_t> versions_;
  Value log_ = Value::array();
  std::vector<Rule> rules_;
  std::string account_id_ = random_uuid();
  std::string email_ = "person@example.com";
  bool anonymous_stats_ = true;
  std::vector<Device> devices_;
  std::map<std::string, Connect> connects_;
  std::vector<Pairing> pairings_;
  std::vector<Share> shares_;
  std::vector<Assistant> assistants_;
  std::map<std::string, crdt::Document> lists_;
  crdt::Document directory_;
  long statistics_ = 0;
};

}  // namespace
}  // namespace orvel::loopback

int main(int argc, char** argv) {
  int port = 8787;
  long keepalive = 25000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--port") port = std::atoi(argv[i + 1]);
    else if (flag == "--keepalive-ms") keepalive = std::atol(argv[i + 1]);
  }
  if (sodium_init() < 0) return 1;
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  orvel::loopback::Server server(port, std::chrono::milliseconds(keepalive));
  if (!orvel::loopback::serve(port, [&](const auto& request, auto& out) { server.handle(request, out); })) {
    std::fprintf(stderr, "account_server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
}
