// The assistant authorisation's store over the server's tables, inside the
// transaction of the request that uses it: every step of one request (a
// code spent and its grant made, say) commits or rolls back together.
//
// Writing an approval or a secret deletes those of its kind that expired a
// day before `now`: until then a lapsed request still goes back to its
// assistant with the refusal, and a replayed code still ends its grant.
#ifndef ORVEL_SERVER_ASSISTANT_STORE_H_
#define ORVEL_SERVER_ASSISTANT_STORE_H_

#include "assistant/store.h"
#include "server/storage.h"

namespace orvel::server {

class AssistantStore final : public assistant::Store {
 public:
  AssistantStore(Transaction& tx, std::int64_t now) : tx_(tx), now_(now) {}

  std::expected<void, std::string> add_client(const assistant::Client& client) override;
  std::expected<std::optional<assistant::Client>, std::string> client(std::string_view id) override;
  std::expected<void, std::string> put_approval(const assistant::Approval& approval) override;
  std::expected<std::optional<assistant::Approval>, std::string> approval(const assistant::Digest& code) override;
  std::expected<void, std::string> add_grant(const assistant::Grant& grant) override;
  std::expected<std::optional<assistant::Grant>, std::string> grant(std::string_view id) override;
  std::expected<std::vector<assistant::Grant>, std::string> grants(std::string_view account_id) override;
  std::expected<void, std::string> touch_grant(std::string_view id, std::int64_t now) override;
  std::expected<void, std::string> remove_grant(std::string_view id) override;
  std::expected<void, std::string> add_secret(const assistant::Secret& secret) override;
  std::expected<std::optional<assistant::Secret>, std::string> secret(const assistant::Digest& digest) override;
  std::expected<std::optional<assistant::Secret>, std::string> spend(const assistant::Digest& digest) override;

 private:
  Transaction& tx_;
  std::int64_t now_;
};

}  // namespace orvel::server

#endif  // ORVEL_SERVER_ASSISTANT_STORE_H_
