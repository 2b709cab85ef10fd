// CSV in and out. Three kinds of file are read, each known by the names in
// its header row: Orvel's own export, and the project export and backup of
// two other task apps. Lines before the header row (one of those apps
// writes a preamble) are skipped; columns are found by name and unknown
// ones ignored.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/fail.h"
#include "entry/parse.h"
#include "records/calendar.h"
#include "transfer/messages.h"
#include "transfer/internal/parts.h"

namespace orvel::transfer {
namespace {

inline constexpr std::size_t kMaxFields = 256;
inline constexpr std::size_t kMaxLine = 262144;

// `fields` may be shorter or longer than the header row; Columns::get copes with the difference.
struct Row {
  std::size_t line;  // where the row starts
  std::vector<std::string> fields;
};

// RFC 4180 records: quoted fields may hold commas, quotes (doubled) and line
// breaks; a quote that opens a field must close it.
Result<std::vector<Row>> rows(std::string_view bytes) {
  std::vector<Row> out;
  // `i` is the next byte to read and `line` the line it stands on, counted from 1. Line breaks
  // inside quoted fields are counted too, so that errors name the line an editor would show.
  std::size_t i = 0, line = 1;
  while (i < bytes.size()) {
    Row row{line, {}};
    std::string field;
    bool done = false;
    while (!done) {
      // A quote is special only as the first byte of a field; in 5" pipe it is kept as text. At
      // the end of the input the other branch yields an empty field, so a last row of "a," has two
      // fields.
      if (i < bytes.size() && bytes[i] == '"') {
        // Kept because a missing closing quote is noticed only at the end of the input, while the
        // useful line to report is the one where the field began.
        std::size_t opened = line;
        ++i;
        while (true) {
          if (i >= bytes.size()) return fail(fill(messages::kBadLine, opened));
          char c = bytes[i++];
          if (c == '"') {
            // Two quotes in a row stand for one, so "say ""hi""" reads as say "hi". A quote
            // followed by anything else ends the field.
            if (i < bytes.size() && bytes[i] == '"') {
              field += '"';
              ++i;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          field += c;
        }
        // After the closing quote there must be a comma, a line end or the end of the input, so
        // "a"b is refused.
        if (i < bytes.size() && bytes[i] != ',' && bytes[i] != '\n' && bytes[i] != '\r')
          return fail(fill(messages::kBadLine, line));
      } else {
        while (i < bytes.size() && bytes[i] != ',' && bytes[i] != '\n' && bytes[i] != '\r') field += bytes[i++];
      }
      row.fields.push_back(std::move(field));
      field.clear();
      // Checked as each field is added, so a row of nothing but commas is stopped early: 256
      // fields pass and the 257th fails.
      if (row.fields.size() > kMaxFields) return fail(fill(messages::kBadLine, row.line));
      if (i < bytes.size() && bytes[i] == ',') {
        ++i;
        continue;
      }
      // Takes "\r\n", "\n" or a lone "\r" as one row end, and nothing at the end of the input.
      if (i < bytes.size() && bytes[i] == '\r') ++i;
      if (i < bytes.size() && bytes[i] == '\n') ++i;
      ++line;
      done = true;
    }
    // A row of one empty field is an empty line and is dropped after its line has been counted. A
    // row holding just a comma has two fields and is kept.
    bool blank = row.fields.size() == 1 && row.fields[0].empty();
    if (!blank) out.push_back(std::move(row));
  }
  return out;
}

enum class Kind { own, project, backup };

// A header row belongs to a kind when both required names are among its columns. The names are
// compared whole and with their case, so "List Name" does not count as "List".
struct Dialect {
  Kind kind;
  std::array<std::string_view, 2> required;
};
inline constexpr std::array<Dialect, 3> kDialects = {{
    {Kind::own, {"List", "Title"}},
    {Kind::project, {"TYPE", "CONTENT"}},
    {Kind::backup, {"List Name", "Title"}},
}};

// The columns of the header row, by name.
class Columns {
 public:
  // Stores each trimmed name with its position. Where a name occurs twice, get() returns the first
  // column's field.
  explicit Columns(const std::vector<std::string>& header) {
    for (std::size_t i = 0; i < header.size(); ++i) names_.emplace_back(trim(header[i]), i);
  }
  bool has(std::string_view name) const {
    return std::any_of(names_.begin(), names_.end(), [&](const auto& n) { return n.first == name; });
  }
  // The row's field under `name`, empty when the column or field is missing.
  std::string get(const Row& row, std::string_view name) const {
    for (const auto& [n, i] : names_)
      if (n == name) return i < row.fields.size() ? row.fields[i] : std::string();
    return {};
  }

 private:
  std::vector<std::pair<std::string, std::size_t>> names_;
};

// Splits at commas, trims each piece, takes off one leading '#' and drops empty pieces: "#home,
// work,," gives "home" and "work".
std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    // Needed for the last piece: left at npos, `end + 1` would wrap to 0 and the loop would start
    // over without end.
    if (end == std::string_view::npos) end = text.size();
    auto tag = trim(text.substr(start, end - start));
    if (!tag.empty() && tag.front() == '#') tag.erase(0, 1);
    if (!tag.empty()) out.push_back(tag);
    start = end + 1;
  }
  return out;
}

// Reads exactly `length` digits, so "07" gives 7. It returns -1 for any other byte or when the
// text runs out, which lets callers ask for a position before checking the size.
int number(std::string_view text, std::size_t at, std::size_t length) {
  int n = 0;
  for (std::size_t i = at; i < at + length; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// "YYYY-MM-DD", then optionally "T" or a blank and "HH:MM" or "HH:MM:SS",
// then optionally "Z" or an offset "+hhmm" / "+hh:mm". A reading without an
// offset is read in `zone`; a date alone at `date_hour`.
std::optional<std::int64_t> iso_instant(std::string_view text, std::string_view zone, int date_hour) {
  text = std::string_view(text).substr(0, std::min<std::size_t>(text.size(), 40));
  int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
  // The size is tested ahead of text[4] and text[7], so short text is never indexed. Only the
  // shape is checked here; month 13 gets through to instant_of, whose empty result is passed on.
  if (year < 0 || month < 0 || day < 0 || text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int hour = date_hour, minute = 0, second = 0;
  std::size_t at = 10;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    // `at` stands on the "T" or blank: the hour follows at once, the colon is three places on and
    // the minutes four. Adding 6 then moves past "THH:MM".
    hour = number(text, at + 1, 2);
    minute = number(text, at + 4, 2);
    if (hour < 0 || minute < 0 || text.size() < at + 6 || text[at + 3] != ':') return std::nullopt;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      second = number(text, at + 1, 2);
      if (second < 0) return std::nullopt;
      at += 3;
      // Fractions of a second are dropped.
      if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      }
    }
  }
  // With nothing left over, the reading is wall-clock time in `zone`. Otherwise the remainder must
  // name the offset, and `zone` plays no part.
  std::string_view rest = text.substr(at);
  if (rest.empty()) return instant_of(year, month, day, hour, minute, second, zone);
  // Reads the clock as if it were UTC and corrects it by the offset afterwards: 09:30 with +01:30
  // is 09:30 UTC less 5400 seconds, which is 08:00 UTC.
  auto utc = instant_of(year, month, day, hour, minute, second, "UTC");
  if (!utc) return std::nullopt;
  if (rest == "Z") return utc;
  if (rest.size() < 5 || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
  int oh = number(rest, 1, 2);
  // The minutes start one place later when a colon follows the hours, as in "+05:30" against
  // "+0530".
  int om = rest[3] == ':' ? number(rest, 4, 2) : number(rest, 3, 2);
  if (oh < 0 || om < 0) return std::nullopt;
  // West of UTC the offset is negative, so subtracting it adds time: 09:00 with -0330 gives -12600
  // seconds and ends at 12:30 UTC.
  std::int64_t offset = (oh * 3600 + om * 60) * (rest[0] == '-' ? -1 : 1);
  return *utc - offset;
}

// A due date written as a person would type it ("every monday", "tomorrow
// 9am", "Jan 5 2027"): read by the quick-entry parser, as if typed after a
// title.
void typed_due(Item& item, std::string_view text, std::int64_t now, std::string_view zone, Notes& notes) {
  // The strict form is tried first, and a date alone falls at 9 o'clock in `zone`.
  auto iso = iso_instant(text, zone, 9);
  if (iso) {
    item.draft.due_at = *iso;
    return;
  }
  // The "x" stands in as the title the parser expects. If the title comes back as anything else,
  // some words were not taken as part of the date, so the whole reading is dropped and the due
  // time set earlier stays.
  auto parsed = parse::parse_entry_with_defaults("x " + std::string(text), now, zone, AlarmMode::on, Repeat::none);
  if (!parsed || parsed->title != "x") {
    notes.add(messages::kDateUnread);
    return;
  }
  item.draft.due_at = parsed->due_at;
  item.draft.repeat = parsed->repeat;
}

struct Target {
  std::string list;
  Item item;
};

// The columns every kind names differently.
struct Names {
  std::string_view list, title, description, zone;
};

// Fills in what the three kinds share, leaving the differing columns to the caller. It must run
// before a due date is read, because it sets the zone in which a time without an offset is
// understood. `due_at` starts as `now`, which is what a task keeps when its date is missing or
// unreadable.
Target start_row(const Columns& c, const Row& row, const Names& names, std::int64_t now, std::string_view zone,
                 Notes& notes) {
  // An empty list name means the kind has no such column. It is tested first because looking up ""
  // could match a column whose header is blank.
  Target t{names.list.empty() ? std::string(messages::kImportedList) : trim(c.get(row, names.list)), {}};
  Draft& d = t.item.draft;
  d.title = c.get(row, names.title);
  d.description = c.get(row, names.description);
  d.timezone = known_zone(trim(c.get(row, names.zone)), zone, notes);
  d.due_at = now;
  return t;
}

// A due time written "YYYY-MM-DDTHH:MM:SS", with or without an offset.
void iso_due(Item& item, std::string_view due, Notes& notes) {
  // Both failures leave a note and keep the due time from start_row. Callers trim the text first,
  // so a field of blanks counts as missing.
  if (due.empty()) {
    notes.add(messages::kNoDueDate);
  } else if (auto at = iso_instant(due, item.draft.timezone, 9)) {
    item.draft.due_at = *at;
  } else {
    notes.add(messages::kDateUnread);
  }
}

// Reads back the columns write_csv writes. Words are compared in lower case, and an unknown repeat
// or status leaves the draft's default in place.
std::optional<Target> own_row(const Columns& c, const Row& row, std::int64_t now, std::string_view zone,
                              Notes& notes) {
  Target t = start_row(c, row, {"List", "Title", "Description", "Time zone"}, now, zone, notes);
  Draft& d = t.item.draft;
  iso_due(t.item, trim(c.get(row, "Due")), notes);
  if (auto r = repeat_from_name(lower(trim(c.get(row, "Repeat"))))) d.repeat = *r;
  if (auto s = status_from_name(lower(trim(c.get(row, "Status"))))) t.item.status = *s;
  t.item.pinned = lower(trim(c.get(row, "Pinned"))) == "yes";
  if (lower(trim(c.get(row, "Alarm"))) == "off") d.alarm = AlarmMode::off;
  add_tags(d, split_tags(c.get(row, "Tags")), notes);
  return t;
}

std::optional<Target> project_row(const Columns& c, const Row& row, std::int64_t now, std::string_view zone,
                                  Notes& notes) {
  // Rows of another type are not tasks; the empty result makes read_csv skip them without a note.
  if (lower(trim(c.get(row, "TYPE"))) != "task") return std::nullopt;
  // A project's file holds one project, whose name it does not carry.
  Target t = start_row(c, row, {"", "CONTENT", "DESCRIPTION", "TIMEZONE"}, now, zone, notes);
  if (auto due = trim(c.get(row, "DATE")); due.empty()) {
    notes.add(messages::kNoDueDate);
  } else {
    // Uses the row's own zone, as start_row has just settled it, not the zone of the import.
    typed_due(t.item, due, now, t.item.draft.timezone, notes);
  }
  // The highest priority is written 4 and an ordinary task 1.
  if (auto p = trim(c.get(row, "PRIORITY")); !p.empty() && p != "1") notes.add(messages::kPriorityDropped);
  // There is no nesting to carry over, so an indented task is imported like any other and the loss
  // is noted.
  if (auto indent = trim(c.get(row, "INDENT")); !indent.empty() && indent != "1") notes.add(messages::kSubtaskFlattened);
  return t;
}

std::optional<Target> backup_row(const Columns& c, const Row& row, std::int64_t now, std::string_view zone,
                                 Notes& notes) {
  Target t = start_row(c, row, {"List Name", "Title", "Content", "Timezone"}, now, zone, notes);
  Draft& d = t.item.draft;
  auto due = trim(c.get(row, "Due Date"));
  // Cuts the value to its date, which drops the time and offset: "2027-01-05T00:00:00+0000"
  // becomes "2027-01-05" and is then read as 9 o'clock on that day in the task's zone.
  if (lower(trim(c.get(row, "Is All Day"))) == "true") due = due.substr(0, 10);
  iso_due(t.item, due, notes);
  d.repeat = repeat_of_rule(c.get(row, "Repeat"), notes);
  auto status = trim(c.get(row, "Status"));
  // Any other value, an empty one included, leaves the status at its default.
  if (status == "1" || status == "2") t.item.status = TaskStatus::completed;
  if (status == "-1") t.item.status = TaskStatus::cancelled;
  // The ordinary priority is 0 here, whereas project_row treats 1 as ordinary.
  if (auto p = trim(c.get(row, "Priority")); !p.empty() && p != "0") notes.add(messages::kPriorityDropped);
  if (!trim(c.get(row, "parentId")).empty()) notes.add(messages::kSubtaskFlattened);
  add_tags(d, split_tags(c.get(row, "Tags")), notes);
  return t;
}

// Quotes every field it is given and doubles the quotes inside, so commas and line breaks need no
// further care and rows() gets the same text back.
std::string csv_field(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The zone's wall clock with its offset, which names the instant even in
// the hour a clock goes back.
std::string with_offset(std::int64_t instant, std::string_view zone) {
  auto z = calendar::timezone(zone);
  // Without a usable zone the instant is written in UTC with "Z", a form iso_instant reads.
  if (!z) return local_text(instant, "UTC") + "Z";
  std::int64_t offset = z->offset_at(instant);
  // The sign is taken off before dividing and put back as text: -12600 seconds is 210 minutes, so
  // 3 and 30, written "-03:30".
  std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  std::string hh = std::to_string(minutes / 60), mm = std::to_string(minutes % 60);
  // Pads both parts to two digits. The min() keeps the subtraction from wrapping should the hours
  // be longer than that; the minutes are below 60 and need no such guard.
  return local_text(instant, zone) + (offset < 0 ? "-" : "+") + std::string(2 - std::min<std::size_t>(2, hh.size()), '0') +
         hh + ":" + std::string(2 - mm.size(), '0') + mm;
}

}  // namespace

Result<Incoming> read_csv(std::string_view bytes, std::int64_t now, std::string_view zone) {
  if (auto ok = check_lines(bytes, kMaxLine, false); !ok) return pass(std::move(ok));
  auto all = rows(bytes);
  if (!all) return pass(std::move(all));
  const Dialect* dialect = nullptr;
  std::size_t header = 0;
  // The increment also runs after the matching row, so `header` ends one past it: with one
  // preamble row the names are at index 1 and `header` is 2. That is why the columns are taken
  // from `header - 1` and the tasks start at `header`.
  for (; header < all->size() && !dialect; ++header) {
    Columns columns((*all)[header].fields);
    // The loop does not stop at the first match, so the later kind wins: a header with "List",
    // "List Name" and "Title" is read as a backup.
    for (const auto& d : kDialects)
      if (columns.has(d.required[0]) && columns.has(d.required[1])) dialect = &d;
  }
  if (!dialect) return fail(messages::kNotRecognised);
  Columns columns((*all)[header - 1].fields);
  Incoming incoming;
  incoming.format = Format::csv;
  Notes notes;
  for (std::size_t i = header; i < all->size(); ++i) {
    const Row& row = (*all)[i];
    std::optional<Target> t;
    switch (dialect->kind) {
      case Kind::own: t = own_row(columns, row, now, zone, notes); break;
      case Kind::project: t = project_row(columns, row, now, zone, notes); break;
      case Kind::backup: t = backup_row(columns, row, now, zone, notes); break;
    }
    if (!t) continue;
    // Runs ahead of the blank-title check, so that check sees the title as it will be stored.
    if (fit_text(t->item.draft.title, t->item.draft.description)) notes.add(messages::kTextShortened);
    if (trim(t->item.draft.title).empty()) {
      notes.add(messages::kUntitled);
      continue;
    }
    // Rows without a list name share the list that project files also use.
    if (t->list.empty()) t->list = std::string(messages::kImportedList);
    // Lists are matched by exact name and kept in the order they first appear, with tasks in file
    // order, even when rows of different lists are mixed.
    auto it = std::find_if(incoming.lists.begin(), incoming.lists.end(),
                           [&](const IncomingList& l) { return l.name == t->list; });
    // insert() returns a valid position for the new list; the old end iterator may no longer be
    // used once the vector has grown.
    if (it == incoming.lists.end()) it = incoming.lists.insert(incoming.lists.end(), IncomingList{t->list, {}, {}});
    it->tasks.push_back(std::move(t->item));
  }
  incoming.notes = notes.sentences();
  return incoming;
}

// The header names must stay in step with the columns own_row looks up and with the names required
// for Kind::own, or an export could not be read back.
std::string write_csv(const std::vector<Outgoing>& lists) {
  std::string out = "List,Title,Description,Due,Time zone,Repeat,Status,Pinned,Alarm,Tags\r\n";
  for (const auto& list : lists)
    for (const auto& task : list.tasks) {
      const Draft& d = task.draft;
      std::string tags;
      // Tags are not stored apart from the text: they are gathered from the title and description
      // and joined as "a, b", which split_tags takes apart again.
      for (const auto& t : tags_in(d.title + "\n" + d.description)) tags += (tags.empty() ? "" : ", ") + t;
      for (std::string_view field :
           {std::string_view(list.name), std::string_view(d.title), std::string_view(d.description)})
        out += csv_field(field) + ",";
      // The due time carries its offset, so the instant does not hang on the zone column, which is
      // there to restore the task's own zone.
      out += csv_field(with_offset(d.due_at, d.timezone)) + "," + csv_field(d.timezone) + "," +
             csv_field(name(d.repeat)) + "," + csv_field(name(status_of(task))) + "," + (task.pinned ? "yes" : "no") +
             "," + std::string(name(d.alarm)) + "," + csv_field(tags) + "\r\n";
    }
  return out;
}

}  // namespace orvel::transfer
