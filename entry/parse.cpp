// Quick-entry lines: request phrase, notes, repeat and due-time scans, title.
#include "entry/parse.h"

#include <algorithm>
#include <array>

#include "entry/messages.h"
#include "records/calendar.h"
#include "records/unicode.h"
#include "base/fail.h"

namespace orvel::parse {
namespace {

constexpr std::size_t kLineLimit = 16384;
// The most words tried as one time phrase, which bounds the parse_time calls made from each
// starting word.
constexpr std::size_t kWindow = 12;

bool is_word_punctuation(char c) {
  return c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?';
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool day_part(std::string_view word) {
  return word == "night" || word == "morning" || word == "evening" || word == "afternoon";
}

// Removes every trailing "s", so "hrs" and "hr" compare alike.
std::string_view strip_trailing_s(std::string_view word) {
  while (word.ends_with('s')) word.remove_suffix(1);
  return word;
}

bool duration_unit(std::string_view word) {
  static constexpr std::array<std::string_view, 7> kUnits{"hr",   "min",   "day",   "hour",
                                                          "week", "month", "minute"};
  return one_of(strip_trailing_s(word), kUnits);
}

// Only the text is folded to lower case, so the prefix must already be lower case.
bool ascii_iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Drops at most one phrase. The space that ends each phrase matters: "remember tomatoes" is left
// whole.
std::string_view strip_request(std::string_view line) {
  for (const std::string_view phrase : {"please remind me to ", "remind me to ", "remember to "}) {
    if (ascii_iequals_prefix(line, phrase)) return line.substr(phrase.size());
  }
  return line;
}

std::string_view trim_chars_end(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

std::string_view trim_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return trim_chars_end(text, chars);
}

struct Split {
  std::string_view title;
  std::string_view notes;
};

// Looks for a marker word through the whole entry before trying the first line break, so a marker
// on a later line wins. "Buy milk, note: two pints" gives the title "Buy milk" and the notes "two
// pints".
Split split_notes(std::string_view entry) {
  const auto words = tokens(entry);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& token = words[i];
    if ((token.word == "note" || token.word == "notes" || token.word == "description") &&
        token.raw.ends_with(':')) {
      return {trim_chars_end(entry.substr(0, token.start), ", ;"),
              unicode::trim(entry.substr(token.end))};
    }
    // After "with" no colon is needed; a bare "note" elsewhere stays in the title.
    if (token.word == "with" && i + 1 < words.size() &&
        (words[i + 1].word == "note" || words[i + 1].word == "notes")) {
      return {unicode::trim(entry.substr(0, token.start)),
              unicode::trim(entry.substr(words[i + 1].end))};
    }
  }
  if (const auto newline = entry.find('\n'); newline != std::string_view::npos) {
    return {unicode::trim(entry.substr(0, newline)), unicode::trim(entry.substr(newline + 1))};
  }
  return {entry, {}};
}

// Trims whitespace, "," and ";" from both ends until none is left.
std::string_view trim_title(std::string_view text) {
  // One pass is not enough, since removing punctuation can expose whitespace and the reverse:
  // "milk , ;" becomes "milk ,", then "milk".
  while (true) {
    const auto before = text.size();
    text = trim_chars(unicode::trim(text), ",;");
    if (text.size() == before) return text;
  }
}

}  // namespace

// Each token keeps two forms: "Friday," has the word "friday" for matching and the raw text for
// the title. Start and end are byte offsets into the text, so callers can cut phrases out of it. A
// token of punctuation alone has an empty word.
std::vector<Token> tokens(std::string_view text) {
  std::vector<Token> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t after = pos;
    if (unicode::is_white_space(unicode::next(text, after))) {
      pos = after;
      continue;
    }
    const std::size_t start = pos;
    while (pos < text.size()) {
      after = pos;
      if (unicode::is_white_space(unicode::next(text, after))) break;
      pos = after;
    }
    const auto raw = text.substr(start, pos - start);
    std::size_t first = 0;
    std::size_t last = raw.size();
    while (first < last && is_word_punctuation(raw[first])) ++first;
    while (last > first && is_word_punctuation(raw[last - 1])) --last;
    out.push_back({unicode::to_lower(raw.substr(first, last - first)), raw, start, pos});
  }
  return out;
}

