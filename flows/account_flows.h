// What the account commands do to a workspace: the page's command becomes
// a prepared request (or a local answer), and the server's answer becomes
// a change of the account state and the reply for the page.
//
// Every function runs inside one workspace transaction of the runtime,
// which sends the requests in between and discards the workspace copy of a
// call that returned a sentence. Nothing here sends, reads a clock or
// locks: the time comes in as an argument, and new identifiers come from
// `new_id` (the workspace's random UUIDs unless a caller supplies its own).
#ifndef ORVEL_FLOWS_ACCOUNT_FLOWS_H_
#define ORVEL_FLOWS_ACCOUNT_FLOWS_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/identity.h"
#include "account/request.h"
#include "account/usage.h"
#include "base/id.h"
#include "flows/command.h"
#include "records/json.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::flows {

using account::AccountRequest;
using account::NewId;
using workspace::Workspace;

// The base request: GET "/api/account" with copies of the environment,
// identity, attempt and access generation; authorised exactly when an
// identity is held.
AccountRequest account_request(const Workspace& workspace);

// The stale-answer guard: "The account connection changed. The old response
// was ignored." when the workspace no longer matches the request's copy.
Result<void> check_account_request(const Workspace& workspace, const AccountRequest& request);

// Turns the page's command text into a request or a local answer, changing
// the account state at once where the command asks for it.
Result<AccountRequest> prepare_account(Workspace& workspace, std::string_view text,
                                                           std::int64_t now, const NewId& new_id = workspace::new_id);
// The same for a command already read (its failure a diagnostic).
Result<AccountRequest> prepare_account_command(
    Workspace& workspace, const Result<AccountCommand>& command, std::int64_t now,
    const NewId& new_id = workspace::new_id);

// Applies a 2xx answer body to the request that was sent; returns the reply.
Result<json::Value> accept_account(Workspace& workspace, const AccountRequest& request,
                                                       std::string_view body, std::int64_t now,
                                                       const NewId& new_id = workspace::new_id);

// Drops the connection after the server disowned `identity` (a 401).
Result<void> forget_account(Workspace& workspace, const account::AccountIdentity& identity,
                                                const NewId& new_id = workspace::new_id);

// A refused answer: ends a pending connection whose poll was refused.
Result<void> reject_account(Workspace& workspace, const AccountRequest& request,
                                                std::uint16_t status);

// ---- Profile and directory refresh ----

// Stores a profile read with `identity` and lets the bindings follow it.
Result<void> accept_profile(Workspace& workspace, const account::AccountIdentity& identity,
                                                std::string_view body, const NewId& new_id = workspace::new_id);

// Stores a directory read with `identity`; it must name the stored
// profile's lists.
Result<void> accept_directory(Workspace& workspace, const account::AccountIdentity& identity,
                                                  std::span<const std::uint8_t> body,
                                                  const NewId& new_id = workspace::new_id);

// The account view the page shows (keys sorted).
json::Value account_profile(const Workspace& workspace);

// ---- Statistics ----

// POST of the event while statistics are on, else the local answer
// {"queued": false}.
AccountRequest event_request(const Workspace& workspace, account::UsageEvent event);
// The request for a page's "usage_event" command text.
Result<AccountRequest> usage_request(const Workspace& workspace, std::string_view text);
// The same for a command already read (its failure a diagnostic).
Result<AccountRequest> usage_command_request(const Workspace& workspace,
                                                                 const Result<AccountCommand>& command);
// Whether a queued usage event may still be sent.
Result<void> check_usage_request(const Workspace& workspace, const AccountRequest& request);
// The request that sends a pending statistics preference, if any.
std::optional<AccountRequest> pending_preferences(const Workspace& workspace);

}  // namespace orvel::flows

#endif  // ORVEL_FLOWS_ACCOUNT_FLOWS_H_
