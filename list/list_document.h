// One task list as the program holds it: the list's CRDT document and the
// task order last read from it.
//
// Every change goes through one all-or-nothing protocol: it is made on a
// copy, committed, given fresh notification generations where an
// occurrence's blocked state flipped, checked against the history and
// storage limits and validated whole; only then does the copy replace the
// document together with its cached order. A failed change leaves the
// document byte for byte as it was.
#ifndef ORVEL_LIST_LIST_DOCUMENT_H_
#define ORVEL_LIST_LIST_DOCUMENT_H_

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "crdt/document.h"
#include "list/document_meta.h"
#include "list/document_schema.h"
#include "list/document_tasks.h"
#include "list/document_validate.h"
#include "list/messages.h"
#include "records/records.h"
#include "base/fail.h"

namespace orvel::document {

inline constexpr std::size_t kMaxChanges = 100000;
inline constexpr std::size_t kMaxOperations = 100000;
inline constexpr std::size_t kMaxActorsInHistory = 4096;
inline constexpr std::size_t kMaxSavedBytes = 2097152;


// The history, actor and storage limits, then the pre-check of the saved
// bytes, so a document that passes here loads again.
orvel::Result<void> validate_size(const crdt::Document& doc);

// Refuses a merged document that lost, rewrote or rewound anything `base`
// keeps as history. Only reads.
orvel::Result<void> protect(const crdt::Document& base, const crdt::Document& merged);

// An older boolean draft field: none, true or false.
orvel::Result<std::optional<bool>> legacy_bool(const crdt::Document& doc,
                                                            const crdt::ObjId& object,
                                                            std::string_view key);

// Rewrites every older draft field and task schedule in one change, or
// refuses the whole document and leaves it as it was.
orvel::Result<void> upgrade_reminders(crdt::Document& doc, bool version2);

// Tasks touched since a cursor: rows that differ and public ids now gone,
// both in ascending byte order of public id.
template <typename View>
struct TaskDelta {
  std::vector<View> changed;
  std::vector<std::string> removed;
};

class Document {
 public:
  // Empty, with a random actor and no cached order.
  Document() = default;

  static orvel::Result<Document> load(std::span<const std::uint8_t> bytes);
  // Older saved data: version 3 lists, version 2 lists, and their common body.
  static orvel::Result<Document> load_saved(std::span<const std::uint8_t> bytes);
  static orvel::Result<Document> import_workspace_v2(std::span<const std::uint8_t> bytes);
  static orvel::Result<Document> import_saved(std::span<const std::uint8_t> bytes,
                                                           bool version2);

  // A copy whose changes are written under `actor`, as the server writes an
  // assistant's changes under the assistant's own actor.
  orvel::Result<Document> with_actor(crdt::ActorId actor) const;

  crdt::SavedBytes save() const { return doc_->save(false); }
  // 64 lowercase hexadecimal digits each, ascending.
  std::vector<std::string> heads() const;
  // SHA-256 of the heads' hashes concatenated in ascending order.
  std::array<std::uint8_t, 32> change_fingerprint() const;

  const crdt::Document& crdt() const { return *doc_; }
  std::optional<TaskOrder> cached_order() const { return order_ ? std::optional<TaskOrder>(*order_) : std::nullopt; }
  orvel::Result<std::optional<ListMetadata>> list_metadata() const;

  // The live tasks the load's validation read (LiveTasks), the waiting ones
  // or the rest, each part handed out once and only while the document is
  // as loaded: the first reading of a loaded list's tasks is then not a
  // second pass over them. Nullopt once taken, changed, or never read.
  std::optional<std::vector<Task>> take_loaded_tasks(bool waiting) const;

  // ---- The change protocol ----

  // The step gets the open transaction and returns std::expected<T, string>.
  template <typename Step>
  auto transact(Step&& step) {
    return transact_candidate(crdt::Document(*doc_), std::forward<Step>(step));
  }

  // As transact, on a candidate the caller prepared (a merged copy, say).
  template <typename Step>
  auto transact_candidate(crdt::Document candidate, Step&& step)
      -> std::invoke_result_t<Step&, crdt::Transaction&> {
    using Result = std::invoke_result_t<Step&, crdt::Transaction&>;
    std::optional<Result> value;
    {
      crdt::Transaction tx = candidate.transaction();
      value.emplace(step(tx));
      if (!*value) return Result(std::unexpect, std::move(value->error()));
      tx.commit();
    }
    if (auto done = finish(std::move(candidate)); !done) {
      return Result(std::unexpect, std::move(done.error()));
    }
    return std::move(*value);
  }

  // As transact, with the series object of `base_id` found or created first;
  // the step gets the transaction and the object.
  template <typename Step>
  auto with_root(std::string_view base_id, Step&& step)
      -> std::invoke_result_t<Step&, crdt::Transaction&, const crdt::ObjId&> {
    using Result = std::invoke_result_t<Step&, crdt::Transaction&, const crdt::ObjId&>;
    crdt::Document candidate(*doc_);
    auto object = ensure_root(candidate, base_id);
    if (!object) return Result(std::unexpect, std::move(object.error()));
    return transact_candidate(std::move(candidate),
                              [&](crdt::Transaction& tx) { return step(tx, *object); });
  }

  // ---- Identity, name and colour ----

