// iCalendar in and out through libical. A pass over the raw lines comes
// first, because libical reads on past what it cannot parse: it finds the
// line a person can be told about, and bounds what libical is given.
#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/fail.h"
#include "transfer/messages.h"
#include "transfer/internal/parts.h"

namespace orvel::transfer {
namespace {

// Measured after unfolding: check_lines is called with unfolding on, so a long value split over
// many short folded lines still counts as one line.
inline constexpr std::size_t kMaxLine = 262144;
// Components open at once. VCALENDAR, VTODO and VALARM make three, so one further level passes and
// a fifth BEGIN is refused.
inline constexpr int kMaxDepth = 4;
// Compared with the number of semicolons, which is one less than the parts: 31 semicolons, so 32
// parts, pass and 32 semicolons do not. check_structure refuses the file for it, repeat_of_rule
// just drops the rule.
inline constexpr std::size_t kMaxRuleParts = 32;
inline constexpr int kDateOnlyHour = 9;  // a due date alone reminds in the morning

// icalcomponent_free takes the properties and children along, so one owner at the root is enough;
// pointers found beneath it are borrowed and end with it.
struct FreeComponent {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, FreeComponent>;

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// One content line after unfolding, with the number of its first line.
struct Logical {
  // Counted from 1 over the lines as they stand in the file, so an error in a folded line points
  // to where that line begins.
  std::size_t line;
  std::string text;
};

// "SUMMARY:Buy", then " milk" on the next line, become one entry "SUMMARY:Buymilk": the leading
// blank marks the fold and is not text. Empty lines stay as entries, and a newline at the very end
// adds none.
std::vector<Logical> unfold(std::string_view bytes) {
  std::vector<Logical> out;
  std::size_t line = 1;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view text = bytes.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // A folded line with nothing before it has no entry to join, so it is kept as it is.
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t') && !out.empty()) {
      out.back().text.append(text.substr(1));
    } else {
      out.push_back({line, std::string(text)});
    }
    start = end + 1;
    ++line;
  }
  return out;
}

// The shape libical relies on: names before a colon, BEGIN and END in
// pairs, not nested deeper than a calendar's alarms, repeat rules of a
// sensible length.
Result<void> check_structure(const std::vector<Logical>& lines) {
  std::vector<std::string> open;
  for (const auto& l : lines) {
    if (l.text.empty()) continue;
    // A file cut short ends in the middle of a line.
    if (&l == &lines.back() && !open.empty() && upper(l.text) != "END:VCALENDAR") return fail(messages::kTruncated);
    std::size_t name_end = 0;
    while (name_end < l.text.size() && name_char(l.text[name_end])) ++name_end;
    if (name_end == 0 || name_end == l.text.size() || (l.text[name_end] != ':' && l.text[name_end] != ';'))
      return fail(fill(messages::kBadLine, l.line));
    if (l.text.find(':', name_end) == std::string::npos) return fail(fill(messages::kBadLine, l.line));
    std::string name = upper(std::string_view(l.text).substr(0, name_end));
    // Name and value are upper-cased for comparison, so "begin:vtodo" pairs with "END:VTODO".
    // libical later gets the bytes as they came.
    std::string value = upper(std::string_view(l.text).substr(l.text.find(':', name_end) + 1));
    if (name == "BEGIN") {
      // Several calendars may follow one another at the top level, but nothing else may open
      // there.
      if (open.empty() && value != "VCALENDAR") return fail(fill(messages::kBadLine, l.line));
      if (static_cast<int>(open.size()) >= kMaxDepth) return fail(fill(messages::kBadLine, l.line));
      open.push_back(value);
    } else if (name == "END") {
      // An END has to close the innermost open component; END:VCALENDAR while a VTODO is open is
      // refused.
      if (open.empty() || open.back() != value) return fail(fill(messages::kBadLine, l.line));
      open.pop_back();
    } else if (open.empty()) {
      return fail(fill(messages::kBadLine, l.line));
    } else if (name == "RRULE" || name == "EXRULE") {
      if (static_cast<std::size_t>(std::count(value.begin(), value.end(), ';')) >= kMaxRuleParts)
        return fail(fill(messages::kBadLine, l.line));
    }
  }
  // Catches what the test in the loop lets by, such as a file that breaks off and then ends in an
  // empty line.
  if (!open.empty()) return fail(messages::kTruncated);
  return {};
}

// libical's getters give null for a property that is not there, and a std::string must not be
// built from null.
std::string text_of(const char* value) { return value ? std::string(value) : std::string(); }

// An X- property of the component, or none.
std::optional<std::string> x_property(icalcomponent* c, std::string_view name) {
  // The file's spelling is upper-cased but `name` is not, so callers pass it in capitals. The
  // first match wins. libical keeps the position of this walk inside the component, so calling
  // this within another walk over the same component's properties would upset that walk.
  for (auto* p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY)) {
    if (const char* n = icalproperty_get_x_name(p); n && upper(n) == name) return text_of(icalproperty_get_x(p));
  }
  return std::nullopt;
}

