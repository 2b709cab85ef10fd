// The seven anonymous usage events the page reports. An event carries
// nothing but its name.
#ifndef ORVEL_ACCOUNT_USAGE_H_
#define ORVEL_ACCOUNT_USAGE_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "records/json.h"
#include "base/fail.h"

namespace orvel::account {

enum class UsageEvent : std::uint8_t {
  added_task,
  clicked_share,
  completed_task,
  dictated_task,
  opened_app,
  used_filter,
  used_search,
};

// "added_task" and so on.
std::string_view usage_event_name(UsageEvent event);
// One of the seven names, matched exactly.
Result<UsageEvent> read_usage_event(const json::Value& value);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_USAGE_H_
