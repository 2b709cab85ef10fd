// Merging another device's copy of a list, behind guards that refuse to
// lose, rewrite or rewind anything the list keeps as history.
#include <algorithm>

#include "list/document_validate.h"
#include "list/list_document.h"
#include "list/messages.h"
#include "list/internal/task_fields.h"
#include "records/result.h"

namespace orvel::document {
namespace {

std::expected<void, std::string> protect_field(const crdt::Document& base, const crdt::Document& merged,
                                               const crdt::ObjId& object, std::string_view key) {
  auto split = occurrence_key(key);
  if (!split) return Failure(std::move(split.error()));
  const auto& [occurrence, name] = *split;
  const Location at{object, occurrence};
  const TaskField* field = task_field(name);
  switch (field ? field->guard : MergeGuard::none) {
    case MergeGuard::none:
      return {};
    case MergeGuard::kept_values: {
      auto kept = merged.get_all(object, key);
      for (const auto& value : base.get_all(object, key)) {
        bool found = std::any_of(kept.begin(), kept.end(), [&](const crdt::Entry& e) { return e.id == value.id; });
        if (!found) return Failure(kMergeCannotReplaceTaskHistory);
      }
      return {};
    }
    case MergeGuard::flag: {
      auto set = flag(merged, at, name);
      if (!set) return Failure(std::move(set.error()));
      if (!*set) return fail(kMergeRemovesHistory);
      return {};
    }
    case MergeGuard::generation: {
      auto before = notification_epoch(base, at);
      if (!before) return Failure(std::move(before.error()));
      auto after = notification_epoch(merged, at);
      if (!after) return Failure(std::move(after.error()));
      if (*after < *before) return Failure(kMergeCannotRewindNotificationGenerations);
      return {};
    }
    case MergeGuard::receipt: {
      auto before = receipt(base, at, name);
      if (!before) return Failure(std::move(before.error()));
      if (!*before) return Failure(kMissingNotificationReceipt);
      auto after = receipt(merged, at, name);
      if (!after) return Failure(std::move(after.error()));
      if (!*after) return Failure(kMergeCannotRemoveNotificationHistory);
      if ((*after)->at < (*before)->at || (*after)->sequence < (*before)->sequence) {
        return Failure(kMergeCannotRewindNotificationHistory);
      }
      return {};
    }
  }
  return {};
}

// The schedule and blocked state of one task in a base and in the merge
// agree: then the merge left its reminders as that base planned them.
std::expected<bool, std::string> unchanged(const crdt::Document& base, const Location& then,
                                           const crdt::Document& merged, const Location& now,
                                           const crdt::Entry& merged_schedule) {
  auto stored = field(base, then, "schedule");
  if (!stored) return Failure(std::move(stored.error()));
  auto was = blocked(base, then);
  if (!was) return Failure(std::move(was.error()));
  auto is = blocked(merged, now);
  if (!is) return Failure(std::move(is.error()));
  if (*was != *is) return false;
  const std::string* a = text_of(stored->value);
  const std::string* b = text_of(merged_schedule.value);
  if (a && b && *a == *b) return true;
  auto old_schedule = decode<Schedule>(stored->value);
  if (!old_schedule) return Failure(std::move(old_schedule.error()));
  auto new_schedule = decode<Schedule>(merged_schedule.value);
  if (!new_schedule) return Failure(std::move(new_schedule.error()));
  return *old_schedule == *new_schedule;
}

// The generation each task of the merge needs so that no reminder either
// copy already delivered under a changed schedule is reused.
std::expected<std::vector<std::pair<Location, std::uint32_t>>, std::string> raised_generations(
    const crdt::Document& local, const crdt::Document& incoming, const crdt::Document& merged) {
  std::vector<std::pair<Location, std::uint32_t>> updates;
  auto tasks = task_objects(merged);
  if (!tasks) return Failure(std::move(tasks.error()));
  for (const auto& task : *tasks) {
    auto stored = field(merged, task.location, "schedule");
    if (!stored) return Failure(std::move(stored.error()));
    auto schedule = decode<Schedule>(stored->value);
    if (!schedule) return Failure(std::move(schedule.error()));
    auto epoch = notification_epoch(merged, task.location);
    if (!epoch) return Failure(std::move(epoch.error()));
    const std::uint32_t floor = std::max(*epoch, schedule->sequence_base);
    std::uint32_t best = floor;
    for (const crdt::Document* base : {&local, &incoming}) {
      auto then = object(*base, task.id);
      if (!then) return Failure(std::move(then.error()));
      if (!*then) continue;
      auto same = unchanged(*base, **then, merged, task.location, *stored);
      if (!same) return Failure(std::move(same.error()));
      if (*same) continue;
      auto base_stored = field(*base, **then, "schedule");
      if (!base_stored) return Failure(std::move(base_stored.error()));
      auto base_schedule = decode<Schedule>(base_stored->value);
      if (!base_schedule) return Failure(std::move(base_schedule.error()));
      auto base_epoch = notification_epoch(*base, **then);
      if (!base_epoch) return Failure(std::move(base_epoch.error()));
      auto next = next_sequence(*base, **then, std::max(*base_epoch, base_schedule->sequence_base));
      if (!next) return Failure(std::move(next.error()));
      best = std::max(best, *next);
    }
    if (best > floor) {
      auto next = next_sequence(merged, task.location, floor);
      if (!next) return Failure(std::move(next.error()));
      updates.emplace_back(task.location, std::max(*next, best));
    }
  }
  return updates;
}

}  // namespace

std::expected<void, std::string> protect(const crdt::Document& base, const crdt::Document& merged) {
  auto identity = metadata(base);
  if (!identity) return Failure(std::move(identity.error()));
  if (*identity) {
    auto merged_identity = metadata(merged);
    if (!merged_identity) return Failure(std::move(merged_identity.error()));
    if (!*merged_identity || (*merged_identity)->id != (*identity)->id) {
      return Failure(kMergeCannotReplaceListIdentity);
    }
  }
  if (base.get(crdt::kRoot, kListNameKey) && !merged.get(crdt::kRoot, kListNameKey)) {
    return Failure(kMergeCannotRemoveListName);
  }
  if (base.get(crdt::kRoot, kListColourKey) && !merged.get(crdt::kRoot, kListColourKey)) {
    return Failure(kMergeCannotRemoveListColour);
  }
  auto series = series_objects(base);
  if (!series) return Failure(std::move(series.error()));
  for (const auto& item : *series) {
    auto kept = root_object(merged, item.id);
    if (!kept) return Failure(std::move(kept.error()));
    if (!*kept) return fail(kMergeRemovesHistory);
    if (**kept != item.object) return Failure(kMergeCannotReplaceTaskIdentity);
    for (const auto& key : base.keys(item.object)) {
      if (auto guarded = protect_field(base, merged, item.object, key); !guarded) return guarded;
    }
  }
  return {};
}

std::expected<void, std::string> Document::merge(std::span<const std::uint8_t> incoming_bytes) {
  auto incoming = Document::load(incoming_bytes);
  if (!incoming) return Failure("Cannot read the incoming merge document: " + incoming.error());
  auto ours = metadata(*doc_);
  if (!ours) return Failure(std::move(ours.error()));
  auto theirs = metadata(*incoming->doc_);
  if (!theirs) return Failure(std::move(theirs.error()));
  if (ours->has_value() != theirs->has_value() || (*ours && (*ours)->id != (*theirs)->id)) {
    return Failure(kCannotMergeDocumentsDifferentLists);
  }

  crdt::Document merged(*doc_);
  if (auto done = merged.merge(*incoming->doc_); !done) return Failure(am(done.error()));
  if (auto sized = validate_size(merged); !sized) return sized;
  auto order = validate(merged);
  if (!order) return Failure("Cannot validate the merged task document: " + order.error());
  if (auto guarded = protect(*doc_, merged); !guarded) return guarded;
  if (auto guarded = protect(*incoming->doc_, merged); !guarded) return guarded;

  auto updates = raised_generations(*doc_, *incoming->doc_, merged);
  if (!updates) return Failure(std::move(updates.error()));
  if (updates->empty()) {
    doc_ = std::make_shared<const crdt::Document>(std::move(merged));
    order_ = shared_order(std::move(*order));
    census_.reset();
    return {};
  }
  return transact_candidate(std::move(merged), [&](crdt::Transaction& tx) -> std::expected<void, std::string> {
    for (const auto& [at, sequence] : *updates) {
      if (auto put = at.put(tx, "notification_epoch", std::uint64_t{sequence}); !put) return put;
    }
    return {};
  });
}

}  // namespace orvel::document
