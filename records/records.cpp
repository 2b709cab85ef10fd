/*
 * Converts the application's records between C++ structs and JSON, and checks the text and dates
 * of a draft. On the way in, `from_json` and `parse` share one reader per record: it visits the
 * members, stores each by field index, then names the first required key that was not given. On
 * the way out, `to_json` writes text with keys in a fixed order, and `to_value` builds a tree.
 * Enumerations travel as words, and their name tables serve both directions. Field tables, switch
 * cases and lists of required indices all count the same positions, so a change to one needs the
 * others.
 */
#include "records/records.h"

#include <array>

#include <unicode/uchar.h>

#include "base/utf8.h"
#include "records/calendar.h"
#include "records/messages.h"
#include "records/object_reader.h"
#include "records/text.h"
#include "base/fail.h"

namespace orvel {
namespace {

using json::Value;

// ---- Reading ----

using json::Context;
using json::FieldResult;
using json::Shape;
using json::assign;
using json::read_bool;
using json::read_i64;
using json::read_optional;
using json::read_string;
using json::read_u32;
using json::read_u64;
using Error = std::unexpected<std::string>;

// Accepts an enumerator as a plain word, "weekly", or as an object with that word as its one key
// and null as its value, {"weekly": null}. The place of the word in `names` is cast to the enum,
// so the table must follow the numbering of the enumerators: "weekly" is at index 3 of
// `repeat_names` and becomes the Repeat with value 3.
template <typename E, std::size_t N>
Result<E> read_enum(const Value& v, const std::array<std::string_view, N>& names,
                                        std::string_view type) {
  auto lookup = [&](const std::string& n) -> Result<E> {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == n) return static_cast<E>(i);
    // The sentence lists the accepted words, taken from the same table as the search.
    return Error(str_cat("unknown variant `", n, "`, expected ", json::expected_names(names)));
  };
  if (v.is_string()) return lookup(v.get_ref<const std::string&>());
  // An object with no key or with two or more falls through to the type error at the end.
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    // The word is looked up before its value is checked, so {"often": 1} is reported as an unknown
    // variant and not as a wrong value.
    auto e = lookup(it.key());
    if (!e) return e;
    if (!it.value().is_null()) return Error(json::invalid_type(it.value(), "unit variant"));
    return e;
  }
  return Error(json::invalid_type(v, str_cat("enum ", type)));
}

// Order is meaning in these three tables: reading casts an index to the enum and `name` uses the
// enum as an index. A new word goes where its enumerator's number puts it.
constexpr std::array<std::string_view, 6> repeat_names = {"none",   "hourly",  "daily",
                                                          "weekly", "monthly", "yearly"};
constexpr std::array<std::string_view, 2> alarm_names = {"off", "on"};
constexpr std::array<std::string_view, 3> status_names = {"open", "completed", "cancelled"};

Result<Repeat> repeat_field(const Value& v) {
  return read_enum<Repeat>(v, repeat_names, "Repeat");
}
Result<AlarmMode> alarm_field(const Value& v) {
  return read_enum<AlarmMode>(v, alarm_names, "AlarmMode");
}

// ---- Record readers ----

constexpr std::array<std::string_view, 2> receipt_fields = {"sequence", "at"};
// The last number is the shortest array accepted. Here it equals the field count, so an array must
// hold both values, sequence first.
constexpr Shape receipt_shape{"struct Receipt", receipt_fields, 2};

// The pattern that the readers for fixed shapes below follow: fill a fresh record through
// `read_fields`, then ask `require` for the keys an object may have left out. On failure the
// half-filled record is dropped and the caller gets only the sentence.
Result<Receipt> read_receipt(const Context& ctx, const Value& v) {
  Receipt r;
  std::vector<bool> present;
  auto ok = json::read_fields(ctx, v, receipt_shape, present,
                              [&](std::size_t i, const Value& f) -> FieldResult {
                                if (i == 0) return assign(r.sequence, read_u32(f));
                                return assign(r.at, read_i64(f));
                              });
  // The sentence already carries its place from `read_fields`, so it is passed on as it is.
  if (!ok) return Error(std::move(ok.error()));
  // Matters for the object form. An array that passed the length check has given both fields
  // already.
  if (auto m = json::require(ctx, v, receipt_shape, present, {0, 1}); !m)
    return Error(std::move(m.error()));
  return r;
}