std::optional<Repeat> repeat_word(std::string_view word) {
  if (word == "hour" || word == "hourly") return Repeat::hourly;
  if (word == "day" || word == "daily" || day_part(word)) return Repeat::daily;
  if (word == "week" || word == "weekly" || weekday(word)) return Repeat::weekly;
  if (word == "month" || word == "monthly") return Repeat::monthly;
  if (word == "year" || word == "yearly" || word == "annually") return Repeat::yearly;
  return std::nullopt;
}

// A cheap test of whether a time may begin here; parse_time still has to accept the phrase. "this"
// and "next" count only with a fitting word after them.
bool time_start(std::span<const Token> words, std::size_t index) {
  if (index >= words.size()) return false;
  const std::string_view w = words[index].word;
  if (weekday(w)) return true;
  static constexpr std::array<std::string_view, 11> kStarts{
      "now",     "noon",    "today",    "night",    "midday",   "tonight",
      "morning", "evening", "tomorrow", "midnight", "afternoon"};
  if (one_of(w, kStarts)) return true;
  if ((w == "this" || w == "next") && index + 1 < words.size()) {
    const std::string_view n = words[index + 1].word;
    if (weekday(n) || n == "week" || n == "month" || n == "morning" || n == "evening" ||
        n == "afternoon") {
      return true;
    }
  }
  // Accepts shapes such as "17:30", "2025-03-14" and "5pm". A bare "5" does not count, so "buy 5
  // eggs" keeps its number in the title.
  if (!w.empty() && w[0] >= '0' && w[0] <= '9') {
    if (w.find(':') != std::string_view::npos) return true;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (w.size() == 10 && digit(w[1]) && digit(w[2]) && digit(w[3]) && w[4] == '-' && digit(w[5]) &&
        digit(w[6]) && w[7] == '-' && digit(w[8]) && digit(w[9])) {
      return true;
    }
    if (w.size() >= 2 && (w.ends_with("am") || w.ends_with("pm"))) return true;
  }
  return false;
}

