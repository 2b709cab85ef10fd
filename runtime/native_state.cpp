#include "runtime/native_state.h"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "account/list_status.h"
#include "engine/engine.h"
#include "records/schedule.h"
#include "runtime/hub.h"
#include "tasks/task_ops.h"
#include "base/fail.h"

namespace orvel::runtime {
namespace {

using workspace::List;
using workspace::Workspace;

// Delivered and not yet dismissed.
bool outstanding(const Task* t, std::uint32_t sequence) {
  if (t == nullptr || t->completed || t->cancelled || t->draft.alarm != AlarmMode::on) return false;
  const NotificationState& n = t->notification;
  return n.delivered && n.delivered->sequence == sequence && !(n.dismissed && n.dismissed->sequence == sequence);
}

// The earliest time a reminder may be moved back to, or none when it may
// not be moved.
std::optional<std::int64_t> lower_bound(const Task* t, std::uint32_t sequence) {
  if (t == nullptr) return std::nullopt;
  if (auto next = t->next_reminder_at()) return next;
  if (outstanding(t, sequence)) return std::max(t->draft.due_at, t->created_at);
  return std::nullopt;
}

auto grant_order(const Reminder& r) { return std::tie(r.at, r.task_id, r.expected_due, r.sequence); }

bool same_grant(const Reminder& a, const Reminder& b) {
  return a.task_id == b.task_id && a.expected_due == b.expected_due && a.sequence == b.sequence;
}

bool same_grant(const Reminder& g, const schedule::Pending& p) {
  return g.sequence == p.sequence && g.expected_due == p.task->draft.due_at && g.task_id == p.task->id;
}

// A list's reminder as planned, its texts not yet written out: every list
// plans up to the cap, and only the cap's worth of them all is kept.
struct Choice {
  std::int64_t not_before;
  const List* list;
  schedule::Pending pending;
};

// Planning over the list's kept input: only the held back tasks are worked
// out again on each round.
Result<void> plan_list(const List& list, std::int64_t now, std::span<const NotificationExclusion> exclusions,
                       std::vector<std::shared_ptr<const List::Planning>>& inputs,
                       std::vector<schedule::Pending>& picks, std::vector<Choice>& out) {
  auto input = list.planning();
  if (!input) return pass(std::move(input));
  const List::Planning& kept = **input;
  // The choices point into the tasks it holds.
  inputs.push_back(std::move(*input));
  // The planner passes over a list above its task limit, and reads only the
  // tasks that can remind; a reminder the desktop shows already keeps its
  // task out of the plan as if it were completed.
  if (kept.task_count > schedule::max_tasks) return {};
  auto shown = [&](const Task& t) {
    return std::ranges::any_of(exclusions, [&](const NotificationExclusion& e) {
      return e.list_id == list.id && e.reminder.task_id == t.id && e.reminder.expected_due == t.draft.due_at &&
             e.reminder.sequence >= t.notification.sequence_base;
    });
  };
  const bool held_back = std::ranges::any_of(exclusions, [&](const NotificationExclusion& e) { return e.list_id == list.id; });
  std::optional<schedule::Remindable> narrowed;
  if (held_back) {
    // Held back counts as completed: out of the plan, its last send kept.
    narrowed = kept.remindable;
    narrowed->hold_back(shown);
  }
  const schedule::Remindable& remindable = narrowed ? *narrowed : kept.remindable;
  std::optional<std::int64_t> floor = remindable.presentation_floor();
  picks.clear();
  remindable.pick(now, kMaxPlanned, picks);
  for (schedule::Pending p : picks) {
    std::optional<Task> held;
    const Task* t = kept.ids_repeat ? kept.first_valid(p.task->id) : p.task;
    if (t != nullptr && !t->completed && held_back && shown(*t)) {
      held = *t;
      held->completed = true;
      t = &*held;
    }
    if (auto lower = lower_bound(t, p.sequence)) {
      const Reminder* earliest = nullptr;
      for (const Reminder& g : list.native_grants)
        if (same_grant(g, p) && g.at >= *lower && g.at <= p.at && (!earliest || g.at < earliest->at)) earliest = &g;
      if (earliest) p.at = earliest->at;
    }
    std::int64_t not_before = floor ? std::max(*floor, p.at) : p.at;
    if (!outstanding(t, p.sequence)) {
      floor = not_before <= std::numeric_limits<std::int64_t>::max() - schedule::spacing_seconds
                  ? std::optional(not_before + schedule::spacing_seconds)
                  : std::nullopt;
    }
    out.push_back({not_before, &list, p});
  }
  return {};
}

json::Value sync_entry(const Workspace& w, const std::string& list_id,
                       const std::map<std::string, SyncStatus>& statuses) {
  json::Value sharing = account::list_sharing(w.account, list_id);
  std::string status = "local";
  if (sharing.is_object() && sharing.contains("status") && sharing["status"].is_string())
    status = sharing["status"].get<std::string>();
  json::Value error = nullptr;
  auto found = statuses.find(list_id);
  if (account::list_active(w.account, list_id) || status == "pending") {
    status = "pending";
    if (found != statuses.end()) {
      status = found->second.status;
      if (found->second.error) error = *found->second.error;
    }
  } else if (status == "removed" && found != statuses.end() && found->second.error) {
    // Why the account let go of the list, as long as this process knows.
    error = *found->second.error;
  }
  return json::Value{{"list_id", list_id}, {"status", status}, {"error", error}};
}

}  // namespace

json::Value PlannedReminder::to_value() const {
  return json::Value{{"list_id", list_id}, {"reminder", reminder.to_value()}, {"not_before", not_before}};
}

Result<std::vector<PlannedReminder>> plan_reminders(
    const Workspace& w, std::int64_t now, std::span<const NotificationExclusion> exclusions) {
  std::vector<std::shared_ptr<const List::Planning>> inputs;
  std::vector<schedule::Pending> picks;  // each list's in turn, in one buffer
  std::vector<Choice> choices;
  choices.reserve(w.lists.size() * kMaxPlanned);
  for (const List& list : w.lists)
    if (auto ok = plan_list(list, now, exclusions, inputs, picks, choices); !ok) return pass(std::move(ok));
  // In planning order among equals, as a stable sort would leave them.
  auto before = [&](const Choice& a, const Choice& b) {
    auto key = [&](const Choice& c) {
      return std::tuple(c.not_before, std::string_view(c.list->id), std::string_view(c.pending.task->id),
                        c.pending.sequence, &c - choices.data());
    };
    return key(a) < key(b);
  };
  std::size_t kept = std::min(choices.size(), kMaxPlanned);
  std::vector<Choice*> order;
  order.reserve(choices.size());
  for (Choice& c : choices) order.push_back(&c);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                    [&](const Choice* a, const Choice* b) { return before(*a, *b); });
  std::vector<PlannedReminder> planned;
  planned.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i)
    planned.push_back({order[i]->list->id, order[i]->pending.reminder(), order[i]->not_before});
  return planned;
}

