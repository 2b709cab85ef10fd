/*
 * Decides whether a document keeps its field and cross-field rules, and counts its contents
 * against the size limits. Both validate overloads and revalidate end in check_listed, which first
 * identifies each series object and runs ObjectCheck over its keys, then reads each task and
 * checks it against its predecessor and receipts. They work on contents read beforehand, where
 * contents[n] must belong to series[n] and tasks must follow the order of the objects. census_of
 * and recount keep totals per series, so that a change needs only the touched series counted
 * again.
 */
#include "list/document_validate.h"

#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <variant>

#include "list/document_tasks.h"
#include "list/messages.h"
#include "list/internal/task_fields.h"
#include "records/calendar.h"
#include "records/legacy_schedule.h"
#include "records/messages.h"
#include "records/records.h"
#include "base/fail.h"
#include "records/unicode.h"

namespace orvel::document {
namespace {

using Check = Result<void>;

// "draft:title" is not listed because identity uses its presence to recognise a draft. The other
// manual flags are accepted by draft_field but may be absent.
constexpr std::array<std::string_view, 6> kRequiredDraftFields = {
    "draft:description", "draft:transcript", "draft:due", "draft:repeat", "draft:alarm", "draft:manualDue"};

// Runs the calendar conversion for its error alone and drops the converted value; timezone below
// does the same.
Check timestamp(std::int64_t seconds) {
  auto t = calendar::timestamp(seconds);
  if (!t) return pass(std::move(t));
  return {};
}

Check timezone(std::string_view name) {
  auto z = calendar::timezone(name);
  if (!z) return pass(std::move(z));
  return {};
}

// An empty result from bool_of compares unequal to true, so a value that is not a boolean counts
// as not true.
bool is_true(const crdt::Value& value) { return bool_of(value) == true; }

// Accepts upper-case digits too, unlike canonical_uuid.
bool hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// "deleted:{id}" or "moved:{id}" with a valid base id.
bool tombstone_name(std::string_view name) {
  // Splits at the first colon, so any later colon is part of the id and is left to valid_base_id.
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view kind = name.substr(0, colon);
  return (kind == "deleted" || kind == "moved") && valid_base_id(name.substr(colon + 1));
}

// One series object under check.
class ObjectCheck {
 public:
  // The caller decides whether the object is a draft. The occurrence under check is not passed
  // here: key() sets it anew for each key.
  ObjectCheck(State state, const crdt::ObjId& object, bool is_draft)
      : state_(state), object_(object), is_draft_(is_draft) {}

  // `values` are the key's concurrent values.
  Check key(const std::string& key, const std::vector<crdt::Entry>& values) {
    auto split = occurrence_key(key);
    if (!split) return pass(std::move(split));
    // Must be set before the checks below, since has_created_at and the value checks read the
    // occurrence from at_.
    at_ = Location{object_, split->first};
    const std::string& name = split->second;
    if (values.size() > kMaxFieldValues) return fail(kTaskHasTooManyConcurrent);
    // Occurrence 0 is exempt because a draft may have no "created_at" yet; identity covers that
    // case for the object as a whole.
    if (at_.occurrence != 0 && !has_created_at()) return fail(kMissingOccurrenceIdentity);
    // Concurrent values must all pass, not just the winner, because readers such as transition and
    // receipt decode all of them.
    for (const crdt::Entry& entry : values) {
      if (auto ok = value(name, entry.value); !ok) return ok;
    }
    return {};
  }

 private:
  bool has_created_at() const { return state_.get(object_, at_.key("created_at")).has_value(); }

  // Routes by name: draft fields of occurrence 0 first, then the field table. History fields and
  // names that the table lacks go to other_field, which tells them apart by prefix and refuses the
  // rest.
  Check value(const std::string& name, const crdt::Value& v) {
    if (at_.occurrence == 0 && name.starts_with("draft:")) return draft_field(name, v);
    const TaskField* field = task_field(name);
    if (field && field->kind == FieldKind::draft_flag) return draft_flag(name, v);
    if (field && field->kind != FieldKind::history) return plain_field(*field, v);
    return other_field(name, v);
  }

