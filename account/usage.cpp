/*
 * Converts usage events to their wire names and back through one table, so both directions share
 * the same spelling.
 */
#include "account/usage.h"

#include <iterator>

#include "records/text.h"
#include "base/fail.h"

namespace orvel::account {

namespace {
// The order must follow UsageEvent, because the enum value is the index: opened_app is 4 and
// kNames[4] is "opened_app".
constexpr std::string_view kNames[] = {"added_task",  "clicked_share", "completed_task", "dictated_task",
                                       "opened_app",  "used_filter",   "used_search"};
}  // namespace

std::string_view usage_event_name(UsageEvent event) { return kNames[static_cast<std::size_t>(event)]; }

Result<UsageEvent> read_usage_event(const json::Value& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "enum UsageEvent"));
  const auto& s = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (s == kNames[i]) return static_cast<UsageEvent>(i);
  return std::unexpected(str_cat("unknown variant `", s, "`, expected ", json::expected_names(kNames)));
}

}  // namespace orvel::account
