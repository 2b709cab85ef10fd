// The English quick-entry language: one typed or dictated line becomes the
// fields of a new task, and short phrases such as "tomorrow at 5pm" or
// "in 3 weeks" become instants in the user's zone.
//
// Everything here is pure: the current instant (Unix seconds) and the IANA
// zone name are arguments, and failures are returned as English sentences.
#pragma once

#include <date/date.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "base/fail.h"

namespace orvel::parse {

// ---- Entry lines ----

// Reads an entry line: a leading "remind me to" is dropped, notes are cut
// off after "notes:" / "with notes" / the first line break, a repeat rule
// and one due-time phrase are taken out, and the words left become the
// title. A line that names neither a repeat nor a due time takes
// `default_repeat`; the draft has passed Draft::validate.
Result<Draft> parse_entry_with_defaults(std::string_view line, int64_t now,
                                                            std::string_view timezone,
                                                            AlarmMode default_alarm,
                                                            Repeat default_repeat);

// One whitespace-separated word. `word` is `raw` without leading and
// trailing ",.;:!?" and lower-cased; `raw` views the split text, which must
// outlive the token.
struct Token {
  std::string word;
  std::string_view raw;
  std::size_t start = 0;
  std::size_t end = 0;
};

std::vector<Token> tokens(std::string_view text);

// "daily", "week", "monday", … → the rule they name.
std::optional<Repeat> repeat_word(std::string_view word);

// Whether the token can begin a date or time phrase on its own.
bool time_start(std::span<const Token> tokens, std::size_t index);

// Whether the token looks like the start of a clock time or an amount.
bool explicit_clock(std::span<const Token> tokens, std::size_t index);

// ---- Date and time phrases ----

struct TimeOfDay {
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  bool operator==(const TimeOfDay&) const = default;
};

// The instant one phrase names, relative to `now` in the zone.
Result<int64_t> parse_time(std::string_view phrase, int64_t now,
                                               std::string_view timezone);

// Monday 0 … Sunday 6, from a lower-case full or short name.
std::optional<unsigned> weekday(std::string_view word);

// Decimal ("007", "+3"), a number word ("twelve") or a compound ("forty-five").
Result<uint32_t> number(std::string_view text);

// The readers parse_time is built from; each takes lower-case text.

struct DateAndRest {
  date::year_month_day date;
  std::string_view rest;
};
// A leading "YYYY-MM-DD"; nothing when the text does not start like one.
Result<std::optional<DateAndRest>> iso_date(std::string_view text);

struct NamedDay {
  date::year_month_day date;
  TimeOfDay time;
  std::string_view rest;
};
// "today", "tomorrow evening", "next month", …
Result<std::optional<NamedDay>> named_day(std::string_view text,
                                                              date::year_month_day today);

struct WeekdayDate {
  date::year_month_day date;
  std::string_view rest;
  bool roll_forward = false;  // plain weekday that is today: a passed time moves a week on
};
// "friday", "next friday", "this friday", each with any rest.
Result<std::optional<WeekdayDate>> weekday_date(std::string_view text,
                                                                    date::year_month_day today);

// The time after a date: empty gives `fallback`; also day parts and clocks.
Result<TimeOfDay> date_clock(std::string_view rest, TimeOfDay fallback);

// "5pm", "17:30:45", "quarter to six", "noon", "five thirty pm", …
Result<TimeOfDay> parse_clock(std::string_view text);

// The text after "in ": "90 minutes", "an hour", "3 weeks", …
Result<int64_t> relative_time(std::string_view text, int64_t now,
                                                  std::string_view timezone);

Result<date::year_month_day> add_days(date::year_month_day day, int64_t days);

}  // namespace orvel::parse
