#include <algorithm>

#include "base/fail.h"
#include "engine/messages.h"
#include "tasks/drafts.h"
#include "engine/engine.h"

namespace orvel::workspace {
namespace {

// Saved lists in history are read back under the current file version's rules.
inline constexpr std::uint8_t kHistoryVersion = 4;

// Moves the elements that belong to `list_id` out of `from`, in order.
template <typename T>
std::vector<T> split(std::vector<T>& from, std::string_view list_id) {
  std::vector<T> mine;
  std::vector<T> rest;
  for (auto& item : from) (item.list_id == list_id ? mine : rest).push_back(std::move(item));
  from = std::move(rest);
  return mine;
}

// The replacement goes away with the restore only while nobody could have
// come to rely on it.
Result<bool> replacement_goes(const Workspace& w, const ListHistory& entry,
                                                  std::span<const std::string> protected_ids) {
  if (!entry.replacement) return false;
  const SavedList& saved = *entry.replacement;
  if (std::find(protected_ids.begin(), protected_ids.end(), saved.id) != protected_ids.end()) return false;
  // A binding whose membership is anything but removed ties the list to the account, so it stays.
  if (const auto* bound = w.binding(saved.id); bound && bound->membership != account::Membership::removed) {
    return false;
  }
  const List* list = w.list(saved.id);
  if (!list) return false;
  // A changed setting counts as use, even when the document is the same.
  if (list->visible != saved.visible || list->environment != saved.environment ||
      list->native_grants != saved.native_grants) {
    return false;
  }
  auto original = load_document(saved, kHistoryVersion);
  if (!original) return pass(std::move(original));
  auto doc = list->document();
  if (!doc) return pass(std::move(doc));
  // Equal fingerprints of the saved and the present document mean that no edit was made since the
  // replacement was stored. A document that fails to load is passed on as a failure, not read as a
  // no.
  return (*doc)->change_fingerprint() == original->change_fingerprint();
}

}  // namespace

Result<RemovedList> remove_list(Workspace& w, std::string_view list_id,
                                                    std::optional<SavedList>& replacement) {
  auto it = std::find_if(w.lists.begin(), w.lists.end(), [&](const List& l) { return l.id == list_id; });
  if (it == w.lists.end()) return fail(kListGone);
  if (auto* bound = w.binding(list_id)) {
    // A membership already removed stays so; any other becomes removing, the state restore_list
    // looks for when it calls the removal off.
    if (bound->membership != account::Membership::removed) bound->membership = account::Membership::removing;
    bound->active = false;
  }
  RemovedList removed;
  // The index is taken before the erase: the middle one of three lists stores 1.
  removed.position = static_cast<std::uint64_t>(it - w.lists.begin());
  removed.was_active = w.active_list_id == list_id;
  if (w.selected_draft && w.selected_draft->first == list_id) {
    auto drafts = it->on_document([](const document::Document& d) { return document::drafts(d); });
    if (!drafts) return pass(std::move(drafts));
    // The selection is kept for the restore only if its draft still exists in the list.
    for (const auto& d : *drafts)
      if (d.id == w.selected_draft->second) removed.selected_draft = d.id;
  }
  removed.list = it->saved();
  // Ends the use of `it`. `list_id` is still read below, so it must not be a view of the id inside
  // the erased list.
  w.lists.erase(it);
  removed.accepted_transcripts = split(w.accepted_transcripts, list_id);
  if (w.selected_draft && w.selected_draft->first == list_id) w.selected_draft.reset();
  std::vector<Target> order;
  for (std::size_t i = 0; i < w.custom_task_order.size(); ++i) {
    auto& target = w.custom_task_order[i];
    if (target.list_id == list_id) {
      // The rank counts the tasks of all lists. Removing A from the order A1, B1, A2 stores 0 for
      // A1 and 2 for A2 and leaves B1.
      removed.custom_ranks.emplace_back(i, std::move(target.task_id));
    } else {
      order.push_back(std::move(target));
    }
  }
  w.custom_task_order = std::move(order);
  removed.archived_tasks = split(w.archived_tasks, list_id);
  if (w.lists.empty()) {
    if (!replacement) {
      if (auto ok = w.create_list(kReplacementName, kDefaultColour); !ok) return pass(ok);
      w.bind_local_list(w.lists.front().id);
      // This saved form is what replacement_goes later compares with the live list to see whether
      // it was touched.
      replacement = w.lists.front().saved();
    } else {
      auto back = into_list(*replacement, kHistoryVersion);
      if (!back) return pass(std::move(back));
      w.lists.push_back(std::move(*back));
    }
  }
  // The block above has made sure that there is a first list.
  if (removed.was_active) w.active_list_id = w.lists.front().id;
  return removed;
}

Result<void> restore_list(Workspace& w, ListHistory& entry,
                                              std::span<const std::string> protected_ids) {
  if (!entry.removed) return fail(engine::messages::kAlreadyRestored);
  if (w.list(entry.list_id)) return fail(engine::messages::kAlreadyHere);
  auto goes = replacement_goes(w, entry, protected_ids);
  if (!goes) return pass(std::move(goes));
  // A replacement that is about to go frees its place: with kMaxLists lists the restore passes if
  // it goes and fails if it stays. The subtraction cannot wrap, because a replacement that goes
  // was found among the lists.
  if (w.lists.size() - (*goes ? 1 : 0) > kMaxLists - 1) return fail(engine::messages::kRestoreLimit);
  const RemovedList& r = *entry.removed;
  if (w.accepted_transcripts.size() + r.accepted_transcripts.size() > kMaxTranscripts) return fail(engine::messages::kReceiptConflict);
  // Session ids must stay unique among the accepted transcripts, so one held on both sides refuses
  // the restore before anything has moved.
  for (const auto& mine : r.accepted_transcripts)
    for (const auto& held : w.accepted_transcripts)
      if (mine.session_id == held.session_id) return fail(engine::messages::kReceiptConflict);

  RemovedList removed = std::move(*entry.removed);
  // The entry now counts as restored: a second restore is refused, and a redo may remove the list
  // again.
  entry.removed.reset();
  auto list = into_list(std::move(removed.list), kHistoryVersion);
  if (!list) return pass(std::move(list));
  w.bind_local_list(entry.list_id);
  // A removal the server has not heard of yet is called off, so the next
  // sync keeps the list the person brought back.
  if (auto* bound = w.binding(entry.list_id); bound && bound->membership == account::Membership::removing) {
    bound->membership = account::Membership::active;
    bound->active = false;
  }
  if (*goes) {
    // Erased before the position is worked out, so the returning list is placed among the lists
    // that remain.
    std::erase_if(w.lists, [&](const List& l) { return l.id == entry.replacement->id; });
  }
  // There may be fewer lists than at the deletion: position 3 with two lists left becomes 2, the
  // end.
  auto at = std::min<std::size_t>(removed.position, w.lists.size());
  w.lists.insert(w.lists.begin() + static_cast<std::ptrdiff_t>(at), std::move(*list));
  for (auto& receipt : removed.accepted_transcripts) w.accepted_transcripts.push_back(std::move(receipt));
  // A draft selected since the deletion keeps its place; the old selection fills an empty one.
  if (!w.selected_draft && removed.selected_draft) w.selected_draft.emplace(entry.list_id, *removed.selected_draft);
  // The second case covers an active list that is gone, such as the replacement just erased. The
  // restored list is already in, so there is a first one to fall back on.
  if (removed.was_active || !w.list(w.active_list_id)) w.active_list_id = removed.was_active ? entry.list_id : w.lists.front().id;
  std::vector<std::pair<std::uint64_t, Target>> ranks;
  for (auto& [position, task_id] : removed.custom_ranks) ranks.emplace_back(position, Target{entry.list_id, task_id});
  w.restore_task_ranks(std::move(ranks));
  for (auto& archived : removed.archived_tasks) w.archived_tasks.push_back(std::move(archived));
  std::vector<std::string> ids;
  // Read after the ranks are back, so the ids follow the merged order; the list's document takes
  // in its own tasks alone.
  for (const auto& t : w.custom_task_order)
    if (t.list_id == entry.list_id) ids.push_back(t.task_id);
  auto imported = w.list(entry.list_id)->on_document(
      [&](document::Document& d) { return d.import_task_order(std::move(ids)); });
  if (!imported) return imported;
  // Comes last, when list, order and archive are all in place.
  return w.reconcile_task_state();
}

}  // namespace orvel::workspace
