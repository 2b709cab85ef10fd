// Several processes on one workspace, as the desktop and its tools run:
// change waiting across processes, many writers at once, and a process
// killed in the middle of a transaction.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/tests/support.h"
#include "tasks/task_ops.h"

// Handed to posix_spawn below, so that a child runs with this process's environment.
extern char** environ;

namespace orvel::runtime {
namespace {

using testing_support::kNow;
using testing_support::read_file;
using testing_support::RuntimeTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process whose standard output the test reads line by line.
class Child {
 public:
  // Taken by value because argv points into these strings, which must stay alive and writable
  // until the spawn returns.
  explicit Child(std::vector<std::string> args) {
    int out[2];
    // Both ends close on exec, so no child spawned later inherits a write end that would keep
    // line() from seeing the end of the output. The copy made by dup2 on standard output does not
    // carry the flag.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so args[0] must be a path to the program. It returns an
    // error number directly, 0 on success.
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0) << args[0];
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's write end closed, the stream ends once the child and whatever inherited
    // its output are done.
    out_ = ::fdopen(out[0], "r");
  }
  // A test that stops early at an ASSERT still ends its child here: the kill comes first so that
  // wait() cannot hang on a process that is still waiting or holding a lock.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_) std::fclose(out_);
  }

  // The next line, without its end; empty at the end of the output.
  std::string line() {
    std::string text;
    // Blocks until a newline or the end of the output. An int is needed to tell EOF from a
    // character; an empty line and the end both give "".
    for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) text += static_cast<char>(c);
    return text;
  }
  // Returns the raw waitpid status, which is 0 only for a normal exit with code 0. Clearing pid_
  // keeps the destructor from signalling a process number that may be in use again.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // Only sends the signal; wait() must follow before a test can rely on the process being gone.
  void kill9() { ::kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

class Processes : public RuntimeTest {
 protected:
  // The tests call saved() and take its first list, so this request has to leave a workspace file
  // behind.
  void SetUp() override { ok(R"({"op":"snapshot"})"); }

  std::string tool_answer(const std::string& request) {
    Child tool({ORVEL_RUNTIME_TOOL, path.string(), request});
    std::string answer = tool.line();
    // Waited for only after the line is read: a tool with more output than the pipe holds would
    // block in its write and never exit.
    EXPECT_EQ(tool.wait(), 0);
    return answer;
  }
};

TEST_F(Processes, AWaitingProcessWakesWhenAnotherWrites) {
  Child waiter({ORVEL_RUNTIME_HELPER, "wait", path.string()});
  std::string ready = waiter.line();
  ASSERT_TRUE(ready.starts_with("ready ")) << ready;
  // "ready 12" cut at 6 leaves "12".
  std::uint64_t waited_from = std::stoull(ready.substr(6));
  // Read after "ready", when the waiter's own list is already saved, so the tool's draft is the
  // one write still to come.
  std::uint64_t revision = saved().revision;

  std::string list = saved().lists.at(0).id;
  std::string answer = tool_answer(
      R"({"op":"publish_draft","draft":{"id":"draft-from-b","listId":")" + list +
      R"(","title":"From B","description":"","transcript":"","due":"2026-01-02T09:00","repeat":"none",)"
      R"("alarm":"on","manualDue":true,"manualDescription":true,"manualRepeat":true,"manualAlarm":true}})");
  // Taken once the tool has exited, so the one second below measures the wake-up and not the
  // tool's run.
  auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(answer.starts_with("{")) << answer;

  std::string woke = waiter.line();
  EXPECT_LT(std::chrono::steady_clock::now() - written, 1s);
  ASSERT_TRUE(woke.starts_with("revision ")) << woke;
  // "revision " is nine characters long; the number after it must have moved past the one waited
  // from.
  EXPECT_GT(std::stoull(woke.substr(9)), waited_from);
  EXPECT_EQ(waiter.wait(), 0);

  workspace::Workspace file = saved();
  EXPECT_EQ(file.revision, revision + 1) << "the change was written once";
  std::vector<std::string> names;
  for (const auto& l : file.lists) names.push_back(l.document().value()->list_metadata().value()->name);
  EXPECT_THAT(names, ::testing::Contains("Waiter")) << "A's change was kept";
  auto tasks = document::tasks(*file.lists.at(0).document().value());
  ASSERT_TRUE(tasks);
  EXPECT_TRUE(std::ranges::any_of(*tasks, [](const Task& t) { return t.draft.title == "From B"; }))
      << "B's draft was published";
}

