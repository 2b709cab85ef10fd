// What the worker's heap holds for the benchmark workspaces (1 × 1,000 and
// 32 × 1,000), by holder: `mallinfo2` read before and after each holder is
// built, in the order a start builds them, every holder kept while the next
// is measured. The figures are counters in MiB; the time is that of the
// whole walk. Each run starts from the file's text, loaded as the app loads
// it, so that nothing of the previous run is still held.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "engine/engine.h"
#include "engine/search.h"
#include "records/json.h"
#include "workspace/workspace.h"
#include "worker/snapshot_cache.h"
#include "bench_workspace.h"

namespace {

using orvel::bench::kNow;
using orvel::workspace::Workspace;
namespace json = orvel::json;

// Bytes in use on the heap, mapped blocks included.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

class Probe {
 public:
  explicit Probe(benchmark::State& state) : state_(state), mark_(heap_in_use()), start_(mark_) {}
  // Books what the heap grew by since the last step to `holder`.
  void step(const char* holder) {
    const std::size_t now = heap_in_use();
    add(holder, static_cast<double>(now) - static_cast<double>(mark_));
    mark_ = now;
  }
  // Books nothing: what a measurement's own scratch left.
  void skip() { mark_ = heap_in_use(); }
  void total() { add("total_MiB", static_cast<double>(mark_) - static_cast<double>(start_)); }

 private:
  void add(const char* holder, double bytes) {
    // The same in every iteration but the first, whose heap is still growing;
    // the last one stands.
    state_.counters[holder] = bytes / (1024.0 * 1024.0);
  }
  benchmark::State& state_;
  std::size_t mark_;
  std::size_t start_;
};

void BM_HeapByHolder(benchmark::State& state, int lists) {
  const std::string text = orvel::bench::workspace_of(lists, 1000).save().value();
  for (auto _ : state) {
    orvel::worker::SnapshotCache cache;
    orvel::search::SearchIndex index;
    Probe probe(state);
    auto loaded = Workspace::load(text);
    if (!loaded) std::abort();
    Workspace w = std::move(*loaded);
    // The lists as loaded: each keeps its document's text from the file.
    probe.step("encoded_MiB");
    for (const auto& list : w.lists)
      if (!list.document()) std::abort();
    probe.step("documents_MiB");
    // Of which the change chunks each document keeps (bytes alone, counted
    // from a copy that is freed at once).
    std::size_t chunks = 0;
    for (const auto& list : w.lists) {
      const auto all = list.document().value()->crdt().change_chunks_since({}).value();
      for (const auto& chunk : all) chunks += chunk.size();
    }
    state.counters["of_which_chunk_bytes_MiB"] = static_cast<double>(chunks) / (1024.0 * 1024.0);
    probe.skip();
    for (const auto& list : w.lists)
      if (!list.tasks()) std::abort();
    probe.step("tasks_MiB");
    for (const auto& list : w.lists)
      if (!list.task_history()) std::abort();
    probe.step("history_MiB");
    for (const auto& list : w.lists)
      if (!list.drafts()) std::abort();
    probe.step("drafts_MiB");
    auto snapshot = orvel::workspace::snapshot(w, kNow);
    if (!snapshot) std::abort();
    probe.step("snapshot_MiB");
    // The text the page is sent: what it must hold, at the least.
    state.counters["of_which_written_MiB"] = static_cast<double>(json::dump(*snapshot).size()) / (1024.0 * 1024.0);
    // The worker keeps the snapshot's tasks as rows of text instead of the
    // tree; its copy of the tree is freed as the rows are made.
    probe.skip();
    {
      json::Value copy = *snapshot;
      cache.store(std::move(copy));
    }
    probe.step("worker_rows_MiB");
    // The search index the runtime builds in the background at start: its
    // entries (a task and its text each), then the trigram map the first
    // query makes.
    if (!index.refresh(w.lists)) std::abort();
    probe.step("search_entries_MiB");
    if (!index.matching({"999"})) std::abort();
    probe.step("search_trigrams_MiB");
    probe.total();
    state.PauseTiming();
    {
      // Freed outside the timing, as the next run must start from empty.
      auto gone = std::move(w);
      auto tree = std::move(*snapshot);
      auto rows = std::move(cache);
      auto entries = std::move(index);
    }
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_HeapByHolder, 1x1000, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_HeapByHolder, 32x1000, 32)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
