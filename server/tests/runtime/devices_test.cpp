// The client runtime against the loopback account server: two devices of
// one account, the refused answers, the headers on the wire, and the
// supervisor's rhythm when the server misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "server/tests/loopback.h"
#include "server/tests/runtime/device.h"

namespace orvel::loopback {
namespace {

TEST(TwoDevices, OneAccountSharesItsListsAndLiveUpdates) {
  Loopback server;
  Device a("laptop");
  Device b("desktop");
  std::string id = a.create_list("Groceries");
  a.connect(server);
  Value registered = server.control("GET", "/test/lists");
  EXPECT_NE(std::ranges::find(registered, Value(id)), registered.end()) << "connecting registers the list";

  b.connect(server);
  EXPECT_EQ(b.list_name(id), "Groceries") << "the second device downloads it";

  a.run({{"op", "update_list"}, {"list_id", id}, {"name", "Shopping"}});
  a.run({{"op", "sync"}});
  b.run({{"op", "sync"}});
  EXPECT_EQ(b.list_name(id), "Shopping");

  // Started, the second device follows the first through its streams.
  b.run({{"op", "runtime_start"}});
  ASSERT_TRUE(eventually([&] { return server.count("GET", "/api/lists/" + id + "/events") == 1; }, 10s));
  a.run({{"op", "update_list"}, {"list_id", id}, {"name", "Market"}});
  a.run({{"op", "sync"}});
  auto sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return b.list_name(id) == "Market"; }, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms);
  b.run({{"op", "runtime_stop"}});

  // A new account starts with statistics off, so nothing is sent until the
  // person switches them on; then the events go without a token. Feedback
  // comes back confirmed.
  EXPECT_EQ(a.run({{"op", "account_status"}})["anonymousStats"], false);
  EXPECT_EQ(a.run({{"op", "usage_event"}, {"event", "opened_app"}}), (Value{{"queued", false}}));
  EXPECT_EQ(a.run({{"op", "account_preferences"}, {"anonymous_stats", true}})["anonymousStats"], true);
  EXPECT_EQ(server.count("POST", "/api/statistics/events"), 0);
  EXPECT_EQ(a.run({{"op", "usage_event"}, {"event", "opened_app"}}), (Value{{"queued", true}}));
  EXPECT_TRUE(eventually([&] { return server.count("POST", "/api/statistics/events") == 1; }, 5s));
  std::string report_id = "0b4e7d0e-8a57-4f63-9d7a-2c1e5b9f3a10";
  EXPECT_EQ(a.run({{"op", "feedback"}, {"report", {{"id", report_id}, {"message", "Nice"}}}}),
            (Value{{"received", true}, {"id", report_id}}));

  // On the wire: no header the client did not mean, a token only where due.
  const std::set<std::string> anonymous = {"/api/connect", "/api/feedback", "/api/statistics/events"};
  for (const auto& entry : server.log()) {
    std::string path = entry["path"];
    bool events = path.ends_with("/events");
    bool bearer_due = !anonymous.contains(path) && !path.ends_with("/poll");
    bool bearer = false;
    for (const auto& header : entry["headers"]) {
      std::string name = header[0];
      EXPECT_NE(name, "User-Agent") << path;
      EXPECT_NE(name, "Expect") << path;
      if (name == "Accept") {
        EXPECT_TRUE(events && header[1] == "text/event-stream") << path;
      }
      if (name == "Authorization") bearer = true;
    }
    EXPECT_EQ(bearer, bearer_due) << entry["method"] << " " << path;
  }
}

