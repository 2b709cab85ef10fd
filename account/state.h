// The account part of the workspace: identity, pending connection, the last
// profile and directory, list bindings, the statistics preference and the
// access generation. Saved under the workspace file's "account" key.
#ifndef ORVEL_ACCOUNT_STATE_H_
#define ORVEL_ACCOUNT_STATE_H_

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "account/identity.h"
#include "account/json_source.h"
#include "account/links.h"
#include "account/pending.h"
#include "account/profile.h"
#include "account/sharing.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::account {

// Most list bindings a saved workspace may hold.
inline constexpr std::size_t kMaxLinks = 4096;

// Default-constructed, it is what a saved workspace without these entries
// reads as; a new workspace starts from it with statistics off.
struct AccountState {
  // Renewed at every change of access; empty until the first one.
  std::string accessGeneration;
  bool localStatisticsDisabled = false;
  // A preference chosen here that the account server has not confirmed.
  std::optional<bool> pendingStatistics;
  std::optional<AccountIdentity> identity;
  std::optional<PendingConnection> pending;
  std::optional<std::string> attempt;
  std::optional<AccountProfile> profile;
  // The directory document as standard Base64 text.
  std::optional<std::string> directory;
  Links links;

  // Never saved: the list ids the stored directory marks true, rebuilt by
  // validate.
  std::set<std::string> directory_list_ids;

  bool operator==(const AccountState&) const = default;

  // The seven load-time rules, in order; the first failure's sentence.
  // Rebuilds directory_list_ids from the stored directory.
  Result<void> validate(Environment environment);
};

// From the text of the "account" value: every key optional, none foreign,
// none repeated (except list ids inside "links": the last is kept).
Result<AccountState> read_account_state(std::string_view text);
// From a tree parsed elsewhere (an upgraded older workspace file), which
// already kept the last of every repeated key.
Result<AccountState> read_account_state_tree(const json::Value& tree);
// From a value inside a tree read by JsonSource::parse.
Result<AccountState> read_account_state(const JsonSource& source, const json::Value& value);

// Compact text with all nine keys in order; absent entries are null.
std::string write_account_state(const AccountState& state);
void write_account_state(json::Writer& out, const AccountState& state);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_STATE_H_
