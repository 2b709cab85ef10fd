/*
 * Carries out the changes to tasks in a list document: creating, editing, finishing, deleting,
 * restoring and moving them, and recording their reminders. `apply` picks the operation, which
 * reads the stored task, compares it with what the caller last saw, and works out its values
 * before opening a transaction. Deletion adds a tombstone holding a fingerprint of the task, and
 * restoring answers that tombstone with a "restored:" key once the fingerprint still matches.
 * Occurrences of a repeating task share one root object and differ by occurrence number. Changes
 * of schedule or status also renumber the notifications, which lets reminders planned earlier be
 * recognised as stale.
 */
#include "tasks/task_ops.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "records/calendar.h"
#include "records/json.h"
#include "records/legacy_schedule.h"
#include "records/recurrence.h"
#include "base/fail.h"
#include "records/schedule.h"
#include "records/text.h"
#include "tasks/messages.h"
#include "tasks/internal/subtasks.h"

namespace orvel::document {
namespace {

// Least distance between the numbering a moved task brings along and the one it gets when an
// earlier copy is revived in the destination.
constexpr std::uint32_t kSequenceStep = 1032;

// Uses the calendar conversion only for its verdict on the range; the converted value is dropped.
Result<void> check_time(std::int64_t seconds) {
  auto t = calendar::timestamp(seconds);
  if (!t) return pass(std::move(t));
  return {};
}

// 16 random bytes as 32 lowercase hexadecimal digits: new task ids and
// tombstone tokens.
std::string random_token() {
  // `sodium_init` returns 0 the first time, 1 when already initialised and a negative value on
  // failure. The static runs it once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no random source: no id can be made safely
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  return crdt::to_hex(bytes);
}

// The status a task's flags stand for.
TaskStatus status_of(const Task& task) {
  // Tested first because a cancelled task also has `completed` set; the other order would report
  // it as completed.
  if (task.cancelled) return TaskStatus::cancelled;
  return task.completed ? TaskStatus::completed : TaskStatus::open;
}

// The task's finishing, kept when its due time moves.
Status kept_status(const Task& task) {
  // Needed because a finishing may be stored only in the transition under "c:" and the due time,
  // where a task with a new due time no longer points.
  return Status{status_of(task), task.completed_at, task.completion_order};
}


// The open tombstone keys of the location, in key order.
Result<std::vector<std::string>> open_tombstones(State state, const Location& at) {
  auto keys = deletion_keys(state, at);
  if (!keys) return pass(std::move(keys));
  std::vector<std::string> open;
  // Tombstones stay in the document for good as far as restoring goes: "deleted:ab" is open until
  // "restored:deleted:ab" is true.
  for (std::string& key : *keys) {
    auto restored = flag(state, at, "restored:" + key);
    if (!restored) return pass(std::move(restored));
    if (!*restored) open.push_back(std::move(key));
  }
  return open;
}

Result<Schedule> stored_schedule(State state, const Location& at) {
  auto stored = optional_field(state, at, "schedule");
  if (!stored) return pass(std::move(stored));
  // A missing schedule is a failure, not an empty result, because the callers derive a new
  // schedule or the next occurrence from it.
  if (!*stored) return fail("Missing task field: schedule");
  return decode<Schedule>((*stored)->value);
}

// ---- Operations of apply ----

Result<std::optional<Task>> create(Document& doc, const op::Create& c, std::int64_t now) {
  // Validation comes before the id is drawn and the object made, so a refused draft leaves nothing
  // behind.
  if (auto ok = c.draft.validate(); !ok) return pass(std::move(ok));
  const std::string id = random_token();
  const std::string schedule = json(Schedule::from_draft(c.draft));
  // A new task is occurrence 0 of its root. Completing a repeating one later writes occurrence 1
  // into the same object.
  auto made = doc.with_root(id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    return write_task(tx, Location{obj, 0}, c.draft, schedule, now);
  });
  if (!made) return pass(std::move(made));
  // Reads the task back, so the caller gets what the document now holds rather than an echo of the
  // draft.
  return task(doc, id);
}

// Merges three versions: `base` is what the editor opened, `draft` what it became, and the stored
// task what other devices made of it meanwhile.
Result<std::optional<Task>> update(Document& doc, const op::Update& u) {
  if (auto ok = u.base.validate(); !ok) return pass(std::move(ok));
  if (auto ok = u.draft.validate(); !ok) return pass(std::move(ok));
  // Finds the task only while its due time equals the base's. That is why the due time is missing
  // from the conflict test below.
  auto found = current(doc, u.id, u.base.due_at);
  if (!found) return pass(std::move(found));
  if (!*found) return fail(std::string(kReopenDetails));
  const Task& now = (*found)->task;
  const Location at = (*found)->location;
  const Draft& base = u.base;
  const Draft& edit = u.draft;
  const Draft& cur = now.draft;

  if (conflicting(base.title, edit.title, cur.title) ||
      conflicting(base.description, edit.description, cur.description) ||
      conflicting(base.timezone, edit.timezone, cur.timezone) ||
      conflicting(name(base.repeat), name(edit.repeat), name(cur.repeat)) ||
      conflicting(name(base.alarm), name(edit.alarm), name(cur.alarm))) {
    return fail(std::string(kReviewFields));
  }

  // A field the person left alone takes the stored value. With base title "A", edit "A" and stored
  // "B" the result is "B"; edit "C" would have been refused above.
  Draft merged = edit;
  if (edit.title == base.title) merged.title = cur.title;
  if (edit.description == base.description) merged.description = cur.description;
  if (edit.due_at == base.due_at) merged.due_at = cur.due_at;
  if (edit.timezone == base.timezone) merged.timezone = cur.timezone;
  if (edit.repeat == base.repeat) merged.repeat = cur.repeat;
  if (edit.alarm == base.alarm) merged.alarm = cur.alarm;
  // Each side may be valid while their mixture is not, so the merged draft is validated as well.
  if (auto ok = merged.validate(); !ok) return pass(std::move(ok));

  const bool title = merged.title != cur.title;
  const bool description = merged.description != cur.description;
  const bool timing = merged.due_at != cur.due_at || merged.timezone != cur.timezone || merged.repeat != cur.repeat;
  const bool schedule_changed = timing || merged.alarm != cur.alarm;
  // Returning here also avoids renumbering the notifications for an edit that changes nothing.
  if (!title && !description && !schedule_changed) return std::nullopt;

  Schedule next = Schedule::from_draft(merged);
  auto stored = field(doc.crdt(), at, "schedule");
  if (!stored) return pass(std::move(stored));
  auto old = decode<Schedule>(stored->value);
  if (!old) return pass(std::move(old));
  // A change of alarm alone must not disturb the recurrence, so the stored anchor and the due time
  // before any postponement are carried over. New timing starts from what the draft gives.
  if (!timing) {
    next.anchor_due = old->anchor_due;
    next.recurrence_due = old->recurrence_due;
  }
  // The same number goes into the schedule and "notification_epoch" below. Reminders numbered
  // under the task's base are refused by `deliver_planned` and ignored by
  // `complete_from_reminder`.
  if (schedule_changed) {
    auto sequence = next_sequence(doc.crdt(), at, now.notification.sequence_base);
    if (!sequence) return pass(std::move(sequence));
    next.sequence_base = *sequence;
  }
  std::optional<Status> status;
  // Transitions are keyed by due time, so a finished task that gets a new one needs its finishing
  // written out as a status.
  if (now.completed && merged.due_at != cur.due_at) status = kept_status(now);

  // Writes only the fields that differ, which leaves concurrent edits of the others without a
  // competing value.
  return mutate(doc, u.id, [&](crdt::Transaction& tx) -> Result<void> {
    if (title) {
      if (auto r = at.put(tx, "title", merged.title); !r) return r;
    }
    if (description) {
      if (auto r = at.put(tx, "description", merged.description); !r) return r;
    }
    if (schedule_changed) {
      if (auto r = at.put(tx, "schedule", json(next)); !r) return r;
      if (auto r = at.put(tx, "notification_epoch", std::uint64_t{next.sequence_base}); !r) return r;
    }
    if (status) {
      if (auto r = at.put(tx, "status", json(*status)); !r) return r;
    }
    return {};
  });
}

Result<std::optional<Task>> set_reminder(Document& doc, const op::SetReminder& s) {
  if (auto ok = check_time(s.due); !ok) return pass(std::move(ok));
  auto found = current(doc, s.id, s.expected_due);
  if (!found) return pass(std::move(found));
  if (!*found) return fail(std::string(kChooseReminderAgain));
  const Task& now = (*found)->task;
  const Location at = (*found)->location;
  // The same time again is no change and must not renumber the reminders.
  if (now.draft.due_at == s.due) return std::nullopt;
  auto schedule = stored_schedule(doc.crdt(), at);
  if (!schedule) return pass(std::move(schedule));
  // Remembers where the occurrence belongs in its series. Moved from 1000 to 1300 it stores 1000,
  // and a second move to 1600 still keeps 1000. It must run before `due_at` is overwritten.
  if (schedule->repeat != Repeat::none) schedule->recurrence_due = schedule->recurrence_due.value_or(schedule->due_at);
  schedule->due_at = s.due;
  auto sequence = next_sequence(doc.crdt(), at, now.notification.sequence_base);
  if (!sequence) return pass(std::move(sequence));
  schedule->sequence_base = *sequence;
  std::optional<Status> status;
  // The due time is known to differ here, so a finished task always needs its status written out.
  if (now.completed) status = kept_status(now);
  return mutate(doc, s.id, [&](crdt::Transaction& tx) -> Result<void> {
    if (auto r = at.put(tx, "schedule", json(*schedule)); !r) return r;
    if (auto r = at.put(tx, "notification_epoch", std::uint64_t{schedule->sequence_base}); !r) return r;
    if (status) return at.put(tx, "status", json(*status));
    return {};
  });
}

Result<std::optional<Task>> complete_from_reminder(Document& doc,
                                                                       const op::CompleteFromReminder& c,
                                                                       std::int64_t now) {
  auto found = current(doc, c.id, c.expected_due);
  if (!found) return pass(std::move(found));
  // An answer to a reminder can arrive late. A task that is gone, blocked or due at another time
  // is left alone without an error.
  if (!*found) return std::nullopt;
  const Task& task = (*found)->task;
  // `completed` also covers cancelled tasks. With a base of 40, an answer numbered 39 belongs to
  // an earlier schedule and is ignored.
  if (task.completed || task.draft.alarm == AlarmMode::off || c.sequence < task.notification.sequence_base) {
    return std::nullopt;
  }
  return set_status(doc, c.id, TaskStatus::completed, now);
}

Result<std::optional<Task>> set_pinned(Document& doc, const op::SetPinned& p) {
  // Uses `task` and not `current`, so a blocked task or one whose due time moved can still be
  // pinned.
  auto found = task(doc, p.id);
  if (!found) return pass(std::move(found));
  if (!*found) return std::nullopt;
  if ((*found)->pinned == p.pinned) return std::nullopt;
  auto at = object(doc.crdt(), p.id);
  if (!at) return pass(std::move(at));
  if (!*at) return fail(kMissingTask);
  return mutate(doc, p.id, [&](crdt::Transaction& tx) { return (*at)->put(tx, "pinned", p.pinned); });
}

Result<std::optional<Task>> dismiss(Document& doc, const op::Dismiss& d, std::int64_t now) {
  auto found = current(doc, d.id, d.expected_due);
  if (!found) return pass(std::move(found));
  if (!*found) return std::nullopt;
  const Task& task = (*found)->task;
  const NotificationState& n = task.notification;
  // Only the latest delivered reminder can be dismissed, and only once. With 7 delivered, 6 and 8
  // are ignored, and so is a second 7.
  if (!n.delivered || task.completed || task.cancelled || n.delivered->sequence != d.sequence ||
      task.draft.alarm == AlarmMode::off || (n.dismissed && n.dismissed->sequence >= d.sequence)) {
    return std::nullopt;
  }
  if (now < n.delivered->at) return fail(kDismissalTimeEarlierNotification);
  // "x" marks a dismissal and "d" a delivery; both receipts are filed under the due time they
  // belong to.
  return record(doc, task.id, (*found)->location, "x", d.expected_due, Receipt{d.sequence, now});
}

// The legacy fingerprints of the location's older stored schedules that
// agree with the task's alarm.
Result<std::vector<std::string>> legacy_fingerprints(State state, const Location& at,
                                                                         const Task& task) {
  std::vector<std::string> out;
  // The legacy layout below has no place for a recurrence due time, so a task that has one cannot
  // match it.
  if (task.recurrence_due) return out;
  // Reads each concurrent value, since any of them may be the schedule the task was deleted with.
  for (const crdt::Entry& entry : state.get_all(at.object, at.key("legacy_schedule"))) {
    auto legacy = decode<LegacySchedule>(entry.value);
    if (!legacy) return pass(std::move(legacy));
    auto on = legacy_alarm(legacy->alarm);
    if (!on) return pass(std::move(on));
    if (*on != (task.draft.alarm == AlarmMode::on)) continue;
    // The hash covers this exact text. Key order, element order and the form of absent values must
    // stay as they are, or old tombstones stop matching.
    json::Writer w;
    w.begin_array();
    w.string(task.id);
    w.begin_object();
    w.key("title").string(task.draft.title);
    w.key("description").string(task.draft.description);
    w.key("due_at").integer(task.draft.due_at);
    w.key("timezone").string(task.draft.timezone);
    w.key("repeat").string(name(task.draft.repeat));
    w.key("deadline_at").optional_integer(legacy->deadline_at);
    // Two older shapes exist: one names the alarm, the other has an "escalate" flag, where a
    // missing flag is written as false.
    if (legacy->alarm) {
      w.key("alarm").string(*legacy->alarm);
    } else {
      w.key("escalate").boolean(legacy->escalate.value_or(false));
    }
    w.end_object();
    w.boolean(task.completed);
    w.boolean(task.cancelled);
    w.boolean(task.repeat_advanced);
    w.optional_integer(task.completed_at);
    w.optional_integer(task.completion_order);
    w.integer(task.created_at);
    w.optional_integer(task.anchor_due);
    w.optional_integer(legacy->anchor_deadline);
    w.end_array();
    std::string text = std::move(w).take();
    // Added only for pinned tasks, so the fingerprint of an unpinned one is the hash of the bare
    // array.
    if (task.pinned) text += ":pinned";
    out.push_back(sha256_hex(text));
  }
  return out;
}

// The location of public id `id` when it exists and is not deleted.
Result<std::optional<Location>> undeleted(const Document& doc, std::string_view id) {
  // An id that is unknown and one that is deleted both come back as nothing. Code that must reach
  // a deleted task calls `object` directly.
  auto at = object(doc.crdt(), id);
  if (!at) return pass(std::move(at));
  if (!*at) return std::nullopt;
  auto gone = deleted(doc.crdt(), **at);
  if (!gone) return pass(std::move(gone));
  if (*gone) return std::nullopt;
  return *at;
}

}  // namespace

