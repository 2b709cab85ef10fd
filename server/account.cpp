// The account as its devices see it: profile, directory, preferences,
// shares and their invitations, devices and the account stream.
#include <set>

#include "crdt/document.h"
#include "server/api.h"
#include "server/limits.h"
#include "server/messages.h"
#include "server/secrets.h"

namespace orvel::server::api {
namespace {

constexpr std::string_view kQrSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"></svg>";

}  // namespace

// Reach belongs to the account, not to the device: revocations are not consulted, and a list
// revoked for one device is still in the set. A share nobody has accepted has no member and so
// matches no account.
std::set<std::string> reached_lists(Call& call, const std::string& account) {
  std::set<std::string> ids;
  for (const Row& row : call.db.rows(
           "SELECT id FROM lists WHERE owner_id = ? AND deleted = 0 UNION "
           "SELECT s.list_id FROM shares s JOIN lists l ON l.id = s.list_id WHERE s.member_id = ? AND l.deleted = 0",
           {account, account}))
    ids.insert(row.text(0));
  return ids;
}

namespace {

json::Value profile_lists(Call& call) {
  json::Value lists = json::Value::array();
  for (const Row& row : call.db.rows("SELECT id, name, colour FROM lists WHERE owner_id = ? AND deleted = 0 ORDER BY id",
                                     {call.account_id}))
    lists.push_back({{"id", row.text(0)}, {"name", row.text(1)}, {"colour", row.text(2)}, {"owned", true}, {"active", true}});
  // The first parameter fills the device in the EXISTS column, the second the member. A list
  // revoked for the calling device is still listed, with active false, while the account's other
  // devices may see it active.
  for (const Row& row : call.db.rows(
           "SELECT l.id, l.name, l.colour, EXISTS (SELECT 1 FROM share_revocations r WHERE r.share_id = s.id AND "
           "r.device_id = ?) FROM shares s JOIN lists l ON l.id = s.list_id WHERE s.member_id = ? AND l.deleted = 0 "
           "ORDER BY s.created_at, s.id",
           {call.device_id, call.account_id}))
    lists.push_back({{"id", row.text(0)},
                     {"name", row.text(1)},
                     {"colour", row.text(2)},
                     {"owned", false},
                     {"active", row.integer(3) == 0}});
  return lists;
}

json::Value profile_shares(Call& call) {
  json::Value shares = json::Value::array();
  for (const Row& s : call.db.rows(
           "SELECT s.id, s.list_id, l.name, s.email, s.member_id, s.created_at FROM shares s JOIN lists l ON "
           "l.id = s.list_id WHERE s.owner_id = ? ORDER BY s.created_at, s.id",
           {call.account_id})) {
    json::Value devices = json::Value::array();
    // Until the invitation is accepted there is no member, and the share shows an empty device
    // list.
    if (!s.null(4))
      for (const Row& d : call.db.rows(
               "SELECT d.id, d.name, d.last_seen, EXISTS (SELECT 1 FROM share_revocations r WHERE r.share_id = ? AND "
               "r.device_id = d.id) FROM devices d WHERE d.account_id = ? ORDER BY d.created_at, d.id",
               {s.text(0), s.text(4)}))
        devices.push_back({{"id", d.text(0)}, {"name", d.text(1)}, {"lastSeen", d.integer(2)}, {"revoked", d.integer(3) != 0}});
    shares.push_back({{"id", s.text(0)},
                      {"listId", s.text(1)},
                      {"listName", s.text(2)},
                      {"email", s.text(3)},
                      {"accepted", !s.null(4)},
                      {"createdAt", s.integer(5)},
                      {"devices", devices}});
  }
  return shares;
}

json::Value profile(Call& call) {
  auto account = call.db.row("SELECT email, anonymous_stats FROM accounts WHERE id = ?", {call.account_id});
  json::Value devices = json::Value::array();
  for (const Row& d : call.db.rows(
           "SELECT id, name, last_seen, created_at FROM devices WHERE account_id = ? ORDER BY created_at, id",
           {call.account_id}))
    devices.push_back({{"id", d.text(0)},
                       {"name", d.text(1)},
                       {"lastSeen", d.integer(2)},
                       {"createdAt", d.integer(3)},
                       {"current", d.text(0) == call.device_id}});
  return {{"accountId", call.account_id},
          {"email", account ? account->text(0) : ""},
          {"anonymousStats", account && account->integer(1) != 0},
          {"mcpEnabled", true},
          {"lists", profile_lists(call)},
          {"devices", devices},
          {"shares", profile_shares(call)}};
}

void sharing_changed(Call& call, const std::string& list) { accounts_changed(call, sharers(call, list)); }

}  // namespace

// Works from the shares as they stand, so a caller that deletes one must ask first. UNION gives
// each account once.
std::vector<std::string> sharers(Call& call, const std::string& list) {
  std::vector<std::string> accounts;
  for (const Row& row : call.db.rows(
           "SELECT owner_id FROM lists WHERE id = ? UNION SELECT member_id FROM shares WHERE list_id = ? AND "
           "member_id IS NOT NULL",
           {list, list}))
    accounts.push_back(row.text(0));
  return accounts;
}

void accounts_changed(Call& call, const std::vector<std::string>& accounts) {
  for (const auto& account : accounts) {
    update_directory(call, account);
    call.account_changed(account);
  }
}

std::string account_for(Call& call, const std::string& email, const std::string& password_hash) {
  // An existing account is returned as it is; the given hash is then ignored.
  if (auto row = call.db.row("SELECT id FROM accounts WHERE email = ?", {email})) return row->text(0);
  std::string id = new_uuid();
  // Anonymous statistics start off, as the client's own setting does.
  call.db.rows(
      "INSERT INTO accounts (id, email, password_hash, anonymous_stats, directory, created_at) VALUES (?, ?, ?, 0, ?, ?)",
      {id, email, password_hash.empty() ? Value{} : Value{password_hash}, Blob{}, call.now});
  update_directory(call, id);
  return id;
}

// Loads the stored document, or starts a new one, and writes into one transaction just the entries
// that differ from the database. The document is kept and amended rather than built anew, so its
// history carries on for devices that hold earlier copies. An unknown account is ignored.
void update_directory(Call& call, const std::string& account) {
  auto row = call.db.row("SELECT anonymous_stats, directory FROM accounts WHERE id = ?", {account});
  if (!row) return;
  auto stored = row->blob(1);
  crdt::Document directory;
  if (!stored.empty()) {
    auto loaded = crdt::Document::load(stored);
    // Bytes that do not load raise a fault instead of being replaced by an empty document.
    if (!loaded) throw StorageFault{std::string(msg::kStoredDocument)};
    directory = std::move(*loaded);
  }
  std::set<std::string> reached = reached_lists(call, account);
  auto tx = directory.transaction();
  auto put = [&](std::string_view key, crdt::ScalarValue value) {
    auto entry = directory.get(crdt::kRoot, key);
    const auto* scalar = entry ? std::get_if<crdt::ScalarValue>(&entry->value.content) : nullptr;
    // Writing an equal value would still count as an operation and defeat the pending_ops test
    // below.
    if (!scalar || *scalar != value) (void)tx.put(crdt::kRoot, key, std::move(value));
  };
  put("account", account);
  put("anonymousStats", row->integer(0) != 0);
  // A list no longer reached is set to false, not removed. With list:a and list:b both true and
  // only b reached, a becomes false, b is left as it is, and one list operation is pending.
  for (const auto& key : directory.keys(crdt::kRoot))
    if (key.starts_with("list:") && !reached.contains(key.substr(5))) put(key, false);
  for (const auto& id : reached) put("list:" + id, true);
  // Unchanged, it is not rewritten, so a refresh that finds nothing new
  // stores nothing on the device either.
  if (tx.pending_ops() == 0) return;
  tx.commit(std::nullopt, call.now);
  auto bytes = directory.save();
  call.db.rows("UPDATE accounts SET directory = ? WHERE id = ?",
               {Blob{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}, account});
}

http::Answer account_profile(Call& call) { return json_answer(profile(call)); }

http::Answer account_directory(Call& call) {
  auto row = call.db.row("SELECT directory FROM accounts WHERE id = ?", {call.account_id});
  auto bytes = row ? row->blob(0) : std::vector<std::uint8_t>();
  return bytes_answer(bytes);
}

http::Answer account_preferences(Call& call) {
  if (!call.in.contains("anonymousStats") || !call.in["anonymousStats"].is_boolean()) return refusal(400);
  call.db.rows("UPDATE accounts SET anonymous_stats = ? WHERE id = ?",
               {std::int64_t{call.in["anonymousStats"].get<bool>()}, call.account_id});
  // Must follow the UPDATE, since it reads the preference back from the row.
  update_directory(call, call.account_id);
  call.account_changed(call.account_id);
  return json_answer(profile(call));
}

http::Answer share_create(Call& call) {
  std::string list = call.text("listId");
  auto row = call.db.row("SELECT owner_id, deleted FROM lists WHERE id = ?", {list});
  // The order decides the answer: a deleted list gives 410 even to someone who does not own it,
  // and 403 is left for a live list of another account.
  if (!row) return refusal(404);
  if (row->integer(1) != 0) return refusal(410);
  if (row->text(0) != call.account_id) return refusal(403);
  std::string email = call.text("email");
  if (email.find('@') == std::string::npos || email.size() > kMaxEmailBytes) return refusal(400);
  std::string id = new_uuid();
  std::string code = new_capability();
  // Only the digest of the code is stored, so the link can be given out in this answer and not
  // rebuilt later. member_id is left unset until someone accepts.
  call.db.rows("INSERT INTO shares (id, list_id, owner_id, email, code_hash, created_at) VALUES (?, ?, ?, ?, ?, ?)",
               {id, list, call.account_id, email, digest(code), call.now});
  call.account_changed(call.account_id);
  // The code sits after the #, a part browsers do not send to the server when they open the link.
  return json_answer({{"id", id}, {"invitationUrl", call.options.origin + "/account#share=" + code}, {"qrSvg", kQrSvg}});
}

int accept_invitation(Call& call, std::string_view code, const std::string& account, std::string* list_id) {
  auto share = code.empty() ? std::nullopt
                            : call.db.row("SELECT s.id, s.list_id, s.owner_id, s.created_at, s.member_id, l.deleted "
                                          "FROM shares s JOIN lists l ON l.id = s.list_id WHERE s.code_hash = ?",
                                          {digest(code)});
  if (!share) return 404;
  // The last valid second is one before the limit: a share made at 1000 with a lifetime of 600
  // would be accepted at 1599 and refused at 1600. A deleted list ends its invitations too.
  if (share->integer(3) + kInvitationSeconds <= call.now || share->integer(5) != 0) return 410;
  // The owner cannot join their own list, and an invitation taken by one account is closed to
  // others. The same member accepting again within the lifetime passes and stores the same value.
  if (share->text(2) == account || (!share->null(4) && share->text(4) != account)) return 409;
  call.db.rows("UPDATE shares SET member_id = ? WHERE id = ?", {account, share->text(0)});
  if (list_id) *list_id = share->text(1);
  // Runs after the UPDATE so that the new member is among the sharers and gets the list in their
  // directory.
  sharing_changed(call, share->text(1));
  return 0;
}

http::Answer share_revoke(Call& call) {
  auto share = call.db.row("SELECT owner_id, list_id FROM shares WHERE id = ?", {call.captures.at(0)});
  if (!share) return refusal(404);
  if (share->text(0) != call.account_id) return refusal(403);
  // Taken before the DELETE, because afterwards the removed member would no longer be found and
  // their directory would keep the list.
  auto affected = sharers(call, share->text(1));
  call.db.rows("DELETE FROM share_revocations WHERE share_id = ?", {call.captures.at(0)});
  call.db.rows("DELETE FROM shares WHERE id = ?", {call.captures.at(0)});
  accounts_changed(call, affected);
  return json_answer(json::Value::object());
}

http::Answer share_revoke_device(Call& call) {
  auto share = call.db.row("SELECT owner_id, list_id, member_id FROM shares WHERE id = ?", {call.captures.at(0)});
  if (!share) return refusal(404);
  if (share->text(0) != call.account_id) return refusal(403);
  auto device = call.db.row("SELECT account_id FROM devices WHERE id = ?", {call.captures.at(1)});
  // The device has to belong to the member who accepted this share. A pending share has no member,
  // so no device fits and the answer is 404.
  if (!device || share->null(2) || device->text(0) != share->text(2)) return refusal(404);
  // A repeat that conflicts with the stored row is ignored, and the request still succeeds.
  call.db.rows("INSERT INTO share_revocations (share_id, device_id) VALUES (?, ?) ON CONFLICT DO NOTHING",
               {call.captures.at(0), call.captures.at(1)});
  // Revocations do not count in reached_lists, so this leaves the directories' list entries as
  // they were and serves to wake the streams; profile_lists then reports the list as inactive to
  // that device.
  sharing_changed(call, share->text(1));
  return json_answer(json::Value::object());
}

http::Answer device_remove(Call& call) {
  // Only a device of one's own account; its token stops working at once.
  auto device = call.db.row("SELECT id FROM devices WHERE id = ? AND account_id = ?", {call.captures.at(0), call.account_id});
  if (!device) return refusal(404);
  call.db.rows("DELETE FROM share_revocations WHERE device_id = ?", {call.captures.at(0)});
  call.db.rows("DELETE FROM devices WHERE id = ?", {call.captures.at(0)});
  // No directory update is needed, because the directory names lists and not devices.
  call.account_changed(call.account_id);
  return json_answer(json::Value::object());
}

// Names the same key that account_changed publishes, which is how the handlers above wake this
// stream.
http::Answer account_events(Call& call) { return http::Stream{Service::account_key(call.account_id)}; }

}  // namespace orvel::server::api
