/*
 * Runs one command from its checks to its answer. apply_since checks the time and the list ids or
 * deletion the command relies on, settles the task state it may read, then dispatches to a handler
 * here or in ops. The handler's outcome steers the rest: a failure or an answer of its own returns
 * at once, while a common ending steps the revision first. What remains answers the bare revision,
 * or settles again and takes the snapshot after the step.
 */
#include <type_traits>
#include <variant>

#include "base/fail.h"
#include "engine/engine.h"
#include "engine/messages.h"
#include "engine/ops.h"

namespace orvel::workspace {
namespace {

inline constexpr std::uint8_t kLastWeekDay = 6;

using ops::Ending;
using ops::Outcome;

Outcome run(Workspace& w, Command::SetEnvironment& c) {
  if (auto ok = w.change_account_environment(c.environment); !ok) return pass(ok);
  return Ending::common;
}

Outcome run(Workspace& w, Command::Preferences& c) {
  if (c.voice) {
    if (auto ok = c.voice->validate(); !ok) return pass(ok);
    w.voice = *c.voice;
  }
  if (c.week_start) {
    if (*c.week_start > kLastWeekDay) return fail(engine::messages::kWeekStart);
    w.week_start = *c.week_start;
  }
  // Absent fields keep their stored value, so a command may carry a single preference.
  if (c.single_key_shortcuts) w.single_key_shortcuts = *c.single_key_shortcuts;
  if (c.shake_undo) w.shake_undo = *c.shake_undo;
  if (c.completion_sounds) w.completion_sounds = *c.completion_sounds;
  if (c.task_sort) w.task_sort = *c.task_sort;
  if (c.active_list_id) {
    if (!w.list(*c.active_list_id)) return fail(kListGone);
    w.active_list_id = *c.active_list_id;
  }
  return Ending::common;
}

Outcome run(Workspace& w, Command::Timezone& c) {
  if (auto zone = timezone(c.timezone); !zone) return pass(zone);
  w.timezone = c.timezone;
  return Ending::common;
}

Outcome run(Workspace& w, Command::CreateList& c) {
  if (auto ok = w.create_list(c.name, c.colour); !ok) return pass(ok);
  w.bind_local_list(w.active_list_id);
  return Ending::common;
}

Outcome run(Workspace& w, Command::UpdateList& c) {
  // Both values are checked before the document is opened, so a bad colour is refused before the
  // new name is written.
  if (c.name) {
    if (auto ok = document::validate_list_name(*c.name); !ok) return pass(ok);
  }
  if (c.colour) {
    if (auto ok = document::validate_list_colour(*c.colour); !ok) return pass(ok);
  }
  List* list = w.list(c.list_id);
  if (!list) return fail(kListGone);
  auto doc = list->document();
  if (!doc) return pass(std::move(doc));
  if (c.name) {
    std::string_view name = *c.name;
    // Blanks are the space and the codes from tab to carriage return: "\t Home " is stored as
    // "Home". The check above saw the name untrimmed.
    auto space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    while (!name.empty() && space(name.front())) name.remove_prefix(1);
    while (!name.empty() && space(name.back())) name.remove_suffix(1);
    if (auto ok = (*doc)->set_list_name(name); !ok) return pass(ok);
  }
  if (c.colour) {
    if (auto ok = (*doc)->set_list_colour(*c.colour); !ok) return pass(ok);
  }
  if (c.visible) list->visible = *c.visible;
  return Ending::common;
}

Outcome run(Workspace& w, Command::DeleteList& c) {
  std::optional<SavedList> replacement;
  auto removed = remove_list(w, c.list_id, replacement);
  if (!removed) return pass(removed);
  auto entry = std::make_shared<ListHistory>();
  entry->list_id = c.list_id;
  entry->removed = std::move(*removed);
  entry->replacement = std::move(replacement);
  remember_history(w, History{History::List{std::move(entry)}});
  return Ending::common;
}

// Undo and "undo_list_deletion" share this; the frame checked the ids.
Outcome step_history(Workspace& w, bool backward, std::span<const std::string> protected_ids) {
  auto& from = backward ? w.undo : w.redo;
  auto& to = backward ? w.redo : w.undo;
  if (from.empty()) return fail(backward ? engine::messages::kThereNothingUndo : engine::messages::kThereNothingRedo);
  // The entry leaves its stack before the restore, so after a failure it is on neither stack of
  // this workspace; the caller drops that copy.
  History entry = std::move(from.back());
  from.pop_back();
  // A list-deletion entry is shared with the copy the caller keeps; work on
  // an entry of its own.
  if (auto* list = std::get_if<History::List>(&entry.shape)) {
    list->entry = std::make_shared<ListHistory>(*list->entry);
  }
  if (auto ok = restore_history(w, entry, backward, protected_ids); !ok) return pass(ok);
  // Pushed directly, because remember_history would clear the redo stack that an undo is filling.
  to.push_back(std::move(entry));
  return Ending::common;
}

Outcome run(Workspace& w, Command::UndoListDeletion& c) { return step_history(w, true, c.protected_list_ids); }
Outcome run(Workspace& w, Command::Undo& c) { return step_history(w, true, c.protected_list_ids); }
Outcome run(Workspace& w, Command::Redo& c) { return step_history(w, false, c.protected_list_ids); }

Outcome run(Workspace& w, Command::ReorderLists& c) {
  if (c.list_ids.size() != w.lists.size()) return fail(engine::messages::kListOrderHasChangedTry);
  for (std::size_t i = 0; i < c.list_ids.size(); ++i) {
    // Places before i are settled, so the search starts at i. From A B C to C A B: i = 0 swaps A
    // and C, giving C B A, then i = 1 swaps B and A. An id named twice is not found the second
    // time and fails, which with equal sizes makes the request a true reordering.
    std::size_t j = i;
    while (j < w.lists.size() && w.lists[j].id != c.list_ids[i]) ++j;
    if (j == w.lists.size()) return fail(engine::messages::kListOrderHasChangedTry);
    std::swap(w.lists[i], w.lists[j]);
  }
  // Reordering also moves the active list to whichever now stands first.
  w.active_list_id = w.lists.front().id;
  return Ending::common;
}

Outcome run(Workspace&, Command::Snapshot&) { return Ending::unchanged; }

// Commands that neither read the custom order or archive nor change what
// the reconciliation reads (which tasks exist, their transfers, the stored
// orders and the order of the lists) leave a pending reconciliation to a
// later request.
bool leaves_task_state(const Command& command) {
  return std::visit(
      [](const auto& op) {
        using Op = std::decay_t<decltype(op)>;
        return std::is_same_v<Op, Command::UpdateList> || std::is_same_v<Op, Command::Timezone> ||
               std::is_same_v<Op, Command::Preferences> || std::is_same_v<Op, Command::SetEnvironment> ||
               std::is_same_v<Op, Command::CreateList> || std::is_same_v<Op, Command::Parse>;
      },
      command.op);
}

const std::vector<std::string>* protected_ids(const Command& command) {
  if (auto* c = std::get_if<Command::Undo>(&command.op)) return &c->protected_list_ids;
  if (auto* c = std::get_if<Command::Redo>(&command.op)) return &c->protected_list_ids;
  if (auto* c = std::get_if<Command::UndoListDeletion>(&command.op)) return &c->protected_list_ids;
  return nullptr;
}

}  // namespace

Result<void> changed(Workspace& workspace) {
  // The step from kLastRevision - 1 still succeeds; at kLastRevision the command fails, so the
  // counter cannot pass it.
  if (workspace.revision >= kLastRevision) return fail(kRevisionLimit);
  ++workspace.revision;
  return {};
}

Result<json::Value> apply_since(Workspace& workspace, Command command, std::int64_t now,
                                                    const SnapshotCursor* cursor) {
  if (now < 0 || now > kLastSecond) return fail(kDateRange);
  if (const auto* ids = protected_ids(command)) {
    // The count is tested first, so the loop below is bounded by kMaxLists.
    if (ids->size() > kMaxLists) return fail(kProtectedLimit);
    for (const auto& id : *ids)
      if (auto ok = sharing::validate_list_id(id); !ok) return pass(ok);
  }
  if (const auto* c = std::get_if<Command::UndoListDeletion>(&command.op)) {
    const History::List* latest = workspace.undo.empty() ? nullptr : std::get_if<History::List>(&workspace.undo.back().shape);
    // The newest undo entry must be the deletion of this very list and still hold it. Otherwise
    // the shared undo step would reverse some other change.
    if (!latest || latest->entry->list_id != c->list_id || !latest->entry->removed) return fail(kDeletionNotLatest);
  }
  // An entry reads only the lists it changes and those whose text may
  // bring something into the reconciliation; a fresh one asks each list for
  // its request id next, found in the same reading.
  if (const auto* entry = std::get_if<Command::Entry>(&command.op)) {
    // An empty view stands for no request id to look for: the entry names its list or carries no
    // id.
    const std::string_view next = !entry->list_id && entry->request_id ? *entry->request_id : std::string_view();
    if (auto ok = workspace.settle_task_state_sparingly(next); !ok) return pass(std::move(ok));
  } else if (!leaves_task_state(command)) {
    if (auto ok = workspace.settle_task_state(); !ok) return pass(std::move(ok));
  }
  json::Value own;
  auto ending = std::visit(
      [&](auto& op) -> Outcome {
        // An op with a two-argument run above is handled here; the others go to ops with the time
        // and `own`, where they may leave an answer.
        if constexpr (requires { run(workspace, op); }) return run(workspace, op);
        else return ops::run(workspace, op, now, own);
      },
      command.op);
  if (!ending) return pass(std::move(ending));
  // Such an op skips the revision step, the second settling and the snapshot.
  if (*ending == Ending::answered) return own;
  if (*ending == Ending::common) {
    if (auto ok = changed(workspace); !ok) return pass(std::move(ok));
  }
  // Returns before the second settling, so a reconciliation left pending by leaves_task_state
  // stays pending.
  if (command.revision_only) return json::Value{{"revision", workspace.revision}};
  // The snapshot reads settled task state even when the first settling was skipped or the handler
  // has changed tasks since.
  if (auto ok = workspace.settle_task_state(); !ok) return pass(std::move(ok));
  return snapshot_since(workspace, now, cursor);
}

}  // namespace orvel::workspace