// ---- Queries ----

bool listed_before(const Task& a, const Task& b) {
  // Unfinished tasks come first, by earliest due time. Finished ones follow with the latest
  // completion first, and those without a completion time or order come after those that have one.
  if (a.completed != b.completed) return !a.completed;
  if (!a.completed) {
    if (a.draft.due_at != b.draft.due_at) return a.draft.due_at < b.draft.due_at;
  } else {
    if (a.completed_at.has_value() != b.completed_at.has_value()) return a.completed_at.has_value();
    // Both sides have a value or neither does by now, so testing one is enough before reading
    // both.
    if (a.completed_at && *a.completed_at != *b.completed_at) return *a.completed_at > *b.completed_at;
    if (a.completion_order.has_value() != b.completion_order.has_value()) return a.completion_order.has_value();
    if (a.completion_order && *a.completion_order != *b.completion_order) {
      return *a.completion_order > *b.completion_order;
    }
  }
  // The id settles remaining ties, so tasks with distinct ids keep the same order on every run of
  // the sort.
  return a.id < b.id;
}

// Blocked tasks are returned too; `current` is the stricter lookup.
Result<std::optional<Task>> task(const Document& doc, std::string_view id) {
  auto at = undeleted(doc, id);
  if (!at) return pass(std::move(at));
  if (!*at) return std::nullopt;
  auto read = read_task(doc.crdt(), id, **at);
  if (!read) return pass(std::move(read));
  return std::move(*read);
}

