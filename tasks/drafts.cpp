#include "tasks/drafts.h"

#include <algorithm>
#include <array>
#include <utility>

#include "list/document_meta.h"
#include "list/document_tasks.h"
#include "records/calendar.h"
#include "base/fail.h"
#include "tasks/messages.h"
#include "tasks/task_ops.h"

namespace orvel::document {
namespace {

// The ten draft keys with the values a draft gives them, in writing order.
std::array<std::pair<std::string_view, crdt::ScalarValue>, 10> draft_values(const SharedDraft& d) {
  return {{
      {"draft:title", d.title},
      {"draft:description", d.description},
      {"draft:transcript", d.transcript},
      {"draft:due", d.due},
      {"draft:repeat", std::string(name(d.repeat))},
      {"draft:alarm", std::string(name(d.alarm))},
      {"draft:manualDue", d.manualDue},
      {"draft:manualDescription", d.manualDescription},
      {"draft:manualRepeat", d.manualRepeat},
      {"draft:manualAlarm", d.manualAlarm},
  }};
}

bool same_value(const crdt::Value& stored, const crdt::ScalarValue& wanted) {
  if (const auto* text = std::get_if<std::string>(&wanted)) {
    const std::string* have = text_of(stored);
    return have && *have == *text;
  }
  return bool_of(stored) == std::get<bool>(wanted);
}

// Booleans first (false before true), then strings by bytes.
bool alternative_before(const json::Value& a, const json::Value& b) {
  if (a.is_boolean() != b.is_boolean()) return a.is_boolean();
  if (a.is_boolean()) return !a.get<bool>() && b.get<bool>();
  return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
}

// The object of a draft id, if there is one.
Result<std::optional<Location>> find(const Document& doc, std::string_view id) {
  auto object = root_object(doc.crdt(), id);
  if (!object) return pass(std::move(object));
  if (!*object) return std::nullopt;
  return Location{**object, 0};
}

Result<bool> is_task(State state, const Location& at) {
  auto created = optional_field(state, at, "created_at");
  if (!created) return pass(std::move(created));
  return created->has_value();
}

// Where a stored draft stands in its life, checked in this order.
enum class Stage { open, discarded, published, task };

Result<Stage> stage(State state, const Location& at) {
  auto discarded = flag(state, at, "discarded");
  if (!discarded) return pass(std::move(discarded));
  if (*discarded) return Stage::discarded;
  auto published = flag(state, at, "published");
  if (!published) return pass(std::move(published));
  if (*published) return Stage::published;
  auto task_there = is_task(state, at);
  if (!task_there) return pass(std::move(task_there));
  return *task_there ? Stage::task : Stage::open;
}

// A published or discarded draft is no longer listed or reviewed.
Result<bool> settled(State state, const Location& at) {
  auto where = stage(state, at);
  if (!where) return pass(std::move(where));
  return *where == Stage::discarded || *where == Stage::published;
}

Result<std::string> text_field(State state, const Location& at, std::string_view key) {
  auto value = field(state, at, key);
  if (!value) return pass(std::move(value));
  const std::string* text = text_of(value->value);
  if (!text) return fail(kInvalidDraftText);
  return *text;
}

}  // namespace

// ---- Reading and writing ----

Result<std::optional<SharedDraft>> read_shared_draft(State state, std::string_view id,
                                                                         const Location& at) {
  auto title = optional_field(state, at, "draft:title");
  if (!title) return pass(std::move(title));
  if (!*title) return std::nullopt;
  auto list = state.get(crdt::kRoot, kListIdKey);
  if (!list) return fail(kDraftWithoutList);
  const std::string* list_id = text_of(list->value);
  if (!list_id) return fail(kInvalidDraftListIdentity);
  const std::string* title_text = text_of((*title)->value);
  if (!title_text) return fail(kInvalidDraftTitle);

  SharedDraft d;
  d.id = std::string(id);
  d.listId = *list_id;
  d.title = *title_text;
  auto description = text_field(state, at, "draft:description");
  if (!description) return pass(std::move(description));
  d.description = std::move(*description);
  auto transcript = text_field(state, at, "draft:transcript");
  if (!transcript) return pass(std::move(transcript));
  d.transcript = std::move(*transcript);
  auto due = text_field(state, at, "draft:due");
  if (!due) return pass(std::move(due));
  d.due = std::move(*due);

  auto repeat = field(state, at, "draft:repeat");
  if (!repeat) return pass(std::move(repeat));
  auto repeat_value = draft_repeat(repeat->value);
  if (!repeat_value) return pass(std::move(repeat_value));
  d.repeat = *repeat_value;
  auto alarm = field(state, at, "draft:alarm");
  if (!alarm) return pass(std::move(alarm));
  auto alarm_value = draft_alarm(alarm->value);
  if (!alarm_value) return pass(std::move(alarm_value));
  d.alarm = *alarm_value;

  auto manual_due = field(state, at, "draft:manualDue");
  if (!manual_due) return pass(std::move(manual_due));
  auto manual_due_value = bool_of(manual_due->value);
  if (!manual_due_value) return fail(kInvalidDraftReminderMode);
  d.manualDue = *manual_due_value;
  for (auto [key, out] : {std::pair{"draft:manualDescription", &d.manualDescription},
                          std::pair{"draft:manualRepeat", &d.manualRepeat},
                          std::pair{"draft:manualAlarm", &d.manualAlarm}}) {
    auto value = optional_field(state, at, key);
    if (!value) return pass(std::move(value));
    *out = *value ? bool_of((*value)->value).value_or(false) : false;
  }
  return d;
}

Result<void> write_shared_draft(crdt::Transaction& tx, const Location& at,
                                                    const SharedDraft& draft, bool collapse) {
  for (auto& [key, value] : draft_values(draft)) {
    State state(tx.document());
    auto stored = optional_field(state, at, key);
    if (!stored) return pass(std::move(stored));
    if (*stored && same_value((*stored)->value, value)) {
      if (!collapse || state.get_all(at.object, at.key(key)).size() < 2) continue;
    }
    if (auto written = at.put(tx, key, value); !written) return written;
  }
  return {};
}

Result<void> check_draft_list(const Document& doc, std::string_view list_id) {
  auto meta = metadata(doc.crdt());
  if (!meta) return pass(std::move(meta));
  if (!*meta || (*meta)->id != list_id) return fail(std::string(kDraftOtherList));
  return {};
}

Result<std::optional<SharedDraft>> series_draft(State state, const SeriesObject& series) {
  const Location at{series.object, 0};
  auto done = settled(state, at);
  if (!done) return pass(std::move(done));
  if (*done) return std::nullopt;
  return read_shared_draft(state, series.id, at);
}

Result<std::vector<SharedDraft>> drafts(const Document& doc) {
  auto objects = series_objects(doc.crdt());
  if (!objects) return pass(std::move(objects));
  std::vector<SharedDraft> out;
  for (const SeriesObject& object : *objects) {
    auto d = series_draft(doc.crdt(), object);
    if (!d) return pass(std::move(d));
    if (*d) out.push_back(std::move(**d));
  }
  std::sort(out.begin(), out.end(), [](const SharedDraft& a, const SharedDraft& b) { return a.id < b.id; });
  return out;
}

// ---- Conflicts ----

Result<DraftAlternatives> shared_draft_conflicts(State state, const Location& at) {
  DraftAlternatives out;
  for (const std::string& key : state.keys(at.object)) {
    if (key.size() < 6 || !key.starts_with("draft:")) continue;
    std::vector<crdt::Entry> values = state.get_all(at.object, key);
    if (values.size() < 2) continue;
    std::vector<json::Value> alternatives;
    for (const crdt::Entry& entry : values) {
      if (const std::string* text = text_of(entry.value)) {
        alternatives.emplace_back(*text);
      } else if (auto b = bool_of(entry.value)) {
        alternatives.emplace_back(*b);
      } else {
        return fail(kInvalidDraftConflictValue);
      }
    }
    std::sort(alternatives.begin(), alternatives.end(), alternative_before);
    alternatives.erase(std::unique(alternatives.begin(), alternatives.end()), alternatives.end());
    if (alternatives.size() >= 2) out.emplace(key.substr(6), std::move(alternatives));
  }
  return out;
}

Result<void> require_resolved_draft(State state, const Location& at) {
  auto conflicts = shared_draft_conflicts(state, at);
  if (!conflicts) return pass(std::move(conflicts));
  if (!conflicts->empty()) return fail(std::string(kDraftConflicts));
  return {};
}

Result<std::optional<DraftConflict>> series_draft_conflict(State state,
                                                                               const SeriesObject& series,
                                                                               std::string_view list_id) {
  const Location at{series.object, 0};
  auto done = settled(state, at);
  if (!done) return pass(std::move(done));
  if (*done) return std::nullopt;
  auto title = optional_field(state, at, "draft:title");
  if (!title) return pass(std::move(title));
  if (!*title) return std::nullopt;
  auto fields = shared_draft_conflicts(state, at);
  if (!fields) return pass(std::move(fields));
  if (fields->empty()) return std::nullopt;
  return DraftConflict{series.id, std::string(list_id), std::move(*fields)};
}

Result<std::vector<DraftConflict>> draft_conflicts(const Document& doc) {
  auto meta = metadata(doc.crdt());
  if (!meta) return pass(std::move(meta));
  std::vector<DraftConflict> out;
  if (!*meta) return out;
  auto objects = series_objects(doc.crdt());
  if (!objects) return pass(std::move(objects));
  for (const SeriesObject& object : *objects) {
    auto conflict = series_draft_conflict(doc.crdt(), object, (*meta)->id);
    if (!conflict) return pass(std::move(conflict));
    if (*conflict) out.push_back(std::move(**conflict));
  }
  std::sort(out.begin(), out.end(), [](const DraftConflict& a, const DraftConflict& b) { return a.id < b.id; });
  return out;
}

Result<void> resolve_draft_conflicts(Document& doc, const SharedDraft& original,
                                                         const SharedDraft& draft,
                                                         const DraftAlternatives& expected_conflicts) {
  if (auto ok = validate_shared_draft(draft); !ok) return ok;
  if (auto ok = check_draft_list(doc, draft.listId); !ok) return ok;
  if (draft.id != original.id || draft.listId != original.listId || expected_conflicts.empty()) {
    return fail(kReviewDraftConflictsBeforeSaving);
  }
  auto found = find(doc, draft.id);
  if (!found) return pass(std::move(found));
  if (!*found) return fail(std::string(kDraftGone));
  const Location at = **found;
  const crdt::Document& state = doc.crdt();
  auto where = stage(state, at);
  if (!where) return pass(std::move(where));
  if (*where != Stage::open) return fail(kDraftPublishedMovedRemovedElsewhere);
  auto stored = read_shared_draft(state, draft.id, at);
  if (!stored) return pass(std::move(stored));
  if (!*stored || **stored != original) return fail(std::string(kDraftReviewedChanged));
  auto conflicts = shared_draft_conflicts(state, at);
  if (!conflicts) return pass(std::move(conflicts));
  if (*conflicts != expected_conflicts) return fail(std::string(kDraftReviewedChanged));
  return doc.transact([&](crdt::Transaction& tx) { return write_shared_draft(tx, at, draft, true); });
}

// ---- Lifecycle ----

Result<void> save_draft(Document& doc, const SharedDraft& draft) {
  if (auto ok = validate_shared_draft(draft); !ok) return ok;
  if (auto ok = check_draft_list(doc, draft.listId); !ok) return ok;
  auto found = find(doc, draft.id);
  if (!found) return pass(std::move(found));
  if (*found) {
    const Location at = **found;
    const crdt::Document& state = doc.crdt();
    auto where = stage(state, at);
    if (!where) return pass(std::move(where));
    if (*where == Stage::discarded) return fail(std::string(kDraftDiscarded));
    if (*where == Stage::published) return fail(std::string(kDraftPublished));
    if (*where == Stage::task) return fail(std::string(kDraftTaskId));
    if (auto ok = require_resolved_draft(state, at); !ok) return ok;
  }
  return doc.with_root(draft.id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    return write_shared_draft(tx, Location{obj, 0}, draft, false);
  });
}

