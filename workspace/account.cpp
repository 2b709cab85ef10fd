/*
 * Passes the workspace's own `account` record to free functions of the account namespace, so the
 * rules for list binding, sharing and statistics stay there; only the `binding` lookups read the
 * record directly.
 */
#include "account/list_status.h"
#include "account/statistics.h"
#include "base/id.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::workspace {

// Returns a pointer into `account.links`, or null for an unlinked list, so it must not be kept
// past the removal of that entry.
account::ListAccount* Workspace::binding(std::string_view list_id) {
  auto it = account.links.find(std::string(list_id));
  return it == account.links.end() ? nullptr : &it->second;
}

const account::ListAccount* Workspace::binding(std::string_view list_id) const {
  auto it = account.links.find(std::string(list_id));
  return it == account.links.end() ? nullptr : &it->second;
}

void Workspace::bind_local_list(std::string_view list_id) { account::bind_local_list(account, list_id); }

bool Workspace::list_active(std::string_view list_id) const { return account::list_active(account, list_id); }

json::Value Workspace::list_sharing(std::string_view list_id) const {
  return account::list_sharing(account, list_id);
}

json::Value Workspace::statistics_preference() const { return account::statistics_preference(account); }

Result<void> Workspace::change_account_environment(Environment next) {
  return account::change_account_environment(account, environment, next, new_id);
}

}  // namespace orvel::workspace
