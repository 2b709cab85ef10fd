/*
 * Exercises a bounded channel through its senders, its receiver and the lanes laid over it. The
 * tests on one thread fill a channel or a lane, drain it with try_recv until no value comes, and
 * compare the strings received. A lane turns its own values into the channel's type and has a
 * capacity of its own, yet its values come out in one order with those of plain senders. Tests of
 * blocking calls put the waiting side on a second thread and act from the main one.
 */
#include "base/channel.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace orvel::channel {
namespace {

using namespace std::chrono_literals;

// Two seconds is far longer than a hand-over between threads takes, yet it bounds the wait, so a
// lost wake-up shows as a failed check instead of a hang.
auto soon() { return std::chrono::steady_clock::now() + 2s; }

TEST(Channel, TakesUpToItsCapacityAndKeepsWhatItRefuses) {
  struct Case {
    std::size_t capacity;
    int sends;
    int taken;
  };
  for (const Case& c : {Case{1, 2, 1}, Case{3, 5, 3}, Case{64, 64, 64}}) {
    SCOPED_TRACE(c.capacity);
    auto [tx, rx] = make_channel<std::string>(c.capacity);
    int taken = 0;
    for (int i = 0; i < c.sends; ++i) {
      std::string value = "value " + std::to_string(i);
      Offer offer = tx.try_send(value);
      if (offer == Offer::taken) {
        ++taken;
      } else {
        EXPECT_EQ(offer, Offer::full);
        EXPECT_EQ(value, "value " + std::to_string(i));  // not moved from
      }
    }
    EXPECT_EQ(taken, c.taken);
    // Each case leaves the channel full, so taking the oldest value is what makes the room that
    // the next send finds.
    ASSERT_EQ(rx.try_recv().value, "value 0");
    EXPECT_EQ(tx.try_send(std::string("after")), Offer::taken);  // room again
  }
}

TEST(Channel, DeliversInTheOrderSentAcrossLanes) {
  // With a capacity of two, x1 and x2 fill the channel; a1, a2 and b1 fit because they count
  // against their lanes' threes.
  auto [tx, rx] = make_channel<std::string>(2);
  auto lane_a = lane<int, std::string>(tx, 3, [](int n) { return "a" + std::to_string(n); });
  auto lane_b = lane<int, std::string>(tx, 3, [](int n) { return "b" + std::to_string(n); });
  ASSERT_EQ(tx.try_send(std::string("x1")), Offer::taken);
  ASSERT_EQ(lane_a.try_send(1), Offer::taken);
  ASSERT_EQ(tx.try_send(std::string("x2")), Offer::taken);
  ASSERT_EQ(lane_b.try_send(1), Offer::taken);
  ASSERT_EQ(lane_a.try_send(2), Offer::taken);
  std::vector<std::string> got;
  while (auto v = rx.try_recv().value) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<std::string>{"x1", "a1", "x2", "b1", "a2"}));
}

TEST(Channel, ALaneHasRoomOfItsOwn) {
  auto [tx, rx] = make_channel<std::string>(1);
  auto events = lane<int, std::string>(tx, 3, [](int n) { return std::to_string(n); });
  ASSERT_EQ(tx.try_send(std::string("fills the channel")), Offer::taken);
  EXPECT_EQ(tx.try_send(std::string("refused")), Offer::full);
  // The lane is bounded by its own three, not by the full channel.
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(events.try_send(n), Offer::taken) << n;
  EXPECT_EQ(events.try_send(4), Offer::full);
  ASSERT_EQ(rx.try_recv().value, "fills the channel");
  EXPECT_EQ(events.try_send(4), Offer::full);  // the channel's room is not the lane's
  ASSERT_EQ(rx.try_recv().value, "1");
  // Taking "1", a value of the lane's own, brings the lane from three held values to two.
  EXPECT_EQ(events.try_send(4), Offer::taken);
}

