// Opening one list of 1,000 tasks, each added in a change of its own, as a
// headless entry opens the list it changes: the whole first read of the
// list (Base64, the CRDT load, the list's validation, its tasks), and each
// of those steps alone, to see where the time goes.
#include <benchmark/benchmark.h>

#include <string>

#include "crdt/document.h"
#include "list/list_document.h"
#include "tasks/task_ops.h"
#include "workspace/records.h"
#include "workspace/workspace.h"
#include "bench_workspace.h"

namespace {

using namespace orvel;

const workspace::SavedList& saved_list() {
  static const workspace::SavedList saved = bench::workspace_of(1, 1000).lists[0].saved();
  return saved;
}

const std::vector<std::uint8_t>& document_bytes() {
  static const std::vector<std::uint8_t> bytes = workspace::base64_decode(saved_list().document).value();
  return bytes;
}

// What the entry pays: the list as read from the file, then its tasks.
void BM_OpenList(benchmark::State& state) {
  for (auto _ : state) {
    workspace::List list = workspace::List::from_file(saved_list());
    auto doc = list.document();
    if (!doc) state.SkipWithError(doc.error().c_str());
    auto tasks = document::tasks(**doc);
    if (!tasks || tasks->size() != 1000) state.SkipWithError("tasks not read");
    benchmark::DoNotOptimize(tasks);
  }
}
BENCHMARK(BM_OpenList)->Unit(benchmark::kMillisecond);

void BM_Base64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(workspace::base64_decode(saved_list().document));
}
BENCHMARK(BM_Base64)->Unit(benchmark::kMillisecond);

void BM_CrdtLoad(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = crdt::Document::load(document_bytes());
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.counters["changes"] = static_cast<double>(crdt::Document::load(document_bytes())->change_count());
  state.counters["ops"] = static_cast<double>(crdt::Document::load(document_bytes())->op_count());
}
BENCHMARK(BM_CrdtLoad)->Unit(benchmark::kMillisecond);

// The CRDT load with the list's validation and census.
void BM_ListLoad(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = document::Document::load(document_bytes());
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ListLoad)->Unit(benchmark::kMillisecond);

void BM_Tasks(benchmark::State& state) {
  const document::Document doc = document::Document::load(document_bytes()).value();
  for (auto _ : state) {
    // A fresh copy each round, since the document keeps what it read.
    document::Document copy = doc;
    benchmark::DoNotOptimize(document::tasks(copy));
  }
}
BENCHMARK(BM_Tasks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
