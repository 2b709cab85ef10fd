// A fresh folder per test, the runtime driven as the desktop drives it, and
// a few file helpers.
#ifndef ORVEL_RUNTIME_TESTS_SUPPORT_H_
#define ORVEL_RUNTIME_TESTS_SUPPORT_H_

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "records/json.h"
#include "runtime/runtime.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::runtime::testing_support {

namespace fs = std::filesystem;

inline constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

// Gives nullopt when the file cannot be opened and "" when it is empty. Binary mode keeps the
// bytes exact for tests that compare whole files.
inline std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. A failed write is not reported, so it shows only in the test's
// later checks.
inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The constructor makes only the folder; the workspace file appears once a request or the test
// itself writes it.
class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    // The process number keeps parallel runs apart and the counter the tests within one run, as in
    // "orvel-runtime-4242-0-EightWritersLoseNothing".
    static std::atomic<int> counter;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(::testing::TempDir()) /
          ("orvel-runtime-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + info->name());
    // Clears what an earlier run with the same process number may have left.
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = dir / "workspace.json";
  }
  ~RuntimeTest() override {
    std::error_code ignored;
    // The error_code form does not throw on a file system error, which in a destructor would end
    // the whole test run.
    fs::remove_all(dir, ignored);
  }

  Result<json::Value> run(std::string_view request, std::int64_t now = kNow) {
    return execute(path, request, now);
  }
  // A failure is recorded without stopping the test, which goes on with a null value.
  json::Value ok(std::string_view request, std::int64_t now = kNow) {
    auto answer = run(request, now);
    EXPECT_TRUE(answer) << request << ": " << answer.error();
    return answer ? *answer : json::Value();
  }
  // Returns the error's sentence, or "" when the request unexpectedly succeeds.
  std::string fails(std::string_view request, std::int64_t now = kNow) {
    auto answer = run(request, now);
    EXPECT_FALSE(answer) << request;
    return answer ? std::string() : answer.error();
  }

  // The workspace as the file holds it now.
  workspace::Workspace saved() {
    auto text = read_file(path);
    EXPECT_TRUE(text) << "no workspace file";
    auto loaded = workspace::Workspace::load(std::string_view(text.value_or("")));
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? std::move(*loaded) : workspace::Workspace();
  }

  fs::path dir;
  fs::path path;
};

}  // namespace orvel::runtime::testing_support

#endif  // ORVEL_RUNTIME_TESTS_SUPPORT_H_