  orvel::Result<void> initialise_list(std::string_view id, std::string_view name);
  orvel::Result<void> initialise_metadata(std::string_view id,
                                                       std::optional<std::string_view> name);
  orvel::Result<void> set_list_name(std::string_view name);
  orvel::Result<void> set_list_colour(std::string_view colour);

  // ---- Task order ----

  std::optional<std::vector<std::string>> task_order() const;
  orvel::Result<void> set_task_order(std::vector<std::string> ids);
  orvel::Result<void> import_task_order(std::vector<std::string> ids);
  orvel::Result<void> write_task_order(TaskOrder order);

  // ---- Merge ----

  // Brings in another device's copy of this list, or refuses and changes
  // nothing.
  orvel::Result<void> merge(std::span<const std::uint8_t> incoming);

  // ---- Delta since a cursor ----

  // The series (base ids) the changes since `heads` wrote to; nullopt when
  // `heads` is not in the history or the changes wrote a root key other
  // than a series, the name or the colour, so that everything must be read
  // again. What a series reads depends on that series alone.
  std::optional<std::set<std::string>> series_touched_since(const crdt::Heads& heads) const;

  // Nullopt when the heads cannot be answered from (the caller then sends
  // everything); an error when the current state cannot be read.
  template <typename Build>
  auto task_delta(std::span<const std::string> heads, Build&& build) const
      -> orvel::Result<std::optional<TaskDelta<typename std::invoke_result_t<Build&, Task>::value_type>>>;

 private:
  static std::shared_ptr<const TaskOrder> shared_order(std::optional<TaskOrder> order) {
    return order ? std::make_shared<const TaskOrder>(std::move(*order)) : nullptr;
  }
  // The end of every change: refresh, limits, validation, swap.
  orvel::Result<void> finish(crdt::Document candidate);
  // The same, reading the whole candidate.
  orvel::Result<void> finish_whole(crdt::Document candidate);
  // As series_touched_since, in `doc`.
  static std::optional<std::set<std::string>> touched_series(const crdt::Document& doc, const crdt::Heads& heads);
  static orvel::Result<crdt::ObjId> ensure_root(crdt::Document& candidate,
                                                             std::string_view base_id);

  // What task_delta reads, independent of the view type.
  struct Touched {
    std::map<std::string, std::uint32_t> ids;  // base id → lowest occurrence
  };
  // Nullopt: no delta.
  orvel::Result<std::optional<std::pair<crdt::Heads, Touched>>> touched_since(
      std::span<const std::string> heads) const;
  // The visible occurrences of a touched id from `lowest` up, in `state`.
  static orvel::Result<std::vector<TaskObject>> visible(State state,
                                                                     std::string_view base_id,
                                                                     std::uint32_t lowest);

  // Neither is changed in place: a change builds a new state and swaps it
  // in, so copies of a document share what they started from and copying a
  // workspace costs no more than its lists' records. As with the state's own
  // read caches, a document and its copies are read on one thread at a time.
  std::shared_ptr<const crdt::Document> doc_ = std::make_shared<const crdt::Document>();
  std::shared_ptr<const TaskOrder> order_;  // none: no order read yet
  // What the last whole validation counted, carried through the changes
  // checked since; none: the next change reads the whole document.
  std::shared_ptr<const Census> census_;
  // Shared by the copies of a loaded document until each part is taken.
  struct Loaded {
    crdt::Heads heads;
    std::optional<std::vector<Task>> current;
    std::optional<std::vector<Task>> waiting;
  };
  std::shared_ptr<Loaded> loaded_;
};

template <typename Build>
auto Document::task_delta(std::span<const std::string> heads, Build&& build) const
    -> orvel::Result<std::optional<TaskDelta<typename std::invoke_result_t<Build&, Task>::value_type>>> {
  using View = typename std::invoke_result_t<Build&, Task>::value_type;
  auto touched = touched_since(heads);
  if (!touched) return pass(std::move(touched));
  if (!*touched) return std::nullopt;
  const auto& [at, ids] = **touched;
  TaskDelta<View> delta;
  if (ids.ids.empty()) return delta;

  // Reads one state into public id → view; the error is the first failure.
  auto read_state = [&](State state) -> orvel::Result<std::map<std::string, View>> {
    std::map<std::string, View> out;
    for (const auto& [base, lowest] : ids.ids) {
      auto found = visible(state, base, lowest);
      if (!found) return pass(std::move(found));
      for (auto& item : *found) {
        auto task = read_task(state, item.id, item.location);
        if (!task) return pass(std::move(task));
        auto view = build(std::move(*task));
        if (!view) return pass(std::move(view));
        out.insert_or_assign(std::move(item.id), std::move(*view));
      }
    }
    return out;
  };

  auto past = read_state(State(*doc_, &at));
  if (!past) return std::nullopt;  // the heads' state is only a hint
  auto now = read_state(State(*doc_));
  if (!now) return pass(std::move(now));
  for (auto& [id, view] : *now) {
    auto old = past->find(id);
    bool same = old != past->end() && old->second == view;
    if (old != past->end()) past->erase(old);
    if (!same) delta.changed.push_back(std::move(view));
  }
  for (auto& [id, view] : *past) delta.removed.push_back(id);
  return delta;
}

}  // namespace orvel::document

#endif  // ORVEL_LIST_LIST_DOCUMENT_H_
