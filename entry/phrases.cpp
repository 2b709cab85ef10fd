// Date and time phrases of the quick-entry language.
#include <array>
#include <limits>
#include <utility>

#include "entry/messages.h"
#include "entry/parse.h"
#include "records/calendar.h"
#include "records/messages.h"
#include "base/fail.h"
#include "records/unicode.h"

namespace orvel::parse {
namespace {

// Size limit in bytes that parse_time gives to validate_text before it trims anything, so a phrase
// of 16385 spaces is refused for its length, not as an empty phrase.
constexpr std::size_t kPhraseLimit = 16384;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text as well, so callers whose text may be empty test for that themselves.
bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// Matches the whole lower-case word against the table. A word that is not listed, such as
// "seventy", gives nothing, and number() then rejects it.
std::optional<uint32_t> number_word(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, uint32_t>, 25> kWords{{
      {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},      {"five", 5},
      {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},      {"ten", 10},
      {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15},
      {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},
      {"thirty", 30},  {"forty", 40},     {"fifty", 50},    {"sixty", 60},    {"ninety", 90},
  }};
  for (const auto& [name, value] : kWords) {
    if (name == word) return value;
  }
  return std::nullopt;
}

// The tens that take a "-one" … "-nine" compound.
std::optional<uint32_t> compound_tens(std::string_view word) {
  if (word == "twenty") return 20;
  if (word == "thirty") return 30;
  if (word == "forty") return 40;
  if (word == "fifty") return 50;
  // "sixty" and "ninety" stand alone in number_word but take no unit here, so "sixty-one" is
  // refused.
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> weekday(std::string_view word) {
  // Monday first; every name of a day, full and short.
  static constexpr std::array<std::array<std::string_view, 3>, 7> kDays{{
      {"mon", "monday", ""},
      {"tue", "tues", "tuesday"},
      {"wed", "wednesday", ""},
      {"thu", "thurs", "thursday"},
      {"fri", "friday", ""},
      {"sat", "saturday", ""},
      {"sun", "sunday", ""},
  }};
  // Short rows of the table are padded with "", and an empty word would match the first padding
  // and come back as Monday.
  if (word.empty()) return std::nullopt;
  for (unsigned day = 0; day < kDays.size(); ++day) {
    for (const auto name : kDays[day]) {
      if (name == word) return day;
    }
  }
  return std::nullopt;
}

Result<uint32_t> number(std::string_view text) {
  // A hyphen or space anywhere commits the text to the compound form. "-3" therefore splits into
  // "" and "3" and fails, and "fifty-five-five" fails because "five-five" is no number word.
  if (const auto split = text.find_first_of("- "); split != std::string_view::npos) {
    const auto tens = compound_tens(text.substr(0, split));
    const auto unit = number_word(text.substr(split + 1));
    // The limit of 9 keeps "twenty-ten" from being read as 30.
    if (!tens || !unit || *unit > 9) return fail(messages::kEnterNumber);
    return *tens + *unit;
  }
  if (const auto value = number_word(text)) return *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  // After one optional plus sign only digits may remain. The empty test is needed for "" and "+",
  // which all_digits would let through.
  if (text.empty() || !all_digits(text)) return fail(messages::kEnterNumber);
  uint64_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps `value` below 2^32 before the next multiplication, so the
    // 64-bit sum cannot overflow however long the digits run.
    if (value > std::numeric_limits<uint32_t>::max()) return fail(messages::kNumberTooLarge);
  }
  return static_cast<uint32_t>(value);
}

// Peels the text from the end: first am or pm, then "o'clock", then the hour and minute in colon
// or word form. The hour is adjusted for am or pm and for "quarter to" only after that, and the
// range check comes last.
Result<TimeOfDay> parse_clock(std::string_view text) {
  if (text == "midnight") return TimeOfDay{0, 0, 0};
  if (text == "midday" || text == "noon") return TimeOfDay{12, 0, 0};

  enum class Meridiem { none, morning, afternoon };
  Meridiem meridiem = Meridiem::none;
  std::string_view body = text;
  static constexpr std::array<std::pair<std::string_view, Meridiem>, 6> kSuffixes{{
      {"am", Meridiem::morning},
      {"a.m.", Meridiem::morning},
      {"a.m", Meridiem::morning},
      {"pm", Meridiem::afternoon},
      {"p.m.", Meridiem::afternoon},
      {"p.m", Meridiem::afternoon},
  }};
  // The trim makes "5 pm" and "5pm" equal. The forms without a final dot matter because parse_time
  // strips trailing dots, turning "5 p.m." into "5 p.m". A bare "pm" leaves an empty body, which
  // number() refuses.
  for (const auto& [suffix, which] : kSuffixes) {
    if (text.ends_with(suffix)) {
      meridiem = which;
      body = unicode::trim(text.substr(0, text.size() - suffix.size()));
      break;
    }
  }
  // Runs after the suffix is gone, so "five o'clock pm" is reduced to "five". The space is part of
  // the match, so "o'clock" alone is left whole and fails.
  if (body.size() >= 8 && body.ends_with(" o'clock")) body.remove_suffix(8);

  TimeOfDay time;
  bool quarter_to = false;
  if (body.find(':') != std::string_view::npos) {
    std::array<uint32_t, 3> parts{};
    std::size_t count = 0;
    while (true) {
      const auto colon = body.find(':');
      const auto part = body.substr(0, colon);
      // A fourth part is refused before it could be written past the end of `parts`. The digit
      // test is stricter than number(), which would accept the plus sign in "+5:30".
      if (count == 3 || part.empty() || !all_digits(part)) return fail(messages::kBadClock);
      const auto value = number(part);
      if (!value) return fail(messages::kBadClock);
      parts[count++] = *value;
      if (colon == std::string_view::npos) break;
      body.remove_prefix(colon + 1);
    }
    if (count < 2) return fail(messages::kBadClock);
    time = {parts[0], parts[1], parts[2]};
  } else {
    // Has three outcomes: nothing when the prefix is absent, false when it is there but no hour
    // follows, and true once `time` is set. The tests of `!phrase` below ask only whether a prefix
    // matched.
    auto hour_after = [&](std::string_view prefix, uint32_t minute) -> std::optional<bool> {
      if (!body.starts_with(prefix)) return std::nullopt;
      const auto hour = number(body.substr(prefix.size()));
      if (!hour) return false;
      time = {*hour, minute, 0};
      return true;
    };
    std::optional<bool> phrase = hour_after("quarter past ", 15);
    if (!phrase) phrase = hour_after("half past ", 30);
    if (!phrase) {
      phrase = hour_after("quarter to ", 45);
      // The named hour is stored with minute 45 for now and lowered by one further down.
      quarter_to = phrase.has_value();
    }
    if (phrase && !*phrase) return fail(messages::kBadClock);
    if (!phrase) {
      // The whole body is tried as one number before it is split, so "twenty five" is hour 25 and
      // fails the range check instead of becoming 20:05.
      if (const auto whole = number(body)) {
        time = {*whole, 0, 0};
      } else {
        // "five thirty": hour and minute as two numbers.
        const auto space = body.find(' ');
        if (space == std::string_view::npos) return fail(messages::kBadClock);
        const auto hour = number(body.substr(0, space));
        const auto minute = number(body.substr(space + 1));
        if (!hour || !minute) return fail(messages::kBadClock);
        time = {*hour, *minute, 0};
      }
    }
  }

  if (meridiem != Meridiem::none) {
    if (time.hour < 1 || time.hour > 12) return fail(messages::kBadClock);
    // The remainder turns 12 into 0 first, so 12am is hour 0, 12pm is 12 and 5pm is 17.
    time.hour = time.hour % 12 + (meridiem == Meridiem::afternoon ? 12 : 0);
  }
  // Must follow the am/pm step: "quarter to 12am" goes from 12 to 0 and then to 23:45, while
  // lowering "1pm" first would give hour 0, which that step refuses. Hour 24 is stopped here
  // because lowering it would make it a valid 23.
  if (quarter_to) {
    if (meridiem == Meridiem::none && time.hour >= 24) return fail(messages::kBadClock);
    time.hour = time.hour == 0 ? 23 : time.hour - 1;
  }
  if (time.hour >= 24 || time.minute >= 60 || time.second >= 60) return fail(messages::kBadClock);
  return time;
}

// Turns what is left after a date into a time. Day parts give fixed hours, the same ones named_day
// uses, so "tomorrow night" becomes "tomorrow" plus "night" and ends at 18:00. Other text must be
// a full clock, or the phrase fails.
Result<TimeOfDay> date_clock(std::string_view rest, TimeOfDay fallback) {
  rest = unicode::trim(rest);
  if (rest.starts_with("at ")) rest.remove_prefix(3);
  if (rest.empty()) return fallback;
  if (rest == "night" || rest == "at night" || rest == "evening" || rest == "in the evening") {
    return TimeOfDay{18, 0, 0};
  }
  if (rest == "morning" || rest == "in the morning") return TimeOfDay{9, 0, 0};
  if (rest == "afternoon" || rest == "in the afternoon") return TimeOfDay{14, 0, 0};
  return parse_clock(rest);
}

namespace {

// ---- Calendar glue: the only place that knows the calendar module's types.

struct Reading {
  date::year_month_day date;
  std::chrono::seconds time_of_day;
};

// Splits an instant into local date and wall time. Flooring rounds towards the past, so the
// remainder stays within one day even when the local time falls before 1970.
Reading local_reading(int64_t now, const calendar::Zone& zone) {
  const auto local = zone.to_local(now);
  const auto day = date::floor<date::days>(local);
  return {date::year_month_day{day}, local - day};
}

// Puts a wall date and time back into an instant. calendar::local_time may refuse it, for example
// when the clocks skip that time, and the failure is handed on.
Result<int64_t> resolve(date::year_month_day day, std::chrono::seconds time,
                                            const calendar::Zone& zone) {
  return calendar::local_time(date::local_days{day} + time, zone, false);
}

Result<int64_t> resolve(date::year_month_day day, TimeOfDay time,
                                            const calendar::Zone& zone) {
  return resolve(day, std::chrono::seconds{time.hour * 3600 + time.minute * 60 + time.second},
                 zone);
}

// Range check for instants made by adding seconds or read from an RFC 3339 text, which do not pass
// through resolve().
Result<int64_t> checked_instant(int64_t seconds) {
  if (auto checked = calendar::timestamp(seconds); !checked) {
    return pass(std::move(checked));
  }
  return seconds;
}

// ---- RFC 3339 date-time with its offset, e.g. 2025-03-14T17:30:00.5+01:00.

std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  // The length test comes before any indexing, so rfc3339 can ask for fixed columns of a text that
  // is too short.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_ascii_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Returns nothing, not an error, unless the whole text has this form. "2025-03-14T17:30:00"
// without an offset thus falls through to iso_date and is read as local time.
std::optional<int64_t> rfc3339(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  // The digit groups are tested first: once the seconds at columns 17 and 18 exist, the separator
  // positions are inside the text.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  // A leap second (:60) is allowed by the grammar; it reads as the second before.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t pos = 19;
  // A fraction needs at least one digit and is then dropped, so the result is a whole second.
  if (pos < text.size() && text[pos] == '.') {
    const auto first = ++pos;
    while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
    if (pos == first) return std::nullopt;
  }
  int64_t offset = 0;
  const auto zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    const auto oh = digits(zone, 1, 2);
    const auto om = digits(zone, 4, 2);
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !oh || !om ||
        *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    offset = (zone[0] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
  }
  const auto days = date::sys_days{ymd}.time_since_epoch().count();
  // The offset is subtracted because local time is UTC plus offset: 17:30 at +01:00 is 16:30 UTC.
  return int64_t{days} * 86400 + *hour * 3600 + *minute * 60 + std::min(*second, 59) - offset;
}

// Requires a word boundary, so that "todays" does not match "today".
bool followed_by_end_or_space(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) && (text.size() == prefix.size() || text[prefix.size()] == ' ');
}

std::string_view after_word(std::string_view text, std::size_t length) {
  return length < text.size() ? text.substr(length + 1) : std::string_view{};
}

}  // namespace

// The limits are compared by subtraction before `days` is added, since `from + days` could
// overflow for extreme arguments. They are the limits of date::year, far wider than the years
// parse_time accepts.
Result<date::year_month_day> add_days(date::year_month_day day, int64_t days) {
  const int64_t first = date::sys_days{date::year::min() / 1 / 1}.time_since_epoch().count();
  const int64_t last = date::sys_days{date::year::max() / 12 / 31}.time_since_epoch().count();
  const int64_t from = date::sys_days{day}.time_since_epoch().count();
  if (!day.ok() || days < first - from || days > last - from) {
    return fail(messages::kDateOutsideRange);
  }
  const int64_t moved = from + days;
  return date::year_month_day{date::sys_days{date::days{moved}}};
}

// An empty result lets parse_time try the next reader, while a failure ends the parse. Text shaped
// like a date but naming no real day, such as "2025-02-30", fails.
Result<std::optional<DateAndRest>> iso_date(std::string_view text) {
  if (text.size() < 10 || !all_digits(text.substr(0, 4)) || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  // A byte of the form 10xxxxxx continues a UTF-8 character, which the cut after ten bytes would
  // split.
  if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) {
    return fail(messages::kEnterDate);
  }
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto year = digits(text, 0, 4);
  // `year` needs no test because its four digits were checked above.
  if (!month || !day) return fail(messages::kEnterDate);
  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  if (!ymd.ok()) return fail(messages::kEnterDate);
  // Drops any run of spaces and "t", the lower-cased date-time separator, so "t17:30" leaves
  // "17:30".
  auto rest = text.substr(10);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == 't')) rest.remove_prefix(1);
  return DateAndRest{ymd, rest};
}

