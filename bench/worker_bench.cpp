// The worker's side of the page's requests, on the real runtime and a
// workspace of 32 lists of 1,000 tasks: its start-up (the zone, the
// runtime's start and the first native state taken in), the page's
// "snapshot" answered from its cache, and a task edit passed on to the
// runtime with its patch merged into the cached snapshot. Then the running
// worker thread with its change listener: what one change made by another
// process costs this one, and what a draft save costs with the listener's
// rebuild it wakes.
#include <benchmark/benchmark.h>

#include <time.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_workspace.h"
#include "list/document_tasks.h"
#include "base/state.h"
#include "engine/engine.h"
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
    // As the worker's loop ends: the runtime's last save would make the
    // folder again after it is removed.
    (void)worker::client_runtime(path, {{"op", "runtime_stop"}}, kNow);
    std::filesystem::remove_all(path.parent_path());
  }
  // The page as it stands after its start: a snapshot it asks without a
  // cursor is answered whole, with one.
  void ready() {
    if (!running->command(kMain, {{"op", "host_ready"}})) std::abort();
    drain();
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
  r.ready();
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
  r.ready();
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

// The change listener's round after a draft save, as each side's listener
// asks: the wait with the worker's cursor, then the state taken in. Whether
// the runtime reads the cursor is decided once, before the rounds: an older
// one refuses it and is asked as its listener asks, without, which the
// label says. Any other failure stops the benchmark.
void BM_ListenerAfterDraftSave(benchmark::State& state) {
  Running r("listener");
  auto first = r.running->command(kMain, {{"op", "snapshot"}});
  if (!first) std::abort();
  json::Value cursor = (*first)["cursor"];
  const json::Value probe = {{"op", "wait_change"}, {"after_revision", r.running->cache().revision()},
                             {"timeout_ms", std::uint64_t{1}}, {"cursor", cursor}};
  const bool with_cursor = worker::client_runtime(r.path, probe, kNow).has_value();
  state.SetLabel(with_cursor ? "with the cursor" : "without the cursor (a runtime that reads none)");
  orvel::SharedDraft draft;
  draft.id = "7d1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  draft.listId = (*first)["lists"].back()["id"];
  json::Value original = nullptr;
  int typed = 0;
  // A page that types holds a cursor: the first save, made without one, is
  // answered whole and comes before the rounds.
  auto save = [&] {
    draft.title = "Typing " + std::to_string(++typed);
    json::Value request = {{"op", "save_draft"}, {"draft", draft.to_value()}, {"cursor", cursor}};
    if (!original.is_null()) request["original"] = original;
    auto saved = r.running->command(kMain, request);
    if (!saved) std::abort();
    r.drain();
    cursor = (*saved)["cursor"];
    original = (*saved)["draft"];
  };
  save();
  for (auto _ : state) {
    state.PauseTiming();
    save();
    json::Value wait = {{"op", "wait_change"}, {"after_revision", r.running->cache().revision()},
                        {"timeout_ms", std::uint64_t{1}}};
    if (with_cursor) wait["cursor"] = cursor;
    state.ResumeTiming();
    auto answer = worker::client_runtime(r.path, wait, kNow);
    if (!answer || !r.running->accept_native(std::move(*answer))) std::abort();
  }
}
BENCHMARK(BM_ListenerAfterDraftSave)->Iterations(16)->Unit(benchmark::kMillisecond);

// ---- The running worker ----

double cpu_seconds() {
  timespec t;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Proportional set size of this process, MiB.
double pss_mib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  double kib = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> kib;
      break;
    }
  }
  return kib / 1024;
}

// The worker thread as the program runs it, with its change listener; what
// it posts for the windows is collected here.
struct Spawned {
  explicit Spawned(const std::filesystem::path& workspace) {
    worker::Host h = host();
    h.clock = worker::now_seconds;
    h.post = [this](orvel::desktop::UiEvent&& e) {
      std::lock_guard lock(mutex);
      if (auto* d = std::get_if<orvel::desktop::UiEvent::Dispatch>(&e.value); d && d->name == "orvel:snapshot")
        ++snapshots;
      if (auto* r = std::get_if<orvel::desktop::UiEvent::Reply>(&e.value)) replies.push_back(std::move(r->result));
      posted.notify_all();
      return true;
    };
    auto made = worker::spawn(workspace, std::move(h));
    if (!made) std::abort();
    sender.emplace(std::move(made->sender));
    thread = std::move(made->thread);
    ask({{"op", "host_ready"}});
  }
  ~Spawned() {
    sender->send(worker::Shutdown{});
    thread.join();
  }
  // A page request, answered.
  json::Value ask(json::Value command) {
    std::unique_lock lock(mutex);
    std::size_t before = replies.size();
    lock.unlock();
    if (!sender->send(worker::PageRequest{{kMain.page, ++id, kMain.surface}, std::move(command)})) std::abort();
    lock.lock();
    posted.wait(lock, [&] { return replies.size() > before; });
    auto answer = std::move(replies.back());
    if (!answer) std::abort();
    return std::move(*answer);
  }
  // Waits for the next "orvel:snapshot" after `seen` of them.
  void snapshot_after(std::size_t seen) {
    std::unique_lock lock(mutex);
    posted.wait(lock, [&] { return snapshots > seen; });
  }
  std::size_t snapshots_seen() {
    std::lock_guard lock(mutex);
    return snapshots;
  }

