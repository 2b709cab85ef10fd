/*
 * Turns what foreign task files hold into values a Draft can take, and workspace lists into plain
 * values for writing. Text is cleaned and cut, tags are found or appended, zone names are settled,
 * and local times become instants and back. One scanner, tags_in, decides what a tag is;
 * carries_as_tag and add_tags both go through it, so a tag that gets written is one that can be
 * read again. Nothing is kept between calls: losses go into the Notes a caller passes or into a
 * returned flag, and failures come back as a Result or an empty value.
 */
#include "transfer/internal/parts.h"

#include <algorithm>

#include "base/fail.h"
#include "base/utf8.h"
#include "records/calendar.h"
#include "tasks/task_ops.h"
#include "transfer/messages.h"

namespace orvel::transfer {
namespace {

// Both limits count bytes, not characters: 512 bytes hold 256 letters of two bytes each.
inline constexpr std::size_t kMaxTitle = 512;
inline constexpr std::size_t kMaxDescription = 8192;

// Bytes at and above 0x80 start or continue a letter of another script:
// close enough for telling where a tag ends.
bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

bool in_web_address(std::string_view text, std::size_t hash) {
  std::size_t start = hash;
  while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t' && text[start - 1] != '\n' &&
         text[start - 1] != '\r')
    --start;
  std::string word = lower(text.substr(start, hash - start));
  return word.find("http://") != std::string::npos || word.find("https://") != std::string::npos ||
         word.find("www.") != std::string::npos;
}

// Cuts to at most `limit` bytes without splitting a character.
bool cut(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return false;
  // text[end] is the first byte to be dropped. While it continues a character, the cut moves back
  // to where that character starts: with a limit of 512 and a two-byte letter at 511 and 512, the
  // text ends up 511 bytes long.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return true;
}

}  // namespace

// Changes ASCII letters only and keeps the length, so "É" and "é" stay different as tag keys.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A carriage return is taken only from the end, where splitting a CRLF text at '\n' leaves it.
// Line feeds stay.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Values fill the "{}" gaps from left to right. Surplus values are ignored and surplus gaps stay
// in the text.
std::string fill(std::string_view sentence, std::initializer_list<std::string_view> values) {
  std::string out(sentence);
  std::size_t from = 0;
  for (auto value : values) {
    auto at = out.find("{}", from);
    if (at == std::string::npos) break;
    out.replace(at, 2, value);
    // Goes on behind the inserted value, so a list that is itself named "{}" is not taken for the
    // next gap.
    from = at + value.size();
  }
  return out;
}

std::string fill(std::string_view sentence, std::size_t number) { return fill(sentence, {count_text(number)}); }

std::string count_text(std::size_t count) {
  std::string digits = std::to_string(count);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // 1234567 has 6 left at index 1 and 3 at index 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::vector<std::string> Notes::sentences() const {
  std::vector<std::string> out;
  for (const auto& [sentence, count] : counts_) out.push_back(fill(sentence, count));
  return out;
}

// With unfold on, a line starting with a blank or tab adds to the length of the one before, so
// many short folds cannot slip past max_line. Encoding errors name the physical line, length
// errors the line where the folded one began. Checking line by line is enough because '\n' never
// occurs inside a multi-byte UTF-8 character.
Result<void> check_lines(std::string_view bytes, std::size_t max_line, bool unfold) {
  std::size_t line = 1;
  std::size_t logical = 0;  // bytes of the line being unfolded
  std::size_t first = 1;    // and where it started
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view text = bytes.substr(start, end - start);
    if (!crdt::valid_utf8(text)) return fail(fill(messages::kBadEncoding, line));
    bool continues = unfold && !text.empty() && (text.front() == ' ' || text.front() == '\t');
    logical = continues ? logical + text.size() : text.size();
    if (!continues) first = line;
    if (logical > max_line) return fail(fill(messages::kLineTooLong, first));
    start = end + 1;
    ++line;
  }
  return {};
}

std::vector<std::string> tags_in(std::string_view text) {
  std::vector<std::string> out;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '#') continue;
    if (i > 0) {
      auto before = static_cast<unsigned char>(text[i - 1]);
      if (word_byte(before) || before == '/' || before == '#' || before == '\\') continue;
    }
    if (in_web_address(text, i)) continue;
    std::size_t end = i + 1;
    while (end < text.size() && word_byte(static_cast<unsigned char>(text[end]))) ++end;
    if (end == i + 1) continue;
    // A hyphen belongs to the tag only when a word byte follows it: "#big-shop-" gives "big-shop".
    while (end + 1 < text.size() && text[end] == '-' && word_byte(static_cast<unsigned char>(text[end + 1]))) {
      ++end;
      while (end < text.size() && word_byte(static_cast<unsigned char>(text[end]))) ++end;
    }
    std::string tag(text.substr(i + 1, end - i - 1));
    std::string key = lower(tag);
    // The first spelling wins: "#milk and #Milk" gives only "milk".
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(key);
      out.push_back(std::move(tag));
    }
    i = end - 1;
  }
  return out;
}

