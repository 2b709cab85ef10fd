/*
 * Checks that a runner refuses a second report while the first is still being sent, and takes a
 * new one once the first has been answered. Replies gathers what the runner posts, under its own
 * mutex, and wait_for blocks the test until enough replies are in, so no sleeps are needed. A
 * locked gate mutex keeps the first job running until the refusal has been read.
 */
#include "worker/feedback_runner.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace orvel::worker {
namespace {

using desktop::UiEvent;

// Replies as the shell would receive them, from any thread; shared with
// the threads, which may still be leaving the post when the test ends.
struct Replies : std::enable_shared_from_this<Replies> {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<UiEvent::Reply> got;

  boundary::Post post() {
    return [self = shared_from_this()](UiEvent&& event) {
      std::lock_guard lock(self->mutex);
      self->got.push_back(std::get<UiEvent::Reply>(std::move(event.value)));
      self->arrived.notify_all();
      return true;
    };
  }
  // Counts from one: wait_for(2) returns a copy of got[1], even when more replies have come in
  // meanwhile.
  UiEvent::Reply wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return got.size() >= count; });
    return got[count - 1];
  }
};

desktop::RequestSource source(std::uint64_t id) { return {"page", id, desktop::Surface::main}; }

TEST(FeedbackRunnerTest, OneReportAtATimeAndTheNextAfterItsReply) {
  auto replies = std::make_shared<Replies>();
  FeedbackRunner runner;
  auto gate = std::make_shared<std::mutex>();
  // Declared after the runner, so a failed assertion that leaves the test early releases the gate
  // before the runner is destroyed.
  std::unique_lock held(*gate);
  runner.run(source(1), [gate]() -> Result<json::Value> {
    std::lock_guard wait(*gate);
    return json::Value{{"sent", 1}};
  }, replies->post());

  runner.run(source(2), [] { return Result<json::Value>(json::Value{{"sent", 2}}); }, replies->post());
  auto busy = replies->wait_for(1);
  EXPECT_EQ(busy.source.id, 2u);
  ASSERT_FALSE(busy.result);
  EXPECT_EQ(busy.result.error(), "Feedback is busy. Keep your report and try again shortly.");

  held.unlock();
  auto first = replies->wait_for(2);
  EXPECT_EQ(first.source.id, 1u);
  ASSERT_TRUE(first.result);
  EXPECT_EQ((*first.result)["sent"], 1);

  runner.run(source(3), [] { return Result<json::Value>(json::Value{{"sent", 3}}); }, replies->post());
  auto third = replies->wait_for(3);
  EXPECT_EQ(third.source.id, 3u);
  ASSERT_TRUE(third.result);
  EXPECT_EQ((*third.result)["sent"], 3);
}

}  // namespace
}  // namespace orvel::worker
