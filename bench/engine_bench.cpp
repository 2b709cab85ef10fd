// The command engine on workspaces of 1 list × 100 tasks and 32 lists ×
// 1,000 tasks: one changing command end to end as the script runner runs
// it (read, apply on a copy, patch answer, save bytes, no disk), a full
// snapshot, and a patch after one change.
#include <benchmark/benchmark.h>

#include <string>

#include "list/document_tasks.h"
#include "records/json.h"
#include "tasks/task_ops.h"
#include "engine/engine.h"
#include "engine/request.h"
#include "bench_workspace.h"

namespace {

using orvel::bench::kNow;
using orvel::bench::workspace_of;
using orvel::workspace::Workspace;

void BM_ChangingCommand(benchmark::State& state) {
  Workspace w = workspace_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto first = orvel::workspace::execute(w, R"({"op":"snapshot"})", kNow);
  if (!first) std::abort();
  std::string cursor = orvel::json::dump((*first)["cursor"]);
  const std::string list_id = w.lists.back().id;
  int edit = 0;
  std::size_t saved = 0;
  for (auto _ : state) {
    const std::string request = R"({"op":"update_list","list_id":")" + list_id + R"(","name":"Renamed )" +
                                std::to_string(++edit) + R"(","cursor":)" + cursor + "}";
    auto answer = orvel::workspace::execute(w, request, kNow);
    if (!answer || !answer->contains("baseCursor")) {
      state.SkipWithError("no patch");
      break;
    }
    cursor = orvel::json::dump((*answer)["cursor"]);
    auto bytes = w.save();
    if (!bytes) std::abort();
    saved = bytes->size();
  }
  state.counters["file_bytes"] = static_cast<double>(saved);
}
BENCHMARK(BM_ChangingCommand)->Args({1, 100})->Args({32, 1000})->Unit(benchmark::kMillisecond);

void BM_FullSnapshot(benchmark::State& state) {
  Workspace w = workspace_of(32, 1000);
  for (auto _ : state) {
    auto answer = orvel::workspace::snapshot(w, kNow);
    if (!answer) std::abort();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_FullSnapshot)->Unit(benchmark::kMillisecond);

void BM_PatchAfterOneChange(benchmark::State& state) {
  Workspace w = workspace_of(32, 1000);
  const auto before = w.snapshot_cursor();
  auto& doc = w.lists[5].document;
  if (!orvel::document::apply(doc, orvel::document::op::SetPinned{"task100500", true}, kNow)) std::abort();
  for (auto _ : state) {
    auto answer = orvel::workspace::snapshot_since(w, kNow, &before);
    if (!answer || (*answer)["changedTasks"].size() != 1) std::abort();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_PatchAfterOneChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
