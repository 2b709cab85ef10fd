/*
 * Connects a workspace's lists and settings to its account state, and describes that state as JSON
 * for callers. Everything lives in the Workspace passed in; these functions keep nothing
 * themselves.
 */
#include "engine/account_bridge.h"

namespace orvel::workspace::bridge {

using json::Value;

void bind_local_list(Workspace& w, std::string_view list_id) {
  const auto& identity = w.account.identity;
  // Without an identity there is no account to bind to, and an existing link is left as it is, so
  // repeated calls are harmless.
  if (!identity || w.account.links.contains(std::string(list_id))) return;
  w.account.links.emplace(std::string(list_id),
                          account::ListAccount{identity->accountId, identity->environment,
                                               account::Membership::pending, true, false, false});
}

// The pointer refers to the entry inside links, so it must not be used after that entry is
// removed.
account::ListAccount* binding(Workspace& w, std::string_view list_id) {
  auto it = w.account.links.find(std::string(list_id));
  return it == w.account.links.end() ? nullptr : &it->second;
}

const account::ListAccount* binding(const Workspace& w, std::string_view list_id) {
  // The cast only reuses the lookup, which changes nothing, and the result is const again.
  return binding(const_cast<Workspace&>(w), list_id);
}

std::expected<void, std::string> change_account_environment(Workspace& w, Environment environment) {
  if (w.environment == environment) return {};
  if (w.account.identity) return std::unexpected(std::string(kConnected));
  // Made before anything is changed, so a failure here leaves the workspace as it was.
  auto generation = new_id();
  if (!generation) return std::unexpected(std::move(generation.error()));
  w.account.accessGeneration = std::move(*generation);
  w.account.pending.reset();
  w.account.attempt.reset();
  w.environment = environment;
  return {};
}

Value account_value(const Workspace& w) {
  const auto& a = w.account;
  if (!a.identity) return nullptr;
  // While a change is pending, anonymousStats reads false whatever the profile says.
  bool pending = a.pendingStatistics.has_value();
  return Value{{"id", a.identity->accountId},
               {"email", a.identity->email},
               {"deviceId", a.identity->deviceId},
               {"anonymousStatsKnown", a.profile.has_value()},
               {"anonymousStatsPending", pending},
               {"anonymousStats", a.profile && !pending && a.profile->anonymousStats}};
}

Value statistics_preference(const Workspace& w) {
  const auto& a = w.account;
  bool pending = a.pendingStatistics.has_value();
  bool enabled = false;
  // With an identity the profile decides, and a missing one counts as off: enabled and known are
  // both false. Without an identity the local setting decides and known is true.
  if (!pending) enabled = a.identity ? (a.profile && a.profile->anonymousStats) : !a.localStatisticsDisabled;
  return Value{{"enabled", enabled}, {"known", !a.identity || a.profile.has_value()}, {"pending", pending}};
}

Value list_sharing(const Workspace& w, std::string_view list_id, std::int64_t) {
  const auto* bound = binding(w, list_id);
  return Value{{"membership", bound ? Value(std::string(account::membership_name(bound->membership))) : Value(nullptr)}};
}

}  // namespace orvel::workspace::bridge
