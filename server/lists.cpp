// List documents: registered by their owner, synced by every device with
// access, read whole, deleted by the owner or left by a member. Every
// document is loaded, checked and merged by the list code the client runs,
// so the stored copy is always one the client accepts and nothing a device
// sent is lost.
#include "account/sharing.h"
#include "list/list_document.h"
#include "server/api.h"
#include "server/messages.h"

namespace orvel::server::api {
namespace {

struct Stored {
  std::string owner;
  document::Document doc;
};

std::span<const std::uint8_t> bytes_of(const std::string& body) {
  return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

Blob blob_of(const document::Document& doc) {
  auto saved = doc.save();
  return Blob{std::vector<std::uint8_t>(saved.begin(), saved.end())};
}

// The body as a document of list `id` that passes the client's checks.
std::optional<document::Document> incoming(const Call& call, const std::string& id) {
  auto doc = document::Document::load(bytes_of(call.request.body));
  if (!doc) return std::nullopt;
  auto meta = doc->list_metadata();
  if (!meta || !*meta || (*meta)->id != id) return std::nullopt;
  return std::move(*doc);
}

// The list the caller may read and change, or the refusal: 404 unknown,
// 410 deleted, 403 neither its owner nor a member whose device has access.
std::variant<Stored, int> reachable(Call& call) {
  const std::string& id = call.captures.at(0);
  auto row = call.db.row("SELECT owner_id, deleted, document FROM lists WHERE id = ?", {id});
  if (!row) return 404;
  if (row->integer(1) != 0) return 410;
  if (row->text(0) != call.account_id &&
      !call.db.row("SELECT 1 FROM shares s WHERE s.list_id = ? AND s.member_id = ? AND NOT EXISTS (SELECT 1 FROM "
                   "share_revocations r WHERE r.share_id = s.id AND r.device_id = ?)",
                   {id, call.account_id, call.device_id}))
    return 403;
  return Stored{row->text(0), stored_list(*row, 2)};
}

}  // namespace

document::Document stored_list(const Row& row, std::size_t column) {
  auto bytes = row.blob(column);
  auto doc = document::Document::load(bytes);
  if (!doc) throw StorageFault{std::string(msg::kStoredDocument)};
  return std::move(*doc);
}

void save_list(Call& call, const std::string& id, const document::Document& doc) {
  auto meta = doc.list_metadata();
  std::string name = meta && *meta ? (*meta)->name : "";
  std::string colour = meta && *meta ? (*meta)->colour : "";
  call.db.rows("UPDATE lists SET document = ?, name = ?, colour = ? WHERE id = ?", {blob_of(doc), name, colour, id});
}

http::Answer list_register(Call& call) {
  const std::string& id = call.captures.at(0);
  if (!sharing::validate_list_id(id)) return refusal(400);
  auto doc = incoming(call, id);
  if (!doc) return refusal(400);
  auto row = call.db.row("SELECT owner_id, deleted, document FROM lists WHERE id = ?", {id});
  if (!row) {
    // A new id becomes the caller's list.
    call.db.rows("INSERT INTO lists (id, owner_id, name, colour, document) VALUES (?, ?, '', '', ?)",
                 {id, call.account_id, Blob{}});
    save_list(call, id, *doc);
  } else if (row->integer(1) != 0) {
    return refusal(410);
  } else if (row->text(0) != call.account_id) {
    // Another account holds this id.
    return refusal(409);
  } else {
    document::Document stored = stored_list(*row, 2);
    if (!stored.merge(bytes_of(call.request.body))) return refusal(400);
    save_list(call, id, stored);
  }
  accounts_changed(call, sharers(call, id));
  call.list_changed(id);
  return json_answer({{"id", id}});
}

http::Answer list_sync(Call& call) {
  auto found = reachable(call);
  if (auto* refused = std::get_if<int>(&found)) return refusal(*refused);
  const std::string& id = call.captures.at(0);
  if (!incoming(call, id)) return refusal(400);
  document::Document& stored = std::get<Stored>(found).doc;
  auto before = stored.heads();
  if (!stored.merge(bytes_of(call.request.body))) return refusal(400);
  if (stored.heads() != before) {
    save_list(call, id, stored);
    call.list_changed(id);
    // A new name or colour shows in the profiles of everyone who has it.
    for (const auto& account : sharers(call, id)) call.account_changed(account);
  }
  return bytes_answer(stored.save());
}

http::Answer list_document(Call& call) {
  auto found = reachable(call);
  if (auto* refused = std::get_if<int>(&found)) return refusal(*refused);
  return bytes_answer(std::get<Stored>(found).doc.save());
}

http::Answer list_remove(Call& call) {
  auto found = reachable(call);
  if (auto* refused = std::get_if<int>(&found)) return refusal(*refused);
  const std::string& id = call.captures.at(0);
  auto affected = sharers(call, id);
  if (std::get<Stored>(found).owner == call.account_id) {
    // The owner deletes the list for everyone; the id stays taken.
    call.db.rows("UPDATE lists SET deleted = 1 WHERE id = ?", {id});
    call.db.rows("DELETE FROM share_revocations WHERE share_id IN (SELECT id FROM shares WHERE list_id = ?)", {id});
    call.db.rows("DELETE FROM shares WHERE list_id = ?", {id});
  } else {
    // A member only leaves it.
    call.db.rows(
        "DELETE FROM share_revocations WHERE share_id IN (SELECT id FROM shares WHERE list_id = ? AND member_id = ?)",
        {id, call.account_id});
    call.db.rows("DELETE FROM shares WHERE list_id = ? AND member_id = ?", {id, call.account_id});
  }
  accounts_changed(call, affected);
  call.list_changed(id);
  return json_answer({{"id", id}});
}

http::Answer list_events(Call& call) {
  auto found = reachable(call);
  if (auto* refused = std::get_if<int>(&found)) return refusal(*refused);
  return http::Stream{Service::list_key(call.captures.at(0))};
}

}  // namespace orvel::server::api
