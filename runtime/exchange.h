// What every exchange of the runtime with the account server shares: the
// workspace it answers to, the request form, the reading of answers with
// their status table, and one account request from its prepared record to
// the page's answer.
#ifndef ORVEL_RUNTIME_EXCHANGE_H_
#define ORVEL_RUNTIME_EXCHANGE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "account/identity.h"
#include "account/request.h"
#include "account/sharing.h"
#include "flows/command.h"
#include "net/http.h"
#include "records/json.h"
#include "runtime/hub.h"
#include "base/fail.h"

namespace orvel::runtime {

inline constexpr std::size_t kAccountAnswerLimit = 524288;
inline constexpr std::size_t kListAnswerLimit = 2097152;

// The workspace an exchange answers to.
struct Site {
  std::filesystem::path path;
  std::shared_ptr<Hub> hub;
};

// Unix seconds now.
std::int64_t unix_now();

// One transaction at `now`; the step gets the workspace and `now` and
// answers std::expected of a value or of nothing.
template <typename Step>
auto in_workspace(const Site& site, std::int64_t now, Step&& step)
    -> std::invoke_result_t<Step&, workspace::Workspace&, std::int64_t> {
  using Result = std::invoke_result_t<Step&, workspace::Workspace&, std::int64_t>;
  if constexpr (std::is_void_v<typename Result::value_type>) {
    return transact(site.path, now, [&](workspace::Workspace& w) -> orvel::Result<bool> {
      if (auto done = step(w, now); !done) return pass(std::move(done));
      return false;
    });
  } else {
    return transaction(site.path, now, [&](workspace::Workspace& w) { return step(w, now); });
  }
}

// The same at the moment it runs.
template <typename Step>
auto in_workspace(const Site& site, Step&& step) {
  return in_workspace(site, unix_now(), std::forward<Step>(step));
}

// A request to the origin of `environment`, with the bearer token when one
// is given.
net::Request server_request(std::string method, Environment environment, std::string_view path,
                            const std::string* token, std::chrono::milliseconds timeout);

// The sentence of a status outside 200 to 299; a 401 to a request sent with
// `identity`'s token first forgets that identity.
std::string refused_status(const Site& site, const std::optional<account::AccountIdentity>& identity, int status);

// A status outside 200 to 299 becomes its sentence (refused_status);
// otherwise the body, at most `limit` bytes.
orvel::Result<std::string> account_response(const Site& site,
                                                         const std::optional<account::AccountIdentity>& identity,
                                                         int status, net::Exchange& exchange, std::size_t limit,
                                                         std::stop_token stop = {});

// Sends a prepared request after the stale-answer guard and applies its
// answer; the value the workspace made of it.
orvel::Result<json::Value> run_account_request(const Site& site, const account::AccountRequest& request);

// One account or assistant op, under the hub's sync lock: `prepared` is
// none for "account_connect", which is prepared only once the lock is held.
orvel::Result<json::Value> account_command(const Site& site, std::int64_t now,
                                                        const orvel::Result<flows::AccountCommand>& command,
                                                        std::string_view op,
                                                        std::optional<account::AccountRequest> prepared);

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_EXCHANGE_H_
