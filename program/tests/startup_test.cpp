/*
 * Checks start-up at two depths. The ReadArguments and Start tests call read_arguments and start
 * in this process, with lambdas in place of the roads that execute requests or run a window, while
 * the Program tests mostly fork the built binary and read back its output. Both work on a
 * temporary workspace and the queue folder beside it. A test that holds the claim plays the
 * running instance, so a start must hand over or do without the lock, and a claim that succeeds
 * afterwards shows that the lock was released.
 */
#include "program/startup.h"
#include "program/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/tests/support.h"
#include "records/calendar.h"
#include "engine/engine.h"
#include "runtime/runtime.h"
#include "base/fail.h"

namespace orvel::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using testing::Environment;
using testing::TempDir;

constexpr std::string_view usage =
    "Use orvel-desktop [--add TEXT | --quick-add | --url URL | --export FILE | --import FILE | --background | --quit].";
constexpr std::string_view link_refused = "Open the link from Orvel, or ask the sender to send it again.";
constexpr std::string_view bad_text = "Enter task text of at most 16,384 bytes, without control characters.";
constexpr std::string_view encoding = "Command-line arguments must be valid UTF-8.";
// Twenty digits, a hyphen, then a version 4 UUID: the third group starts with 4 and the fourth
// with 8, 9, a or b.
const std::string queue_name_pattern = "[0-9]{20}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json";

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  // A missing folder counts as empty, so a check that nothing is queued holds whether or not the
  // folder was ever made.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  // Directory order is unspecified. Queue names start with a fixed number of digits, so sorting
  // them as text also sorts them by that number.
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The one queue file in `folder`, checked for its name and id.
boundary::Activation only_queued(const fs::path& folder) {
  auto files = files_in(folder);
  EXPECT_EQ(files.size(), 1u);
  // A function that returns a value cannot use ASSERT. The EXPECT above has already failed the
  // test, so the default returned here cannot turn it into a pass.
  if (files.size() != 1) return {};
  const std::string name = files[0].filename().string();
  EXPECT_THAT(name, MatchesRegex(queue_name_pattern));
  auto queued = instance::read_queued(read_file(files[0]));
  EXPECT_TRUE(queued.has_value());
  if (!queued) return {};
  // The 20 digits and their hyphen take positions 0 to 20, so the id starts at 21 and has the 36
  // characters of a UUID.
  EXPECT_EQ(name.substr(21, 36), queued->id);
  EXPECT_EQ(read_file(files[0]), queued->to_json());  // exactly the compact form
  return queued->activation;
}

