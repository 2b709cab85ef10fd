/*
 * Checks how event-stream bytes become announcements and how the reading loop behaves when
 * connections end, fail or are no longer wanted. The ScanEvents tests feed strings straight to
 * scan_events, which keeps an unfinished line in the caller's string between calls. The
 * EventStream tests run run_event_stream against a RawServer with scripted answers, while Owner
 * supplies the hooks and counts what they are told. A run ends when Owner stops wanting it or when
 * the stop token fires.
 */
#include "net/event_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "net/messages.h"
#include "net/tests/raw_server.h"
#include "base/fail.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;
using testing::RawServer;

TEST(ScanEvents, OnlyTheTwoLinesAnnounce) {
  struct Case {
    std::vector<std::string> chunks;
    std::size_t announcements;
    std::string left;
  };
  // In the split case the first call leaves "data: chan" in `line` and the second completes it,
  // giving one announcement. A lone "\r" ends a line as well, while a missing or extra space,
  // other capitals or a longer word announce nothing.
  const Case cases[] = {
      {{"data: changed\r\n"}, 1, ""},
      {{"data: ready\n", "data: changed\r"}, 2, ""},
      {{"data: chan", "ged\n"}, 1, ""},
      {{"data: changed"}, 0, "data: changed"},
      {{"data:changed\n", "data: changed \n", "Data: changed\n", "data: Changed\n"}, 0, ""},
      {{": keep-alive\n", "event: changed\n", "\n\r\n", "id: 7\n", "retry: 1\n"}, 0, ""},
      {{" data: ready\n", "data: readyy\n", "data: ready\n"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    std::size_t announcements = 0;
    for (const auto& chunk : c.chunks) {
      auto scan = scan_events(line, chunk);
      EXPECT_FALSE(scan.too_large);
      announcements += scan.announcements;
    }
    EXPECT_EQ(announcements, c.announcements) << c.chunks.front();
    EXPECT_EQ(line, c.left) << c.chunks.front();
  }
}

TEST(ScanEvents, ALineHoldsAtMost4096Bytes) {
  std::string line;
  auto scan = scan_events(line, std::string(kMaxEventLine, 'x') + "\ndata: ready\n");
  EXPECT_FALSE(scan.too_large);
  EXPECT_EQ(scan.announcements, 1u);

  line.clear();
  // Fills `line` to exactly the limit without ending it, which is still allowed.
  scan = scan_events(line, "data: ready\n" + std::string(kMaxEventLine, 'x'));
  EXPECT_FALSE(scan.too_large);
  // The "y" would be byte kMaxEventLine + 1. Scanning stops there, so the "data: ready" behind it
  // is not counted and `line` does not grow.
  scan = scan_events(line, "y\ndata: ready\n");
  EXPECT_TRUE(scan.too_large);
  EXPECT_EQ(scan.announcements, 0u);
  EXPECT_EQ(line.size(), kMaxEventLine);
}

// Records what a stream tells its owner; stops wanting it after `wanted`
// connections.
struct Owner {
  // Atomic because one test runs the stream on a second thread while the test's own thread watches
  // this count.
  std::atomic<int> announced = 0;
  std::atomic<int> checks = 0;
  std::atomic<bool> wanted = true;
  std::mutex mutex;
  std::vector<std::string> failures;
  // When set, the check hook fails with this sentence.
  std::optional<std::string> refuse_check;
  std::unique_ptr<Client> http = std::move(*Client::make({}));

  EventStreamHooks hooks() {
    return {
        .active = [this] { return wanted.load(); },
        .client = [this]() -> Result<const Client*> { return http.get(); },
        .refused = [](int status) { return "refused " + std::to_string(status); },
        .check = [this]() -> Result<void> {
          ++checks;
          if (refuse_check) return std::unexpected(*refuse_check);
          return {};
        },
        .announce = [this] { ++announced; },
        .failed = [this](const std::string& sentence) {
          std::lock_guard lock(mutex);
          failures.push_back(sentence);
          // Ends the run after the third failure. The tests that never request a stop rely on this
          // to get out of the loop.
          if (failures.size() >= 3) wanted = false;
        },
    };
  }
};

std::string stream_head() { return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/event-stream\r\n\r\n"; }

TEST(EventStream, ReconnectsAfterEveryEndAndReportsEachFailure) {
  // Four connections but three failures: the clean end of the first is no failure. The last
  // declares 100 bytes and sends 12, so its line is announced before the body breaks off.
  RawServer server({
      {{stream_head() + ": hello\n\ndata: changed\r\n", 50ms}, {"data: rea"}},  // clean end, partial line lost
      {{"HTTP/1.1 503 Busy\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"}},
      {{stream_head() + std::string(kMaxEventLine + 1, 'x')}},
      {{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100\r\n\r\ndata: ready\n"}},  // cut off
  });
  Owner owner;
  std::stop_source stop;
  auto started = std::chrono::steady_clock::now();
  run_event_stream({"GET", server.url("/api/account/events"), {"Accept: text/event-stream"}, {}, 0ms},
                   owner.hooks(), stop.get_token(), 50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(owner.failures,
            (std::vector<std::string>{"refused 503", std::string(msg::kEventTooLarge),
                                      std::string(msg::kStreamInterrupted)}));
  // One from "data: changed" on the first connection and one from "data: ready" on the last; the
  // partial "data: rea" adds nothing.
  EXPECT_EQ(owner.announced, 2);
  EXPECT_EQ(server.requests().size(), 4u);
  for (const auto& raw : server.requests()) EXPECT_TRUE(raw.find("\r\nAccept: text/event-stream\r\n") != std::string::npos);
}

TEST(EventStream, AFailedCheckIgnoresThePieceAndReconnects) {
  RawServer server({{{stream_head() + "data: changed\n"}}});
  Owner owner;
  owner.refuse_check = "This list is no longer connected.";
  std::stop_source stop;
  run_event_stream({"GET", server.url("/"), {}, {}, 0ms}, owner.hooks(), stop.get_token(), 10ms);
  EXPECT_EQ(owner.announced, 0);
  // The check fails on each connection, and the third failure makes Owner stop wanting the stream.
  EXPECT_EQ(owner.failures, std::vector<std::string>(3, "This list is no longer connected."));
}

TEST(EventStream, EndsSilentlyOnceUnwantedOrStopped) {
  RawServer server({{{stream_head() + "data: changed\n", 5000ms}}});
  Owner owner;
  std::stop_source stop;
  std::jthread stream([&] { run_event_stream({"GET", server.url("/"), {}, {}, 0ms}, owner.hooks(), stop.get_token()); });
  while (owner.announced == 0) std::this_thread::sleep_for(5ms);
  // Requested only after an announcement, so the stop meets a stream that is already being read.
  stop.request_stop();
  // After the join no other thread touches Owner, so `failures` can be read without its mutex.
  stream.join();
  EXPECT_TRUE(owner.failures.empty());

  // Not wanted any more: the next piece ends the stream, nothing is recorded.
  RawServer second({{{stream_head(), 100ms}, {"data: changed\n"}}});
  Owner unwanted;
  unwanted.wanted = false;
  // The temporary source is gone after this statement and nobody requests a stop through it, so
  // only `wanted` can end this run.
  run_event_stream({"GET", second.url("/"), {}, {}, 0ms}, unwanted.hooks(), std::stop_source().get_token());
  EXPECT_EQ(unwanted.announced, 0);
  EXPECT_EQ(unwanted.checks, 0);
  EXPECT_TRUE(unwanted.failures.empty());
}

}  // namespace
}  // namespace orvel::net