bool record_grants(List& list, std::span<const PlannedReminder> planned) {
  // Every list is asked on every round; one that gets nothing new and whose
  // grants are in order already stays as it is, without a copy of them.
  const bool adds = std::ranges::any_of(planned, [&](const PlannedReminder& p) { return p.list_id == list.id; });
  const auto out_of_order = [](const Reminder& a, const Reminder& b) { return !(grant_order(a) < grant_order(b)); };
  if (!adds && list.native_grants.size() <= workspace::kMaxGrants &&
      std::ranges::adjacent_find(list.native_grants, out_of_order) == list.native_grants.end())
    return false;
  std::vector<Reminder> grants = list.native_grants;
  for (const PlannedReminder& p : planned) {
    if (p.list_id != list.id) continue;
    Reminder grant = p.reminder;
    grant.title.clear();
    grant.body.clear();
    grants.push_back(std::move(grant));
  }
  std::stable_sort(grants.begin(), grants.end(),
                   [](const Reminder& a, const Reminder& b) { return grant_order(a) < grant_order(b); });
  auto [first, last] = std::ranges::unique(grants, [](const Reminder& a, const Reminder& b) {
    return grant_order(a) == grant_order(b);
  });
  grants.erase(first, last);
  if (grants.size() > workspace::kMaxGrants)
    grants.erase(grants.begin(), grants.end() - static_cast<std::ptrdiff_t>(workspace::kMaxGrants));
  if (grants == list.native_grants) return false;
  list.native_grants = std::move(grants);
  return true;
}

