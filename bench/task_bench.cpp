// Task operations on lists of 1,000 tasks: completing a repeating task
// (status, completion record and the next occurrence in one change) and
// moving a task between two such lists.
#include <benchmark/benchmark.h>

#include <string>

#include "list/list_document.h"
#include "tasks/task_ops.h"

namespace {

using orvel::Draft;
using orvel::Repeat;
using orvel::document::Document;

constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

// Ids are the prefix plus the index, so `list_of(id, "a", 1000)` holds "a0" to "a999". Any failed
// step aborts, so a benchmark never runs on a partly filled list.
Document list_of(std::string_view list_id, std::string_view prefix, int count) {
  Document doc;
  if (!doc.initialise_list(list_id, "Bench")) std::abort();
  for (int i = 0; i < count; ++i) {
    std::string id(prefix);
    id += std::to_string(i);
    // Odd indexes repeat daily: "a501" has a next occurrence to make, "a500" has none. Due times
    // step by an hour from `kNow`, so task 501 falls 501 hours after it.
    Draft d{"Task " + std::to_string(i), "- [ ] first\n- [x] second", kNow + 3600 * i, "Europe/London",
            i % 2 ? Repeat::daily : Repeat::none, orvel::AlarmMode::on};
    auto made = doc.with_root(id, [&](orvel::crdt::Transaction& tx, const orvel::crdt::ObjId& obj) {
      return orvel::document::write_task(tx, orvel::document::Location{obj, 0}, d,
                                         orvel::document::json(orvel::Schedule::from_draft(d)), kNow);
    });
    if (!made) std::abort();
  }
  return doc;
}

// Built on the first call and shared from then on, so callers change copies only.
const Document& source() {
  static const Document doc = list_of("5d0c4f1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f", "a", 1000);
  return doc;
}

// The "b" prefix keeps these ids apart from those of `source()`, so a moved "a500" meets no
// namesake.
const Document& destination() {
  static const Document doc = list_of("7e1d5a2f-3c4b-4d6e-9f0a-1b2c3d4e5f60", "b", 1000);
  return doc;
}

void BM_CompleteRepeatingTask(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Each round needs "a501" still open, so it starts from a new copy, made while the clock is
    // stopped.
    Document doc = source();
    state.ResumeTiming();
    auto done = orvel::document::set_status(doc, "a501", orvel::TaskStatus::completed, kNow);
    if (!done || !*done) state.SkipWithError("completion failed");
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_CompleteRepeatingTask)->Unit(benchmark::kMillisecond);

void BM_MoveTaskBetweenLists(benchmark::State& state) {
  // Read once before the timed loop; it matches every round's `from`, which is copied from the
  // same list.
  const orvel::Task task = *orvel::document::task(source(), "a500").value();
  for (auto _ : state) {
    state.PauseTiming();
    Document from = source();
    Document to = destination();
    state.ResumeTiming();
    auto moved = orvel::document::move_task_to(from, task, to);
    if (!moved) state.SkipWithError("move failed");
  }
}
BENCHMARK(BM_MoveTaskBetweenLists)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
