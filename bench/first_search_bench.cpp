// The first searches after a start, as the app meets them: each run is a
// fresh process (forked) that finds the workspace file of 32 lists of
// 1,000 tasks, starts the runtime ("runtime_start", as the worker does)
// and then searches through runtime::execute. Timed, each the wall time of
// one search request:
//   - sent at once when the start has answered (a search that races the
//     start);
//   - sent a second after the start, about when a person has the window
//     and types, then again at once (warm);
//   - after one outside change to one list (a pin, through the runtime).
// The query "999" is a word of one title in each list, "Task 999" (32
// results).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/state.h"
#include "bench_workspace.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvel::bench::kNow;

constexpr const char* kSearch = R"({"op":"search","query":"999"})";

struct Files {
  std::string text;
  std::string list_id;
};

const Files& files() {
  static const Files f = [] {
    auto w = orvel::bench::workspace_of(32, 1000);
    auto text = w.save();
    if (!text) std::abort();
    return Files{std::move(*text), w.lists[7].id};
  }();
  return f;
}

// What one child measured, in milliseconds.
struct Times {
  double start = 0;
  double search = 0;
  double warm = 0;
  double after_edit = 0;
};

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// One search in a fresh process on a fresh copy of the file, `delay` after
// the start answered.
Times run_child(std::chrono::milliseconds delay) {
  const fs::path dir = fs::current_path() / ("first-search-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  const fs::path path = dir / "workspace.json";
  if (!orvel::state::write_private(path.string(), files().text)) std::abort();
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    Times t;
    auto timed = [&](const std::string& request) {
      const auto from = Clock::now();
      auto answer = orvel::runtime::execute(path, request, kNow);
      if (!answer) ::_exit(3);
      return ms_since(from);
    };
    t.start = timed(R"({"op":"runtime_start"})");
    std::this_thread::sleep_for(delay);
    t.search = timed(kSearch);
    t.warm = timed(kSearch);
    timed(R"({"op":"set_pinned","pinned":true,"targets":[{"list_id":")" + files().list_id + R"(","task_id":")" +
          orvel::bench::task_id(500) + R"("}]})");
    t.after_edit = timed(kSearch);
    if (::write(pipe_ends[1], &t, sizeof t) != sizeof t) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  Times t;
  const bool read = ::read(pipe_ends[0], &t, sizeof t) == sizeof t;
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::remove_all(dir);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return t;
}

void BM_FirstSearchAfterStart(benchmark::State& state) {
  const std::chrono::milliseconds delay(state.range(0));
  files();
  double start = 0, warm = 0, after_edit = 0;
  for (auto _ : state) {
    Times t = run_child(delay);
    state.SetIterationTime(t.search / 1000);
    start += t.start;
    warm += t.warm;
    after_edit += t.after_edit;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["start_ms"] = start / n;
  state.counters["warm_ms"] = warm / n;
  state.counters["after_edit_ms"] = after_edit / n;
}
BENCHMARK(BM_FirstSearchAfterStart)->Arg(0)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