std::vector<std::string> split(std::string_view text, char by) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With <= a separator at the end still yields its empty last piece: "a," gives "a" and "", and
  // an empty text gives one empty piece. Both callers skip empty pieces.
  while (start <= text.size()) {
    std::size_t end = text.find(by, start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The due instant and zone of a DUE or DTSTART property.
std::optional<std::pair<std::int64_t, std::string>> when(icalproperty* p, std::string_view zone, Notes& notes) {
  icaltimetype t = icalproperty_get_datetime_with_component(p, nullptr);
  if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) return std::nullopt;
  std::string name;
  if (icaltime_is_utc(t)) {
    // The parameter changes just the zone the task is shown in; the digits are still read as UTC
    // below. 20261025T013000Z with Europe/Oslo beside it stays 01:30 UTC and shows as 02:30 in
    // Oslo.
    name = "UTC";
    // A reading the zone shows twice goes out in UTC with the zone beside it.
    for (auto* param = icalproperty_get_first_parameter(p, ICAL_X_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_X_PARAMETER))
      if (const char* x = icalparameter_get_xname(param); x && upper(x) == "X-ORVEL-TZID")
        name = known_zone(text_of(icalparameter_get_xvalue(param)), "UTC", notes);
  } else if (auto* param = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER)) {
    name = known_zone(text_of(icalparameter_get_tzid(param)), zone, notes);
  } else {
    // A time with neither a Z nor a TZID is floating, and is taken as a reading of the importer's
    // zone.
    name = std::string(zone);
  }
  // A date of 5 January 2027 read for Europe/Oslo becomes 09:00:00 there, which is 08:00 UTC.
  int hour = t.is_date ? kDateOnlyHour : t.hour;
  int minute = t.is_date ? 0 : t.minute;
  int second = t.is_date ? 0 : t.second;
  auto instant = instant_of(t.year, t.month, t.day, hour, minute, second, icaltime_is_utc(t) ? "UTC" : name);
  if (!instant) return std::nullopt;
  return std::pair{*instant, name};
}

// A task without a title is the one case that gives nothing; other trouble is noted and the task
// kept with a substitute.
std::optional<Item> read_todo(icalcomponent* todo, std::int64_t now, std::string_view zone, Notes& notes) {
  Item item;
  item.draft.title = text_of(icalcomponent_get_summary(todo));
  item.draft.description = text_of(icalcomponent_get_description(todo));
  // Cutting comes before the title test, so the test sees the title the task would keep. One note
  // is made even when both texts are cut.
  if (fit_text(item.draft.title, item.draft.description)) notes.add(messages::kTextShortened);
  if (trim(item.draft.title).empty()) {
    notes.add(messages::kUntitled);
    return std::nullopt;
  }
  auto* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  if (!due) due = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
  // These stand unless a date is read below, so a missing or unreadable date still leaves a task
  // with a due time and a zone.
  item.draft.due_at = now;
  item.draft.timezone = std::string(zone);
  if (!due) {
    notes.add(messages::kNoDueDate);
  } else if (auto at = when(due, zone, notes)) {
    item.draft.due_at = at->first;
    item.draft.timezone = at->second;
  } else {
    notes.add(messages::kDateUnread);
  }
  // The first rule is the one used. libical lends the string from temporary memory, so text_of
  // copies it at once.
  if (auto* rule = icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY))
    item.draft.repeat = repeat_of_rule(text_of(icalproperty_get_value_as_string(rule)), notes);
  switch (icalcomponent_get_status(todo)) {
    case ICAL_STATUS_COMPLETED: item.status = TaskStatus::completed; break;
    case ICAL_STATUS_CANCELLED: item.status = TaskStatus::cancelled; break;
    default:
      // For a status other than completed or cancelled, or none, the presence of a COMPLETED
      // property decides; its time is not read.
      if (icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY)) item.status = TaskStatus::completed;
  }
  std::vector<std::string> tags;
  for (auto* p = icalcomponent_get_first_property(todo, ICAL_CATEGORIES_PROPERTY); p;
       p = icalcomponent_get_next_property(todo, ICAL_CATEGORIES_PROPERTY))
    for (auto& tag : split(text_of(icalproperty_get_categories(p)), ','))
      if (auto t = trim(tag); !t.empty()) tags.push_back(t);
  // Comes after fit_text because add_tags appends to the description, and the cut would otherwise
  // take the new tags first.
  add_tags(item.draft, tags, notes);
  if (auto alarm = x_property(todo, "X-ORVEL-ALARM"); alarm && upper(*alarm) == "OFF") item.draft.alarm = AlarmMode::off;
  if (auto pinned = x_property(todo, "X-ORVEL-PINNED"); pinned && upper(*pinned) == "TRUE") item.pinned = true;
  return item;
}

