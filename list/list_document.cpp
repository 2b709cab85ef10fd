#include "list/list_document.h"

#include <limits>

#include "crdt/encoding.h"
#include "list/document_validate.h"
#include "list/messages.h"
#include "list/wire.h"
#include "records/result.h"

namespace orvel::document {
namespace {

constexpr std::string_view kListIdActorPrefix = "orvel/list-id/v1/";
constexpr std::string_view kTaskMapActorPrefix = "orvel/task-map/v1/";

crdt::ActorId actor_of(std::string_view prefix, std::string_view id) {
  crdt::ActorId actor(prefix.begin(), prefix.end());
  actor.insert(actor.end(), id.begin(), id.end());
  return actor;
}

// The larger of the stored schedule's sequence base and the epoch.
std::expected<std::uint32_t, std::string> generation(State state, const Location& at) {
  auto stored = field(state, at, "schedule");
  if (!stored) return Failure(std::move(stored.error()));
  auto schedule = decode<Schedule>(stored->value);
  if (!schedule) return Failure(std::move(schedule.error()));
  auto epoch = notification_epoch(state, at);
  if (!epoch) return Failure(std::move(epoch.error()));
  return std::max(schedule->sequence_base, *epoch);
}

// Occurrences whose blocked state the change flipped get a generation above
// every reminder planned under the old one.
// `tasks` lists the candidate's tasks; the renewals add no task. Tells
// whether it changed the candidate.
std::expected<bool, std::string> refresh_generations(const crdt::Document& old, crdt::Document& candidate,
                                                     std::span<const TaskObject> tasks) {
  std::vector<std::pair<Location, std::uint32_t>> renewals;
  for (const auto& task : tasks) {
    if (task.location.occurrence == 0) continue;
    auto before = object(old, task.id);
    if (!before) return Failure(std::move(before.error()));
    if (!*before) continue;
    auto was = blocked(old, **before);
    if (!was) return Failure(std::move(was.error()));
    auto is = blocked(candidate, task.location);
    if (!is) return Failure(std::move(is.error()));
    if (*was == *is) continue;
    auto now = generation(candidate, task.location);
    if (!now) return Failure(std::move(now.error()));
    auto then = generation(old, **before);
    if (!then) return Failure(std::move(then.error()));
    if (*now > *then) continue;
    auto next = next_sequence(candidate, task.location, *now);
    if (!next) return Failure(std::move(next.error()));
    renewals.emplace_back(task.location, *next);
  }
  if (renewals.empty()) return false;
  crdt::Transaction tx = candidate.transaction();
  for (const auto& [at, sequence] : renewals) {
    auto put = at.put(tx, "notification_epoch", std::uint64_t{sequence});
    if (!put) return Failure(std::move(put.error()));
  }
  tx.commit();
  return true;
}

bool has_value(const crdt::Document& doc, std::string_view key) { return doc.get(crdt::kRoot, key).has_value(); }

}  // namespace

std::expected<void, std::string> validate_size(const crdt::Document& doc) {
  if (doc.change_count() > kMaxChanges || doc.op_count() > kMaxOperations ||
      doc.actor_count() > kMaxActorsInHistory) {
    return Failure(std::string(kHistoryLimit));
  }
  const crdt::SavedBytes saved = doc.save(false);
  if (saved.size() > kMaxSavedBytes) return Failure(std::string(kStorageLimit));
  return wire::preflight(saved);
}

// ---- Lifecycle ----

std::expected<Document, std::string> Document::load(std::span<const std::uint8_t> bytes) {
  if (auto checked = wire::preflight(bytes); !checked) return Failure(std::move(checked.error()));
  auto loaded = crdt::Document::load(bytes);
  if (!loaded) return Failure(am(loaded.error()));
  // Read once for the validation and kept as the census, so the first change
  // checks only the series it wrote to instead of the whole document again.
  // A document whose objects cannot be listed takes the plain validation,
  // which names the first fault.
  auto series = series_objects(*loaded);
  std::vector<ObjectContents> contents;
  std::expected<std::vector<TaskObject>, std::string> tasks = std::vector<TaskObject>{};
  if (series) {
    contents = read_contents(*loaded, *series);
    tasks = task_objects(*series, contents);
  }
  auto order = series && tasks ? validate(*loaded, *series, *tasks, contents) : validate(*loaded);
  if (!order) return Failure("Cannot load the task document: " + order.error());
  Document out;
  if (series && tasks) out.census_ = std::make_shared<const Census>(census_of(*loaded, *series, contents));
  out.doc_ = std::make_shared<const crdt::Document>(std::move(*loaded));
  out.order_ = shared_order(std::move(*order));
  return out;
}

std::expected<Document, std::string> Document::with_actor(crdt::ActorId actor) const {
  crdt::Document copy(*doc_);
  if (auto set = copy.set_actor(std::move(actor)); !set) return Failure(am(set.error()));
  Document out(*this);
  out.doc_ = std::make_shared<const crdt::Document>(std::move(copy));
  return out;
}

std::vector<std::string> Document::heads() const {
  std::vector<std::string> out;
  for (const auto& head : doc_->heads()) out.push_back(head.hex());
  return out;
}

std::array<std::uint8_t, 32> Document::change_fingerprint() const {
  crdt::Bytes heads;
  for (const auto& head : doc_->heads()) heads.insert(heads.end(), head.bytes.begin(), head.bytes.end());
  return crdt::sha256_digest(heads);
}

std::expected<std::optional<ListMetadata>, std::string> Document::list_metadata() const { return metadata(*doc_); }

std::expected<void, std::string> Document::finish(crdt::Document candidate) {
  // The document before the change passed and what a series reads depends
  // on that series alone, so only the series the change wrote to are read
  // and checked; the limits over the whole document add up from the census.
  // Whenever that cannot accept the candidate, the whole reading decides and
  // names the failure.
  if (!census_) return finish_whole(std::move(candidate));
  auto ids = touched_series(candidate, doc_->heads());
  if (!ids) return finish_whole(std::move(candidate));
  const std::vector<std::string> touched(ids->begin(), ids->end());
  std::vector<SeriesObject> series;
  for (const auto& id : touched) {
    auto object = root_object(candidate, id);
    if (!object) return finish_whole(std::move(candidate));
    if (*object) series.push_back({id, **object});
  }
  std::vector<ObjectContents> contents = read_contents(candidate, series);
  auto tasks = task_objects(series, contents);
  if (!tasks || !recount(candidate, *census_, touched, series, contents)) return finish_whole(std::move(candidate));
  auto refreshed = refresh_generations(*doc_, candidate, *tasks);
  if (!refreshed) return finish_whole(std::move(candidate));
  if (*refreshed) contents = read_contents(candidate, series);
  if (auto sized = validate_size(candidate); !sized) return sized;
  auto census = recount(candidate, *census_, touched, series, contents);
  if (!census || !revalidate(candidate, *census, series, *tasks, contents)) {
    auto order = validate(candidate);
    if (!order) return Failure("Cannot save the task document: " + order.error());
    census.reset();
  }
  order_ = shared_order(read_task_order(candidate));
  doc_ = std::make_shared<const crdt::Document>(std::move(candidate));
  census_ = census ? std::make_shared<const Census>(std::move(*census)) : nullptr;
  return {};
}

std::expected<void, std::string> Document::finish_whole(crdt::Document candidate) {
  // Listed and read once: the refresh and the validation read the same
  // objects, read again only when the refresh wrote to them.
  auto series = series_objects(candidate);
  if (!series) return Failure(std::move(series.error()));
  std::vector<ObjectContents> contents = read_contents(candidate, *series);
  auto tasks = task_objects(*series, contents);
  if (!tasks) return Failure(std::move(tasks.error()));
  auto refreshed = refresh_generations(*doc_, candidate, *tasks);
  if (!refreshed) return Failure(std::move(refreshed.error()));
  if (*refreshed) contents = read_contents(candidate, *series);
  if (auto sized = validate_size(candidate); !sized) return sized;
  auto order = validate(candidate, *series, *tasks, contents);
  if (!order) return Failure("Cannot save the task document: " + order.error());
  census_ = std::make_shared<const Census>(census_of(candidate, *series, contents));
  doc_ = std::make_shared<const crdt::Document>(std::move(candidate));
  order_ = shared_order(std::move(*order));
  return {};
}

std::expected<crdt::ObjId, std::string> Document::ensure_root(crdt::Document& candidate, std::string_view base_id) {
  auto found = root_object(candidate, base_id);
  if (!found) return Failure(std::move(found.error()));
  if (*found) return **found;
  auto creator = crdt::Document::with_actor(actor_of(kTaskMapActorPrefix, base_id));
  if (!creator) return Failure(am(creator.error()));
  {
    crdt::Transaction tx = creator->transaction();
    auto made = tx.put_object(crdt::kRoot, base_id, crdt::ObjType::map);
    if (!made) return Failure(am(made.error()));
    tx.commit();
  }
  if (auto merged = candidate.merge(*creator); !merged) return Failure(am(merged.error()));
  auto again = root_object(candidate, base_id);
  if (!again) return Failure(std::move(again.error()));
  if (!*again) return Failure(am("the new task object is missing"));
  return **again;
}

// ---- Identity, name and colour ----

std::expected<void, std::string> Document::initialise_list(std::string_view id, std::string_view name) {
  if (auto valid = validate_list_name(name); !valid) return valid;
  return initialise_metadata(id, name);
}

std::expected<void, std::string> Document::initialise_metadata(std::string_view id,
                                                               std::optional<std::string_view> name) {
  if (!canonical_uuid(id)) return fail(kListUuid);
  auto current = metadata(*doc_);
  if (!current) return Failure(std::move(current.error()));
  if (*current) {
    if ((*current)->id != id) return Failure(kDocumentAlreadyBelongsAnotherList);
    if (name && !has_value(*doc_, kListNameKey)) return set_list_name(*name);
    return {};
  }
  // Every device makes this very change for the id: same actor, first
  // change of that actor, one operation.
  auto identity = crdt::Document::with_actor(actor_of(kListIdActorPrefix, id));
  if (!identity) return Failure(am(identity.error()));
  {
    crdt::Transaction tx = identity->transaction();
    auto put = tx.put(crdt::kRoot, kListIdKey, std::string(id));
    if (!put) return Failure(am(put.error()));
    tx.commit();
  }
  crdt::Document candidate(*doc_);
  if (auto merged = candidate.merge(*identity); !merged) return Failure(am(merged.error()));
  return transact_candidate(std::move(candidate), [&](crdt::Transaction& tx) -> std::expected<void, std::string> {
    if (!name) return {};
    auto put = tx.put(crdt::kRoot, kListNameKey, std::string(*name));
    if (!put) return Failure(am(put.error()));
    return {};
  });
}

std::expected<void, std::string> Document::set_list_name(std::string_view name) {
  if (auto valid = validate_list_name(name); !valid) return valid;
  auto current = metadata(*doc_);
  if (!current) return Failure(std::move(current.error()));
  if (!*current) return Failure(kInitialiseListBeforeRenaming);
  if ((*current)->name == name && has_value(*doc_, kListNameKey)) return {};
  return transact([&](crdt::Transaction& tx) -> std::expected<void, std::string> {
    auto put = tx.put(crdt::kRoot, kListNameKey, std::string(name));
    if (!put) return Failure(am(put.error()));
    return {};
  });
}

std::expected<void, std::string> Document::set_list_colour(std::string_view colour) {
  if (auto valid = validate_list_colour(colour); !valid) return valid;
  if (!has_value(*doc_, kListIdKey)) return Failure(kInitialiseListBeforeChangingColour);
  if (auto stored = doc_->get(crdt::kRoot, kListColourKey)) {
    const std::string* text = text_of(stored->value);
    if (text && *text == colour) return {};
  }
  return transact([&](crdt::Transaction& tx) -> std::expected<void, std::string> {
    auto put = tx.put(crdt::kRoot, kListColourKey, std::string(colour));
    if (!put) return Failure(am(put.error()));
    return {};
  });
}

// ---- Task order ----

std::optional<std::vector<std::string>> Document::task_order() const {
  if (!order_) return std::nullopt;
  return order_->ids;
}

std::expected<void, std::string> Document::set_task_order(std::vector<std::string> ids) {
  return write_task_order(TaskOrder{.ids = std::move(ids), .revision = 0, .imported = false});
}

std::expected<void, std::string> Document::import_task_order(std::vector<std::string> ids) {
  if (ids.empty() || order_) return {};
  return write_task_order(TaskOrder{.ids = std::move(ids), .revision = 0, .imported = true});
}

std::expected<void, std::string> Document::write_task_order(TaskOrder order) {
  auto current = metadata(*doc_);
  if (!current) return Failure(std::move(current.error()));
  if (!*current) return Failure(kInitialiseListBeforeOrderingTasks);
  if (auto valid = validate_task_order(*doc_, order.ids); !valid) return valid;
  if (order_ && order_->ids == order.ids && order_->imported == order.imported) return {};
  if (order_ && order_->revision == std::numeric_limits<std::uint64_t>::max()) {
    return Failure(kSharedTaskOrderExceedsRevision);
  }
  order.revision = order_ ? order_->revision + 1 : 1;
  crdt::Document candidate(*doc_);
  candidate.empty_change(task_order_message(order), 0);
  if (auto sized = validate_size(candidate); !sized) return sized;
  doc_ = std::make_shared<const crdt::Document>(std::move(candidate));
  order_ = std::make_shared<const TaskOrder>(std::move(order));
  return {};
}

}  // namespace orvel::document
