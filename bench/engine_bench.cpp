// The command engine on workspaces of 1 list × 100 tasks and 32 lists ×
// 1,000 tasks: one changing command end to end (read, apply, patch answer,
// save bytes, no disk), a list rename and a task's title edit, each on a
// copy as the script runner runs it and on the held workspace as the
// runtime does; a full snapshot, and a patch after one change.
#include <benchmark/benchmark.h>

#include <expected>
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
using orvel::SharedDraft;
namespace json = orvel::json;

// One command through the engine as the script runner (`held` false) or the
// runtime (`held` true) runs it, then the saved bytes; answers the patch.
// Held: the runtime's transaction works on the held workspace itself, since
// a refused command makes it drop its copy and load the file again.
json::Value run_command(Workspace& w, const std::string& request, bool held, std::size_t& saved) {
  std::expected<json::Value, std::string> answer;
  if (held) {
    auto read = orvel::workspace::Command::parse_with_cursor(request);
    if (!read) std::abort();
    auto& [command, page] = *read;
    answer = orvel::workspace::apply_since(w, std::move(command), kNow, page ? &*page : nullptr);
  } else {
    answer = orvel::workspace::execute(w, request, kNow);
  }
  if (!answer || !answer->contains("baseCursor")) std::abort();
  auto bytes = w.save();
  if (!bytes) std::abort();
  saved = bytes->size();
  return std::move(*answer);
}

std::string first_cursor(Workspace& w) {
  auto first = orvel::workspace::execute(w, R"({"op":"snapshot"})", kNow);
  if (!first) std::abort();
  return json::dump((*first)["cursor"]);
}

// Renames the last list.
void BM_ChangingCommand(benchmark::State& state) {
  Workspace w = workspace_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool held = state.range(2) == 1;
  std::string cursor = first_cursor(w);
  const std::string list_id = w.lists.back().id;
  int edit = 0;
  std::size_t saved = 0;
  for (auto _ : state) {
    const std::string request = R"({"op":"update_list","list_id":")" + list_id + R"(","name":"Renamed )" +
                                std::to_string(++edit) + R"(","cursor":)" + cursor + "}";
    cursor = json::dump(run_command(w, request, held, saved)["cursor"]);
  }
  state.counters["file_bytes"] = static_cast<double>(saved);
}
BENCHMARK(BM_ChangingCommand)
    ->ArgNames({"lists", "tasks", "held"})
    ->ArgsProduct({{1}, {100}, {0, 1}})
    ->ArgsProduct({{32}, {1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// "update_task" of the title of the middle task of the last list, with the
// row the previous answer carried as the original, as the page sends it.
void BM_TaskEdit(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(1));
  Workspace w = workspace_of(static_cast<int>(state.range(0)), tasks);
  const bool held = state.range(2) == 1;
  std::string cursor = first_cursor(w);
  const std::string list_id = w.lists.back().id;
  const int middle = tasks / 2;
  const std::string task_id = "task" + std::to_string(100000 + middle);
  auto task = orvel::document::task(w.lists.back().document, task_id);
  if (!task || !*task) std::abort();
  auto row = orvel::TaskView::from_task(list_id, std::move(**task));
  if (!row) std::abort();
  std::string original = json::dump(row->to_value());
  auto due = orvel::workspace::local_input(kNow + middle * 60, w.timezone);
  if (!due) std::abort();
  SharedDraft draft;
  draft.id = task_id;
  draft.listId = list_id;
  draft.description = "Some notes";
  draft.due = *due;
  int edit = 0;
  std::size_t saved = 0;
  for (auto _ : state) {
    draft.title = "Edited " + std::to_string(++edit);
    const std::string request = R"({"op":"update_task","list_id":")" + list_id + R"(","task_id":")" + task_id +
                                R"(","original":)" + original + R"(,"draft":)" + json::dump(draft.to_value()) +
                                R"(,"cursor":)" + cursor + "}";
    json::Value answer = run_command(w, request, held, saved);
    if (answer["changedTasks"].size() != 1) std::abort();
    original = json::dump(answer["changedTasks"][0]);
    cursor = json::dump(answer["cursor"]);
  }
  state.counters["file_bytes"] = static_cast<double>(saved);
}
BENCHMARK(BM_TaskEdit)
    ->ArgNames({"lists", "tasks", "held"})
    ->ArgsProduct({{1}, {100}, {0, 1}})
    ->ArgsProduct({{32}, {1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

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