Result<std::optional<Receipt>> read_optional_receipt(const Context& ctx,
                                                                         const Value& v) {
  // Passes `ctx` along, so that a fault inside the receipt is placed in the same text as the
  // record around it.
  return read_optional<Receipt>(v, [&](const Value& f) { return read_receipt(ctx, f); });
}

constexpr std::array<std::string_view, 4> notification_fields = {"delivered", "dismissed",
                                                                 "last_sent", "sequence_base"};
constexpr Shape notification_shape{"struct NotificationState", notification_fields, 4};

// Reads the delivery state kept with a task. The two receipts are records of their own, which is
// why they are handled unlike the plain numbers beside them.
Result<NotificationState> read_notification(const Context& ctx,
                                                                const Value& v) {
  NotificationState n;
  std::vector<bool> present;
  auto ok = json::read_fields(
      ctx, v, notification_shape, present, [&](std::size_t i, const Value& f) -> FieldResult {
        switch (i) {
          // `nested` is for a reader that has placed its own error; `assign` is for a plain value,
          // whose error still needs the member's position. Swapping them would place a sentence
          // twice or not at all.
          case 0: return json::nested(read_optional_receipt(ctx, f), n.delivered);
          case 1: return json::nested(read_optional_receipt(ctx, f), n.dismissed);
          case 2: return assign(n.last_sent, read_optional<std::int64_t>(f, read_i64));
          default: return assign(n.sequence_base, read_u32(f));
        }
      });
  if (!ok) return Error(std::move(ok.error()));
  // Only sequence_base must be given in the object form. The receipts and last_sent may be left
  // out and then keep what a fresh NotificationState holds. The array form has no such gaps, as it
  // needs all 4 elements.
  if (auto m = json::require(ctx, v, notification_shape, present, {3}); !m)
    return Error(std::move(m.error()));
  return n;
}

constexpr std::array<std::string_view, 7> schedule_fields = {
    "due_at", "timezone", "repeat", "anchor_due", "recurrence_due", "sequence_base", "alarm"};
// An array may stop after sequence_base, so alarm is the one field it can leave out.
// recurrence_due still needs its slot, since sequence_base comes after it.
constexpr Shape schedule_shape{"struct Schedule", schedule_fields, 6};

// Reads the current form of a schedule. It checks types and ranges only; whether the timezone
// exists or the date is supported is not looked at here.
Result<Schedule> read_schedule(const Context& ctx, const Value& v) {
  Schedule s;
  std::vector<bool> present;
  auto ok = json::read_fields(
      ctx, v, schedule_shape, present, [&](std::size_t i, const Value& f) -> FieldResult {
        switch (i) {
          case 0: return assign(s.due_at, read_i64(f));
          case 1: return assign(s.timezone, read_string(f));
          case 2: return assign(s.repeat, repeat_field(f));
          case 3: return assign(s.anchor_due, read_i64(f));
          case 4: return assign(s.recurrence_due, read_optional<std::int64_t>(f, read_i64));
          case 5: return assign(s.sequence_base, read_u32(f));
          // Index 6, alarm. `read_fields` passes no index beyond the field table, so the default
          // stands for the last field in each of these switches.
          default: return assign(s.alarm, alarm_field(f));
        }
      });
  if (!ok) return Error(std::move(ok.error()));
  // Leaves out index 4, recurrence_due, and index 6, alarm. Schedule::to_json omits the first when
  // it is empty, so requiring it would make such output unreadable.
  if (auto m = json::require(ctx, v, schedule_shape, present, {0, 1, 2, 3, 5}); !m)
    return Error(std::move(m.error()));
  return s;
}