TEST(ReadArguments, EachFormOfTheCommandLine) {
  using boundary::Activation;
  // A string_view in expected means refusal with that sentence. Several rows fix the order of the
  // checks: invalid UTF-8 is reported even where the number of arguments is wrong too, and a
  // single argument that is no known option is read as a link, so a lone --add or --HELP gets the
  // link sentence and not the usage.
  struct Case {
    std::vector<std::string> args;
    std::variant<std::monostate, PrintHelp, PrintVersion, Activation, FileTransfer, Background, std::string_view>
        expected;
  } cases[] = {
      {{"--background"}, Background{}},
      {{"--quit"}, Activation{boundary::Quit{}}},
      {{"--background", "x"}, usage},
      {{"--quit", "--background"}, usage},
      {{}, Activation{boundary::Focus{}}},
      {{"--help"}, PrintHelp{}},
      {{"--version"}, PrintVersion{}},
      {{"--quick-add"}, Activation{boundary::QuickAdd{}}},
      {{"--add", " Buy milk "}, Activation{boundary::Add{" Buy milk "}}},
      {{"--url", "orvel://account"}, Activation{boundary::Account{}}},
      {{"orvel://join#x"}, Activation{boundary::Join{"orvel://join#x"}}},
      {{"--add", " "}, bad_text},
      {{"--add"}, link_refused},
      {{"--url"}, link_refused},
      {{"--HELP"}, link_refused},
      {{"--url", "https://example.com/"}, link_refused},
      {{"--add", "x", "y"}, usage},
      {{"--quick-add", "x"}, usage},
      {{"--help", "x"}, usage},
      {{"--version", "--help"}, usage},
      {{"orvel://account", "orvel://account"}, usage},
      {{"a", "b", "c"}, usage},
      {{"--help", "\xff"}, encoding},
      {{"\xc3"}, encoding},
      {{"--add", "x", "\xed\xa0\x80"}, encoding},
      {{"--export", "lists.ics"}, FileTransfer{FileTransfer::Direction::out, "lists.ics"}},
      {{"--import", "/tmp/b a.csv"}, FileTransfer{FileTransfer::Direction::in, "/tmp/b a.csv"}},
      {{"--export", ""}, usage},
      {{"--import"}, link_refused},
      {{"--export", "a.ics", "b.ics"}, usage},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets keep an empty argument visible in a failure message: the --export row with an empty
    // name shows as [--export][].
    for (const auto& a : c.args) shown += "[" + a + "]";
    auto got = read_arguments(c.args);
    // Refusals are finished here. The checks below read the parsed value, which a refusal does not
    // have.
    if (auto* sentence = std::get_if<std::string_view>(&c.expected)) {
      ASSERT_FALSE(got.has_value()) << shown;
      EXPECT_EQ(got.error(), *sentence) << shown;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << shown << ": " << got.error();
    // Comparing the two answers checks both directions: the form must appear where it is expected
    // and must not appear in any other row.
    EXPECT_EQ(std::holds_alternative<PrintHelp>(*got), std::holds_alternative<PrintHelp>(c.expected)) << shown;
    EXPECT_EQ(std::holds_alternative<PrintVersion>(*got), std::holds_alternative<PrintVersion>(c.expected)) << shown;
    EXPECT_EQ(std::holds_alternative<Background>(*got), std::holds_alternative<Background>(c.expected)) << shown;
    if (auto* activation = std::get_if<Activation>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<Activation>(*got)) << shown;
      EXPECT_EQ(std::get<Activation>(*got), *activation) << shown;
    }
    if (auto* file = std::get_if<FileTransfer>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<FileTransfer>(*got)) << shown;
      EXPECT_EQ(std::get<FileTransfer>(*got), *file) << shown;
    }
  }
}

// Start-up in this process, with the runtime and the window replaced.
class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing ORVEL_LOCALE and LANG keeps those two settings of the machine out of the English
    // sentences compared below.
    env.set("ORVEL_CLIENT_FILE", ws.string()).set("ORVEL_LOCALE", std::nullopt).set("LANG", std::nullopt);
  }

  int run(std::vector<std::string> args) {
    // Both streams are emptied first, so out and err hold the output of the latest run alone. A
    // test that needs earlier output must copy it before running again.
    out.str("");
    err.str("");
    return start(args, roads, out, err);
  }

  // The members below build their paths from dir, so it has to be declared before them.
  TempDir dir;
  fs::path ws = dir / "data/ws.json";
  fs::path queue = dir / "data/ws.entries";
  Environment env;
  // Starts without replacements. A test fills in the roads it needs, and a road left unset is
  // itself a case, as when an add finds no runtime.
  Roads roads;
  std::ostringstream out, err;
};

TEST_F(Start, HeadlessAddSendsTheZoneThenTheEntry) {
  std::vector<std::vector<json::Value>> calls;
  roads.execute = [&](const fs::path& workspace, std::span<const json::Value> requests)
      -> Result<std::vector<json::Value>> {
    EXPECT_EQ(workspace, ws);
    // The span only refers to the caller's requests, so they are copied to be inspected after the
    // call has returned.
    calls.emplace_back(requests.begin(), requests.end());
    // One empty answer for each request, so the fake reply has as many answers as were asked for.
    return std::vector<json::Value>(requests.size(), json::Value::object());
  };
  roads.run = [](Running&&) -> int {
    ADD_FAILURE() << "a headless entry opens no window";
    // Any status but 0 would do: it makes the status check fail as well if a window is opened.
    return 9;
  };
  ASSERT_EQ(run({"--add", "Buy milk tomorrow at 9am"}), 0) << err.str();
  ASSERT_EQ(run({"--add", "Buy milk tomorrow at 9am"}), 0) << err.str();
  EXPECT_EQ(out.str() + err.str(), "");
  ASSERT_EQ(calls.size(), 2u);  // one transaction per entry
  for (const auto& sent : calls) {
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["op"], "timezone");
    EXPECT_TRUE(sent[0]["timezone"].is_string());
    EXPECT_EQ(sent[0]["answer"], "revision");  // nobody reads a snapshot here
    // Counting the members rules out extra ones: this request has op, timezone and answer, and the
    // entry adds up to four with op, text, request_id and answer.
    EXPECT_EQ(sent[0].size(), 3u);
    EXPECT_EQ(sent[1]["op"], "entry");
    EXPECT_EQ(sent[1]["text"], "Buy milk tomorrow at 9am");
    EXPECT_THAT(sent[1]["request_id"].get<std::string>(),
                MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(sent[1]["answer"], "revision");
    EXPECT_EQ(sent[1].size(), 4u);
  }
  EXPECT_NE(calls[0][1]["request_id"], calls[1][1]["request_id"]);  // a fresh id each time
  EXPECT_TRUE(files_in(queue).empty());
  // A claim answers on two levels: the outer value says that the attempt worked, the inner one
  // that the lock was free and is now held.
  auto again = instance::claim(ws);  // the claim ended with the process's work
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
}

