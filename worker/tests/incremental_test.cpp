// The worker's state built from patches equals the state built from
// scratch, after random sequences of changes made by this process (page
// commands, draft saves) and by another one writing the file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "worker/snapshot_cache.h"
#include "worker/tests/worker_support.h"
#include "worker/worker.h"

extern char** environ;

namespace orvel::worker {
namespace {

using testing::main_page;

// Tasks in one order, so that a merged patch (its changed rows at the end)
// compares with the runtime's own order.
json::Value by_address(json::Value tasks) {
  if (!tasks.is_array()) return tasks;
  auto& rows = tasks.get_ref<json::Value::array_t&>();
  std::ranges::sort(rows, [](const json::Value& a, const json::Value& b) {
    return std::tie(a["listId"].get_ref<const std::string&>(), a["id"].get_ref<const std::string&>()) <
           std::tie(b["listId"].get_ref<const std::string&>(), b["id"].get_ref<const std::string&>());
  });
  return tasks;
}

// Another process on the same file: the runtime's own tool, and its answer.
json::Value outside(const std::filesystem::path& workspace, const json::Value& request) {
  const std::filesystem::path printed = workspace.parent_path() / "outside-answer.json";
  std::vector<std::string> args = {ORVEL_RUNTIME_TOOL, workspace.string(), json::dump(request)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t to_file;
  posix_spawn_file_actions_init(&to_file);
  posix_spawn_file_actions_addopen(&to_file, STDOUT_FILENO, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], &to_file, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&to_file);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << json::dump(request);
  std::ifstream file(printed, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(file), {});
  auto answer = json::parse(text);
  EXPECT_TRUE(answer) << json::dump(request);
  return answer ? *answer : json::Value();
}

class Incremental : public testing::WorkerFixture {
 protected:
  void SetUp() override {
    Host host = h.host();
    host.runtime = client_runtime;
    host.clock = now_seconds;
    // Every first answer of a page not yet ready sends the visible list's
    // tasks first; the main page is ready, the quick-entry page is not.
    host.whole_first_answer = 0;
    start(std::move(host));
    ok(main_page, {{"op", "host_ready"}});
  }

  json::Value run(const json::Value& request) {
    auto answer = client_runtime(h.workspace, request, now_seconds());
    EXPECT_TRUE(answer) << json::dump(request) << ": " << (answer ? "" : answer.error());
    return answer ? *answer : json::Value();
  }

  // One round of the change listener, from the cursor it read.
  void listen(const json::Value& cursor) {
    json::Value request = {{"op", "wait_change"}, {"after_revision", worker->cache().revision()}, {"timeout_ms", std::uint64_t{1}}};
    if (cursor.is_object()) request["cursor"] = cursor;
    json::Value state = run(request);
    if (!cursor.is_object()) {
      EXPECT_TRUE(state["snapshot"].contains("tasks"));
    }
    if (state["snapshot"].contains("baseCursor")) ++patches;
    auto accepted = worker->accept_native(std::move(state));
    EXPECT_TRUE(accepted) << (accepted ? "" : accepted.error());
  }

  int patches = 0;  // listener states that carried a patch

  std::vector<json::Value> tasks() const {
    return testing::cached_tasks(worker->cache()).get<std::vector<json::Value>>();
  }

  // Everything a step may act on, read from the worker's cache.
  json::Value some_task(std::mt19937& random) const {
    auto all = tasks();
    if (all.empty()) return nullptr;
    return all[std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(random)];
  }
  std::string some_list(std::mt19937& random) const {
    const auto& lists = worker->cache().lists();
    return lists[std::uniform_int_distribution<std::size_t>(0, lists.size() - 1)(random)];
  }

  // A page command, sent with the cursor of the snapshot the page holds as
  // the page sends it, so its answer is a patch.
  void page(json::Value command) {
    if (json::Value cursor = worker->cache().snapshot()["cursor"]; cursor.is_object()) command["cursor"] = cursor;
    ok(main_page, std::move(command));
  }

  // `held` (a snapshot: its cursor and tasks) with `answer`, whole or a patch
  // on that cursor, taken in as the page takes it in.
  static json::Value folded(const json::Value& held, const json::Value& answer) {
    if (!answer.contains("baseCursor")) return answer["tasks"];
    EXPECT_EQ(answer["baseCursor"], held["cursor"]);
    auto at = [](const json::Value& t) { return std::pair{t["listId"].dump(), t["id"].dump()}; };
    std::set<std::pair<std::string, std::string>> named;
    for (const char* key : {"changedTasks", "removedTasks"})
      for (const auto& t : answer[key]) named.insert(at(t));
    json::Value out = json::Value::array();
    for (const auto& t : held["tasks"])
      if (!named.contains(at(t))) out.push_back(t);
    for (const auto& t : answer["changedTasks"]) out.push_back(t);
    return out;
  }

