// An assistant approved once in the app reads and changes the person's
// lists, and its changes reach the devices: the protocol's own client
// library against the real server, the approval made by a workspace.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include "entry/parse.h"
#include "server/tests/assistant_flow.h"
#include "server/tests/browser.h"
#include "server/tests/runtime/device.h"

namespace orvel::loopback {
namespace {

constexpr std::string_view kEmail = "person@example.com";

// A program with its standard input and output as pipes, read a line at a
// time.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Child() {
    std::fclose(to_);
    std::fclose(from_);
    if (pid_) ::waitpid(pid_, nullptr, 0);
  }
  void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
  }
  // The next line as JSON; null when the program ended first.
  json::Value hear() {
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line += static_cast<char>(c);
    auto value = json::parse(line);
    return value ? *value : json::Value();
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// The task of that title on the device, as its snapshot shows it.
json::Value task_titled(const Device& device, const std::string& title) {
  for (const auto& task : device.run({{"op", "snapshot"}}).value("tasks", Value::array()))
    if (task.value("title", "") == title) return task;
  return nullptr;
}

void sign_up(Browser& browser) {
  browser.get("/sign-up");
  ASSERT_EQ(browser.post("/sign-up", {{"email", std::string(kEmail)}, {"password", "correct horse battery"}}).status, 303);
}

// The app's side of the approval: the request inspected and allowed.
void approve_in_app(const Device& device, const std::string& code, const std::string& name) {
  Value preview = device.run({{"op", "mcp_inspect"}, {"code", code}});
  EXPECT_EQ(preview["clientName"], name);
  EXPECT_EQ(preview["scope"], "lists:manage");
  EXPECT_EQ(preview["status"], "pending");
  EXPECT_EQ(device.run({{"op", "mcp_approve"}, {"code", code}}), (Value{{"approved", true}}));
}

TEST(Assistant, AProtocolClientApprovedInTheAppAddsATaskThatReachesTheDevice) {
  Loopback server;
  Browser person;
  sign_up(person);
  Device laptop("laptop");
  laptop.connect(server, std::string(kEmail));
  std::string list = laptop.create_list("Groceries");
  laptop.run({{"op", "sync"}});

  std::int64_t started = unix_now();
  Child assistant({"node", ORVEL_SOURCE_DIR "/server/tests/assistant/client.mjs", std::string(kOrigin),
                   std::string(kCallback)});
  std::string authorize = assistant.hear().value("authorize", "");
  ASSERT_TRUE(authorize.starts_with(std::string(kOrigin) + "/authorize?")) << authorize;
  std::string code = approval_code(person.get(authorize.substr(kOrigin.size())));
  ASSERT_EQ(code.size(), 43u);
  approve_in_app(laptop, code, "Scripted Assistant");
  std::string back = finish(person, code);
  ASSERT_TRUE(back.starts_with(std::string(kCallback) + "?code=")) << back;
  assistant.say(back);

  Value done = assistant.hear();
  ASSERT_TRUE(done.is_object()) << "the assistant stopped";
  EXPECT_EQ(assistant.wait(), 0);
  EXPECT_EQ(done["scope"], "lists:manage");
  EXPECT_EQ(done["tools"], (Value::array({"list_lists", "list_tasks", "search_tasks", "add_task", "complete_task",
                                         "reopen_task", "rename_task", "reschedule_task", "pin_task", "delete_task",
                                         "add_note"})));
  EXPECT_NE(done["lists"].dump().find("{\"id\":\"" + list + "\",\"name\":\"Groceries\",\"openTasks\":0}"),
            std::string::npos)
      << done["lists"].dump();

  std::int64_t ended = unix_now();
  laptop.run({{"op", "sync"}});
  Value task = task_titled(laptop, "Buy milk");
  ASSERT_TRUE(task.is_object()) << laptop.run({{"op", "snapshot"}}).dump();
  EXPECT_EQ(task["listId"], list);
  EXPECT_EQ(task["timezone"], "UTC");
  // The server read the line at some moment of the run, and a day may have
  // begun during it: "tomorrow" is the one of its start or of its end.
  std::vector<std::int64_t> due_at;
  for (std::int64_t at : {started, ended}) {
    auto parsed = parse::parse_entry_with_defaults("Buy milk tomorrow at 9am", at, "UTC", AlarmMode::on, Repeat::none);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->due_at % 86400, 9 * 3600) << "9am in the list's zone";
    EXPECT_GT(parsed->due_at, at);
    EXPECT_LE(parsed->due_at, at + 2 * 86400);
    due_at.push_back(parsed->due_at * 1000);  // the page's times are in milliseconds
  }
  ASSERT_TRUE(task["due"].is_number_integer()) << task.dump();
  EXPECT_TRUE(task["due"] == due_at[0] || task["due"] == due_at[1])
      << task["due"].dump() << " is neither " << due_at[0] << " nor " << due_at[1];
}

// The token of an assistant the person approved on `device`.
std::string approved_assistant(const net::Client& http, Browser& person, const Device& device) {
  std::string client = register_assistant(http);
  std::string code = approval_code(person.get(authorize_path(client)));
  approve_in_app(device, code, "Test Assistant");
  auto answer = exchange_code(http, client, query_value(finish(person, code), "code"));
  EXPECT_EQ(answer.status, 200) << answer.body.value_or("");
  auto body = json::parse(answer.body.value_or(""));
  return body ? (*body)["access_token"].get<std::string>() : std::string();
}

TEST(Assistant, ItsChangeAndTwoDevicesChangesOfOneListAllSurvive) {
  Loopback server;
  auto http = std::move(*net::Client::make({}));
  Browser person;
  sign_up(person);
  Device laptop("laptop");
  Device desktop("desktop");
  laptop.connect(server, std::string(kEmail));
  desktop.connect(server, std::string(kEmail));
  std::string list = laptop.create_list("Groceries");
  laptop.run({{"op", "sync"}});
  desktop.run({{"op", "sync"}});
  ASSERT_EQ(desktop.list_name(list), "Groceries");
  std::string token = approved_assistant(*http, person, laptop);
  std::string session = open_session(token);

  // All three from the same copy, before any of them syncs.
  laptop.run({{"op", "entry"}, {"text", "Laptop task"}, {"list_id", list}});
  desktop.run({{"op", "update_list"}, {"list_id", list}, {"name", "Market"}});
  Call added = call_tool(token, session, "add_task", {{"list_id", list}, {"text", "Buy milk"}});
  ASSERT_EQ(added.body["result"]["isError"], false) << added.body.dump();
  laptop.run({{"op", "sync"}});
  desktop.run({{"op", "sync"}});
  laptop.run({{"op", "sync"}});

  for (const Device* device : {&laptop, &desktop}) {
    EXPECT_EQ(device->list_name(list), "Market");
    for (const char* title : {"Laptop task", "Buy milk"}) {
      Value task = task_titled(*device, title);
      ASSERT_TRUE(task.is_object()) << title;
      EXPECT_EQ(task["listId"], list);
    }
  }
  std::string seen = call_tool(token, session, "list_tasks", {{"list_id", list}, {"filter", "open"}}, 3).body.dump();
  EXPECT_NE(seen.find("Laptop task"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Buy milk"), std::string::npos) << seen;
}

}  // namespace
}  // namespace orvel::loopback