// The runtime keeps neither request when one fails; start-up says why.
TEST_F(Start, AFailedAddSaysTheRuntimesSentence) {
  std::vector<std::string> ops;
  roads.execute = [&](const fs::path&, std::span<const json::Value> requests) -> Result<std::vector<json::Value>> {
    // Records the operations in order over all calls, so a retry or a reversed order would show in
    // the comparison below.
    for (const auto& request : requests) ops.push_back(request["op"]);
    return std::unexpected(std::string("The workspace could not be locked."));
  };
  EXPECT_EQ(run({"--add", "x"}), 1);
  EXPECT_EQ(err.str(), "Orvel: The workspace could not be locked.\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(ops, ElementsAre("timezone", "entry"));
  // A runtime that fails is not the same as one that is absent: the entry is reported as failed
  // and not queued for later.
  EXPECT_TRUE(files_in(queue).empty());
}

TEST_F(Start, WithoutTheRuntimeAnAddWaitsInTheQueue) {
  // No execute road is set, so the add ends with status 0 and leaves its activation in the queue
  // for a later start.
  ASSERT_EQ(run({"--add", "Call Sam"}), 0) << err.str();
  EXPECT_EQ(out.str() + err.str(), "");
  EXPECT_EQ(only_queued(queue), boundary::Activation{boundary::Add{"Call Sam"}});
}

TEST_F(Start, AFirstStartQueuesItsOwnActivationAndStartsHidden) {
  std::vector<bool> shown;
  roads.run = [&](Running&& running) {
    EXPECT_EQ(running.workspace, ws);
    shown.push_back(running.show_main);
    return 0;
  };
  ASSERT_EQ(run({"--quick-add"}), 0);
  // The replaced run road consumes nothing, so the activation is still in the queue here. It is
  // removed next so that the plain start can be seen to queue nothing itself.
  EXPECT_EQ(only_queued(queue), boundary::Activation{boundary::QuickAdd{}});
  fs::remove_all(queue);
  ASSERT_EQ(run({}), 0);
  EXPECT_TRUE(files_in(queue).empty());
  EXPECT_THAT(shown, ElementsAre(false, true));
}

TEST_F(Start, InTheBackgroundAFirstStartRunsHiddenAndASecondDoesNothing) {
  std::vector<bool> shown;
  roads.run = [&](Running&& running) {
    shown.push_back(running.show_main);
    return 0;
  };
  ASSERT_EQ(run({"--background"}), 0) << err.str();
  EXPECT_THAT(shown, ElementsAre(false));
  EXPECT_TRUE(files_in(queue).empty());  // nothing to present: no window opens

  // Holding the claim to the end of the test plays the running instance. The list of shown values
  // must not grow after this, which proves that the second start never reached the run road.
  auto held = instance::claim(ws);
  ASSERT_TRUE(held.has_value() && held->has_value());
  ASSERT_EQ(run({"--background"}), 0) << err.str();
  EXPECT_THAT(shown, ElementsAre(false));
  EXPECT_TRUE(files_in(queue).empty());
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST_F(Start, QuitIsHandedToTheRunningInstanceAndIsNothingWithoutOne) {
  roads.run = [](Running&&) -> int {
    ADD_FAILURE() << "a quit starts nothing";
    return 9;
  };
  ASSERT_EQ(run({"--quit"}), 0) << err.str();
  EXPECT_TRUE(files_in(queue).empty());
  // This claim does two jobs: it shows that the first quit released the lock and, staying in
  // scope, it is the running instance to which the next quit is handed.
  auto again = instance::claim(ws);  // the lock was let go
  ASSERT_TRUE(again.has_value() && again->has_value());

  ASSERT_EQ(run({"--quit"}), 0) << err.str();
  EXPECT_EQ(only_queued(queue), boundary::Activation{boundary::Quit{}});
  EXPECT_EQ(out.str() + err.str(), "");
}

// A `--quit` queued for an instance that was already ending is not
// delivered to the start after it, windowed or in the background.
TEST_F(Start, AQuitQueuedBeforeTheStartDoesNotEndIt) {
  struct Case {
    std::vector<std::string> args;
    std::vector<boundary::Activation> queued;  // what the started instance finds
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--background"}, {}},
      {{"--quick-add"}, {boundary::Activation{boundary::QuickAdd{}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "a plain start" : c.args[0]);
    {
      // Plays the instance that is ending. The claim is released at the end of this block, while
      // the quit queued for it stays behind for the next start to find.
      auto ending = instance::claim(ws);
      ASSERT_TRUE(ending.has_value() && ending->has_value());
      ASSERT_EQ(run({"--quit"}), 0) << err.str();
      ASSERT_EQ(only_queued(queue), boundary::Activation{boundary::Quit{}});
    }
    // An empty optional means that the run road was never called, which differs from an instance
    // that started and found an empty queue.
    std::optional<std::vector<boundary::Activation>> found;
    roads.run = [&](Running&&) {
      found.emplace();
      // The queue is read inside the run road, at the point where a started instance takes over.
      // The old quit must be gone by then, while the start's own quick-add must still be there.
      for (const auto& file : files_in(queue)) {
        auto queued = instance::read_queued(read_file(file));
        EXPECT_TRUE(queued.has_value());
        if (queued) found->push_back(queued->activation);
      }
      return 0;
    };
    ASSERT_EQ(run(c.args), 0) << err.str();
    ASSERT_TRUE(found.has_value()) << "the instance never started";
    EXPECT_EQ(*found, c.queued);
    // Clears the quick-add that nothing consumed, since only_queued accepts exactly one file in
    // the next round.
    fs::remove_all(queue);
  }
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST_F(Start, WithoutAWindowAFirstStartSaysSo) {
  // No run road is set, so the start gets as far as the claim and then has nothing to run.
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(err.str(), "Orvel: This build of Orvel has no application window yet.\n");
  auto again = instance::claim(ws);  // the lock was let go
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
}

TEST_F(Start, ASecondStartHandsOver) {
  auto held = instance::claim(ws);
  ASSERT_TRUE(held.has_value() && held->has_value());
  roads.run = [](Running&&) -> int {
    ADD_FAILURE() << "a second start runs nothing";
    return 9;
  };
  ASSERT_EQ(run({}), 0);
  EXPECT_EQ(out.str() + err.str(), "");
  // A plain start has no text or link to pass on, so what it hands over is a request for focus.
  EXPECT_EQ(only_queued(queue), boundary::Activation{boundary::Focus{}});
}

TEST_F(Start, HelpNeedsNoWorkspacePathButEverythingElseDoes) {
  // Kept so that the process can return. The tests after this one would otherwise run from a
  // folder that no longer exists.
  const fs::path here = fs::current_path();
  fs::create_directory(dir / "gone");
  fs::current_path(dir / "gone");
  fs::remove(dir / "gone");
  // A relative workspace path needs the current directory to be resolved, and that directory has
  // just been removed. Help must not get as far as asking for it.
  env.set("ORVEL_CLIENT_FILE", "relative.json").set("ORVEL_LOCALE", "fr");
  int help = run({"--help"});
  std::string help_text = out.str();
  int focus = run({});
  std::string focus_error = err.str();
  // Results are gathered first and the directory is restored before any check. The help text is in
  // French, but the start-up error is expected in English under the same locale.
  fs::current_path(here);
  EXPECT_EQ(help, 0);
  EXPECT_THAT(help_text, ::testing::HasSubstr("--add publie"));
  EXPECT_EQ(focus, 1);
  EXPECT_EQ(focus_error, "Orvel: The current directory is unavailable.\n");
}

// ---- The real program ----

struct Outcome {
  int status;
  std::string out, err;
};

// Runs the binary in a child process with exactly the environment given, nothing inherited from
// the test. Output goes to files, so a long text cannot block the child as a full pipe would. If
// the program cannot be executed, the child leaves through _exit with 127, without running the
// test program's own exit handlers.
Outcome run_program(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                    const TempDir& dir, const char* binary = ORVEL_DESKTOP_BINARY) {
  const fs::path out = dir / "stdout", err = dir / "stderr";
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // execve takes pointers to non-const characters but does not write through them. They point
    // into args, which outlives the call.
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& v : environment) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    ::execve(binary, argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has ended by now, so both files are complete. A child killed by a signal has no exit
  // status and is reported as -1, which no expected status matches.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

class Program : public ::testing::Test {
 protected:
  Outcome run(const std::vector<std::string>& args, std::vector<std::string> extra = {}) {
    // The home folder lies inside the temporary one, and no locale or display is passed unless a
    // test adds it through extra.
    std::vector<std::string> environment = {"ORVEL_CLIENT_FILE=" + ws.string(), "HOME=" + dir.path().string()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return run_program(args, environment, dir);
  }

  TempDir dir;
  fs::path ws = dir / "data/ws.json";
  fs::path queue = dir / "data/ws.entries";
};

TEST_F(Program, PrintsHelpInTheChosenLanguageAndItsVersion) {
  struct Case {
    // A whole NAME=value setting, handed to the child as it stands. The cases reach the language
    // through LANG, ORVEL_LOCALE and LC_ALL.
    std::string locale;
    std::string_view line;
    std::string_view transfer;
    std::string_view background;
  } cases[] = {
      {"LANG=en_US.UTF-8", "--add publishes a trusted CLI entry. Incoming URLs open a draft or invitation for review.",
       "--export FILE writes every list to FILE (.ics, .csv or a .json backup); --import FILE shows what FILE holds "
       "and adds its tasks.",
       "--background starts Orvel for its reminders without a window; --quit ends the running Orvel."},
      {"ORVEL_LOCALE=de",
       "--add veröffentlicht einen vertrauenswürdigen Eintrag aus der Befehlszeile. Eingehende URLs öffnen einen "
       "Entwurf oder eine Einladung zur Prüfung.",
       "--export DATEI schreibt alle Listen in DATEI (.ics, .csv oder eine .json-Sicherung); --import DATEI zeigt, "
       "was DATEI enthält, und fügt die Aufgaben hinzu.",
       "--background startet Orvel für seine Erinnerungen ohne Fenster; --quit beendet das laufende Orvel."},
      {"LC_ALL=fr_FR.UTF-8",
       "--add publie une saisie provenant d’une ligne de commande fiable. Les URL reçues ouvrent un brouillon ou "
       "une invitation à vérifier.",
       "--export FICHIER écrit toutes les listes dans FICHIER (.ics, .csv ou une sauvegarde .json) ; --import "
       "FICHIER montre ce que contient FICHIER et ajoute ses tâches.",
       "--background démarre Orvel pour ses rappels, sans fenêtre ; --quit arrête l’Orvel en cours d’exécution."},
      {"ORVEL_LOCALE=zh-Hans", "--add 发布来自可信命令行的输入。收到的网址会打开草稿或邀请，供你查看确认。",
       "--export 文件 将所有列表写入该文件（.ics、.csv 或 .json 备份）；--import 文件 显示文件的内容并添加其中的任务。",
       "--background 不打开窗口即启动 Orvel 以显示提醒；--quit 退出正在运行的 Orvel。"},
  };
  for (const auto& c : cases) {
    Outcome got = run({"--help"}, {c.locale});
    EXPECT_EQ(got.status, 0) << c.locale;
    EXPECT_EQ(got.out,
              "Orvel\norvel-desktop [--add TEXT | --quick-add | --url URL | --export FILE | --import FILE | "
              "--background | --quit]\n" +
                  std::string(c.line) + "\n" + std::string(c.transfer) + "\n" + std::string(c.background) + "\n");
    EXPECT_EQ(got.err, "");
  }
  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Orvel 0.2.1\n");
  // Neither command may create the folder that holds the workspace.
  EXPECT_FALSE(fs::exists(dir / "data"));  // printing touches no file
}

TEST_F(Program, ReportsEachStartUpFailureOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string_view sentence;
  } cases[] = {
      {{"--add", "x", "y"}, usage},
      {{"--quick-add", "now"}, usage},
      {{"--version", "x"}, usage},
      {{"one", "two", "three"}, usage},
      {{"--add"}, link_refused},
      {{"--url", "https://example.com/"}, link_refused},
      {{"--help", "caf\xe9"}, encoding},
      {{"--add", "\t"}, bad_text},
      {{"--add", "a\x1b[31m"}, bad_text},
  };
  // Each sentence goes to standard error with its prefix and a line break, and standard output
  // stays empty, so a script can tell the two apart.
  for (const auto& c : cases) {
    Outcome got = run(c.args);
    EXPECT_EQ(got.status, 1) << c.args[0];
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Orvel: " + std::string(c.sentence) + "\n") << c.args[0];
  }
  EXPECT_FALSE(fs::exists(queue));  // refused before the claim: nothing queued
}

TEST_F(Program, HandsItsActivationToTheRunningInstance) {
  auto held = instance::claim(ws);
  ASSERT_TRUE(held.has_value() && held->has_value());
  Outcome quick = run({"--quick-add"});
  EXPECT_EQ(quick.status, 0);
  EXPECT_EQ(quick.out + quick.err, "");
  EXPECT_EQ(only_queued(queue), boundary::Activation{boundary::QuickAdd{}});
  auto files = files_in(queue);
  EXPECT_THAT(read_file(files[0]), MatchesRegex(R"(\{"id":"[-0-9a-f]{36}","activation":\{"kind":"quick_add"\}\})"));
  // only_queued accepts exactly one file, so the first activation has to go before the second is
  // queued.
  fs::remove(files[0]);

  Outcome link = run({"orvel://add?text=Water+the+plants"});
  EXPECT_EQ(link.status, 0);
  // The plus signs of the link have become spaces, and a link gives an Entry where the command
  // line's --add gives an Add. The extra parentheses keep the comma inside the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(only_queued(queue), (boundary::Activation{boundary::Entry{"Water the plants", std::nullopt}}));
}

TEST_F(Program, AFullQueueRefusesTheNextActivation) {
  auto held = instance::claim(ws);
  ASSERT_TRUE(held.has_value() && held->has_value());
  ASSERT_TRUE(instance::private_directory(queue).has_value());
  // These files hold no valid entry and their names do not follow the queue's pattern, yet they
  // count towards the limit: 256 are present, so the next one is refused.
  for (int i = 0; i < 256; ++i) std::ofstream(queue / ("queued-" + std::to_string(i) + ".json")) << "{}";
  Outcome got = run({"--quick-add"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "Orvel: The task-entry queue is full. Open Orvel to process its pending entries.\n");
  EXPECT_EQ(files_in(queue).size(), 256u);
}

// The tasks called `title` in a snapshot answer.
std::vector<json::Value> tasks_titled(const json::Value& snapshot, std::string_view title) {
  // Holds copies, so the tasks found stay valid when the snapshot they came from is replaced.
  std::vector<json::Value> found;
  for (const auto& task : snapshot.at("tasks"))
    if (task.at("title") == title) found.push_back(task);
  return found;
}

// Milliseconds of 09:00 on the day after `day` in `zone`.
std::int64_t nine_the_next_morning(date::local_days day, const calendar::Zone& zone) {
  // Nine in the morning is taken as local time and turned into seconds, then milliseconds. For 1
  // January 2027 in Tokyo, nine hours ahead of UTC, it gives midnight UTC on 2 January,
  // 1798848000000. The -1 for a failed conversion matches no real due time.
  auto at = calendar::local_time(day + date::days{1} + std::chrono::hours{9}, zone, false);
  return at ? *at * 1000 : -1;
}

TEST_F(Program, AFirstAddSavesItsTaskWithoutAWindow) {
  auto zone = calendar::timezone("Asia/Tokyo");
  ASSERT_TRUE(zone) << zone.error();
  // The day is read before and after the run. If midnight in Tokyo passes in between, tomorrow
  // could mean either following day, and the check below accepts both.
  auto today = [&] { return date::floor<date::days>(zone->to_local(std::time(nullptr))); };
  const date::local_days before = today();
  Outcome got = run({"--add", "Buy milk tomorrow at 9am"}, {"TZ=Asia/Tokyo"});
  const date::local_days after = today();
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out + got.err, "");
  EXPECT_TRUE(!fs::exists(queue) || files_in(queue).empty());
  struct stat st;
  ASSERT_EQ(::stat(ws.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the owner may read and write,
  // others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_TRUE(read_file(ws).starts_with(R"({"version":5,)"));

  // The first launch's own lists and tasks are there beside the new task, due
  // tomorrow at nine in the system's zone.
  auto snapshot = runtime::execute(ws, R"({"op":"snapshot"})", 0);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_FALSE(snapshot->at("lists").empty());
  auto milk = tasks_titled(*snapshot, "Buy milk");
  ASSERT_EQ(milk.size(), 1u);
  EXPECT_GT(snapshot->at("tasks").size(), 1u);
  EXPECT_EQ(milk[0].at("timezone"), "Asia/Tokyo");
  EXPECT_THAT(milk[0].at("due").get<std::int64_t>(),
              ::testing::AnyOf(nine_the_next_morning(before, *zone), nine_the_next_morning(after, *zone)));

  // A second identical call adds a second task under a fresh request id.
  ASSERT_EQ(run({"--add", "Buy milk tomorrow at 9am"}, {"TZ=Asia/Tokyo"}).status, 0);
  snapshot = runtime::execute(ws, R"({"op":"snapshot"})", 0);
  ASSERT_TRUE(snapshot);
  milk = tasks_titled(*snapshot, "Buy milk");
  ASSERT_EQ(milk.size(), 2u);
  EXPECT_NE(milk[0].at("id"), milk[1].at("id"));
}

// An entry from a script while the program runs is saved by the script's own
// process, so it is in the workspace when that process ends; it used to wait
// in the running instance's queue, which a burst filled.
TEST_F(Program, AnAddWhileTheProgramRunsIsSavedBeforeItEnds) {
  auto held = instance::claim(ws);
  ASSERT_TRUE(held.has_value() && held->has_value());
  ASSERT_TRUE(instance::private_directory(queue).has_value());
  // With the queue full, an add that tried to queue itself would be refused. Success with the
  // count still at 256 therefore shows that it went straight to the workspace, even though another
  // holder has the claim.
  for (int i = 0; i < 256; ++i) std::ofstream(queue / ("queued-" + std::to_string(i) + ".json")) << "{}";
  Outcome got = run({"--add", "Water the plants"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out + got.err, "");
  EXPECT_EQ(files_in(queue).size(), 256u);  // nothing queued
  auto snapshot = runtime::execute(ws, R"({"op":"snapshot"})", 0);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(tasks_titled(*snapshot, "Water the plants").size(), 1u);
}

// The libraries the dynamic loader mapped during one run, from its own log.
std::string loaded_libraries(const fs::path& log_prefix) {
  std::string log;
  // The loader adds the process id to the name it is given, so the log is found by its prefix. A
  // run with several processes leaves several files, which are joined here.
  for (const auto& file : files_in(log_prefix.parent_path()))
    if (file.filename().string().starts_with(log_prefix.filename().string())) log += read_file(file);
  return log;
}

TEST_F(Program, WindowFreeCommandsLoadNoWindowLibrary) {
  const fs::path backup = dir / "lists.json";
  // The order matters: the add creates a task, the export writes the backup and the import reads
  // that same file.
  const std::vector<std::vector<std::string>> commands = {
      {"--help"}, {"--version"}, {"--add", "Buy milk"}, {"--export", backup.string()}, {"--import", backup.string()}};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // A folder for each command, so that a library loaded by one is not blamed on another.
    const fs::path logs = dir / ("loader-" + std::to_string(i));
    fs::create_directory(logs);
    Outcome got = run(commands[i], {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + (logs / "ld").string()});
    EXPECT_EQ(got.status, 0) << commands[i][0] << ": " << got.err;
    std::string log = loaded_libraries(logs / "ld");
    // The log is real: it names the C library the program runs on.
    EXPECT_THAT(log, ::testing::HasSubstr("libc.so")) << commands[i][0];
    for (std::string_view library : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libpocketsphinx",
                                     "libsphinxbase", "orvel-window", "orvel-speech-engine", "libcurl"})
      EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(library))) << commands[i][0];
  }
  // Confirms that the commands did their work: an add that ended early would also have loaded no
  // window library.
  auto snapshot = runtime::execute(ws, R"({"op":"snapshot"})", 0);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_FALSE(tasks_titled(*snapshot, "Buy milk").empty());
}

TEST_F(Program, TheRunningInstanceLoadsItsWindowsFromTheModuleBesideIt) {
  // Without a display the module is loaded, maps the window libraries and
  // says so; the lock it was given is released. (The window libraries keep
  // what they allocate until the process ends.) The speech engine is a
  // module of its own, left for the first transcription, and the network
  // library is left for the worker's first client.
  const fs::path logs = dir / "loader";
  fs::create_directory(logs);
  // The environment names no display, which is what brings about the error expected below.
  Outcome got = run({}, {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + (logs / "ld").string(), "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "Orvel: The window system is unavailable.\n");
  std::string log = loaded_libraries(logs / "ld");
  // These two must appear, which shows that the module was really loaded. Without them the
  // absences checked next would prove little.
  EXPECT_THAT(log, ::testing::HasSubstr("orvel-window.so"));
  EXPECT_THAT(log, ::testing::HasSubstr("libgtk-3"));
  for (std::string_view library : {"orvel-speech-engine", "libpocketsphinx", "libsphinxbase", "liblapack", "libcurl"})
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(library)));
  auto again = instance::claim(ws);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(again->has_value());
}

// Only the module beside the program is loaded: a bare name would be looked
// for along the library path. The loader's words go with the sentence.
TEST_F(Program, AMissingWindowModuleIsASentenceAndReleasesTheLock) {
  ASSERT_TRUE(instance::private_directory(ws.parent_path()).has_value());
  // A path with a folder reaches the loader, whose words become the detail. A bare or an empty
  // name fails with the same sentence but an empty detail.
  const struct {
    fs::path module;
    std::string detail;
  } cases[] = {
      {dir / "no-such-module.so",
       (dir / "no-such-module.so").string() + ": cannot open shared object file: No such file or directory"},
      {"orvel-window.so", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module.string());
    auto held = instance::claim(ws);
    ASSERT_TRUE(held.has_value() && held->has_value());
    // The lock moves into Running, so run_window owns it from here and has to release it when
    // loading fails. The claim below checks that while held is still in scope.
    auto ran = run_window(c.module, Running{ws, std::move(**held), true});
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().sentence,
              "Orvel's window part is missing or does not match this program. Install Orvel again.");
    EXPECT_EQ(ran.error().detail, c.detail);
    auto again = instance::claim(ws);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(again->has_value());
  }
}

// A program without its module beside it says so, then what the loader said.
TEST_F(Program, WithoutItsWindowModuleTheProgramSaysWhatTheLoaderSaid) {
  const fs::path alone = dir / "alone";
  fs::create_directory(alone);
  std::error_code linked;
  // Puts the program in a folder without the module. A hard link is not possible across file
  // systems, so the binary is copied when linking fails.
  fs::create_hard_link(ORVEL_DESKTOP_BINARY, alone / "orvel-desktop", linked);
  if (linked) fs::copy_file(ORVEL_DESKTOP_BINARY, alone / "orvel-desktop");
  // Calls run_program directly because the fixture's run starts the binary from its usual place,
  // beside its module.
  Outcome got = run_program({}, {"ORVEL_CLIENT_FILE=" + ws.string(), "HOME=" + dir.path().string()}, dir,
                            (alone / "orvel-desktop").c_str());
  EXPECT_EQ(got.status, 1);
  // The sentence carries the program's prefix. The loader's words follow on a line of their own
  // without it, naming the path beside the moved binary.
  EXPECT_EQ(got.err, "Orvel: Orvel's window part is missing or does not match this program. Install Orvel again.\n" +
                         (alone / "orvel-window.so").string() +
                         ": cannot open shared object file: No such file or directory\n");
}

}  // namespace
}  // namespace orvel::desktop
