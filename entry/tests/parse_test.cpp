/*
 * Checks the quick-entry parser from the inside out: single word and clock readers first, then the
 * date readers, whole time phrases, tokens and finally full entry lines. Most tests are tables of
 * input and expected result, run by a loop or by expect_phrases and expect_entries. Expected
 * instants are built with utc(), which knows no zones, so every local offset in a table is worked
 * out by hand. The current instant is always passed in, so results do not depend on when the tests
 * run, though they do rely on the zone rules for London, Berlin and Tokyo.
 */
#include "entry/parse.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace orvel::parse {
namespace {

using namespace date::literals;

// UTC instant of a calendar date and time.
int64_t utc(date::year_month_day day, int hour = 0, int minute = 0, int second = 0) {
  // The day count is widened to 64 bits before it is multiplied, so late dates do not overflow.
  return int64_t{date::sys_days{day}.time_since_epoch().count()} * 86400 + hour * 3600 +
         minute * 60 + second;
}

// Wednesday 2025-03-12 10:00 in London, which is on GMT until 2025-03-30.
const int64_t kNow = utc(2025_y / 3 / 12, 10);
constexpr std::string_view kLondon = "Europe/London";
// Can stand for failure because -1 lies before 1970 and is therefore no instant the parser
// returns.
constexpr int64_t kFails = -1;

// ---- Word readers ----

TEST(ParseNumber, DigitsWordsAndCompounds) {
  struct Case {
    std::string_view text;
    // Empty when the text must be refused.
    std::optional<uint32_t> value;
  };
  // The pair 4294967295 and 4294967296 marks the edge of 32 bits. " 5" fails because the space
  // makes it a compound with no tens word, and "Five" because the word table is lower-case.
  const std::vector<Case> cases = {
      {"5", 5},          {"007", 7},          {"+3", 3},           {"4294967295", 4294967295u},
      {"0", 0},          {"twelve", 12},      {"ninety", 90},      {"sixty", 60},
      {"forty-five", 45}, {"forty five", 45}, {"twenty-one", 21},  {"fifty nine", 59},
      {"4294967296", {}}, {"", {}},           {"+", {}},           {"-3", {}},
      {"seventy", {}},   {"eighty", {}},      {"twenty-", {}},     {"twenty-ten", {}},
      {"sixty-one", {}}, {"ninety-one", {}},  {"5a", {}},          {"fifty-five-five", {}},
      {"Five", {}},      {" 5", {}},          {"++5", {}},
  };
  for (const auto& c : cases) {
    const auto read = number(c.text);
    // Turning the result into an optional lets one comparison cover both a wrong value and an
    // unexpected success or failure.
    EXPECT_EQ(read ? std::optional<uint32_t>(*read) : std::nullopt, c.value) << c.text;
  }
}

// Takes one name from each day, mixing full and short forms, so a row out of place would show as a
// wrong number.
TEST(ParseWeekday, NamesAndShortForms) {
  EXPECT_EQ(weekday("mon"), 0u);
  EXPECT_EQ(weekday("tues"), 1u);
  EXPECT_EQ(weekday("wednesday"), 2u);
  EXPECT_EQ(weekday("thurs"), 3u);
  EXPECT_EQ(weekday("fri"), 4u);
  EXPECT_EQ(weekday("sat"), 5u);
  EXPECT_EQ(weekday("sunday"), 6u);
  EXPECT_EQ(weekday("weds"), std::nullopt);
  EXPECT_EQ(weekday("Monday"), std::nullopt);  // callers lower-case first
  EXPECT_EQ(weekday("weekday"), std::nullopt);
  EXPECT_EQ(weekday(""), std::nullopt);  // a punctuation-only word is no day
}

TEST(ParseClock, ClockForms) {
  struct Case {
    std::string_view text;
    std::optional<TimeOfDay> time;
  };
  // The accepted forms come first, then the refused ones. "5.30pm" fails since a dot is no
  // separator, "5 and 6" because "and 6" is no minute, and "noon pm" because "noon" is only known
  // as the whole text. "17:30:60" is refused here even though an RFC 3339 text may carry second
  // 60.
  const std::vector<Case> cases = {
      {"midnight", TimeOfDay{0, 0, 0}},
      {"noon", TimeOfDay{12, 0, 0}},
      {"midday", TimeOfDay{12, 0, 0}},
      {"5pm", TimeOfDay{17, 0, 0}},
      {"5 p.m.", TimeOfDay{17, 0, 0}},
      {"5 p.m", TimeOfDay{17, 0, 0}},
      {"7 a.m.", TimeOfDay{7, 0, 0}},
      {"12am", TimeOfDay{0, 0, 0}},
      {"12pm", TimeOfDay{12, 0, 0}},
      {"17:30:45", TimeOfDay{17, 30, 45}},
      {"9:05am", TimeOfDay{9, 5, 0}},
      {"23", TimeOfDay{23, 0, 0}},
      {"5 o'clock", TimeOfDay{5, 0, 0}},
      {"five o'clock pm", TimeOfDay{17, 0, 0}},
      {"quarter past 5pm", TimeOfDay{17, 15, 0}},
      {"half past eleven", TimeOfDay{11, 30, 0}},
      {"quarter to 6", TimeOfDay{5, 45, 0}},
      {"quarter to 12am", TimeOfDay{23, 45, 0}},
      {"quarter to 0", TimeOfDay{23, 45, 0}},
      {"five thirty pm", TimeOfDay{17, 30, 0}},
      {"6 15", TimeOfDay{6, 15, 0}},
      {"0am", {}},
      {"13pm", {}},
      {"pm", {}},
      {"twenty five", {}},
      {"17:60", {}},
      {"24:00", {}},
      {"5.30pm", {}},
      {"17:30:60", {}},
      {"1:2:3:4", {}},
      {":30", {}},
      {"17:", {}},
      {"+5:30", {}},
      {"quarter to 24", {}},
      {"quarter past", {}},
      {"o'clock", {}},
      {"5 and 6", {}},
      {"noon pm", {}},
  };
  for (const auto& c : cases) {
    const auto read = parse_clock(c.text);
    EXPECT_EQ(read ? std::optional<TimeOfDay>(*read) : std::nullopt, c.time) << c.text;
  }
}

TEST(ParseDatePieces, IsoNamedAndWeekdayReaders) {
  // The readers take the current date as an argument, so no zone or instant is involved in this
  // test.
  const auto today = 2025_y / 3 / 12;  // a Wednesday

  auto iso = iso_date("2025-03-14 17:30");
  // Both levels are checked: the outer one says there was no error, the inner one that a date was
  // found.
  ASSERT_TRUE(iso && *iso);
  EXPECT_EQ((*iso)->date, 2025_y / 3 / 14);
  EXPECT_EQ((*iso)->rest, "17:30");
  iso = iso_date("2025-03-14tt 9am");
  ASSERT_TRUE(iso && *iso);
  EXPECT_EQ((*iso)->rest, "9am");
  // These have the outline of a date, so the outer result itself must be a failure.
  EXPECT_FALSE(iso_date("2025-02-30"));
  EXPECT_FALSE(iso_date("2025-13-01"));
  EXPECT_FALSE(iso_date("2025-1x-01"));
  EXPECT_FALSE(iso_date("2025-03-14\x80"));  // a continuation byte after the date
  // These lack the outline and must give success with nothing inside. "2025-03-1" is one character
  // short, and "20250-3-14" has a digit where the first hyphen belongs.
  for (const std::string_view text : {"2025-03-1", "friday", "20250-3-14", "2025/03/14"}) {
    const auto none = iso_date(text);
    ASSERT_TRUE(none) << text;
    EXPECT_FALSE(*none) << text;
  }

  // The reader stops after the day part: 18:00 is only the default, and "at 7" is handed back
  // unread for date_clock to judge.
  auto named = named_day("tomorrow evening at 7", today);
  ASSERT_TRUE(named && *named);
  EXPECT_EQ((*named)->date, 2025_y / 3 / 13);
  EXPECT_EQ((*named)->time, (TimeOfDay{18, 0, 0}));
  EXPECT_EQ((*named)->rest, "at 7");
  // February 2025 has no 31st, so the date settles on the last day of the month.
  named = named_day("next month", 2025_y / 1 / 31);
  ASSERT_TRUE(named && *named);
  EXPECT_EQ((*named)->date, 2025_y / 2 / 28);
  for (const std::string_view text : {"todays", "tomorrows 5pm", "monday", "nextweek"}) {
    const auto none = named_day(text, today);
    ASSERT_TRUE(none) << text;
    EXPECT_FALSE(*none) << text;
  }

  struct Case {
    std::string_view text;
    date::year_month_day date;
    bool roll_forward;
  };
  // Seen from Wednesday the 12th, "monday" and "next monday" agree on the 17th, while "this
  // monday" goes back to the 10th. Only the plain "wednesday" may roll forward; with "next" it is
  // already a week on, and with "this" it stays put.
  const std::vector<Case> cases = {
      {"monday", 2025_y / 3 / 17, false},        {"wednesday", 2025_y / 3 / 12, true},
      {"tue", 2025_y / 3 / 18, false},           {"next wednesday", 2025_y / 3 / 19, false},
      {"next friday", 2025_y / 3 / 14, false},   {"next monday", 2025_y / 3 / 17, false},
      {"this monday", 2025_y / 3 / 10, false},   {"this sunday", 2025_y / 3 / 16, false},
      {"this wednesday", 2025_y / 3 / 12, false},
  };
  for (const auto& c : cases) {
    const auto read = weekday_date(c.text, today);
    ASSERT_TRUE(read && *read) << c.text;
    EXPECT_EQ((*read)->date, c.date) << c.text;
    EXPECT_EQ((*read)->roll_forward, c.roll_forward) << c.text;
  }
  const auto with_rest = weekday_date("friday at 5pm", today);
  ASSERT_TRUE(with_rest && *with_rest);
  EXPECT_EQ((*with_rest)->rest, "at 5pm");
  // "week" is no day name, so the reader reports nothing. In parse_time the phrase is caught
  // earlier by named_day.
  const auto none = weekday_date("next week", today);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// ---- Phrases ----

struct PhraseCase {
  std::string_view phrase;
  int64_t expected;  // kFails for a failure
};

// An ASSERT leaves only this helper, so an unexpected failure skips the rest of that table while
// the calling test goes on. An EXPECT mismatch lets the remaining rows run.
void expect_phrases(const std::vector<PhraseCase>& cases, int64_t now, std::string_view zone) {
  for (const auto& c : cases) {
    const auto read = parse_time(c.phrase, now, zone);
    if (c.expected == kFails) {
      EXPECT_FALSE(read) << c.phrase << " gave " << (read ? *read : 0);
    } else {
      // GoogleTest builds the message only when the check fails, so error() is not called on a
      // result that holds a value.
      ASSERT_TRUE(read) << c.phrase << ": " << read.error();
      EXPECT_EQ(*read, c.expected) << c.phrase << " is off by " << (*read - c.expected) << " s";
    }
  }
}

TEST(ParseTime, LondonExamples) {
  const auto d12 = 2025_y / 3 / 12;
  const auto d13 = 2025_y / 3 / 13;
  // With the clock at 10:00, "5pm" is still ahead and stays on the 12th, "9am" has passed and
  // moves to the 13th, and "10:00" is exactly now. From 30 March London is an hour ahead of UTC,
  // so "next month" at 09:00 local is 08:00 UTC. For the same reason "in 3 weeks" ends at 09:00
  // UTC, but "in 504 hours", the same span in exact hours, ends at 10:00 UTC.
  expect_phrases(
      {
          {"now", kNow},
          {"10:00", kNow},
          {"5pm", utc(d12, 17)},
          {"9am", utc(d13, 9)},
          {"noon", utc(d12, 12)},
          {"midnight", utc(d13, 0)},
          {"12am", utc(d13, 0)},
          {"12pm", utc(d12, 12)},
          {"0am", kFails},
          {"13pm", kFails},
          {"quarter to 6", utc(d13, 5, 45)},
          {"quarter past 5pm", utc(d12, 17, 15)},
          {"half past 11", utc(d12, 11, 30)},
          {"5 o'clock", utc(d13, 5)},
          {"quarter to 12am", utc(d12, 23, 45)},
          {"five thirty pm", utc(d12, 17, 30)},
          {"twenty five", kFails},
          {"17:30:45", utc(d12, 17, 30, 45)},
          {"17:60", kFails},
          {"5.30pm", kFails},
          {"tomorrow", utc(d13, 9)},
          {"tomorrow evening", utc(d13, 18)},
          {"tomorrow night", utc(d13, 18)},
          {"tonight at 8", utc(d12, 8)},
          {"today", utc(d12, 9)},
          {"next week", utc(2025_y / 3 / 19, 9)},
          {"next month", utc(2025_y / 4 / 12, 8)},
          {"monday", utc(2025_y / 3 / 17, 9)},
          {"wednesday", utc(2025_y / 3 / 19, 9)},
          {"wednesday 5pm", utc(d12, 17)},
          {"next wednesday", utc(2025_y / 3 / 19, 9)},
          {"next friday", utc(2025_y / 3 / 14, 9)},
          {"this monday", utc(2025_y / 3 / 10, 9)},
          {"2025-03-14", utc(2025_y / 3 / 14, 9)},
          {"2025-03-14 17:30", utc(2025_y / 3 / 14, 17, 30)},
          {"2025-03-14T17:30", utc(2025_y / 3 / 14, 17, 30)},
          {"2025-03-14T17:30:00+01:00", utc(2025_y / 3 / 14, 16, 30)},
          {"2025-02-30", kFails},
          {"2025-03-30 01:30", kFails},
          {"in 90 minutes", kNow + 5400},
          {"in ninety minutes", kNow + 5400},
          {"in an hour", kNow + 3600},
          {"in half an hour", kNow + 1800},
          {"in 3 weeks", utc(2025_y / 4 / 2, 9)},
          {"in 504 hours", kNow + 21 * 86400},
          {"in 0 minutes", kFails},
          {"in 100001 days", kFails},
          {"in 2 fortnights", kFails},
          {"in 100000 minutes", kNow + 6000000},
          {"by friday", utc(2025_y / 3 / 14, 9)},
          {"due friday", utc(2025_y / 3 / 14, 9)},
          {"must by friday", utc(2025_y / 3 / 14, 9)},
      },
      kNow, kLondon);

  // Repeats the short-month case through the full path, with the zone and the default time of
  // 09:00.
  const auto read = parse_time("next month", utc(2025_y / 1 / 31, 10), kLondon);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, utc(2025_y / 2 / 28, 9));
}

TEST(ParseTime, SpellingAndPunctuation) {
  const auto d12 = 2025_y / 3 / 12;
  // "in 2 hours and 5 minutes" fails because everything after the amount must be one unit. "friday
  // at the office" fails as a whole instead of falling back to Friday 09:00. The offset -05:30
  // moves 17:30 on to 23:00 UTC. "in 100000 weeks" is within the amount limit but lands far beyond
  // 2199.
  expect_phrases(
      {
          {"  Tomorrow   AT  5PM!?. ", utc(2025_y / 3 / 13, 17)},
          {"FRIDAY", utc(2025_y / 3 / 14, 9)},
          {"at 5pm", utc(d12, 17)},
          {"due by friday", utc(2025_y / 3 / 14, 9)},
          {"on monday at half past 2pm", utc(2025_y / 3 / 17, 14, 30)},
          {"2025-03-14 in the evening", utc(2025_y / 3 / 14, 18)},
          {"friday afternoon", utc(2025_y / 3 / 14, 14)},
          {"this evening", utc(d12, 18)},
          {"2025-03-14T17:30:00Z", utc(2025_y / 3 / 14, 17, 30)},
          {"2025-03-14t17:30:00.250z", utc(2025_y / 3 / 14, 17, 30)},
          {"2025-03-14T17:30:00-05:30", utc(2025_y / 3 / 14, 23)},
          {"in a day", utc(2025_y / 3 / 13, 10)},
          {"in 1 month", utc(2025_y / 4 / 12, 9)},
          {"in 2 hrs", kNow + 7200},
          {"in 2 hours and 5 minutes", kFails},
          {"in minutes", kFails},
          {"5pm:", kFails},  // a final colon stays
          {"todays", kFails},
          {"friday at the office", kFails},
          {"monday and friday", kFails},
          {"", kFails},
          {"1969-12-31", kFails},
          {"2200-01-01", kFails},
          {"in 100000 weeks", kFails},
      },
      kNow, kLondon);
}

TEST(ParseTime, InputChecks) {
  // Zone names are matched with their exact case.
  EXPECT_EQ(parse_time("5pm", kNow, "europe/london").error(),
            "Choose an IANA timezone, such as Europe/London.");
  EXPECT_EQ(parse_time("5pm", -1, kLondon).error(), "Choose a date between 1970 and 2199.");
  // The text is all spaces, so this also shows that length is measured before trimming.
  EXPECT_EQ(parse_time(std::string(16385, ' '), kNow, kLondon).error(),
            "Text must be at most 16384 bytes.");
  EXPECT_FALSE(parse_time("5pm\x01", kNow, kLondon));
  // Line breaks count as white space around a phrase, unlike the control character above.
  EXPECT_TRUE(parse_time("\n5pm\n", kNow, kLondon));

  // The readers check their own arguments too, before any arithmetic.
  EXPECT_FALSE(relative_time("5 minutes", std::numeric_limits<int64_t>::max(), kLondon));
  EXPECT_FALSE(relative_time("5 minutes", kNow, "Nowhere"));
  // Twelve days before 12 March is the last day of February, which has 28 days in 2025. The two
  // extreme values after it would overflow if they were added before being checked.
  EXPECT_EQ(add_days(2025_y / 3 / 12, -12), 2025_y / 2 / 28);
  EXPECT_FALSE(add_days(2025_y / 3 / 12, std::numeric_limits<int64_t>::max()));
  EXPECT_FALSE(add_days(2025_y / 3 / 12, std::numeric_limits<int64_t>::min()));
}

TEST(ParseTime, AcrossClockChanges) {
  // Saturday 2025-10-25 10:00 BST; the clocks go back at 02:00 on Sunday.
  const int64_t autumn = utc(2025_y / 10 / 25, 9);
  // At 02:30 the clocks have gone back, so local time equals UTC, while "5pm" on Saturday is still
  // summer time and gives 16:00 UTC. "in 24 hours" ends at 09:00 local time, an hour earlier on
  // the clock than "in 1 day".
  expect_phrases(
      {
          {"tomorrow at 1:30", utc(2025_y / 10 / 26, 0, 30)},  // the first, summer-time 01:30
          {"tomorrow at 2:30", utc(2025_y / 10 / 26, 2, 30)},
          {"in 1 day", utc(2025_y / 10 / 26, 10)},  // same wall time, 25 hours later
          {"in 24 hours", autumn + 86400},
          {"in 1 week", utc(2025_y / 11 / 1, 10)},
          {"5pm", utc(2025_y / 10 / 25, 16)},
      },
      autumn, kLondon);

  // Saturday 2025-03-29 10:00 GMT; 01:00 to 02:00 on Sunday does not exist.
  const int64_t spring = utc(2025_y / 3 / 29, 10);
  // Sunday is 23 hours long here, so "in 1 day" is 10:00 summer time, or 09:00 UTC, an hour before
  // "in 24 hours". 02:30 exists and is 01:30 UTC.
  expect_phrases(
      {
          {"tomorrow at 1:30", kFails},
          {"tomorrow at 2:30", utc(2025_y / 3 / 30, 1, 30)},
          {"1:30", kFails},  // the next day's 01:30 is skipped
          {"in 1 day", utc(2025_y / 3 / 30, 9)},
          {"in 24 hours", spring + 86400},
      },
      spring, kLondon);

  // Berlin skips 02:00 to 03:00 on the same Sunday.
  const int64_t berlin = utc(2025_y / 3 / 29, 10);  // 11:00 CET
  // Shows that the gap comes from the named zone: the first time is missing in Berlin, and 03:30
  // summer time, at UTC+2, is 01:30 UTC.
  expect_phrases({{"2025-03-30 02:30", kFails}, {"2025-03-30 03:30", utc(2025_y / 3 / 30, 1, 30)}},
                 berlin, "Europe/Berlin");
}

TEST(ParseTime, ZoneEastOfUtc) {
  // 2025-03-12 20:00Z is already Thursday 05:00 in Tokyo (UTC+9, no summer time).
  const int64_t now = utc(2025_y / 3 / 12, 20);
  // Local 09:00 is midnight UTC. It is 05:00 on Thursday, so "thursday" at 09:00 is still ahead
  // and does not roll, "6am" is an hour away, and "4am" waits for Friday, which is 19:00 UTC on
  // the 13th. 08:00 on the first day of 1970 is 23:00 UTC on the day before, outside the range.
  expect_phrases(
      {
          {"today", utc(2025_y / 3 / 13, 0)},  // 09:00 Thursday local
          {"tomorrow 5pm", utc(2025_y / 3 / 14, 8)},
          {"thursday", utc(2025_y / 3 / 13, 0)},
          {"wednesday", utc(2025_y / 3 / 19, 0)},
          {"6am", utc(2025_y / 3 / 12, 21)},
          {"4am", utc(2025_y / 3 / 13, 19)},
          {"in 2 days", utc(2025_y / 3 / 14, 20)},
          {"2025-03-14", utc(2025_y / 3 / 14, 0)},
          {"1970-01-01 08:00", kFails},  // before the first supported instant
      },
      now, "Asia/Tokyo");
}

// ---- Tokens and word tests ----

TEST(ParseTokens, WordsRawAndOffsets) {
  // Mixes leading spaces, two no-break spaces in a row, a tab, accented letters and a lone colon,
  // to exercise splitting and lower-casing beyond ASCII.
  const std::string_view text = "  Call, BOB!\u00a0\u00a0ÉCOLE:\t: İ  ";
  const auto list = tokens(text);
  // The lone colon counts as a token although its word is empty, and the double spaces add no
  // empty tokens.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].word, "call");
  EXPECT_EQ(list[0].raw, "Call,");
  EXPECT_EQ(list[0].start, 2u);
  EXPECT_EQ(list[0].end, 7u);
  EXPECT_EQ(list[1].word, "bob");
  EXPECT_EQ(list[1].raw, "BOB!");
  EXPECT_EQ(list[2].word, "école");  // split at no-break spaces too
  EXPECT_EQ(list[2].raw, "ÉCOLE:");
  // Offsets count bytes, and the characters before this word take more than one byte each, so the
  // source text is sliced instead of giving fixed numbers.
  EXPECT_EQ(text.substr(list[2].start, list[2].end - list[2].start), "ÉCOLE:");
  EXPECT_EQ(list[3].word, "");  // punctuation only
  EXPECT_EQ(list[3].raw, ":");
  EXPECT_EQ(list[4].word, "i\u0307");  // full mapping: one character becomes two
  EXPECT_TRUE(tokens(" \t\n ").empty());
}

// Day parts name a daily rule and day names a weekly one. "weekday" and the plural "days" name
// none.
TEST(ParseWords, RepeatWordsAndPhraseStarts) {
  EXPECT_EQ(repeat_word("hour"), Repeat::hourly);
  EXPECT_EQ(repeat_word("evening"), Repeat::daily);
  EXPECT_EQ(repeat_word("thurs"), Repeat::weekly);
  EXPECT_EQ(repeat_word("monthly"), Repeat::monthly);
  EXPECT_EQ(repeat_word("annually"), Repeat::yearly);
  EXPECT_EQ(repeat_word("weekday"), std::nullopt);
  EXPECT_EQ(repeat_word("days"), std::nullopt);

  struct Case {
    std::string_view text;
    bool time_start;
    bool explicit_clock;
  };
  // Every row that can start a phrase also counts as an explicit clock, but not the reverse. A
  // bare amount such as "5" or "half" needs a word before it, which is what keeps "Read chapter 5"
  // whole as a title. "next" counts only with a fitting word after it, and a date needs its padded
  // zeros.
  const std::vector<Case> cases = {
      {"friday", true, true},     {"tonight", true, true},     {"next week", true, true},
      {"this month", true, true}, {"next year", false, false}, {"next", false, false},
      {"5:30", true, true},       {"2025-03-14", true, true},  {"5pm", true, true},
      {"5", false, true},         {"five", false, true},       {"half", false, true},
      {"quarter", false, true},   {"-5", false, true},         {"-", false, false},
      {"x", false, false},        {"am", false, false},        {"2025-3-14", false, false},
      {"5x", false, false},       {"-5x", false, false},       {"cafe", false, false},
      {":", false, false},
  };
  for (const auto& c : cases) {
    const auto list = tokens(c.text);
    EXPECT_EQ(time_start(list, 0), c.time_start) << c.text;
    EXPECT_EQ(explicit_clock(list, 0), c.explicit_clock) << c.text;
  }
  // The list holds one token, so index 1 is past its end; both tests must answer false without
  // reading there.
  const auto list = tokens("at");
  EXPECT_FALSE(time_start(list, 1));
  EXPECT_FALSE(explicit_clock(list, 1));
}

// ---- Entry lines ----

struct EntryCase {
  std::string_view line;
  std::string_view title;  // or the error sentence when `fails`
  // Not looked at when `fails` is set.
  int64_t due;
  // The default suits lines that name a due time and no repeat, so most such rows leave it out.
  Repeat repeat = Repeat::none;
  std::string_view notes = "";
  bool fails = false;
};

// Fills the fields in their declared order, putting the sentence in the place of the title, where
// expect_entries looks for it.
EntryCase error_case(std::string_view line, std::string_view sentence) {
  return {line, sentence, 0, Repeat::none, "", true};
}

void expect_entries(const std::vector<EntryCase>& cases, int64_t now, std::string_view zone) {
  for (const auto& c : cases) {
    // The default repeat is daily, so a row that expects Repeat::daily without naming a repeat
    // shows the default at work.
    const auto draft =
        parse_entry_with_defaults(c.line, now, zone, AlarmMode::on, Repeat::daily);
    // Error rows compare the exact sentence, so a line that fails for another reason is noticed
    // too.
    if (c.fails) {
      ASSERT_FALSE(draft) << c.line << " gave the title " << draft->title;
      EXPECT_EQ(draft.error(), c.title) << c.line;
      continue;
    }
    ASSERT_TRUE(draft) << c.line << ": " << draft.error();
    EXPECT_EQ(draft->title, c.title) << c.line;
    EXPECT_EQ(draft->description, c.notes) << c.line;
    EXPECT_EQ(draft->due_at, c.due) << c.line << " is off by " << (draft->due_at - c.due) << " s";
    EXPECT_EQ(draft->repeat, c.repeat) << c.line;
    EXPECT_EQ(draft->alarm, AlarmMode::on) << c.line;
    EXPECT_EQ(draft->timezone, zone) << c.line;
  }
}

TEST(ParseEntry, LondonExamples) {
  const auto d13 = 2025_y / 3 / 13;
  const auto friday = utc(2025_y / 3 / 14, 9);
  // A line without a time is due now and takes the default repeat; naming either one turns the
  // default off. "at" must be followed by something clock-like to matter: "Meet at the cafe" keeps
  // its words, but "Dentist at 25:00" is an error. Two different repeats clash, while "every day
  // daily" says the same thing twice and passes. In "Stand-up daily at 9:30" the word "daily"
  // stays in the title and no repeat is set.
  expect_entries(
      {
          {"Remind me to call Bob tomorrow at 5pm", "call Bob", utc(d13, 17)},
          {"call Bob", "call Bob", kNow, Repeat::daily},
          {"PLEASE REMIND ME TO buy milk", "buy milk", kNow, Repeat::daily},
          {"remind me to", "remind me to", kNow, Repeat::daily},
          {"Water plants every monday", "Water plants", utc(2025_y / 3 / 17, 9), Repeat::weekly},
          {"Stretch every morning", "Stretch", utc(2025_y / 3 / 12, 9), Repeat::daily},
          {"Pay rent monthly", "Pay rent", kNow, Repeat::monthly},
          {"Stand-up daily at 9:30", "Stand-up daily", utc(d13, 9, 30)},
          // No repeat word: the composer's default repeat applies.
          {"Bins every weekday", "Bins every weekday", kNow, Repeat::daily},
          error_case("Run every day every week", "Choose one repeat interval."),
          {"Run every day daily", "Run", kNow, Repeat::daily},
          {"Call mum, tomorrow", "Call mum", utc(d13, 9)},
          {"Buy milk notes: skimmed, two litres", "Buy milk", kNow, Repeat::daily,
           "skimmed, two litres"},
          {"Buy milk with notes skimmed, two litres", "Buy milk", kNow, Repeat::daily,
           "skimmed, two litres"},
          {"Buy milk notes skimmed", "Buy milk notes skimmed", kNow, Repeat::daily},
          {"Meeting notes: agenda", "Meeting", kNow, Repeat::daily, "agenda"},
          {"Buy milk\nskimmed", "Buy milk", kNow, Repeat::daily, "skimmed"},
          {"Meet at the cafe", "Meet at the cafe", kNow, Repeat::daily},
          error_case("Dentist at 25:00", "Enter a valid due time."),
          {"Call at 5 about the budget", "Call about the budget", utc(d13, 5)},
          {"Report in 5 months", "Report", utc(2025_y / 8 / 12, 9)},
          error_case("Report in 0 days", "Enter a valid due time."),
          {"Sit in 5 places", "Sit in 5 places", kNow, Repeat::daily},
          error_case("Gym monday and friday", "Choose one reminder time."),
          {"Check oven in 5 minutes.", "Check oven", kNow + 300},
          error_case("tomorrow at 5pm", "Enter a task title."),
          {"Pay by friday", "Pay", friday},
      },
      kNow, kLondon);
}

TEST(ParseEntry, MoreLines) {
  const auto d13 = 2025_y / 3 / 13;
  const auto friday = utc(2025_y / 3 / 14, 9);
  // Text after the notes marker is not searched, so "at 5" in the notes neither changes the due
  // time nor clashes with "friday". A time phrase may also stand in the middle of a line, and the
  // words on both sides are then joined. "Put 5 in a box" and "Ring in 5 hours" show that "in"
  // needs an amount and a unit after it.
  expect_entries(
      {
          // Request phrases: only one, ASCII case only, no second trim.
          {"remember to remind me to pay", "remind me to pay", kNow, Repeat::daily},
          {"  Remind me to   pay  ", "pay", kNow, Repeat::daily},
          {"Remind me topay", "Remind me topay", kNow, Repeat::daily},
          // Notes.
          {"Buy milk, description: for the cake ", "Buy milk", kNow, Repeat::daily,
           "for the cake"},
          {"Buy milk\ntomorrow", "Buy milk", kNow, Repeat::daily, "tomorrow"},
          {"Buy milk with note: x", "Buy milk", kNow, Repeat::daily, "x"},
          {"Call Bob friday notes: about the budget at 5", "Call Bob", friday, Repeat::none,
           "about the budget at 5"},
          error_case("Notes: only notes", "Enter a task title."),
          // Repeats with and without due times.
          {"Water plants every monday at 7pm", "Water plants", utc(2025_y / 3 / 17, 19),
           Repeat::weekly},
          {"Gym every week", "Gym", kNow, Repeat::weekly},
          {"Gym repeats yearly", "Gym", kNow, Repeat::yearly},
          {"Gym every", "Gym every", kNow, Repeat::daily},
          {"Check mail hourly.", "Check mail", kNow, Repeat::hourly},
          error_case("Every day", "Enter a task title."),
          error_case("Yoga every evening weekly", "Choose one repeat interval."),
          // Words that only look like times stay in the title.
          {"Read chapter 5", "Read chapter 5", kNow, Repeat::daily},
          {"Meet at noon", "Meet", utc(2025_y / 3 / 12, 12)},
          {"Meet on the corner", "Meet on the corner", kNow, Repeat::daily},
          {"Due diligence report", "Due diligence report", kNow, Repeat::daily},
          {"Put it in the box", "Put it in the box", kNow, Repeat::daily},
          {"Put 5 in a box", "Put 5 in a box", kNow, Repeat::daily},
          {"Pay, by friday.", "Pay", friday},
          {"Pay by friday; urgent", "Pay urgent", friday},
          {"Lunch tomorrow at noon with Ann", "Lunch with Ann", utc(d13, 12)},
          {"Send 2025-03-14T17:30:00+01:00", "Send", utc(2025_y / 3 / 14, 16, 30)},
          error_case("Meet at 5 on friday", "Choose one reminder time."),
          error_case("Meet tonight at 99", "Enter a valid due time."),
          {"Ring in 5 hours", "Ring", kNow + 5 * 3600},
      },
      kNow, kLondon);
}

// Entry lines replace the reason a time was refused with one general sentence, so a skipped 01:30
// reads like any other bad time. "in 2 days" keeps 10:00 on the clock, which on Monday is summer
// time and so 09:00 UTC.
TEST(ParseEntry, AcrossClockChangesAndZones) {
  // The night the clocks go forward in London, 01:30 does not exist.
  expect_entries(
      {
          error_case("Call Bob tomorrow at 1:30", "Enter a valid due time."),
          {"Call Bob tomorrow at 2:30", "Call Bob", utc(2025_y / 3 / 30, 1, 30)},
          {"Call Bob in 2 days", "Call Bob", utc(2025_y / 3 / 31, 9)},
      },
      utc(2025_y / 3 / 29, 10), kLondon);
  // The night they go back, 01:30 happens twice; the first one is meant.
  expect_entries({{"Call Bob tomorrow at 1:30", "Call Bob", utc(2025_y / 10 / 26, 0, 30)}},
                 utc(2025_y / 10 / 25, 9), kLondon);
  // Tokyo is already on Thursday at 2025-03-12T20:00Z.
  expect_entries(
      {
          {"Call Bob tomorrow at 5pm", "Call Bob", utc(2025_y / 3 / 14, 8)},
          {"Gym every thursday", "Gym", utc(2025_y / 3 / 13, 0), Repeat::weekly},
      },
      utc(2025_y / 3 / 12, 20), "Asia/Tokyo");
}

TEST(ParseEntry, InputChecksAndDefaults) {
  // Uses the opposite settings to expect_entries, alarm off and no repeat, to prove that both
  // arguments reach the draft.
  const auto entry = [](std::string_view line, int64_t now, std::string_view zone) {
    return parse_entry_with_defaults(line, now, zone, AlarmMode::off, Repeat::none);
  };
  EXPECT_EQ(entry("Buy milk", kNow, "Mars/Olympus").error(),
            "Choose an IANA timezone, such as Europe/London.");
  // The number is the first second of the year 2200 in UTC, one past the last that is accepted.
  EXPECT_EQ(entry("Buy milk", 7258118400, kLondon).error(), "Choose a date between 1970 and 2199.");
  // Whole line, title and notes each have their own limit, and each input is one byte over its
  // own. The title and notes lines stay well under the 16384 bytes for the line, so it is the
  // narrower limit that answers.
  EXPECT_EQ(entry(std::string(16385, 'a'), kNow, kLondon).error(),
            "Text must be at most 16384 bytes.");
  EXPECT_EQ(entry("Buy\x07milk", kNow, kLondon).error(),
            "Text contains an unsupported control character.");
  EXPECT_EQ(entry("   ", kNow, kLondon).error(), "Enter a task title.");
  EXPECT_EQ(entry(std::string(513, 'a'), kNow, kLondon).error(), "Text must be at most 512 bytes.");
  EXPECT_EQ(entry("Buy milk notes: " + std::string(8193, 'a'), kNow, kLondon).error(),
            "Text must be at most 8192 bytes.");

  // No time and no repeat are named, so the draft is due now and shows the defaults unchanged.
  const auto draft = entry("Buy\tmilk", kNow, kLondon);
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->title, "Buy milk");  // a tab separates words like a space
  EXPECT_EQ(draft->alarm, AlarmMode::off);
  EXPECT_EQ(draft->repeat, Repeat::none);
  EXPECT_EQ(draft->due_at, kNow);
}

// A long line is searched in bounded windows; the phrase at its end is found.
TEST(ParseEntry, LongLines) {
  std::string line;
  // Makes 10000 bytes, or 10015 with the phrase, which is under the line limit, so the refusal
  // comes from the title.
  for (int i = 0; i < 2000; ++i) line += "word ";
  line += "tomorrow at 5pm";
  const auto draft = parse_entry_with_defaults(line, kNow, kLondon, AlarmMode::on, Repeat::daily);
  ASSERT_FALSE(draft);  // the title is over 512 bytes
  EXPECT_EQ(draft.error(), "Text must be at most 512 bytes.");

  std::string shorter;
  // Short words keep the title within its limit while the phrase still sits a hundred words in.
  for (int i = 0; i < 100; ++i) shorter += "w ";
  shorter += "on friday";
  const auto ok = parse_entry_with_defaults(shorter, kNow, kLondon, AlarmMode::on, Repeat::daily);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->due_at, utc(2025_y / 3 / 14, 9));
  // One hundred letters and the 99 spaces between them; the space before "on friday" goes with the
  // phrase.
  EXPECT_EQ(ok->title.size(), 199u);
}

}  // namespace
}  // namespace orvel::parse