  // The page's own snapshot: the cached one as the page holds it.
  json::Value held() const {
    return {{"cursor", worker->cache().snapshot()["cursor"]}, {"tasks", testing::cached_tasks(worker->cache())}};
  }

  void expect_from_scratch(const std::string& step, const json::Value& before) {
    SCOPED_TRACE(step);
    json::Value scratch = run({{"op", "native_state"}});
    json::Value snapshot = std::exchange(scratch["snapshot"], nullptr);
    json::Value all = std::exchange(snapshot["tasks"], nullptr);
    snapshot.erase("tasks");
    json::Value metadata = worker->cache().snapshot();
    EXPECT_EQ(metadata, snapshot);
    EXPECT_EQ(by_address(testing::cached_tasks(worker->cache())), by_address(all));
    // The native state beside the snapshot.
    ASSERT_EQ(worker->cache().plan().size(), scratch["reminders"].size());
    for (std::size_t i = 0; i < worker->cache().plan().size(); ++i) {
      const auto& planned = worker->cache().plan()[i];
      EXPECT_EQ(planned.list_id, scratch["reminders"][i]["list_id"]);
      EXPECT_EQ(planned.reminder.to_value(), scratch["reminders"][i]["reminder"]);
    }
    EXPECT_EQ(worker->cache().sync_detail().has_value(), scratch["sync"].is_array());
    // The file as another process reads it, with nothing kept from earlier
    // reads: what this process kept across its changes is the same.
    json::Value afresh = outside(h.workspace, {{"op", "snapshot"}});
    ASSERT_TRUE(afresh.is_object()) << json::dump(afresh);
    EXPECT_EQ(by_address(std::exchange(afresh["tasks"], nullptr)), by_address(all));
    afresh.erase("tasks");
    EXPECT_EQ(afresh, snapshot);
    // What the page is given: the whole snapshot it asks for without a
    // cursor, and the patch since the cursor it held before the step.
    json::Value page = testing::as_page_reads(ok(main_page, {{"op", "snapshot"}}));
    json::Value page_tasks = std::exchange(page["tasks"], nullptr);
    page.erase("tasks");
    EXPECT_EQ(page, snapshot);
    EXPECT_EQ(by_address(page_tasks), by_address(all));
    json::Value since = testing::as_page_reads(ok(main_page, {{"op", "snapshot"}, {"cursor", before["cursor"]}}));
    EXPECT_EQ(by_address(folded(before, since)), by_address(all));
    // A page that is not ready yet: the visible list's tasks, no cursor, and
    // every other member as the whole snapshot has it; with no task at all,
    // the whole snapshot.
    json::Value first = testing::as_page_reads(ok(testing::quick_page, {{"op", "snapshot"}}));
    if (all.empty()) {
      EXPECT_EQ(first, testing::as_page_reads(ok(main_page, {{"op", "snapshot"}})));
      return;
    }
    json::Value first_tasks = std::exchange(first["tasks"], nullptr);
    first.erase("tasks");
    EXPECT_EQ(first["tasksFollow"], true);
    EXPECT_TRUE(first["cursor"].is_null());
    json::Value rest = snapshot;
    rest["cursor"] = nullptr;
    rest["tasksFollow"] = true;
    json::Value& unfinished = rest["unfinishedCounts"] = json::Value::object();
    for (const auto& t : all)
      if (!t.contains("completedAt") || t["completedAt"].is_null()) {
        json::Value& count = unfinished[t["listId"].get<std::string>()];
        count = count.is_null() ? 1 : count.get<int>() + 1;
      }
    EXPECT_EQ(first, rest);
    std::string shown = shown_first(snapshot);
    json::Value of_list = json::Value::array();
    for (const auto& t : all)
      if (t["listId"] == shown) of_list.push_back(t);
    EXPECT_EQ(by_address(first_tasks), by_address(of_list));
  }

