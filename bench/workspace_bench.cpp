// Loading and saving a workspace of 32 lists of 1,000 tasks each, against
// reading the same file through the JSON reader alone; and a save after one
// list changed, which encodes only that list's document again.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/json.h"
#include "core/list_document.h"
#include "core/task_ops.h"
#include "workspace/workspace.h"

namespace {

using orvel::workspace::Workspace;

constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z
constexpr int kLists = 32;
constexpr int kTasks = 1000;

// All tasks in one change, so building the file stays linear.
void fill(orvel::document::Document& doc, int count) {
  auto made = doc.transact([&](orvel::crdt::Transaction& tx) -> std::expected<void, std::string> {
    for (int i = 0; i < count; ++i) {
      std::string id("t");
      id += std::to_string(i);  // appending: GCC 12 misreads "t" + ... as an overlapping copy
      orvel::Draft d{"Task " + std::to_string(i), "- [ ] first\n- [x] second", kNow + 3600 * i, "Europe/London",
                     i % 2 ? orvel::Repeat::daily : orvel::Repeat::none, orvel::AlarmMode::on};
      auto obj = tx.put_object(orvel::crdt::kRoot, id, orvel::crdt::ObjType::map);
      if (!obj) return std::unexpected(obj.error());
      auto written = orvel::document::write_task(tx, orvel::document::Location{*obj, 0}, d,
                                                 orvel::document::json(orvel::Schedule::from_draft(d)), kNow);
      if (!written) return written;
    }
    return {};
  });
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    std::abort();
  }
}

const std::string& file() {
  static const std::string text = [] {
    auto w = Workspace::with_initial_list("Europe/London", "List 0");
    if (!w) std::abort();
    while (w->lists.size() < kLists) {
      if (!w->create_list("List " + std::to_string(w->lists.size()), "#0f936a")) std::abort();
    }
    for (auto& list : w->lists) fill(list.document, kTasks);
    auto saved = w->save();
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WorkspaceJsonReaderOnly)->Unit(benchmark::kMillisecond);

void BM_WorkspaceLoad(benchmark::State& state) {
  const std::string& text = file();
  for (auto _ : state) {
    auto w = Workspace::load(text);
    if (!w) state.SkipWithError(w.error().c_str());
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WorkspaceLoad)->Unit(benchmark::kMillisecond);

// Every document encoded: a workspace just loaded.
void BM_WorkspaceSaveAllLists(benchmark::State& state) {
  const auto loaded = Workspace::load(file());
  if (!loaded) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    Workspace w = *loaded;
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
    pinned = !pinned;
    auto done = orvel::document::apply(w->lists[7].document, orvel::document::op::SetPinned{"t500", pinned}, kNow);
    if (!done) state.SkipWithError(done.error().c_str());
    state.ResumeTiming();
    auto text = w->save();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WorkspaceSaveOneListChanged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
