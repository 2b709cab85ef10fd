#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "assistant/rpc.h"

namespace orvel::assistant::rpc {
namespace {

TEST(Rpc, ReadsRequestsNotificationsAndResponses) {
  auto request = read(R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})");
  ASSERT_TRUE(request.has_value());
  const auto& r = std::get<Request>(*request);
  EXPECT_EQ(r.id, Id(std::int64_t{7}));
  EXPECT_EQ(r.method, "tools/list");
  EXPECT_TRUE(r.params.is_object() && r.params.empty());

  auto named = read(R"({"jsonrpc":"2.0","id":"a-1","method":"tools/call","params":{"name":"x"},"extra":1})");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(std::get<Request>(*named).id, Id(std::string("a-1")));
  EXPECT_EQ(std::get<Request>(*named).params["name"], "x");

  auto note = read(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(std::get<Notification>(*note).method, "notifications/initialized");

  auto answer = read(R"({"jsonrpc":"2.0","id":3,"result":{}})");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(std::get<Response>(*answer).id, Id(std::int64_t{3}));
}

TEST(Rpc, RefusesWithTheProtocolsCodes) {
  struct Case {
    std::string body;
    int code;
    std::optional<Id> id;
  };
  const Case cases[] = {
      {"{", kParseError, {}},
      {"", kParseError, {}},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"id\":2,\"method\":\"ping\"}", kParseError, {}},
      {"\"\xff\"", kParseError, {}},
      {std::string(200, '[') + std::string(200, ']'), kParseError, {}},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest, {}},
      {"[]", kInvalidRequest, {}},
      {"42", kInvalidRequest, {}},
      {R"({"id":1,"method":"ping"})", kInvalidRequest, Id(std::int64_t{1})},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", kInvalidRequest, Id(std::int64_t{1})},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest, {}},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", kInvalidRequest, {}},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", kInvalidRequest, {}},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", kInvalidRequest, {}},
      {R"({"jsonrpc":"2.0","id":"x","method":7})", kInvalidRequest, Id(std::string("x"))},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping","params":"all"})", kInvalidRequest, Id(std::string("x"))},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping","result":{}})", kInvalidRequest, Id(std::string("x"))},
      {R"({"jsonrpc":"2.0","result":{}})", kInvalidRequest, {}},
  };
  for (const auto& c : cases) {
    auto got = read(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().error.code, c.code) << c.body;
    EXPECT_EQ(got.error().id, c.id) << c.body;
  }
}

TEST(Rpc, WritesAnswersThatReadBack) {
  EXPECT_EQ(result(Id(std::int64_t{1}), json::Value::object()), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(error(Id(std::string("q\"")), Error{kMethodNotFound, "This method is not supported."}),
            R"({"jsonrpc":"2.0","id":"q\"","error":{"code":-32601,"message":"This method is not supported."}})");
  EXPECT_EQ(error(std::nullopt, Error{kParseError, "The message is not valid JSON."}),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"The message is not valid JSON."}})");
}

}  // namespace
}  // namespace orvel::assistant::rpc