constexpr std::array<std::string_view, 6> reminder_fields = {"task_id", "expected_due", "sequence",
                                                             "at",      "title",        "body"};
constexpr Shape reminder_shape{"struct Reminder", reminder_fields, 6};

// Reads a reminder, in which every field is needed in both forms.
Result<Reminder> read_reminder(const Context& ctx, const Value& v) {
  Reminder r;
  std::vector<bool> present;
  auto ok = json::read_fields(
      ctx, v, reminder_shape, present, [&](std::size_t i, const Value& f) -> FieldResult {
        switch (i) {
          case 0: return assign(r.task_id, read_string(f));
          case 1: return assign(r.expected_due, read_i64(f));
          case 2: return assign(r.sequence, read_u32(f));
          case 3: return assign(r.at, read_i64(f));
          case 4: return assign(r.title, read_string(f));
          default: return assign(r.body, read_string(f));
        }
      });
  if (!ok) return Error(std::move(ok.error()));
  // In the object form the lowest missing index is named: with both at and body absent, the
  // sentence is about `at`.
  if (auto m = json::require(ctx, v, reminder_shape, present, {0, 1, 2, 3, 4, 5}); !m)
    return Error(std::move(m.error()));
  return r;
}

constexpr std::array<std::string_view, 3> status_fields = {"status", "at", "order"};
// The array form needs all 3 slots, while the object form below needs only status.
constexpr Shape status_shape{"struct Status", status_fields, 3};

// Reads a task's status with its optional time and order number.
Result<document::Status> read_status(const Context& ctx, const Value& v) {
  document::Status s;
  std::vector<bool> present;
  auto ok = json::read_fields(
      ctx, v, status_shape, present, [&](std::size_t i, const Value& f) -> FieldResult {
        switch (i) {
          case 0: return assign(s.status, read_task_status(f));
          // Signed for the time, unsigned for the order: a negative `at` can be read, a negative
          // `order` cannot.
          case 1: return assign(s.at, read_optional<std::int64_t>(f, read_i64));
          default: return assign(s.order, read_optional<std::uint64_t>(f, read_u64));
        }
      });
  if (!ok) return Error(std::move(ok.error()));
  // An object such as {"status": "open"} is enough; at and order stay as a fresh Status has them.
  if (auto m = json::require(ctx, v, status_shape, present, {0}); !m)
    return Error(std::move(m.error()));
  return s;
}

constexpr std::array<std::string_view, 5> transition_fields = {"due_at", "repeat", "periods",
                                                               "completed_at", "cancelled"};
// The shortest array is due_at, repeat, periods; completed_at and cancelled may be left off the
// end.
constexpr Shape transition_shape{"struct Transition", transition_fields, 3};

// Reads one transition. In the array form due_at needs its slot to keep the later values in place,
// but in the object form the key can be absent.
Result<document::Transition> read_transition(const Context& ctx,
                                                                 const Value& v) {
  document::Transition t;
  std::vector<bool> present;
  auto ok = json::read_fields(
      ctx, v, transition_shape, present, [&](std::size_t i, const Value& f) -> FieldResult {
        switch (i) {
          case 0: return assign(t.due_at, read_optional<std::int64_t>(f, read_i64));
          case 1: return assign(t.repeat, repeat_field(f));
          case 2: return assign(t.periods, read_u32(f));
          case 3: return assign(t.completed_at, read_optional<std::int64_t>(f, read_i64));
          default: return assign(t.cancelled, read_bool(f));
        }
      });
  if (!ok) return Error(std::move(ok.error()));
  // Index 0 is missing from the list on purpose of the object form: {"repeat": "daily", "periods":
  // 1} is a full record.
  if (auto m = json::require(ctx, v, transition_shape, present, {1, 2}); !m)
    return Error(std::move(m.error()));
  return t;
}

