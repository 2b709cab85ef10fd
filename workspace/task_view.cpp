/*
 * Converts tasks between the stored form, which counts time in seconds, and the row exchanged with
 * the page, which counts it in milliseconds. Building a row from a task can fail only on a time;
 * reading one back from JSON goes through a single set of rules, so a bad key or type ends in the
 * same sentence. Calls share nothing but constants.
 */
#include "workspace/task_view.h"

#include <array>

#include "base/fail.h"
#include "records/messages.h"
#include "records/object_reader.h"
#include "workspace/messages.h"

namespace orvel {
namespace {

constexpr std::int64_t kLastSecond = 7258118399;  // 2199-12-31T23:59:59Z

// Both ends are accepted: 0 gives 0 and 7258118399 gives 7258118399000, while -1 and 7258118400
// are refused.
Result<std::int64_t> milliseconds(std::int64_t seconds) {
  // Checking the seconds first keeps the multiplication from overflowing.
  if (seconds < 0 || seconds > kLastSecond) return fail(std::string(messages::kDateRange));
  return seconds * 1000;
}

// The page's form of a task is read whole or refused with one sentence.
std::string invalid(const json::ObjectRules&, std::string_view, const json::Value&) {
  // The arguments are ignored, so the sentence does not say which key was at fault.
  return std::string(workspace::messages::kTaskViewInvalid);
}

// Keys outside this list are refused, so one added to to_value must be added here and read in
// from_value, or the program's own rows would not read back.
constexpr std::array<std::string_view, 13> kKeys = {
    "id",     "listId",    "title",       "description", "due",   "repeat",  "alarm",
    "notificationSequenceBase", "pinned", "cancelled", "completedAt", "order", "timezone"};
constexpr json::ObjectRules kRules{"TaskView", kKeys, json::UnknownKeys::refuse, invalid, invalid, invalid};

constexpr json::String kText{workspace::messages::kTaskViewInvalid};
constexpr json::Bool kFlag{workspace::messages::kTaskViewInvalid};
constexpr json::Integer<std::int64_t> kTime{workspace::messages::kTaskViewInvalid};

// A template because the counts differ in width: "order" is read as 64 bits,
// "notificationSequenceBase" as 32.
template <typename T>
constexpr json::Integer<T> kCount{workspace::messages::kTaskViewInvalid};

}  // namespace

Result<TaskView> TaskView::from_task(std::string_view list_id, Task task) {
  auto due = milliseconds(task.draft.due_at);
  if (!due) return pass(std::move(due));
  std::optional<std::int64_t> completed;
  // No completion time stays absent; a present one must pass the same range check as the due time,
  // or the whole row is refused.
  if (task.completed_at) {
    auto at = milliseconds(*task.completed_at);
    if (!at) return pass(std::move(at));
    completed = *at;
  }
  // A task without a completion order gets 0, which the row cannot tell from a stored 0.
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
  // Enums travel by name, and from_value turns them back with repeat_from_name and
  // alarm_from_name.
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

Result<TaskView> TaskView::from_value(const json::Value& value) {
  // The reads below are not checked one by one; a failure surfaces at finish, so view must not be
  // used before that.
  json::ObjectReader r(value, kRules);
  TaskView view;
  r.required("id", view.id, kText);
  r.required("listId", view.listId, kText);
  r.required("title", view.title, kText);
  r.required("description", view.description, kText);
  r.required("due", view.due, kTime);
  r.required("repeat", view.repeat, json::Named{workspace::messages::kTaskViewInvalid, repeat_from_name});
  r.required("alarm", view.alarm, json::Named{workspace::messages::kTaskViewInvalid, alarm_from_name});
  r.required("cancelled", view.cancelled, kFlag);
  r.required("order", view.order, kCount<std::uint64_t>);
  r.required("timezone", view.timezone, kText);
  r.defaulted("notificationSequenceBase", view.notificationSequenceBase, kCount<std::uint32_t>);
  r.defaulted("pinned", view.pinned, kFlag);
  r.optional("completedAt", view.completedAt, kTime);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return view;
}

}  // namespace orvel