// Guards operations against acting on an outdated view. If the caller saw 1000 and another device
// has set 2000, the answer is nothing, the same as for a deleted or blocked task.
Result<std::optional<Current>> current(const Document& doc, std::string_view id,
                                                           std::int64_t expected_due) {
  auto at = undeleted(doc, id);
  if (!at) return pass(std::move(at));
  if (!*at) return std::nullopt;
  auto waiting = blocked(doc.crdt(), **at);
  if (!waiting) return pass(std::move(waiting));
  if (*waiting) return std::nullopt;
  auto read = read_task(doc.crdt(), id, **at);
  if (!read) return pass(std::move(read));
  if (read->draft.due_at != expected_due) return std::nullopt;
  return Current{std::move(*read), **at};
}

namespace {

// Which live tasks a reader takes.
enum class Live { unblocked, all, waiting };

// Appends the live tasks among `objects` that `which` takes.
Result<void> append_live(const Document& doc, std::span<const TaskObject> objects, Live which,
                                             std::vector<Task>& out) {
  for (const TaskObject& entry : objects) {
    auto gone = deleted(doc.crdt(), entry.location);
    if (!gone) return pass(std::move(gone));
    if (*gone) continue;
    // `all` takes blocked and unblocked tasks alike, so the blocking state is not read for it.
    if (which != Live::all) {
      auto waiting = blocked(doc.crdt(), entry.location);
      if (!waiting) return pass(std::move(waiting));
      // Keeps a blocked task only for `waiting`, and an unblocked one only for `unblocked`.
      if (*waiting != (which == Live::waiting)) continue;
    }
    auto read = read_task(doc.crdt(), entry.id, entry.location);
    if (!read) return pass(std::move(read));
    out.push_back(std::move(*read));
  }
  return {};
}

// The result keeps the order of `task_objects` and is not sorted, unlike that of `collect`. An
// unknown series gives an empty list, not a failure.
Result<std::vector<Task>> series_tasks(const Document& doc, std::string_view base_id, Live which) {
  auto root = root_object(doc.crdt(), base_id);
  if (!root) return pass(std::move(root));
  std::vector<Task> out;
  if (!*root) return out;
  const SeriesObject series{std::string(base_id), **root};
  // Passing a span of one series limits the scan to its occurrences.
  auto all = task_objects(doc.crdt(), std::span<const SeriesObject>(&series, 1));
  if (!all) return pass(std::move(all));
  if (auto ok = append_live(doc, *all, which, out); !ok) return pass(std::move(ok));
  return out;
}

Result<std::vector<Task>> collect(const Document& doc, Live which) {
  if (which != Live::all) {
    // If the document hands over a task list it already has, the scan is skipped and only the
    // sorting remains. The request tells waiting from unblocked only, so `all` has to scan.
    if (auto loaded = doc.take_loaded_tasks(which == Live::waiting)) {
      std::sort(loaded->begin(), loaded->end(), listed_before);
      return std::move(*loaded);
    }
  }
  auto all = task_objects(doc.crdt());
  if (!all) return pass(std::move(all));
  std::vector<Task> out;
  // The size is an upper bound that suits the broader lists; waiting tasks grow the vector as
  // needed.
  if (which != Live::waiting) out.reserve(all->size());
  if (auto ok = append_live(doc, *all, which, out); !ok) return pass(std::move(ok));
  std::sort(out.begin(), out.end(), listed_before);
  return out;
}

}  // namespace