  Check draft_field(const std::string& name, const crdt::Value& v) {
    if (!is_draft_) return fail(kMissingDraftIdentity);
    auto text_field = [&](std::uint64_t max) -> Check {
      const std::string* text = text_of(v);
      if (!text) return fail(kInvalidDraftText);
      return validate_text(*text, max, true);
    };
    if (name == "draft:title") return text_field(512);
    if (name == "draft:description" || name == "draft:transcript") return text_field(8192);
    if (name == "draft:due") {
      const std::string* text = text_of(v);
      if (!text) return fail(kInvalidDraftDateField);
      return validate_local_date(*text);
    }
    if (name == "draft:repeat") {
      auto r = draft_repeat(v);
      if (!r) return pass(std::move(r));
      return {};
    }
    if (name == "draft:alarm") {
      auto a = draft_alarm(v);
      if (!a) return pass(std::move(a));
      return {};
    }
    if (name == "draft:manualDue" || name == "draft:manualDescription" || name == "draft:manualRepeat" ||
        name == "draft:manualAlarm") {
      // Either boolean will do. A value that is not a boolean leaves the branch and meets the same
      // error as an unknown name.
      if (bool_of(v)) return {};
    }
    return fail(kUnexpectedInvalidDraftField);
  }

  Check draft_flag(const std::string& name, const crdt::Value& v) {
    // These flags have meaning only on occurrence 0 and only as true. A "published" flag that
    // misses either condition is refused by other_field, as its name has no colon.
    if (at_.occurrence != 0 || !is_true(v)) return other_field(name, v);
    if (name == "published") {
      if (!is_draft_) return fail(kPublishedDraftMustRetainDraft);
      // Publishing leaves draft and task in one object, so both identities must be there.
      if (!has_created_at()) return fail(kPublishedDraftMustRetainTask);
      return {};
    }
    if (!is_draft_) return fail(kDiscardedDraftMustRetainDraft);
    return {};
  }

  // Works through the names one at a time, and whatever matches none is treated as
  // notification_epoch. A new plain field in the table therefore needs its own branch ahead of
  // that last step.
  Check plain_field(const TaskField& field, const crdt::Value& v) {
    const std::string_view name = field.name;
    if (field.kind == FieldKind::text) {
      const std::string* text = text_of(v);
      if (!text) return fail(kInvalidTaskTextField);
      if (auto ok = validate_text(*text, field.max_bytes, true); !ok) return ok;
      // The title alone must have something left after trimming; the other text fields have no
      // such rule here.
      if (name == "title" && unicode::trim(*text).empty()) return fail(messages::kEnterTitle);
      return {};
    }
    if (name == "pinned") {
      if (!bool_of(v) || !has_created_at()) return fail(kInvalidPin);
      return {};
    }
    if (name == "status") {
      auto status = decode<Status>(v);
      if (!status) return pass(std::move(status));
      if (status->status == TaskStatus::open) {
        // An open status may carry neither a completion time nor an order. A closed one may lack
        // the time, but if present it must be in range.
        if (status->at || status->order) return fail(kOpenTaskCannotHaveCompletion);
        return {};
      }
      return status->at ? timestamp(*status->at) : Check{};
    }
    if (name == "schedule") {
      auto schedule = decode<Schedule>(v);
      if (!schedule) return pass(std::move(schedule));
      if (auto ok = timezone(schedule->timezone); !ok) return ok;
      if (auto ok = timestamp(schedule->due_at); !ok) return ok;
      if (auto ok = timestamp(schedule->anchor_due); !ok) return ok;
      return schedule->recurrence_due ? timestamp(*schedule->recurrence_due) : Check{};
    }
    if (name == "created_at") {
      const auto* scalar = std::get_if<crdt::ScalarValue>(&v.content);
      // Stricter than task_created_at, which reads other numeric types as well: an unsigned 5 is
      // refused here.
      const std::int64_t* n = scalar ? std::get_if<std::int64_t>(scalar) : nullptr;
      if (!n) return fail(kInvalidCreationTimeType);
      return timestamp(*n);
    }
    if (name == "advanced") {
      // The name holds no colon, so other_field ends in the unexpected-field error. A stored false
      // is refused just like a value of the wrong type.
      if (!is_true(v)) return other_field(name, v);
      return require_successor(state_, at_);
    }
    if (name == "advancement") {
      auto b = bool_of(v);
      if (!b) return other_field(name, v);
      // Unlike "advanced", this field may be false, and then no successor is asked for.
      return *b ? require_successor(state_, at_) : Check{};
    }
    if (name == "transferred") {
      // The marker needs "created_at" in the same occurrence; failing that, it is refused as an
      // unexpected field.
      if (is_true(v) && has_created_at()) return {};
      return other_field(name, v);
    }
    if (name == "legacy_schedule") return legacy_schedule(v);
    // notification_epoch
    const auto* scalar = std::get_if<crdt::ScalarValue>(&v.content);
    const std::uint64_t* n = scalar ? std::get_if<std::uint64_t>(scalar) : nullptr;
    // Values up to 4294967295 pass, so for an accepted field the 32-bit cut in notification_epoch
    // drops nothing.
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return fail(kInvalidNotificationGeneration);
    return {};
  }

