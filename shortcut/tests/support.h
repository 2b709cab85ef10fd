// What the shortcut checks share: a proxy that keeps every posted event (from
// any thread) and waits for one of a kind, a fresh folder per test and whole
// file reads and writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "shortcut/events.h"

namespace orvel::shortcuts::testing {

class Recorder {
 public:
  // Sessions may still post after the test ends; they post into state that
  // outlives the recorder.
  Proxy proxy() {
    return [state = state_](Event event) {
      std::lock_guard lock(state->mutex);
      state->events.push_back(std::move(event));
      state->changed.notify_all();
    };
  }

  // Takes the first event of type T posted since the last take of it.
  template <typename T>
  std::optional<T> next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(state_->mutex);
    std::optional<T> found;
    state_->changed.wait_for(lock, limit, [&] {
      auto& events = state_->events;
      for (auto it = events.begin(); it != events.end(); ++it)
        if (auto* e = std::get_if<T>(&*it)) {
          found = std::move(*e);
          events.erase(it);
          return true;
        }
      return false;
    });
    return found;
  }

  // The status records broadcast so far, oldest first; clears them.
  std::vector<json::Value> statuses() {
    std::lock_guard lock(state_->mutex);
    std::vector<json::Value> out;
    std::erase_if(state_->events, [&](Event& e) {
      auto* b = std::get_if<Broadcast>(&e);
      if (!b || b->name != kStatusEvent) return false;
      out.push_back(std::move(b->detail));
      return true;
    });
    return out;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A fresh folder named after the running test, removed afterwards.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orvel-shortcut-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace orvel::shortcuts::testing
