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
#include "base/fail.h"

namespace orvel::server {

class AssistantStore final : public assistant::Store {
 public:
  AssistantStore(Transaction& tx, std::int64_t now) : tx_(tx), now_(now) {}

  Result<void> add_client(const assistant::Client& client) override;
  Result<std::optional<assistant::Client>> client(std::string_view id) override;
  Result<void> put_approval(const assistant::Approval& approval) override;
  Result<std::optional<assistant::Approval>> approval(const assistant::Digest& code) override;
  Result<void> add_grant(const assistant::Grant& grant) override;
  Result<std::optional<assistant::Grant>> grant(std::string_view id) override;
  Result<std::vector<assistant::Grant>> grants(std::string_view account_id) override;
  Result<void> touch_grant(std::string_view id, std::int64_t now) override;
  Result<void> remove_grant(std::string_view id) override;
  Result<void> add_secret(const assistant::Secret& secret) override;
  Result<std::optional<assistant::Secret>> secret(const assistant::Digest& digest) override;
  Result<std::optional<assistant::Secret>> spend(const assistant::Digest& digest) override;

 private:
  Transaction& tx_;
  std::int64_t now_;
};

}  // namespace orvel::server

#endif  // ORVEL_SERVER_ASSISTANT_STORE_H_