  Check legacy_schedule(const crdt::Value& v) {
    auto legacy = decode<LegacySchedule>(v);
    if (!legacy) return pass(std::move(legacy));
    // Called only to learn whether the alarm value is acceptable; the result is not kept.
    if (auto alarm = legacy_alarm(legacy->alarm); !alarm) return pass(std::move(alarm));
    // The two deadlines come together or not at all, alarm and escalate exclude each other, and a
    // deadline may equal the due time but not precede it: due 100 with deadline 100 passes, 99
    // does not.
    bool sound = has_created_at() && !(legacy->alarm && legacy->escalate) &&
                 legacy->deadline_at.has_value() == legacy->anchor_deadline.has_value() &&
                 !(legacy->deadline_at && *legacy->deadline_at < legacy->due_at);
    if (!sound) return fail(kInvalidHistoricalReminderSchedule);
    if (auto ok = timezone(legacy->timezone); !ok) return ok;
    if (auto ok = timestamp(legacy->due_at); !ok) return ok;
    if (auto ok = timestamp(legacy->anchor_due); !ok) return ok;
    if (legacy->deadline_at) {
      if (auto ok = timestamp(*legacy->deadline_at); !ok) return ok;
    }
    return legacy->anchor_deadline ? timestamp(*legacy->anchor_deadline) : Check{};
  }

  // Tombstones, restorations and history keys; anything else is refused.
  Check other_field(std::string_view name, const crdt::Value& v) {
    if (name.starts_with("deleted:") || name.starts_with("moved:")) {
      const std::string* text = text_of(v);
      if (!text) return fail(kInvalidDeletionSnapshot);
      // The name must carry a valid base id and the value must be exactly 64 hexadecimal digits.
      if (!tombstone_name(name) || !hex64(*text)) return fail(kInvalidDeletionHistory);
      return {};
    }
    if (name.starts_with("restored:")) {
      // Cuts off the 9 characters of "restored:" and expects a complete tombstone name behind
      // them. Whether that tombstone exists in the object is not asked.
      if (!is_true(v) || !tombstone_name(std::string_view(name).substr(9))) {
        return fail(kInvalidRestorationHistory);
      }
      return {};
    }
    return history_field(name, v);
  }