// Task keys, read from the object form only.
enum TaskKey {
  // Values count from 0 in the order of `task_keys`, because `read_task` casts the index of a key
  // straight to a TaskKey. k_due_at is 3, and "due_at" is the entry at index 3. k_count stays
  // last, as it gives the table its size.
  k_id, k_title, k_description, k_due_at, k_timezone, k_repeat, k_alarm, k_pinned, k_completed,
  k_cancelled, k_repeat_advanced, k_completed_at, k_completion_order, k_created_at,
  k_notification, k_anchor_due, k_recurrence_due, k_count
};
// Too many names would not compile, but too few would leave empty entries at the end, so add the
// name and the enumerator together.
constexpr std::array<std::string_view, k_count> task_keys = {
    "id",        "title",           "description",  "due_at",           "timezone",
    "repeat",    "alarm",           "pinned",       "completed",        "cancelled",
    "repeat_advanced", "completed_at", "completion_order", "created_at", "notification",
    "anchor_due", "recurrence_due"};

// Stores one member of a task. The keys of the draft stand flat beside the task's own in JSON, and
// it is here that title to alarm are routed into `t.draft`.
FieldResult read_task_key(const Context& ctx, TaskKey k, const Value& f, Task& t) {
  switch (k) {
    case k_id: return assign(t.id, read_string(f));
    case k_title: return assign(t.draft.title, read_string(f));
    case k_description: return assign(t.draft.description, read_string(f));
    case k_due_at: return assign(t.draft.due_at, read_i64(f));
    case k_timezone: return assign(t.draft.timezone, read_string(f));
    case k_repeat: return assign(t.draft.repeat, repeat_field(f));
    case k_alarm: return assign(t.draft.alarm, alarm_field(f));
    case k_pinned: return assign(t.pinned, read_bool(f));
    case k_completed: return assign(t.completed, read_bool(f));
    case k_cancelled: return assign(t.cancelled, read_bool(f));
    case k_repeat_advanced: return assign(t.repeat_advanced, read_bool(f));
    case k_completed_at: return assign(t.completed_at, read_optional<std::int64_t>(f, read_i64));
    case k_completion_order:
      return assign(t.completion_order, read_optional<std::uint64_t>(f, read_u64));
    case k_created_at: return assign(t.created_at, read_i64(f));
    // The notification reader places its own errors, so this one case goes through `nested`.
    case k_notification: return json::nested(read_notification(ctx, f), t.notification);
    case k_anchor_due: return assign(t.anchor_due, read_optional<std::int64_t>(f, read_i64));
    case k_recurrence_due:
      return assign(t.recurrence_due, read_optional<std::int64_t>(f, read_i64));
    // Not reached from `read_task`, as the visitor passes only indices of listed keys. Naming it
    // in place of a default lets a compiler warn when a new key has no case.
    case k_count: break;
  }
  return {};
}

// Tasks differ from the other records here: foreign keys are skipped, not refused, and there is no
// Shape, so an array is a type error.
constexpr json::ObjectRules task_rules = json::record_rules("struct Task", task_keys, json::UnknownKeys::skip);

Result<Task> read_task(const Context& ctx, const Value& v) {
  Task t;
  // Unknown keys never make a task unreadable.
  json::ObjectReader r(v, task_rules, ctx);
  // A bad member ends the visit, and `require` then does nothing, so a wrong value is reported
  // ahead of a missing key.
  r.each([&](std::size_t k, const Value& f) { return read_task_key(ctx, static_cast<TaskKey>(k), f, t); });
  // Missing keys are reported in this order, not in field order.
  r.require({k_id, k_completed, k_created_at, k_title, k_description, k_due_at, k_timezone, k_repeat});
  // Collects whichever failed first: the value not being an object, a member, or a missing key.
  // Keys outside the required list, such as pinned or notification, may be absent and leave the
  // fresh Task's values.
  if (auto ok = r.finish(); !ok) return Error(std::move(ok.error()));
  return t;
}

