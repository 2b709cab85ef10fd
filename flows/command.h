// The account commands the page sends: one JSON object whose "op" names
// the operation and whose other members are its fields. The tag may stand
// anywhere in the object; an op with fields takes exactly its own keys,
// each once, and an op without fields ignores every other member.
#ifndef ORVEL_FLOWS_COMMAND_H_
#define ORVEL_FLOWS_COMMAND_H_

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "account/json_source.h"
#include "account/sharing.h"
#include "account/usage.h"
#include "base/fail.h"

namespace orvel::flows {

struct AccountCommand {
  struct AccountConnect {
    std::string device_name;
    bool operator==(const AccountConnect&) const = default;
  };
  struct AccountPoll {
    bool operator==(const AccountPoll&) const = default;
  };
  struct AccountPairCreate {
    bool operator==(const AccountPairCreate&) const = default;
  };
  struct AccountPairInspect {
    std::string code;
    bool operator==(const AccountPairInspect&) const = default;
  };
  struct AccountPairApprove {
    std::string code;
    bool operator==(const AccountPairApprove&) const = default;
  };
  struct AccountPairCancel {
    std::string code;
    bool operator==(const AccountPairCancel&) const = default;
  };
  struct AccountPairPreview {
    std::string code;
    Environment environment = Environment::production;
    bool operator==(const AccountPairPreview&) const = default;
  };
  struct AccountPairClaim {
    std::string code;
    std::string device_name;
    Environment environment = Environment::production;
    bool operator==(const AccountPairClaim&) const = default;
  };
  struct AccountStatus {
    bool operator==(const AccountStatus&) const = default;
  };
  struct AccountDisconnect {
    bool operator==(const AccountDisconnect&) const = default;
  };
  struct AccountPreferences {
    bool anonymous_stats = false;
    bool operator==(const AccountPreferences&) const = default;
  };
  struct UsageEvent {
    account::UsageEvent event = account::UsageEvent::opened_app;
    bool operator==(const UsageEvent&) const = default;
  };
  struct AccountShare {
    std::string list_id;
    std::string email;
    bool operator==(const AccountShare&) const = default;
  };
  struct AccountRevokeShare {
    std::string share_id;
    bool operator==(const AccountRevokeShare&) const = default;
  };
  struct AccountRevokeDevice {
    std::string device_id;
    bool operator==(const AccountRevokeDevice&) const = default;
  };
  struct AccountRevokeShareDevice {
    std::string share_id;
    std::string device_id;
    bool operator==(const AccountRevokeShareDevice&) const = default;
  };
  struct AccountOpen {
    bool operator==(const AccountOpen&) const = default;
  };
  struct McpInspect {
    std::string code;
    bool operator==(const McpInspect&) const = default;
  };
  struct McpApprove {
    std::string code;
    bool operator==(const McpApprove&) const = default;
  };
  struct McpDeny {
    std::string code;
    bool operator==(const McpDeny&) const = default;
  };
  struct McpClients {
    bool operator==(const McpClients&) const = default;
  };
  struct McpRevoke {
    std::string grant_id;
    bool operator==(const McpRevoke&) const = default;
  };
  // An owned list the account refused binds to it again: it is offered to
  // the account at the next sync.
  struct AccountReconnectList {
    std::string list_id;
    bool operator==(const AccountReconnectList&) const = default;
  };

  // In the order of the op table.
  using Op = std::variant<AccountConnect, AccountPoll, AccountPairCreate, AccountPairInspect, AccountPairApprove,
                          AccountPairCancel, AccountPairPreview, AccountPairClaim, AccountStatus, AccountDisconnect,
                          AccountPreferences, UsageEvent, AccountShare, AccountRevokeShare, AccountRevokeDevice,
                          AccountRevokeShareDevice, AccountOpen, McpInspect, McpApprove, McpDeny, McpClients,
                          McpRevoke, AccountReconnectList>;
  Op op;

  bool operator==(const AccountCommand&) const = default;

  // Reads one command text (arrays and objects at most 127 deep). The error
  // is a diagnostic that callers replace with a sentence of their own.
  static Result<AccountCommand> parse(std::string_view text);
  // The same reading of a command already parsed, with what repeated in it.
  static Result<AccountCommand> read(const json::Value& object, const account::JsonSource& source);

  // "account_connect" and so on.
  std::string_view name() const;
};

}  // namespace orvel::flows

#endif  // ORVEL_FLOWS_COMMAND_H_
