/*
 * Tests the row that a task is shown as, in both directions. A task is turned into a view, with
 * seconds becoming milliseconds and times outside the allowed range refused; the view is written
 * as JSON and read back. One helper builds the sample task, and each test varies it or the JSON
 * made from it. The last test checks that the reader insists on the expected keys, types and
 * values, apart from a few keys that may be left out.
 */
#include "workspace/task_view.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

Task task(std::int64_t due) {
  Task t;
  t.id = "a1";
  t.draft = Draft{.title = "Milk", .description = "2 litres", .due_at = due, .timezone = "Europe/Oslo",
                  .repeat = Repeat::weekly, .alarm = AlarmMode::off};
  t.pinned = true;
  t.notification.sequence_base = 1032;
  return t;
}

constexpr std::string_view kList = "0b5c2f9e-7d1a-4c3b-9e8f-1a2b3c4d5e6f";

TEST(TaskView, FromTaskAndItsRangeRule) {
  auto view = TaskView::from_task(kList, task(1767225600));
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->due, 1767225600000);
  EXPECT_EQ(view->listId, kList);
  EXPECT_EQ(view->notificationSequenceBase, 1032u);
  EXPECT_FALSE(view->completedAt.has_value());
  EXPECT_EQ(view->order, 0u);

  struct Case {
    std::int64_t due;
    std::optional<std::int64_t> completed;
    bool ok;
  };
  // Both ends are covered: 0 and 7258118399 are the first and last seconds allowed, and the
  // completion time has the same upper bound as the due time. INT64_MAX / 100 would overflow when
  // multiplied by 1000, so the range has to be checked before the conversion.
  const Case cases[] = {
      {7258118399, std::nullopt, true},     {7258118400, std::nullopt, false},
      {-1, std::nullopt, false},            {0, 0, true},
      {0, 7258118400, false},               {INT64_MAX / 100, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Task t = task(c.due);
    t.completed_at = c.completed;
    auto built = TaskView::from_task(kList, t);
    EXPECT_EQ(built.has_value(), c.ok) << c.due;
    if (!c.ok) {
      EXPECT_EQ(built.error(), "Choose a date between 1970 and 2199.");
    }
  }
}

TEST(TaskView, WrittenAndReadBack) {
  Task t = task(1767225600);
  t.completed_at = 1767225700;
  t.completion_order = 7;
  t.cancelled = true;
  const TaskView view = TaskView::from_task(kList, t).value();
  const json::Value value = view.to_value();
  EXPECT_EQ(json::dump(value),
            "{\"alarm\":\"off\",\"cancelled\":true,\"completedAt\":1767225700000,\"description\":\"2 litres\","
            "\"due\":1767225600000,\"id\":\"a1\",\"listId\":\"0b5c2f9e-7d1a-4c3b-9e8f-1a2b3c4d5e6f\","
            "\"notificationSequenceBase\":1032,\"order\":7,\"pinned\":true,\"repeat\":\"weekly\","
            "\"timezone\":\"Europe/Oslo\",\"title\":\"Milk\"}");
  EXPECT_EQ(TaskView::from_value(value), view);

  const TaskView open = TaskView::from_task(kList, task(0)).value();
  // An open task writes the key with null and does not leave it out, though the reader also
  // accepts its absence.
  EXPECT_TRUE(open.to_value()["completedAt"].is_null());
}

TEST(TaskView, ReaderIsStrict) {
  const json::Value full = TaskView::from_task(kList, task(1767225600)).value().to_value();
  // Optional keys may be left out.
  json::Value lean = full;
  lean.erase("pinned");
  lean.erase("notificationSequenceBase");
  lean.erase("completedAt");
  auto read = TaskView::from_value(lean);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->pinned);
  EXPECT_EQ(read->notificationSequenceBase, 0u);

  // This helper and the next copy the full object and change one key, so a refusal can only come
  // from that key.
  auto without = [&](const char* key) {
    json::Value v = full;
    v.erase(key);
    return v;
  };
  auto with = [&](const char* key, json::Value value) {
    json::Value v = full;
    v[key] = std::move(value);
    return v;
  };
  // 4294967296 is one more than 32 unsigned bits can hold.
  const std::pair<const char*, json::Value> refused[] = {
      {"no cancelled", without("cancelled")},
      {"no order", without("order")},
      {"extra key", with("completed", true)},
      {"repeat not listed", with("repeat", "fortnightly")},
      {"alarm not listed", with("alarm", "loud")},
      {"due as float", with("due", 1.5)},
      {"negative order", with("order", -1)},
      {"sequence base too large", with("notificationSequenceBase", 4294967296ull)},
      {"title not text", with("title", 5)},
      {"not an object", json::Value::array()},
  };
  for (const auto& [name, value] : refused) EXPECT_FALSE(TaskView::from_value(value).has_value()) << name;
}

}  // namespace
}  // namespace orvel
