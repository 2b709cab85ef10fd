/*
 * Answers questions about a time zone through the entry that a Zone holds in tz_, taking instants
 * as whole seconds since the Unix epoch. The free functions ignore their arguments and return an
 * error: the zone message for a lookup, the range message for the others.
 */
#include "core/calendar.h"

#include "core/records.h"

namespace orvel::calendar {

std::string_view Zone::name() const { return tz_->name(); }
date::local_seconds Zone::to_local(std::int64_t instant) const {
  return tz_->to_local(date::sys_seconds{std::chrono::seconds{instant}});
}
// In seconds, and valid for that instant only: 7200 where local time is two hours ahead of UTC.
std::int64_t Zone::offset_at(std::int64_t instant) const {
  return tz_->get_info(date::sys_seconds{std::chrono::seconds{instant}}).offset.count();
}

std::expected<Zone, std::string> timezone(std::string_view) { return std::unexpected(std::string(zone_message)); }
std::expected<date::sys_seconds, std::string> timestamp(std::int64_t) { return std::unexpected(std::string(range_message)); }
std::expected<date::year_month_day, std::string> add_months(date::year_month_day, std::int64_t, std::uint32_t) {
  return std::unexpected(std::string(range_message));
}
std::expected<std::int64_t, std::string> local_time(date::local_seconds, const Zone&, bool) {
  return std::unexpected(std::string(range_message));
}
std::expected<std::int64_t, std::string> next_occurrence(const Task&, const Schedule&) {
  return std::unexpected(std::string(range_message));
}

}  // namespace orvel::calendar