Result<std::optional<NamedDay>> named_day(std::string_view text,
                                                              date::year_month_day today) {
  struct Row {
    std::string_view phrase;
    int days;
    uint32_t hour;
  };
  static constexpr std::array<Row, 15> kRows{{
      {"tomorrow morning", 1, 9},
      {"tomorrow afternoon", 1, 14},
      {"tomorrow evening", 1, 18},
      {"this morning", 0, 9},
      {"this afternoon", 0, 14},
      {"this evening", 0, 18},
      {"this night", 0, 18},
      {"tonight", 0, 18},
      {"morning", 0, 9},
      {"afternoon", 0, 14},
      {"evening", 0, 18},
      {"today", 0, 9},
      {"tomorrow", 1, 9},
      {"next week", 7, 9},
      {"night", 0, 18},
  }};
  // The first match wins, so longer phrases stand before their own beginnings. With "tomorrow"
  // first, "tomorrow evening at 7" would leave "evening at 7", which is no clock.
  for (const auto& row : kRows) {
    if (!followed_by_end_or_space(text, row.phrase)) continue;
    auto day = add_days(today, row.days);
    if (!day) return pass(std::move(day));
    return NamedDay{*day, {row.hour, 0, 0}, after_word(text, row.phrase.size())};
  }
  if (followed_by_end_or_space(text, "next month")) {
    auto day = calendar::add_months(today, 1, static_cast<unsigned>(today.day()));
    if (!day) return pass(std::move(day));
    return NamedDay{*day, {9, 0, 0}, after_word(text, 10)};
  }
  return std::nullopt;
}