TEST(RefusedAnswers, GiveTheirSentenceAndLeaveTheWorkspaceAlone) {
  Loopback server;
  Device a("laptop");
  a.create_list("Groceries");
  a.connect(server);
  struct Case {
    Value rule;
    std::string sentence;
  };
  const Case cases[] = {
      {{{"status", 400}}, "Check the email address or device name, then try again."},
      {{{"status", 403}}, "This account no longer has access to the list. Its local contents are safe."},
      {{{"status", 404}}, "This connection or list is no longer available. Keep the local copy or start a new connection."},
      {{{"status", 409}}, "This list or email belongs to a different account. No local content was overwritten."},
      {{{"status", 410}}, "This connection or list is no longer available. Keep the local copy or start a new connection."},
      {{{"status", 413}}, "The shared document is too large."},
      {{{"status", 429}}, "Too many requests. Wait a few minutes before trying again."},
      {{{"status", 500}}, "The sharing authority could not complete the request."},
      {{{"status", 503}}, "The sharing authority could not complete the request."},
      {{{"mode", "redirect"}}, "The sharing authority could not complete the request."},
      {{{"mode", "cut"}}, "The network response was interrupted."},
      {{{"mode", "oversize"}}, "The server response is too large."},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.rule.dump());
    c.rule["path"] = "/api/account/integrations";
    c.rule["times"] = 1;
    if (!c.rule.contains("mode")) c.rule["mode"] = "status";
    server.fail(c.rule);
    std::string before = a.file();
    auto answer = a.try_run({{"op", "mcp_clients"}});
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), c.sentence);
    EXPECT_EQ(a.file(), before);
  }
  EXPECT_EQ(a.run({{"op", "mcp_clients"}}), (Value{{"clients", Value::array()}}));

  // A 401 to the device's own token disconnects it.
  server.fail({{"path", "/api/account/integrations"}, {"mode", "status"}, {"status", 401}, {"times", 1}});
  EXPECT_EQ(a.try_run({{"op", "mcp_clients"}}).error(),
            "This device connection was revoked. Connect it again to resume account access.");
  EXPECT_EQ(a.run({{"op", "account_status"}})["signedIn"], false);
}

// The background's clocks shortened for one test; the usual ones come back
// after it.
class ShortClocks {
 public:
  explicit ShortClocks(runtime::Clocks clocks) { runtime::set_clocks(clocks); }
  ~ShortClocks() { runtime::set_clocks({}); }
  ShortClocks(const ShortClocks&) = delete;
  ShortClocks& operator=(const ShortClocks&) = delete;
};

// The sync entry of one list in the native state.
Value sync_entry(const Device& device, const std::string& id) {
  const Value state = device.run({{"op", "native_state"}});
  for (const auto& entry : state["sync"])
    if (entry["list_id"] == id) return entry;
  return nullptr;
}

TEST(Supervisor, AFailingStreamDoesNotSetOffSyncs) {
  // With an hour between quiet cycles, every further sync would have to
  // come from a wake-up.
  ShortClocks clocks({.quiet_cycle = 1h, .reconnect = 20ms});
  Loopback server;
  Device b("desktop");
  b.create_list("Groceries");
  b.connect(server);
  server.fail({{"path", "/api/"}, {"suffix", "/events"}, {"mode", "status"}, {"status", 503}});
  std::size_t before = server.count("GET", "/api/account");
  b.run({{"op", "runtime_start"}});
  ASSERT_TRUE(eventually([&] { return server.count("GET", "/api/account/events") >= 30; }, 120s))
      << "the stream keeps trying after each pause";
  std::size_t passes = server.count("GET", "/api/account") - before;
  // The first cycle, and what its own writes and the folder watcher wake;
  // a stream that woke the supervisor would have made one or two a failure.
  EXPECT_GE(passes, 1u);
  EXPECT_LE(passes, 4u);

  // The quiet cycle alone keeps the rhythm: shortened, it brings syncs
  // without any wake-up (the edit only ends the hour-long wait).
  runtime::set_clocks({.quiet_cycle = 50ms, .reconnect = 20ms});
  b.create_list("Chores");
  std::size_t woken = server.count("GET", "/api/account");
  EXPECT_TRUE(eventually([&] { return server.count("GET", "/api/account") >= woken + 5; }, 60s));
  b.run({{"op", "runtime_stop"}});
}

TEST(Supervisor, AListTheServerKeepsRefusingRestsWhileTheOthersSync) {
  ShortClocks clocks({.quiet_cycle = 50ms, .refusal_pause = 1h});
  Loopback server;
  Device a("laptop");
  std::string refused = a.create_list("Groceries");
  std::string fine = a.create_list("Chores");
  a.connect(server);
  // The list stays bound and active, and the server refuses its document
  // at every sync.
  const std::string refused_path = "/api/lists/" + refused + "/sync";
  const std::string fine_path = "/api/lists/" + fine + "/sync";
  server.fail({{"path", refused_path}, {"mode", "status"}, {"status", 503}});
  std::size_t refused_before = server.count("POST", refused_path);
  std::size_t fine_before = server.count("POST", fine_path);
  a.run({{"op", "runtime_start"}});
  ASSERT_TRUE(eventually([&] { return server.count("POST", fine_path) >= fine_before + 10; }, 120s))
      << "the other list keeps syncing";
  EXPECT_EQ(server.count("POST", refused_path) - refused_before, 1u) << "asked for once in its rest";
  EXPECT_EQ(sync_entry(a, refused),
            (Value{{"list_id", refused},
                   {"status", "error"},
                   {"error", "The sharing authority could not complete the request."}}));

  // Once its rest is over it is asked for again.
  runtime::set_clocks({.quiet_cycle = 50ms, .refusal_pause = 0ms});
  EXPECT_TRUE(eventually([&] { return server.count("POST", refused_path) >= refused_before + 2; }, 60s));
  a.run({{"op", "runtime_stop"}});
}

