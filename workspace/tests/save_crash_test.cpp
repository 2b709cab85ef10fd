// The atomic private write under the workspace's own saves.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/state.h"
#include "workspace/workspace.h"

namespace orvel::state {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> temps_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.starts_with(".tmp") || name.find(".orvel-") != std::string::npos) out.push_back(name);
  }
  return out;
}

// A child saves two workspaces in turn and is killed at random moments:
// the file always loads and holds one of them whole.
TEST(WritePrivateCrash, SurvivesTwoHundredKills) {
  fs::path dir = fs::path(::testing::TempDir()) / ("orvel-save-crash-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string path = (dir / "workspace.json").string();
  auto first = workspace::Workspace::first_launch_localised("Europe/Paris", 1767225600, "fr");
  ASSERT_TRUE(first);
  std::string a = *first->save();
  first->revision += 1;
  ASSERT_TRUE(first->create_list("Courses", "#123456"));
  std::string b = *first->save();
  ASSERT_TRUE(write_private(path, a));

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  for (int kill_count = 0; kill_count < 200; ++kill_count) {
    pid_t child = fork();
    if (child == 0) {
      for (std::uint64_t i = 0;; ++i) (void)write_private(path, i % 2 ? b : a);
    }
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    std::string now = read_file(path);
    ASSERT_TRUE(now == a || now == b) << "after kill " << kill_count << ": " << now.size() << " bytes";
    ASSERT_TRUE(workspace::Workspace::load(now)) << "after kill " << kill_count;
  }
  // Leftovers of killed writes never stop the next one.
  ASSERT_TRUE(write_private(path, b));
  EXPECT_EQ(read_file(path), b);
  EXPECT_TRUE(temps_in(dir).empty()) << "the next write removes what the killed ones left";
}

}  // namespace
}  // namespace orvel::state
