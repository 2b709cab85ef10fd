// The account commands by name, in the order of `AccountCommand::Op`.
// Header-only, like the engine's command names beside it.
#ifndef ORVEL_FLOWS_COMMAND_OPS_H_
#define ORVEL_FLOWS_COMMAND_OPS_H_

#include <array>
#include <string_view>

namespace orvel::flows {

inline constexpr std::array<std::string_view, 23> kAccountOps = {
    "account_connect",      "account_poll",         "account_pair_create",     "account_pair_inspect",
    "account_pair_approve", "account_pair_cancel",  "account_pair_preview",    "account_pair_claim",
    "account_status",       "account_disconnect",   "account_preferences",     "usage_event",
    "account_share",        "account_revoke_share", "account_revoke_device",   "account_revoke_share_device",
    "account_open",         "mcp_inspect",          "mcp_approve",             "mcp_deny",
    "mcp_clients",          "mcp_revoke",           "account_reconnect_list",
};

}  // namespace orvel::flows

#endif  // ORVEL_FLOWS_COMMAND_OPS_H_
