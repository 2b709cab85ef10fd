// The command engine on the benchmark workspaces (bench_workspace.h):
//   - one changing command without loading or disk (read, apply, patch
//     answer, save bytes), a list rename and a task's title edit, each on a
//     copy as the script runner runs it and on the held workspace as the
//     runtime does;
//   - a task's title edit end to end through runtime::execute on the file:
//     with the hub's cached workspace as in the running program, and with
//     the file loaded again as a new process does, the write and its flush
//     included in both, after the native state granted the first reminders;
//   - a full snapshot, and a patch after one change;
//   - one draft save of the composer as the running program handles it: on
//     the main thread the page's message read and the reply script built,
//     in the worker the command through runtime::execute with write and
//     flush, and the change listener's native state that the save wakes.
#include <benchmark/benchmark.h>


#include <expected>
#include <filesystem>
#include <string>

#include "desktop/bridge.h"
#include "list/document_tasks.h"
#include "records/json.h"
#include "tasks/task_ops.h"
#include "engine/engine.h"
#include "engine/request.h"
#include "runtime/native_state.h"
#include "runtime/runtime.h"
#include "base/state.h"
#include "bench_workspace.h"
#include "base/fail.h"

namespace {

using orvel::bench::kNow;
using orvel::bench::workspace_file;
using orvel::bench::workspace_of;
using orvel::workspace::Workspace;
using orvel::SharedDraft;
namespace json = orvel::json;

// One command through the engine as the script runner (`held` false) or the
// runtime (`held` true) runs it, then the saved bytes; answers the patch.
// Held: the runtime's transaction works on the held workspace itself, since
// a refused command makes it drop its copy and load the file again.
json::Value run_command(Workspace& w, const std::string& request, bool held, std::size_t& saved) {
  orvel::Result<json::Value> answer;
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
void BM_ChangingCommandWithoutLoadOrDisk(benchmark::State& state) {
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
BENCHMARK(BM_ChangingCommandWithoutLoadOrDisk)
    ->ArgNames({"lists", "tasks", "held"})
    ->ArgsProduct({{1}, {100}, {0, 1}})
    ->ArgsProduct({{32}, {1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// "update_task" of the title of the middle task of the last list, with the
// row the previous answer carried as the original, as the page sends it.
class TaskEdit {
 public:
  explicit TaskEdit(Workspace& w) : list_id_(w.lists.back().id) {
    auto tasks = orvel::document::tasks(*w.lists.back().document().value());
    if (!tasks) std::abort();
    const int middle = static_cast<int>(tasks->size()) / 2;
    task_id_ = orvel::bench::task_id(middle);
    auto task = orvel::document::task(*w.lists.back().document().value(), task_id_);
    if (!task || !*task) std::abort();
    auto row = orvel::TaskView::from_task(list_id_, std::move(**task));
    if (!row) std::abort();
    original_ = json::dump(row->to_value());
    auto due = orvel::workspace::local_input(kNow + middle * 60, w.timezone);
    if (!due) std::abort();
    draft_.id = task_id_;
    draft_.listId = list_id_;
    draft_.description = "Some notes";
    draft_.due = *due;
    cursor_ = first_cursor(w);
  }

  std::string next_request() {
    draft_.title = "Edited " + std::to_string(++edit_);
    return R"({"op":"update_task","list_id":")" + list_id_ + R"(","task_id":")" + task_id_ + R"(","original":)" +
           original_ + R"(,"draft":)" + json::dump(draft_.to_value()) + R"(,"cursor":)" + cursor_ + "}";
  }
  // Takes the row and cursor of the answer for the next request.
  void answered(json::Value& answer) {
    if (answer["changedTasks"].size() != 1) std::abort();
    original_ = json::dump(answer["changedTasks"][0]);
    cursor_ = json::dump(answer["cursor"]);
  }

 private:
  std::string list_id_;
  std::string task_id_;
  std::string original_;
  std::string cursor_;
  SharedDraft draft_;
  int edit_ = 0;
};

void BM_TaskEditWithoutLoadOrDisk(benchmark::State& state) {
  Workspace w = workspace_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool held = state.range(2) == 1;
  TaskEdit edit(w);
  std::size_t saved = 0;
  for (auto _ : state) {
    json::Value answer = run_command(w, edit.next_request(), held, saved);
    edit.answered(answer);
  }
  state.counters["file_bytes"] = static_cast<double>(saved);
}
BENCHMARK(BM_TaskEditWithoutLoadOrDisk)
    ->ArgNames({"lists", "tasks", "held"})
    ->ArgsProduct({{1}, {100}, {0, 1}})
    ->ArgsProduct({{32}, {1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The task edit through runtime::execute, the file written and flushed each
// time. `reload`: another writer replaced the file before each request
// (outside the timing), so the hub loads it again as a fresh process would.
void BM_RuntimeTaskEdit(benchmark::State& state, Workspace (*make)(), bool reload) {
  Workspace w = make();
  TaskEdit edit(w);
  const auto path = workspace_file(w, reload ? "engine-bench-reload" : "engine-bench-cached");
  // The hub holds the workspace from the first request on; the native state
  // grants the first reminders, as the running program does at its start.
  if (!orvel::runtime::execute(path, R"({"op":"native_state"})", kNow)) std::abort();
  for (auto _ : state) {
    if (reload) {
      state.PauseTiming();
      if (!orvel::state::write_private(path.string(), orvel::bench::read_file(path))) std::abort();
      state.ResumeTiming();
    }
    auto answer = orvel::runtime::execute(path, edit.next_request(), kNow);
    if (!answer) std::abort();
    edit.answered(*answer);
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove_all(path.parent_path());
}
Workspace one_by_1000() { return workspace_of(1, 1000); }
Workspace many_by_1000() { return workspace_of(32, 1000); }
Workspace at_file_limit() { return orvel::bench::workspace_at_file_limit(); }
BENCHMARK_CAPTURE(BM_RuntimeTaskEdit, 1x1000_cached, one_by_1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuntimeTaskEdit, 32x1000_cached, many_by_1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuntimeTaskEdit, file_limit_cached, at_file_limit, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuntimeTaskEdit, 1x1000_loaded, one_by_1000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuntimeTaskEdit, 32x1000_loaded, many_by_1000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuntimeTaskEdit, file_limit_loaded, at_file_limit, true)->Unit(benchmark::kMillisecond);

// The composer's draft saves while a person types in the last list, each
// with the previous save as its original and the last answer's cursor, as
// the page sends them.
class DraftTyping {
 public:
  // On a file of its own, after the native state granted the reminders.
  explicit DraftTyping(const std::string& name) {
    Workspace w = workspace_of(32, 1000);
    path_ = workspace_file(w, "engine-bench-" + name);
    if (!orvel::runtime::execute(path_, R"({"op":"native_state"})", kNow)) std::abort();
    draft_.id = "composer-draft";
    draft_.listId = w.lists.back().id;
    draft_.title = "Buy";
    auto first = orvel::runtime::execute(path_, R"({"op":"snapshot"})", kNow);
    if (!first) std::abort();
    cursor_ = json::dump((*first)["cursor"]);
  }
  ~DraftTyping() { std::filesystem::remove_all(path_.parent_path()); }
  DraftTyping(const DraftTyping&) = delete;
  DraftTyping& operator=(const DraftTyping&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::string next_request() {
    SharedDraft typed = draft_;
    // A line of 80 characters, then the next line typed over it.
    if (typed.title.size() >= 80) typed.title = "Buy";
    typed.title += static_cast<char>('a' + (++keys_ % 26));
    std::string request = R"({"op":"save_draft","draft":)" + json::dump(typed.to_value());
    if (saved_) request += R"(,"original":)" + json::dump(draft_.to_value());
    request += R"(,"cursor":)" + cursor_ + "}";
    draft_ = std::move(typed);
    return request;
  }
  // The request through the runtime; answers its answer.
  json::Value save(const std::string& request) {
    auto answer = orvel::runtime::execute(path_, request, kNow);
    if (!answer || !answer->contains("baseCursor")) std::abort();
    saved_ = true;
    cursor_ = json::dump((*answer)["cursor"]);
    return std::move(*answer);
  }

 private:
  std::filesystem::path path_;
  SharedDraft draft_;
  std::string cursor_;
  bool saved_ = false;
  int keys_ = 0;
};

// The page's message as the bridge receives it.
std::string page_message(std::uint64_t id, const std::string& token, const std::string& command) {
  return R"({"command":)" + command + R"(,"id":)" + std::to_string(id) +
         R"(,"page":"0123456789abcdef0123456789abcdef","token":")" + token + R"("})";
}

// Main thread: reading the page's message and building the reply script of
// the worker's answer, on the answers of real saves.
void BM_DraftSaveMainThread(benchmark::State& state) {
  DraftTyping typing("draft-main");
  const std::string token(64, 'a');
  std::size_t reply_bytes = 0;
  std::uint64_t id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string command = typing.next_request();
    const std::string message = page_message(++id, token, command);
    json::Value answer = typing.save(command);
    state.ResumeTiming();
    auto request = orvel::boundary::check_message(orvel::boundary::app_document_address, message, token);
    if (!request) std::abort();
    const std::string script = orvel::boundary::reply_script(request->page, request->id, answer);
    reply_bytes = script.size();
    benchmark::DoNotOptimize(script.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
}
BENCHMARK(BM_DraftSaveMainThread)->Unit(benchmark::kMillisecond);

// Worker: the save through runtime::execute, write and flush included.
void BM_DraftSaveRuntime(benchmark::State& state) {
  DraftTyping typing("draft-runtime");
  std::size_t answer_bytes = 0;
  for (auto _ : state) answer_bytes = json::dump(typing.save(typing.next_request())).size();
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}
BENCHMARK(BM_DraftSaveRuntime)->Unit(benchmark::kMillisecond);

// The change listener: the native state it builds after each save's signal.
void BM_DraftSaveListener(benchmark::State& state) {
  DraftTyping typing("draft-listener");
  for (auto _ : state) {
    state.PauseTiming();
    typing.save(typing.next_request());
    state.ResumeTiming();
    auto native = orvel::runtime::execute(typing.path(), R"({"op":"native_state"})", kNow);
    if (!native) std::abort();
    benchmark::DoNotOptimize(native);
  }
}
BENCHMARK(BM_DraftSaveListener)->Unit(benchmark::kMillisecond);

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
  const auto before = w.snapshot_cursor().value();
  auto& doc = *w.lists[5].document().value();
  if (!orvel::document::apply(doc, orvel::document::op::SetPinned{"task100500", true}, kNow)) std::abort();
  for (auto _ : state) {
    auto answer = orvel::workspace::snapshot_since(w, kNow, &before);
    if (!answer || (*answer)["changedTasks"].size() != 1) std::abort();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_PatchAfterOneChange)->Unit(benchmark::kMillisecond);

}  // namespace

// Planning the reminders of 32 x 1,000 tasks, every task able to remind
// (each list's tasks kept, as the native state finds them after the
// snapshot read them).
void BM_PlanReminders(benchmark::State& state) {
  Workspace w = workspace_of(32, 1000);
  for (const auto& list : w.lists)
    if (!list.tasks()) std::abort();
  for (auto _ : state) {
    auto planned = orvel::runtime::plan_reminders(w, kNow, {});
    if (!planned || planned->empty()) std::abort();
    benchmark::DoNotOptimize(planned);
  }
}
BENCHMARK(BM_PlanReminders)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
