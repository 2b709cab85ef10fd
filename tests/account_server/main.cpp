// A loopback account server for tests: the HTTP API the client talks to,
// with real CRDT list and directory documents, several accounts with their
// devices, lists owned by one account and shared with others, and the
// refusals a real server makes (401 unknown token, 403 no access, 404
// unknown, 409 conflict, 410 gone). Failure modes beyond those are switched
// on by test-only control requests under "/test/", which also stand in for
// the account website.
//
//   account_server [--port N] [--keepalive-ms N] [--state FILE]
//
// With --state the whole state is kept in FILE, written before each answer,
// so a restarted server keeps its accounts, tokens, shares and lists.
//
// Control requests (never logged, never failed):
//   POST /test/approve {"email"?}    the person signed in as "email" (default person@example.com,
//                                    an account made on first use) approves every waiting
//                                    browser connection
//   POST /test/accept {"url", "email"}  that person accepts a list invitation link
//   POST /test/assistant {"clientName"?, "redirectOrigin"?, "scope"?, "seconds"?}
//                                    an assistant asks to connect; answers {"code"}
//   POST /test/fail {"path", "suffix"?, "method"?, "mode", "status"?, "reply"?, "ms"?, "bytes"?, "times"?}
//        mode: "status", "stall", "cut", "oversize", "redirect" or "trickle";
//        matches requests whose path begins with "path" and ends with "suffix"
//   POST /test/clear                 drops every failure rule
//   GET  /test/log                   every other request so far: method, path, headers and
//                                    a JSON body as text (other bodies by their size)
//   GET  /test/lists                 the ids of every list not deleted
//   GET  /test/feedback              the feedback reports received
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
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

// Whole seconds of wall-clock time since the Unix epoch. Expiry times are stored in the state file
// in this form, so they keep their meaning across a restart.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string random_uuid() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, which marks a random
  // (version 4) UUID. The dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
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
  // The 33rd byte stays zero so that the input splits into 11 whole triples. They give 44
  // characters, and the last one carries only padding bits, so it is cut off.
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

// Three random bytes as six upper-case hex digits; the bytes 0x0A 0xF3 0x7C give "0AF37C". The
// claiming device and the owner's device are both shown it.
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
constexpr std::string_view kDefaultEmail = "person@example.com";
// Seven days, 604800 seconds, counted from the share's creation and checked when the invitation is
// accepted.
constexpr std::int64_t kInvitationSeconds = 7 * 24 * 3600;
// 262144 bytes is 256 KiB; a report of exactly this size passes, one byte more gets 413.
constexpr std::size_t kMaxReportBytes = 262144;