  // Checks the due time in the key before the value, so a badly formed key is refused whatever it
  // holds.
  Check history_field(std::string_view name, const crdt::Value& v) {
    auto colon = name.find(':');
    if (colon == std::string::npos) return fail(kUnexpectedTaskField);
    std::string_view kind = std::string_view(name).substr(0, colon);
    std::string_view number = std::string_view(name).substr(colon + 1);

    std::string_view digits = number;
    bool negative = false;
    // A plus sign is stripped because from_chars does not take one. Such a key still fails later,
    // when the number is compared with its printed form.
    if (digits.starts_with('+') || digits.starts_with('-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    bool numeric = !digits.empty();
    for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
    std::int64_t due = 0;
    if (numeric) {
      // Parse with the sign so that the most negative value reads too.
      std::string_view signed_digits = negative ? number : digits;
      auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), due);
      // A number too large for 64 bits sets ec, so it counts as not numeric instead of being cut
      // short.
      numeric = ec == std::errc() && end == signed_digits.data() + signed_digits.size();
    }
    if (!numeric) return fail(kInvalidOccurrenceKey);
    if (auto ok = timestamp(due); !ok) return ok;
    // One due time must have one spelling, since readers build the key with to_string. "c:007",
    // "c:+7" and "c:-0" are refused, as they print back as 7, 7 and 0.
    if (number != std::to_string(due)) return fail(kInvalidOccurrenceKey);
    if (kind.size() != 1) return fail(kUnexpectedTaskField);

    if (kind == "c") {
      auto record = decode<Transition>(v);
      if (!record) return pass(std::move(record));
      if (record->completed_at) {
        if (auto ok = timestamp(*record->completed_at); !ok) return ok;
      }
      if (record->due_at) {
        if (auto ok = timestamp(*record->due_at); !ok) return ok;
        // A record with a due time moves a repeat on, so it needs a real repeat, exactly one
        // period and no cancellation, and then a successor must back it.
        if (record->repeat == Repeat::none || record->periods != 1 || record->cancelled) {
          return fail(kRepeatMustMoveForwardsSupported);
        }
        return require_successor(state_, at_);
      }
      // Without a due time the record closes the occurrence for good, so it may name neither a
      // repeat nor any periods.
      if (record->repeat != Repeat::none || record->periods != 0) {
        return fail(kCompletedTaskCannotHaveNext);
      }
      return {};
    }
    if (kind == "d" || kind == "x") {
      auto r = decode<Receipt>(v);
      if (!r) return pass(std::move(r));
      // Only the time is checked here; how delivered and dismissed sequences relate is checked
      // once the whole task is read.
      return timestamp(r->at);
    }
    return fail(kUnexpectedTaskField);
  }

  State state_;
  crdt::ObjId object_;
  bool is_draft_;
  Location at_;
};

// Draft, task or transfer-only; anything else is refused.
Check identity(State state, const crdt::ObjId& object, std::span<const std::string> keys, bool has_metadata,
               bool& is_draft) {
  // The presence of "draft:title" alone makes a draft, even beside a "created_at". The result is
  // set before any failure can return.
  is_draft = state.get(object, "draft:title").has_value();
  if (is_draft) {
    if (!has_metadata) return fail(kDraftWithoutList);
    for (std::string_view key : kRequiredDraftFields) {
      if (!state.get(object, key)) return fail("Missing task field: " + std::string(key));
    }
    return {};
  }
  if (state.get(object, "created_at")) return {};
  for (const std::string& key : keys) {
    // 12 is the length of "/transferred". The match looks at the key's suffix only, and its value
    // is judged later by the field checks.
    if (key.size() >= 12 && key.ends_with("/transferred")) return {};
  }
  return fail(kMissingTaskDraft);
}

}  // namespace

// Runs the key checks without identity, so the caller must know whether the object is a draft.
// Values are fetched key by key from the state.
Check check_fields(State state, const crdt::ObjId& object, bool is_draft) {
  ObjectCheck check(state, object, is_draft);
  for (const std::string& key : state.keys(object)) {
    if (auto ok = check.key(key, state.get_all(object, key)); !ok) return ok;
  }
  return {};
}

namespace {

// Files `task` among `live` by its occurrence's state; false when that
// cannot be read.
bool keep_live(State state, const Location& at, Task task, LiveTasks& live) {
  auto gone = deleted(state, at);
  if (!gone) return false;
  // A deleted task goes into neither list, yet it counts as handled, so the lists stay usable.
  if (*gone) return true;
  auto waiting = blocked(state, at);
  if (!waiting) return false;
  (*waiting ? live.waiting : live.current).push_back(std::move(task));
  return true;
}

// Everything after the listing of objects and tasks.
// Each object was read from the library once; the field checks and the task
// reader ask that copy.
Check check_listed(const crdt::Document& doc, bool has_metadata, std::span<const SeriesObject> series,
                   std::span<const TaskObject> tasks, std::span<const ObjectContents> contents,
                   std::optional<LiveTasks>* live = nullptr) {
  std::size_t fields = 0;
  for (std::size_t n = 0; n < series.size(); ++n) {
    const SeriesObject& s = series[n];
    const ObjectContents& c = contents[n];
    fields += c.keys.size();
    // The running total is tested before the object's keys are checked, so an oversized document
    // stops early.
    if (fields > kMaxFields) return fail(kDocumentExceedsFieldLimit);
    const State state(doc, c);
    bool is_draft = false;
    if (auto ok = identity(state, s.object, c.keys, has_metadata, is_draft); !ok) {
      return pass(std::move(ok));
    }
    ObjectCheck check(state, s.object, is_draft);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      if (auto ok = check.key(c.keys[i], c.values[i]); !ok) return ok;
    }
  }

