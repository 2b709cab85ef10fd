// Starts orvel-server with its test control surface on the local
// environment's port for one test, on a data folder of its own unless the
// test names one, and speaks its control requests. Tests that use it take
// the CTest resource lock "account_server".
#ifndef ORVEL_SERVER_TESTS_LOOPBACK_H_
#define ORVEL_SERVER_TESTS_LOOPBACK_H_

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "records/json.h"

extern char** environ;

namespace orvel::loopback {

inline constexpr std::string_view kOrigin = "http://127.0.0.1:8787";

// A fresh folder under the system's temporary folder, removed with it.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string_view name) {
    static int made = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("orvel-" + std::string(name) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    std::filesystem::remove_all(path_);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// With ORVEL_TEST_POSTGRES ("DIR:PORT" of the tests' PostgreSQL, see
// postgres.sh) each server gets a new database there instead of a folder.
inline std::string new_test_database() {
#ifndef ORVEL_POSTGRES_SCRIPT
  return {};  // a test program of another folder runs on SQLite
#else
  const char* where = std::getenv("ORVEL_TEST_POSTGRES");
  if (!where) return {};
  std::string text(where);
  std::string dir = text.substr(0, text.rfind(':')), port = text.substr(text.rfind(':') + 1);
  static int made = 0;
  std::string name = "orvel_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
  std::string command = std::string("'") + ORVEL_POSTGRES_SCRIPT + "' create '" + dir + "' " + port + " " + name;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the test database was not made");
  return "postgresql:///" + name + "?host=" + dir + "&port=" + port + "&user=orvel";
#endif
}

class Loopback {
 public:
  explicit Loopback(std::vector<std::string> args = {}, std::string port = "8787")
      : data_("server-data") {
    if (auto named = std::ranges::find(args, "--database"); named != args.end() && named + 1 != args.end()) {
      database_ = *(named + 1);
    } else if (std::ranges::find(args, "--data") == args.end()) {
      database_ = new_test_database();
      if (database_.empty()) args.insert(args.end(), {"--data", data_.string()});
      else args.insert(args.end(), {"--database", database_});
    }
    origin_ = "http://127.0.0.1:" + port;
    args.insert(args.begin(), {ORVEL_SERVER, "--port", port, "--test-control"});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ORVEL_SERVER, nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("the account server did not start");
    http_ = std::move(*net::Client::make({}));
    for (int i = 0; i < 1000; ++i) {
      auto exchange = http_->open({"GET", origin_ + "/test/lists", {}, {}, std::chrono::seconds(1)});
      // Another program on the port would answer too; ours must still run.
      if (exchange && exchange->status()) {
        if (waitpid(pid_, nullptr, WNOHANG) != 0) break;
        return;
      }
      if (waitpid(pid_, nullptr, WNOHANG) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the account server did not answer");
  }
  ~Loopback() { stop(SIGTERM); }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // Ends the server now, as a crash would with SIGKILL.
  void stop(int signal) {
    if (pid_ == 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  // The PostgreSQL database it runs on; "" on SQLite.
  const std::string& database() const { return database_; }

  // A control request; its JSON answer.
  json::Value control(const std::string& method, const std::string& path, const json::Value& body = nullptr) const {
    net::Request request{method, origin_ + path, {}, {}, std::chrono::seconds(5)};
    if (!body.is_null()) {
      request.headers.push_back("Content-Type: application/json");
      request.body = body.dump();
    }
    auto exchange = http_->open(request);
    if (!exchange || exchange->status().value_or(0) != 200) return nullptr;
    auto bytes = net::response_bytes(*exchange, 64 << 20);
    if (!bytes) return nullptr;
    auto value = json::parse(*bytes);
    return value ? *value : json::Value();
  }

  // Every request the server received, but the control ones.
  json::Value log() const { return control("GET", "/test/log"); }
  // The logged requests of `method` to `path`.
  std::size_t count(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    for (const auto& entry : log())
      if (entry["method"] == method && entry["path"] == path) ++n;
    return n;
  }
  void fail(json::Value rule) const { control("POST", "/test/fail", rule); }
  void clear() const { control("POST", "/test/clear"); }
  // The person signed in on the website as `email` approves every waiting
  // browser connection (the account is made on first use).
  void approve(const std::string& email = "person@example.com") const {
    control("POST", "/test/approve", {{"email", email}});
  }
  // The person signed in as `email` accepts an invitation link; the
  // answer, or null when the server refused it.
  json::Value accept(const std::string& url, const std::string& email) const {
    return control("POST", "/test/accept", {{"url", url}, {"email", email}});
  }
  // An assistant asks to connect; the code the app is given.
  std::string assistant(json::Value request = json::Value::object()) const {
    return control("POST", "/test/assistant", request).value("code", "");
  }

 private:
  TemporaryFolder data_;
  std::string database_;
  std::string origin_;
  pid_t pid_ = 0;
  std::unique_ptr<net::Client> http_;
};

}  // namespace orvel::loopback

#endif  // ORVEL_SERVER_TESTS_LOOPBACK_H_