std::string base64(std::span<const std::uint8_t> bytes) {
  // The length libsodium reports includes the terminating zero byte, so the text is cut back to
  // its real length after encoding.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::optional<std::vector<std::uint8_t>> unbase64(const std::string& text) {
  // Decoded data is shorter than its Base64 text, so a buffer of the text's size is large enough.
  // With no characters to ignore and no end pointer, libsodium refuses stray characters anywhere,
  // including after the data.
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The capability after "#kind=" in an account link, or "".
std::string fragment_code(std::string_view url, std::string_view kind) {
  // For kind "share", a link ending in "#share=abc" gives "abc": everything after the marker is
  // taken, up to the end of the link.
  std::string marker = "#" + std::string(kind) + "=";
  std::size_t at = url.find(marker);
  return at == std::string_view::npos ? std::string() : std::string(url.substr(at + marker.size()));
}

// One person, looked up by e-mail address. The directory document is derived data:
// update_directories() brings it in line with the lists, shares and preference.
struct Account {
  std::string id;
  std::string email;
  bool anonymousStats = false;
  crdt::Document directory;
};

// Created by the first poll after approval. The token is what bearer() looks for, and createdAt
// also serves as the "lastSeen" time in profiles. Braced lists in poll() and restore() fill the
// fields by position, so a new order here must be followed there.
struct Device {
  std::string id;
  std::string accountId;
  std::string name;
  std::string token;
  std::int64_t createdAt = 0;
};

// A browser approval or a claimed pairing, waiting for its device's poll.
// The account is known once the person approves (a claim knows it at once).
struct Connect {
  // The poller must present this along with the connection's id.
  std::string secret;
  std::string deviceName;
  std::int64_t expiresAt = 0;
  bool approved = false;
  bool cancelled = false;
  std::string accountId;
  // Set by the first approved poll, which makes the device. Later polls find it and return the
  // same device and token rather than making another.
  std::optional<std::string> deviceId;
  // Filled for a pairing claim and empty for a browser connection; /test/approve uses this to tell
  // the two apart.
  std::string matchCode;
};

// Two separate codes reach one pairing: `code` travels in the link to the new device, and
// `approvalCode` goes to the device that made the pairing. claimId is the key of the claim in
// connects_, and once set it blocks a second claim.
struct Pairing {
  std::string code;
  std::string approvalCode;
  std::string accountId;
  std::int64_t expiresAt = 0;
  std::optional<std::string> claimId;
};

// One list of one owner offered to one person; `memberId` is the account
// that accepted it, empty while it waits.
struct Share {
  std::string id;
  std::string listId;
  std::string ownerId;
  std::string email;
  // The part of the invitation link after "#share="; whoever accepts is matched to the share by
  // it.
  std::string code;
  std::int64_t createdAt = 0;
  std::string memberId;
  // Devices of the member that the owner has shut out. The member's other devices keep their
  // access.
  std::set<std::string> revokedDevices;
};

// A connected assistant, made when a device approves an AssistantRequest and listed under that
// device's account.
struct Assistant {
  std::string id;
  std::string accountId;
  std::string name;
  std::string redirectOrigin;
  std::int64_t createdAt = 0;
};

// An assistant's request to connect, as the assistant's browser flow made it.
struct AssistantRequest {
  std::string clientName;
  std::string redirectOrigin;
  std::string scope;
  std::int64_t expiresAt = 0;
  // Moves once, from "pending" to "approved" or "denied"; decide_assistant() refuses any further
  // decision.
  std::string status = "pending";
};

struct List {
  crdt::Document doc;
  std::string ownerId;
  // A deleted list keeps its entry, so its id goes on answering 410 instead of 404 and cannot be
  // registered again.
  bool deleted = false;
};

struct Rule {
  std::string path;
  std::string suffix;
  std::string method;
  std::string mode;
  int status = 503;
  // The whole pause for "stall", but the gap between two bytes for "trickle".
  int ms = 60000;
  std::size_t bytes = 524289;
  // How many more requests the rule applies to: a negative count has no end, and 0 means the rule
  // is spent.
  long times = -1;
  std::string reply = "{\"error\":\"refused on request\"}";
};

// Holds the whole server state behind one mutex. A request goes through handle(), which logs it,
// applies a matching failure rule and passes it to route(). Handlers receive the held lock, and
// the reply helpers release it before writing, so a handler must not touch shared state after
// replying. Changes that clients wait for go through changed(), which wakes the open event
// streams.
class Server {
 public:
  Server(int port, std::chrono::milliseconds keepalive, std::string state_path)
      : origin_("http://127.0.0.1:" + std::to_string(port)), keepalive_(keepalive), state_path_(std::move(state_path)) {
    // Without a state file the server starts with the default account. No lock is needed here, as
    // no request can arrive before the constructor returns.
    if (!restore()) account_for(std::string(kDefaultEmail));
    update_directories();
  }

  void handle(const HttpRequest& request, Connection& out) {
    // Control requests branch off before logging and rule matching, so a rule with an empty path
    // cannot block the request that clears it.
    if (request.path.starts_with("/test/")) return control(request, out);
    log(request);
    if (auto rule = take_rule(request)) {
      if (rule->mode == "trickle") {
        // Trickling only slows the answer: the request still goes through route() and gets its
        // real reply. The other modes replace the reply, and the request changes no list or
        // account.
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
    // The entry is built before the lock is taken, since it depends on the request alone.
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
    // The printed output hides the token, while the entry kept for /test/log holds the header as
    // received, so tests can check which token was sent.
    for (const auto& [name, value] : request.headers)
      std::fprintf(stderr, "  %s: %s\n", name.c_str(), name == "Authorization" ? "(hidden)" : value.c_str());
    log_.push_back(std::move(entry));
  }

  void control(const HttpRequest& request, Connection& out) {
    // An empty body counts as {}, so GET and POST requests without arguments pass the object
    // check.
    auto parsed = json::parse(request.body.empty() ? "{}" : request.body);
    if (!parsed || !parsed->is_object()) return void(out.reply(400, "", ""));
    const Value& in = *parsed;
    // A unique_lock rather than a lock_guard, because the reply helpers unlock it before they
    // write to the socket.
    std::unique_lock lock(mutex_);
    const std::string& p = request.path;
    if (p == "/test/log") return json_reply(out, log_, lock);
    if (p == "/test/lists") {
      Value ids = Value::array();
      for (const auto& [id, list] : lists_)
        if (!list.deleted) ids.push_back(id);
      return json_reply(out, ids, lock);
    }
    if (p == "/test/approve") {
      // The person approves every waiting browser connection, signed in
      // on the website as `email`.
      Account& account = account_for(in.value("email", std::string(kDefaultEmail)));
      // A pairing claim (it has a matching code) waits for its owner device.
      for (auto& [id, connect] : connects_)
        if (connect.matchCode.empty() && (connect.accountId.empty() || connect.accountId == account.id)) {
          // A connection already tied to another account is skipped by the condition above, so a
          // second person's approval cannot take it over. Approval only sets the flag; the device
          // itself is made by its next poll.
          connect.accountId = account.id;
          connect.approved = true;
        }
      return json_reply(out, Value{{"accountId", account.id}}, lock);
    }
    if (p == "/test/accept") return accept_invitation(in, out, lock);
    if (p == "/test/assistant") return assistant_request(in, out, lock);
    if (p == "/test/feedback") return json_reply(out, reports_, lock);
    if (p == "/test/clear") {
      rules_.clear();
      return json_reply(out, Value::object(), lock);
    }
    if (p == "/test/fail") {
      Rule rule;
      rule.path = in.value("path", "");
      rule.suffix = in.value("suffix", "");
      rule.method = in.value("method", "");
      rule.mode = in.value("mode", "status");
      rule.status = in.value("status", 503);
      rule.ms = in.value("ms", rule.ms);
      rule.bytes = in.value("bytes", rule.bytes);
      rule.times = in.value("times", -1L);
      rule.reply = in.value("reply", rule.reply);
      // Rules are tried in the order they were added, so an earlier rule wins when two match the
      // same request.
      rules_.push_back(rule);
      return json_reply(out, Value::object(), lock);
    }
    status_reply(out, 404, lock);
  }

  // Finds the first rule that fits and uses up one of its times. With times 2, two matching
  // requests get the rule and leave it at 0, and the third passes it by. An empty suffix or method
  // fits every request. The caller gets a copy, so it can sleep or write without holding the lock.
  std::optional<Rule> take_rule(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    for (auto& rule : rules_) {
      if (!request.path.starts_with(rule.path) || !request.path.ends_with(rule.suffix) ||
          (!rule.method.empty() && rule.method != request.method) || rule.times == 0)
        continue;
      if (rule.times > 0) --rule.times;
      return rule;
    }
    return std::nullopt;
  }

  void fail(const Rule& rule, Connection& out) {
    if (rule.mode == "stall") {
      // Nothing is written after the pause, so the client sees the connection close without an
      // answer. The lock is not held here, and other requests carry on meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(rule.ms));
    } else if (rule.mode == "cut") {
      // Announces 1000 body bytes but sends 7, after which the connection closes and leaves the
      // client with a short body.
      out.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"cut\":");
    } else if (rule.mode == "oversize") {
      out.reply(200, "application/json", std::string(rule.bytes, ' '));
    } else if (rule.mode == "redirect") {
      out.reply(302, "", "", "Location: " + origin_ + "/elsewhere\r\n");
    } else {
      // Any mode not named above ends here, "status" among them.
      out.reply(rule.status, "application/json", rule.reply);
    }
  }

  // ---- Routing ----

  static bool split(std::string_view path, std::string_view prefix, std::string& rest) {
    // On a match `rest` receives what follows the prefix: "/api/lists/abc/sync" with "/api/lists/"
    // gives "abc/sync". It may be empty, and it is left untouched when the prefix does not match.
    if (!path.starts_with(prefix)) return false;
    rest = path.substr(prefix.size());
    return true;
  }

  // Matches method and path from top to bottom, so order matters. Requests that need no token come
  // before the bearer check, and the ones after it can rely on `device`. The JSON is parsed before
  // the lock is taken, and each handler called with `lock` sends exactly one answer or opens a
  // stream.
  void route(const HttpRequest& request, Connection& out) {
    const std::string& m = request.method;
    const std::string& p = request.path;
    std::string rest;
    // Goes first because feedback() has its own size limit and error codes and takes the mutex
    // itself; calling it with the lock held would deadlock.
    if (m == "POST" && p == "/api/feedback") return feedback(request, out);
    std::optional<Value> body;
    // List documents arrive with another content type. They are not parsed here, and
    // list_request() gets the raw body instead.
    if (!request.body.empty() && request.header("Content-Type") == "application/json") {
      auto parsed = json::parse(request.body);
      if (!parsed) return void(out.reply(400, "", ""));
      body = std::move(*parsed);
    }
    Value in = body.value_or(Value::object());
    if (!in.is_object()) return void(out.reply(400, "", ""));

    std::unique_lock lock(mutex_);
    // Without a bearer token.
    if (m == "POST" && p == "/api/connect") return connect(in, out, lock);
    if (m == "POST" && p == "/api/connect/pair-preview") return pair_preview(in, out, lock);
    if (m == "POST" && p == "/api/connect/claim") return claim(in, out, lock);
    // Stands after "pair-preview" and "claim", which share the prefix. Here rest is "{id}/poll",
    // and dropping 5 characters leaves the id.
    if (m == "POST" && split(p, "/api/connect/", rest) && rest.ends_with("/poll"))
      return poll(rest.substr(0, rest.size() - 5), in, out, lock);
    if (m == "POST" && p == "/api/mcp/inspect") return inspect_assistant(in, out, lock);
    // A null device stands for a denial, which needs no token.
    if (m == "POST" && p == "/api/mcp/deny") return decide_assistant(in, nullptr, out, lock);
    if (m == "POST" && p == "/api/statistics/events") {
      ++statistics_;
      return json_reply(out, Value::object(), lock);
    }

    const Device* found = bearer(request);
    if (!found) return status_reply(out, 401, lock);
    // A copy, because bearer() points into devices_ and handlers change that vector. A device that
    // deletes itself would otherwise leave a dangling pointer in the middle of its own request.
    const Device device = *found;

    if (m == "GET" && p == "/api/account") return json_reply(out, profile(device), lock);
    if (m == "GET" && p == "/api/account/directory")
      return bytes_reply(out, accounts_.at(device.accountId).directory.save(), lock);
    if (m == "POST" && p == "/api/account/preferences") {
      if (!in.contains("anonymousStats") || !in["anonymousStats"].is_boolean()) return status_reply(out, 400, lock);
      accounts_.at(device.accountId).anonymousStats = in["anonymousStats"].get<bool>();
      // The preference is also stored in the directory document, so that has to be refreshed
      // before the streams are told to look.
      update_directories();
      changed("");
      return json_reply(out, profile(device), lock);
    }
    if (m == "POST" && p == "/api/account/device-pairings") return create_pairing(device, in, out, lock);
    if (m == "POST" && p == "/api/connect/inspect") return inspect(device, in, out, lock);
    if (m == "POST" && p == "/api/connect/approve") return settle(device, in, out, lock, true);
    if (m == "POST" && p == "/api/connect/cancel") return settle(device, in, out, lock, false);
    if (m == "POST" && p == "/api/account/shares") return share(device, in, out, lock);
    if (m == "DELETE" && split(p, "/api/account/shares/", rest)) return revoke_share(device, rest, out, lock);
    if (m == "DELETE" && split(p, "/api/account/devices/", rest)) {
      // Only a device of one's own account; its token stops working at once.
      auto gone = std::erase_if(devices_, [&](const Device& d) { return d.id == rest && d.accountId == device.accountId; });
      if (gone == 0) return status_reply(out, 404, lock);
      // Removes the id from the shares' block lists too, so they do not keep naming a device that
      // no longer exists.
      for (auto& s : shares_) s.revokedDevices.erase(rest);
      changed("");
      return json_reply(out, Value::object(), lock);
    }
    if (m == "GET" && p == "/api/account/integrations") return json_reply(out, clients(device.accountId), lock);
    if (m == "DELETE" && split(p, "/api/account/integrations/", rest)) {
      auto gone = std::erase_if(assistants_,
                                [&](const Assistant& a) { return a.id == rest && a.accountId == device.accountId; });
      if (gone == 0) return status_reply(out, 404, lock);
      return json_reply(out, Value::object(), lock);
    }
    if (m == "POST" && p == "/api/mcp/approve") return decide_assistant(in, &device, out, lock);
    if (m == "GET" && p == "/api/account/events") return stream(out, "", lock);
    // Takes every method, as list_request() tells them apart itself.
    if (split(p, "/api/lists/", rest)) return list_request(device, m, rest, request.body, out, lock);
    status_reply(out, 404, lock);
  }

  // ---- Replies ----
  // Every reply made under the lock saves the state first, so an answer
  // the client has seen survives a restart.

  void json_reply(Connection& out, const Value& value, std::unique_lock<std::mutex>& lock) {
    // The order matters: state is saved and the value turned to text while the lock is held, since
    // `value` may refer to shared data such as log_. The lock is released before the write, so a
    // slow client does not hold up the others.
    persist();
    std::string text = value.dump();
    lock.unlock();
    out.reply(200, "application/json", text);
  }
  void bytes_reply(Connection& out, const crdt::Bytes& bytes, std::unique_lock<std::mutex>& lock) {
    // Saves and copies the bytes under the lock, then writes without it, as json_reply() does.
    persist();
    std::string text(bytes.begin(), bytes.end());
    lock.unlock();
    out.reply(200, "application/octet-stream", text);
  }
  static void status_reply(Connection& out, int status, std::unique_lock<std::mutex>& lock) {
    // Refusals go out without saving. The body repeats the reason phrase, so 404 gives
    // {"error":"Not Found"}.
    lock.unlock();
    out.reply(status, "application/json", "{\"error\":\"" + std::string(reason(status)) + "\"}");
  }

  // Null for a missing header, another scheme or an unknown token alike. The pointer is good only
  // while the lock is held and devices_ is unchanged.
  const Device* bearer(const HttpRequest& request) const {
    std::string header = request.header("Authorization");
    if (!header.starts_with("Bearer ")) return nullptr;
    std::string_view token = std::string_view(header).substr(7);
    for (const auto& device : devices_)
      if (device.token == token) return &device;
    return nullptr;
  }

  // Finds the account by its exact e-mail address, or makes one together with its directory. The
  // reference stays valid when further accounts are added, because std::map does not move its
  // elements.
  Account& account_for(const std::string& email) {
    for (auto& [id, account] : accounts_)
      if (account.email == email) return account;
    std::string id = random_uuid();
    Account& account = accounts_[id];
    account.id = id;
    account.email = email;
    update_directories();
    return account;
  }

  // ---- Connecting devices ----

  void connect(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    if (!in.contains("deviceName") || !in["deviceName"].is_string()) return status_reply(out, 400, lock);
    std::string id = random_uuid();
    Connect c;
    c.secret = random_capability();
    c.deviceName = in["deviceName"].get<std::string>();
    // Ten minutes. The limit covers the whole exchange: poll() refuses an expired connection even
    // if it was approved in time.
    c.expiresAt = now() + 600;
    connects_[id] = c;
    // The code in approvalUrl is fresh and kept nowhere, since /test/approve approves all waiting
    // connections without asking for it.
    json_reply(out,
               Value{{"id", id},
                     {"secret", c.secret},
                     {"approvalUrl", origin_ + "/account#connect=" + random_capability()},
                     {"qrSvg", kQrSvg},
                     {"expiresAt", c.expiresAt}},
               lock);
  }

  // The new device asks here until its connection is settled. It gets "pending" while nobody has
  // approved, 410 once the connection is cancelled or expired, and the account and token after
  // approval.
  void poll(const std::string& id, const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    auto found = connects_.find(id);
    // A wrong secret gets the same 404 as an unknown id, so the answer does not show whether the
    // id exists.
    if (found == connects_.end() || in.value("secret", "") != found->second.secret) return status_reply(out, 404, lock);
    Connect& c = found->second;
    if (c.cancelled || c.expiresAt <= now()) return status_reply(out, 410, lock);
    if (!c.approved) return json_reply(out, Value{{"status", "pending"}}, lock);
    auto account = accounts_.find(c.accountId);
    if (account == accounts_.end()) return status_reply(out, 410, lock);
    // Only the first approved poll makes the device. If its answer is lost, the client can poll
    // again and receives the same token.
    if (!c.deviceId) {
      Device device{random_uuid(), c.accountId, c.deviceName, random_capability(), now()};
      c.deviceId = device.id;
      devices_.push_back(device);
      changed("");
    }
    // Looked up after the push_back above, which may move the vector's elements. A device removed
    // in the meantime is not made anew: deviceId is still set, and the poll gets 410.
    const Device* device = nullptr;
    for (const auto& d : devices_)
      if (d.id == *c.deviceId) device = &d;
    if (!device) return status_reply(out, 410, lock);
    json_reply(out,
               Value{{"status", "approved"},
                     {"accountId", account->second.id},
                     {"email", account->second.email},
                     {"deviceId", device->id},
                     {"token", device->token}},
               lock);
  }

  // `approval` chooses which of the two codes the key is compared with, so one cannot be used in
  // place of the other. Expired pairings are passed over and look unknown to the callers, which
  // answer 404.
  Pairing* pairing_by(std::string_view key, bool approval) {
    for (auto& pairing : pairings_)
      if ((approval ? pairing.approvalCode : pairing.code) == key && pairing.expiresAt > now()) return &pairing;
    return nullptr;
  }

  void create_pairing(const Device& device, const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    // The client names the account it believes it belongs to; if the token says otherwise, the
    // pairing is refused with 409.
    if (in.value("accountId", "") != device.accountId) return status_reply(out, 409, lock);
    Pairing pairing{random_capability(), random_capability(), device.accountId, now() + 600, std::nullopt};
    pairings_.push_back(pairing);
    json_reply(out,
               Value{{"email", accounts_.at(device.accountId).email},
                     {"pairingUrl", origin_ + "/pair#" + pairing.code},
                     {"qrSvg", kQrSvg},
                     {"approvalCode", pairing.approvalCode},
                     {"expiresAt", pairing.expiresAt}},
               lock);
  }

  // Shows whose account the code belongs to before the new device commits to it. Nothing is
  // changed, so it can be repeated until the pairing is claimed.
  void pair_preview(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    Pairing* pairing = pairing_by(in.value("code", ""), false);
    if (!pairing) return status_reply(out, 404, lock);
    if (pairing->claimId) return status_reply(out, 409, lock);
    json_reply(out, Value{{"email", accounts_.at(pairing->accountId).email}, {"expiresAt", pairing->expiresAt}}, lock);
  }

  // Turns a pairing into a waiting Connect, which the new device then polls like a browser
  // connection. The account is known from the start, but `approved` stays false until the owner's
  // device settles the claim.
  void claim(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    Pairing* pairing = pairing_by(in.value("code", ""), false);
    if (!pairing) return status_reply(out, 404, lock);
    if (pairing->claimId) return status_reply(out, 409, lock);
    std::string id = random_uuid();
    Connect c;
    c.secret = random_capability();
    c.deviceName = in.value("deviceName", "");
    // The claim gets no time of its own: it ends when the pairing does, however late it was made.
    c.expiresAt = pairing->expiresAt;
    c.matchCode = match_code();
    c.accountId = pairing->accountId;
    connects_[id] = c;
    // From here on previews and further claims of this code get 409, so one pairing admits one
    // device.
    pairing->claimId = id;
    json_reply(out, Value{{"id", id}, {"secret", c.secret}, {"expiresAt", c.expiresAt}, {"matchCode", c.matchCode}},
               lock);
  }

  // The owner side of a pairing: only a device of the account that made it.
  Pairing* own_pairing(const Device& device, const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    // When this returns null the refusal has already been sent and the lock released, so callers
    // must simply return.
    Pairing* pairing = pairing_by(in.value("code", ""), true);
    if (!pairing) status_reply(out, 404, lock);
    else if (pairing->accountId != device.accountId) status_reply(out, 403, lock);
    else return pairing;
    return nullptr;
  }

  void inspect(const Device& device, const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    Pairing* pairing = own_pairing(device, in, out, lock);
    if (!pairing) return;
    // Before a claim the name is empty and matchCode is null, so the owner's app can keep asking
    // until a device appears.
    Value answer{{"deviceName", ""}, {"expiresAt", pairing->expiresAt}, {"matchCode", nullptr}};
    if (pairing->claimId) {
      const Connect& c = connects_[*pairing->claimId];
      answer["deviceName"] = c.deviceName;
      answer["matchCode"] = c.matchCode;
    }
    json_reply(out, answer, lock);
  }

  void settle(const Device& device, const Value& in, Connection& out, std::unique_lock<std::mutex>& lock,
              bool approve) {
    Pairing* pairing = own_pairing(device, in, out, lock);
    if (!pairing) return;
    // There is nothing to approve or cancel until a device has claimed the pairing.
    if (!pairing->claimId) return status_reply(out, 404, lock);
    Connect& c = connects_[*pairing->claimId];
    // A claim is settled once. Approving after a cancel, or the same decision twice, gets 409.
    if (c.approved || c.cancelled) return status_reply(out, 409, lock);
    (approve ? c.approved : c.cancelled) = true;
    json_reply(out, Value{{approve ? "approved" : "cancelled", true}}, lock);
  }

  // ---- Accounts, lists and shares ----

  bool member_of(const Share& s, const std::string& account) const { return s.memberId == account; }

  // The lists `account` reaches, as its profile names them for `device`.
  Value profile_lists(const std::string& account, const std::string& device) const {
    Value lists = Value::array();
    // A document whose metadata cannot be read still gets an entry, with an empty name and colour.
    auto entry = [&](const std::string& id, const List& list, bool owned, bool active) {
      auto meta = list_metadata(list.doc);
      lists.push_back(Value{{"id", id},
                            {"name", meta ? meta->name : ""},
                            {"colour", meta ? meta->colour : ""},
                            {"owned", owned},
                            {"active", active}});
    };
    // Owned lists come first and are active for every device of the account. A shared list stays
    // in the profile when this device was shut out, but with "active" false.
    for (const auto& [id, list] : lists_)
      if (!list.deleted && list.ownerId == account) entry(id, list, true, true);
    for (const auto& s : shares_) {
      auto list = lists_.find(s.listId);
      if (member_of(s, account) && list != lists_.end() && !list->second.deleted)
        entry(s.listId, list->second, false, !s.revokedDevices.contains(device));
    }
    return lists;
  }

  // What the account looks like from one device: "current" marks the device whose token made the
  // request, and the lists carry that device's own access. The shares are the ones this account
  // offers; those it has accepted appear among the lists.
  Value profile(const Device& device) const {
    const Account& account = accounts_.at(device.accountId);
    Value devices = Value::array();
    for (const auto& d : devices_)
      if (d.accountId == account.id)
        devices.push_back(Value{{"id", d.id},
                                {"name", d.name},
                                {"lastSeen", d.createdAt},
                                {"createdAt", d.createdAt},
                                {"current", d.token == device.token}});
    Value shares = Value::array();
    for (const auto& s : shares_) {
      if (s.ownerId != account.id) continue;
      auto list = lists_.find(s.listId);
      auto meta = list == lists_.end() ? std::nullopt : list_metadata(list->second.doc);
      // Stays empty until the invitation is accepted, as there is no member whose devices could be
      // shown.
      Value member_devices = Value::array();
      for (const auto& d : devices_)
        if (!s.memberId.empty() && d.accountId == s.memberId)
          member_devices.push_back(Value{
              {"id", d.id}, {"name", d.name}, {"lastSeen", d.createdAt}, {"revoked", s.revokedDevices.contains(d.id)}});
      shares.push_back(Value{{"id", s.id},
                             {"listId", s.listId},
                             {"listName", meta ? meta->name : ""},
                             {"email", s.email},
                             {"accepted", !s.memberId.empty()},
                             {"createdAt", s.createdAt},
                             {"devices", member_devices}});
    }
    return Value{{"accountId", account.id},
                 {"email", account.email},
                 {"anonymousStats", account.anonymousStats},
                 {"mcpEnabled", true},
                 {"lists", profile_lists(account.id, device.id)},
                 {"devices", devices},
                 {"shares", shares}};
  }

  static std::optional<ListMetadata> list_metadata(const crdt::Document& doc) {
    // The stored document is a plain CRDT, so it is saved and loaded again as a list document to
    // read its metadata. Null when either the load or the metadata fails.
    auto bytes = doc.save();
    auto list = document::Document::load(bytes);
    if (!list) return std::nullopt;
    auto meta = list->list_metadata();
    if (!meta || !*meta) return std::nullopt;
    return **meta;
  }

  // Each directory names every list its account reaches, owned or shared;
  // it changes only when they or the statistics preference do, so a
  // refresh that finds nothing new stores nothing.
  void update_directories() {
    // Works out which lists the account reaches and writes just the differences into its
    // directory. A device shut out of a share makes no difference, since the directory belongs to
    // the account. It does not wake the streams; callers that want that use changed("") as well.
    for (auto& [account_id, account] : accounts_) {
      std::set<std::string> reached;
      for (const auto& [id, list] : lists_)
        if (!list.deleted && list.ownerId == account_id) reached.insert(id);
      for (const auto& s : shares_) {
        auto list = lists_.find(s.listId);
        if (member_of(s, account_id) && list != lists_.end() && !list->second.deleted) reached.insert(s.listId);
      }
      crdt::Document& directory = account.directory;
      auto tx = directory.transaction();
      auto text = [&](std::string_view key) -> std::optional<crdt::ScalarValue> {
        auto entry = directory.get(crdt::kRoot, key);
        if (!entry) return std::nullopt;
        if (const auto* scalar = std::get_if<crdt::ScalarValue>(&entry->value.content)) return *scalar;
        return std::nullopt;
      };
      auto put = [&](std::string_view key, crdt::ScalarValue value) {
        // A missing key reads as nullopt, which differs from every value, so it is written. An
        // equal value is left alone, which keeps the document's history from growing.
        if (text(key) != value) (void)tx.put(crdt::kRoot, key, std::move(value));
      };
      put("account", account_id);
      put("anonymousStats", account.anonymousStats);
      for (const auto& key : directory.keys(crdt::kRoot)) {
        if (!key.starts_with("list:")) continue;
        // A list that is no longer reached keeps its key with the value false instead of losing
        // it. substr(5) drops "list:" to get the id.
        if (!reached.contains(key.substr(5))) put(key, false);
      }
      for (const auto& id : reached) put("list:" + id, true);
      // A commit without operations would still be a new change to the document, so it is made
      // only when something was put.
      if (tx.pending_ops() > 0) tx.commit(std::nullopt, now());
    }
  }

  Value clients(const std::string& account) const {
    Value all = Value::array();
    for (const auto& a : assistants_)
      if (a.accountId == account)
        all.push_back(Value{{"id", a.id},
                            {"name", a.name},
                            {"redirectOrigin", a.redirectOrigin},
                            {"createdAt", a.createdAt},
                            {"lastSeen", a.createdAt}});
    return Value{{"clients", all}};
  }

  // The assistant's side: it opens a request, which the person then
  // inspects and decides in the app.
  void assistant_request(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    AssistantRequest r;
    r.clientName = in.value("clientName", "Test Assistant");
    r.redirectOrigin = in.value("redirectOrigin", "https://assistant.example");
    r.scope = in.value("scope", "lists:manage");
    // The caller sets the lifetime, so a test can get an expired request without waiting: with
    // "seconds" 0 the expiry equals the present time, and assistant_by() answers 410.
    r.expiresAt = now() + in.value("seconds", 600);
    std::string code = random_capability();
    assistant_requests_[code] = r;
    json_reply(out, Value{{"code", code}}, lock);
  }

  AssistantRequest* assistant_by(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    // As with own_pairing(), a null result means the refusal is already sent and the lock
    // released.
    auto found = assistant_requests_.find(in.value("code", ""));
    if (found == assistant_requests_.end()) status_reply(out, 404, lock);
    else if (found->second.expiresAt <= now()) status_reply(out, 410, lock);
    else return &found->second;
    return nullptr;
  }

  void inspect_assistant(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    AssistantRequest* r = assistant_by(in, out, lock);
    if (!r) return;
    // Decided requests can still be inspected until they expire; "status" then tells what was
    // decided.
    json_reply(out,
               Value{{"clientName", r->clientName},
                     {"redirectOrigin", r->redirectOrigin},
                     {"scope", r->scope},
                     {"expiresAt", r->expiresAt},
                     {"status", r->status}},
               lock);
  }

  // Approval (by a device of the account) or denial, once per request.
  void decide_assistant(const Value& in, const Device* device, Connection& out, std::unique_lock<std::mutex>& lock) {
    AssistantRequest* r = assistant_by(in, out, lock);
    if (!r) return;
    // Checked before either branch, so an approved request cannot be denied later, nor a denied
    // one approved.
    if (r->status != "pending") return status_reply(out, 409, lock);
    if (!device) {
      r->status = "denied";
      return json_reply(out, Value{{"denied", true}}, lock);
    }
    r->status = "approved";
    // Approval is what makes the assistant appear under the device's account. The fields are
    // filled by position, in the order of the struct.
    assistants_.push_back({random_uuid(), device->accountId, r->clientName, r->redirectOrigin, now()});
    json_reply(out, Value{{"approved", true}}, lock);
  }

  void share(const Device& device, const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    std::string id = in.value("listId", "");
    auto list = lists_.find(id);
    // The checks go from the list to the caller to the input: unknown 404, deleted 410, another
    // owner 403, and an address without "@" 400.
    if (list == lists_.end()) return status_reply(out, 404, lock);
    if (list->second.deleted) return status_reply(out, 410, lock);
    if (list->second.ownerId != device.accountId) return status_reply(out, 403, lock);
    std::string email = in.value("email", "");
    if (email.find('@') == std::string::npos) return status_reply(out, 400, lock);
    // The empty memberId marks the invitation as waiting. No directory changes yet, because nobody
    // new reaches the list until it is accepted.
    Share s{random_uuid(), id, device.accountId, email, random_capability(), now(), {}, {}};
    shares_.push_back(s);
    changed("");
    json_reply(out,
               Value{{"id", s.id}, {"invitationUrl", origin_ + "/account#share=" + s.code}, {"qrSvg", kQrSvg}},
               lock);
  }

  // The website's side of an invitation: the person signed in as `email`
  // accepts the link they were sent.
  void accept_invitation(const Value& in, Connection& out, std::unique_lock<std::mutex>& lock) {
    std::string code = fragment_code(in.value("url", ""), "share");
    auto s = std::ranges::find_if(shares_, [&](const Share& x) { return x.code == code; });
    if (code.empty() || s == shares_.end()) return status_reply(out, 404, lock);
    // The lookup with at() relies on lists_ keeping deleted lists; a share's list id stays present
    // in the map.
    if (s->createdAt + kInvitationSeconds <= now() || lists_.at(s->listId).deleted) return status_reply(out, 410, lock);
    const Account& account = account_for(in.value("email", ""));
    // The owner cannot accept their own invitation, nor a second account one that is taken. The
    // same member may accept again within the seven days and gets the same answer.
    if (account.id == s->ownerId || (!s->memberId.empty() && s->memberId != account.id))
      return status_reply(out, 409, lock);
    s->memberId = account.id;
    update_directories();
    changed("");
    json_reply(out, Value{{"listId", s->listId}, {"accountId", account.id}}, lock);
  }

  // "{share}" stops the whole share; "{share}/devices/{device}" one device's
  // access to it. Only the list's owner may do either.
  void revoke_share(const Device& device, const std::string& rest, Connection& out, std::unique_lock<std::mutex>& lock) {
    // For "s1/devices/d9" the slash is at 2, so the id is "s1" and the part from the slash on
    // gives the device "d9". Without a slash the whole text is the share's id.
    std::size_t slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    auto s = std::ranges::find_if(shares_, [&](const Share& x) { return x.id == id; });
    if (s == shares_.end()) return status_reply(out, 404, lock);
    if (s->ownerId != device.accountId) return status_reply(out, 403, lock);
    if (slash == std::string::npos) {
      // The iterator is invalid after this, so the code that follows does not use `s`.
      shares_.erase(s);
    } else {
      std::string member_device;
      if (!split(std::string_view(rest).substr(slash), "/devices/", member_device)) return status_reply(out, 404, lock);
      auto d = std::ranges::find_if(devices_, [&](const Device& x) { return x.id == member_device; });
      // The device must belong to the member who accepted, so a waiting invitation has no device
      // to shut out. Revoking the same device twice is harmless, as the ids form a set.
      if (d == devices_.end() || s->memberId.empty() || d->accountId != s->memberId) return status_reply(out, 404, lock);
      s->revokedDevices.insert(member_device);
    }
    update_directories();
    changed("");
    json_reply(out, Value::object(), lock);
  }

  // Whether `device` may read and change list `id`: 404 unknown, 410
  // deleted, 403 neither its owner nor a member with access; 0 when it may.
  int access(const Device& device, const std::string& id) const {
    auto list = lists_.find(id);
    if (list == lists_.end()) return 404;
    if (list->second.deleted) return 410;
    if (list->second.ownerId == device.accountId) return 0;
    // A member with several shares of the list gets in if any one of them does not exclude this
    // device.
    for (const auto& s : shares_)
      if (s.listId == id && member_of(s, device.accountId) && !s.revokedDevices.contains(device.id)) return 0;
    return 403;
  }

  void feedback(const HttpRequest& request, Connection& out) {
    // Checked before parsing, so an oversized report gets 413 whether or not it is valid JSON.
    if (request.body.size() > kMaxReportBytes)
      return void(out.reply(413, "application/json", "{\"code\":\"feedback_too_large\"}"));
    auto report = json::parse(request.body);
    if (!report || !report->is_object() || !report->contains("id") || !(*report)["id"].is_string())
      return void(out.reply(400, "application/json", "{\"code\":\"feedback_invalid\"}"));
    // Taken only now, since the checks above need no shared state. The reply echoes the report's
    // id.
    std::unique_lock lock(mutex_);
    reports_.push_back(*report);
    json_reply(out, Value{{"received", true}, {"id", (*report)["id"]}}, lock);
  }

  // ---- Lists ----

  void list_request(const Device& device, const std::string& method, const std::string& rest, const std::string& body,
                    Connection& out, std::unique_lock<std::mutex>& lock) {
    // "abc/sync" splits into the id "abc" and the suffix "/sync"; without a slash the suffix is
    // empty.
    std::size_t slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    std::string suffix = slash == std::string::npos ? "" : rest.substr(slash);
    auto found = lists_.find(id);
    // Comes before the access check, which would answer 404 to an id that is not registered yet.
    if (method == "PUT" && suffix.empty()) {
      // Registering: a new id becomes the caller's list; its owner may send
      // it again; an id another account holds is a conflict.
      auto incoming = load(id, body);
      if (!incoming) return status_reply(out, 400, lock);
      if (found == lists_.end()) {
        lists_.emplace(id, List{std::move(*incoming), device.accountId, false});
      } else if (found->second.deleted) {
        return status_reply(out, 410, lock);
      } else if (found->second.ownerId != device.accountId) {
        return status_reply(out, 409, lock);
      } else if (!found->second.doc.merge(*incoming)) {
        return status_reply(out, 400, lock);
      }
      update_directories();
      // The empty key tells account streams that the set of lists may have changed, the id tells
      // streams of this list about its content.
      changed("");
      changed(id);
      return json_reply(out, Value{{"id", id}}, lock);
    }
    // access() returns 0 only for a list that exists, so `found` can be used below this line
    // without another check.
    if (int refused = access(device, id)) return status_reply(out, refused, lock);
    List& stored = found->second;
    if (method == "GET" && suffix == "/events") return stream(out, id, lock);
    if (method == "POST" && suffix == "/sync") {
      auto incoming = load(id, body);
      if (!incoming) return status_reply(out, 400, lock);
      auto before = stored.doc.heads();
      if (!stored.doc.merge(*incoming)) return status_reply(out, 400, lock);
      // A sync that brought nothing new leaves the heads as they were and wakes nobody. Otherwise
      // clients that sync on each event would keep waking one another without end.
      if (stored.doc.heads() != before) changed(id);
      // The answer is the merged document, so the client gets the others' changes in the same
      // exchange.
      return bytes_reply(out, stored.doc.save(), lock);
    }
    if (method == "GET" && suffix == "/document") return bytes_reply(out, stored.doc.save(), lock);
    if (method == "DELETE" && suffix.empty()) {
      // The owner deletes the list for everyone; a member only leaves it.
      if (stored.ownerId == device.accountId) {
        // The entry stays and is only marked, which gives 410 from now on. Its shares are erased,
        // so it also leaves the members' profiles and directories.
        stored.deleted = true;
        std::erase_if(shares_, [&](const Share& s) { return s.listId == id; });
      } else {
        std::erase_if(shares_, [&](const Share& s) { return s.listId == id && member_of(s, device.accountId); });
      }
      update_directories();
      changed("");
      // Streams already open on the list wake too, and their clients learn of the deletion at
      // their next request.
      changed(id);
      return json_reply(out, Value{{"id", id}}, lock);
    }
    status_reply(out, 404, lock);
  }

  // A list document of `id` that passes the client's own checks.
  static std::optional<crdt::Document> load(const std::string& id, std::string_view body) {
    // The body is loaded twice: first as a list document, to check that its own id matches the one
    // in the path, then as the plain CRDT document that gets stored. A failure in either gives
    // null, which callers answer with 400.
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
    // The key is "" for account news or a list's id. The caller must hold the lock, because
    // waiting streams read the counter under it. All streams share one condition variable, so all
    // are notified and each checks its own key.
    ++versions_[key];
    wake_.notify_all();
  }

  void stream(Connection& out, const std::string& key, std::unique_lock<std::mutex>& lock) {
    // The counter is read before the lock is released, so a change made while "ready" is being
    // written still differs from `seen` and is reported by the first wait.
    std::uint64_t seen = versions_[key];
    lock.unlock();
    if (!out.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/event-stream\r\n"
                   "Cache-Control: no-store\r\n\r\ndata: ready\n\n"))
      return;
    while (true) {
      lock.lock();
      // False means the keep-alive time ran out without a change. Several changes during one write
      // show up as a single higher counter, and so as one "changed" event.
      bool woke = wake_.wait_for(lock, keepalive_, [&] { return versions_[key] != seen; });
      seen = versions_[key];
      lock.unlock();
      // Lines that start with ":" are comments in an event stream and clients ignore them. They
      // also let a write fail once the peer has gone, which is how this thread ends.
      if (!out.write(woke ? "data: changed\n\n" : ": keep-alive\n\n")) return;
    }
  }

  // ---- The state file ----
  // Accounts, devices, waiting connections, pairings, shares, assistants and
  // list documents, so a restarted server knows every token it gave out.

  Value state() const {
    // Leaves out the request log, the failure rules and the stream counters, which start afresh
    // with the process. Documents are binary, so they are stored as Base64 text. A key added here
    // needs its counterpart in restore().
    Value accounts = Value::array();
    for (const auto& [id, a] : accounts_)
      accounts.push_back(
          Value{{"id", id}, {"email", a.email}, {"anonymousStats", a.anonymousStats}, {"directory", base64(a.directory.save())}});
    Value devices = Value::array();
    for (const auto& d : devices_)
      devices.push_back(Value{{"id", d.id}, {"accountId", d.accountId}, {"name", d.name}, {"token", d.token}, {"createdAt", d.createdAt}});
    Value connects = Value::object();
    for (const auto& [id, c] : connects_)
      connects[id] = Value{{"secret", c.secret},     {"deviceName", c.deviceName}, {"expiresAt", c.expiresAt},
                           {"approved", c.approved}, {"cancelled", c.cancelled},   {"accountId", c.accountId},
                           {"deviceId", c.deviceId ? Value(*c.deviceId) : Value()}, {"matchCode", c.matchCode}};
    Value pairings = Value::array();
    for (const auto& p : pairings_)
      pairings.push_back(Value{{"code", p.code}, {"approvalCode", p.approvalCode}, {"accountId", p.accountId},
                               {"expiresAt", p.expiresAt}, {"claimId", p.claimId ? Value(*p.claimId) : Value()}});
    Value shares = Value::array();
    for (const auto& s : shares_)
      shares.push_back(Value{{"id", s.id},       {"listId", s.listId},       {"ownerId", s.ownerId},
                             {"email", s.email}, {"code", s.code},           {"createdAt", s.createdAt},
                             {"memberId", s.memberId}, {"revokedDevices", s.revokedDevices}});
    Value assistants = Value::array();
    for (const auto& a : assistants_)
      assistants.push_back(Value{{"id", a.id}, {"accountId", a.accountId}, {"name", a.name},
                                 {"redirectOrigin", a.redirectOrigin}, {"createdAt", a.createdAt}});
    Value requests = Value::object();
    for (const auto& [code, r] : assistant_requests_)
      requests[code] = Value{{"clientName", r.clientName}, {"redirectOrigin", r.redirectOrigin}, {"scope", r.scope},
                             {"expiresAt", r.expiresAt}, {"status", r.status}};
    Value lists = Value::array();
    for (const auto& [id, l] : lists_)
      lists.push_back(Value{{"id", id}, {"ownerId", l.ownerId}, {"deleted", l.deleted}, {"document", base64(l.doc.save())}});
    return Value{{"accounts", accounts}, {"devices", devices},       {"connects", connects},
                 {"pairings", pairings}, {"shares", shares},         {"assistants", assistants},
                 {"assistantRequests", requests}, {"lists", lists}, {"feedback", reports_}};
  }

  void persist() const {
    if (state_path_.empty()) return;
    // The text goes to a second file that replaces the real one by rename once it is complete, so
    // a server killed halfway leaves the previous state readable. The caller holds the lock, which
    // also keeps two threads from writing the same temporary file.
    std::string temporary = state_path_ + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return;
    std::string text = state().dump();
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered bytes may fail to reach the file only when flushed, so the flush counts towards
    // success. On failure the old file stays in place.
    written = std::fflush(file) == 0 && written;
    std::fclose(file);
    if (written) std::rename(temporary.c_str(), state_path_.c_str());
  }

  static std::optional<crdt::Document> document_from(const Value& text) {
    // Null if the value is not text, not valid Base64 or not a loadable document; restore() turns
    // each of these into an error.
    if (!text.is_string()) return std::nullopt;
    auto bytes = unbase64(text.get<std::string>());
    if (!bytes) return std::nullopt;
    auto doc = crdt::Document::load(*bytes);
    if (!doc) return std::nullopt;
    return std::move(*doc);
  }

  // False without a state file to read; a file that does not read is
  // refused rather than overwritten.
  bool restore() {
    // False sends the constructor on to create the default account. An unreadable file throws
    // instead, and main() ends the program before any reply could save over it.
    if (state_path_.empty()) return false;
    std::FILE* file = std::fopen(state_path_.c_str(), "rb");
    if (!file) return false;
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) throw std::runtime_error("the state file does not read");
    const Value& s = *parsed;
    for (const auto& a : s.at("accounts")) {
      auto directory = document_from(a.at("directory"));
      if (!directory) throw std::runtime_error("an account directory does not read");
      accounts_[a.at("id")] = Account{a.at("id"), a.at("email"), a.at("anonymousStats"), std::move(*directory)};
    }
    // Filled by position, in the order the struct declares its fields. Several neighbours are
    // strings, so a swapped pair would still compile.
    for (const auto& d : s.at("devices"))
      devices_.push_back({d.at("id"), d.at("accountId"), d.at("name"), d.at("token"), d.at("createdAt")});
    for (const auto& [id, c] : s.at("connects").items()) {
      Connect connect{c.at("secret"), c.at("deviceName"), c.at("expiresAt"), c.at("approved"), c.at("cancelled"),
                      c.at("accountId"), std::nullopt, c.at("matchCode")};
      // A missing device is stored as null, so deviceId stays empty and the next approved poll
      // makes the device.
      if (c.at("deviceId").is_string()) connect.deviceId = c.at("deviceId").get<std::string>();
      connects_[id] = connect;
    }
    for (const auto& p : s.at("pairings")) {
      Pairing pairing{p.at("code"), p.at("approvalCode"), p.at("accountId"), p.at("expiresAt"), std::nullopt};
      if (p.at("claimId").is_string()) pairing.claimId = p.at("claimId").get<std::string>();
      pairings_.push_back(pairing);
    }
    for (const auto& x : s.at("shares"))
      shares_.push_back({x.at("id"), x.at("listId"), x.at("ownerId"), x.at("email"), x.at("code"), x.at("createdAt"),
                         x.at("memberId"), x.at("revokedDevices").get<std::set<std::string>>()});
    for (const auto& a : s.at("assistants"))
      assistants_.push_back({a.at("id"), a.at("accountId"), a.at("name"), a.at("redirectOrigin"), a.at("createdAt")});
    for (const auto& [code, r] : s.at("assistantRequests").items())
      assistant_requests_[code] = {r.at("clientName"), r.at("redirectOrigin"), r.at("scope"), r.at("expiresAt"), r.at("status")};
    for (const auto& l : s.at("lists")) {
      auto doc = document_from(l.at("document"));
      if (!doc) throw std::runtime_error("a list document does not read");
      // Deleted lists are restored as well, so their ids still answer 410 after a restart.
      lists_.emplace(l.at("id").get<std::string>(), List{std::move(*doc), l.at("ownerId"), l.at("deleted")});
    }
    reports_ = s.at("feedback");
    return true;
  }

  // This, keepalive_ and state_path_ are set by the constructor and not changed later, so they can
  // be read without the lock.
  std::string origin_;
  std::chrono::milliseconds keepalive_;
  std::string state_path_;
  // Guards the members declared below it.
  std::mutex mutex_;
  std::condition_variable wake_;
  // Change counters by key, "" or a list id. They need no saving, since the streams that compare
  // them end with the process.
  std::map<std::string, std::uint64_t> versions_;
  Value log_ = Value::array();
  std::vector<Rule> rules_;
  std::map<std::string, Account> accounts_;
  std::vector<Device> devices_;
  std::map<std::string, Connect> connects_;
  // Entries are not removed when they expire; pairing_by() skips them by time.
  std::vector<Pairing> pairings_;
  std::vector<Share> shares_;
  std::vector<Assistant> assistants_;
  // Keyed by the code that the app presents.
  std::map<std::string, AssistantRequest> assistant_requests_;
  std::map<std::string, List> lists_;
  Value reports_ = Value::array();
  long statistics_ = 0;
};

}  // namespace
}  // namespace orvel::loopback

int main(int argc, char** argv) {
  int port = 8787;
  long keepalive = 25000;
  std::string state;
  // Reads flags in pairs with their values. A last flag without a value is ignored, and an unknown
  // flag is skipped along with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--port") port = std::atoi(argv[i + 1]);
    else if (flag == "--keepalive-ms") keepalive = std::atol(argv[i + 1]);
    else if (flag == "--state") state = argv[i + 1];
  }
  // Must come before the server is built, since its constructor may already draw random ids. A
  // positive result means libsodium was initialised before and is no error.
  if (sodium_init() < 0) return 1;
  // Line buffering writes each log line as a whole, so output from several threads does not mix
  // within a line.
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  // An optional lets the server be built inside the try block and still outlive it, as the handler
  // below refers to it for as long as the process serves.
  std::optional<orvel::loopback::Server> server;
  try {
    server.emplace(port, std::chrono::milliseconds(keepalive), state);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "account_server: %s: %s\n", state.c_str(), e.what());
    return 1;
  }
  // Returns only when the port cannot be bound, so the lines inside are reached for that failure
  // alone.
  if (!orvel::loopback::serve(port, [&](const auto& request, auto& out) { server->handle(request, out); })) {
    std::fprintf(stderr, "account_server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
}
