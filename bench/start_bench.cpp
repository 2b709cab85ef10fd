// The runtime's start as the worker makes it on a window's start: the zone,
// then "runtime_start" (the supervisor, the first native state with its
// full snapshot and grants, the search index's build set going), on a
// fresh copy of the benchmark workspace (1 x 1,000 and 32 x 1,000, each
// task added in a change of its own, every alarm on), as a fresh process
// finds it: nothing decoded, the reminders not yet granted. The wall time and the CPU time of the whole process (every
// thread) are both given, so a start spread over threads shows what it
// costs in work too.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/state.h"
#include "runtime/runtime.h"
#include "bench_workspace.h"

namespace {

using orvel::bench::kNow;

void BM_RuntimeStart(benchmark::State& state) {
  const auto w = orvel::bench::workspace_of(static_cast<int>(state.range(0)), 1000);
  const auto path = orvel::bench::workspace_file(w, "start-bench");
  const std::string bytes = orvel::bench::read_file(path);
  std::size_t answer = 0;
  for (auto _ : state) {
    auto zone = orvel::runtime::execute(path, R"({"op":"timezone","timezone":"Europe/London","answer":"revision"})", kNow);
    if (!zone) std::abort();
    auto started = orvel::runtime::execute(path, R"({"op":"runtime_start"})", kNow);
    if (!started) std::abort();
    state.PauseTiming();
    answer = orvel::json::dump(*started).size();
    // Stopped, so the next start sets its supervisor and index going again
    // and no index build overlaps it. A file the hub cannot load empties its
    // cache, so the next start decodes every list as a fresh process does;
    // then the file as it was before any grant.
    if (!orvel::runtime::execute(path, R"({"op":"runtime_stop"})", kNow)) std::abort();
    if (!orvel::state::write_private(path.string(), "{}")) std::abort();
    if (orvel::runtime::execute(path, R"({"op":"native_state"})", kNow)) std::abort();
    if (!orvel::state::write_private(path.string(), bytes)) std::abort();
    state.ResumeTiming();
  }
  state.counters["answer_bytes"] = static_cast<double>(answer);
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_RuntimeStart)
    ->ArgName("lists")
    ->Arg(1)
    ->Arg(32)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