TEST(Supervisor, ARefusedListWaitsWithoutHoldingBackTheOthers) {
  Loopback server;
  Device a("laptop");
  std::string refused = a.create_list("Groceries");
  std::string fine = a.create_list("Chores");
  a.connect(server);
  server.fail({{"path", "/api/lists/" + refused + "/sync"}, {"mode", "status"}, {"status", 500}});
  std::string refused_path = "/api/lists/" + refused + "/sync";
  std::string fine_path = "/api/lists/" + fine + "/sync";
  std::size_t refused_before = server.count("POST", refused_path);
  std::size_t fine_before = server.count("POST", fine_path);
  for (int i = 0; i < 3; ++i) (void)a.try_run({{"op", "sync"}});
  EXPECT_EQ(server.count("POST", refused_path) - refused_before, 1u);
  EXPECT_EQ(server.count("POST", fine_path) - fine_before, 3u);
}

}  // namespace
}  // namespace orvel::loopback

namespace orvel::loopback {
namespace {

TEST(Feedback, IsCheckedBeforeItLeavesAndConfirmedWhenItArrives) {
  Loopback server;
  Device a("laptop");
  a.run({{"op", "set_environment"}, {"environment", "local"}});
  const std::string id = "0b4e7d0e-8a57-4f63-9d7a-2c1e5b9f3a10";
  auto feedback = [&](Value report) { return a.try_run({{"op", "feedback"}, {"report", std::move(report)}}); };
  // {"id":"…","message":"…"} with the message filling the report to `size` bytes.
  auto sized = [&](std::size_t size) {
    return Value{{"id", id}, {"message", std::string(size - 22 - id.size(), 'm')}};
  };
  ASSERT_EQ(json::dump(sized(262144)).size(), 262144u);

  const std::string invalid = "Check your message and reply email, then try again.";
  struct Case {
    Value report;
    std::string sentence;
  };
  const Case refused[] = {
      {{{"id", "0B4E7D0E-8A57-4F63-9D7A-2C1E5B9F3A10"}}, invalid},
      {{{"id", "00000000-0000-0000-0000-000000000000"}}, invalid},
      {{{"id", 7}}, invalid},
      {Value::array(), invalid},
      {sized(262145), "The report is too large. Shorten your message or select fewer lists."},
  };
  for (const auto& c : refused) EXPECT_EQ(feedback(c.report).error(), c.sentence) << c.report.dump().substr(0, 80);
  EXPECT_EQ(server.count("POST", "/api/feedback"), 0u) << "nothing refused is sent";
  EXPECT_EQ(feedback(sized(262144)), (Value{{"received", true}, {"id", id}}));

  const std::string unconfirmed = "Orvel could not confirm delivery. Keep your report and try again.";
  const Case replies[] = {
      {{{"status", 429}, {"reply", R"({"code":"feedback_rate_limited"})"}}, "Too many reports. Wait, then try again."},
      {{{"status", 503}, {"reply", R"({"code":"feedback_busy"})"}}, "Feedback is busy. Keep your report and try again shortly."},
      {{{"status", 500}, {"reply", "<html>oops</html>"}}, unconfirmed},
      {{{"status", 200}, {"reply", R"({"received":"true","id":")" + id + "\"}"}}, unconfirmed},
      {{{"status", 200}, {"reply", R"({"received":true,"id":"5a5a5a5a-1b1b-4c2c-8d3d-4e4e4e4e4e4e"})"}}, unconfirmed},
      {{{"mode", "cut"}}, unconfirmed},
  };
  for (auto c : replies) {
    c.report["path"] = "/api/feedback";
    c.report["times"] = 1;
    if (!c.report.contains("mode")) c.report["mode"] = "status";
    server.fail(c.report);
    EXPECT_EQ(feedback({{"id", id}}).error(), c.sentence) << c.report.dump();
  }
}

}  // namespace
}  // namespace orvel::loopback
