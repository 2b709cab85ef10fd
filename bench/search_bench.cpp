// Full-text search over the largest workspace the limits allow (32 lists of
// as many tasks as one list and the file hold, each task added in a change
// of its own, as the app adds it): a one-word query with a warm index, the refresh after one
// edited task (its list read again, a rare word matched and answered), and
// the cold build of the index with its trigram map.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tasks/task_ops.h"
#include "engine/search.h"
#include "records/json.h"
#include "bench_workspace.h"

namespace {

using orvel::bench::kNow;
using orvel::workspace::Workspace;

// A verb and an object from two small vocabularies and a number, so one
// verb is in about one title in twenty-four.
std::string varied_title(int i) {
  static constexpr std::array<const char*, 24> kVerbs = {
      "buy",  "call",  "email", "book",   "water", "pay",   "fix",    "review", "draft", "plan",   "clean", "send",
      "walk", "order", "print", "return", "sign",  "check", "cancel", "renew",  "visit", "invoice", "sort", "wash"};
  static constexpr std::array<const char*, 16> kThings = {"milk",   "bread",  "report", "dentist", "plants", "rent",
                                                          "bike",   "trip",   "garage", "dog",     "car",    "taxes",
                                                          "passport", "parcel", "boiler", "window"};
  return std::string(kVerbs[i % 24]) + " the " + kThings[(i / 24) % 16] + " " + std::to_string(i);
}

const Workspace& large() {
  static const Workspace w = orvel::bench::workspace_at_limits(varied_title, "varied");
  return w;
}

// A word in one title in twenty-four, and a word of a single title per list
// (one result a list). Each search is written out as the
// text the page receives, as the bridge does with every answer.
void BM_SearchWarmOneWord(benchmark::State& state, const char* word) {
  const Workspace& w = large();
  if (!orvel::search::search(w.lists, 1, word)) std::abort();
  std::string text;
  for (auto _ : state) {
    auto answer = orvel::search::search(w.lists, 1, word);
    if (!answer) std::abort();
    text = orvel::json::dump(*answer);
    benchmark::DoNotOptimize(text.data());
  }
  auto read = orvel::json::parse(text);
  if (!read) std::abort();
  state.counters["results"] = static_cast<double>((*read)["results"].size());
}
BENCHMARK_CAPTURE(BM_SearchWarmOneWord, common, "invoice")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchWarmOneWord, rare, "1000")->Unit(benchmark::kMillisecond);

void BM_SearchAfterOneEdit(benchmark::State& state) {
  Workspace w = large();
  if (!orvel::search::search(w.lists, 1, "1000")) std::abort();
  auto& doc = *w.lists[7].document().value();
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
    auto answer = orvel::search::search(w.lists, 1, "1000");
    if (!answer) std::abort();
    std::string text = orvel::json::dump(*answer);
    benchmark::DoNotOptimize(text.data());
  }
}
// A bounded run: each edit grows the list's history, which has a limit.
BENCHMARK(BM_SearchAfterOneEdit)->Unit(benchmark::kMillisecond)->Iterations(200);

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

// The first search over a workspace of 32 lists of 1,000 tasks just loaded
// from its file, as a start leaves it when nothing has read the lists yet:
// every list decoded and read, the index and its trigram map built, the
// answer written out. A failed search over an unreadable list first empties
// the process's index, as it does after any failure.
void BM_SearchFirstAfterLoad(benchmark::State& state) {
  static const std::string saved = [] {
    auto text = orvel::bench::workspace_of(32, 1000).save();
    if (!text) std::abort();
    return std::move(*text);
  }();
  std::vector<orvel::workspace::List> unreadable;
  unreadable.push_back(orvel::workspace::List::from_file(orvel::workspace::SavedList{
      .id = "broken", .document = "AAAA", .colour = {}, .capability = {}, .native_grants = {}}));
  std::optional<Workspace> w;
  for (auto _ : state) {
    state.PauseTiming();
    w.reset();
    auto loaded = Workspace::load(saved);
    if (!loaded || orvel::search::search(unreadable, 1, "999")) std::abort();
    w.emplace(std::move(*loaded));
    state.ResumeTiming();
    auto answer = orvel::search::search(w->lists, 1, "999");
    if (!answer) std::abort();
    std::string text = orvel::json::dump(*answer);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_SearchFirstAfterLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