Result<std::optional<Task>> publish_draft(Document& doc, const SharedDraft& draft,
                                                              const Draft& fields, std::int64_t now) {
  if (auto ok = validate_shared_draft(draft); !ok) return pass(std::move(ok));
  if (auto ok = check_draft_list(doc, draft.listId); !ok) return pass(std::move(ok));
  if (auto ok = calendar::timestamp(now); !ok) return pass(std::move(ok));
  auto found = find(doc, draft.id);
  if (!found) return pass(std::move(found));
  if (*found) {
    const Location at = **found;
    const crdt::Document& state = doc.crdt();
    auto where = stage(state, at);
    if (!where) return pass(std::move(where));
    if (*where == Stage::discarded) return fail(std::string(kDraftDiscarded));
    if (*where == Stage::published) return std::nullopt;  // a second publish does nothing
    if (*where == Stage::task) return fail(std::string(kDraftTaskId));
    if (auto ok = require_resolved_draft(state, at); !ok) return pass(std::move(ok));
    auto stored = read_shared_draft(state, draft.id, at);
    if (!stored) return pass(std::move(stored));
    if (*stored && **stored != draft) {
      return fail(kDraftChangedAnotherDeviceReview);
    }
  }
  if (!draft.transcript.empty()) return fail(kDictationPending);
  if (auto ok = fields.validate(); !ok) return pass(std::move(ok));
  const std::string schedule = json(Schedule::from_draft(fields));
  auto done = doc.with_root(draft.id, [&](crdt::Transaction& tx,
                                          const crdt::ObjId& obj) -> Result<void> {
    const Location at{obj, 0};
    if (auto r = write_shared_draft(tx, at, draft, false); !r) return r;
    if (auto r = at.put(tx, "published", true); !r) return r;
    return write_task(tx, at, fields, schedule, now);
  });
  if (!done) return pass(std::move(done));
  return task(doc, draft.id);
}

Result<void> discard_draft(Document& doc, const SharedDraft& original) {
  if (auto ok = validate_shared_draft(original); !ok) return ok;
  if (auto ok = check_draft_list(doc, original.listId); !ok) return ok;
  auto found = find(doc, original.id);
  if (!found) return pass(std::move(found));
  if (!*found) return fail(std::string(kDraftGone));
  const Location at = **found;
  const crdt::Document& state = doc.crdt();
  auto where = stage(state, at);
  if (!where) return pass(std::move(where));
  if (*where == Stage::discarded) return fail(std::string(kDraftDiscarded));
  if (*where != Stage::open) return fail(std::string(kDraftPublished));
  if (auto ok = require_resolved_draft(state, at); !ok) return ok;
  auto stored = read_shared_draft(state, original.id, at);
  if (!stored) return pass(std::move(stored));
  if (!*stored) return fail(std::string(kDraftGone));
  if (**stored != original) return fail(kDraftChangedAnotherDeviceReviewBefore);
  return doc.transact([&](crdt::Transaction& tx) { return at.put(tx, "discarded", true); });
}

}  // namespace orvel::document
