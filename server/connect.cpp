// Connecting a device: the browser approval (start, approve on the website,
// poll) and pairing by code (create on a connected device, preview and claim
// on the new one, inspect and approve or cancel on the first).
#include "server/api.h"
#include "server/limits.h"
#include "server/secrets.h"

namespace orvel::server::api {
namespace {

constexpr std::string_view kQrSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"></svg>";

// A device name as the client sends it: a non-empty string of sane length.
std::optional<std::string> device_name(const Call& call) {
  if (!call.in.contains("deviceName") || !call.in["deviceName"].is_string()) return std::nullopt;
  std::string name = call.in["deviceName"].get<std::string>();
  if (name.size() > kMaxDeviceNameBytes) return std::nullopt;
  return name;
}

// Returns the device id and the token joined by a newline, which connect_poll splits at the first
// one. Only the token's digest is stored, so the plain token can't be read back later. Without
// `device` a new row is made; with it, that row's digest is replaced.
std::string issue_token(Call& call, const std::string& account, const std::string& name,
                        std::optional<std::string> device) {
  std::string token = new_capability();
  if (device) {
    // A repeated poll hands out a fresh token; the one before stops working.
    call.db.rows("UPDATE devices SET token_hash = ?, last_seen = ? WHERE id = ?", {digest(token), call.now, *device});
  } else {
    std::string id = new_uuid();
    call.db.rows(
        "INSERT INTO devices (id, account_id, name, token_hash, created_at, last_seen) VALUES (?, ?, ?, ?, ?, ?)",
        {id, account, name, digest(token), call.now, call.now});
    device = id;
  }
  return *device + "\n" + token;
}

// `column` is pasted into the SQL, so it must be a literal: code_hash for the code the new device
// holds, approval_hash for the owner's. A pairing with expires_at 1000 is live at 999 and gone at
// 1000. Callers read the row by position: 1 is the account, 2 the expiry, 3 the claim, null until
// a device claims.
std::optional<Row> live_pairing(Call& call, std::string_view column, std::string_view code) {
  if (code.empty()) return std::nullopt;
  std::string sql = "SELECT code_hash, account_id, expires_at, claim_id FROM pairings WHERE " + std::string(column) +
                    " = ? AND expires_at > ?";
  return call.db.row(sql, {digest(code), call.now});
}

std::string email_of(Call& call, const std::string& account) {
  auto row = call.db.row("SELECT email FROM accounts WHERE id = ?", {account});
  return row ? row->text(0) : std::string();
}

// The owner side of a pairing: a device of the account that made it.
std::variant<Row, http::Response> own_pairing(Call& call) {
  auto pairing = live_pairing(call, "approval_hash", call.text("code"));
  if (!pairing) return refusal(404);
  if (pairing->text(1) != call.account_id) return refusal(403);
  return *pairing;
}

// Moves a claim out of pending once: a second approve or cancel gets 409, so a decision can't be
// flipped. An unclaimed pairing gets 404. The claim already took its account and expiry from the
// pairing, so only the state changes here, and the new device learns of it through connect_poll.
http::Answer settle(Call& call, bool approve) {
  auto owned = own_pairing(call);
  if (auto* refused = std::get_if<http::Response>(&owned)) return *refused;
  const Row& pairing = std::get<Row>(owned);
  if (pairing.null(3)) return refusal(404);
  auto claim = call.db.row("SELECT state FROM connections WHERE id = ?", {pairing.text(3)});
  if (!claim) return refusal(404);
  if (claim->text(0) != "pending") return refusal(409);
  call.db.rows("UPDATE connections SET state = ? WHERE id = ?",
               {std::string(approve ? "approved" : "cancelled"), pairing.text(3)});
  return json_answer({{approve ? "approved" : "cancelled", true}});
}

}  // namespace

// The id names the row, the secret lets the device poll it, and the approval code lets a signed-in
// person approve it. That code sits after the '#', a part of the address browsers don't send with
// the request.
http::Answer connect_start(Call& call) {
  auto name = device_name(call);
  if (!name) return refusal(400);
  std::string id = new_uuid();
  std::string secret = new_capability();
  std::string approval = new_capability();
  std::int64_t expires = call.now + kConnectionSeconds;
  call.db.rows(
      "INSERT INTO connections (id, secret_hash, approval_hash, device_name, expires_at, state) "
      "VALUES (?, ?, ?, ?, ?, 'pending')",
      {id, digest(secret), digest(approval), *name, expires});
  return json_answer({{"id", id},
                      {"secret", secret},
                      {"approvalUrl", call.options.origin + "/account#connect=" + approval},
                      {"qrSvg", kQrSvg},
                      {"expiresAt", expires}});
}

// `match_code IS NULL` keeps out connections made by pairing_claim, which the owner's device
// settles instead. False covers an unknown, expired or already approved code alike.
bool approve_connection(Call& call, std::string_view approval, const std::string& account) {
  auto row = call.db.row(
      "SELECT id FROM connections WHERE approval_hash = ? AND state = 'pending' AND match_code IS NULL AND expires_at > ?",
      {digest(approval), call.now});
  if (!row) return false;
  call.db.rows("UPDATE connections SET state = 'approved', account_id = ? WHERE id = ?", {account, row->text(0)});
  return true;
}

http::Answer connect_poll(Call& call) {
  auto row = call.db.row(
      "SELECT secret_hash, device_name, expires_at, state, account_id, device_id FROM connections WHERE id = ?",
      {call.captures.at(0)});
  std::string secret = call.text("secret");
  // An unknown id and a wrong secret get the same answer, so a caller without the secret can't
  // tell whether the id exists.
  if (!row || secret.empty() || row->blob(0) != digest(secret).bytes) return refusal(404);
  // Comes before the approved check, so even an approved connection stops handing out tokens at
  // its expiry.
  if (row->text(3) == "cancelled" || row->integer(2) <= call.now) return refusal(410);
  if (row->text(3) != "approved") return json_answer({{"status", "pending"}});
  std::string account = row->text(4);
  auto owner = call.db.row("SELECT email, disabled FROM accounts WHERE id = ?", {account});
  if (!owner || owner->integer(1) != 0) return refusal(410);
  std::optional<std::string> device;
  // A device id here means an earlier poll already made the device. If its row has since gone the
  // answer is 410, so polling again can't bring a removed device back.
  if (!row->null(5)) {
    if (!call.db.row("SELECT id FROM devices WHERE id = ?", {row->text(5)})) return refusal(410);
    device = row->text(5);
  }
  std::string issued = issue_token(call, account, row->text(1), device);
  std::string device_id = issued.substr(0, issued.find('\n'));
  // Without this the next poll would insert a second device instead of renewing the token of the
  // first.
  call.db.rows("UPDATE connections SET device_id = ? WHERE id = ?", {device_id, call.captures.at(0)});
  call.account_changed(account);
  return json_answer({{"status", "approved"},
                      {"accountId", account},
                      {"email", owner->text(0)},
                      {"deviceId", device_id},
                      {"token", issued.substr(issued.find('\n') + 1)}});
}

// Two codes keep the roles apart: the one in pairingUrl lets a new device preview and claim, while
// approvalCode lets a device of the same account inspect and settle.
http::Answer pairing_create(Call& call) {
  if (call.text("accountId") != call.account_id) return refusal(409);
  std::string code = new_capability();
  std::string approval = new_capability();
  std::int64_t expires = call.now + kPairingSeconds;
  call.db.rows("INSERT INTO pairings (code_hash, approval_hash, account_id, expires_at) VALUES (?, ?, ?, ?)",
               {digest(code), digest(approval), call.account_id, expires});
  return json_answer({{"email", email_of(call, call.account_id)},
                      {"pairingUrl", call.options.origin + "/pair#" + code},
                      {"qrSvg", kQrSvg},
                      {"approvalCode", approval},
                      {"expiresAt", expires}});
}

http::Answer pairing_preview(Call& call) {
  auto pairing = live_pairing(call, "code_hash", call.text("code"));
  if (!pairing) return refusal(404);
  if (!pairing->null(3)) return refusal(409);
  return json_answer({{"email", email_of(call, pairing->text(1))}, {"expiresAt", pairing->integer(2)}});
}

// A pairing takes one claim; a later one gets 409. The claim is a pending connection with the
// pairing's account and expiry, so the new device goes on to connect_poll with this id and secret.
http::Answer pairing_claim(Call& call) {
  auto pairing = live_pairing(call, "code_hash", call.text("code"));
  if (!pairing) return refusal(404);
  if (!pairing->null(3)) return refusal(409);
  auto name = device_name(call);
  if (!name) return refusal(400);
  std::string id = new_uuid();
  std::string secret = new_capability();
  std::string match = new_match_code();
  call.db.rows(
      "INSERT INTO connections (id, secret_hash, device_name, expires_at, state, account_id, match_code) "
      "VALUES (?, ?, ?, ?, 'pending', ?, ?)",
      {id, digest(secret), *name, pairing->integer(2), pairing->text(1), match});
  call.db.rows("UPDATE pairings SET claim_id = ? WHERE code_hash = ?", {id, Blob{pairing->blob(0)}});
  return json_answer({{"id", id}, {"secret", secret}, {"expiresAt", pairing->integer(2)}, {"matchCode", match}});
}

// Before a claim this still succeeds, with an empty name and a null match code. Afterwards it
// returns the match code the new device was given, so the two can be compared before approving.
http::Answer pairing_inspect(Call& call) {
  auto owned = own_pairing(call);
  if (auto* refused = std::get_if<http::Response>(&owned)) return *refused;
  const Row& pairing = std::get<Row>(owned);
  json::Value answer{{"deviceName", ""}, {"expiresAt", pairing.integer(2)}, {"matchCode", nullptr}};
  if (!pairing.null(3)) {
    if (auto claim = call.db.row("SELECT device_name, match_code FROM connections WHERE id = ?", {pairing.text(3)})) {
      answer["deviceName"] = claim->text(0);
      answer["matchCode"] = claim->text(1);
    }
  }
  return json_answer(answer);
}

http::Answer pairing_approve(Call& call) { return settle(call, true); }
http::Answer pairing_cancel(Call& call) { return settle(call, false); }

}  // namespace orvel::server::api
