#include "workspace/task_view.h"

#include <array>
#include <limits>

#include "base/fail.h"
#include "records/messages.h"
#include "workspace/messages.h"

namespace orvel {
namespace {

constexpr std::int64_t kLastSecond = 7258118399;  // 2199-12-31T23:59:59Z

std::expected<std::int64_t, std::string> milliseconds(std::int64_t seconds) {
  // Checking the seconds first keeps the multiplication from overflowing.
  if (seconds < 0 || seconds > kLastSecond) return Failure(std::string(messages::kDateRange));
  return seconds * 1000;
}

const json::Value* member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> text(const json::Value* value) {
  if (!value || !value->is_string()) return Failure(std::string(workspace::messages::kTaskViewInvalid));
  return value->get<std::string>();
}

std::expected<bool, std::string> boolean(const json::Value* value, bool absent) {
  if (!value) return absent;
  if (!value->is_boolean()) return Failure(std::string(workspace::messages::kTaskViewInvalid));
  return value->get<bool>();
}

std::expected<std::int64_t, std::string> signed_integer(const json::Value* value) {
  if (!value) return Failure(std::string(workspace::messages::kTaskViewInvalid));
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Failure(std::string(workspace::messages::kTaskViewInvalid));
    }
    return static_cast<std::int64_t>(n);
  }
  if (!value->is_number_integer()) return Failure(std::string(workspace::messages::kTaskViewInvalid));
  return value->get<std::int64_t>();
}

std::expected<std::uint64_t, std::string> unsigned_integer(const json::Value* value, std::uint64_t max) {
  if (!value || !value->is_number_unsigned()) return Failure(std::string(workspace::messages::kTaskViewInvalid));
  auto n = value->get<std::uint64_t>();
  if (n > max) return Failure(std::string(workspace::messages::kTaskViewInvalid));
  return n;
}

}  // namespace

std::expected<TaskView, std::string> TaskView::from_task(std::string_view list_id, Task task) {
  auto due = milliseconds(task.draft.due_at);
  if (!due) return Failure(std::move(due.error()));
  std::optional<std::int64_t> completed;
  if (task.completed_at) {
    auto at = milliseconds(*task.completed_at);
    if (!at) return Failure(std::move(at.error()));
    completed = *at;
  }
  return TaskView{
      .id = std::move(task.id),
      .listId = std::string(list_id),
      .title = std::move(task.draft.title),
      .description = std::move(task.draft.description),
      .due = *due,
      .repeat = task.draft.repeat,
      .alarm = task.draft.alarm,
      .notificationSequenceBase = task.notification.sequence_base,
      .pinned = task.pinned,
      .cancelled = task.cancelled,
      .completedAt = completed,
      .order = task.completion_order.value_or(0),
      .timezone = std::move(task.draft.timezone),
  };
}

json::Value TaskView::to_value() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["listId"] = listId;
  out["title"] = title;
  out["description"] = description;
  out["due"] = due;
  out["repeat"] = std::string(name(repeat));
  out["alarm"] = std::string(name(alarm));
  out["notificationSequenceBase"] = notificationSequenceBase;
  out["pinned"] = pinned;
  out["cancelled"] = cancelled;
  out["completedAt"] = completedAt ? json::Value(*completedAt) : json::Value(nullptr);
  out["order"] = order;
  out["timezone"] = timezone;
  return out;
}

std::expected<TaskView, std::string> TaskView::from_value(const json::Value& value) {
  static constexpr std::array<std::string_view, 13> kKeys = {
      "id",     "listId",    "title",       "description", "due",   "repeat",  "alarm",
      "notificationSequenceBase", "pinned", "cancelled", "completedAt", "order", "timezone"};
  if (!value.is_object()) return Failure(std::string(workspace::messages::kTaskViewInvalid));
  for (const auto& [key, unused] : value.items()) {
    bool known = false;
    for (auto k : kKeys) known = known || key == k;
    if (!known) return Failure(std::string(workspace::messages::kTaskViewInvalid));
  }
  TaskView view;
  auto id = text(member(value, "id"));
  auto list = text(member(value, "listId"));
  auto title = text(member(value, "title"));
  auto description = text(member(value, "description"));
  auto due = signed_integer(member(value, "due"));
  auto repeat = text(member(value, "repeat"));
  auto alarm = text(member(value, "alarm"));
  auto cancelled = boolean(member(value, "cancelled"), false);
  auto order = unsigned_integer(member(value, "order"), std::numeric_limits<std::uint64_t>::max());
  auto timezone = text(member(value, "timezone"));
  if (!id || !list || !title || !description || !due || !repeat || !alarm || !order || !timezone ||
      !member(value, "cancelled") || !cancelled) {
    return Failure(std::string(workspace::messages::kTaskViewInvalid));
  }
  auto repeat_value = repeat_from_name(*repeat);
  auto alarm_value = alarm_from_name(*alarm);
  if (!repeat_value || !alarm_value) return Failure(std::string(workspace::messages::kTaskViewInvalid));

  std::uint32_t base = 0;
  if (const auto* given = member(value, "notificationSequenceBase")) {
    auto n = unsigned_integer(given, std::numeric_limits<std::uint32_t>::max());
    if (!n) return Failure(std::move(n.error()));
    base = static_cast<std::uint32_t>(*n);
  }
  auto pinned = boolean(member(value, "pinned"), false);
  if (!pinned) return Failure(std::move(pinned.error()));
  std::optional<std::int64_t> completed;
  if (const auto* given = member(value, "completedAt"); given && !given->is_null()) {
    auto at = signed_integer(given);
    if (!at) return Failure(std::move(at.error()));
    completed = *at;
  }
  view.id = std::move(*id);
  view.listId = std::move(*list);
  view.title = std::move(*title);
  view.description = std::move(*description);
  view.due = *due;
  view.repeat = *repeat_value;
  view.alarm = *alarm_value;
  view.notificationSequenceBase = base;
  view.pinned = *pinned;
  view.cancelled = *cancelled;
  view.completedAt = completed;
  view.order = *order;
  view.timezone = std::move(*timezone);
  return view;
}

}  // namespace orvel