constexpr std::array<std::string_view, 12> shared_draft_fields = {
    "id",     "listId", "title",    "description", "transcript",   "due",
    "repeat", "alarm",  "manualDue", "manualDescription", "manualRepeat", "manualAlarm"};
// These keys are spelled in camel case, unlike those of the other records, and must match
// SharedDraft::to_value letter for letter.
constexpr Shape shared_draft_shape{"struct SharedDraft", shared_draft_fields, 12};

Result<SharedDraft> read_shared_draft(const Context& ctx, const Value& v) {
  // Only the object form: nothing produces the array form of a shared draft.
  if (!v.is_object())
    return Error(ctx.at_value(json::invalid_type(v, shared_draft_shape.name), v));
  // From here the value is known to be an object, so `read_fields` takes its object path.
  SharedDraft d;
  std::vector<bool> present;
  auto ok = json::read_fields(
      ctx, v, shared_draft_shape, present, [&](std::size_t i, const Value& f) -> FieldResult {
        switch (i) {
          case 0: return assign(d.id, read_string(f));
          case 1: return assign(d.listId, read_string(f));
          case 2: return assign(d.title, read_string(f));
          case 3: return assign(d.description, read_string(f));
          case 4: return assign(d.transcript, read_string(f));
          // due is read as a string here, not as a number like due_at elsewhere, and is stored
          // without being interpreted.
          case 5: return assign(d.due, read_string(f));
          case 6: return assign(d.repeat, repeat_field(f));
          case 7: return assign(d.alarm, alarm_field(f));
          case 8: return assign(d.manualDue, read_bool(f));
          case 9: return assign(d.manualDescription, read_bool(f));
          case 10: return assign(d.manualRepeat, read_bool(f));
          default: return assign(d.manualAlarm, read_bool(f));
        }
      });
  if (!ok) return Error(std::move(ok.error()));
  // Indices 9 to 11, manualDescription, manualRepeat and manualAlarm, may be missing; manualDue at
  // index 8 may not.
  if (auto m = json::require(ctx, v, shared_draft_shape, present, {0, 1, 2, 3, 4, 5, 6, 7, 8}); !m)
    return Error(std::move(m.error()));
  return d;
}

// ---- Writing ----

void write_receipt(json::Writer& w, const Receipt& r) {
  w.begin_object().key("sequence").unsigned_integer(r.sequence).key("at").integer(r.at).end_object();
}

// An absent receipt is written as null, so its key stays in the output.
void write_optional_receipt(json::Writer& w, const std::optional<Receipt>& r) {
  if (r) write_receipt(w, *r);
  else w.null();
}

// The caller writes the key or opens the context; this writes one whole object, which lets
// Task::to_json place it as a member and NotificationState::to_json use it as the full text.
void write_notification(json::Writer& w, const NotificationState& n) {
  w.begin_object().key("delivered");
  write_optional_receipt(w, n.delivered);
  w.key("dismissed");
  write_optional_receipt(w, n.dismissed);
  w.key("last_sent").optional_integer(n.last_sent);
  w.key("sequence_base").unsigned_integer(n.sequence_base);
  w.end_object();
}

// Writes members only, without braces, so the caller must have an object open. Draft::to_json uses
// it for a whole object, and Task::to_json to put the same keys between id and pinned.
void write_draft_fields(json::Writer& w, const Draft& d) {
  w.key("title").string(d.title);
  w.key("description").string(d.description);
  w.key("due_at").integer(d.due_at);
  w.key("timezone").string(d.timezone);
  w.key("repeat").string(name(d.repeat));
  w.key("alarm").string(name(d.alarm));
}

// True for empty text or text made up of Unicode white space, which takes in U+00A0 and U+3000 as
// well as the ASCII space. Text that does not decode counts as not blank.
bool blank(std::string_view text) {
  std::size_t pos = 0;
  char32_t c;
  while (pos < text.size()) {
    if (!crdt::decode_utf8(text, pos, c)) return false;
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
  }
  return true;
}

}  // namespace

// ---- Enumerations ----

