/*
 * Decides whether usage events may be sent and builds the requests for them. statistics_on is the
 * one test behind the page's preference, the making of an event request and the check before a
 * queued one goes out. A changed preference takes its own path: while it is pending no event is
 * sent, and pending_preferences builds the authorised request that reports it. Switching the
 * environment renews the access generation, so requests made earlier fail their checks.
 */
#include "account/statistics.h"

#include "account/json_source.h"
#include "account/messages.h"
#include "base/fail.h"

namespace orvel::account {

namespace {

// Reads a command text as the "usage_event" command: an object with "op"
// and "event" once each and nothing else. Any other command, valid or not,
// is not a statistics command.
std::optional<UsageEvent> read_usage_command(std::string_view text) {
  auto parsed = JsonSource::parse(text);
  if (!parsed) return std::nullopt;
  const auto& [value, source] = *parsed;
  // Two entries with both names found leave no room for a foreign key. Repeated keys are asked of
  // the source separately.
  if (!value.is_object() || value.size() != 2) return std::nullopt;
  auto op = value.find("op");
  auto event = value.find("event");
  if (op == value.end() || event == value.end() || source.repeated(value, "op") || source.repeated(value, "event"))
    return std::nullopt;
  if (!op->is_string() || op->get_ref<const std::string&>() != "usage_event") return std::nullopt;
  auto read = read_usage_event(*event);
  if (!read) return std::nullopt;
  return *read;
}

}  // namespace

bool statistics_on(const AccountState& state) {
  // A pending choice stops events even when the choice is true. After that, holding an identity
  // makes localStatisticsDisabled irrelevant: the profile decides, and without a profile the
  // answer is off.
  if (state.pendingStatistics) return false;
  if (!state.identity) return !state.localStatisticsDisabled;
  return state.profile && state.profile->anonymousStats;
}

// With an identity but no profile, "enabled" and "known" are both false, which lets the page tell
// an unknown preference from one that is off.
json::Value statistics_preference(const AccountState& state) {
  return json::Value::object({{"enabled", statistics_on(state)},
                              {"known", !state.identity || state.profile.has_value()},
                              {"pending", state.pendingStatistics.has_value()}});
}

AccountRequest event_request(const AccountState& state, Environment environment, UsageEvent event) {
  AccountRequest r = account_request(state, environment);
  // The local answer keeps the GET method and account path set by account_request, so
  // check_usage_request refuses it even if statistics are on by then.
  if (!statistics_on(state)) {
    r.reply = json::Value::object({{"queued", false}});
    return r;
  }
  r.method = "POST";
  r.path = kStatisticsPath;
  r.body = json::Value::object({{"event", usage_event_name(event)}});
  // account_request sets this to true when an identity is held; left so, the token would go with
  // an anonymous event.
  r.authorised = false;
  return r;
}

Result<AccountRequest> usage_request(const AccountState& state, Environment environment,
                                                         std::string_view text) {
  if (text.size() > kMaxCommandBytes) return fail(msg::kStatisticsTooLarge);
  // The text is read before statistics_on is asked, so a malformed command is an error even while
  // statistics are off.
  auto event = read_usage_command(text);
  if (!event) return fail(msg::kStatisticsInvalid);
  return event_request(state, environment, *event);
}

Result<void> check_usage_request(const AccountState& state, Environment environment,
                                                     const AccountRequest& request) {
  if (!statistics_on(state) || request.identity != state.identity || request.environment != environment ||
      request.accessGeneration != state.accessGeneration || request.method != "POST" ||
      request.path != kStatisticsPath)
    return fail(msg::kStatisticsChanged);
  return {};
}

std::optional<AccountRequest> pending_preferences(const AccountState& state, Environment environment) {
  // A pending false counts as pending too: the optional is tested, not the bool inside it.
  if (!state.pendingStatistics || !state.identity) return std::nullopt;
  AccountRequest r = account_request(state, environment);
  r.method = "POST";
  r.path = kPreferencesPath;
  r.body = json::Value::object({{"anonymousStats", *state.pendingStatistics}});
  r.authorised = true;
  return r;
}

Result<void> change_account_environment(AccountState& state, Environment& environment,
                                                            Environment next, const NewId& new_id) {
  // Choosing the current environment succeeds even while connected, and keeps the generation and
  // any pending connection.
  if (next == environment) return {};
  if (state.identity) return fail(msg::kDisconnectBeforeEnvironment);
  // The id is fetched before anything is changed, so a failing random source leaves the state and
  // environment as they were.
  auto generation = new_id();
  if (!generation) return pass(std::move(generation));
  state.accessGeneration = std::move(*generation);
  state.pending.reset();
  state.attempt.reset();
  environment = next;
  return {};
}

}  // namespace orvel::account
