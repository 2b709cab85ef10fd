// Each list's binding to the connected account and the status the page
// shows for it. These operate on the workspace's account state; the
// workspace calls them for its lists.
#ifndef ORVEL_ACCOUNT_LIST_STATUS_H_
#define ORVEL_ACCOUNT_LIST_STATUS_H_

#include <optional>
#include <span>
#include <string_view>

#include "account/state.h"
#include "records/json.h"

namespace orvel::account {

// Whether a binding is of the connected account: an identity is held and
// the binding has its account id and environment.
bool belongs_to_connected_account(const AccountState& state, const ListAccount& binding);

// Adds a "pending" owned binding of the connected account for a list that
// has none. Does nothing without an identity or when any binding exists.
void bind_local_list(AccountState& state, std::string_view list_id);

// Whether the list is synchronised: an "active" binding of the connected
// account whose active flag is set.
bool list_active(const AccountState& state, std::string_view list_id);

// {"owned", "status"}: "local", "conflict", "disconnected", "removed",
// "active", "inactive" or "pending".
json::Value list_sharing(const AccountState& state, std::string_view list_id);

// A list deletion recorded in the undo or redo history.
struct ListDeletion {
  std::string_view deleted;
  std::optional<std::string_view> replacement;
};

// Whether the id is one of the workspace's lists, or the deleted or
// replacement list of a recorded deletion.
bool knows_list(std::string_view list_id, std::span<const std::string_view> lists,
                std::span<const ListDeletion> deletions);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_LIST_STATUS_H_