std::string_view name(Repeat value) { return repeat_names[static_cast<std::size_t>(value)]; }
// The value is used as an index with no range check, so it must be one of the declared
// enumerators. The returned view points at a literal and does not expire.
std::string_view name(AlarmMode value) { return alarm_names[static_cast<std::size_t>(value)]; }
std::string_view name(TaskStatus value) { return status_names[static_cast<std::size_t>(value)]; }

namespace {
// The search behind the three functions below, for callers that hold a bare word and want no error
// sentence. It is case-sensitive: "daily" is found, "Daily" gives none.
template <typename E, std::size_t N>
std::optional<E> from_name(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}
}  // namespace

std::optional<Repeat> repeat_from_name(std::string_view text) {
  return from_name<Repeat>(text, repeat_names);
}
std::optional<AlarmMode> alarm_from_name(std::string_view text) {
  return from_name<AlarmMode>(text, alarm_names);
}
std::optional<TaskStatus> status_from_name(std::string_view text) {
  return from_name<TaskStatus>(text, status_names);
}

// Makes the reader available outside this namespace. The legacy schedule reads its repeat through
// it and so takes the same words and the same two forms.
Result<Repeat> read_repeat(const json::Value& value) {
  return repeat_field(value);
}
Result<AlarmMode> read_alarm(const json::Value& value) {
  return alarm_field(value);
}
// `read_status` calls this for the status field, so a task status is read by one rule wherever it
// appears.
Result<TaskStatus> read_task_status(const json::Value& value) {
  return read_enum<TaskStatus>(value, status_names, "TaskStatus");
}

// ---- Text ----

Result<void> validate_text(std::string_view text, std::uint64_t max_bytes,
                                               bool multiline) {
  // The limit counts bytes, not characters: 300 letters of two bytes each are 600 bytes and fail a
  // limit of 512. Testing it first also bounds the loop below.
  if (text.size() > max_bytes) return Error(str_cat("Text must be at most ", max_bytes, " bytes."));
  std::size_t pos = 0;
  // `decode_utf8` moves `pos` past each character it reads. Empty text skips the loop and is
  // accepted.
  while (pos < text.size()) {
    char32_t c;
    // Malformed bytes could hide anything; refuse them rather than guess.
    if (!crdt::decode_utf8(text, pos, c)) return Error(messages::kTextMustValidUTF8);
    // Tests the decoded character, not the raw bytes. U+00C9 is stored as C3 89, and its second
    // byte lies between 0x80 and 0x9F, yet the character is 0xC9 and passes.
    bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    // With `multiline` false even a tab is refused; with it true, these three pass and the rest of
    // the control characters still fail.
    if (control && !(multiline && (c == '\t' || c == '\n' || c == '\r')))
      return Error(messages::kTextContainsUnsupportedControlCharacter);
  }
  return {};
}

// ---- Draft ----

Result<void> Draft::validate() const {
  // Checks run in a set order and the first failure is returned, so a draft with a bad title and a
  // bad date hears about the title. Passing true lets a title hold tabs and line breaks.
  if (auto r = validate_text(title, 512, true); !r) return r;
  // Comes after `validate_text`, so the title is known to decode and `blank` judges it by its
  // characters alone.
  if (blank(title)) return Error(std::string(messages::kEnterTitle));
  if (auto r = validate_text(description, 8192, true); !r) return r;
  // Only success or failure of the two calendar checks is used; the draft itself is not changed.
  if (auto r = calendar::timestamp(due_at); !r) return Error(std::move(r.error()));
  if (auto r = calendar::timezone(timezone); !r) return Error(std::move(r.error()));
  return {};
}

std::string Draft::to_json() const {
  json::Writer w;
  w.begin_object();
  write_draft_fields(w, *this);
  w.end_object();
  // `take` is called on the moved writer, so `w` must not be used after this.
  return std::move(w).take();
}

// ---- Schedule and notification records ----

