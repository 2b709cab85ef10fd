// List sync operations: the workspace plans which lists to exchange with
// the account (one JSON object per piece of work on one list), and applies
// each step the runtime brings back. Every operation carries a copy of the
// identity and access it was planned for; each step re-checks that copy and
// drops an operation that no longer fits, changing nothing.
//
// An operation has ten keys: "accessGeneration", "accountId", "action"
// ("sync", "register", "remove" or "download"), "active", "deviceId",
// "document" (the list's saved document in padded standard Base64 for
// "sync" and "register", else null), "generation", "listId", "origin" and
// "token".
#ifndef ORVEL_FLOWS_LIST_SYNC_H_
#define ORVEL_FLOWS_LIST_SYNC_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "account/request.h"
#include "base/id.h"
#include "records/json.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::flows {

// The operations to run now, in order: "sync" and "register" in list
// order, then "remove", then "download". Empty while disconnected or before
// the first profile was read.
json::Value sync_requests(const workspace::Workspace& workspace);

// Whether the operation still fits the workspace.
Result<void> check_list_request(const workspace::Workspace& workspace,
                                                    const json::Value& operation);

// Just before the request leaves: marks a registration as attempted.
Result<void> start_list_request(workspace::Workspace& workspace, const json::Value& operation);

// The server refused the operation: the list leaves the account and every
// other operation in flight becomes stale.
Result<void> deny_list_request(workspace::Workspace& workspace, const json::Value& operation,
                                                   const account::NewId& new_id = workspace::new_id);

// After a fresh read of the account, a refusal of the operation is weighed:
// while the account still lists the list, the refusal stands alone (a proxy
// or a passing fault) and the binding is kept; otherwise as
// `deny_list_request`. True when the list was detached.
Result<bool> confirm_list_refusal(workspace::Workspace& workspace, const json::Value& operation,
                                                      const account::NewId& new_id = workspace::new_id);

// Applies a successful answer body.
Result<void> accept_list_response(workspace::Workspace& workspace, const json::Value& operation,
                                                      std::span<const std::uint8_t> body);

// Merges another copy of a local list into it, with the list document's
// guards; the revision moves only when something new came in.
Result<void> merge_document(workspace::Workspace& workspace, std::string_view list_id,
                                                std::span<const std::uint8_t> bytes);

}  // namespace orvel::flows

#endif  // ORVEL_FLOWS_LIST_SYNC_H_