Result<std::vector<Task>> tasks(const Document& doc) { return collect(doc, Live::unblocked); }

Result<std::vector<Task>> series_tasks(const Document& doc, std::string_view base_id) {
  return series_tasks(doc, base_id, Live::unblocked);
}

// History means the blocked tasks together with the unblocked ones. Deleted tasks are left out
// here too.
Result<std::vector<Task>> task_history(const Document& doc) { return collect(doc, Live::all); }

Result<std::vector<Task>> series_history(const Document& doc, std::string_view base_id) {
  return series_tasks(doc, base_id, Live::all);
}

Result<std::vector<Task>> waiting_tasks(const Document& doc) { return collect(doc, Live::waiting); }

Result<std::vector<Task>> series_waiting_tasks(const Document& doc, std::string_view base_id) {
  return series_tasks(doc, base_id, Live::waiting);
}

// ---- Receipts ----

Result<std::optional<Task>> record(Document& doc, std::string_view id, const Location& at,
                                                       std::string_view kind, std::int64_t due,
                                                       const Receipt& receipt) {
  // A delivery for due time 1000 goes under "d:1000". Once the due time moves, new receipts use
  // another key and the old ones stay untouched.
  std::string key = str_cat(kind, ":", due);
  std::string value = json(receipt);
  return mutate(doc, id, [&](crdt::Transaction& tx) { return at.put(tx, key, value); });
}

// Records that a planned reminder was shown. Success without a write means the reminder is no
// longer needed or is already recorded; a failure means it must not count as delivered now.
Result<void> deliver_planned(Document& doc, const Reminder& reminder, std::int64_t now,
                                                 std::span<const Reminder> grants) {
  if (auto ok = check_time(now); !ok) return ok;
  if (grants.empty() || grants.size() > 256) return fail(std::string(kNoGrant));
  // All four fields must agree, so a grant for the same task at another time or number does not
  // serve.
  auto granted = std::find_if(grants.begin(), grants.end(), [&](const Reminder& g) {
    return g.task_id == reminder.task_id && g.expected_due == reminder.expected_due &&
           g.sequence == reminder.sequence && g.at == reminder.at;
  });
  if (granted == grants.end()) return fail(std::string(kNoGrant));
  if (auto ok = check_time(reminder.at); !ok) return ok;
  if (reminder.at > now) return fail(std::string(kNotDue));
  auto found = current(doc, reminder.task_id, reminder.expected_due);
  if (!found) return pass(std::move(found));
  // A task deleted, blocked or rescheduled since the plan needs no receipt, so this is success.
  if (!*found) return {};
  const Task& task = (*found)->task;
  const NotificationState& n = task.notification;
  // Finishing a task renumbers it, so a closed task is answered before the
  // numbering is compared: its reminder is simply no longer needed.
  if (task.completed) return {};
  if (task.draft.alarm == AlarmMode::off || reminder.sequence < n.sequence_base) {
    return fail(kNotificationBelongsEarlierTaskSchedule);
  }
  // Makes a repeated delivery harmless: its number is already covered by the latest receipt.
  if (n.delivered && n.delivered->sequence >= reminder.sequence) return {};
  // Numbers run without gaps. With base 40 the first delivery must be 40 and the next 41; 42 has
  // to wait.
  std::uint32_t expected = n.delivered ? n.delivered->sequence + 1 : n.sequence_base;
  if (reminder.sequence != expected) return fail(std::string(kAwaitsAcknowledgement));
  // The right number is not enough: the schedule must also allow a reminder by the planned time.
  auto earliest = schedule::ordinary_next(task, n);
  if (!earliest || *earliest > reminder.at) return fail(std::string(kAwaitsAcknowledgement));
  // Keeps receipt times from running backwards when the clock was set back: after a delivery at
  // 500, one made at 480 is recorded as 500.
  std::int64_t at = n.delivered ? std::max(now, n.delivered->at) : now;
  auto written = record(doc, task.id, (*found)->location, "d", task.draft.due_at, Receipt{reminder.sequence, at});
  if (!written) return pass(std::move(written));
  return {};
}

// ---- Deleting ----

Result<std::optional<Task>> delete_task(Document& doc, std::string_view id, bool moved) {
  auto at = undeleted(doc, id);
  if (!at) return pass(std::move(at));
  if (!*at) return std::nullopt;
  // The random token gives deletions made on two devices separate keys, so neither overwrites the
  // other. The prefix decides later whether the task may be restored or moved back.
  std::string key = str_cat(moved ? "moved" : "deleted", ":", random_token());
  auto read = read_task(doc.crdt(), id, **at);
  if (!read) return pass(std::move(read));
  // Taken from the task as it stands before the tombstone, so a later edit from another device
  // shows up as a mismatch in `matches_deleted_snapshot`.
  auto fingerprint = task_fingerprint(*read);
  if (!fingerprint) return pass(std::move(fingerprint));
  auto done = mutate(doc, id, [&](crdt::Transaction& tx) { return (*at)->put(tx, key, *fingerprint); });
  if (!done) return pass(std::move(done));
  return std::nullopt;
}

