// The two small reports that leave the device besides account and list
// traffic: a feedback report, sent once with a strict check that the
// server received exactly it, and anonymous usage events, sent in the
// background and forgotten.
#ifndef ORVEL_RUNTIME_REPORTS_H_
#define ORVEL_RUNTIME_REPORTS_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "account/request.h"
#include "net/http.h"
#include "records/json.h"
#include "runtime/exchange.h"
#include "base/fail.h"

namespace orvel::runtime {

inline constexpr std::size_t kMaxReportBytes = 262144;
inline constexpr int kUsageSends = 4;

// The checked report as its POST to "/api/feedback" of the workspace's
// environment; never with a token.
Result<net::Request> feedback_request(const Site& site, const json::Value& report,
                                                          std::int64_t now);
// {"received": true, "id"} once the server confirmed this very report.
Result<json::Value> send_feedback(const net::Request& request, const json::Value& report);

// Starts sending a prepared usage event to `url` when fewer than four are
// in flight; whether it started. The send's own outcome is never reported.
bool queue_usage(const Site& site, const account::AccountRequest& request, const std::string& url);

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_REPORTS_H_