std::string Receipt::to_json() const {
  json::Writer w;
  write_receipt(w, *this);
  return std::move(w).take();
}
// Reads a tree that is already parsed, with a default Context, whereas `parse` goes through
// `read_text` and can place errors in the text. Both run the same reader, so they accept the same
// values. The pairs below work in the same way.
Result<Receipt> Receipt::from_json(const json::Value& value) {
  return read_receipt(Context(), value);
}
Result<Receipt> Receipt::parse(std::string_view text) {
  return json::read_text(text, read_receipt);
}

std::string NotificationState::to_json() const {
  json::Writer w;
  write_notification(w, *this);
  return std::move(w).take();
}
Result<NotificationState> NotificationState::from_json(const json::Value& value) {
  return read_notification(Context(), value);
}
Result<NotificationState> NotificationState::parse(std::string_view text) {
  return json::read_text(text, read_notification);
}

// Starts a schedule afresh: the anchor is the draft's own due time, so due_at 1000 gives
// anchor_due 1000, the sequence begins at 0 and there is no separate recurrence time. The draft is
// not validated here.
Schedule Schedule::from_draft(const Draft& draft) {
  return Schedule{
      .due_at = draft.due_at,
      .timezone = draft.timezone,
      .repeat = draft.repeat,
      .anchor_due = draft.due_at,
      .recurrence_due = std::nullopt,
      .sequence_base = 0,
      .alarm = draft.alarm,
  };
}

std::string Schedule::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("due_at").integer(due_at);
  w.key("timezone").string(timezone);
  w.key("repeat").string(name(repeat));
  w.key("anchor_due").integer(anchor_due);
  // Left out when empty, not written as null; `read_schedule` does not require the key.
  if (recurrence_due) w.key("recurrence_due").integer(*recurrence_due);
  w.key("sequence_base").unsigned_integer(sequence_base);
  w.key("alarm").string(name(alarm));
  w.end_object();
  return std::move(w).take();
}
Result<Schedule> Schedule::from_json(const json::Value& value) {
  return read_schedule(Context(), value);
}
Result<Schedule> Schedule::parse(std::string_view text) {
  return json::read_text(text, read_schedule);
}

// Writes all six keys, which is what `read_reminder` requires.
std::string Reminder::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("task_id").string(task_id);
  w.key("expected_due").integer(expected_due);
  w.key("sequence").unsigned_integer(sequence);
  w.key("at").integer(at);
  w.key("title").string(title);
  w.key("body").string(body);
  w.end_object();
  return std::move(w).take();
}
json::Value Reminder::to_value() const {
  // Each inner list is a pair that starts with a string, which makes the value an object and not
  // an array. The keys repeat those of `to_json` by hand, so keep the two alike.
  return json::Value{{"task_id", task_id}, {"expected_due", expected_due}, {"sequence", sequence},
                     {"at", at},           {"title", title},               {"body", body}};
}
Result<Reminder> Reminder::from_json(const json::Value& value) {
  return read_reminder(Context(), value);
}
Result<Reminder> Reminder::parse(std::string_view text) {
  return json::read_text(text, read_reminder);
}

namespace document {

// at and order are written even when empty, so the three keys are always there for a reader of the
// output.
std::string Status::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("status").string(name(status));
  w.key("at").optional_integer(at);
  w.key("order").optional_integer(order);
  w.end_object();
  return std::move(w).take();
}
Result<Status> Status::from_json(const json::Value& value) {
  return read_status(Context(), value);
}
Result<Status> Status::parse(std::string_view text) {
  return json::read_text(text, read_status);
}

// Keys follow `transition_fields`. An empty due_at or completed_at keeps its key, and cancelled is
// written even when false.
std::string Transition::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("due_at").optional_integer(due_at);
  w.key("repeat").string(name(repeat));
  w.key("periods").unsigned_integer(periods);
  w.key("completed_at").optional_integer(completed_at);
  w.key("cancelled").boolean(cancelled);
  w.end_object();
  return std::move(w).take();
}
Result<Transition> Transition::from_json(const json::Value& value) {
  return read_transition(Context(), value);
}
Result<Transition> Transition::parse(std::string_view text) {
  return json::read_text(text, read_transition);
}

}  // namespace document