  // The list a page that is not ready is sent first, read from the lists
  // as the page reads them: the remembered list while shown, else the
  // first shown one.
  static std::string shown_first(const json::Value& snapshot) {
    std::string first;
    for (const auto& l : snapshot["lists"]) {
      if (l["visible"] != true) continue;
      if (l["id"] == snapshot["activeListId"]) return l["id"];
      if (first.empty()) first = l["id"];
    }
    return first;
  }
};

json::Value draft(int n, const std::string& list_id, const std::string& title) {
  char id[40];
  std::snprintf(id, sizeof id, "7d1c2a3b-4d5e-4f60-8a7b-%012d", n);
  return {{"id", id}, {"listId", list_id}, {"title", title}, {"description", ""}, {"transcript", ""},
          {"due", ""}, {"repeat", "none"}, {"alarm", "on"}, {"manualDue", false},
          {"manualDescription", false}, {"manualRepeat", false}, {"manualAlarm", false}};
}

enum class Step {
  entry_inside,
  entry_outside,
  draft_save,
  complete,
  delete_task,
  delete_outside,
  move_task,
  reschedule_past,  // a reminder due, so the native state grants it
  list_added,
  list_added_outside,
  list_deleted,
  list_shown_or_hidden,  // what a page that is not ready is sent first
  list_chosen,
  list_renamed,
  list_recoloured_outside,
};
constexpr Step kSteps[] = {Step::entry_inside,    Step::entry_outside, Step::draft_save,   Step::complete,
                           Step::delete_task,     Step::delete_outside,    Step::move_task,     Step::reschedule_past, Step::list_added,
                           Step::list_added_outside, Step::list_deleted, Step::list_shown_or_hidden, Step::list_chosen,
                           Step::list_renamed, Step::list_recoloured_outside};

TEST_F(Incremental, PatchesAddUpToTheStateBuiltFromScratch) {
  const unsigned seeds[] = {1, 2, 3, 4};
  int made = 0;
  for (unsigned seed : seeds) {
    std::mt19937 random(seed);
    for (int i = 0; i < 24; ++i) {
      Step step = kSteps[std::uniform_int_distribution<std::size_t>(0, std::size(kSteps) - 1)(random)];
      // The listener may have read the cursor before the change (a page
      // command's patch then reaches the cache first) or after it.
      bool early = std::bernoulli_distribution(0.5)(random);
      json::Value cursor = early ? worker->cache().shared_cursor()->get() : json::Value();
      const json::Value before = held();
      std::string name = "seed " + std::to_string(seed) + " step " + std::to_string(i) + " kind " +
                         std::to_string(static_cast<int>(step));
      json::Value task = some_task(random);
      json::Value target =
          task.is_null() ? json::Value() : json::Value::array({{{"list_id", task["listId"]}, {"task_id", task["id"]}}});
      std::string title = "Task " + std::to_string(++made);
      switch (step) {
        case Step::entry_inside: page({{"op", "publish_draft"}, {"draft", draft(made, some_list(random), title)}}); break;
        case Step::entry_outside: outside(h.workspace, {{"op", "entry"}, {"text", title}, {"list_id", some_list(random)}}); break;
        case Step::draft_save:
        {
          // A few drafts, each saved again and again while typing, against
          // the version the workspace acknowledged.
          json::Value command = {{"op", "save_draft"}, {"draft", draft(made % 3, some_list(random), title)}};
          for (const auto& known : worker->cache().snapshot()["drafts"])
            if (known["id"] == command["draft"]["id"]) {
              command["original"] = known;
              command["draft"] = known;
              command["draft"]["title"] = title;
            }
          page(command);
          break;
        }
        case Step::complete:
          if (target.is_array()) page({{"op", "set_task_status"}, {"status", "completed"}, {"targets", target}});
          break;
        case Step::delete_task:
          if (target.is_array()) page({{"op", "delete_tasks"}, {"targets", target}});
          break;
        case Step::delete_outside:
          if (target.is_array()) outside(h.workspace, {{"op", "delete_tasks"}, {"targets", target}});
          break;
        case Step::move_task:
          if (target.is_array())
            page({{"op", "move_tasks"}, {"destination_list_id", some_list(random)}, {"targets", target}});
          break;
        case Step::reschedule_past:
          if (target.is_array())
            outside(h.workspace,
                    {{"op", "set_reminder"}, {"due", (now_seconds() - 120) * 1000}, {"targets", target}});
          break;
        case Step::list_added: page({{"op", "create_list"}, {"name", title}, {"colour", "#0f936a"}}); break;
        case Step::list_added_outside:
          outside(h.workspace, {{"op", "create_list"}, {"name", title}, {"colour", "#3874ed"}});
          break;
        case Step::list_deleted:
          if (worker->cache().lists().size() > 1) page({{"op", "delete_list"}, {"list_id", some_list(random)}});
          break;
        case Step::list_shown_or_hidden:
          page({{"op", "update_list"}, {"list_id", some_list(random)}, {"visible", std::bernoulli_distribution(0.5)(random)}});
          break;
        case Step::list_chosen: page({{"op", "preferences"}, {"active_list_id", some_list(random)}}); break;
        case Step::list_renamed: page({{"op", "update_list"}, {"list_id", some_list(random)}, {"name", title}}); break;
        case Step::list_recoloured_outside:
          outside(h.workspace, {{"op", "update_list"}, {"list_id", some_list(random)}, {"colour", "#aa3311"}});
          break;
      }
      listen(early ? cursor : worker->cache().shared_cursor()->get());
      expect_from_scratch(name, before);
      if (HasFailure()) return;
    }
  }
  // Most states carried a patch; a list added or deleted sends the whole.
  EXPECT_GT(patches, 48);
}

}  // namespace
}  // namespace orvel::worker
