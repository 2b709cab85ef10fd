// Full-text search over the largest workspace the limits allow, 32 lists ×
// 4,096 tasks: a one-word query with a warm index, the refresh after one
// edited task (read again, matched, answered), and the cold build of the
// index with its trigram map.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "tasks/task_ops.h"
#include "engine/search.h"
#include "bench_workspace.h"

namespace {

using orvel::bench::kNow;
using orvel::workspace::Workspace;

constexpr int kLists = 32;
constexpr int kTasks = 4096;

// Titles drawn from a small vocabulary, so a word matches a few per cent.
std::string varied_title(int i) {
  static constexpr std::array<const char*, 24> kWords = {
      "buy",   "call",  "milk",  "bread", "email", "report", "book",   "dentist",
      "water", "plants", "pay",  "rent",  "fix",   "bike",   "review", "draft",
      "plan",  "trip",  "clean", "garage", "send", "invoice", "walk",  "dog"};
  return std::string(kWords[i % 24]) + " " + kWords[(i / 24) % 24] + " " + kWords[(i / 7) % 24] + " " +
         std::to_string(i);
}

const Workspace& large() {
  static const Workspace w = orvel::bench::workspace_of(kLists, kTasks, varied_title);
  return w;
}

void BM_SearchWarmOneWord(benchmark::State& state) {
  const Workspace& w = large();
  auto first = orvel::search::search(w.lists, 1, "invoice");
  if (!first) std::abort();
  std::size_t found = 0;
  for (auto _ : state) {
    auto answer = orvel::search::search(w.lists, 1, "invoice");
    if (!answer) std::abort();
    found = (*answer)["results"].size();
  }
  state.counters["results"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchWarmOneWord)->Unit(benchmark::kMillisecond);

void BM_SearchAfterOneEdit(benchmark::State& state) {
  Workspace w = large();
  if (!orvel::search::search(w.lists, 1, "invoice")) std::abort();
  auto& doc = w.lists[7].document;
  int edit = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto task = orvel::document::task(doc, "task100500");
    if (!task || !*task) std::abort();
    orvel::Draft edited = (*task)->draft;
    edited.title = "invoice " + std::to_string(++edit);
    if (!orvel::document::apply(doc, orvel::document::op::Update{"task100500", (*task)->draft, edited}, kNow)) {
      std::abort();
    }
    state.ResumeTiming();
    auto answer = orvel::search::search(w.lists, 1, "invoice");
    if (!answer) std::abort();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SearchAfterOneEdit)->Unit(benchmark::kMillisecond);

void BM_SearchColdBuild(benchmark::State& state) {
  const Workspace& w = large();
  for (auto _ : state) {
    orvel::search::SearchIndex index;
    if (!index.refresh(w.lists)) std::abort();
    auto found = index.matching({"invoice"});
    if (!found) std::abort();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SearchColdBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
