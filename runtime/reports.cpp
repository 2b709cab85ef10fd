/*
 * Prepares and sends feedback reports, and starts usage events in the background. Feedback takes
 * two calls: feedback_request checks the report and builds the POST, then send_feedback sends it
 * and compares the reply with the same report. Usage events take one of a few slots counted in the
 * hub, which is given back after the send.
 */
#include "runtime/reports.h"

#include <utility>

#include "account/sharing.h"
#include "flows/account_flows.h"
#include "net/executor.h"
#include "base/fail.h"
#include "runtime/messages.h"

namespace orvel::runtime {

using namespace std::chrono_literals;
using workspace::Workspace;

Result<net::Request> feedback_request(const Site& site, const json::Value& report,
                                                          std::int64_t now) {
  // The checks run left to right, so the id is read as a string only once it is known to be one.
  if (!report.is_object() || !report.contains("id") || !report["id"].is_string() ||
      !sharing::validate_list_id(report["id"].get_ref<const std::string&>()))
    return fail(kFeedbackInvalid);
  std::string text;
  // Serializing can throw; the exception becomes an ordinary refusal here.
  try {
    text = json::dump(report);
  } catch (const json::Value::exception&) {
    return fail(kFeedbackUnconfirmed);
  }
  // The limit counts serialized bytes: 262144 still passes, 262145 is refused.
  if (text.size() > kMaxReportBytes) return fail(kFeedbackTooLarge);
  auto environment = in_workspace(site, now, [](Workspace& w, std::int64_t) -> Result<Environment> {
    return w.environment;
  });
  if (!environment) return pass(std::move(environment));
  // Only asks whether there is a client, so that its failure is reported before anything is sent;
  // send_feedback fetches it again.
  if (auto http = net::Client::shared(); !http) return pass(http);
  net::Request request = server_request("POST", *environment, "/api/feedback", nullptr, 30s);
  request.headers.push_back("Content-Type: application/json");
  request.body = std::move(text);
  return request;
}

namespace {

std::string_view refusal_sentence(const json::Value& reply) {
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"feedback_busy", kFeedbackBusy},
      {"feedback_invalid", kFeedbackInvalid},
      {"feedback_too_large", kFeedbackTooLarge},
      {"feedback_rate_limited", kFeedbackRateLimited},
      {"feedback_lists_consent", kFeedbackListsConsent},
      {"feedback_json_required", kFeedbackJsonRequired},
  };
  if (reply.is_object() && reply.contains("code") && reply["code"].is_string())
    for (const auto& [code, sentence] : kCodes)
      if (reply["code"] == code) return sentence;
  // A reply without a code, or with one not in the table, gives the general sentence.
  return kFeedbackUnconfirmed;
}

// One attempt, its outcome dropped. Events are anonymous: whatever the
// request holds, no token goes with it.
void send_usage(const Site& site, const account::AccountRequest& request, const std::string& url) {
  // The event may have waited on the executor since it was prepared, so it is checked against the
  // workspace again before it leaves.
  auto still = in_workspace(site, [&](Workspace& w, std::int64_t) { return flows::check_usage_request(w, request); });
  if (!still) return;
  auto http = net::Client::shared();
  if (!http) return;
  net::Request wire{"POST", url, {"Content-Type: application/json"}, json::dump(request.body), 3s};
  if (auto exchange = (*http)->open(wire)) (void)exchange->status();
}

}  // namespace

Result<json::Value> send_feedback(const net::Request& request, const json::Value& report) {
  auto http = net::Client::shared();
  if (!http) return pass(http);
  auto exchange = (*http)->open(request);
  // A failed open is carried over as a failed status, so one test covers both.
  auto status = exchange ? exchange->status() : std::expected<int, net::Failure>(pass(exchange));
  if (!status) return fail(kFeedbackUnconfirmed);
  auto body = net::response_bytes(*exchange, kMaxReportBytes);
  if (!body) return fail(kFeedbackUnconfirmed);
  auto reply = json::parse(*body);
  if (!reply) return fail(kFeedbackUnconfirmed);
  // Tested only after the body is parsed, because the refusal code is in the body.
  if (*status < 200 || *status > 299) return fail(refusal_sentence(*reply));
  if (!reply->is_object() || !reply->contains("received") || (*reply)["received"] != true ||
      !reply->contains("id") || (*reply)["id"] != report["id"])
    return fail(kFeedbackUnconfirmed);
  return json::Value{{"received", true}, {"id", report["id"]}};
}

bool queue_usage(const Site& site, const account::AccountRequest& request, const std::string& url) {
  int sends = site.hub->usage_sends.load();
  do {
    // A failed exchange loads the current count into `sends`, so the limit is tested again. If two
    // callers both read 3, one makes it 4 and the other then sees 4 and returns false.
    if (sends >= kUsageSends) return false;
  } while (!site.hub->usage_sends.compare_exchange_weak(sends, sends + 1));
  auto executor = net::shared_executor();
  if (!executor) {
    // Nothing was started, so the slot taken above is given back.
    --site.hub->usage_sends;
    return false;
  }
  (*executor)->detach([site, request, url] {
    // Runs on copies, since queue_usage may have returned by now.
    send_usage(site, request, url);
    --site.hub->usage_sends;
  });
  return true;
}

}  // namespace orvel::runtime
