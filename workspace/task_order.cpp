// The custom task order across lists and the reconciliation of the local
// order and archive with what the list documents record.
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "base/fail.h"
#include "list/document_meta.h"
#include "tasks/task_ops.h"
#include "workspace/messages.h"
#include "workspace/workspace.h"

namespace orvel::workspace {
namespace {


using Pair = std::pair<std::string, std::string>;  // (list id, task id)

}  // namespace

// Size, task ids and duplicates are checked first, without opening a document. Only the strict
// form then looks up each task in its list's history, and with `moved_out` it also accepts a task
// that the list records as moved away.
Result<void> Workspace::validate_task_order(std::span<const Target> order, bool strict,
                                                                bool moved_out) const {
  std::size_t limit = strict ? lists.size() * kMaxTasksPerList : kMaxOrder;
  if (order.size() > limit) return fail(messages::kOrderTooLarge);
  std::set<std::pair<std::string_view, std::string_view>> seen;
  // Grouping by list lets each document be read once, however its tasks are scattered in the
  // order. The views point into `order`, which outlives them.
  std::map<std::string_view, std::vector<std::string_view>> by_list;  // ascending list ids
  for (const auto& target : order) {
    if (!valid_task_id(target.task_id)) return fail(messages::kOrderIdentity);
    if (!seen.emplace(target.list_id, target.task_id).second) return fail(messages::kOrderTwice);
    by_list[target.list_id].push_back(target.task_id);
  }
  for (const auto& [list_id, task_ids] : by_list) {
    // The lenient form stops at the list: it must be known, but its tasks are not looked up, so no
    // document is read.
    if (!strict) {
      if (!knows_list(list_id)) return fail(messages::kOrderMissingList);
      continue;
    }
    const List* l = list(list_id);
    if (!l) return fail(messages::kListGone);
    auto doc = l->document();
    if (!doc) return pass(std::move(doc));
    auto history = document::task_history(**doc);
    if (!history) return pass(std::move(history));
    std::set<std::string_view> known;
    for (const auto& task : *history) known.insert(task.id);
    std::vector<std::string_view> left;
    for (auto id : task_ids)
      if (!known.contains(id)) left.push_back(id);
    // Transfers are read only when some id is missing from the history.
    if (left.empty()) continue;
    if (!moved_out) return fail(messages::kTaskGone);
    auto transfers = l->task_transfers();
    if (!transfers) return pass(std::move(transfers));
    std::set<std::string_view> gone;
    for (const auto& t : **transfers)
      if (t.moved_out) gone.insert(t.id);
    for (auto id : left)
      if (!gone.contains(id)) return fail(messages::kTaskGone);
  }
  return {};
}

// Writes each named list's share of the custom order into its document, keeping the relative
// order: [(L1,a), (L2,x), (L1,b)] gives L1 the order [a, b]. An error stops the loop, and lists
// handled before it keep what was set.
Result<void> Workspace::share_task_order(const std::set<std::string>& list_ids) {
  for (auto& l : lists) {
    if (!list_ids.contains(l.id)) continue;
    std::vector<std::string> part;
    for (const auto& target : custom_task_order)
      if (target.list_id == l.id) part.push_back(target.task_id);
    auto doc = l.document();
    if (!doc) return pass(std::move(doc));
    // An empty share is written only over an order the document already stores, to clear it.
    // Otherwise the document is left alone.
    if (part.empty() && !(*doc)->task_order()) continue;
    if (auto ok = (*doc)->set_task_order(std::move(part)); !ok) return ok;
  }
  return {};
}

// Applies a batch of task changes to the custom order, or takes them back when `backward` is set,
// which swaps the roles of before and after. A task leaving the order has its position noted in
// custom_rank, and the same change run the other way uses that rank to put it back.
Result<void> Workspace::update_task_order(std::vector<TaskChange>& changes, bool backward) {
  // Decided before anything is removed: taking out the last entry would empty the order and make
  // it look unused to the step that appends arrivals.
  bool active = task_sort == TaskSort::custom || !custom_task_order.empty();
  auto leaving = [&](const TaskChange& c) { return backward ? (!c.before && c.after) : (c.before && !c.after); };
  auto arriving = [&](const TaskChange& c) { return backward ? (c.before && !c.after) : (!c.before && c.after); };
  auto present_id = [](const TaskChange& c) -> const std::string& { return c.before ? c.before->id : c.after->id; };

  // Key → the changes still waiting for a position.
  std::map<Pair, std::deque<TaskChange*>> keys;
  for (auto& c : changes) {
    if (!leaving(c)) continue;
    // An old rank must not survive, or a task that is no longer in the order would later be put
    // back at a stale position.
    c.custom_rank.reset();
    keys[{c.list_id, present_id(c)}].push_back(&c);
  }
  if (!keys.empty()) {
    std::vector<Target> kept;
    kept.reserve(custom_task_order.size());
    // Counts positions in the order as it was, removed entries included. Taking B and D out of [A,
    // B, C, D] notes 1 and 3 and keeps [A, C], the form restore_task_ranks expects.
    std::uint64_t position = 0;
    for (auto& target : custom_task_order) {
      auto found = keys.find({target.list_id, target.task_id});
      if (found != keys.end() && !found->second.empty()) {
        found->second.front()->custom_rank = position;
        found->second.pop_front();
      } else {
        kept.push_back(std::move(target));
      }
      ++position;
    }
    custom_task_order = std::move(kept);
  }

  std::vector<std::pair<std::uint64_t, Target>> ranks;
  for (const auto& c : changes)
    if (arriving(c) && c.custom_rank) ranks.push_back({*c.custom_rank, Target{c.list_id, present_id(c)}});
  restore_task_ranks(std::move(ranks));
  // Arrivals without a rank go to the end, and only if a custom order is in use; otherwise the
  // order would begin to fill by itself.
  if (active) {
    for (const auto& c : changes)
      if (arriving(c) && !c.custom_rank) custom_task_order.push_back(Target{c.list_id, present_id(c)});
  }

  // Only lists that gained or lost a task are shared; an edit with both a before and an after
  // moves nothing.
  std::set<std::string> touched;
  for (const auto& c : changes)
    if (!c.before || !c.after) touched.insert(c.list_id);
  return share_task_order(touched);
}

// Merges ranked targets back at their final positions. For [A, C] with B at 1 and D at 3, A is
// copied, B placed, C copied to bring the size to 3, then D placed. A rank past the end lands
// after everything copied so far, and equal ranks keep their given order.
void Workspace::restore_task_ranks(std::vector<std::pair<std::uint64_t, Target>> ranks) {
  if (ranks.empty()) return;
  std::stable_sort(ranks.begin(), ranks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Target> old = std::move(custom_task_order);
  std::vector<Target> out;
  out.reserve(old.size() + ranks.size());
  std::size_t next = 0;
  for (auto& [position, target] : ranks) {
    while (out.size() < position && next < old.size()) out.push_back(std::move(old[next++]));
    out.push_back(std::move(target));
  }
  while (next < old.size()) out.push_back(std::move(old[next++]));
  custom_task_order = std::move(out);
}

// ---- Reconciliation ----

namespace {

// What reconciliation needs of a task in a list's history; completed_ms is empty for an open task.
struct Live {
  std::optional<std::int64_t> completed_ms;
  std::uint64_t order = 0;
  std::int64_t created_at = 0;
};

// A snapshot of the documents taken in the first step of reconcile, which the later steps consult.
// Tasks are matched across lists by id and creation time together, so a different task that
// happens to share the id is not taken for the moved one.
struct Facts {
  std::map<std::string, std::map<std::string, Live>, std::less<>> live;             // list → task
  std::map<std::string, std::map<std::string, std::int64_t>, std::less<>> moved_out;  // list → task → created
  // (task, created) → the one list holding such an arrival; empty when two do.
  std::map<std::pair<std::string, std::int64_t>, std::string> arrivals;

  const Live* live_in(std::string_view list, std::string_view task) const {
    auto l = live.find(list);
    if (l == live.end()) return nullptr;
    auto t = l->second.find(std::string(task));
    return t == l->second.end() ? nullptr : &t->second;
  }
  const std::int64_t* moved_from(std::string_view list, std::string_view task) const {
    auto l = moved_out.find(list);
    if (l == moved_out.end()) return nullptr;
    auto t = l->second.find(std::string(task));
    return t == l->second.end() ? nullptr : &t->second;
  }
  // The list an entry of (list, task) belongs to now.
  std::string_view effective(std::string_view list, std::string_view task) const {
    // If L1 records t, created at 5, as moved out and only L2 has an arrival (t, 5), an entry (L1,
    // t) belongs to L2. Without an arrival, or with arrivals in two lists, the entry stays where
    // it is.
    const std::int64_t* created = moved_from(list, task);
    if (!created) return list;
    auto arrival = arrivals.find({std::string(task), *created});
    if (arrival == arrivals.end() || arrival->second.empty()) return list;
    return arrival->second;
  }
  // True for a task that has left the list but whose new list cannot be told. Reconcile keeps such
  // an entry in its place.
  bool placeholder(std::string_view list, std::string_view task) const {
    return moved_from(list, task) && effective(list, task) == list;
  }
};

}  // namespace

Result<void> Workspace::reconcile_task_state() { return reconcile(false); }

// Brings the local order and archive into line with the documents. All facts are gathered before
// either is changed, so an error while reading leaves both as they were.
Result<void> Workspace::reconcile(bool sparing, std::string_view also) {
  // 1: facts. Every list's transfers are read, since an entry may follow
  // its task into another list; task histories only for the lists an entry
  // of the order or the archive names, the lists that keep a stored order
  // and the lists tasks moved into. Nothing else reads them, so the lists
  // no entry reaches cost no more than their transfers.
  //
  // Sparing, with neither order nor archive, all a list can bring in is
  // its stored order, so an unread list whose text holds none is left
  // unread: its facts would reach nothing.
  const bool bare = sparing && custom_task_order.empty() && archived_tasks.empty();
  std::vector<const List*> read;
  // A decoded list is always read; for the others may_hold decides from the key prefix and `also`.
  for (const auto& l : lists)
    if (!bare || l.decoded() || l.may_hold(document::kTaskOrderPrefix, also)) read.push_back(&l);
  Facts facts;
  std::set<std::string_view> needed;
  for (const auto& entry : custom_task_order) needed.insert(entry.list_id);
  for (const auto& entry : archived_tasks) needed.insert(entry.list_id);
  std::map<std::string_view, const document::Document*> docs;
  for (const List* each : read) {
    const List& l = *each;
    auto doc = l.document();
    if (!doc) return pass(std::move(doc));
    docs.emplace(l.id, *doc);
    auto transfers = l.task_transfers();
    if (!transfers) return pass(std::move(transfers));
    auto& out = facts.moved_out[l.id];
    for (const auto& t : **transfers) {
      if (t.moved_out) {
        out.emplace(t.id, t.created_at);
        continue;
      }
      needed.insert(l.id);
      auto [it, fresh] = facts.arrivals.emplace(std::pair{t.id, t.created_at}, l.id);
      // A second list with the same arrival clears the name, and a third finds it already unequal
      // and clears it again, so an ambiguous arrival stays ambiguous whatever the order of the
      // lists.
      if (!fresh && it->second != l.id) it->second.clear();
    }
    if ((*doc)->task_order()) needed.insert(l.id);
  }
  for (const List* each : read) {
    const List& l = *each;
    // A list skipped here has no entry in facts.live, and live_in answers null for its tasks.
    if (!needed.contains(l.id)) continue;
    auto history = document::task_history(*docs.at(l.id));
    if (!history) return pass(std::move(history));
    auto& live = facts.live[l.id];
    for (const auto& task : *history) {
      Live fact{std::nullopt, task.completion_order.value_or(0), task.created_at};
      if (task.completed_at) {
        std::int64_t ms;
        // Histories give seconds and the archive is compared in milliseconds: 1700 becomes
        // 1700000. Overflow, a negative time or one at or past kEndMillis fails the whole run.
        if (__builtin_mul_overflow(*task.completed_at, std::int64_t{1000}, &ms) || ms < 0 || ms >= kEndMillis) {
          return fail(kDateRange);
        }
        fact.completed_ms = ms;
      }
      live.emplace(task.id, fact);
    }
  }

  // 2: filter the order.
  std::vector<Target> filtered;
  {
    std::set<Pair> kept;
    for (auto& entry : custom_task_order) {
      std::string effective(facts.effective(entry.list_id, entry.task_id));
      // A task that moved away still counts as existing, which keeps its placeholder. Entries (L1,
      // t) and (L2, t) that now both lead to L2 collapse into the first.
      bool exists = facts.live_in(effective, entry.task_id) || facts.moved_from(effective, entry.task_id);
      if (!exists || !kept.emplace(effective, entry.task_id).second) continue;
      filtered.push_back(Target{std::move(effective), std::move(entry.task_id)});
    }
  }
  // Copied, not moved, because the later steps still read `filtered`.
  custom_task_order = filtered;

  // 3: one archive entry per task.
  {
    // Maps each task to the index of its best entry so far; positions are kept so that the
    // survivors stay in their old order.
    std::map<Pair, std::size_t> chosen;
    std::vector<std::string> effective(archived_tasks.size());
    for (std::size_t i = 0; i < archived_tasks.size(); ++i) {
      const auto& entry = archived_tasks[i];
      effective[i] = std::string(facts.effective(entry.list_id, entry.task_id));
      auto [it, first] = chosen.emplace(Pair{effective[i], entry.task_id}, i);
      if (first) continue;
      const Live* v = facts.live_in(effective[i], entry.task_id);
      // Reads through `v`, so it may be called only once `v` is known not to be null, as the test
      // below does first.
      auto matches = [&](const ArchivedTask& a) { return a.completed_at == v->completed_ms && a.order == v->order; };
      const ArchivedTask& current = archived_tasks[it->second];
      bool replace;
      // If exactly one of the two entries agrees with the task's present completion time and
      // order, that one wins. Otherwise the later entry wins only if it already named this list
      // and did not reach it by following a move.
      if (v && matches(entry) != matches(current)) replace = matches(entry);
      else replace = entry.list_id == effective[i];
      if (replace) it->second = i;
    }
    std::vector<bool> keep(archived_tasks.size(), false);
    for (const auto& [pair, index] : chosen) keep[index] = true;
    std::vector<ArchivedTask> out;
    for (std::size_t i = 0; i < archived_tasks.size(); ++i) {
      if (!keep[i]) continue;
      out.push_back(std::move(archived_tasks[i]));
      out.back().list_id = std::move(effective[i]);
    }
    archived_tasks = std::move(out);
  }

  // 4: where moved tasks are placed.
  std::map<std::pair<std::string, std::int64_t>, std::string> placed;
  // For a task with a recorded arrival, the first entry of the filtered order that finds it live
  // settles which list places it.
  for (const auto& entry : filtered) {
    const Live* v = facts.live_in(entry.list_id, entry.task_id);
    if (!v) continue;
    std::pair key{entry.task_id, v->created_at};
    if (facts.arrivals.contains(key)) placed.emplace(key, entry.list_id);
  }

  // 5: the stored orders.
  std::map<std::string, std::deque<std::string>, std::less<>> queues;
  for (const List* each : read) {
    const List& l = *each;
    auto stored = docs.at(l.id)->task_order();
    if (!stored) continue;
    auto& queue = queues[l.id];
    for (const auto& id : *stored) {
      const Live* v = facts.live_in(l.id, id);
      if (!v) continue;
      auto at = placed.find({id, v->created_at});
      // A moved task may be live in two lists that both store it. Only the list chosen above
      // queues it, so that it does not appear twice in the result.
      if (at != placed.end() && at->second != l.id) continue;
      queue.push_back(id);
    }
  }

  // 6–7: rebuild.
  std::vector<Target> rebuilt;
  rebuilt.reserve(filtered.size());
  // Each list keeps its slots in the mixed order, but its stored order decides which task fills
  // them. With [(L1,a), (L2,x), (L1,b)] and L1 storing [b, a], the result is [(L1,b), (L2,x),
  // (L1,a)]. A list without a stored order keeps its entries, and a slot whose queue has run out
  // is dropped.
  for (auto& entry : filtered) {
    if (facts.placeholder(entry.list_id, entry.task_id)) {
      rebuilt.push_back(std::move(entry));
      continue;
    }
    auto queue = queues.find(entry.list_id);
    if (queue == queues.end()) {
      rebuilt.push_back(std::move(entry));
    } else if (!queue->second.empty()) {
      rebuilt.push_back(Target{std::move(entry.list_id), std::move(queue->second.front())});
      queue->second.pop_front();
    }
  }
  // Stored tasks that found no slot, such as ones new to this order, follow at the end, list by
  // list.
  for (const auto& l : lists) {
    auto queue = queues.find(l.id);
    if (queue == queues.end()) continue;
    for (auto& id : queue->second) rebuilt.push_back(Target{l.id, std::move(id)});
  }

  // 8: store and check the archive.
  custom_task_order = std::move(rebuilt);
  // On failure the pending flag is not cleared, so a pending reconciliation is tried again by the
  // next settle call.
  if (auto ok = validate_archived_tasks(archived_tasks); !ok) return ok;
  reconcile_pending = false;
  return {};
}

Result<void> Workspace::settle_task_state() {
  if (!reconcile_pending) return {};
  return reconcile_task_state();
}

// Clears the same pending flag as the full form, so a later settle_task_state does nothing until
// the flag is set again.
Result<void> Workspace::settle_task_state_sparingly(std::string_view also) {
  if (!reconcile_pending) return {};
  return reconcile(true, also);
}

// Readdresses order and archive entries when tasks move between lists. `targets` name the source
// lists in both directions; `backward` sends entries from the destination back to them. Entries
// under any other list are left alone.
Result<void> Workspace::move_local_task_state(std::span<const Target> targets,
                                                                  std::string_view destination, bool backward) {
  std::map<std::string_view, std::string_view> source;
  for (const auto& t : targets) source.insert_or_assign(t.task_id, t.list_id);
  auto readdress = [&](std::string& list_id, const std::string& task_id) {
    auto s = source.find(task_id);
    if (s == source.end()) return;
    if (!backward && list_id == s->second) list_id = std::string(destination);
    else if (backward && list_id == destination) list_id = std::string(s->second);
  };
  for (auto& entry : custom_task_order) readdress(entry.list_id, entry.task_id);
  for (auto& entry : archived_tasks) readdress(entry.list_id, entry.task_id);
  std::set<std::string> touched;
  for (const auto& t : targets) touched.insert(t.list_id);
  touched.insert(std::string(destination));
  // The documents must get the new shares before reconciling, which fills the slots from their
  // stored orders and would otherwise work from the old ones. Both ends are shared, as one loses
  // tasks and the other gains them.
  if (auto ok = share_task_order(touched); !ok) return ok;
  return reconcile_task_state();
}

// Drops archive entries whose list is no longer in the workspace; it does not check the tasks
// themselves.
void Workspace::prune_archived_tasks() {
  if (archived_tasks.empty()) return;
  std::erase_if(archived_tasks, [&](const ArchivedTask& a) { return list(a.list_id) == nullptr; });
}

}  // namespace orvel::workspace
