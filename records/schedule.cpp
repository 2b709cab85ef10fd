#include "records/schedule.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "records/calendar.h"

namespace orvel {
namespace {

bool in_range(std::int64_t instant) { return calendar::timestamp(instant).has_value(); }

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// max(delivery, dismissal) plus the wait for the delivered repetition.
std::optional<std::int64_t> after_dismissal(const Receipt& delivered, const Receipt& dismissed,
                                            std::uint32_t sequence_base) {
  std::int64_t wait = schedule::repetition_wait_minutes(delivered.sequence - sequence_base) * 60;
  return checked_add(std::max(delivered.at, dismissed.at), wait);
}

}  // namespace

std::optional<std::int64_t> Task::next_reminder_at() const {
  if (completed || cancelled || draft.alarm == AlarmMode::off) return std::nullopt;
  return schedule::ordinary_next(*this, notification);
}

namespace schedule {

std::int64_t repetition_wait_minutes(std::uint32_t k) {
  return std::min<std::int64_t>(std::int64_t{15} << std::min<std::uint32_t>(k, 7), 1440);
}

std::optional<std::int64_t> ordinary_next(const Task& task, const NotificationState& n) {
  if (!n.delivered) return std::max(task.draft.due_at, task.created_at);
  if (!n.dismissed) return std::nullopt;
  if (n.dismissed->sequence != n.delivered->sequence) return std::nullopt;
  if (n.delivered->sequence < n.sequence_base) return std::nullopt;
  return after_dismissal(*n.delivered, *n.dismissed, n.sequence_base);
}

bool valid_state(const NotificationState& n) {
  for (const auto& r : {n.delivered, n.dismissed}) {
    if (r && (!in_range(r->at) || r->sequence < n.sequence_base)) return false;
  }
  if (n.last_sent && !in_range(*n.last_sent)) return false;
  if (n.dismissed && (!n.delivered || n.delivered->sequence < n.dismissed->sequence)) return false;
  return true;
}

bool valid_task(const Task& task) {
  return task.draft.alarm == AlarmMode::on && task.draft.validate() && in_range(task.created_at) &&
         valid_state(task.notification);
}

Reminder Pending::reminder() const {
  return Reminder{
      .task_id = task->id,
      .expected_due = task->draft.due_at,
      .sequence = sequence,
      .at = at,
      .title = task->draft.title,
      .body = std::string(reminder_body),
  };
}

namespace {

struct Candidate {
  std::int64_t at;
  std::uint32_t sequence;
};

std::optional<Candidate> candidate(const Task& task) {
  const NotificationState& n = task.notification;
  std::int64_t due = std::max(task.draft.due_at, task.created_at);
  if (!n.delivered) return Candidate{due, n.sequence_base};
  if (!n.dismissed || n.dismissed->sequence != n.delivered->sequence) {
    // The delivered reminder is shown again.
    return Candidate{std::max(n.delivered->at, due), n.delivered->sequence};
  }
  std::uint32_t shown = n.delivered->sequence;
  if (shown == std::numeric_limits<std::uint32_t>::max() || shown < n.sequence_base)
    return std::nullopt;
  auto at = after_dismissal(*n.delivered, *n.dismissed, n.sequence_base);
  if (!at) return std::nullopt;
  return Candidate{*at, shown + 1};
}

}  // namespace

Remindable::Remindable(std::span<const Task> tasks) {
  for (const Task& task : tasks) {
    if (!valid_task(task)) continue;
    if (auto t = task.notification.last_sent) latest_sent_ = latest_sent_ ? std::max(*latest_sent_, *t) : *t;
    if (task.completed || task.cancelled) continue;
    tasks_.push_back(&task);
  }
  std::vector<std::size_t> by_id(tasks_.size());
  for (std::size_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
  std::stable_sort(by_id.begin(), by_id.end(), [&](std::size_t a, std::size_t b) { return tasks_[a]->id < tasks_[b]->id; });
  rank_.assign(tasks_.size(), 0);
  for (std::size_t r = 0; r < by_id.size(); ++r) {
    bool same = r > 0 && tasks_[by_id[r]]->id == tasks_[by_id[r - 1]]->id;
    rank_[by_id[r]] = same ? rank_[by_id[r - 1]] : r;
  }
  // A task's next reminder changes only when it is planned, and then it
  // drops out.
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    auto c = candidate(*tasks_[i]);
    next_.push_back(c ? std::optional(Next{c->at, c->sequence}) : std::nullopt);
    if (c) order_.push_back(i);
  }
  std::ranges::sort(order_, {}, [&](std::size_t i) { return std::tuple(next_[i]->at, rank_[i], i); });
}

void Remindable::hold_back(const std::function<bool(const Task&)>& held_back) {
  // The tasks left keep their ranks and next reminders: ranks are only
  // compared, and among the tasks left they compare as before. Renumbered,
  // the order left is still sorted, since input order is kept too.
  constexpr std::size_t gone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> renumbered(tasks_.size(), gone);
  std::size_t left = 0;
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    if (held_back(*tasks_[i])) continue;
    renumbered[i] = left;
    tasks_[left] = tasks_[i];
    rank_[left] = rank_[i];
    next_[left] = next_[i];
    ++left;
  }
  if (left == tasks_.size()) return;
  tasks_.resize(left);
  rank_.resize(left);
  next_.resize(left);
  std::erase_if(order_, [&](std::size_t i) { return renumbered[i] == gone; });
  for (std::size_t& i : order_) i = renumbered[i];
}

std::vector<Reminder> reminder_plan(std::span<const Task> tasks, std::int64_t now,
                                    std::size_t limit) {
  if (tasks.size() > max_tasks) return {};
  return Remindable(tasks).plan(now, limit);
}

std::vector<Reminder> Remindable::plan(std::int64_t now, std::size_t limit) const {
  std::vector<Pending> picked;
  pick(now, limit, picked);
  std::vector<Reminder> plan;
  for (const Pending& p : picked) plan.push_back(p.reminder());
  return plan;
}

void Remindable::pick(std::int64_t now, std::size_t limit, std::vector<Pending>& plan) const {
  if (!in_range(now)) return;
  std::int64_t horizon =
      checked_add(now, horizon_seconds).value_or(std::numeric_limits<std::int64_t>::max());
  const std::size_t start = plan.size();
  std::size_t cap = std::min(limit, max_reminders);

  // Last send times only ever rise to the time just planned, so the latest
  // one is kept as it goes, and with it the floor. A task whose next
  // reminder is at or before the floor is shown at the floor, so among
  // those the smallest id goes first (equal ids in input order); the ones
  // that reached the floor wait in `due`, the rest in `order_` from `ahead`.
  std::optional<std::int64_t> latest = latest_sent_;
  std::vector<bool> planned(tasks_.size());
  auto by_rank = [&](std::size_t a, std::size_t b) { return std::tie(rank_[a], a) > std::tie(rank_[b], b); };
  std::vector<std::size_t> due;
  std::size_t ahead = 0;

  while (plan.size() - start < cap) {
    std::optional<std::int64_t> floor;
    if (latest) floor = checked_add(*latest, spacing_seconds);
    std::optional<std::size_t> best;
    std::int64_t at = 0;
    if (latest && !floor) {
      // A last send beyond any floor: the earliest of all left, by time.
      for (std::size_t i : order_)
        if (!planned[i] && (!best || std::tie(next_[i]->at, rank_[i], i) < std::tie(next_[*best]->at, rank_[*best], *best)))
          best = i;
      if (best) at = next_[*best]->at;
    } else {
      if (floor) {
        for (; ahead < order_.size() && next_[order_[ahead]]->at <= *floor; ++ahead) {
          if (planned[order_[ahead]]) continue;
          due.push_back(order_[ahead]);
          std::ranges::push_heap(due, by_rank);
        }
      }
      while (!due.empty() && planned[due.front()]) {
        std::ranges::pop_heap(due, by_rank);
        due.pop_back();
      }
      if (!due.empty()) {
        best = due.front();
        at = *floor;
      } else {
        while (ahead < order_.size() && planned[order_[ahead]]) ++ahead;
        if (ahead < order_.size()) {
          best = order_[ahead];
          at = next_[*best]->at;
        }
      }
    }
    if (!best) break;

    Pending chosen{tasks_[*best], std::max(at, now), next_[*best]->sequence};
    if (chosen.at > horizon || !in_range(chosen.at)) break;
    plan.push_back(chosen);
    planned[*best] = true;
    // Presenting an already delivered reminder again does not push the
    // following ones back.
    const NotificationState& n = chosen.task->notification;
    if (!n.delivered || n.delivered->sequence != chosen.sequence)
      latest = latest ? std::max(*latest, chosen.at) : chosen.at;
  }
}

std::optional<std::int64_t> reminder_presentation_floor(std::span<const Task> tasks) {
  if (tasks.empty() || tasks.size() > max_tasks) return std::nullopt;
  return Remindable(tasks).presentation_floor();
}

std::optional<std::int64_t> Remindable::presentation_floor() const {
  if (!latest_sent_) return std::nullopt;
  return checked_add(*latest_sent_, spacing_seconds);
}

}  // namespace schedule
}  // namespace orvel
