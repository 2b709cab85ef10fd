// The reply to the page's first snapshot as the shell writes it on the main
// thread: the full snapshot's tree (as the worker answers it) written as
// compact text, and the whole reply script around it.
#include <benchmark/benchmark.h>

#include <string>

#include "desktop/bridge.h"
#include "engine/engine.h"
#include "records/json.h"
#include "bench_workspace.h"
#include "base/fail.h"

namespace {

const orvel::json::Value& snapshot_32x1000() {
  static const orvel::json::Value tree = [] {
    auto w = orvel::bench::workspace_of(32, 1000);
    auto s = orvel::workspace::snapshot(w, orvel::bench::kNow);
    if (!s) std::abort();
    return std::move(*s);
  }();
  return tree;
}

void BM_SnapshotText(benchmark::State& state) {
  const auto& tree = snapshot_32x1000();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = orvel::json::dump(tree);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotText)->Name("BM_SnapshotText/32x1000")->Unit(benchmark::kMillisecond);

void BM_ReplyScript(benchmark::State& state) {
  const orvel::Result<orvel::json::Value> answer = snapshot_32x1000();
  const std::string page(32, 'a');
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string script = orvel::boundary::reply_script(page, 7, answer);
    bytes = script.size();
    benchmark::DoNotOptimize(script.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReplyScript)->Name("BM_ReplyScript/32x1000")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