TEST_F(Processes, EightWritersLoseNothing) {
  constexpr int kWriters = 8;
  constexpr int kChanges = 200;
  // All rename the one list: a lost update shows in the revision count.
  const std::string list = saved().lists.at(0).id;
  std::uint64_t start = saved().revision;
  std::vector<std::unique_ptr<Child>> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.push_back(std::make_unique<Child>(std::vector<std::string>{
        ORVEL_RUNTIME_HELPER, "changes", path.string(), list, std::to_string(kChanges), "P" + std::to_string(i)}));
  // While they write, every state of the file loads.
  int reads = 0;
  // Reads for two seconds alongside the writers; a file replaced in pieces would sooner or later
  // fail to load.
  for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until; ++reads) {
    auto text = read_file(path);
    ASSERT_TRUE(text);
    ASSERT_TRUE(workspace::Workspace::load(std::string_view(*text))) << "a torn file after " << reads << " reads";
  }
  for (auto& w : writers) {
    // The helper prints in this mode only when a request fails, so line() blocks until the writer
    // ends and then gives "".
    std::string failed = w->line();
    EXPECT_EQ(failed, "");
    EXPECT_EQ(w->wait(), 0);
  }
  workspace::Workspace file = saved();
  // 8 writers with 200 changes each add 1600, so a start of 5 must end at 1605.
  EXPECT_EQ(file.revision, start + kWriters * kChanges) << "every change is in the file";
  // Each writer counts from 0 to 199 in order, so whichever wrote last overall left a name such as
  // "P3 199".
  std::string last = ok(R"({"op":"snapshot"})")["lists"][0]["name"];
  EXPECT_TRUE(last.ends_with(" " + std::to_string(kChanges - 1))) << last << " is not a writer's last change";
}

TEST_F(Processes, AKilledTransactionLosesOnlyItself) {
  for (const char* name : {"One", "Two", "Three"})
    ok(std::string(R"({"op":"create_list","name":")") + name + R"(","colour":"#0f936a"})");
  auto before = read_file(path);
  {
    Child holder({ORVEL_RUNTIME_HELPER, "hold", path.string()});
    // Printed from inside the transaction, so the kill is certain to land while it is open.
    ASSERT_EQ(holder.line(), "held");
    holder.kill9();
    holder.wait();
  }
  // Compared byte for byte, so even a rewrite with the same meaning would show.
  EXPECT_EQ(read_file(path), before);
  // The lock died with the process: the next change goes through.
  auto answer = ok(R"({"op":"create_list","name":"Four","colour":"#0f936a"})");
  std::vector<std::string> names;
  for (const auto& list : answer["lists"]) names.push_back(list["name"]);
  EXPECT_THAT(names, ::testing::IsSupersetOf({"One", "Two", "Three", "Four"}));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("Never saved")));
}

TEST_F(Processes, TheToolAnswersOneLineEitherWay) {
  std::string state = tool_answer(R"({"op":"native_state"})");
  auto parsed = json::parse(state);
  ASSERT_TRUE(parsed) << state;
  EXPECT_TRUE(parsed->contains("runtimeRevision"));
  // A refusal is also one line of JSON, a plain string, and tool_answer expects exit status 0 for
  // it too.
  EXPECT_EQ(tool_answer(R"({"op":"nope"})"), R"("The app sent an invalid command.")");

  // "-" reads a request too large for one argument from standard input.
  std::string big = R"({"op":"snapshot"})" + std::string(600000, ' ');
  fs::path request = dir / "request.json";
  testing_support::write_file(request, big);
  // The shell is there for the redirection. The single quotes guard spaces in the paths but would
  // break on a quote within one.
  Child piped({"/bin/sh", "-c", std::string(ORVEL_RUNTIME_TOOL) + " '" + path.string() + "' - < '" + request.string() + "'"});
  std::string answer = piped.line();
  EXPECT_EQ(piped.wait(), 0);
  ASSERT_TRUE(json::parse(answer)) << answer.substr(0, 200);
  EXPECT_TRUE(json::parse(answer)->contains("lists"));
}

}  // namespace
}  // namespace orvel::runtime