// ---- Status ----

namespace {

// The next occurrence of a repeating task that completing it writes, worked
// out before anything is written.
struct NextOccurrence {
  Draft draft;
  // Already in its stored JSON form, so the transaction only has to put it.
  std::string schedule;
  std::int64_t due = 0;
  // A deleted next occurrence comes back only exactly as it was deleted.
  bool revive = false;
  // Filled, like `sequence`, only when a deleted occurrence is revived.
  std::vector<std::string> tombstones;
  std::uint32_t sequence = 0;
};

// Everything a status change writes into the task's object.
struct StatusChange {
  Location at;
  // The same root object, one occurrence further.
  Location next_at;
  // True for completing and for cancelling, false for reopening.
  bool finishing = false;
  bool next_exists = false;
  // Set only when the description had open boxes to cancel.
  std::optional<std::string> notes;
  // At least one of this and `status` is set; `plan_records` leaves out the status only when it
  // has planned a transition.
  std::optional<std::string> transition;
  std::optional<std::string> status;
  std::uint32_t sequence = 0;
  // Set only when completing a repeating task whose next occurrence is not there yet.
  std::optional<NextOccurrence> next;
};

Result<NextOccurrence> plan_next(const Task& t, const Schedule& schedule) {
  auto due = calendar::next_occurrence(t, schedule);
  if (!due) return pass(std::move(due));
  NextOccurrence next;
  next.due = *due;
  next.draft = t.draft;
  next.draft.due_at = *due;
  Schedule s = Schedule::from_draft(next.draft);
  // The anchor passes from one occurrence to the next. The recurrence due time is not copied, so
  // postponing this occurrence does not mark the next as postponed.
  s.anchor_due = schedule.anchor_due;
  // The computed due time is new to the draft, so the draft is validated again.
  if (auto ok = next.draft.validate(); !ok) return pass(std::move(ok));
  next.schedule = json(s);
  return next;
}

// The transition record and status record a change to `status` writes.
Result<void> plan_records(const crdt::Document& state, const Task& t, TaskStatus status,
                                              std::int64_t now, StatusChange& change) {
  auto stored_transition = transition(state, change.at, t.draft.due_at);
  if (!stored_transition) return pass(std::move(stored_transition));
  const NextOccurrence* next = change.next ? &*change.next : nullptr;
  bool transition_alone = false;
  // A transition already stored for this due time is kept; finishing the task again after
  // reopening then changes only its status.
  if (change.finishing && !*stored_transition) {
    // Completing a daily task with its next occurrence at 87400 records that time, the daily
    // repeat and one period. Without a next occurrence the record has no due time, no repeat and 0
    // periods.
    Transition record{.due_at = next ? std::optional<std::int64_t>(next->due) : std::nullopt,
                      .repeat = next ? t.draft.repeat : Repeat::none,
                      .periods = next ? 1u : 0u,
                      .completed_at = now,
                      .cancelled = status == TaskStatus::cancelled};
    change.transition = record.to_json();
    auto stored_status = optional_field(state, change.at, "status");
    if (!stored_status) return pass(std::move(stored_status));
    // With no earlier status in the document the transition alone expresses the finishing. An
    // existing one, for instance from a reopening, must be replaced.
    transition_alone = !*stored_status;
  }
  if (!transition_alone) {
    change.status =
        json(Status{status, change.finishing ? std::optional<std::int64_t>(now) : std::nullopt, std::nullopt});
  }
  return {};
}

// Checks that the deleted next occurrence is the one this completion would
// write, and gathers its tombstones and notification sequence.
Result<void> plan_revival(const crdt::Document& state, std::string_view id, const Task& t,
                                              const StatusChange& change, NextOccurrence& next) {
  auto split = split_id(id);
  if (!split) return pass(std::move(split));
  // Reads the deleted copy under its own public id, which is the same base with the occurrence
  // number raised by one.
  auto old = read_task(state, public_id(split->first, change.at.occurrence + 1), change.next_at);
  if (!old) return pass(std::move(old));
  auto gone = deleted(state, change.next_at);
  if (!gone) return pass(std::move(gone));
  // The copy must still be untouched: unfinished, not advanced, and of the same creation time,
  // which `write_task` passes on along the series.
  bool same = *gone && !old->completed && !old->repeat_advanced && old->created_at == t.created_at;
  if (same) {
    auto matches = matches_deleted_snapshot(state, change.next_at, *old);
    if (!matches) return pass(std::move(matches));
    same = *matches;
  }
  if (!same) return fail(kNextChanged);
  auto keys = deletion_keys(state, change.next_at);
  if (!keys) return pass(std::move(keys));
  // Takes all tombstones, including those answered before; the write then marks each as restored.
  next.tombstones = std::move(*keys);
  // Continues the deleted copy's own numbering, because reminders may already have been planned
  // for it.
  auto sequence = next_sequence(state, change.next_at, old->notification.sequence_base);
  if (!sequence) return pass(std::move(sequence));
  next.sequence = *sequence;
  return {};
}

// Only puts the planned values, inside the caller's transaction. Each failed put returns its error
// at once.
Result<void> write_status_change(crdt::Transaction& tx, const Task& t,
                                                     const StatusChange& change) {
  const Location& at = change.at;
  if (change.notes) {
    if (auto r = at.put(tx, "description", *change.notes); !r) return r;
  }
  if (change.transition) {
    if (auto r = at.put(tx, str_cat("c:", t.draft.due_at), *change.transition); !r) return r;
  }
  if (change.status) {
    if (auto r = at.put(tx, "status", *change.status); !r) return r;
  }
  // Written for reopening as well as finishing, so each status change renumbers the reminders.
  if (auto r = at.put(tx, "notification_epoch", std::uint64_t{change.sequence}); !r) return r;
  // The next occurrence is there although this task does not say so; the mark is added now so that
  // both agree.
  if (change.next_exists && !t.repeat_advanced && change.finishing) {
    if (auto r = at.put(tx, "advancement", true); !r) return r;
  }
  if (!change.next) return {};
  const NextOccurrence& next = *change.next;
  const Location& next_at = change.next_at;
  // A revived occurrence still has its creation time and other keys, so only its tombstones,
  // numbering and content are written. A new one gets the full set from `write_task`.
  if (next.revive) {
    for (const std::string& key : next.tombstones) {
      if (auto r = next_at.put(tx, "restored:" + key, true); !r) return r;
    }
    if (auto r = next_at.put(tx, "notification_epoch", std::uint64_t{next.sequence}); !r) return r;
    if (auto r = next_at.put(tx, "title", next.draft.title); !r) return r;
    if (auto r = next_at.put(tx, "description", next.draft.description); !r) return r;
    if (auto r = next_at.put(tx, "schedule", next.schedule); !r) return r;
  } else if (auto r = write_task(tx, next_at, next.draft, next.schedule, t.created_at); !r) {
    return r;
  }
  if (auto r = next_at.put(tx, "pinned", t.pinned); !r) return r;
  // `restore_task_inner` can set "advancement" back to false but does not touch "advanced", so the
  // two may differ later.
  if (auto r = at.put(tx, "advanced", true); !r) return r;
  return at.put(tx, "advancement", true);
}

}  // namespace

