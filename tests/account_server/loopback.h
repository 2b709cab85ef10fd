// Starts the loopback account server on the local environment's port for
// one test, and speaks its control requests. Tests that use it take the
// CTest resource lock "account_server".
#ifndef ORVEL_TESTS_ACCOUNT_SERVER_LOOPBACK_H_
#define ORVEL_TESTS_ACCOUNT_SERVER_LOOPBACK_H_

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "records/json.h"

extern char** environ;

namespace orvel::loopback {

inline constexpr std::string_view kOrigin = "http://127.0.0.1:8787";

class Loopback {
 public:
  explicit Loopback(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {ORVEL_ACCOUNT_SERVER, "--port", "8787"});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ORVEL_ACCOUNT_SERVER, nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("the account server did not start");
    http_ = std::move(*net::Client::make({}));
    for (int i = 0; i < 500; ++i) {
      auto exchange = http_->open({"GET", std::string(kOrigin) + "/test/lists", {}, {}, std::chrono::seconds(1)});
      // Another program on the port would answer too; ours must still run.
      if (exchange && exchange->status()) {
        if (waitpid(pid_, nullptr, WNOHANG) != 0) break;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the account server did not answer");
  }
  ~Loopback() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // A control request; its JSON answer.
  json::Value control(const std::string& method, const std::string& path, const json::Value& body = nullptr) const {
    net::Request request{method, std::string(kOrigin) + path, {}, {}, std::chrono::seconds(5)};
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
  pid_t pid_ = 0;
  std::unique_ptr<net::Client> http_;
};

}  // namespace orvel::loopback

#endif  // ORVEL_TESTS_ACCOUNT_SERVER_LOOPBACK_H_