// Lists are looked up in `incoming`, which the calendars of one file share, so equal names in two
// calendars end in one list.
void read_calendar(icalcomponent* calendar, Incoming& incoming, std::int64_t now, std::string_view zone,
                   Notes& notes) {
  std::string calendar_name = x_property(calendar, "X-WR-CALNAME").value_or(std::string(messages::kImportedList));
  for (auto* todo = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT); todo;
       todo = icalcomponent_get_next_component(calendar, ICAL_VTODO_COMPONENT)) {
    auto item = read_todo(todo, now, zone, notes);
    // Skipped before the list is looked up, so a list whose tasks are all untitled is not created.
    if (!item) continue;
    // The task's own list name goes before the calendar's. One that is there but blank does not
    // fall back to the calendar's name; the next line sends it to the default list.
    std::string list = trim(x_property(todo, "X-ORVEL-LIST").value_or(calendar_name));
    if (list.empty()) list = std::string(messages::kImportedList);
    auto it = std::find_if(incoming.lists.begin(), incoming.lists.end(),
                           [&](const IncomingList& l) { return l.name == list; });
    // The insertion may move the vector's elements, so `it` is taken anew from its result.
    if (it == incoming.lists.end()) it = incoming.lists.insert(incoming.lists.end(), IncomingList{list, {}, {}});
    it->tasks.push_back(std::move(*item));
  }
}

// Cuts the fields out of fixed columns: in "2026-10-25T02:30:00" the month is at 5, the day at 8
// and the hour at 11. The result carries no zone; callers add one.
icaltimetype wall_time(std::int64_t instant, std::string_view zone) {
  auto text = local_text(instant, zone);  // %Y-%m-%dT%H:%M:%S
  icaltimetype t = icaltime_null_time();
  t.year = std::atoi(text.substr(0, 4).c_str());
  t.month = std::atoi(text.substr(5, 2).c_str());
  t.day = std::atoi(text.substr(8, 2).c_str());
  t.hour = std::atoi(text.substr(11, 2).c_str());
  t.minute = std::atoi(text.substr(14, 2).c_str());
  t.second = std::atoi(text.substr(17, 2).c_str());
  t.is_date = 0;
  return t;
}

icaltimetype utc_time(std::int64_t instant) {
  icaltimetype t = wall_time(instant, "UTC");
  // With this zone set, libical writes the time with a trailing Z.
  t.zone = icaltimezone_get_utc_timezone();
  return t;
}