Result<std::optional<WeekdayDate>> weekday_date(std::string_view text,
                                                                    date::year_month_day today) {
  enum class Mode { plain, next, this_week };
  Mode mode = Mode::plain;
  if (text.starts_with("next ")) {
    mode = Mode::next;
    text.remove_prefix(5);
  } else if (text.starts_with("this ")) {
    mode = Mode::this_week;
    text.remove_prefix(5);
  }
  const auto space = text.find(' ');
  const auto word = text.substr(0, space);
  const auto rest = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
  const auto target = weekday(word);
  // Only `text`, a local view, has lost its "next " or "this ", so the caller can still try the
  // full phrase elsewhere.
  if (!target) return std::nullopt;

  const int today_number =
      static_cast<int>(date::weekday{date::sys_days{today}}.iso_encoding()) - 1;
  // Lies between -6 and 6; negative means the day has already passed this Monday-to-Sunday week.
  const int d = static_cast<int>(*target) - today_number;
  int days = d;
  bool roll_forward = false;
  switch (mode) {
    case Mode::this_week:
      break;
    case Mode::next:
      // Gives 1 to 7 days, never today. From a Wednesday, Friday is 2 days on, Monday is -2 + 7 =
      // 5 and Wednesday is 7.
      days = d > 0 ? d : (d < 0 ? d + 7 : 7);
      break;
    case Mode::plain:
      days = d >= 0 ? d : d + 7;
      roll_forward = days == 0;
      break;
  }
  auto day = add_days(today, days);
  if (!day) return pass(std::move(day));
  return WeekdayDate{*day, rest, roll_forward};
}

