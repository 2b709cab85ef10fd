// What devices report: feedback, kept for the operator, and anonymous usage
// events, kept only as a count per day and name.
#include <array>

#include "account/sharing.h"
#include "server/api.h"
#include "server/limits.h"

namespace orvel::server::api {
namespace {

// Names must match exactly. The fixed set also bounds the table to seven rows a day.
constexpr std::array<std::string_view, 7> kUsageEvents = {"added_task",   "clicked_share", "completed_task",
                                                          "dictated_task", "opened_app",   "used_filter",
                                                          "used_search"};
// Per address and hour; a person sends a few, a loop sends hundreds.
constexpr std::int64_t kFeedbackPerHour = 20;

http::Response feedback_refusal(int status, std::string_view code) {
  http::Response response = json_answer({{"code", code}});
  response.status = status;
  return response;
}

}  // namespace

// The checks run from cheap to costly, and the database is touched only once the report is well
// formed. starts_with lets a suffix such as "; charset=utf-8" through.
http::Answer feedback(Call& call) {
  if (!call.request.header("Content-Type").starts_with("application/json"))
    return feedback_refusal(415, "feedback_json_required");
  auto report = json::parse(call.request.body);
  if (!report || !report->is_object()) return feedback_refusal(400, "feedback_json_required");
  const json::Value& r = *report;
  // The sender picks the id, which is what makes a resend recognisable. Presence and type are
  // tested before the value is read.
  bool id_ok = r.contains("id") && r["id"].is_string() && sharing::validate_list_id(r["id"].get<std::string>());
  auto optional_text = [&](const char* key) { return !r.contains(key) || r[key].is_string() || r[key].is_null(); };
  if (!id_ok || !optional_text("message") || !optional_text("replyTo")) return feedback_refusal(400, "feedback_invalid");
  bool lists = r.contains("lists") && r["lists"].is_array() && !r["lists"].empty();
  // Lists are accepted only with includeLists set to true; a missing flag counts as false. An
  // empty array needs no consent.
  if (lists && r.value("includeLists", false) != true) return feedback_refusal(400, "feedback_lists_consent");
  std::string id = r["id"].get<std::string>();
  // The same report sent again (a retry after a lost answer) is one report.
  if (call.db.row("SELECT 1 FROM feedback WHERE id = ?", {id})) return json_answer({{"received", true}, {"id", id}});
  // A sliding hour: with now at 10000, rows received after 6400 count, and once there are 20 the
  // next is refused. Resends were answered above, so they are never refused here.
  auto recent = call.db.row("SELECT COUNT(*) FROM feedback WHERE received_at > ? AND peer = ?",
                            {call.now - 3600, call.request.peer});
  if (recent && recent->integer(0) >= kFeedbackPerHour) return feedback_refusal(429, "feedback_rate_limited");
  call.db.rows("INSERT INTO feedback (id, peer, report, received_at) VALUES (?, ?, ?, ?)",
               {id, call.request.peer, r.dump(), call.now});
  return json_answer({{"received", true}, {"id", id}});
}

http::Answer usage_event(Call& call) {
  std::string event = call.text("event");
  if (std::ranges::find(kUsageEvents, event) == kUsageEvents.end()) return refusal(400);
  // Dividing seconds by 86400 numbers the day, so 1000000 falls on day 11. The first event of a
  // day inserts 1 and later ones add to it; count is qualified because PostgreSQL finds the bare
  // name ambiguous in the update.
  call.db.rows(
      "INSERT INTO usage_counts (day, event, count) VALUES (?, ?, 1) ON CONFLICT (day, event) DO UPDATE SET count = "
      "usage_counts.count + 1",
      {call.now / 86400, event});
  return json_answer(json::Value::object());
}

}  // namespace orvel::server::api