// Plans the complete change first and then writes it in one go, so a failure while planning leaves
// the document as it was.
Result<std::optional<Task>> set_status(Document& doc, std::string_view id,
                                                           TaskStatus status, std::int64_t now) {
  auto found = task(doc, id);
  if (!found) return pass(std::move(found));
  if (!*found) return std::nullopt;
  const Task t = std::move(**found);
  // Repeating the same status does nothing, so a second completion does not advance the series
  // again. Going from completed to cancelled is still a change.
  if (status_of(t) == status) return std::nullopt;
  auto located = object(doc.crdt(), id);
  if (!located) return pass(std::move(located));
  if (!*located) return fail(kMissingTask);
  const crdt::Document& state = doc.crdt();
  StatusChange change;
  change.at = **located;
  change.next_at = {change.at.object, change.at.occurrence + 1};
  change.finishing = status != TaskStatus::open;

  if (change.finishing) {
    // If the notes cannot be rewritten, the task is not finished at all.
    auto cancelled = cancel_subtasks::cancel(t.draft.description);
    if (!cancelled) return pass(std::move(cancelled));
    change.notes = std::move(*cancelled);
  }

  auto schedule = stored_schedule(state, change.at);
  if (!schedule) return pass(std::move(schedule));

  // A creation time at the next location shows that the occurrence was written once, even if it
  // has been deleted since.
  auto next_created = optional_field(state, change.next_at, "created_at");
  if (!next_created) return pass(std::move(next_created));
  change.next_exists = t.repeat_advanced;
  // A deleted next occurrence counts as missing, so completing may bring it back.
  if (!change.next_exists && *next_created) {
    auto gone = deleted(state, change.next_at);
    if (!gone) return pass(std::move(gone));
    change.next_exists = !*gone;
  }

  // Cancelling does not produce a next occurrence; only completing does.
  if (status == TaskStatus::completed && !change.next_exists && t.draft.repeat != Repeat::none) {
    auto next = plan_next(t, *schedule);
    if (!next) return pass(std::move(next));
    change.next = std::move(*next);
  }

  // Must follow the planning of the next occurrence, because the transition records its due time.
  if (auto r = plan_records(state, t, status, now, change); !r) return pass(std::move(r));

  auto sequence = next_sequence(state, change.at, t.notification.sequence_base);
  if (!sequence) return pass(std::move(sequence));
  change.sequence = *sequence;

  // `next` is planned only when no live occurrence exists, so a stored creation time here means a
  // deleted one. It is revived rather than written over.
  if (change.next && *next_created) {
    change.next->revive = true;
    if (auto r = plan_revival(state, id, t, change, *change.next); !r) return pass(std::move(r));
  }

  return mutate(doc, id, [&](crdt::Transaction& tx) { return write_status_change(tx, t, change); });
}

// ---- Operations ----

bool conflicting(std::string_view base, std::string_view edited, std::string_view current) {
  // True only when all three differ. Base "A", edit "B", current "C" conflict; "A", "B", "B" do
  // not, since both sides made the same change.
  return current != base && edited != base && edited != current;
}

Result<std::optional<Task>> apply(Document& doc, const TaskOperation& operation,
                                                      std::int64_t now) {
  // Checks the clock once for all operations, so they can store `now` without testing it again.
  if (auto ok = check_time(now); !ok) return pass(std::move(ok));
  return std::visit(
      [&](const auto& o) -> Result<std::optional<Task>> {
        using T = std::decay_t<decltype(o)>;
        // Picks the handler at compile time by the operation's type. The last branch takes
        // whatever is not named before it, so a new operation needs its own branch above.
        if constexpr (std::is_same_v<T, op::Create>) return create(doc, o, now);
        else if constexpr (std::is_same_v<T, op::Update>) return update(doc, o);
        else if constexpr (std::is_same_v<T, op::SetReminder>) return set_reminder(doc, o);
        else if constexpr (std::is_same_v<T, op::CompleteFromReminder>) return complete_from_reminder(doc, o, now);
        else if constexpr (std::is_same_v<T, op::SetStatus>) return set_status(doc, o.id, o.status, now);
        else if constexpr (std::is_same_v<T, op::SetPinned>) return set_pinned(doc, o);
        else if constexpr (std::is_same_v<T, op::Delete>) return delete_task(doc, o.id, false);
        else return dismiss(doc, o, now);
      },
      operation);
}

// ---- Restoring ----

Result<void> restore_task(Document& doc, const std::optional<Task>& current,
                                              const std::optional<Task>& target) {
  // Undo within one list, where a task that has been moved away must not come back.
  return restore_task_inner(doc, current, target, false);
}

