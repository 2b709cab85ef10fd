// The store as the server's tables keep it, in memory: what the tests run
// the authorisation against.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "assistant/store.h"
#include "base/fail.h"

namespace orvel::assistant::testing {

// The maps are public so that tests can count rows and read fields the Store interface does not
// give. Lookups hand out copies, so changing a result leaves the row as it was. No method reports
// a failure, and there is no locking.
class MemoryStore : public Store {
 public:
  std::map<std::string, Client> clients;
  std::map<Digest, Approval> approvals;
  std::map<std::string, Grant> grant_rows;
  std::map<Digest, Secret> secrets;

  Result<void> add_client(const Client& c) override {
    clients[c.id] = c;
    return {};
  }
  Result<std::optional<Client>> client(std::string_view id) override {
    auto it = clients.find(std::string(id));
    return it == clients.end() ? std::nullopt : std::optional(it->second);
  }
  Result<void> put_approval(const Approval& a) override {
    // Assignment through the key both inserts and replaces, so a changed approval overwrites the
    // row with its code.
    approvals[a.code] = a;
    return {};
  }
  Result<std::optional<Approval>> approval(const Digest& code) override {
    auto it = approvals.find(code);
    return it == approvals.end() ? std::nullopt : std::optional(it->second);
  }
  Result<void> add_grant(const Grant& g) override {
    grant_rows[g.id] = g;
    return {};
  }
  Result<std::optional<Grant>> grant(std::string_view id) override {
    auto it = grant_rows.find(std::string(id));
    return it == grant_rows.end() ? std::nullopt : std::optional(it->second);
  }
  Result<std::vector<Grant>> grants(std::string_view account_id) override {
    std::vector<Grant> out;
    for (const auto& [id, g] : grant_rows)
      if (g.account_id == account_id) out.push_back(g);
    return out;
  }
  Result<void> touch_grant(std::string_view id, std::int64_t now) override {
    // An unknown id is passed over and still counts as success.
    if (auto it = grant_rows.find(std::string(id)); it != grant_rows.end()) it->second.last_seen = now;
    return {};
  }
  Result<void> remove_grant(std::string_view id) override {
    grant_rows.erase(std::string(id));
    // Secrets go with their grant, so a later lookup of their digests finds nothing.
    std::erase_if(secrets, [&](const auto& e) { return e.second.grant_id == id; });
    return {};
  }
  Result<void> add_secret(const Secret& s) override {
    secrets[s.digest] = s;
    return {};
  }
  Result<std::optional<Secret>> secret(const Digest& d) override {
    auto it = secrets.find(d);
    return it == secrets.end() ? std::nullopt : std::optional(it->second);
  }
  Result<std::optional<Secret>> spend(const Digest& d) override {
    auto it = secrets.find(d);
    if (it == secrets.end()) return std::optional<Secret>();
    // The copy is taken before the mark: the first call answers spent = false, a second one true.
    // The row stays, so a replay can be told from an unknown digest.
    Secret before = it->second;
    it->second.spent = true;
    return before;
  }
};

}  // namespace orvel::assistant::testing
