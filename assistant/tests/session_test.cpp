#include <gtest/gtest.h>

#include <string>

#include "assistant/session.h"
#include "base/fail.h"

namespace orvel::assistant {
namespace {

constexpr std::int64_t kNow = 1798401600;

class NoLists : public Library {
 public:
  Result<std::vector<document::Document>> lists() override {
    return std::vector<document::Document>{};
  }
  Result<bool> replace(std::string_view, const std::vector<std::string>&,
                                           const document::Document&) override {
    return false;
  }
};

class Session : public ::testing::Test {
 protected:
  Sessions sessions;
  NoLists library;
  Endpoint endpoint{sessions, library, "UTC", "0.2.1"};
  const oauth::Caller caller{"6f1c1b7e-7a59-4d4e-9a57-0c61e2b0d3a1", "3d8c1f0a-5b6e-4c2d-9e7f-8a1b2c3d4e5f", "c"};
  std::string id;

  void SetUp() override {
    Exchange opened = post(endpoint, caller, std::nullopt, std::nullopt,
                           R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
                           R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
                           kNow);
    ASSERT_EQ(opened.status, 200);
    ASSERT_TRUE(opened.session_id && opened.body);
    id = *opened.session_id;
    const json::Value result = json::Value::parse(*opened.body)["result"];
    // Asked for an older revision, the client is offered the one served.
    EXPECT_EQ(result["protocolVersion"], "2025-06-18");
    EXPECT_EQ(result["capabilities"]["tools"]["listChanged"], false);
    EXPECT_EQ(result["serverInfo"]["version"], "0.2.1");
  }

  json::Value send(std::string_view body, int status = 200) {
    Exchange e = post(endpoint, caller, id, "2025-06-18", body, kNow + 1);
    EXPECT_EQ(e.status, status) << body;
    return e.body ? json::Value::parse(*e.body) : json::Value();
  }
};

TEST_F(Session, AnswersTheProtocolsMethods) {
  Exchange note = post(endpoint, caller, id, std::nullopt, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                       kNow + 1);
  EXPECT_EQ(note.status, 202);
  EXPECT_FALSE(note.body.has_value());
  EXPECT_EQ(post(endpoint, caller, id, std::nullopt, R"({"jsonrpc":"2.0","id":9,"result":{}})", kNow + 1).status, 202);

  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")["result"], json::Value::object());
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})")["result"]["tools"].size(), 11u);
  const json::Value listed = send(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"list_lists"}})");
  EXPECT_EQ(listed["id"], "c");
  EXPECT_EQ(listed["result"]["content"][0]["text"], R"({"lists":[]})");
}

TEST_F(Session, RefusesWithTheProtocolsErrors) {
  struct Case {
    std::string body;
    int status;
    int code;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})", 200, rpc::kMethodNotFound},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"nope","arguments":{}}})", 200,
       rpc::kInvalidParams},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"list_tasks","arguments":{"list_id":1}}})",
       200, rpc::kInvalidParams},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"cursor":"x"}})", 200, rpc::kInvalidParams},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":[]})", 200, rpc::kInvalidParams},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400, rpc::kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1,"method":)", 400, rpc::kParseError},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", 400,
       rpc::kInvalidRequest},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.body, c.status)["error"]["code"], c.code) << c.body;
  EXPECT_EQ(post(endpoint, caller, id, "2025-06-18", std::string(rpc::kMaxMessageBytes + 1, ' '), kNow).status, 413);
}

TEST_F(Session, CallsNeedTheirOwnOpenSession) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  oauth::Caller other = caller;
  other.grant_id = "0e4b8d52-31a6-4b1f-8f0d-59a1c9e7b246";
  EXPECT_EQ(post(endpoint, caller, std::nullopt, std::nullopt, ping, kNow).status, 400);
  EXPECT_EQ(post(endpoint, caller, "unknown", std::nullopt, ping, kNow).status, 404);
  EXPECT_EQ(post(endpoint, other, id, std::nullopt, ping, kNow).status, 404);
  EXPECT_EQ(post(endpoint, caller, id, "2025-03-26", ping, kNow).status, 400);
  EXPECT_EQ(post(endpoint, caller, id, std::nullopt, ping, kNow + kSessionIdleSeconds + 1).status, 404);

  EXPECT_EQ(end(endpoint, other, id).status, 404);
  EXPECT_EQ(post(endpoint, caller, id, std::nullopt, ping, kNow + 2).status, 200);
  EXPECT_EQ(end(endpoint, caller, id).status, 200);
  EXPECT_EQ(post(endpoint, caller, id, std::nullopt, ping, kNow + 3).status, 404);
  EXPECT_EQ(sessions.size(), 0u);
}

TEST_F(Session, AGrantMakesAtMostItsCallsInAMinute) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::int64_t minute = (kNow / 60 + 1) * 60;
  oauth::Caller other = caller;
  other.grant_id = "0e4b8d52-31a6-4b1f-8f0d-59a1c9e7b246";
  for (int i = 0; i < kCallsPerMinute; ++i) ASSERT_EQ(post(endpoint, caller, id, std::nullopt, ping, minute + 59).status, 200);
  Exchange over = post(endpoint, caller, id, std::nullopt, ping, minute + 59);
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(json::Value::parse(*over.body)["error"]["message"], "Too many requests. Wait a minute and try again.");
  // Another assistant is not held up, and the next minute starts afresh.
  EXPECT_EQ(post(endpoint, other, std::nullopt, std::nullopt, ping, minute + 59).status, 400);
  EXPECT_EQ(post(endpoint, caller, id, std::nullopt, ping, minute + 60).status, 200);
}

}  // namespace
}  // namespace orvel::assistant
