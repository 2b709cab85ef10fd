// The client runtime as the desktop drives it, on a workspace of one list
// of 100 tasks in a folder of the build tree's file system:
//   - one changing command through runtime::execute, disk write included,
//     with the real fsync and with fsync skipped (the difference is the
//     share of fsync);
//   - requests that change nothing ("parse", "transfer_preview"): reading,
//     dispatch and the transaction alone;
//   - a "wait_change" wake-up after another writer replaced the file: from
//     the end of that write to the waiter's answer (watcher, signal, reload
//     and native state).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "records/json.h"
#include "runtime/runtime.h"
#include "tasks/task_ops.h"
#include "base/state.h"
#include "base/internal/state_syscalls.h"
#include "workspace/workspace.h"

namespace {

namespace fs = std::filesystem;
using orvel::workspace::Workspace;

constexpr std::int64_t kNow = 1767225600;

// Alarms are off so that no reminder grant adds a write of its own.
Workspace hundred_tasks() {
  auto made = Workspace::with_initial_list("UTC", "Tasks");
  if (!made) std::abort();
  for (int i = 0; i < 100; ++i) {
    orvel::Draft d{"Task " + std::to_string(i), "Some notes", kNow + 3600 + i * 60, "UTC", orvel::Repeat::none,
                   orvel::AlarmMode::off};
    if (!orvel::document::apply(*made->lists[0].document().value(), orvel::document::op::Create{d}, kNow)) std::abort();
  }
  return std::move(*made);
}

// A fresh folder under the working directory (the build tree).
fs::path fresh_workspace(const std::string& name) {
  fs::path dir = fs::current_path() / ("runtime-bench-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path path = dir / "workspace.json";
  auto text = hundred_tasks().save();
  if (!text || !orvel::state::write_private(path.string(), *text)) std::abort();
  return path;
}

std::string rename(const std::string& list_id, std::int64_t n) {
  return orvel::json::dump({{"op", "update_list"}, {"list_id", list_id}, {"name", "Tasks " + std::to_string(n)}});
}

void ChangingCommand(benchmark::State& state, bool fsync) {
  fs::path path = fresh_workspace(fsync ? "fsync" : "nofsync");
  auto snapshot = orvel::runtime::execute(path, R"({"op":"snapshot"})", kNow);
  if (!snapshot) std::abort();
  std::string list_id = (*snapshot)["lists"][0]["id"];
  auto real = orvel::state::internal::real_syscalls();
  if (!fsync) {
    auto skipped = real;
    skipped.fsync = [](int) { return 0; };
    orvel::state::internal::exchange_syscalls_for_testing(skipped);
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    auto answer = orvel::runtime::execute(path, rename(list_id, ++n), kNow);
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
  orvel::state::internal::exchange_syscalls_for_testing(real);
  fs::remove_all(path.parent_path());
}
BENCHMARK_CAPTURE(ChangingCommand, with_fsync, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ChangingCommand, without_fsync, false)->Unit(benchmark::kMicrosecond);

// Requests that change nothing, so that their reading, dispatch and
// transaction show without a write: a short entry read for its fields, and
// the preview of an import of the list's own CSV export (a long request).
void ReadingCommand(benchmark::State& state, bool long_request) {
  fs::path path = fresh_workspace("read");
  std::string request = R"({"op":"parse","text":"Buy milk tomorrow at 5pm","timezone":"UTC"})";
  if (long_request) {
    auto exported = orvel::runtime::execute(path, R"({"op":"transfer_export","format":"csv"})", kNow);
    if (!exported) std::abort();
    request = orvel::json::dump({{"op", "transfer_preview"}, {"text", (*exported)["text"]}});
  }
  if (!orvel::runtime::execute(path, request, kNow)) std::abort();
  for (auto _ : state) {
    auto answer = orvel::runtime::execute(path, request, kNow);
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
  state.counters["request bytes"] = static_cast<double>(request.size());
  fs::remove_all(path.parent_path());
}
BENCHMARK_CAPTURE(ReadingCommand, entry, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReadingCommand, import_preview, true)->Unit(benchmark::kMicrosecond);

void WaitChangeWakeUp(benchmark::State& state) {
  fs::path path = fresh_workspace("wait");
  auto first = orvel::runtime::execute(path, R"({"op":"native_state"})", kNow);
  if (!first) std::abort();
  Workspace other = hundred_tasks();
  for (auto _ : state) {
    // Let the watcher report earlier writes before the wait starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto settled = orvel::runtime::execute(path, R"({"op":"native_state"})", kNow);
    if (!settled) std::abort();
    std::uint64_t revision = (*settled)["runtimeRevision"];
    std::string wait = orvel::json::dump({{"op", "wait_change"}, {"after_revision", revision}, {"timeout_ms", 5000}});
    auto waiter = std::async(std::launch::async, [&] {
      auto answer = orvel::runtime::execute(path, wait, kNow);
      return std::pair(std::chrono::steady_clock::now(), answer.has_value());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    other.revision += 1;
    auto text = other.save();
    if (!text || !orvel::state::write_private(path.string(), *text)) std::abort();
    auto written = std::chrono::steady_clock::now();
    auto [woken, ok] = waiter.get();
    if (!ok) state.SkipWithError("the wait failed");
    state.SetIterationTime(std::chrono::duration<double>(woken - written).count());
  }
  fs::remove_all(path.parent_path());
}
BENCHMARK(WaitChangeWakeUp)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
