// Reminder planning of a workspace as a fresh process reads it: the
// worker's start, or a running window after another writer replaced the
// file. On the benchmark workspaces (1 x 1,000 and 32 x 1,000, each task
// added in a change of its own, every task's alarm on), after the runtime's
// start granted the first reminders, as the program's start does.
//   Plan: read and load the file, then plan every list's reminders.
//   NativeState: the whole native state on the file just replaced, so the
//     hub loads it again.
//   ChangeThenNativeState: a task of the last list pinned or unpinned, then
//     the native state the change listener asks for after it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/state.h"
#include "runtime/native_state.h"
#include "runtime/runtime.h"
#include "bench_workspace.h"

namespace {

using orvel::bench::kNow;
using orvel::workspace::Workspace;

std::filesystem::path granted_file(int lists, const char* name) {
  Workspace w = orvel::bench::workspace_of(lists, 1000);
  auto path = orvel::bench::workspace_file(w, name);
  if (!orvel::runtime::execute(path, R"({"op":"runtime_start"})", kNow)) std::abort();
  return path;
}

void BM_Plan(benchmark::State& state) {
  const auto path = granted_file(static_cast<int>(state.range(0)), "reminders-bench-plan");
  std::size_t planned = 0;
  for (auto _ : state) {
    auto w = Workspace::load(orvel::bench::read_file(path));
    if (!w) std::abort();
    auto plan = orvel::runtime::plan_reminders(*w, kNow, {});
    if (!plan) std::abort();
    planned = plan->size();
  }
  state.counters["planned"] = static_cast<double>(planned);
  orvel::runtime::execute(path, R"({"op":"runtime_stop"})", kNow);
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_Plan)->ArgName("lists")->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_NativeState(benchmark::State& state) {
  const auto path = granted_file(static_cast<int>(state.range(0)), "reminders-bench-state");
  const std::string bytes = orvel::bench::read_file(path);
  for (auto _ : state) {
    state.PauseTiming();
    if (!orvel::state::write_private(path.string(), bytes)) std::abort();
    state.ResumeTiming();
    if (!orvel::runtime::execute(path, R"({"op":"native_state"})", kNow)) std::abort();
  }
  orvel::runtime::execute(path, R"({"op":"runtime_stop"})", kNow);
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_NativeState)->ArgName("lists")->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_ChangeThenNativeState(benchmark::State& state) {
  const int lists = static_cast<int>(state.range(0));
  const auto path = granted_file(lists, "reminders-bench-change");
  Workspace w = orvel::bench::workspace_of(lists, 1000);
  const std::string target = R"([{"list_id":")" + w.lists.back().id + R"(","task_id":")" + orvel::bench::task_id(500) + R"("}])";
  bool pinned = false;
  for (auto _ : state) {
    pinned = !pinned;
    std::string pin = R"({"op":"set_pinned","targets":)" + target + R"(,"pinned":)" + (pinned ? "true" : "false") + "}";
    if (!orvel::runtime::execute(path, pin, kNow)) std::abort();
    if (!orvel::runtime::execute(path, R"({"op":"native_state"})", kNow)) std::abort();
  }
  orvel::runtime::execute(path, R"({"op":"runtime_stop"})", kNow);
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_ChangeThenNativeState)->ArgName("lists")->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