TEST(Channel, ALaneEndsWithItsLastValueOrReportsItLost) {
  struct Case {
    const char* name;
    std::vector<int> sent;
    std::vector<std::string> received;
  };
  const Case cases[] = {
      {"ended by its last value", {1, 0}, {"1", "0"}},
      {"dropped without one", {1, 2}, {"1", "2", "lost"}},
      {"dropped at once", {}, {"lost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_channel<std::string>(8);
    {
      // The third argument maps a value, the fourth tells whether it is the last one, and the
      // fifth is sent if the lane goes without such a value. Here 0 ends the lane, so a later 5 is
      // refused as closed; after 1 and 2 the end of this block destroys the lane, and -1 arrives
      // as "lost".
      auto events = lane<int, std::string>(
          tx, 3, [](int n) { return n < 0 ? std::string("lost") : std::to_string(n); },
          [](const int& n) { return n <= 0; }, -1);
      for (int n : c.sent) ASSERT_EQ(events.try_send(n), Offer::taken);
      if (!c.sent.empty() && c.sent.back() == 0) {
        EXPECT_EQ(events.try_send(5), Offer::closed);
      }
    }
    // The plain sender is still alive here, so the loop ends on an empty channel, not on a closed
    // one.
    std::vector<std::string> got;
    while (auto v = rx.try_recv().value) got.push_back(*v);
    EXPECT_EQ(got, c.received);
  }
}

// Each waiting side starts on a thread of its own and finds, once it
// returns, that the main thread had already done what must come first:
// `before` is set just before the step that may release it, so a wait that
// returned early finds it unset.
TEST(Channel, WaitersReturnOnlyOnceTheOtherSideActs) {
  struct Case {
    const char* name;
    void (*run)(std::atomic<bool>& before, std::latch& waiting);
  };
  const Case cases[] = {
      {"a sender waiting for room, until the receiver goes",
       [](std::atomic<bool>& before, std::latch& waiting) {
         auto [tx, rx] = make_channel<int>(1);
         ASSERT_EQ(tx.try_send(1), Offer::taken);
         // The thread gets a copy of the sender, so the main thread can still use its own after
         // the join.
         std::thread sender([&, tx = tx] {
           waiting.count_down();
           EXPECT_FALSE(tx.send(2));
           EXPECT_TRUE(before.load());
         });
         // The latch tells that the thread has started, not that it is blocked. The check holds
         // either way: `before` is set ahead of the releasing step, so a send that returns because
         // of that step sees it set.
         waiting.wait();
         before = true;
         rx.reset();
         sender.join();
         EXPECT_EQ(tx.try_send(3), Offer::closed);
         EXPECT_TRUE(tx.closed());
       }},
      {"a sender waiting for room, until a value is taken",
       [](std::atomic<bool>& before, std::latch& waiting) {
         auto [tx, rx] = make_channel<int>(1);
         ASSERT_EQ(tx.try_send(1), Offer::taken);
         std::thread sender([&, tx = tx] {
           waiting.count_down();
           EXPECT_TRUE(tx.send(2));
           EXPECT_TRUE(before.load());
         });
         waiting.wait();
         before = true;
         // Taking 1 frees the single place; the second receive then waits for the 2 that the
         // released sender puts there.
         EXPECT_EQ(rx.receive(soon()), 1);
         EXPECT_EQ(rx.receive(soon()), 2);
         sender.join();
       }},
      {"a lane's sender waiting for its room, until the receiver goes",
       [](std::atomic<bool>& before, std::latch& waiting) {
         auto [tx, rx] = make_channel<int>(1);
         // The lane's one place is taken by the value 1, so the next send through it has to wait.
         auto events = lane<int, int>(tx, 1, [](int n) { return n; });
         ASSERT_EQ(events.try_send(1), Offer::taken);
         std::thread sender([&, events = std::move(events)] {
           waiting.count_down();
           EXPECT_FALSE(events.send(2));
           EXPECT_TRUE(before.load());
         });
         waiting.wait();
         before = true;
         rx.reset();
         sender.join();
       }},
      {"a receiver waiting for a value, until one is sent",
       [](std::atomic<bool>& before, std::latch& waiting) {
         auto [tx, rx] = make_channel<int>(1);
         std::thread receiver([&] {
           waiting.count_down();
           EXPECT_EQ(rx.recv(), 7);
           EXPECT_TRUE(before.load());
         });
         waiting.wait();
         before = true;
         ASSERT_EQ(tx.try_send(7), Offer::taken);
         receiver.join();
       }},
      {"a receiver waiting for a value, until the last sender goes",
       [](std::atomic<bool>& before, std::latch& waiting) {
         auto [tx, rx] = make_channel<int>(1);
         std::thread receiver([&] {
           waiting.count_down();
           // With nothing queued and no sender left, recv gives no value instead of waiting on.
           EXPECT_EQ(rx.recv(), std::nullopt);
           EXPECT_TRUE(before.load());
         });
         waiting.wait();
         before = true;
         tx.reset();
         receiver.join();
         EXPECT_TRUE(rx.disconnected());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> before = false;
    // A latch cannot be counted up again, so each case gets a new one, as it gets a new flag.
    std::latch waiting(1);
    c.run(before, waiting);
  }
}

TEST(Channel, AReceiverGivesUpAtItsDeadline) {
  auto [tx, rx] = make_channel<int>(1);
  const auto deadline = std::chrono::steady_clock::now() + 20ms;
  // The sender is still alive, so the missing value can come from the deadline alone; the check
  // below rules out an early return.
  EXPECT_EQ(rx.receive(deadline), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  EXPECT_EQ(rx.recv_for(1ms).state, Received<int>::kEmpty);
}

// The channel stays open for its receiver while a lane lives, though every
// plain sender is gone; it closes when the lane goes, after what it sent.
TEST(Channel, ALaneKeepsTheChannelOpenUntilItGoes) {
  struct Case {
    const char* name;
    std::optional<int> lost;
    std::vector<std::string> after_the_lane;
  };
  const Case cases[] = {
      {"without a lost value", std::nullopt, {}},
      {"with one", -1, {"lost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_channel<std::string>(4);
    // The empty fourth argument means that no value counts as the last, so a lost value, where one
    // is given, follows whatever was sent.
    auto events = lane<int, std::string>(
        tx, 3, [](int n) { return n < 0 ? std::string("lost") : std::to_string(n); }, {}, c.lost);
    tx.reset();
    EXPECT_FALSE(rx.disconnected());
    EXPECT_EQ(rx.try_recv().state, Received<std::string>::kEmpty);
    ASSERT_EQ(events.try_send(1), Offer::taken);
    EXPECT_EQ(rx.recv(), "1");
    auto copy = events;
    events.reset();
    EXPECT_FALSE(rx.disconnected());  // a copy still sends
    copy.reset();
    // recv has no deadline, so this loop ends because the channel closes once the last copy of the
    // lane is gone.
    std::vector<std::string> got;
    while (auto v = rx.recv()) got.push_back(*v);
    EXPECT_EQ(got, c.after_the_lane);
    EXPECT_TRUE(rx.disconnected());
  }
}

TEST(Channel, ADefaultSenderIsClosed) {
  // A sender made without a channel answers like one whose receiver has gone, so callers need no
  // separate test for it.
  Sender<int> gone;
  EXPECT_EQ(gone.try_send(1), Offer::closed);
  EXPECT_FALSE(gone.send(1));
  EXPECT_TRUE(gone.closed());
}

}  // namespace
}  // namespace orvel::channel
