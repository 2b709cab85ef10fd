// Reminder planning at its limits, and the record texts read and written on
// every list load and save.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "records/calendar.h"
#include "records/records.h"
#include "records/recurrence.h"
#include "records/schedule.h"

namespace {

// Fixed, so the due times and receipts below keep the same distance from "now" in every run.
constexpr std::int64_t kNow = 1750000000;

// 4096 open tasks, all due within the hour, so the planner runs its full
// 1024 passes over every state.
std::vector<orvel::Task> full_list() {
  std::vector<orvel::Task> tasks;
  for (int i = 0; i < 4096; ++i) {
    orvel::Task t;
    // 7919 is odd and so shares no factor with 4096: the ids are all different but do not follow
    // the order of the list. Task 0 is "task100000", task 1 "task103823" and task 2 "task103550".
    t.id = "task" + std::to_string(100000 + (i * 7919) % 4096);
    // Due times are one second apart and wrap after an hour, so tasks 3600 to 4095 share theirs
    // with tasks 0 to 495 and the planner also meets ties.
    t.draft = orvel::Draft{"Task " + std::to_string(i), "", kNow + (i % 3600), "Europe/London",
                           orvel::Repeat::daily, orvel::AlarmMode::on};
    t.created_at = kNow - 86400;
    // One task in five, 820 in all, already has receipts from ten and five minutes ago, so the
    // planner sees tasks with and without a notification history.
    if (i % 5 == 0) t.notification = {orvel::Receipt{0, kNow - 600}, orvel::Receipt{0, kNow - 300},
                                      kNow - 600, 0};
    tasks.push_back(std::move(t));
  }
  return tasks;
}

// The list is built once and passed to each iteration, so the figure is that of planning alone.
void BM_ReminderPlan4096(benchmark::State& state) {
  const auto tasks = full_list();
  for (auto _ : state) {
    auto plan = orvel::schedule::reminder_plan(tasks, kNow, 1024);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_ReminderPlan4096)->Unit(benchmark::kMillisecond);

void BM_PresentationFloor4096(benchmark::State& state) {
  const auto tasks = full_list();
  for (auto _ : state) benchmark::DoNotOptimize(orvel::schedule::reminder_presentation_floor(tasks));
}
BENCHMARK(BM_PresentationFloor4096)->Unit(benchmark::kMillisecond);

void BM_TaskTextRoundTrip(benchmark::State& state) {
  // Index 5 is a multiple of five, so this task carries receipts. With the completion and anchor
  // times set below, its text holds more than a plain open task would.
  orvel::Task t = full_list()[5];
  t.completed_at = kNow;
  t.anchor_due = kNow;
  // The text comes from to_json itself, so the loop parses exactly what the writer produces.
  const std::string text = t.to_json();
  for (auto _ : state) {
    auto read = orvel::Task::parse(text);
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(read->to_json());
  }
}
BENCHMARK(BM_TaskTextRoundTrip);

void BM_ScheduleParse(benchmark::State& state) {
  const std::string text =
      R"({"due_at":1736154000,"timezone":"Europe/London","repeat":"weekly",)"
      R"("anchor_due":1736154000,"recurrence_due":1736154000,"sequence_base":1032,"alarm":"on"})";
  for (auto _ : state) benchmark::DoNotOptimize(orvel::Schedule::parse(text));
}
BENCHMARK(BM_ScheduleParse);

void BM_NextOccurrenceMonthly(benchmark::State& state) {
  orvel::Task t;
  // The due time is 31 January 2025, 09:00 UTC, which is 04:00 in New York. February has no 31st,
  // so a monthly repeat from here meets a month without that day.
  t.draft = orvel::Draft{"T", "", 1738314000, "America/New_York", orvel::Repeat::monthly,
                         orvel::AlarmMode::on};
  const orvel::Schedule s = orvel::Schedule::from_draft(t.draft);
  for (auto _ : state) benchmark::DoNotOptimize(orvel::calendar::next_occurrence(t, s));
}
BENCHMARK(BM_NextOccurrenceMonthly);

}  // namespace

BENCHMARK_MAIN();
