// What the operator does: the admin commands on a data folder, and the
// release folder behind "/downloads/".
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "server/tests/client.h"

namespace orvel::loopback {
namespace {

// Runs the server's program through the shell for the admin commands and flags, and judges it by
// its exit status and its printed text. The commands meet only in the data folder they are given:
// each call of run_server is a new process, so what one adds or disables the next must find on
// disk. The downloads test instead starts a Loopback server and asks it over HTTP, first without a
// release folder and then with one.
struct Outcome {
  int status = 0;
  std::string output;
};

// orvel-server with `arguments`, `input` on its standard input; its exit
// status and everything it wrote.
Outcome run_server(const std::string& arguments, const std::string& input = "") {
  TemporaryFolder scratch("admin-input");
  std::filesystem::create_directories(scratch.path());
  // The unnamed stream closes at the end of this statement, so the input is on disk before the
  // shell opens it.
  std::ofstream(scratch.path() / "in") << input;
  // The arguments reach the shell as they are, so a caller quotes its own paths. Standard error
  // joins the same pipe, and a message is found whichever of the two it was written to.
  std::string command = std::string(ORVEL_SERVER) + " " + arguments + " < '" + (scratch.path() / "in").string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  Outcome run;
  char buffer[4096];
  // Reads until the child closes its output; pclose before that could cut off a child still
  // writing.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  int status = ::pclose(pipe);
  // A child ended by a signal has no exit status and gives -1, which no test here expects.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Admin, AddsListsDisablesResetsAndBacksUpAccounts) {
  TemporaryFolder data("admin");
  std::string on = " --data '" + data.string() + "'";
  struct Case {
    const char* what;
    std::string arguments;
    std::string input;
    int status;
    std::string output;
  };
  // The rows run in order on one folder: "add again" is refused because of the first row, and
  // "list again" shows what "disable" left.
  const Case cases[] = {
      {"add", "admin add a@example.com", "a long password\n", 0, "Account added: a@example.com"},
      {"add again", "admin add a@example.com", "a long password\n", 1, "An account with that email address exists already."},
      {"a short password", "admin add b@example.com", "short\n", 1, "The password must be at least 10 characters long."},
      {"list", "admin list", "", 0, "a@example.com\tactive\t0 devices\t0 lists"},
      {"reset", "admin reset a@example.com", "another long password\n", 0,
       "Password changed; the account's sign-in sessions ended: a@example.com"},
      {"disable", "admin disable a@example.com", "", 0, "Account disabled; its devices are signed out: a@example.com"},
      {"list again", "admin list", "", 0, "a@example.com\tdisabled"},
      {"an unknown account", "admin disable nobody@example.com", "", 1, "No account has that email address."},
      {"an unknown command", "admin frobnicate", "", 2, "usage: orvel-server"},
  };
  for (const auto& c : cases) {
    Outcome run = run_server(c.arguments + on, c.input);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
    // Only a part of the output has to match, so "list again" can stop at "disabled" and leave out
    // the counts.
    EXPECT_NE(run.output.find(c.output), std::string::npos) << c.what << ": " << run.output;
  }
  TemporaryFolder copy("admin-backup");
  std::filesystem::create_directories(copy.path());
  // The copy is named orvel.db inside its own folder so that the folder can be given to --data
  // below.
  std::string backup = (copy.path() / "orvel.db").string();
  EXPECT_EQ(run_server("admin backup '" + backup + "'" + on).status, 0);
  Outcome listed = run_server("admin list --data '" + copy.string() + "'");
  EXPECT_NE(listed.output.find("a@example.com\tdisabled"), std::string::npos) << "the backup opens as a data folder";
}

TEST(Flags, AnUnknownOptionIsRefusedWithTheUsage) {
  Outcome run = run_server("--no-such-flag");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("Unknown or incomplete option: --no-such-flag"), std::string::npos) << run.output;
}

TEST(Downloads, ServesTheReleaseFolderOrAnswers404) {
  auto http = std::move(*net::Client::make({}));
  {
    // The block ends this server before the next one starts, since url() names no server and
    // reaches both at one address.
    Loopback server;
    EXPECT_EQ(send(*http, {"GET", url("/downloads/updates.json"), {}, {}, 5s}).status, 404) << "no release folder";
  }
  TemporaryFolder releases("releases");
  std::filesystem::create_directories(releases.path());
  std::ofstream(releases.path() / "updates.json") << R"({"version":"1.0.0"})";
  std::ofstream(releases.path() / "orvel-1.0.0.tar.gz") << "archive";
  Loopback server({"--downloads", releases.string()});
  EXPECT_EQ(send(*http, {"GET", url("/downloads/updates.json"), {}, {}, 5s}).body, std::string(R"({"version":"1.0.0"})"));
  EXPECT_EQ(send(*http, {"GET", url("/downloads/orvel-1.0.0.tar.gz"), {}, {}, 5s}).body, std::string("archive"));
  for (const char* path : {"/downloads/missing.json", "/downloads/..%2Fupdates.json", "/downloads/../../etc/passwd",
                           "/downloads/.hidden"})
    EXPECT_EQ(send(*http, {"GET", url(path), {}, {}, 5s}).status, 404) << path;
}

}  // namespace
}  // namespace orvel::loopback
