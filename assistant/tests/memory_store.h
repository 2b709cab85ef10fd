// The store as the server's tables keep it, in memory: what the tests run
// the authorisation against.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "assistant/store.h"

namespace orvel::assistant::testing {

class MemoryStore : public Store {
 public:
  std::map<std::string, Client> clients;
  std::map<Digest, Approval> approvals;
  std::map<std::string, Grant> grant_rows;
  std::map<Digest, Secret> secrets;

  std::expected<void, std::string> add_client(const Client& c) override {
    clients[c.id] = c;
    return {};
  }
  std::expected<std::optional<Client>, std::string> client(std::string_view id) override {
    auto it = clients.find(std::string(id));
    return it == clients.end() ? std::nullopt : std::optional(it->second);
  }
  std::expected<void, std::string> put_approval(const Approval& a) override {
    approvals[a.code] = a;
    return {};
  }
  std::expected<std::optional<Approval>, std::string> approval(const Digest& code) override {
    auto it = approvals.find(code);
    return it == approvals.end() ? std::nullopt : std::optional(it->second);
  }
  std::expected<void, std::string> add_grant(const Grant& g) override {
    grant_rows[g.id] = g;
    return {};
  }
  std::expected<std::optional<Grant>, std::string> grant(std::string_view id) override {
    auto it = grant_rows.find(std::string(id));
    return it == grant_rows.end() ? std::nullopt : std::optional(it->second);
  }
  std::expected<std::vector<Grant>, std::string> grants(std::string_view account_id) override {
    std::vector<Grant> out;
    for (const auto& [id, g] : grant_rows)
      if (g.account_id == account_id) out.push_back(g);
    return out;
  }
  std::expected<void, std::string> touch_grant(std::string_view id, std::int64_t now) override {
    if (auto it = grant_rows.find(std::string(id)); it != grant_rows.end()) it->second.last_seen = now;
    return {};
  }
  std::expected<void, std::string> remove_grant(std::string_view id) override {
    grant_rows.erase(std::string(id));
    std::erase_if(secrets, [&](const auto& e) { return e.second.grant_id == id; });
    return {};
  }
  std::expected<void, std::string> add_secret(const Secret& s) override {
    secrets[s.digest] = s;
    return {};
  }
  std::expected<std::optional<Secret>, std::string> secret(const Digest& d) override {
    auto it = secrets.find(d);
    return it == secrets.end() ? std::nullopt : std::optional(it->second);
  }
  std::expected<std::optional<Secret>, std::string> spend(const Digest& d) override {
    auto it = secrets.find(d);
    if (it == secrets.end()) return std::optional<Secret>();
    Secret before = it->second;
    it->second.spent = true;
    return before;
  }
};

}  // namespace orvel::assistant::testing
