// Loading the benchmark workspaces (1 × 1,000, 32 × 1,000 and 32 lists at
// the file limit); saving 32 × 1,000, against reading the same file through
// the JSON reader alone; and a save after one list changed, which encodes
// only that list's document again.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "records/json.h"
#include "list/list_document.h"
#include "tasks/task_ops.h"
#include "workspace/workspace.h"
#include "bench_workspace.h"

namespace {

using orvel::workspace::Workspace;

using orvel::bench::kNow;
// The one-list benchmark edits lists[7], so kLists must stay at 8 or more.
constexpr int kLists = 32;
constexpr int kTasks = 1000;

// Built on the first call and shared by the benchmarks that use it. They call it before their
// loops, so building and saving the workspace is not timed.
const std::string& file() {
  static const std::string text = [] {
    auto saved = orvel::bench::workspace_of(kLists, kTasks).save();
    // An initializer has no way to report an error, so a failed save ends the process before
    // anything is measured on a missing text.
    if (!saved) std::abort();
    return *saved;
  }();
  return text;
}

void BM_WorkspaceJsonReaderOnly(benchmark::State& state) {
  const std::string& text = file();
  for (auto _ : state) {
    auto tree = orvel::json::parse(text);
    if (!tree) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  // Total bytes read over all iterations. The reader alone and the 32x1000 load both count the
  // size of the same text, so their rates can be compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WorkspaceJsonReaderOnly)->Unit(benchmark::kMillisecond);

// Takes a function instead of a text, so a workspace is built only when its benchmark runs and not
// while the benchmarks are being registered.
void BM_WorkspaceLoad(benchmark::State& state, const std::string& (*made)()) {
  const std::string& text = made();
  for (auto _ : state) {
    auto w = Workspace::load(text);
    if (!w) state.SkipWithError(w.error().c_str());
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
const std::string& one_list() {
  static const std::string text = orvel::bench::workspace_of(1, kTasks).save().value();
  return text;
}
const std::string& at_file_limit() {
  static const std::string text = orvel::bench::workspace_at_file_limit().save().value();
  return text;
}
BENCHMARK_CAPTURE(BM_WorkspaceLoad, 1x1000, one_list)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorkspaceLoad, 32x1000, file)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorkspaceLoad, file_limit, at_file_limit)->Unit(benchmark::kMillisecond);

// Every document encoded: a workspace just loaded.
void BM_WorkspaceSaveAllLists(benchmark::State& state) {
  const auto loaded = Workspace::load(file());
  if (!loaded) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    Workspace w = *loaded;
    // Each list is made afresh from its saved form while the clock is stopped. Without this, a
    // save could reuse what is already encoded.
    for (auto& list : w.lists) list = orvel::workspace::into_list(list.saved(), 5).value();
    state.ResumeTiming();
    auto text = w.save();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WorkspaceSaveAllLists)->Unit(benchmark::kMillisecond);

// One task pinned in one list between saves.
void BM_WorkspaceSaveOneListChanged(benchmark::State& state) {
  auto w = Workspace::load(file());
  if (!w) std::abort();
  if (!w->save()) std::abort();  // every list encoded once
  bool pinned = false;
  for (auto _ : state) {
    state.PauseTiming();
    // Flipping the value makes each edit a real change: the first iteration pins the task, the
    // second unpins it.
    pinned = !pinned;
    auto done = orvel::document::apply(*w->lists[7].document().value(), orvel::document::op::SetPinned{orvel::bench::task_id(500), pinned}, kNow);
    if (!done) state.SkipWithError(done.error().c_str());
    state.ResumeTiming();
    auto text = w->save();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WorkspaceSaveOneListChanged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
