// The worker's side of the page's requests, on the real runtime and a
// workspace of 32 lists of 1,000 tasks: its start-up (the zone, the
// runtime's start and the first native state taken in), the page's
// "snapshot" answered from its cache, and a task edit passed on to the
// runtime with its patch merged into the cached snapshot.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

#include "bench_workspace.h"
#include "list/document_tasks.h"
#include "tasks/task_ops.h"
#include "workspace/task_view.h"
#include "workspace/workspace.h"
#include "records/json.h"
#include "runtime/runtime.h"
#include "worker/worker.h"

namespace {

namespace json = orvel::json;
namespace worker = orvel::worker;
using orvel::bench::kNow;

const worker::RequestSource kMain{"0123456789abcdef0123456789abcdef", 1, orvel::desktop::Surface::main};

worker::Host host() {
  worker::Host h;
  h.post = [](orvel::desktop::UiEvent&&) { return true; };
  h.zone = [] { return std::string("Europe/London"); };
  h.clock = [] { return kNow; };
  return h;
}

// A started worker, its channel drained between requests so the updater's
// news never finds it full.
struct Running {
  explicit Running(const std::string& name) : path(orvel::bench::workspace_file(orvel::bench::workspace_of(32, 1000), "worker-bench-" + name)) {
    auto [tx, rx] = worker::make_channel();
    receiver.emplace(std::move(rx));
    auto w = worker::Worker::start(path, host(), tx);
    if (!w) std::abort();
    running.emplace(std::move(*w));
  }
  ~Running() {
    running.reset();
    receiver.reset();
    std::filesystem::remove_all(path.parent_path());
  }
  void drain() {
    auto now = std::chrono::steady_clock::now();
    while (receiver->receive(now)) {
    }
  }
  std::filesystem::path path;
  std::optional<worker::Receiver> receiver;
  std::optional<worker::Worker> running;
};

void BM_WorkerStart(benchmark::State& state) {
  Running first("start");
  for (auto _ : state) {
    auto [tx, rx] = worker::make_channel();
    auto w = worker::Worker::start(first.path, host(), tx);
    if (!w) std::abort();
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_WorkerStart)->Unit(benchmark::kMillisecond);

void BM_WorkerPageSnapshot(benchmark::State& state) {
  Running r("snapshot");
  const json::Value request = {{"op", "snapshot"}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = r.running->command(kMain, request);
    if (!answer) std::abort();
    benchmark::DoNotOptimize(answer);
    r.drain();
    state.PauseTiming();
    bytes = json::dump(*answer).size();
    state.ResumeTiming();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WorkerPageSnapshot)->Unit(benchmark::kMillisecond);

// Retitles the middle task of the last list, each time from the row and
// cursor the previous answer brought, as the page sends the edit.
void BM_WorkerTaskEdit(benchmark::State& state) {
  Running r("edit");
  auto w = orvel::bench::workspace_of(32, 1000);
  const std::string list_id = w.lists.back().id;
  const std::string task_id = orvel::bench::task_id(500);
  auto task = orvel::document::task(*w.lists.back().document().value(), task_id);
  if (!task || !*task) std::abort();
  auto row = orvel::TaskView::from_task(list_id, std::move(**task));
  auto due = orvel::workspace::local_input(kNow + 500 * 60, w.timezone);
  auto first = r.running->command(kMain, {{"op", "snapshot"}});
  if (!row || !due || !first) std::abort();
  json::Value original = row->to_value();
  json::Value cursor = (*first)["cursor"];
  orvel::SharedDraft draft;
  draft.id = task_id;
  draft.listId = list_id;
  draft.description = "Some notes";
  draft.due = *due;
  int edit = 0;
  for (auto _ : state) {
    draft.title = "Edited " + std::to_string(++edit);
    json::Value request = {{"op", "update_task"}, {"list_id", list_id}, {"task_id", task_id},
                           {"original", original}, {"draft", draft.to_value()}, {"cursor", cursor}};
    auto answer = r.running->command(kMain, request);
    if (!answer || (*answer)["changedTasks"].size() != 1) std::abort();
    original = (*answer)["changedTasks"][0];
    cursor = (*answer)["cursor"];
    r.drain();
  }
}
BENCHMARK(BM_WorkerTaskEdit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
