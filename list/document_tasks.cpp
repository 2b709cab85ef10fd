/*
 * Turns the concurrent values stored for one occurrence of a task into single answers and
 * assembles them into a Task. Readers take a State and a Location: some apply a rule of their own
 * across the concurrent entries, others take the last entry of the view. read_task builds on
 * transition, receipt, task_created_at and notification_epoch, while blocked looks back through
 * earlier occurrences with active_deletion_kinds and occurrence_open. A record that fails to
 * decode is passed up as an error. The draft checks at the end work on plain values and need no
 * state.
 */
#include "list/document_tasks.h"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "list/messages.h"
#include "records/messages.h"
#include "base/fail.h"

namespace orvel::document {
namespace {

// Gap that next_sequence leaves above the highest sequence in use; its overflow test depends on
// the same constant.
constexpr std::uint32_t kSequenceStep = 1032;

const crdt::ScalarValue* scalar_of(const crdt::Value& value) {
  return std::get_if<crdt::ScalarValue>(&value.content);
}

// A numeric value as a signed number: floats truncated and saturated, NaN 0.
std::optional<std::int64_t> signed_number(const crdt::Value& value) {
  const crdt::ScalarValue* s = scalar_of(value);
  if (!s) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(s)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(s)) {
    // Saturated rather than wrapped, so a huge value never reads as negative.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(*u, std::numeric_limits<std::int64_t>::max()));
  }
  if (const auto* c = std::get_if<crdt::Counter>(s)) return c->value;
  if (const auto* t = std::get_if<crdt::Timestamp>(s)) return t->millis;
  if (const auto* d = std::get_if<double>(s)) {
    // NaN compares false with both bounds below, so without this test it would reach the cast.
    if (std::isnan(*d)) return 0;
    // The bounds are -2^63 and 2^63, which a double holds exactly, while 2^63-1 is not
    // representable; hence >= below. Casting a double outside the range of int64 is undefined
    // behaviour, so both ends return early.
    if (*d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (*d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

// A numeric value as an unsigned number: floats clamped to 0..2^64-1.
std::optional<std::uint64_t> unsigned_number(const crdt::Value& value) {
  const crdt::ScalarValue* s = scalar_of(value);
  if (!s) return std::nullopt;
  if (const auto* u = std::get_if<std::uint64_t>(s)) return *u;
  // Signed integers convert modulo 2^64, so an int64 of -1 reads as 2^64-1, whereas a double of -1
  // reads as 0 below.
  if (const auto* i = std::get_if<std::int64_t>(s)) return static_cast<std::uint64_t>(*i);
  if (const auto* c = std::get_if<crdt::Counter>(s)) return static_cast<std::uint64_t>(c->value);
  if (const auto* t = std::get_if<crdt::Timestamp>(s)) return static_cast<std::uint64_t>(t->millis);
  if (const auto* d = std::get_if<double>(s)) {
    if (std::isnan(*d) || *d <= 0) return 0;
    if (*d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

// True when `a` ranks strictly above `b` among concurrent completion records.
bool ranks_above(const RecordedTransition& a, const RecordedTransition& b) {
  const Transition& x = a.transition;
  const Transition& y = b.transition;
  // The tests run from most to least decisive, and each is reached only on a tie in those before
  // it. A record without due_at beats one that has it, then a cancelled one beats one that is not.
  if (x.due_at.has_value() != y.due_at.has_value()) return !x.due_at.has_value();
  if (x.cancelled != y.cancelled) return x.cancelled;
  // Both records have due_at or both lack it by now, so testing x alone makes it valid to read y.
  // The completed_at pair below works the same way.
  if (x.due_at && *x.due_at != *y.due_at) return *x.due_at > *y.due_at;
  if (x.completed_at.has_value() != y.completed_at.has_value()) return x.completed_at.has_value();
  if (x.completed_at && *x.completed_at != *y.completed_at) return *x.completed_at > *y.completed_at;
  // The operation counter settles what is left. With equal counters neither record ranks above the
  // other, and transition keeps the one it met first.
  return a.counter > b.counter;
}

// The winning value of a field (as optional_field reads it), viewed rather
// than copied; null when absent. `scratch` must outlive the result.
const crdt::Entry* winner(State state, const Location& at, std::string_view field,
                          std::vector<crdt::Entry>& scratch) {
  auto values = state.view(at.object, at.key(field), scratch);
  // Relies on the view listing the winning entry last; a change in that order would change which
  // value readers see.
  return values.empty() ? nullptr : &values.back();
}

}  // namespace

Result<void> write_task(crdt::Transaction& tx, const Location& at, const Draft& draft,
                                            std::string_view schedule_json, std::int64_t created_at) {
  // The first failing put ends the write. Fields already put stay in the transaction, as nothing
  // is undone here.
  if (auto r = at.put(tx, "title", draft.title); !r) return r;
  if (auto r = at.put(tx, "description", draft.description); !r) return r;
  if (auto r = at.put(tx, "schedule", std::string(schedule_json)); !r) return r;
  // The value goes in as a signed 64-bit integer, the only type that the field check accepts for
  // "created_at".
  return at.put(tx, "created_at", created_at);
}

// Decodes the concurrent records one by one and keeps the highest by ranks_above. A single
// undecodable value fails the whole read, even if another record would have won. No record at all
// gives an empty optional, not an error.
Result<std::optional<RecordedTransition>> transition(State state, const Location& at,
                                                                         std::int64_t due) {
  std::optional<RecordedTransition> best;
  std::vector<crdt::Entry> scratch;
  for (const crdt::Entry& entry : state.view(at.object, at.key("c:" + std::to_string(due)), scratch)) {
    auto record = decode<Transition>(entry.value);
    if (!record) return pass(std::move(record));
    // The counter breaks ties and becomes the completion order in read_task, so a record without a
    // real one is refused.
    if (entry.id.counter == 0) return fail(kInvalidCompletionOperation);
    RecordedTransition candidate{std::move(*record), entry.id.counter};
    if (!best || ranks_above(candidate, *best)) best = std::move(candidate);
  }
  return best;
}

Result<std::optional<Receipt>> receipt(State state, const Location& at,
                                                           std::string_view key) {
  std::optional<Receipt> merged;
  std::vector<crdt::Entry> scratch;
  for (const crdt::Entry& entry : state.view(at.object, at.key(key), scratch)) {
    auto r = decode<Receipt>(entry.value);
    if (!r) return pass(std::move(r));
    if (!merged) {
      merged = *r;
    } else {
      // The two maxima are independent: receipts with sequence 5 at 200 and sequence 9 at 100
      // merge to sequence 9 at 200, a pair that neither value held. The result does not depend on
      // the order of the entries.
      merged->sequence = std::max(merged->sequence, r->sequence);
      merged->at = std::max(merged->at, r->at);
    }
  }
  return merged;
}

Result<std::vector<std::string>> deletion_keys(State state, const Location& at) {
  std::vector<std::string> out;
  // Tombstone names end in ids that are not known beforehand, so the keys of the object are
  // scanned. A key that cannot be split fails the read even if it would belong to another
  // occurrence.
  for (const std::string& key : state.keys(at.object)) {
    auto split = occurrence_key(key);
    if (!split) return pass(std::move(split));
    if (split->first != at.occurrence) continue;
    if (split->second.starts_with("deleted:") || split->second.starts_with("moved:")) {
      out.push_back(std::move(split->second));
    }
  }
  return out;
}

Result<DeletionKinds> active_deletion_kinds(State state, const Location& at) {
  auto keys = deletion_keys(state, at);
  if (!keys) return pass(std::move(keys));
  DeletionKinds kinds;
  for (const std::string& key : *keys) {
    // The marker's name is "restored:" plus the complete tombstone key, for example
    // "restored:deleted:{id}", so a restoration cancels that one tombstone and leaves others in
    // force.
    auto restored = flag(state, at, "restored:" + key);
    if (!restored) return pass(std::move(restored));
    if (*restored) continue;
    // Returns a fresh value, so a move seen earlier in the scan is dropped: with both kinds open
    // the answer is deleted only.
    if (key.starts_with("deleted:")) return DeletionKinds{false, true};
    kinds.moved = true;
  }
  return kinds;
}

Result<bool> deleted(State state, const Location& at) {
  auto keys = deletion_keys(state, at);
  if (!keys) return pass(std::move(keys));
  for (const std::string& key : *keys) {
    auto restored = flag(state, at, "restored:" + key);
    if (!restored) return pass(std::move(restored));
    // Either kind of tombstone counts, so an occurrence that was moved away is reported as deleted
    // here; active_deletion_kinds tells the two apart.
    if (!*restored) return true;
  }
  return false;
}

Result<bool> occurrence_open(State state, const Location& at) {
  auto status = optional_field(state, at, "status");
  if (!status) return pass(std::move(status));
  // A stored status decides alone, and completion records are consulted only without one.
  if (*status) {
    auto decoded = decode<Status>((*status)->value);
    if (!decoded) return pass(std::move(decoded));
    return decoded->status == TaskStatus::open;
  }
  auto stored = field(state, at, "schedule");
  if (!stored) return pass(std::move(stored));
  auto schedule = decode<Schedule>(stored->value);
  if (!schedule) return pass(std::move(schedule));
  // Only a record under the schedule's present due time closes the occurrence. With due_at 500 and
  // a lone "c:400" key, it is still open.
  auto record = transition(state, at, schedule->due_at);
  if (!record) return pass(std::move(record));
  return !record->has_value();
}

Result<bool> blocked(State state, const Location& at) {
  auto open = occurrence_open(state, at);
  if (!open) return pass(std::move(open));
  // A closed occurrence waits for nothing, and the first of a series has nothing before it.
  if (!*open || at.occurrence == 0) return false;
  // Counts down to zero without wrapping the unsigned index: from occurrence 3 the body sees 2, 1
  // and 0.
  for (std::uint32_t j = at.occurrence; j-- > 0;) {
    Location earlier{at.object, j};
    auto created = optional_field(state, earlier, "created_at");
    if (!created) return pass(std::move(created));
    // A gap ends the search: occurrences older than one without "created_at" have no say.
    if (!*created) return false;
    auto kinds = active_deletion_kinds(state, earlier);
    if (!kinds) return pass(std::move(kinds));
    // An unrestored deletion blocks whatever the status of the earlier occurrence, so this comes
    // before the open test.
    if (kinds->deleted) return true;
    auto earlier_open = occurrence_open(state, earlier);
    if (!earlier_open) return pass(std::move(earlier_open));
    // An open earlier occurrence blocks unless it was moved away. A closed or moved one lets the
    // search go on to the one before.
    if (*earlier_open && !kinds->moved) return true;
  }
  return false;
}

Result<std::int64_t> task_created_at(State state, const Location& at) {
  std::optional<std::int64_t> smallest;
  std::vector<crdt::Entry> scratch;
  for (const crdt::Entry& entry : state.view(at.object, at.key("created_at"), scratch)) {
    // Values that are not numeric are skipped instead of failing the read, so the error below
    // arises only when no numeric value is present.
    if (auto n = signed_number(entry.value)) smallest = smallest ? std::min(*smallest, *n) : *n;
  }
  if (!smallest) return fail(kInvalidTaskCreationTime);
  return *smallest;
}

Result<std::uint32_t> notification_epoch(State state, const Location& at) {
  std::uint64_t largest = 0;
  std::vector<crdt::Entry> scratch;
  for (const crdt::Entry& entry : state.view(at.object, at.key("notification_epoch"), scratch)) {
    if (auto n = unsigned_number(entry.value)) largest = std::max(largest, *n);
  }
  // The maximum is taken over 64 bits before the cut, so 4294967296 beside 7 gives 0, not 7.
  return static_cast<std::uint32_t>(largest & 0xFFFFFFFFu);
}

// Scans the delivery receipts of the occurrence across all due times, so a changed schedule cannot
// bring back a used sequence. With floor 2064 and a delivered sequence of 3096 the result is 4128.
Result<std::uint32_t> next_sequence(State state, const Location& at, std::uint32_t floor) {
  std::uint32_t base = floor;
  for (const std::string& key : state.keys(at.object)) {
    auto split = occurrence_key(key);
    if (!split) return pass(std::move(split));
    if (split->first != at.occurrence || !split->second.starts_with("d:")) continue;
    auto r = receipt(state, at, split->second);
    if (!r) return pass(std::move(r));
    if (*r) base = std::max(base, (*r)->sequence);
  }
  // Compares by subtraction because base + kSequenceStep could itself wrap. The largest base
  // accepted is 4294967295 - 1032 = 4294966263.
  if (base > std::numeric_limits<std::uint32_t>::max() - kSequenceStep) {
    return fail(kSequenceLimit);
  }
  return base + kSequenceStep;
}

// Reads and checks the fields before it builds the Task, so a failure leaves no half-filled
// result. The schedule comes first because its due_at picks the completion record and the
// receipts.
Result<Task> read_task(State state, std::string_view id, const Location& at) {
  // Views of the fields; each scratch backs the view of one field.
  std::vector<crdt::Entry> scratch, title_scratch, description_scratch;
  const crdt::Entry* stored_schedule = winner(state, at, "schedule", scratch);
  if (!stored_schedule) return fail("Missing task field: schedule");
  auto schedule = decode<Schedule>(stored_schedule->value);
  if (!schedule) return pass(std::move(schedule));

  const crdt::Entry* title = winner(state, at, "title", title_scratch);
  if (!title) return fail("Missing task field: title");
  const std::string* title_text = text_of(title->value);
  if (!title_text) return fail(kInvalidTaskTitle);

  const crdt::Entry* description = winner(state, at, "description", description_scratch);
  if (!description) return fail("Missing task field: description");
  const std::string* description_text = text_of(description->value);
  if (!description_text) return fail(kInvalidTaskDescription);

  auto created_at = task_created_at(state, at);
  if (!created_at) return pass(std::move(created_at));

  bool pinned = false;
  // The first scratch is reused from here on, so stored_schedule must not be read again. Title and
  // description have their own buffers because their text is copied only when the draft is built.
  if (const crdt::Entry* pin = winner(state, at, "pinned", scratch)) {
    auto b = bool_of(pin->value);
    if (!b) return fail(kInvalidPin);
    pinned = *b;
  }

  bool repeat_advanced = false;
  // When "advancement" is present its value decides, even if false; "advanced" is read only in its
  // absence.
  if (const crdt::Entry* advancement = winner(state, at, "advancement", scratch)) {
    auto b = bool_of(advancement->value);
    if (!b) return fail(kInvalidRepeatAdvancement);
    repeat_advanced = *b;
  } else {
    auto advanced = flag(state, at, "advanced");
    if (!advanced) return pass(std::move(advanced));
    repeat_advanced = *advanced;
  }

  // Looked up even when a status will override it, so an unreadable completion record fails the
  // read either way.
  auto record = transition(state, at, schedule->due_at);
  if (!record) return pass(std::move(record));

  std::optional<Status> status;
  std::uint64_t status_counter = 0;
  if (const crdt::Entry* stored_status = winner(state, at, "status", scratch)) {
    auto decoded = decode<Status>(stored_status->value);
    if (!decoded) return pass(std::move(decoded));
    // The counter stands in as completion order when the status carries none, so zero is refused.
    if (stored_status->id.counter == 0) return fail(kInvalidStatusOperation);
    status = *decoded;
    status_counter = stored_status->id.counter;
  }

  auto epoch = notification_epoch(state, at);
  if (!epoch) return pass(std::move(epoch));
  // The higher of the two is the cut-off for receipts below. With sequence_base 1032 and epoch
  // 2064, a receipt of sequence 1500 is left out and one of 2064 is kept.
  const std::uint32_t base = std::max(schedule->sequence_base, *epoch);

  const std::string due = std::to_string(schedule->due_at);
  auto delivered = receipt(state, at, "d:" + due);
  if (!delivered) return pass(std::move(delivered));
  auto dismissed = receipt(state, at, "x:" + due);
  if (!dismissed) return pass(std::move(dismissed));

  std::optional<std::int64_t> last_sent;
  std::vector<std::string> key_scratch;
  // Covers deliveries for any due time and ignores the cut-off, so last_sent survives a reschedule
  // or a new epoch.
  for (const std::string& key : state.key_view(at.object, key_scratch)) {
    auto split = occurrence_key(key);
    if (!split) return pass(std::move(split));
    if (split->first != at.occurrence || !split->second.starts_with("d:")) continue;
    auto r = receipt(state, at, split->second);
    if (!r) return pass(std::move(r));
    if (*r) last_sent = last_sent ? std::max(*last_sent, (*r)->at) : (*r)->at;
  }

  Task task;
  task.id = std::string(id);
  task.draft = Draft{*title_text,        *description_text, schedule->due_at,
                     schedule->timezone, schedule->repeat,  schedule->alarm};
  task.anchor_due = schedule->anchor_due;
  task.recurrence_due = schedule->recurrence_due;
  task.created_at = *created_at;
  task.pinned = pinned;
  task.repeat_advanced = repeat_advanced;
  // Status and completion record are never mixed: if a status exists, the record contributes
  // nothing. A completion order is set only together with a completion time.
  if (status) {
    task.completed = status->status != TaskStatus::open;
    task.cancelled = status->status == TaskStatus::cancelled;
    task.completed_at = status->at;
    if (task.completed_at) task.completion_order = status->order.value_or(status_counter);
  } else if (*record) {
    task.completed = true;
    task.cancelled = (*record)->transition.cancelled;
    task.completed_at = (*record)->transition.completed_at;
    if (task.completed_at) task.completion_order = (*record)->counter;
  }
  task.notification.sequence_base = base;
  if (*delivered && (*delivered)->sequence >= base) task.notification.delivered = *delivered;
  if (*dismissed && (*dismissed)->sequence >= base) task.notification.dismissed = *dismissed;
  task.notification.last_sent = last_sent;
  return task;
}

Result<void> require_successor(State state, const Location& at) {
  auto transferred = flag(state, at, "transferred");
  if (!transferred) return pass(std::move(transferred));
  auto advanced = flag(state, at, "advanced");
  if (!advanced) return pass(std::move(advanced));
  // A transferred occurrence that was not advanced needs no successor here. With neither flag the
  // check fails, and with "advanced" set the next occurrence must exist, transferred or not.
  if (*transferred && !*advanced) return {};
  std::string_view implicit = kImplicitRecurringTaskHistoryNot;
  if (!*advanced) return fail(implicit);
  // Only the presence of the field is tested here; its type and range are checked when that key is
  // visited.
  auto next = optional_field(state, Location{at.object, at.occurrence + 1}, "created_at");
  if (!next) return pass(std::move(next));
  if (!*next) return fail(implicit);
  return {};
}

Result<AlarmMode> draft_alarm(const crdt::Value& value) {
  const std::string* text = text_of(value);
  // A value that is not text and an unknown name both end in the same error.
  std::optional<AlarmMode> alarm = text ? alarm_from_name(*text) : std::nullopt;
  if (!alarm) return fail(kInvalidDraftAlarmMode);
  return *alarm;
}

Result<Repeat> draft_repeat(const crdt::Value& value) {
  const std::string* text = text_of(value);
  std::optional<Repeat> repeat = text ? repeat_from_name(*text) : std::nullopt;
  if (!repeat) return fail(kInvalidDraftRecurrence);
  return *repeat;
}

Result<void> validate_local_date(std::string_view text) {
  if (text.empty()) return {};
  std::string_view unreadable = kInvalidDraftDate;
  // The length picks both the accepted form and the message, so a malformed date with a time
  // reports the date-time error.
  if (text.size() == 16 || text.size() == 19) {
    unreadable = kInvalidDraftDateTime;
  } else if (text.size() != 10) {
    return fail(unreadable);
  }
  // Digits and separators in fixed places: "%Y-%m-%d", then "T%H:%M", then ":%S".
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  // The shorter forms are prefixes of kShape, and the length test above keeps the index within its
  // 19 characters.
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // A digit must stand exactly where the shape has 'd', and any other character must equal the
    // separator. After this loop number() can subtract '0' without a further test.
    if ((kShape[i] == 'd') != digit || (!digit && text[i] != kShape[i])) return fail(unreadable);
  }
  auto number = [&](std::size_t pos, std::size_t len) {
    unsigned n = 0;
    for (std::size_t i = pos; i < pos + len; ++i) n = n * 10 + static_cast<unsigned>(text[i] - '0');
    return n;
  };
  date::year_month_day day{date::year(static_cast<int>(number(0, 4))), date::month(number(5, 2)),
                           date::day(number(8, 2))};
  // Refuses days that the calendar lacks, such as 29 February in a common year. Seconds stop at
  // 59, so a leap second is refused.
  bool valid = day.ok();
  if (text.size() >= 16) valid = valid && number(11, 2) < 24 && number(14, 2) < 60;
  if (text.size() == 19) valid = valid && number(17, 2) < 60;
  if (!valid) return fail(unreadable);
  int year = static_cast<int>(day.year());
  // Tested last so that a real date in the year 1969 or 2200 gets the range message instead of the
  // unreadable one.
  if (year < 1970 || year > 2199) return fail(messages::kDateRange);
  return {};
}

bool canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Hyphens belong at these four places and nowhere else. Version and variant digits are not
    // looked at.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

Result<void> validate_shared_draft(const SharedDraft& draft) {
  if (!valid_base_id(draft.id)) return fail(identity_error(draft.id, "Invalid draft ID"));
  if (!canonical_uuid(draft.listId)) return fail(kListUuid);
  // The byte limits match those in draft_field of the document check; keep them equal, or a draft
  // accepted here could be refused once stored.
  if (auto r = validate_text(draft.title, 512, true); !r) return r;
  if (auto r = validate_text(draft.description, 8192, true); !r) return r;
  if (auto r = validate_text(draft.transcript, 8192, true); !r) return r;
  return validate_local_date(draft.due);
}

}  // namespace orvel::document