// Minutes and hours are added as exact seconds, while days, weeks and months move the local date
// and keep the wall time. Across a clock change "in 1 day" and "in 24 hours" therefore differ by
// an hour.
Result<int64_t> relative_time(std::string_view text, int64_t now,
                                                  std::string_view timezone) {
  auto zone = calendar::timezone(timezone);
  if (!zone) return pass(std::move(zone));
  if (auto checked = calendar::timestamp(now); !checked) {
    return pass(std::move(checked));
  }
  if (text == "half a hour" || text == "half an hour") return checked_instant(now + 1800);

  const auto space = text.find(' ');
  if (space == std::string_view::npos) return fail(messages::kEnterDuration);
  // Only the first word is the amount, so a compound needs its hyphen: "forty-five minutes" works,
  // "forty five minutes" does not.
  const auto amount_text = text.substr(0, space);
  uint32_t amount = 1;
  if (amount_text != "a" && amount_text != "an") {
    const auto value = number(amount_text);
    if (!value) return pass(std::move(value));
    amount = *value;
  }
  if (amount < 1 || amount > 100000) return fail(messages::kEnterAmount);
  auto unit = text.substr(space + 1);
  while (unit.ends_with('s')) unit.remove_suffix(1);

  if (unit == "min" || unit == "minute") return checked_instant(now + int64_t{amount} * 60);
  if (unit == "hr" || unit == "hour") return checked_instant(now + int64_t{amount} * 3600);
  const auto reading = local_reading(now, *zone);
  if (unit == "day" || unit == "week") {
    auto day = add_days(reading.date, int64_t{amount} * (unit == "week" ? 7 : 1));
    if (!day) return pass(std::move(day));
    return resolve(*day, reading.time_of_day, *zone);
  }
  if (unit == "month") {
    auto day =
        calendar::add_months(reading.date, amount, static_cast<unsigned>(reading.date.day()));
    if (!day) return pass(std::move(day));
    return resolve(*day, reading.time_of_day, *zone);
  }
  return fail(messages::kEnterDuration);
}

