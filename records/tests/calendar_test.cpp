/*
 * Checks the calendar rules with tables of cases: which instants are in range, which zone names
 * are found, how months are added, how a wall clock reading becomes an instant, and where a
 * repeating task falls next. Expected instants come from utc() and readings from local(), so
 * neither passes through the code being judged. Refusals are compared as whole sentences, so
 * rewording a message breaks these tests. In the two larger tables, rows with a result and rows
 * with an error stand together, and the loop picks the check by the error field.
 */
#include "records/calendar.h"

#include <gtest/gtest.h>

#include "records/records.h"
#include "records/recurrence.h"

namespace orvel::calendar {
namespace {

using namespace date::literals;

// Expected only for a reading inside a gap with move_forward false; the same readings with the
// flag set give an instant.
constexpr std::string_view kClocks =
    "That local time does not exist because the clocks change. Choose another time.";
constexpr std::string_view kRange = "Choose a date between 1970 and 2199.";
constexpr std::string_view kZone = "Choose an IANA timezone, such as Europe/London.";
// Expected from add_months when the resulting year cannot be formed; an instant outside the years
// gives kRange instead.
constexpr std::string_view kOutside = "Date is outside the supported range.";

// Adds plain durations to midnight UTC. No zone takes part, so an expected number does not depend
// on timezone data.
std::int64_t utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  date::sys_seconds t = date::sys_days{date::year{y} / m / d} + std::chrono::hours{h} +
                        std::chrono::minutes{mi} + std::chrono::seconds{s};
  return t.time_since_epoch().count();
}

// The result carries no zone, so it can name a reading that a zone skips or repeats, such as 01:30
// on 31 March 2024 in London.
date::local_seconds local(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return date::local_days{date::year{y} / m / d} + std::chrono::hours{h} +
         std::chrono::minutes{mi} + std::chrono::seconds{s};
}

// Pass only names that timezone() accepts. The check is EXPECT because gtest's ASSERT macros need
// a function that returns void.
Zone zone(std::string_view name) {
  auto z = timezone(name);
  EXPECT_TRUE(z.has_value()) << name;
  return *z;
}

// Both ends are inclusive, and the 64-bit extremes must be refused like any other number outside
// the range.
TEST(CalendarTimestamp, AcceptsExactlyTheSupportedRange) {
  struct Case {
    std::int64_t seconds;
    bool ok;
  } cases[] = {{0, true},
               {7258118399, true},
               {7258118400, false},
               {-1, false},
               {std::numeric_limits<std::int64_t>::min(), false},
               {std::numeric_limits<std::int64_t>::max(), false}};
  for (const auto& c : cases) {
    auto t = timestamp(c.seconds);
    EXPECT_EQ(t.has_value(), c.ok) << c.seconds;
    if (!c.ok) {
      EXPECT_EQ(t.error(), kRange);
    }
  }
  // Ties the bare number to the calendar: its day is 31 December 2199, and the 86399 seconds left
  // over are 23:59:59, the last second of that day.
  auto last = timestamp(7258118399);
  auto day = date::floor<date::days>(*last);
  EXPECT_EQ(date::year_month_day{day}, 2199_y / 12 / 31);
  EXPECT_EQ(*last - day, std::chrono::seconds{86399});
}

// Case and spaces count, while link names such as GB are accepted. A zoneinfo directory may hold
// localtime and posix/Europe/London as files, yet both are refused here.
TEST(CalendarTimezone, ExactDatabaseNamesOnly) {
  for (std::string_view name : {"Europe/London", "UTC", "GB", "America/New_York",
                                "Australia/Lord_Howe", "Asia/Kolkata"}) {
    EXPECT_TRUE(timezone(name).has_value()) << name;
  }
  std::string long_name = "Europe/" + std::string(58, 'x');  // 65 bytes
  ASSERT_EQ(long_name.size(), 65u);
  for (std::string_view name : {std::string_view("europe/london"), std::string_view("Europe/London "),
                                std::string_view(""), std::string_view(long_name),
                                std::string_view("Mars/Olympus"), std::string_view("localtime"),
                                std::string_view("posix/Europe/London")}) {
    auto z = timezone(name);
    ASSERT_FALSE(z.has_value()) << name;
    EXPECT_EQ(z.error(), kZone);
  }
}

// The year and month come from the date, the day from the third argument, cut to the month's
// length: day 99 in April gives 30. Going back needs floor division: January is month index 0, and
// 0 - 13 floors to two years back and index 11, December 2023, where truncation would give one
// year back and a negative month.
TEST(CalendarAddMonths, ClampsToTheMonthAndFloorsAcrossYears) {
  struct Case {
    date::year_month_day from;
    std::int64_t months;
    std::uint32_t day;
    date::year_month_day expected;
  } cases[] = {
      {2025_y / 1 / 31, 1, 31, 2025_y / 2 / 28},
      {2024_y / 1 / 31, 1, 31, 2024_y / 2 / 29},
      {2025_y / 12 / 15, 1, 15, 2026_y / 1 / 15},
      {2025_y / 3 / 31, -1, 31, 2025_y / 2 / 28},
      {2025_y / 1 / 15, -1, 15, 2024_y / 12 / 15},
      {2025_y / 1 / 15, -13, 15, 2023_y / 12 / 15},
      {2025_y / 2 / 28, 1, 31, 2025_y / 3 / 31},  // the input's day plays no part
      {2024_y / 2 / 29, 12, 29, 2025_y / 2 / 28},
      {2027_y / 2 / 28, 12, 29, 2028_y / 2 / 29},
      {2025_y / 4 / 1, 0, 99, 2025_y / 4 / 30},
  };
  for (const auto& c : cases) {
    auto r = add_months(c.from, c.months, c.day);
    ASSERT_TRUE(r.has_value()) << c.from << " + " << c.months;
    EXPECT_EQ(*r, c.expected) << c.from << " + " << c.months;
  }
}

// A day past the month's end is clamped, but day 0 is an error. The two 64-bit extremes must be
// refused without overflowing the month sum.
TEST(CalendarAddMonths, RefusesDayZeroAndUnformableMonths) {
  EXPECT_EQ(add_months(2025_y / 1 / 1, 1, 0).error(), "Invalid calendar date.");
  EXPECT_EQ(add_months(2025_y / 1 / 1, std::numeric_limits<std::int64_t>::max(), 1).error(),
            kOutside);
  EXPECT_EQ(add_months(2025_y / 1 / 1, std::numeric_limits<std::int64_t>::min(), 1).error(),
            kOutside);
  // 480000 months are 40000 years; 2025 + 40000 is beyond 32767, the largest year date::year can
  // hold.
  EXPECT_EQ(add_months(2025_y / 1 / 1, 12 * 40000, 1).error(), kOutside);
}

// A row that leaves out the error expects success. In a row with an error, expected is not read
// and its 0 only fills the place.
struct LocalCase {
  const char* zone;
  date::local_seconds reading;
  bool move_forward;
  std::int64_t expected;       // when no error is expected
  std::string_view error = {};
};

// The range applies to the instant, not to the year of the reading: 20:00 on 31 December 1969 in
// New York is 01:00 UTC the next day, second 3600, and is accepted. A forward move adds the length
// of the gap: 01:30 in London on 31 March 2024 becomes 02:30 summer time, which is 01:30 UTC.
TEST(CalendarLocalTime, RepeatedSkippedAndOrdinaryReadingsAcrossZones) {
  const LocalCase cases[] = {
      // Ordinary readings.
      {"Europe/London", local(2024, 7, 1, 9, 0), false, utc(2024, 7, 1, 8, 0)},
      {"Asia/Kolkata", local(2024, 7, 1, 9, 0), false, utc(2024, 7, 1, 3, 30)},
      // Repeated hour: the earlier instant, whatever the flag.
      {"Europe/London", local(2024, 10, 27, 1, 30), false, utc(2024, 10, 27, 0, 30)},
      {"Europe/London", local(2024, 10, 27, 1, 30), true, utc(2024, 10, 27, 0, 30)},
      {"America/New_York", local(2024, 11, 3, 1, 30), false, utc(2024, 11, 3, 5, 30)},
      // Lord Howe turns its clocks back half an hour, 02:00 → 01:30.
      {"Australia/Lord_Howe", local(2024, 4, 7, 1, 45), false, utc(2024, 4, 6, 14, 45)},
      // Skipped hour: refused, or moved forward by the gap.
      {"Europe/London", local(2024, 3, 31, 1, 30), false, 0, kClocks},
      {"Europe/London", local(2024, 3, 31, 1, 30), true, utc(2024, 3, 31, 1, 30)},
      {"Europe/London", local(2024, 3, 31, 1, 0), true, utc(2024, 3, 31, 1, 0)},
      {"America/New_York", local(2024, 3, 10, 2, 30), false, 0, kClocks},
      {"America/New_York", local(2024, 3, 10, 2, 30), true, utc(2024, 3, 10, 7, 30)},
      {"Europe/Berlin", local(2024, 3, 31, 2, 30), true, utc(2024, 3, 31, 1, 30)},
      // A half-hour gap moves by half an hour: 02:15 → 02:45 (+11).
      {"Australia/Lord_Howe", local(2024, 10, 6, 2, 15), false, 0, kClocks},
      {"Australia/Lord_Howe", local(2024, 10, 6, 2, 15), true, utc(2024, 10, 5, 15, 45)},
      // Samoa skipped a whole day; the reading moves by 24 hours.
      {"Pacific/Apia", local(2011, 12, 30, 12, 0), true, utc(2011, 12, 30, 22, 0)},
      // Readings inside the years whose instant is not.
      {"America/New_York", local(2199, 12, 31, 23, 30), false, 0, kRange},
      {"Asia/Tokyo", local(1970, 1, 1, 0, 30), false, 0, kRange},
      {"Asia/Tokyo", local(1970, 1, 1, 9, 0), false, 0},
      {"UTC", local(2199, 12, 31, 23, 59, 59), false, 7258118399},
      // Readings outside the years whose instant is inside.
      {"America/New_York", local(1969, 12, 31, 20, 0), false, 3600},
      {"Pacific/Kiritimati", local(2200, 1, 1, 13, 0), false, 7258118399 - 3599},
      // Far outside the years altogether.
      {"UTC", local(30000, 1, 1), false, 0, kRange},
      {"UTC", local(1, 1, 1), true, 0, kRange},
  };
  for (const auto& c : cases) {
    auto r = local_time(c.reading, zone(c.zone), c.move_forward);
    // Some rows differ only in the flag, so the label names it beside the zone and the reading.
    std::string label = std::string(c.zone) + " " + date::format("%F %T", c.reading) +
                        (c.move_forward ? " forward" : "");
    if (c.error.empty()) {
      // ASSERT guards the dereference below it; a row with the wrong kind of outcome therefore
      // ends the test, and later rows do not run.
      ASSERT_TRUE(r.has_value()) << label << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << label;
    } else {
      ASSERT_FALSE(r.has_value()) << label;
      EXPECT_EQ(r.error(), c.error) << label;
    }
  }
}

// Fields not set here keep their defaults; the rows vary only the zone, due time and repeat.
Task task_in(const char* zone_name, std::int64_t due, Repeat repeat) {
  Task t;
  t.id = "t";
  t.draft = Draft{"Title", "", due, zone_name, repeat, AlarmMode::on};
  return t;
}

// The due time and the anchor are separate because a clamped or moved occurrence no longer shows
// the day or time the series started with.
struct NextCase {
  const char* label;
  const char* zone;
  std::int64_t due;         // the task's due_at
  std::int64_t anchor;      // the schedule's anchor_due
  std::optional<std::int64_t> recurrence_due;
  Repeat repeat;
  std::int64_t expected;
  std::string_view error = {};
};

// The base says which period comes next, and the anchor supplies the wall time and day. From a
// base of 28 February with an anchor of 31 January 09:00, the next month gives 31 March 09:00
// summer time, 08:00 UTC. When recurrence_due is set it replaces due_at as the base: 10 June leads
// to 11 June although due_at is 20 June, at the anchor's 10:00 London time, 09:00 UTC.
TEST(CalendarNextOccurrence, KeepsAnchorTimeAndDayThroughClampsAndClockChanges) {
  const std::int64_t jan31 = utc(2025, 1, 31, 9, 0);
  const std::int64_t leap = utc(2024, 2, 29, 9, 0);
  // One day before London skips 01:00 to 02:00, so the first daily step lands in the gap. The
  // second returns to the anchor's 01:30, which is 00:30 UTC by then.
  const std::int64_t early = utc(2024, 3, 30, 1, 30);  // 01:30 GMT
  // Hourly is the exception to keeping wall time: it adds 3600 seconds to the instant. The unknown
  // zone row also has bad times and no repeat, which fixes the order in which errors are reported.
  const NextCase cases[] = {
      {"monthly clamps to February", "Europe/London", jan31, jan31, {}, Repeat::monthly,
       utc(2025, 2, 28, 9, 0)},
      {"monthly returns to the 31st in summer time", "Europe/London", utc(2025, 2, 28, 9, 0), jan31,
       {}, Repeat::monthly, utc(2025, 3, 31, 8, 0)},
      {"yearly from 29 February", "Europe/London", leap, leap, {}, Repeat::yearly,
       utc(2025, 2, 28, 9, 0)},
      {"yearly back to 29 February", "Europe/London", utc(2027, 2, 28, 9, 0), leap, {},
       Repeat::yearly, utc(2028, 2, 29, 9, 0)},
      {"daily into a skipped hour moves forward", "Europe/London", early, early, {}, Repeat::daily,
       utc(2024, 3, 31, 1, 30)},
      {"daily after the skipped hour is back on 01:30", "Europe/London", utc(2024, 3, 31, 1, 30),
       early, {}, Repeat::daily, utc(2024, 4, 1, 0, 30)},
      {"hourly keeps 3600 s through a repeated hour", "Europe/London", utc(2024, 10, 27, 0, 30),
       utc(2024, 10, 27, 0, 30), {}, Repeat::hourly, utc(2024, 10, 27, 1, 30)},
      {"weekly keeps wall time over a change", "America/New_York", utc(2024, 3, 5, 14, 0),
       utc(2024, 3, 5, 14, 0), {}, Repeat::weekly, utc(2024, 3, 12, 13, 0)},
      {"daily over Lord Howe's half-hour change", "Australia/Lord_Howe", utc(2024, 10, 5, 9, 0),
       utc(2024, 10, 5, 9, 0), {}, Repeat::daily, utc(2024, 10, 6, 8, 30)},
      {"daily east of UTC across midnight UTC", "Asia/Kolkata", utc(2024, 7, 1, 20, 0),
       utc(2024, 7, 1, 20, 0), {}, Repeat::daily, utc(2024, 7, 2, 20, 0)},
      {"recurrence due is the base, not due_at", "Europe/London", utc(2025, 6, 20, 9, 0),
       utc(2025, 6, 1, 9, 0), utc(2025, 6, 10, 8, 0), Repeat::daily, utc(2025, 6, 11, 9, 0)},
      {"no repeat", "Europe/London", jan31, jan31, {}, Repeat::none, 0,
       "Invalid calendar repeat."},
      {"unknown zone comes first", "Nowhere/City", -5, -5, {}, Repeat::none, 0, kZone},
      {"base out of range", "UTC", -1, 0, {}, Repeat::daily, 0, kRange},
      {"recurrence due out of range", "UTC", 0, 0, 7258118400, Repeat::daily, 0, kRange},
      {"anchor out of range", "UTC", 0, -1, {}, Repeat::daily, 0, kRange},
      {"next after 2199", "UTC", utc(2199, 12, 31, 12, 0), utc(2199, 12, 31, 12, 0), {},
       Repeat::daily, 0, kRange},
      {"hourly past 2199", "UTC", 7258118399, 7258118399, {}, Repeat::hourly, 0, kRange},
  };
  for (const auto& c : cases) {
    Task task = task_in(c.zone, c.due, c.repeat);
    Schedule schedule = Schedule::from_draft(task.draft);
    // Set after from_draft, which builds the whole schedule, so that a row can start from a state
    // a series reaches only after several steps.
    schedule.anchor_due = c.anchor;
    schedule.recurrence_due = c.recurrence_due;
    auto r = next_occurrence(task, schedule);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.label << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.label;
    } else {
      ASSERT_FALSE(r.has_value()) << c.label;
      EXPECT_EQ(r.error(), c.error) << c.label;
    }
  }
}

}  // namespace
}  // namespace orvel::calendar