Result<json::Value> native_state(const std::filesystem::path& path, std::int64_t now,
                                                     std::span<const NotificationExclusion> exclusions,
                                                     const workspace::SnapshotCursor* since) {
  auto found = hub(path);
  if (!found) return pass(std::move(found));
  Hub& h = **found;
  const std::uint64_t before = h.revision();
  std::map<std::string, SyncStatus> statuses;
  {
    std::lock_guard lock(h.status_mutex);
    statuses = h.statuses;
  }
  json::Value answer;
  bool granted = false;
  auto done = transact(path, now, [&](Workspace& w) -> Result<bool> {
    // Every list is read below; those not read yet are read side by side first.
    w.read_ahead();
    auto planned = plan_reminders(w, now, exclusions);
    if (!planned) return pass(std::move(planned));
    json::Value sync = json::Value::array();
    for (const List& list : w.lists) sync.push_back(sync_entry(w, list.id, statuses));
    for (List& list : w.lists) granted = record_grants(list, *planned) || granted;
    if (auto ok = w.settle_task_state(); !ok) return pass(std::move(ok));
    auto snapshot = workspace::snapshot_since(w, now, since);
    if (!snapshot) return pass(std::move(snapshot));
    json::Value reminders = json::Value::array();
    for (const PlannedReminder& p : *planned) reminders.push_back(p.to_value());
    answer = json::Value{{"reminders", std::move(reminders)},
                         {"runtimeRevision", before},
                         {"snapshot", std::move(*snapshot)},
                         {"sync", std::move(sync)}};
    return granted;
  });
  if (!done) return pass(std::move(done));
  // The grants' save signalled; when nothing else did meanwhile, the answer
  // already holds what that signal announces, and a waiter starting from it
  // would only wake to build the same state again.
  if (granted && h.revision() == before + 1) answer["runtimeRevision"] = before + 1;
  return answer;
}

Result<void> apply_notification(Workspace& w, std::string_view list_id,
                                                    const Reminder& reminder, std::int64_t now,
                                                    NotificationAction action) {
  List* list = w.list(list_id);
  if (list == nullptr) return fail(workspace::kListGone);
  auto granted = std::ranges::find_if(list->native_grants, [&](const Reminder& g) {
    return same_grant(g, reminder) && g.at == reminder.at;
  });
  if (granted == list->native_grants.end()) return fail(document::kNoGrant);
  if (granted->at > now) return fail(document::kNotDue);
  if (auto ok = w.settle_task_state(); !ok) return ok;
  auto doc = list->document();
  if (!doc) return pass(std::move(doc));
  auto before = document::tasks(**doc);
  if (!before) return pass(std::move(before));

  if (action == NotificationAction::complete) {
    document::op::CompleteFromReminder complete{reminder.task_id, reminder.expected_due, reminder.sequence};
    if (auto done = document::apply(**doc, complete, now); !done)
      return pass(std::move(done));
  } else {
    if (auto done = document::deliver_planned(**doc, reminder, now, list->native_grants); !done)
      return done;
    if (action == NotificationAction::dismiss) {
      document::op::Dismiss dismiss{reminder.task_id, reminder.expected_due, reminder.sequence};
      if (auto done = document::apply(**doc, dismiss, now); !done)
        return pass(std::move(done));
    }
  }
  if (auto ok = list->invalidate_grants(*before); !ok) return ok;
  return workspace::changed(w);
}

}  // namespace orvel::runtime