// Readers run from the most specific to the least: RFC 3339, "now", "in …", ISO date, named day,
// weekday, bare clock. An empty result moves on to the next reader, and an error returns at once.
Result<int64_t> parse_time(std::string_view phrase, int64_t now,
                                               std::string_view timezone) {
  if (auto checked = validate_text(phrase, kPhraseLimit, true); !checked) {
    return pass(std::move(checked));
  }
  auto zone = calendar::timezone(timezone);
  if (!zone) return pass(std::move(zone));
  if (auto checked = calendar::timestamp(now); !checked) {
    return pass(std::move(checked));
  }

  auto trimmed = unicode::trim(phrase);
  while (!trimmed.empty() &&
         std::string_view(",.!;?").find(trimmed.back()) != std::string_view::npos) {
    trimmed.remove_suffix(1);
  }
  if (const auto exact = rfc3339(trimmed)) return checked_instant(*exact);

  std::string joined;
  // Rejoins the raw words with single spaces. Token::word would not do, as it drops punctuation
  // such as the final colon that makes "5pm:" fail.
  for (const auto& token : tokens(trimmed)) {
    if (!joined.empty()) joined += ' ';
    joined += token.raw;
  }
  const std::string lowered = unicode::to_lower(joined);
  std::string_view text = lowered;
  // Each lead is tried once, in this order, so "due by friday" loses both words.
  for (const std::string_view lead : {"must by ", "due ", "by ", "on ", "at "}) {
    if (text.starts_with(lead)) text.remove_prefix(lead.size());
  }

  if (text == "now") return now;
  if (text.starts_with("in ")) return relative_time(text.substr(3), now, timezone);

  // The date in the user's zone, which may differ from the UTC date.
  const auto today = local_reading(now, *zone).date;
  auto iso = iso_date(text);
  if (!iso) return pass(std::move(iso));
  if (*iso) {
    auto time = date_clock((*iso)->rest, {9, 0, 0});
    if (!time) return pass(std::move(time));
    return resolve((*iso)->date, *time, *zone);
  }
  auto named = named_day(text, today);
  if (!named) return pass(std::move(named));
  // A named day stays on its date even when its time has passed: "today" at 10:00 gives 09:00 the
  // same day.
  if (*named) {
    auto time = date_clock((*named)->rest, (*named)->time);
    if (!time) return pass(std::move(time));
    return resolve((*named)->date, *time, *zone);
  }
  auto day = weekday_date(text, today);
  if (!day) return pass(std::move(day));
  if (*day) {
    auto time = date_clock((*day)->rest, {9, 0, 0});
    if (!time) return pass(std::move(time));
    auto instant = resolve((*day)->date, *time, *zone);
    // Only a plain weekday that is today can roll. On Wednesday at 10:00, "wednesday" means 09:00,
    // which has passed, so it moves a week; "wednesday 5pm" stays. The new date is resolved afresh
    // to keep the wall time across a clock change.
    if (!instant || !(*day)->roll_forward || *instant >= now) return instant;
    auto week_on = add_days((*day)->date, 7);
    if (!week_on) return pass(std::move(week_on));
    return resolve(*week_on, *time, *zone);
  }
  auto clock = parse_clock(text);
  if (!clock) return pass(std::move(clock));
  auto instant = resolve(today, *clock, *zone);
  // A time equal to `now` still counts as today. A failure is returned as it is, so a time skipped
  // today does not slip to tomorrow.
  if (!instant || *instant >= now) return instant;
  auto tomorrow = add_days(today, 1);
  if (!tomorrow) return pass(std::move(tomorrow));
  return resolve(*tomorrow, *clock, *zone);
}

}  // namespace orvel::parse
