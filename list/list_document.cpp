/*
 * Holds a list document as a shared constant CRDT document beside its winning task order and,
 * where known, a census of its fields and tasks. Loading checks the bytes before and after the
 * CRDT loader. A change arrives as a separate candidate at finish, which renews notification
 * generations, checks sizes and validates before the members are replaced. With a census only the
 * series written to are read; without one, or when that reading cannot accept the candidate, the
 * whole document is read. Task orders travel in the message of an empty change and take a shorter
 * road of their own.
 */
#include "list/list_document.h"

#include <limits>

#include "crdt/encoding.h"
#include "list/document_validate.h"
#include "list/messages.h"
#include "list/wire.h"
#include "base/fail.h"

namespace orvel::document {
namespace {

// Devices must derive the same actor for the same id, so these prefixes are part of the shared
// format: a changed one would give another actor and so another change. Two prefixes keep a list's
// actor apart from a task map's when their ids are equal.
constexpr std::string_view kListIdActorPrefix = "orvel/list-id/v1/";
constexpr std::string_view kTaskMapActorPrefix = "orvel/task-map/v1/";

crdt::ActorId actor_of(std::string_view prefix, std::string_view id) {
  crdt::ActorId actor(prefix.begin(), prefix.end());
  actor.insert(actor.end(), id.begin(), id.end());
  return actor;
}

// The larger of the stored schedule's sequence base and the epoch.
Result<std::uint32_t> generation(State state, const Location& at) {
  auto stored = field(state, at, "schedule");
  if (!stored) return pass(std::move(stored));
  auto schedule = decode<Schedule>(stored->value);
  if (!schedule) return pass(std::move(schedule));
  auto epoch = notification_epoch(state, at);
  if (!epoch) return pass(std::move(epoch));
  // A sequence base of 3 with an epoch of 7 gives 7.
  return std::max(schedule->sequence_base, *epoch);
}

// Occurrences whose blocked state the change flipped get a generation above
// every reminder planned under the old one.
// `tasks` lists the candidate's tasks; the renewals add no task. Tells
// whether it changed the candidate.
Result<bool> refresh_generations(const crdt::Document& old, crdt::Document& candidate,
                                                     std::span<const TaskObject> tasks) {
  // Renewals are gathered first and written together, so every check reads the candidate as the
  // change left it, and no transaction is opened when there is nothing to renew.
  std::vector<std::pair<Location, std::uint32_t>> renewals;
  for (const auto& task : tasks) {
    // The first occurrence has no earlier one to wait for, so its blocked state cannot flip.
    if (task.location.occurrence == 0) continue;
    auto before = object(old, task.id);
    if (!before) return pass(std::move(before));
    // A task the old document did not hold has no old generation to rise above.
    if (!*before) continue;
    auto was = blocked(old, **before);
    if (!was) return pass(std::move(was));
    auto is = blocked(candidate, task.location);
    if (!is) return pass(std::move(is));
    if (*was == *is) continue;
    auto now = generation(candidate, task.location);
    if (!now) return pass(std::move(now));
    auto then = generation(old, **before);
    if (!then) return pass(std::move(then));
    // With 4 before and 5 now, the change itself has already passed the old generation and nothing
    // is written; with 4 and 4 a renewal is due.
    if (*now > *then) continue;
    auto next = next_sequence(candidate, task.location, *now);
    if (!next) return pass(std::move(next));
    renewals.emplace_back(task.location, *next);
  }
  if (renewals.empty()) return false;
  crdt::Transaction tx = candidate.transaction();
  for (const auto& [at, sequence] : renewals) {
    auto put = at.put(tx, "notification_epoch", std::uint64_t{sequence});
    if (!put) return pass(std::move(put));
  }
  tx.commit();
  return true;
}

bool has_value(const crdt::Document& doc, std::string_view key) { return doc.get(crdt::kRoot, key).has_value(); }

}  // namespace

// The three counts are tested first, since saving has to write out the whole document. The saved
// bytes then pass the same pre-check that load begins with, so a document that check would turn
// away on the next load is refused here.
Result<void> validate_size(const crdt::Document& doc) {
  if (doc.change_count() > kMaxChanges || doc.op_count() > kMaxOperations ||
      doc.actor_count() > kMaxActorsInHistory) {
    return fail(std::string(kHistoryLimit));
  }
  const crdt::SavedBytes saved = doc.save(false);
  if (saved.size() > kMaxSavedBytes) return fail(std::string(kStorageLimit));
  return wire::preflight(saved);
}

// ---- Lifecycle ----

Result<Document> Document::load(std::span<const std::uint8_t> bytes) {
  // The loader only sees bytes that have passed the pre-check.
  if (auto checked = wire::preflight(bytes); !checked) return pass(std::move(checked));
  auto loaded = crdt::Document::load(bytes);
  if (!loaded) return fail(am(loaded.error()));
  // Read once for the validation and kept as the census, so the first change
  // checks only the series it wrote to instead of the whole document again.
  // A document whose objects cannot be listed takes the plain validation,
  // which names the first fault.
  auto series = series_objects(*loaded);
  std::vector<ObjectContents> contents;
  // Starts as an empty success, so a failed series listing shows in `series` alone and the
  // conditions below must test both.
  Result<std::vector<TaskObject>> tasks = std::vector<TaskObject>{};
  if (series) {
    contents = read_contents(*loaded, *series);
    tasks = task_objects(*series, contents);
  }
  std::optional<LiveTasks> live;
  auto order = series && tasks ? validate(*loaded, *series, *tasks, contents, &live) : validate(*loaded);
  if (!order) return fail("Cannot load the task document: " + order.error());
  Document out;
  // The census and the heads are read from the loaded document, so both steps must come before it
  // is moved into doc_.
  if (series && tasks) out.census_ = std::make_shared<const Census>(census_of(*loaded, *series, contents));
  if (live) {
    out.loaded_ = std::make_shared<Loaded>(
        Loaded{loaded->heads(), std::move(live->current), std::move(live->waiting)});
  }
  out.doc_ = std::make_shared<const crdt::Document>(std::move(*loaded));
  out.order_ = shared_order(std::move(*order));
  return out;
}

// The actor is set on a copy, because the current CRDT document is constant and may have other
// holders. A refused actor leaves this document as it was.
Result<Document> Document::with_actor(crdt::ActorId actor) const {
  crdt::Document copy(*doc_);
  if (auto set = copy.set_actor(std::move(actor)); !set) return fail(am(set.error()));
  Document out(*this);
  out.doc_ = std::make_shared<const crdt::Document>(std::move(copy));
  return out;
}

std::vector<std::string> Document::heads() const {
  std::vector<std::string> out;
  for (const auto& head : doc_->heads()) out.push_back(head.hex());
  return out;
}

// Hashes the raw bytes of the heads in the order the CRDT document lists them, so the result
// follows the history and not the form in which it is saved.
std::array<std::uint8_t, 32> Document::change_fingerprint() const {
  crdt::Bytes heads;
  for (const auto& head : doc_->heads()) heads.insert(heads.end(), head.bytes.begin(), head.bytes.end());
  return crdt::sha256_digest(heads);
}

Result<std::optional<ListMetadata>> Document::list_metadata() const { return metadata(*doc_); }

// Hands out each of the two lists once: the swap leaves an empty optional behind, so a second call
// for the same list gives none. Heads that differ from those at load mean the tasks describe an
// older state, and they are withheld.
std::optional<std::vector<Task>> Document::take_loaded_tasks(bool waiting) const {
  if (!loaded_ || loaded_->heads != doc_->heads()) return std::nullopt;
  std::optional<std::vector<Task>> out;
  out.swap(waiting ? loaded_->waiting : loaded_->current);
  return out;
}

// Members are assigned only after the last check, so a refused candidate leaves the document, its
// order and its census as they were.
Result<void> Document::finish(crdt::Document candidate) {
  // The document before the change passed and what a series reads depends
  // on that series alone, so only the series the change wrote to are read
  // and checked; the limits over the whole document add up from the census.
  // Whenever that cannot accept the candidate, the whole reading decides and
  // names the failure.
  if (!census_) return finish_whole(std::move(candidate));
  // Gives none when the change wrote a root key other than a series, the name or the colour, as
  // setting the list id does; such a change needs the whole reading.
  auto ids = touched_series(candidate, doc_->heads());
  if (!ids) return finish_whole(std::move(candidate));
  const std::vector<std::string> touched(ids->begin(), ids->end());
  std::vector<SeriesObject> series;
  for (const auto& id : touched) {
    auto object = root_object(candidate, id);
    if (!object) return finish_whole(std::move(candidate));
    // A touched id that the root no longer holds stays in `touched` but not in `series`, which is
    // how recount learns that the series is gone.
    if (*object) series.push_back({id, **object});
  }
  std::vector<ObjectContents> contents = read_contents(candidate, series);
  auto tasks = task_objects(series, contents);
  // This first count is used only as a test: a candidate over a limit goes to the whole reading
  // before the refresh has written to it.
  if (!tasks || !recount(candidate, *census_, touched, series, contents)) return finish_whole(std::move(candidate));
  auto refreshed = refresh_generations(*doc_, candidate, *tasks);
  if (!refreshed) return finish_whole(std::move(candidate));
  // The renewals changed the objects, so the contents read before them are out of date.
  if (*refreshed) contents = read_contents(candidate, series);
  if (auto sized = validate_size(candidate); !sized) return sized;
  // Counted again because a renewal may have added a notification_epoch field that the first count
  // did not include.
  auto census = recount(candidate, *census_, touched, series, contents);
  if (!census || !revalidate(candidate, *census, series, *tasks, contents)) {
    auto order = validate(candidate);
    if (!order) return fail("Cannot save the task document: " + order.error());
    // The whole validation accepted what the short one did not, so these counts are not kept.
    // Without a census the next change goes through finish_whole, which makes a new one.
    census.reset();
  }
  // Read from the candidate before the next line moves it away; the short check answers only yes
  // or no and gives no order.
  order_ = shared_order(read_task_order(candidate));
  doc_ = std::make_shared<const crdt::Document>(std::move(candidate));
  census_ = census ? std::make_shared<const Census>(std::move(*census)) : nullptr;
  return {};
}

// There is no further reading to fall back on, so failures go to the caller. Success leaves a
// fresh census, counted before the candidate is moved, and the next change can take the short road
// again.
Result<void> Document::finish_whole(crdt::Document candidate) {
  // Listed and read once: the refresh and the validation read the same
  // objects, read again only when the refresh wrote to them.
  auto series = series_objects(candidate);
  if (!series) return pass(std::move(series));
  std::vector<ObjectContents> contents = read_contents(candidate, *series);
  auto tasks = task_objects(*series, contents);
  if (!tasks) return pass(std::move(tasks));
  auto refreshed = refresh_generations(*doc_, candidate, *tasks);
  if (!refreshed) return pass(std::move(refreshed));
  if (*refreshed) contents = read_contents(candidate, *series);
  if (auto sized = validate_size(candidate); !sized) return sized;
  auto order = validate(candidate, *series, *tasks, contents);
  if (!order) return fail("Cannot save the task document: " + order.error());
  census_ = std::make_shared<const Census>(census_of(candidate, *series, contents));
  doc_ = std::make_shared<const crdt::Document>(std::move(candidate));
  order_ = shared_order(std::move(*order));
  return {};
}

// Returns the series object if the root holds one. Otherwise it is made in a blank document whose
// actor comes from the id and merged in, so devices that create the same series apart make the
// same object instead of two rival maps under one key.
Result<crdt::ObjId> Document::ensure_root(crdt::Document& candidate, std::string_view base_id) {
  auto found = root_object(candidate, base_id);
  if (!found) return pass(std::move(found));
  if (*found) return **found;
  auto creator = crdt::Document::with_actor(actor_of(kTaskMapActorPrefix, base_id));
  if (!creator) return fail(am(creator.error()));
  {
    crdt::Transaction tx = creator->transaction();
    auto made = tx.put_object(crdt::kRoot, base_id, crdt::ObjType::map);
    if (!made) return fail(am(made.error()));
    tx.commit();
  }
  if (auto merged = candidate.merge(*creator); !merged) return fail(am(merged.error()));
  // The object's id is looked up in the candidate, which also proves that the merge brought it in.
  auto again = root_object(candidate, base_id);
  if (!again) return pass(std::move(again));
  if (!*again) return fail(am("the new task object is missing"));
  return **again;
}

// ---- Identity, name and colour ----

Result<void> Document::initialise_list(std::string_view id, std::string_view name) {
  // Checked before anything is made, because initialise_metadata puts a first name straight into
  // its transaction.
  if (auto valid = validate_list_name(name); !valid) return valid;
  return initialise_metadata(id, name);
}

Result<void> Document::initialise_metadata(std::string_view id,
                                                               std::optional<std::string_view> name) {
  if (!canonical_uuid(id)) return fail(kListUuid);
  auto current = metadata(*doc_);
  if (!current) return pass(std::move(current));
  // A repeated call with the same id succeeds and fills in a name only where none is stored, so it
  // does not replace an existing one. A different id is refused.
  if (*current) {
    if ((*current)->id != id) return fail(kDocumentAlreadyBelongsAnotherList);
    if (name && !has_value(*doc_, kListNameKey)) return set_list_name(*name);
    return {};
  }
  // Every device makes this very change for the id: same actor, first
  // change of that actor, one operation.
  auto identity = crdt::Document::with_actor(actor_of(kListIdActorPrefix, id));
  if (!identity) return fail(am(identity.error()));
  {
    crdt::Transaction tx = identity->transaction();
    auto put = tx.put(crdt::kRoot, kListIdKey, std::string(id));
    if (!put) return fail(am(put.error()));
    tx.commit();
  }
  crdt::Document candidate(*doc_);
  if (auto merged = candidate.merge(*identity); !merged) return fail(am(merged.error()));
  // The name is put in a change of its own after the merge: devices may choose different names,
  // and one inside the identity change would make that change differ between them.
  return transact_candidate(std::move(candidate), [&](crdt::Transaction& tx) -> Result<void> {
    if (!name) return {};
    auto put = tx.put(crdt::kRoot, kListNameKey, std::string(*name));
    if (!put) return fail(am(put.error()));
    return {};
  });
}

Result<void> Document::set_list_name(std::string_view name) {
  if (auto valid = validate_list_name(name); !valid) return valid;
  auto current = metadata(*doc_);
  if (!current) return pass(std::move(current));
  if (!*current) return fail(kInitialiseListBeforeRenaming);
  // An equal name is not enough to skip the write; it must also be stored under its own key.
  if ((*current)->name == name && has_value(*doc_, kListNameKey)) return {};
  return transact([&](crdt::Transaction& tx) -> Result<void> {
    auto put = tx.put(crdt::kRoot, kListNameKey, std::string(name));
    if (!put) return fail(am(put.error()));
    return {};
  });
}

Result<void> Document::set_list_colour(std::string_view colour) {
  if (auto valid = validate_list_colour(colour); !valid) return valid;
  if (!has_value(*doc_, kListIdKey)) return fail(kInitialiseListBeforeChangingColour);
  if (auto stored = doc_->get(crdt::kRoot, kListColourKey)) {
    // A stored value that is not text never counts as equal, so it is overwritten.
    const std::string* text = text_of(stored->value);
    if (text && *text == colour) return {};
  }
  return transact([&](crdt::Transaction& tx) -> Result<void> {
    auto put = tx.put(crdt::kRoot, kListColourKey, std::string(colour));
    if (!put) return fail(am(put.error()));
    return {};
  });
}

// ---- Task order ----

std::optional<std::vector<std::string>> Document::task_order() const {
  if (!order_) return std::nullopt;
  return order_->ids;
}

Result<void> Document::set_task_order(std::vector<std::string> ids) {
  // Revision 0 is only a placeholder; write_task_order sets the real number.
  return write_task_order(TaskOrder{.ids = std::move(ids), .revision = 0, .imported = false});
}

Result<void> Document::import_task_order(std::vector<std::string> ids) {
  // An import only fills a gap: with no ids, or with an order already present, it succeeds and
  // changes nothing.
  if (ids.empty() || order_) return {};
  return write_task_order(TaskOrder{.ids = std::move(ids), .revision = 0, .imported = true});
}

Result<void> Document::write_task_order(TaskOrder order) {
  auto current = metadata(*doc_);
  if (!current) return pass(std::move(current));
  if (!*current) return fail(kInitialiseListBeforeOrderingTasks);
  if (auto valid = validate_task_order(*doc_, order.ids); !valid) return valid;
  // Equal ids with a different imported mark are still written, so setting an imported order by
  // hand records it as set.
  if (order_ && order_->ids == order.ids && order_->imported == order.imported) return {};
  // Adding 1 to the largest 64-bit number would wrap to 0, so the last revision is refused before
  // the sum below.
  if (order_ && order_->revision == std::numeric_limits<std::uint64_t>::max()) {
    return fail(kSharedTaskOrderExceedsRevision);
  }
  // The first order gets revision 1, and one that follows revision 7 gets 8.
  order.revision = order_ ? order_->revision + 1 : 1;
  crdt::Document candidate(*doc_);
  // The order lives in the change's message and no series is written, so the census stays true and
  // only the size needs checking.
  candidate.empty_change(task_order_message(order), 0);
  if (auto sized = validate_size(candidate); !sized) return sized;
  doc_ = std::make_shared<const crdt::Document>(std::move(candidate));
  order_ = std::make_shared<const TaskOrder>(std::move(order));
  return {};
}

}  // namespace orvel::document