// A due time as the zone's wall clock; in UTC, with the zone in a parameter
// of ours, when the zone shows that reading twice (the hour a clock goes
// back) and the reading alone would name the other instant.
icalproperty* timed(icalproperty* (*make)(icaltimetype), std::int64_t instant, std::string_view zone) {
  if (zone == "UTC") return make(utc_time(instant));
  icaltimetype wall = wall_time(instant, zone);
  // Reads the wall clock back to see whether it names the same instant. In Oslo on 25 October
  // 2026, 02:30 is shown at 00:30 and again at 01:30 UTC; instant_of can give just one of them, so
  // the other takes the UTC branch, which when() undoes.
  if (instant_of(wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second, zone) != instant) {
    icalproperty* p = make(utc_time(instant));
    icalparameter* x = icalparameter_new_x(std::string(zone).c_str());
    icalparameter_set_xname(x, "X-ORVEL-TZID");
    icalproperty_add_parameter(p, x);
    return p;
  }
  icalproperty* p = make(wall);
  icalproperty_add_parameter(p, icalparameter_new_tzid(std::string(zone).c_str()));
  return p;
}

std::string_view rule_name(Repeat repeat) {
  switch (repeat) {
    case Repeat::hourly: return "FREQ=HOURLY";
    case Repeat::daily: return "FREQ=DAILY";
    case Repeat::weekly: return "FREQ=WEEKLY";
    case Repeat::monthly: return "FREQ=MONTHLY";
    case Repeat::yearly: return "FREQ=YEARLY";
    case Repeat::none: break;
  }
  return {};
}

// The caller owns the result until it adds it to a calendar. Properties pass to the component as
// they are added and are not freed here.
icalcomponent* write_todo(const Task& task, std::string_view list_name) {
  icalcomponent* todo = icalcomponent_new_vtodo();
  const Draft& d = task.draft;
  icalcomponent_add_property(todo, icalproperty_new_uid((task.id + "@orvel").c_str()));
  icalcomponent_add_property(todo, icalproperty_new_dtstamp(utc_time(task.created_at)));
  icalcomponent_add_property(todo, icalproperty_new_summary(d.title.c_str()));
  if (!d.description.empty()) icalcomponent_add_property(todo, icalproperty_new_description(d.description.c_str()));
  // A repeat rule counts from the start, which is the due time.
  icalcomponent_add_property(todo, timed(icalproperty_new_dtstart, d.due_at, d.timezone));
  icalcomponent_add_property(todo, timed(icalproperty_new_due, d.due_at, d.timezone));
  if (d.repeat != Repeat::none)
    icalcomponent_add_property(
        todo, icalproperty_new_rrule(icalrecurrencetype_from_string(std::string(rule_name(d.repeat)).c_str())));
  auto status = status_of(task);
  icalcomponent_add_property(todo, icalproperty_new_status(status == TaskStatus::completed   ? ICAL_STATUS_COMPLETED
                                                            : status == TaskStatus::cancelled ? ICAL_STATUS_CANCELLED
                                                                                              : ICAL_STATUS_NEEDSACTION));
  // read_todo takes a COMPLETED property as completion when the status is open, so a leftover
  // completed_at must not go out with an open task.
  if (status == TaskStatus::completed && task.completed_at)
    icalcomponent_add_property(todo, icalproperty_new_completed(utc_time(*task.completed_at)));
  // The tags also stay in the texts, and add_tags skips those on the way back in, so they do not
  // pile up.
  auto tags = tags_in(d.title);
  for (auto& t : tags_in(d.description))
    if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
  if (!tags.empty()) {
    std::string joined;
    for (const auto& t : tags) joined += (joined.empty() ? "" : ",") + t;
    icalcomponent_add_property(todo, icalproperty_new_categories(joined.c_str()));
  }
  // icalproperty_new_x takes the value, not the name, which is set in a second step.
  auto x = [&](const char* name, const std::string& value) {
    icalproperty* p = icalproperty_new_x(value.c_str());
    icalproperty_set_x_name(p, name);
    icalcomponent_add_property(todo, p);
  };
  // Written on each task because one calendar can hold the tasks of several lists. The two below
  // are left out at their default, which read_todo assumes when they are absent.
  x("X-ORVEL-LIST", std::string(list_name));
  if (d.alarm == AlarmMode::off) x("X-ORVEL-ALARM", "OFF");
  if (task.pinned) x("X-ORVEL-PINNED", "TRUE");
  return todo;
}

}  // namespace

