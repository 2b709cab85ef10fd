// The schedule record of older saved data. Never written; read by the
// upgrade of older documents and checked under "legacy_schedule" keys.
#ifndef ORVEL_RECORDS_LEGACY_SCHEDULE_H_
#define ORVEL_RECORDS_LEGACY_SCHEDULE_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.h"
#include "base/fail.h"

namespace orvel {

struct LegacySchedule {
  std::int64_t due_at = 0;
  std::string timezone;
  Repeat repeat = Repeat::none;
  std::optional<std::int64_t> deadline_at;
  std::int64_t anchor_due = 0;
  std::optional<std::int64_t> anchor_deadline;
  std::uint32_t sequence_base = 0;
  std::optional<bool> escalate;
  std::optional<std::string> alarm;  // older word: "off", "strong" or "regular"

  // A JSON object of these keys in any order, or an array of the values in
  // field order (the first seven required). Errors end " at line {} column {}".
  static Result<LegacySchedule> parse(std::string_view text);

  bool operator==(const LegacySchedule&) const = default;
};

namespace document {

// Alarm on (true) or off (false) for an older alarm word; absent is on.
Result<bool> legacy_alarm(const std::optional<std::string>& word);

}  // namespace document
}  // namespace orvel

#endif  // ORVEL_RECORDS_LEGACY_SCHEDULE_H_
