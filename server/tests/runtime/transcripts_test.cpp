// The golden transcripts of the account commands, replayed through the
// runtime against the loopback server: every prepared request reaches the
// server as the transcript has it (method, path, bearer token, JSON body),
// and every command answered on the device sends nothing and answers the
// transcript's answer or sentence.
//
// The transcripts are written for the production server; a command that
// goes out is replayed on the local environment instead (the workspace, its
// identity, bindings and the links it keeps, and an "environment" of the
// command), which changes neither paths nor bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/sharing.h"
#include "account/state.h"
#include "runtime/runtime.h"
#include "server/tests/loopback.h"
#include "base/state.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::loopback {
namespace {

using namespace std::chrono_literals;
using json::Value;
namespace fs = std::filesystem;

struct Line {
  std::string where;
  Value recorded;
};

std::vector<Line> transcripts() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(ORVEL_TRANSCRIPTS))
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  std::ranges::sort(files);
  std::vector<Line> lines;
  for (const auto& file : files) {
    std::ifstream in(file);
    int number = 0;
    for (std::string text; std::getline(in, text);) {
      ++number;
      auto value = json::parse(text);
      EXPECT_TRUE(value) << file << ":" << number;
      if (value) lines.push_back({file.filename().string() + ":" + std::to_string(number), std::move(*value)});
    }
  }
  return lines;
}

void make_local(account::AccountState& account) {
  if (account.identity) account.identity->environment = Environment::local;
  for (auto& [id, link] : account.links) link.environment = Environment::local;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A workspace file holding the transcript's state before the command. A
// saved workspace holds at least one list; a local one changes no request.
Result<void> write_before(const fs::path& path, const Value& before, bool local) {
  auto made = workspace::Workspace::with_initial_list("UTC", "Inbox");
  if (!made) return pass(made);
  workspace::Workspace& w = *made;
  // Links kept in the account state name their server too.
  std::string account_text = before["account"].dump();
  if (local)
    account_text = replace_all(account_text, std::string(sharing::origin_text(Environment::production)),
                       std::string(sharing::origin_text(Environment::local)));
  auto account = account::read_account_state(account_text);
  if (!account) return pass(account);
  w.account = std::move(*account);
  w.environment = before["environment"] == "local" ? Environment::local : Environment::production;
  if (local) {
    w.environment = Environment::local;
    make_local(w.account);
  }
  w.revision = before["revision"].get<std::uint64_t>();
  auto text = w.save();
  if (!text) return pass(text);
  return state::write_private(path.string(), *text);
}

std::optional<std::string> header(const Value& entry, std::string_view name) {
  for (const auto& pair : entry["headers"])
    if (pair[0] == name) return pair[1].get<std::string>();
  return std::nullopt;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(Transcripts, ReplayedThroughTheRuntimeSendTheRecordedRequests) {
  Loopback server;
  const fs::path folder = fs::temp_directory_path() / ("orvel-transcripts-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  auto lines = transcripts();
  ASSERT_FALSE(lines.empty());
  std::size_t sent = 0;
  int n = 0;
  for (const auto& [where, line] : lines) {
    SCOPED_TRACE(where);
    const bool goes_out = line.contains("request");
    // A workspace of its own for each line: every hub keeps its own cache.
    const fs::path path = folder / std::to_string(n++) / "workspace.json";
    fs::create_directories(path.parent_path());
    auto written = write_before(path, line["before"], goes_out);
    ASSERT_TRUE(written) << written.error();
    std::string command = line["command"];
    if (goes_out) command = replace_all(command, R"("environment":"production")", R"("environment":"local")");

    const std::size_t logged = server.log().size();
    auto answer = runtime::execute(path, command, line["now"].get<std::int64_t>());
    if (!goes_out) {
      if (line.contains("error")) {
        ASSERT_FALSE(answer) << answer->dump();
        // What is no JSON object never reaches the account code: the
        // runtime refuses it as the last kind of request it tries.
        auto parsed = json::parse(command, {.keep_last_duplicate = true});
        EXPECT_EQ(answer.error(), parsed && parsed->is_object() ? line["error"].get<std::string>()
                                                                : "The app sent an invalid command.");
      } else {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, line["answer"]);
      }
      EXPECT_EQ(server.log().size(), logged) << "answered on the device, nothing is sent";
      continue;
    }

    // Usage events leave in the background.
    ASSERT_TRUE(eventually([&] { return server.log().size() > logged; }, 10s))
        << "nothing was sent: " << (answer ? answer->dump() : answer.error());
    ++sent;
    const Value entry = server.log()[logged];
    const Value& want = line["request"];
    EXPECT_EQ(entry["method"], want["method"]);
    EXPECT_EQ(entry["path"], want["path"]);
    auto bearer = header(entry, "Authorization");
    if (want["bearer"].is_null()) {
      EXPECT_FALSE(bearer) << "no token on " << want["path"];
    } else {
      EXPECT_EQ(bearer, "Bearer " + want["bearer"].get<std::string>());
    }
    if (want["body"].is_null()) {
      EXPECT_FALSE(entry.contains("body") || entry.contains("bodyBytes")) << entry.dump();
      EXPECT_FALSE(header(entry, "Content-Type"));
    } else {
      ASSERT_TRUE(entry.contains("body")) << entry.dump();
      EXPECT_EQ(json::parse(entry["body"].get<std::string>()).value_or(Value()), want["body"]);
    }
  }
  EXPECT_GT(sent, 0u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace orvel::loopback