// Puts the tag behind a hash and asks for it back whole: "big project" comes back as "big" and
// fails.
bool carries_as_tag(std::string_view tag) {
  if (tag.empty()) return false;
  std::string marked(1, '#');
  marked.append(tag);
  auto found = tags_in(marked);
  return found.size() == 1 && found.front() == tag;
}

bool fit_text(std::string& title, std::string& description) {
  // Control characters other than line breaks and tabs are refused by the
  // task's text check; a blank keeps the words apart.
  for (auto* text : {&title, &description})
    for (auto& c : *text) {
      auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) c = ' ';
    }
  // Both cuts run before their results are joined; written inside the ||, the second would be
  // skipped whenever the title was cut.
  bool cut_title = cut(title, kMaxTitle);
  bool cut_description = cut(description, kMaxDescription);
  return cut_title || cut_description;
}

void add_tags(Draft& draft, const std::vector<std::string>& tags, Notes& notes) {
  std::vector<std::string> have;
  for (const auto& t : tags_in(draft.title)) have.push_back(lower(t));
  for (const auto& t : tags_in(draft.description)) have.push_back(lower(t));
  std::string line;
  for (const auto& tag : tags) {
    if (!carries_as_tag(tag)) {
      notes.add(messages::kTagDropped);
      continue;
    }
    // Already in the title, the description or the new line in some ASCII case. Nothing is lost,
    // so no note is made.
    if (std::find(have.begin(), have.end(), lower(tag)) != have.end()) continue;
    have.push_back(lower(tag));
    line += (line.empty() ? "#" : " #") + tag;
  }
  if (line.empty()) return;
  if (!draft.description.empty()) draft.description += "\n\n";
  draft.description += line;
}

// Each entry points into w.lists, so w must outlive the result and keep its lists in place. The
// first unreadable list ends the whole call.
Result<std::vector<Outgoing>> outgoing(const workspace::Workspace& w,
                                                           std::optional<std::string_view> list_id) {
  std::vector<Outgoing> out;
  for (const auto& list : w.lists) {
    if (list_id && list.id != *list_id) continue;
    auto doc = list.document();
    if (!doc) return pass(std::move(doc));
    auto meta = (*doc)->list_metadata();
    if (!meta) return pass(std::move(meta));
    auto tasks = document::tasks(**doc);
    if (!tasks) return pass(std::move(tasks));
    out.push_back({&list, *meta ? (*meta)->name : std::string(document::kDefaultListName), std::move(*tasks)});
  }
  if (list_id && out.empty()) return fail(messages::kListGone);
  return out;
}

TaskStatus status_of(const Task& task) {
  // Cancelled wins when a task carries both flags.
  if (task.cancelled) return TaskStatus::cancelled;
  return task.completed ? TaskStatus::completed : TaskStatus::open;
}

// An empty name takes the fallback without a note. Otherwise the longest ending that is a zone
// wins: "/maker/Europe/Oslo" is tried as "maker/Europe/Oslo", then as "Europe/Oslo".
std::string known_zone(std::string_view name, std::string_view fallback, Notes& notes) {
  if (name.empty()) return std::string(fallback);
  if (calendar::timezone(name)) return std::string(name);
  // Some calendars put a prefix of their own before the zone's name.
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    auto rest = name.substr(slash + 1);
    if (!rest.empty() && calendar::timezone(rest)) return std::string(rest);
  }
  notes.add(messages::kZoneUnknown);
  return std::string(fallback);
}

// Writes no offset, so the two 02:30s of a night when clocks go back read alike. An unknown zone
// or an instant out of range gives an empty string.
std::string local_text(std::int64_t instant, std::string_view zone) {
  auto z = calendar::timezone(zone);
  if (!z || !calendar::timestamp(instant)) return {};
  return date::format("%Y-%m-%dT%H:%M:%S", z->to_local(instant));
}

std::optional<std::int64_t> instant_of(int year, int month, int day, int hour, int minute, int second,
                                       std::string_view zone) {
  auto z = calendar::timezone(zone);
  if (!z) return std::nullopt;
  date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                           date::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  // A leap second passes the check above as 60 and is read as 59, which keeps it within its
  // minute.
  auto reading = date::local_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                 std::chrono::seconds(std::min(second, 59));
  auto instant = calendar::local_time(date::local_seconds(reading), *z, true);
  if (!instant || !calendar::timestamp(*instant)) return std::nullopt;
  return *instant;
}

}  // namespace orvel::transfer