// ---- Task ----

bool Task::same_content(const Task& a, const Task& b) {
  // Leaves out `notification`, so two tasks that differ only in what was delivered, dismissed or
  // last sent have the same content. The members are listed by hand: a new one is ignored until it
  // is added here.
  return a.id == b.id && a.draft == b.draft && a.pinned == b.pinned && a.completed == b.completed &&
         a.cancelled == b.cancelled && a.repeat_advanced == b.repeat_advanced &&
         a.completed_at == b.completed_at && a.completion_order == b.completion_order &&
         a.anchor_due == b.anchor_due && a.recurrence_due == b.recurrence_due &&
         a.created_at == b.created_at;
}

// Writes the draft's fields flat among the task's own, where `read_task_key` expects them; there
// is no "draft" key.
std::string Task::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("id").string(id);
  write_draft_fields(w, draft);
  w.key("pinned").boolean(pinned);
  w.key("completed").boolean(completed);
  w.key("cancelled").boolean(cancelled);
  w.key("repeat_advanced").boolean(repeat_advanced);
  w.key("completed_at").optional_integer(completed_at);
  w.key("completion_order").optional_integer(completion_order);
  w.key("created_at").integer(created_at);
  w.key("notification");
  write_notification(w, notification);
  // Written as null when empty, so this key is always present.
  w.key("anchor_due").optional_integer(anchor_due);
  // Unlike every other optional field, left out rather than null.
  if (recurrence_due) w.key("recurrence_due").integer(*recurrence_due);
  w.end_object();
  return std::move(w).take();
}
Result<Task> Task::from_json(const json::Value& value) {
  return read_task(Context(), value);
}
Result<Task> Task::parse(std::string_view text) {
  return json::read_text(text, read_task);
}

// No task becomes the JSON word null, so the result is valid JSON either way.
std::string to_json(const std::optional<Task>& task) { return task ? task->to_json() : "null"; }

// ---- Shared drafts ----

json::Value SharedDraft::to_value() const {
  // repeat and alarm are stored as their words, not as numbers, since `repeat_field` and
  // `alarm_field` read words. All twelve keys are given, including the three manual flags that
  // reading lets be absent.
  return json::Value{{"id", id},
                     {"listId", listId},
                     {"title", title},
                     {"description", description},
                     {"transcript", transcript},
                     {"due", due},
                     {"repeat", name(repeat)},
                     {"alarm", name(alarm)},
                     {"manualDue", manualDue},
                     {"manualDescription", manualDescription},
                     {"manualRepeat", manualRepeat},
                     {"manualAlarm", manualAlarm}};
}
Result<SharedDraft> SharedDraft::from_json(const json::Value& value) {
  return read_shared_draft(Context(), value);
}
Result<SharedDraft> SharedDraft::parse(std::string_view text) {
  return json::read_text(text, read_shared_draft);
}

json::Value DraftConflict::to_value() const {
  // Starts as an object, so a conflict without fields gives {} and not null.
  json::Value f = json::Value::object();
  // Each field name becomes a key, with its alternatives as the value.
  for (const auto& [field, alternatives] : fields) f[field] = json::Value(alternatives);
  return json::Value{{"id", id}, {"listId", listId}, {"fields", std::move(f)}};
}

json::Value to_value(const std::vector<SharedDraft>& drafts) {
  // Starts as an array, so an empty list gives [] and not null. Order is kept.
  json::Value out = json::Value::array();
  for (const auto& d : drafts) out.push_back(d.to_value());
  return out;
}

json::Value to_value(const std::vector<DraftConflict>& conflicts) {
  // An array from the start here too, for the case of no conflicts.
  json::Value out = json::Value::array();
  for (const auto& c : conflicts) out.push_back(c.to_value());
  return out;
}

}  // namespace orvel
