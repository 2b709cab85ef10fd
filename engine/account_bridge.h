// What the engine needs of the account part of the workspace: the list
// bindings, the environment switch and the account's entries in a
// snapshot. The account commands will own these; until they land, the
// engine keeps its own small versions here, over the account records.
#ifndef ORVEL_ENGINE_ACCOUNT_BRIDGE_H_
#define ORVEL_ENGINE_ACCOUNT_BRIDGE_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account/links.h"
#include "records/json.h"
#include "workspace/workspace.h"

namespace orvel::workspace::bridge {

inline constexpr std::string_view kConnected = "Disconnect this device before changing the account server.";

// A connected device with no binding for the list gets a pending one.
void bind_local_list(Workspace& workspace, std::string_view list_id);
// The list's binding, if it has one.
account::ListAccount* binding(Workspace& workspace, std::string_view list_id);
const account::ListAccount* binding(const Workspace& workspace, std::string_view list_id);

std::expected<void, std::string> change_account_environment(Workspace& workspace, Environment environment);

// The snapshot's "account", "statistics" and a list's "sharing".
json::Value account_value(const Workspace& workspace);
json::Value statistics_preference(const Workspace& workspace);
json::Value list_sharing(const Workspace& workspace, std::string_view list_id, std::int64_t now);

}  // namespace orvel::workspace::bridge

#endif  // ORVEL_ENGINE_ACCOUNT_BRIDGE_H_