  std::mutex mutex;
  std::condition_variable posted;
  std::size_t snapshots = 0;
  std::vector<orvel::Result<json::Value>> replies;
  std::optional<worker::Sender> sender;
  std::thread thread;
  std::uint64_t id = 1;
};

// Another process adds a task to one list (the lists by turns) and replaces
// the file, as `orvel --add` does; this process then takes the change in
// (the listener's native state, the page's pull with its cursor). CPU time
// of this process per change; its PSS after the sixteen.
void BM_OutsideChange(benchmark::State& state) {
  auto w = orvel::bench::workspace_of(32, 1000);
  const std::filesystem::path path = orvel::bench::workspace_file(w, "worker-bench-outside");
  // The other process's files, each the successor of the one before, and
  // ahead of what start-up itself may save (the zone).
  std::vector<std::filesystem::path> versions;
  if (!orvel::workspace::changed(w)) std::abort();
  for (int i = 0; i < 16; ++i) {
    orvel::Draft d{.title = "Outside " + std::to_string(i), .description = "", .due_at = kNow + 86400,
                   .timezone = "Europe/London", .repeat = orvel::Repeat::none, .alarm = orvel::AlarmMode::on};
    auto doc = w.lists[static_cast<std::size_t>(i) % w.lists.size()].document();
    if (!doc || !orvel::document::apply(**doc, orvel::document::op::Create{d}, kNow + i) ||
        !orvel::workspace::changed(w))
      std::abort();
    auto text = w.save();
    if (!text) std::abort();
    versions.push_back(path.parent_path() / ("next-" + std::to_string(i)));
    if (!orvel::state::write_private(versions.back().string(), *text)) std::abort();
  }
  // The worker ends first: its last save would make the folder again.
  {
    Spawned running(path);
    json::Value cursor = running.ask({{"op", "snapshot"}})["cursor"];
    double pss_before = pss_mib();
    std::size_t next = 0;
    for (auto _ : state) {
      std::size_t seen = running.snapshots_seen();
      double start = cpu_seconds();
      std::filesystem::rename(versions[next++ % versions.size()], path);
      running.snapshot_after(seen);
      json::Value pulled = running.ask({{"op", "snapshot"}, {"cursor", cursor}});
      cursor = pulled["cursor"];
      state.SetIterationTime(cpu_seconds() - start);
    }
    state.counters["pss_before_mib"] = pss_before;
    state.counters["pss_after_mib"] = pss_mib();
  }
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_OutsideChange)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);

// A draft save while typing, as the page sends it, and the listener's
// rebuild that its write wakes: CPU time of this process over the save and
// the half second after it.
void BM_DraftSave(benchmark::State& state) {
  auto w = orvel::bench::workspace_of(32, 1000);
  const std::filesystem::path path = orvel::bench::workspace_file(w, "worker-bench-draft");
  {
    Spawned running(path);
    json::Value first = running.ask({{"op", "snapshot"}});
    json::Value cursor = first["cursor"];
    orvel::SharedDraft draft;
    draft.id = "7d1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    draft.listId = w.lists.back().id;
    json::Value original = nullptr;
    int typed = 0;
    for (auto _ : state) {
      draft.title = "Typing " + std::to_string(++typed);
      double start = cpu_seconds();
      json::Value request = {{"op", "save_draft"}, {"draft", draft.to_value()}, {"cursor", cursor}};
      if (!original.is_null()) request["original"] = original;
      json::Value answer = running.ask(std::move(request));
      cursor = answer["cursor"];
      original = answer["draft"];
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      state.SetIterationTime(cpu_seconds() - start);
    }
  }
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_DraftSave)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
