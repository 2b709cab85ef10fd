// What the engine needs of the account part of the workspace: the list
// bindings, the environment switch and the account's entries in a
// snapshot.
//
// STAND-IN: until the account library is merged, the workspace holds the
// account state as its compact JSON text, so these read and rewrite that
// text under the account records' key names. Swap the bodies for the
// account library's own operations; the call sites stay.
#ifndef ORVEL_ENGINE_ACCOUNT_BRIDGE_H_
#define ORVEL_ENGINE_ACCOUNT_BRIDGE_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "workspace/workspace.h"

namespace orvel::workspace::account {

inline constexpr std::string_view kConnected = "Disconnect this device before changing the account server.";

// A connected device with no binding for the list gets a pending one.
void bind_local_list(Workspace& workspace, std::string_view list_id);
// The binding's membership ("pending", "active", "removing", "removed").
std::optional<std::string> membership(const Workspace& workspace, std::string_view list_id);
// Sets a present binding's membership and its `active` flag.
void set_membership(Workspace& workspace, std::string_view list_id, std::string_view membership, bool active);

std::expected<void, std::string> change_account_environment(Workspace& workspace, Environment environment);

// The snapshot's "account", "statistics" and a list's "sharing".
json::Value account_value(const Workspace& workspace);
json::Value statistics_preference(const Workspace& workspace);
json::Value list_sharing(const Workspace& workspace, std::string_view list_id, std::int64_t now);

}  // namespace orvel::workspace::account

#endif  // ORVEL_ENGINE_ACCOUNT_BRIDGE_H_
