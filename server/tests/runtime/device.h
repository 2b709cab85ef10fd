// One workspace driven as the desktop drives it, for the runtime's tests
// against the loopback account server.
#ifndef ORVEL_SERVER_TESTS_RUNTIME_DEVICE_H_
#define ORVEL_SERVER_TESTS_RUNTIME_DEVICE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/runtime.h"
#include "server/tests/loopback.h"
#include "base/fail.h"

namespace orvel::loopback {

using namespace std::chrono_literals;
using json::Value;

// Drives a workspace by JSON requests, each handed to the runtime with the path of the workspace
// file and the present time. Every Device has a folder of its own, so two of them in one test
// share nothing but the server they connect to. A test usually creates lists, connects, and then
// syncs by request or starts the background, whose effects it awaits with eventually().
inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Read as bytes, so two readings can be compared exactly. A file that cannot be opened gives an
// empty string.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One workspace, as the desktop drives it.
class Device {
 public:
  explicit Device(std::string name) : name_(std::move(name)) {
    // The process id keeps test programs running side by side apart, and the counter keeps devices
    // of one name within a program apart.
    folder_ = std::filesystem::temp_directory_path() /
              ("orvel-loopback-" + name_ + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // Process ids come round again, so a folder left by an earlier run may have this name.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = folder_ / "workspace.json";
  }
  ~Device() {
    (void)runtime::execute(path_.string(), R"({"op":"runtime_stop"})", unix_now());
    // Only after the stop above, so that a background still running does not work in a folder
    // being deleted.
    std::filesystem::remove_all(folder_);
  }

  Result<Value> try_run(const Value& request) const {
    return runtime::execute(path_.string(), request.dump(), unix_now());
  }
  Value run(const Value& request) const {
    auto answer = try_run(request);
    // The message is built only on a failure, so error() is not asked of a good answer. The test
    // then goes on with a null value; a refusal that is expected belongs in try_run.
    EXPECT_TRUE(answer) << request.dump() << ": " << answer.error();
    return answer ? *answer : Value();
  }
  std::string file() const { return read_file(path_); }
  const std::filesystem::path& path() const { return path_; }

  // Connects by the browser flow, the server approving as the person
  // signed in as `email` would.
  void connect(const Loopback& server, const std::string& email = "person@example.com") const {
    run({{"op", "set_environment"}, {"environment", "local"}});
    Value view = run({{"op", "account_connect"}, {"device_name", name_}});
    // A failed ASSERT leaves only this method, and the calling test goes on.
    ASSERT_TRUE(view.contains("approvalUrl")) << view.dump();
    EXPECT_EQ(run({{"op", "account_poll"}}), (Value{{"status", "pending"}}));
    server.approve(email);
    Value approved = run({{"op", "account_poll"}});
    ASSERT_EQ(approved["status"], "approved") << approved.dump();
  }

  std::string create_list(const std::string& name) const {
    // The answer lists the workspace's lists, and the id is looked up by name; with two of one
    // name the first is returned.
    Value snapshot = run({{"op", "create_list"}, {"name", name}, {"colour", "#336699"}});
    for (const auto& list : snapshot.value("lists", Value::array()))
      if (list.value("name", "") == name) return list.value("id", "");
    ADD_FAILURE() << "no list " << name << " in " << snapshot.dump();
    return {};
  }

  // The name of the list as this device holds it, if it holds it.
  std::optional<std::string> list_name(const std::string& id) const {
    Value snapshot = run({{"op", "snapshot"}});
    for (const auto& list : snapshot.value("lists", Value::array()))
      if (list.value("id", "") == id) return list.value("name", "");
    // Not held at all, unlike an empty string, which is a list without a name.
    return std::nullopt;
  }

 private:
  static inline int counter_ = 0;
  std::string name_;
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look, as the condition may have come true during the final sleep.
  return done();
}

}  // namespace orvel::loopback

#endif  // ORVEL_SERVER_TESTS_RUNTIME_DEVICE_H_