  // Tasks come in the order of their objects.
  bool keep = live != nullptr;
  // Starts from empty lists, so nothing from an earlier run remains.
  if (keep) live->emplace().current.reserve(tasks.size());
  // Cursor into contents that only moves forward, which is why tasks must follow the order of the
  // objects: tasks of objects 0, 0 and 2 put it at 0, 0 and 2. If it runs off the end, the task is
  // read from the document itself.
  std::size_t held = 0;
  for (const TaskObject& t : tasks) {
    while (held < contents.size() && !(contents[held].object == t.location.object)) ++held;
    const State doc_state = held < contents.size() ? State(doc, contents[held]) : State(doc);
    auto task = read_task(doc_state, t.id, t.location);
    if (!task) return pass(std::move(task));
    if (auto ok = task->draft.validate(); !ok) return pass(std::move(ok));
    if (auto ok = timestamp(task->created_at); !ok) return pass(std::move(ok));
    // A later occurrence must have been reached from the one just before it: occurrence 3 asks
    // occurrence 2 for either flag. Older ones are examined when their own tasks come up.
    if (t.location.occurrence != 0) {
      Location previous{t.location.object, t.location.occurrence - 1};
      auto advanced = flag(doc_state, previous, "advanced");
      if (!advanced) return pass(std::move(advanced));
      auto transferred = flag(doc_state, previous, "transferred");
      if (!transferred) return pass(std::move(transferred));
      if (!*advanced && !*transferred) return fail(kRecurringOccurrenceMissingParent);
    }
    const NotificationState& n = task->notification;
    // A dismissal needs a delivery of at least its sequence: 5 against 5 passes, a dismissal of 6
    // does not. read_task has already left out receipts under the cut-off, so stale ones play no
    // part.
    if (n.dismissed && !(n.delivered && n.delivered->sequence >= n.dismissed->sequence)) {
      return fail(kDismissalHasNoMatchingDelivery);
    }
    // The task is moved away, so this must stay the last use of it and of n. After one failure no
    // more tasks are filed, but the checks continue.
    if (keep) keep = keep_live(doc_state, t.location, std::move(*task), **live);
  }
  // The lists are all or nothing: if one task could not be filed, the caller gets none, while the
  // document still passes.
  if (live && !keep) live->reset();
  return {};
}

}  // namespace

// Lists and reads everything from the document itself. The contents are read once and shared by
// the task listing and the checks. The task order is returned only if the checks succeed.
Result<std::optional<TaskOrder>> validate(const crdt::Document& doc) {
  auto meta = metadata(doc);
  if (!meta) return pass(std::move(meta));
  std::optional<TaskOrder> order = read_task_order(doc);
  auto series = series_objects(doc);
  if (!series) return pass(std::move(series));
  const std::vector<ObjectContents> contents = read_contents(doc, *series);
  auto tasks = task_objects(*series, contents);
  if (!tasks) return pass(std::move(tasks));
  if (auto ok = check_listed(doc, meta->has_value(), *series, *tasks, contents); !ok) {
    return pass(std::move(ok));
  }
  return order;
}