// "RRULE:FREQ=WEEKLY;BYDAY=MO" gives weekly and a note that it was simplified;
// "FREQ=DAILY;INTERVAL=1" gives daily without a note; "FREQ=MINUTELY" gives none and a note that
// it was dropped.
Repeat repeat_of_rule(std::string_view rule, Notes& notes) {
  std::string text = upper(trim(rule));
  if (text.starts_with("RRULE:")) text.erase(0, 6);
  if (text.empty()) return Repeat::none;
  // Checked here as well, since callers other than read_icalendar have not been through
  // check_structure.
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) >= kMaxRuleParts) {
    notes.add(messages::kRepeatDropped);
    return Repeat::none;
  }
  // A rule libical cannot parse comes back without a frequency and ends in the default case.
  icalrecurrencetype r = icalrecurrencetype_from_string(text.c_str());
  icalerror_clear_errno();
  Repeat repeat = Repeat::none;
  switch (r.freq) {
    case ICAL_HOURLY_RECURRENCE: repeat = Repeat::hourly; break;
    case ICAL_DAILY_RECURRENCE: repeat = Repeat::daily; break;
    case ICAL_WEEKLY_RECURRENCE: repeat = Repeat::weekly; break;
    case ICAL_MONTHLY_RECURRENCE: repeat = Repeat::monthly; break;
    case ICAL_YEARLY_RECURRENCE: repeat = Repeat::yearly; break;
    default: notes.add(messages::kRepeatDropped); return Repeat::none;
  }
  // These parts leave the repeat as it is. Others, such as COUNT=3 or INTERVAL=2, are lost and
  // noted, once per rule however many there are.
  for (const auto& part : split(text, ';')) {
    if (part.starts_with("FREQ=") || part == "INTERVAL=1" || part.starts_with("WKST=") || part.empty()) continue;
    notes.add(messages::kRepeatSimplified);
    break;
  }
  return repeat;
}

Result<Incoming> read_icalendar(std::string_view bytes, std::int64_t now, std::string_view zone) {
  // The order matters: encoding and length come first, then whether this is a calendar at all,
  // then its structure, and libical last.
  if (auto ok = check_lines(bytes, kMaxLine, true); !ok) return pass(std::move(ok));
  auto lines = unfold(bytes);
  auto first = std::find_if(lines.begin(), lines.end(), [](const Logical& l) { return !l.text.empty(); });
  // Empty lines ahead of the calendar are allowed; a file with nothing but empty lines is refused
  // here.
  if (first == lines.end() || upper(first->text) != "BEGIN:VCALENDAR") return fail(messages::kNotICalendar);
  if (auto ok = check_structure(lines); !ok) return pass(std::move(ok));

  // With fatal errors on, libical aborts the process at an error. The setting is global to the
  // library, and write_icalendar makes it too.
  icalerror_set_errors_are_fatal(0);
  // The copy supplies the terminating null that a string_view does not promise.
  Component root(icalparser_parse_string(std::string(bytes).c_str()));
  icalerror_clear_errno();
  if (!root) return fail(messages::kNotICalendar);
  Incoming incoming;
  incoming.format = Format::icalendar;
  Notes notes;
  // libical returns a lone calendar itself, but puts several under a root component of its own.
  if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
    read_calendar(root.get(), incoming, now, zone, notes);
  } else {
    for (auto* c = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT); c;
         c = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT))
      read_calendar(c, incoming, now, zone, notes);
  }
  incoming.notes = notes.sentences();
  return incoming;
}

Result<std::string> write_icalendar(const std::vector<Outgoing>& lists) {
  icalerror_set_errors_are_fatal(0);
  Component calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Orvel//Orvel//EN"));
  // A single list also names the calendar, which keeps its name even without tasks. With several
  // lists no one name fits, and a list without tasks leaves no trace.
  if (lists.size() == 1) {
    icalproperty* p = icalproperty_new_x(lists.front().name.c_str());
    icalproperty_set_x_name(p, "X-WR-CALNAME");
    icalcomponent_add_property(calendar.get(), p);
  }
  for (const auto& list : lists)
    for (const auto& task : list.tasks) icalcomponent_add_component(calendar.get(), write_todo(task, list.name));
  // The _r form hands over a buffer that the caller must free, hence the copy before
  // icalmemory_free_buffer.
  char* text = icalcomponent_as_ical_string_r(calendar.get());
  if (!text) return fail(messages::kCannotWrite);
  std::string out(text);
  icalmemory_free_buffer(text);
  return out;
}

}  // namespace orvel::transfer