// Takes the task from `current` to `target`, where nothing stands for "no live task". Nothing as
// `current` revives a deleted task, nothing as `target` deletes one, and `moving` is set only by
// `move_task_to`.
Result<void> restore_task_inner(Document& doc, const std::optional<Task>& current,
                                                    const std::optional<Task>& target, bool moving) {
  if (!current && !target) return {};
  const std::string id = current ? current->id : target->id;
  auto found = task(doc, id);
  if (!found) return pass(std::move(found));
  // The document must still show exactly what the caller believes: the same content, or no live
  // task if `current` is empty. Otherwise the undo would erase someone's later change.
  if (current ? !*found || !Task::same_content(**found, *current) : found->has_value()) {
    return fail(std::string(kUndoOverwrites));
  }
  if (!target) {
    auto gone = delete_task(doc, id, false);
    if (!gone) return pass(std::move(gone));
    return {};
  }

  if (auto ok = target->draft.validate(); !ok) return ok;
  if (auto ok = check_time(target->created_at); !ok) return ok;
  // Possible only when both are given and name different tasks.
  if (target->id != id) return fail(std::string(kInvalidTaskRestoration));
  // Keeps the rule `status_of` builds on: cancelled implies completed. An open task, checked
  // below, may carry neither a completion time nor an order.
  if (target->cancelled && !target->completed) return fail(std::string(kInvalidTaskRestoration));
  if (target->completed && target->completed_at) {
    if (auto ok = check_time(*target->completed_at); !ok) return ok;
  }
  if (!target->completed && (target->completed_at || target->completion_order)) {
    return fail(std::string(kInvalidTaskRestoration));
  }

  // Looks the object up directly because `task` hides deleted ones, and those are what a revival
  // needs.
  auto located = object(doc.crdt(), id);
  if (!located) return pass(std::move(located));
  if (!*located) return fail(kTaskHasNoRestorableHistory);
  const Location at = **located;
  const crdt::Document& state = doc.crdt();
  auto stored = read_task(state, id, at);
  if (!stored) return pass(std::move(stored));
  // The creation time is never rewritten here, so a target with another one describes a different
  // task.
  if (stored->created_at != target->created_at) return fail(std::string(kRestoreUnsafe));
  if (!current) {
    // Compares the stored fields with the tombstones. A copy edited on another device after its
    // deletion fails this test.
    auto matches = matches_deleted_snapshot(state, at, *stored);
    if (!matches) return pass(std::move(matches));
    if (!*matches) return fail(std::string(kRestoreUnsafe));
    // A copy moved to another list meanwhile lives on there; bringing this
    // one back too would show the task in two lists.
    if (!moving) {
      auto open = open_tombstones(state, at);
      if (!open) return pass(std::move(open));
      for (const std::string& key : *open) {
        if (key.starts_with("moved:")) return fail(std::string(kRestoreUnsafe));
      }
    }
  }

  if (*found) {
    if (Task::same_content(**found, *target)) return {};
    // Tries the target's pin on the live task. If nothing else differs, the pin is written alone
    // and the reminders keep their numbers.
    Task pinned_only = **found;
    pinned_only.pinned = target->pinned;
    if (Task::same_content(pinned_only, *target)) {
      return doc.transact([&](crdt::Transaction& tx) { return at.put(tx, "pinned", target->pinned); });
    }
  }

  Schedule schedule = Schedule::from_draft(target->draft);
  // A task without an anchor starts its series at its own due time.
  schedule.anchor_due = target->anchor_due.value_or(target->draft.due_at);
  schedule.recurrence_due = target->recurrence_due;
  auto sequence = next_sequence(state, at, stored->notification.sequence_base);
  if (!sequence) return pass(std::move(sequence));
  std::uint32_t fresh = *sequence;
  if (moving) {
    const std::uint32_t carried = target->notification.sequence_base;
    // Tested before the addition, which would otherwise wrap around in 32 bits.
    if (carried > std::numeric_limits<std::uint32_t>::max() - kSequenceStep) {
      return fail(std::string(kSequenceLimit));
    }
    // With a fresh number of 50 and a carried one of 100 the result is 1132, above the numbering
    // of both lists.
    fresh = std::max(fresh, carried + kSequenceStep);
  }
  schedule.sequence_base = fresh;
  const std::string schedule_text = json(schedule);
  // Written even for an open target, because it has to replace a finishing stored earlier.
  const std::string status_text = json(kept_status(*target));
  auto tombstones = deletion_keys(state, at);
  if (!tombstones) return pass(std::move(tombstones));

  return doc.transact([&](crdt::Transaction& tx) -> Result<void> {
    // Title, description and pin are put only when they differ. Schedule, status, advancement and
    // numbering are always put, so they replace any concurrent values together.
    if (target->draft.title != stored->draft.title) {
      if (auto r = at.put(tx, "title", target->draft.title); !r) return r;
    }
    if (target->draft.description != stored->draft.description) {
      if (auto r = at.put(tx, "description", target->draft.description); !r) return r;
    }
    if (target->pinned != stored->pinned) {
      if (auto r = at.put(tx, "pinned", target->pinned); !r) return r;
    }
    if (auto r = at.put(tx, "schedule", schedule_text); !r) return r;
    if (auto r = at.put(tx, "status", status_text); !r) return r;
    if (auto r = at.put(tx, "advancement", target->repeat_advanced); !r) return r;
    if (auto r = at.put(tx, "notification_epoch", std::uint64_t{fresh}); !r) return r;
    if (moving) {
      if (auto r = at.put(tx, "transferred", true); !r) return r;
    }
    // Each tombstone needs its own answer; one left open would keep the task deleted.
    for (const std::string& key : *tombstones) {
      if (auto r = at.put(tx, "restored:" + key, true); !r) return r;
    }
    return {};
  });
}

// Tells whether the task is still as its deletions found it. Without an open tombstone there is
// nothing to contradict it and the answer is true.
Result<bool> matches_deleted_snapshot(State state, const Location& at, const Task& task) {
  auto fingerprint = task_fingerprint(task);
  if (!fingerprint) return pass(std::move(fingerprint));
  auto legacy = legacy_fingerprints(state, at, task);
  if (!legacy) return pass(std::move(legacy));
  auto open = open_tombstones(state, at);
  if (!open) return pass(std::move(open));
  for (const std::string& key : *open) {
    // Each concurrent value under each open tombstone must match the current or a legacy
    // fingerprint. One mismatch, or a value that is not text, decides against it.
    for (const crdt::Entry& entry : state.get_all(at.object, at.key(key))) {
      const std::string* text = text_of(entry.value);
      if (!text) return false;
      if (*text != *fingerprint && std::find(legacy->begin(), legacy->end(), *text) == legacy->end()) {
        return false;
      }
    }
  }
  return true;
}

