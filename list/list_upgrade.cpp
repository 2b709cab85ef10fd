// Lists saved by earlier versions: older draft fields and schedules are
// rewritten in one change, or the whole document is refused.
#include <algorithm>

#include "list/document_validate.h"
#include "list/list_document.h"
#include "list/messages.h"
#include "list/wire.h"
#include "records/calendar.h"
#include "records/legacy_schedule.h"
#include "base/fail.h"

namespace orvel::document {
namespace {

// One write the upgrade applies once every check has passed; no value
// deletes the key.
struct PendingWrite {
  crdt::ObjId object;
  std::string key;
  std::optional<crdt::ScalarValue> value;
};

// Collects what the upgrade will write and which reminder forms it met, across all series. Nothing
// here touches the document, so a refusal at a late series needs no undoing.
struct Upgrade {
  bool version2 = false;
  std::vector<PendingWrite> writes;
  // Drafts and schedules both set these two marks. upgrade_reminders compares them once every
  // series is read, so the order of series does not matter.
  bool legacy_escalation_seen = false;
  bool current_alarm_seen = false;

  void put(const crdt::ObjId& object, std::string key, crdt::ScalarValue value) {
    writes.push_back({object, std::move(key), std::move(value)});
  }
  void remove(const crdt::ObjId& object, std::string key) {
    writes.push_back({object, std::move(key), std::nullopt});
  }
};


// A value that is not text gives false, so beside an older word it counts as a conflict.
bool is_older_alarm_word(const crdt::Entry& entry) {
  const std::string* text = text_of(entry.value);
  return text && (*text == "strong" || *text == "regular");
}

// Reads one series' draft fields and queues their current form. Whether draft:escalate is stored
// decides the path: without it only older alarm words are rewritten, with it the draft is
// converted from the version 2 form.
Result<void> upgrade_draft(const crdt::Document& doc, const crdt::ObjId& object,
                                               Upgrade& upgrade) {
  auto manual_escalate = legacy_bool(doc, object, "draft:manualEscalate");
  if (!manual_escalate) return pass(std::move(manual_escalate));
  auto escalate = legacy_bool(doc, object, "draft:escalate");
  if (!escalate) return pass(std::move(escalate));
  const auto alarms = doc.get_all(object, "draft:alarm");
  bool current_alarm = false;

  // This tests whether the field is stored, not its value, so a stored false also takes the
  // version 2 path.
  if (!*escalate) {
    if (*manual_escalate) return fail(kLegacyDraftChoicesMissingTheir);
    // Concurrent values "strong" and "regular" are both older words, so one "on" replaces them.
    // "strong" beside "on" is refused, and values with no older word among them are left alone.
    if (std::any_of(alarms.begin(), alarms.end(), is_older_alarm_word)) {
      if (!std::all_of(alarms.begin(), alarms.end(), is_older_alarm_word)) {
        return fail(kConflictingLegacyReminderChoicesNeed);
      }
      upgrade.put(object, "draft:alarm", std::string("on"));
    }
    current_alarm = !alarms.empty();
  } else {
    if (!upgrade.version2) return fail(std::string(kNeedsVersion2));
    current_alarm = !alarms.empty() || doc.get(object, "draft:manualAlarm").has_value();
    const auto deadlines = doc.get_all(object, "draft:deadline");
    // A missing deadline and concurrent deadlines are both refused. A single empty text is
    // accepted and means no deadline further down.
    if (deadlines.size() != 1) {
      return fail(kMissingConflictingLegacyDraftDeadlines);
    }
    const std::string* deadline = text_of(deadlines.front().value);
    if (!deadline) return fail(kInvalidLegacyDraftDeadline);

    // The manual flags came together with the manual escalation flag.
    auto paired = [&](std::string_view key) -> Result<std::optional<bool>> {
      auto flag = legacy_bool(doc, object, key);
      if (!flag) return flag;
      // Each flag must be stored exactly when draft:manualEscalate is: both present or both
      // absent. Where both are absent, the description and repeat flags are written as true.
      if (flag->has_value() != manual_escalate->has_value()) return fail(std::string(kIncompleteChoices));
      return flag;
    };
    auto manual_description = paired("draft:manualDescription");
    if (!manual_description) return pass(std::move(manual_description));
    if (!*manual_description) upgrade.put(object, "draft:manualDescription", true);
    auto manual_repeat = paired("draft:manualRepeat");
    if (!manual_repeat) return pass(std::move(manual_repeat));
    if (!*manual_repeat) upgrade.put(object, "draft:manualRepeat", true);
    auto manual_deadline = paired("draft:manualDeadline");
    if (!manual_deadline) return pass(std::move(manual_deadline));

    // An absent flag counts as true. With manualEscalate false and an empty deadline the result is
    // false; with manualEscalate false, a deadline set and manualDeadline true it is true.
    const bool manual_alarm = manual_escalate->value_or(true) ||
                              (!deadline->empty() && manual_deadline->value_or(true));
    upgrade.put(object, "draft:alarm", std::string("on"));
    upgrade.remove(object, "draft:escalate");
    upgrade.put(object, "draft:manualAlarm", manual_alarm);
    if (*manual_escalate) upgrade.remove(object, "draft:manualEscalate");
  }

  // Both paths drop the old deadline fields. Testing for them first avoids queuing pointless
  // removals, so a draft already in current form adds no writes.
  if (doc.get(object, "draft:deadline")) upgrade.remove(object, "draft:deadline");
  if (doc.get(object, "draft:manualDeadline")) upgrade.remove(object, "draft:manualDeadline");
  if (*escalate) upgrade.legacy_escalation_seen = true;
  if (current_alarm) upgrade.current_alarm_seen = true;
  return {};
}

Result<void> check_times(const LegacySchedule& older) {
  if (auto t = calendar::timestamp(older.due_at); !t) return pass(std::move(t));
  if (auto t = calendar::timestamp(older.anchor_due); !t) return pass(std::move(t));
  // The deadline and its anchor must come together, which lets the block below dereference both
  // after testing only one. A deadline equal to the due time passes.
  if (older.deadline_at.has_value() != older.anchor_deadline.has_value() ||
      (older.deadline_at && *older.deadline_at < older.due_at)) {
    return fail(kInvalidLegacyDeadline);
  }
  if (older.deadline_at) {
    if (auto t = calendar::timestamp(*older.deadline_at); !t) return pass(std::move(t));
    if (auto t = calendar::timestamp(*older.anchor_deadline); !t) return pass(std::move(t));
  }
  return {};
}

// Rewrites one occurrence's schedule from the older form, merging concurrent values only if they
// agree.
Result<void> upgrade_schedule(const crdt::Document& doc, const crdt::ObjId& object,
                                                  const std::string& key, const Location& at, Upgrade& upgrade) {
  const auto values = doc.get_all(object, key);
  // When every concurrent value decodes as current, the key is left as it is. A single one that
  // does not sends all of them through the older reading.
  if (std::all_of(values.begin(), values.end(),
                  [](const crdt::Entry& entry) { return decode<Schedule>(entry.value).has_value(); })) {
    upgrade.current_alarm_seen = true;
    return {};
  }
  std::optional<LegacySchedule> older;
  for (const auto& entry : values) {
    auto read = decode<LegacySchedule>(entry.value);
    if (!read) return pass(std::move(read));
    // Values are compared after decoding, so equal schedules written with different text still
    // agree.
    if (!older) {
      older = std::move(*read);
    } else if (!(*read == *older)) {
      return fail(kConflictingLegacyTaskSchedulesNeed);
    }
  }

  // Without escalate, version 2 accepts a schedule with or without an alarm, while version 3
  // requires the alarm. With escalate, only version 2 without an alarm is accepted.
  if (!older->escalate) {
    if (!upgrade.version2 && !older->alarm) return fail(std::string(kNeedsVersion2));
  } else if (!upgrade.version2 || older->alarm) {
    return fail(kMixedAlarmEscalationFieldsNeed);
  }
  if (auto times = check_times(*older); !times) return times;

  auto epoch = notification_epoch(doc, at);
  if (!epoch) return pass(std::move(epoch));
  // next_sequence starts from the higher of the two counts: with sequence base 2 and epoch 5 it is
  // given 5.
  auto base = next_sequence(doc, at, std::max(older->sequence_base, *epoch));
  if (!base) return pass(std::move(base));
  auto on = legacy_alarm(older->alarm);
  if (!on) return pass(std::move(on));

  // The older deadline fields have been checked but are not carried over, and recurrence_due
  // starts empty.
  Schedule current{.due_at = older->due_at,
                   .timezone = older->timezone,
                   .repeat = older->repeat,
                   .anchor_due = older->anchor_due,
                   .recurrence_due = std::nullopt,
                   .sequence_base = *base,
                   .alarm = *on ? AlarmMode::on : AlarmMode::off};
  upgrade.put(object, key, json(current));

  // An occurrence with deletion records also keeps its older schedule, as the stored text rather
  // than a new encoding of it.
  auto tombstones = deletion_keys(doc, at);
  if (!tombstones) return pass(std::move(tombstones));
  if (!tombstones->empty()) {
    // Deletion records hold fingerprints taken under the older form.
    upgrade.put(object, at.key("legacy_schedule"), *text_of(values.front().value));
  }
  // A schedule without an alarm counts as legacy escalation, even if it had no escalate field.
  if (older->alarm) {
    upgrade.current_alarm_seen = true;
  } else {
    upgrade.legacy_escalation_seen = true;
  }
  return {};
}

}  // namespace

// Unlike schedules, concurrent values are refused even when equal: two stored true values are a
// conflict.
Result<std::optional<bool>> legacy_bool(const crdt::Document& doc, const crdt::ObjId& object,
                                                            std::string_view key) {
  const auto values = doc.get_all(object, key);
  if (values.empty()) return std::optional<bool>();
  if (values.size() > 1) return fail(kConflictingLegacyEscalationChoicesNeed);
  auto flag = bool_of(values.front().value);
  if (!flag) return fail(kInvalidLegacyEscalationChoice);
  return flag;
}

// Works in two passes: every series is read and its writes queued, then all writes go into one
// transaction.
Result<void> upgrade_reminders(crdt::Document& doc, bool version2) {
  auto series = series_objects(doc);
  if (!series) return pass(std::move(series));
  Upgrade upgrade;
  upgrade.version2 = version2;
  for (const auto& item : *series) {
    if (auto done = upgrade_draft(doc, item.object, upgrade); !done) return done;
    for (const auto& key : doc.keys(item.object)) {
      auto split = occurrence_key(key);
      if (!split) return pass(std::move(split));
      if (split->second != "schedule") continue;
      const Location at{item.object, split->first};
      if (auto done = upgrade_schedule(doc, item.object, key, at, upgrade); !done) return done;
    }
  }
  if (version2 && upgrade.legacy_escalation_seen && upgrade.current_alarm_seen) {
    return fail(kMixedLegacyEscalationCurrentAlarm);
  }
  // A document already in current form gets no transaction, so its history does not grow.
  if (upgrade.writes.empty()) return {};

  crdt::Transaction tx = doc.transaction();
  for (auto& write : upgrade.writes) {
    auto done = write.value ? tx.put(write.object, write.key, std::move(*write.value))
                            : tx.remove(write.object, write.key);
    if (!done) {
      // Undoes the writes already made in this transaction, so a refused document stays as it was.
      tx.rollback();
      return fail(am(done.error()));
    }
  }
  tx.commit();
  return {};
}

// The raw bytes pass preflight before the CRDT library reads them. Size and validity are checked
// after the upgrade, so they cover the change it added.
Result<Document> Document::import_saved(std::span<const std::uint8_t> bytes, bool version2) {
  if (auto checked = wire::preflight(bytes); !checked) return pass(std::move(checked));
  auto framed = [](std::string reason) {
    return fail("Cannot upgrade the saved task document: " + reason + " The original saved data is unchanged.");
  };
  auto loaded = crdt::Document::load(bytes);
  if (!loaded) return framed(am(loaded.error()));
  if (auto done = upgrade_reminders(*loaded, version2); !done) return framed(std::move(done.error()));
  if (auto sized = validate_size(*loaded); !sized) return framed(std::move(sized.error()));
  auto order = validate(*loaded);
  if (!order) return framed(std::move(order.error()));
  // No census is set, so the first change to this document reads it whole.
  Document out;
  out.doc_ = std::make_shared<const crdt::Document>(std::move(*loaded));
  out.order_ = shared_order(std::move(*order));
  return out;
}

// With false, a draft holding draft:escalate or an older schedule without an alarm is refused
// instead of converted.
Result<Document> Document::load_saved(std::span<const std::uint8_t> bytes) {
  return import_saved(bytes, false);
}

Result<Document> Document::import_workspace_v2(std::span<const std::uint8_t> bytes) {
  return import_saved(bytes, true);
}

}  // namespace orvel::document