// Takes lists that the caller already holds, so they must describe this same document; only
// metadata and task order are read again here.
Result<std::optional<TaskOrder>> validate(const crdt::Document& doc,
                                                              std::span<const SeriesObject> series,
                                                              std::span<const TaskObject> tasks,
                                                              std::span<const ObjectContents> contents,
                                                              std::optional<LiveTasks>* live) {
  auto meta = metadata(doc);
  if (!meta) return pass(std::move(meta));
  std::optional<TaskOrder> order = read_task_order(doc);
  if (auto ok = check_listed(doc, meta->has_value(), series, tasks, contents, live); !ok) {
    return pass(std::move(ok));
  }
  return order;
}

namespace {

Census::Series count(const ObjectContents& contents) {
  // Starts at one task for the object itself, then adds one for each later occurrence with
  // "created_at": such fields in occurrences 0, 1 and 2 give 3. Keys that cannot be split add no
  // task, but still count as fields.
  Census::Series out{contents.keys.size(), 1};
  for (const std::string& key : contents.keys) {
    auto split = occurrence_key(key);
    if (split && split->first != 0 && split->second == "created_at") ++out.tasks;
  }
  return out;
}

}  // namespace

Census census_of(const crdt::Document& doc, std::span<const SeriesObject> series,
                 std::span<const ObjectContents> contents) {
  Census out;
  auto meta = metadata(doc);
  // Metadata that cannot be read counts as absent here instead of raising an error.
  out.has_metadata = meta && meta->has_value();
  for (std::size_t n = 0; n < series.size(); ++n) {
    const Census::Series c = count(contents[n]);
    out.fields += c.fields;
    out.tasks += c.tasks;
    out.series.emplace(series[n].id, c);
  }
  return out;
}

// Works on a copy, takes out the old counts of touched series and adds the new ones: 100 fields
// with a series going from 10 to 12 give 102. A series passed in must be among the touched ids or
// new to the census, or it would be counted twice.
std::optional<Census> recount(const crdt::Document& doc, const Census& before,
                              std::span<const std::string> touched, std::span<const SeriesObject> series,
                              std::span<const ObjectContents> contents) {
  // The census does not hold the number of root entries, so it is taken from the document.
  if (doc.keys(crdt::kRoot).size() > kMaxRootEntries) return std::nullopt;
  Census after = before;
  for (const std::string& id : touched) {
    auto old = after.series.find(id);
    // An id unknown to the census is a new series with nothing to subtract. A touched series
    // missing from the new list simply stays removed.
    if (old == after.series.end()) continue;
    after.fields -= old->second.fields;
    after.tasks -= old->second.tasks;
    after.series.erase(old);
  }
  for (std::size_t n = 0; n < series.size(); ++n) {
    const Census::Series c = count(contents[n]);
    after.fields += c.fields;
    after.tasks += c.tasks;
    after.series.emplace(series[n].id, c);
  }
  // Limits are tested after the new counts are in, so a change that removes as much as it adds can
  // still pass at the limit.
  if (after.fields > kMaxFields || after.tasks > kMaxTasks) return std::nullopt;
  return after;
}

bool revalidate(const crdt::Document& doc, const Census& census, std::span<const SeriesObject> series,
                std::span<const TaskObject> tasks, std::span<const ObjectContents> contents) {
  auto meta = metadata(doc);
  // A draft is valid only beside metadata, so its appearance or loss could affect series that are
  // not in the lists; the short check then gives up.
  if (!meta || meta->has_value() != census.has_metadata) return false;
  // Covers only the series and tasks passed in, and its field limit sees only those; the total for
  // the whole document comes from recount. The reason for a failure is reduced to false.
  return check_listed(doc, census.has_metadata, series, tasks, contents).has_value();
}

}  // namespace orvel::document