Result<bool> has_task_history(const Document& doc, std::string_view id) {
  auto split = split_id(id);
  if (!split) return pass(std::move(split));
  auto root = root_object(doc.crdt(), split->first);
  if (!root) return pass(std::move(root));
  if (!*root) return false;
  // A later occurrence is looked up by itself. For occurrence 0 the whole series is searched
  // below, so one surviving creation time of any occurrence is enough.
  if (split->second != 0) {
    auto at = object(doc.crdt(), id);
    if (!at) return pass(std::move(at));
    return at->has_value();
  }
  // Creation times remain after deletion, so deleted tasks count as history too.
  for (const std::string& key : doc.crdt().keys(**root)) {
    if (key == "created_at") return true;
    if (key.size() > 10 && key.ends_with("/created_at")) return true;
  }
  return false;
}

// Lists the tasks that left this list by a move or arrived by one, each with its creation time and
// its direction.
Result<std::vector<TaskTransfer>> task_transfers(const Document& doc) {
  auto all = task_objects(doc.crdt());
  if (!all) return pass(std::move(all));
  std::vector<TaskTransfer> out;
  for (const TaskObject& entry : *all) {
    auto kinds = active_deletion_kinds(doc.crdt(), entry.location);
    if (!kinds) return pass(std::move(kinds));
    // A real deletion outweighs a move, so such a task is not reported as a transfer.
    if (kinds->deleted) continue;
    bool moved_out = kinds->moved;
    if (!moved_out) {
      // Set on arrival in `move_task_to` and in a moving restore. An open move tombstone takes
      // precedence: a task that arrived and left again is reported as moved out.
      auto transferred = flag(doc.crdt(), entry.location, "transferred");
      if (!transferred) return pass(std::move(transferred));
      if (!*transferred) continue;
    }
    auto created = task_created_at(doc.crdt(), entry.location);
    if (!created) return pass(std::move(created));
    out.push_back(TaskTransfer{entry.id, *created, moved_out});
  }
  return out;
}

// ---- Moving ----

Result<void> move_task_to(Document& source, const Task& seen, Document& destination) {
  auto found = task(source, seen.id);
  if (!found) return pass(std::move(found));
  if (!*found) return fail(std::string(kMoveGone));
  const Task stored = std::move(**found);
  // The person chose to move what they saw, so a task changed since then stays where it is.
  if (!Task::same_content(stored, seen)) return fail(std::string(kMoveOverwrites));
  auto from = object(source.crdt(), stored.id);
  if (!from) return pass(std::move(from));
  if (!*from) return fail(std::string(kMoveGone));
  auto there = object(destination.crdt(), stored.id);
  if (!there) return pass(std::move(there));

  if (!*there) {
    auto split = split_id(stored.id);
    if (!split) return pass(std::move(split));
    const auto& [base_id, occurrence] = *split;
    auto root = root_object(destination.crdt(), base_id);
    if (!root) return pass(std::move(root));
    if (*root) {
      const crdt::Document& d = destination.crdt();
      // A draft's root has a "draft:title" but no creation time until it is published. Writing
      // task keys into it would turn the draft into a task.
      if (d.get(**root, "draft:title") && !d.get(**root, "created_at")) {
        return fail(std::string(kMoveDraftIdentity));
      }
    }
    Schedule schedule = Schedule::from_draft(stored.draft);
    schedule.anchor_due = stored.anchor_due.value_or(stored.draft.due_at);
    schedule.recurrence_due = stored.recurrence_due;
    // The numbering is kept as it is, because the receipts copied below carry numbers that refer
    // to it.
    schedule.sequence_base = stored.notification.sequence_base;
    const std::string schedule_text = json(schedule);
    const std::string status_text = json(kept_status(stored));
    const crdt::Document& src = source.crdt();
    const Location src_at = **from;
    auto arrived = destination.with_root(
        base_id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) -> Result<void> {
          // Keeping both base id and occurrence number gives the task the same public id in the
          // destination.
          const Location at{obj, occurrence};
          if (auto r = write_task(tx, at, stored.draft, schedule_text, stored.created_at); !r) return r;
          if (auto r = at.put(tx, "status", status_text); !r) return r;
          if (auto r = at.put(tx, "pinned", stored.pinned); !r) return r;
          if (auto r = at.put(tx, "advancement", stored.repeat_advanced); !r) return r;
          if (auto r = at.put(tx, "transferred", true); !r) return r;
          for (const std::string& key : src.keys(src_at.object)) {
            auto split_key = occurrence_key(key);
            if (!split_key) return pass(std::move(split_key));
            const auto& [n, rest] = *split_key;
            // Only delivery and dismissal receipts of this one occurrence go along; its siblings
            // in the source object stay behind.
            if (n != occurrence || rest.size() <= 1 || !(rest.starts_with("d:") || rest.starts_with("x:"))) {
              continue;
            }
            // Reads the receipt through its parser and writes it as one fresh value instead of
            // copying the raw entries.
            auto r = receipt(src, src_at, rest);
            if (!r) return pass(std::move(r));
            if (!*r) continue;
            if (auto w = at.put(tx, rest, json(**r)); !w) return w;
          }
          return {};
        });
    if (!arrived) return arrived;
  } else {
    const Location at = **there;
    auto open = open_tombstones(destination.crdt(), at);
    if (!open) return pass(std::move(open));
    // The copy here must be gone, and gone only by moves. A live copy has no open tombstone and is
    // refused, and so is one with a single "deleted:" among its "moved:" keys.
    bool only_moves = !open->empty();
    for (const std::string& key : *open) only_moves = only_moves && key.starts_with("moved:");
    if (!only_moves) return fail(std::string(kMoveConflict));
    auto copy = read_task(destination.crdt(), stored.id, at);
    if (!copy) return pass(std::move(copy));
    // The copy must also be unchanged since it left, or reviving it would overwrite edits made
    // here meanwhile.
    auto matches = matches_deleted_snapshot(destination.crdt(), at, *copy);
    if (!matches) return pass(std::move(matches));
    if (!*matches) return fail(std::string(kMoveConflict));
    // `moving` lets the "moved:" tombstones pass and lifts the numbering above the one brought
    // from the source.
    if (auto revived = restore_task_inner(destination, std::nullopt, stored, true); !revived) return revived;
  }

  // Comes last, so a failure earlier leaves the task in the source and none can leave it in
  // neither list.
  auto left = delete_task(source, stored.id, true);
  if (!left) return pass(std::move(left));
  return {};
}

}  // namespace orvel::document
