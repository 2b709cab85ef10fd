// What the service's request handlers share: the transaction they run in,
// who is calling, and the answers they give. Internal to the server.
#ifndef ORVEL_SERVER_API_H_
#define ORVEL_SERVER_API_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "list/list_document.h"
#include "records/json.h"
#include "server/http.h"
#include "server/service.h"
#include "server/storage.h"

namespace orvel::server::api {

// The storage engine failed; the request is answered 500 and rolled back.
struct StorageFault {
  std::string sentence;
};

class Db {
 public:
  explicit Db(Transaction& tx) : tx_(tx) {}
  std::vector<Row> rows(std::string_view sql, std::initializer_list<Value> params = {});
  std::optional<Row> row(std::string_view sql, std::initializer_list<Value> params = {});
  // For a store that answers its own failures instead of throwing.
  Transaction& transaction() { return tx_; }

 private:
  Transaction& tx_;
};

// One request in its transaction.
struct Call {
  Call(const http::Request& r, const ServiceOptions& o, Db d, std::int64_t at)
      : request(r), options(o), db(d), now(at) {}
  const http::Request& request;
  const ServiceOptions& options;
  Db db;
  std::int64_t now = 0;
  json::Value in = json::Value::object();  // the JSON body, when there is one
  std::vector<std::string> captures;       // the route's "{}" segments
  // The caller's device, once its bearer token was accepted.
  std::string device_id;
  std::string account_id;
  // Stream keys to wake once committed.
  std::set<std::string> publish;
  // A refusal that still stores what it wrote (a failed sign-in counts).
  bool keep_refusal = false;

  std::string text(std::string_view key) const;  // "" when missing or not a string
  void account_changed(const std::string& account) { publish.insert(Service::account_key(account)); }
  void list_changed(const std::string& list) { publish.insert(Service::list_key(list)); }
};

http::Response json_answer(const json::Value& value);
http::Response bytes_answer(std::span<const std::uint8_t> bytes);
http::Response refusal(int status);

// Connections and pairing (connect.cpp).
http::Answer connect_start(Call& call);
http::Answer connect_poll(Call& call);
http::Answer pairing_create(Call& call);
http::Answer pairing_preview(Call& call);
http::Answer pairing_claim(Call& call);
http::Answer pairing_inspect(Call& call);
http::Answer pairing_approve(Call& call);
http::Answer pairing_cancel(Call& call);
// The person on the website approves the browser connection behind
// `approval`; false when no such connection waits.
bool approve_connection(Call& call, std::string_view approval, const std::string& account);

// The account, its shares, devices and assistants (account.cpp).
http::Answer account_profile(Call& call);
http::Answer account_directory(Call& call);
http::Answer account_preferences(Call& call);
http::Answer share_create(Call& call);
http::Answer share_revoke(Call& call);
http::Answer share_revoke_device(Call& call);
http::Answer device_remove(Call& call);
http::Answer account_events(Call& call);
// The account of `email`, made (statistics off) when there is none; its id.
std::string account_for(Call& call, const std::string& email, const std::string& password_hash = "");
// The owner of `list` and every member of its shares.
std::vector<std::string> sharers(Call& call, const std::string& list);
// Their directories brought up to date and their streams woken.
void accounts_changed(Call& call, const std::vector<std::string>& accounts);
// Rewrites the account's directory document when what it names changed.
void update_directory(Call& call, const std::string& account);
// The person signed in as `account` accepts the invitation behind `code`:
// 0 when accepted, else the refusal status.
int accept_invitation(Call& call, std::string_view code, const std::string& account, std::string* list_id);

// Lists (lists.cpp).
http::Answer list_register(Call& call);
http::Answer list_sync(Call& call);
http::Answer list_document(Call& call);
http::Answer list_remove(Call& call);
http::Answer list_events(Call& call);
// A stored list document; a StorageFault when it does not load.
document::Document stored_list(const Row& row, std::size_t column);
// Stores `doc` as list `id`, its name and colour with it.
void save_list(Call& call, const std::string& id, const document::Document& doc);
// The lists `account` reaches: owned ones and accepted shares, not deleted.
std::set<std::string> reached_lists(Call& call, const std::string& account);

// The device's side of assistants (assistant.cpp).
http::Answer integrations_list(Call& call);
http::Answer integration_remove(Call& call);
http::Answer assistant_inspect(Call& call);
http::Answer assistant_approve(Call& call);
http::Answer assistant_deny(Call& call);

// Reports (reports.cpp).
http::Answer feedback(Call& call);
http::Answer usage_event(Call& call);

}  // namespace orvel::server::api

#endif  // ORVEL_SERVER_API_H_