// Wider than time_start because it is asked only about the word after a preposition, where a plain
// number can well be a clock, as in "at 5".
bool explicit_clock(std::span<const Token> words, std::size_t index) {
  if (time_start(words, index)) return true;
  if (index >= words.size()) return false;
  const std::string_view w = words[index].word;
  if (number(w)) return true;
  if (w.empty()) return false;
  if (w == "half" || w == "quarter") return true;
  // A lone "-" would otherwise pass the test below, which holds for an empty run of digits.
  if (w.size() == 1) return false;
  return w[0] == '-' &&
         std::all_of(w.begin() + 1, w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Two scans claim words by marking them in `used`, repeats first and then the due time; what
// neither claims becomes the title. Repeats go first so that their words are not offered to the
// time scan.
Result<Draft> parse_entry_with_defaults(std::string_view line, int64_t now,
                                                            std::string_view timezone,
                                                            AlarmMode default_alarm,
                                                            Repeat default_repeat) {
  if (auto checked = validate_text(line, kLineLimit, true); !checked) {
    return pass(std::move(checked));
  }
  if (auto checked = calendar::timestamp(now); !checked) {
    return pass(std::move(checked));
  }
  if (auto checked = calendar::timezone(timezone); !checked) {
    return pass(std::move(checked));
  }

  const auto [title_part, notes] = split_notes(strip_request(unicode::trim(line)));
  const auto words = tokens(title_part);
  std::vector<bool> used(words.size(), false);

  std::optional<Repeat> repeat;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (used[i]) continue;
    static constexpr std::array<std::string_view, 3> kMarkers{"every", "repeat", "repeats"};
    static constexpr std::array<std::string_view, 6> kAdverbs{"daily",   "hourly", "weekly",
                                                              "monthly", "yearly", "annually"};
    std::optional<Repeat> found;
    std::size_t consumed = 0;
    // A marker with no interval after it claims nothing, so "repeat the test" stays a title.
    if (one_of(words[i].word, kMarkers) && i + 1 < words.size()) {
      found = repeat_word(words[i + 1].word);
      // A day word stays behind: "every monday" also says which Monday is next.
      const bool keep_day = weekday(words[i + 1].word) || day_part(words[i + 1].word);
      consumed = keep_day ? 1 : 2;
    } else if (i + 1 == words.size() && one_of(words[i].word, kAdverbs)) {
      // A bare adverb counts only as the last word: "weekly report" remains a title, while "water
      // plants weekly" repeats.
      found = repeat_word(words[i].word);
      consumed = 1;
    }
    if (!found) continue;
    if (repeat && *repeat != *found) return fail(messages::kChooseOneRepeatInterval);
    for (std::size_t k = i; k < i + consumed; ++k) used[k] = true;
    repeat = found;
  }

  std::optional<int64_t> due;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (used[i]) continue;
    const std::string_view w = words[i].word;
    bool is_explicit = true;
    std::size_t s = i;
    // These words are left out of the phrase given to parse_time, whereas "at" and "in" stay part
    // of it.
    if (w == "on" || w == "by" || w == "due") {
      s = i + 1;
    } else if (w == "at" || w == "in") {
      s = i;
    } else if (time_start(words, i)) {
      is_explicit = false;
    } else {
      continue;
    }

    std::optional<std::size_t> end;
    if (s < words.size() && !used[s]) {
      std::size_t limit = s + 1;
      const std::size_t cap = std::min(words.size(), s + kWindow);
      while (limit < cap && !used[limit]) ++limit;
      // Tries the longest phrase first. With "tomorrow at 5pm", stopping at "tomorrow" would leave
      // "at 5pm" to be found as a second time and refused.
      for (std::size_t e = limit; e > s; --e) {
        const auto phrase =
            trim_chars(title_part.substr(words[s].start, words[e - 1].end - words[s].start), ",;.");
        const auto instant = parse_time(phrase, now, timezone);
        if (!instant) continue;
        if (due) return fail(messages::kChooseOneReminderTime);
        due = *instant;
        end = e;
        break;
      }
    }
    if (end) {
      // Starts at i rather than s, so a leading "on", "by" or "due" leaves the title along with
      // its time.
      for (std::size_t k = i; k < *end; ++k) used[k] = true;
      continue;
    }
    // Without a preposition, the word itself looked like a time, so it is reported rather than
    // left in the title.
    if (!is_explicit) return fail(messages::kInvalidDue);
    // A preposition is often ordinary text, so "at home" passes into the title. "in" also needs a
    // unit after the number: "in 5 boxes" is kept, but an unreadable "in 5 days" is an error.
    if (explicit_clock(words, i + 1) &&
        (w != "in" || (i + 2 < words.size() && duration_unit(words[i + 2].word)))) {
      return fail(messages::kInvalidDue);
    }
  }

  std::string title;
  // Joins the raw forms, keeping case and punctuation but reducing the whitespace between words to
  // single spaces.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (used[i]) continue;
    if (!title.empty()) title += ' ';
    title += words[i].raw;
  }
  Draft draft;
  draft.title = std::string(trim_title(title));
  draft.description = std::string(notes);
  draft.due_at = due.value_or(now);
  draft.timezone = std::string(timezone);
  // The default repeat applies only when the line gives neither a repeat nor a time; a time alone
  // means a single occurrence.
  draft.repeat = repeat ? *repeat : (due ? Repeat::none : default_repeat);
  draft.alarm = default_alarm;
  if (auto checked = draft.validate(); !checked) return pass(std::move(checked));
  return draft;
}

}  // namespace orvel::parse
