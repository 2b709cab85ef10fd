// Merging another device's copy of a list, behind guards that refuse to
// lose, rewrite or rewind anything the list keeps as history.
#include <algorithm>

#include "list/document_validate.h"
#include "list/list_document.h"
#include "list/messages.h"
#include "list/internal/task_fields.h"
#include "base/fail.h"

namespace orvel::document {
namespace {

// Checks one key that protect found in the base's series object. The key is split into occurrence
// and field name, and the field's table entry names the guard to apply. An empty result means the
// merge may keep what it has under this key, and an error refuses the whole merge.
Result<void> protect_field(const crdt::Document& base, const crdt::Document& merged,
                                               const crdt::ObjId& object, std::string_view key) {
  auto split = occurrence_key(key);
  if (!split) return pass(std::move(split));
  const auto& [occurrence, name] = *split;
  const Location at{object, occurrence};
  const TaskField* field = task_field(name);
  // A name with no table entry counts as unguarded, so the merge may change or drop it.
  switch (field ? field->guard : MergeGuard::none) {
    case MergeGuard::none:
      return {};
    case MergeGuard::kept_values: {
      // Entries are matched by id, not by content. If the base holds entries A and B, a merge
      // holding A, B and C passes, while one holding only C fails even if C reads the same as A.
      auto kept = merged.get_all(object, key);
      for (const auto& value : base.get_all(object, key)) {
        bool found = std::any_of(kept.begin(), kept.end(), [&](const crdt::Entry& e) { return e.id == value.id; });
        if (!found) return fail(kMergeCannotReplaceTaskHistory);
      }
      return {};
    }
    case MergeGuard::flag: {
      // Only the merged side is read: the key exists in the base, so the merge has to read it as
      // set.
      auto set = flag(merged, at, name);
      if (!set) return pass(std::move(set));
      if (!*set) return fail(kMergeRemovesHistory);
      return {};
    }
    case MergeGuard::generation: {
      auto before = notification_epoch(base, at);
      if (!before) return pass(std::move(before));
      auto after = notification_epoch(merged, at);
      if (!after) return pass(std::move(after));
      // An equal generation passes: from 3, a merge may hold 3 or 4 but not 2.
      if (*after < *before) return fail(kMergeCannotRewindNotificationGenerations);
      return {};
    }
    case MergeGuard::receipt: {
      auto before = receipt(base, at, name);
      if (!before) return pass(std::move(before));
      if (!*before) return fail(kMissingNotificationReceipt);
      auto after = receipt(merged, at, name);
      if (!after) return pass(std::move(after));
      if (!*after) return fail(kMergeCannotRemoveNotificationHistory);
      // Time and sequence are compared separately, so a later time does not make up for a lower
      // sequence: going from time 100, sequence 5 to time 200, sequence 4 is refused.
      if ((*after)->at < (*before)->at || (*after)->sequence < (*before)->sequence) {
        return fail(kMergeCannotRewindNotificationHistory);
      }
      return {};
    }
  }
  return {};
}

// The schedule and blocked state of one task in a base and in the merge
// agree: then the merge left its reminders as that base planned them.
Result<bool> unchanged(const crdt::Document& base, const Location& then,
                                           const crdt::Document& merged, const Location& now,
                                           const crdt::Entry& merged_schedule) {
  auto stored = field(base, then, "schedule");
  if (!stored) return pass(std::move(stored));
  auto was = blocked(base, then);
  if (!was) return pass(std::move(was));
  auto is = blocked(merged, now);
  if (!is) return pass(std::move(is));
  // A flipped blocked state counts as a change even when the schedule text is identical, so it is
  // settled before the texts are compared.
  if (*was != *is) return false;
  const std::string* a = text_of(stored->value);
  const std::string* b = text_of(merged_schedule.value);
  // Equal text needs no decoding. Different text may still decode to equal schedules, so that case
  // goes on to the comparison of decoded values.
  if (a && b && *a == *b) return true;
  auto old_schedule = decode<Schedule>(stored->value);
  if (!old_schedule) return pass(std::move(old_schedule));
  auto new_schedule = decode<Schedule>(merged_schedule.value);
  if (!new_schedule) return pass(std::move(new_schedule));
  return *old_schedule == *new_schedule;
}

// The generation each task of the merge needs so that no reminder either
// copy already delivered under a changed schedule is reused.
Result<std::vector<std::pair<Location, std::uint32_t>>> raised_generations(
    const crdt::Document& local, const crdt::Document& incoming, const crdt::Document& merged) {
  std::vector<std::pair<Location, std::uint32_t>> updates;
  auto tasks = task_objects(merged);
  if (!tasks) return pass(std::move(tasks));
  for (const auto& task : *tasks) {
    auto stored = field(merged, task.location, "schedule");
    if (!stored) return pass(std::move(stored));
    auto schedule = decode<Schedule>(stored->value);
    if (!schedule) return pass(std::move(schedule));
    auto epoch = notification_epoch(merged, task.location);
    if (!epoch) return pass(std::move(epoch));
    // The floor is what the merge already guarantees by itself: with epoch 2 and sequence base 4
    // it is 4.
    const std::uint32_t floor = std::max(*epoch, schedule->sequence_base);
    std::uint32_t best = floor;
    // Each side is asked in turn, and the highest generation either one needs wins. A side without
    // the task, or whose schedule and blocked state match the merge, asks for nothing.
    for (const crdt::Document* base : {&local, &incoming}) {
      auto then = object(*base, task.id);
      if (!then) return pass(std::move(then));
      if (!*then) continue;
      auto same = unchanged(*base, **then, merged, task.location, *stored);
      if (!same) return pass(std::move(same));
      if (*same) continue;
      auto base_stored = field(*base, **then, "schedule");
      if (!base_stored) return pass(std::move(base_stored));
      auto base_schedule = decode<Schedule>(base_stored->value);
      if (!base_schedule) return pass(std::move(base_schedule));
      auto base_epoch = notification_epoch(*base, **then);
      if (!base_epoch) return pass(std::move(base_epoch));
      auto next = next_sequence(*base, **then, std::max(*base_epoch, base_schedule->sequence_base));
      if (!next) return pass(std::move(next));
      best = std::max(best, *next);
    }
    // Writes are queued only when a side needs more than the floor. With a floor of 4 and a side
    // asking for 7, the task gets at least 7, or more if next_sequence on the merged document goes
    // higher.
    if (best > floor) {
      auto next = next_sequence(merged, task.location, floor);
      if (!next) return pass(std::move(next));
      updates.emplace_back(task.location, std::max(*next, best));
    }
  }
  return updates;
}

}  // namespace

Result<void> protect(const crdt::Document& base, const crdt::Document& merged) {
  auto identity = metadata(base);
  if (!identity) return pass(std::move(identity));
  // A base without metadata has no identity to protect. One that has it requires the same id in
  // the merge.
  if (*identity) {
    auto merged_identity = metadata(merged);
    if (!merged_identity) return pass(std::move(merged_identity));
    if (!*merged_identity || (*merged_identity)->id != (*identity)->id) {
      return fail(kMergeCannotReplaceListIdentity);
    }
  }
  // Only the presence of the name is guarded, and likewise the colour below: the merge may settle
  // on another value but may not end without one.
  if (base.get(crdt::kRoot, kListNameKey) && !merged.get(crdt::kRoot, kListNameKey)) {
    return fail(kMergeCannotRemoveListName);
  }
  if (base.get(crdt::kRoot, kListColourKey) && !merged.get(crdt::kRoot, kListColourKey)) {
    return fail(kMergeCannotRemoveListColour);
  }
  auto series = series_objects(base);
  if (!series) return pass(std::move(series));
  for (const auto& item : *series) {
    auto kept = root_object(merged, item.id);
    if (!kept) return pass(std::move(kept));
    if (!*kept) return fail(kMergeRemovesHistory);
    // The same base id must still lead to the same object. The field checks below read both
    // documents through this one object id, so they would say nothing about a replacement object.
    if (**kept != item.object) return fail(kMergeCannotReplaceTaskIdentity);
    // Walks the base's keys only; keys that the merge adds are left to validate.
    for (const auto& key : base.keys(item.object)) {
      if (auto guarded = protect_field(base, merged, item.object, key); !guarded) return guarded;
    }
  }
  return {};
}

Result<void> Document::merge(std::span<const std::uint8_t> incoming_bytes) {
  auto incoming = Document::load(incoming_bytes);
  if (!incoming) return fail("Cannot read the incoming merge document: " + incoming.error());
  auto ours = metadata(*doc_);
  if (!ours) return pass(std::move(ours));
  auto theirs = metadata(*incoming->doc_);
  if (!theirs) return pass(std::move(theirs));
  // Two documents without metadata may merge, but one with and one without may not. The has_value
  // comparison comes first, so theirs is dereferenced only when both hold metadata.
  if (ours->has_value() != theirs->has_value() || (*ours && (*ours)->id != (*theirs)->id)) {
    return fail(kCannotMergeDocumentsDifferentLists);
  }

  // All merging happens on this copy, so each early return below leaves doc_ and order_ untouched.
  crdt::Document merged(*doc_);
  if (auto done = merged.merge(*incoming->doc_); !done) return fail(am(done.error()));
  if (auto sized = validate_size(merged); !sized) return sized;
  auto order = validate(merged);
  if (!order) return fail("Cannot validate the merged task document: " + order.error());
  if (auto guarded = protect(*doc_, merged); !guarded) return guarded;
  // The incoming copy is protected as well, because our own changes may have overwritten something
  // it keeps as history.
  if (auto guarded = protect(*incoming->doc_, merged); !guarded) return guarded;

  auto updates = raised_generations(*doc_, *incoming->doc_, merged);
  if (!updates) return pass(std::move(updates));
  // With no generation to raise, the merged document is already sized, validated and guarded, so
  // it is installed directly with the order validate returned.
  if (updates->empty()) {
    doc_ = std::make_shared<const crdt::Document>(std::move(merged));
    order_ = shared_order(std::move(*order));
    // The census was counted on the replaced document; dropping it makes the next change read the
    // whole document.
    census_.reset();
    return {};
  }
  // Raised generations are new writes, so the merged copy goes through the change protocol, which
  // checks it again and computes its order afresh.
  return transact_candidate(std::move(merged), [&](crdt::Transaction& tx) -> Result<void> {
    for (const auto& [at, sequence] : *updates) {
      if (auto put = at.put(tx, "notification_epoch", std::uint64_t{sequence}); !put) return put;
    }
    return {};
  });
}

}  // namespace orvel::document
