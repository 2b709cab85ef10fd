/*
 * Checks AccountCommand::parse from both sides: which texts become a command, and which are
 * refused. Accepted texts go through parsed, which reports a failed parse and hands back a command
 * whose op is compared with the expected variant alternative. Refused texts call parse directly
 * and need only a false result, so the wording of parse errors is not pinned here. The tables are
 * the contract: a new op needs a row in the first one before the file compiles.
 */
#include "flows/command.h"

#include <string>

#include <gtest/gtest.h>

namespace orvel::flows {
namespace {

using C = AccountCommand;

// Reports a refused text as a non-fatal failure and then returns a default command, so a loop over
// many texts goes on to the next row. The error is read only when the parse failed, since a result
// that holds a value has no error to read.
AccountCommand parsed(const std::string& text) {
  auto command = AccountCommand::parse(text);
  EXPECT_TRUE(command) << text << ": " << (command ? "" : command.error());
  return command ? *command : AccountCommand{};
}

TEST(AccountCommandTest, ReadsEveryOpWithItsFields) {
  // Spliced between raw string pieces, so the inspect row becomes
  // {"op":"account_pair_inspect","code":"c"}.
  const std::string code = "\"code\":\"c\"";
  struct Case {
    std::string text;
    C::Op op;
  };
  // Values must come through unchanged, such as the spaces around " Laptop " and the empty email.
  // Several rows put the members in another order than the struct's fields, as with device_id
  // before share_id, to show that they are matched by name.
  const Case cases[] = {
      {R"({"op":"account_connect","device_name":" Laptop "})", C::AccountConnect{" Laptop "}},
      {R"({"op":"account_poll"})", C::AccountPoll{}},
      {R"({"op":"account_pair_create"})", C::AccountPairCreate{}},
      {R"({"op":"account_pair_inspect",)" + code + "}", C::AccountPairInspect{"c"}},
      {R"({"op":"account_pair_approve",)" + code + "}", C::AccountPairApprove{"c"}},
      {R"({"op":"account_pair_cancel",)" + code + "}", C::AccountPairCancel{"c"}},
      {R"({"environment":"local","op":"account_pair_preview",)" + code + "}",
       C::AccountPairPreview{"c", Environment::local}},
      {R"({"device_name":"Phone",)" + code + R"(,"environment":"production","op":"account_pair_claim"})",
       C::AccountPairClaim{"c", "Phone", Environment::production}},
      {R"({"op":"account_status"})", C::AccountStatus{}},
      {R"({"op":"account_disconnect"})", C::AccountDisconnect{}},
      {R"({"op":"account_preferences","anonymous_stats":true})", C::AccountPreferences{true}},
      {R"({"op":"usage_event","event":"used_search"})", C::UsageEvent{account::UsageEvent::used_search}},
      {R"({"op":"account_share","list_id":"l","email":""})", C::AccountShare{"l", ""}},
      {R"({"op":"account_revoke_share","share_id":"s"})", C::AccountRevokeShare{"s"}},
      {R"({"op":"account_revoke_device","device_id":"d"})", C::AccountRevokeDevice{"d"}},
      {R"({"op":"account_revoke_share_device","device_id":"d","share_id":"s"})", C::AccountRevokeShareDevice{"s", "d"}},
      {R"({"op":"account_open"})", C::AccountOpen{}},
      {R"({"op":"mcp_inspect",)" + code + "}", C::McpInspect{"c"}},
      {R"({"op":"mcp_approve",)" + code + "}", C::McpApprove{"c"}},
      {R"({"op":"mcp_deny",)" + code + "}", C::McpDeny{"c"}},
      {R"({"op":"mcp_clients"})", C::McpClients{}},
      {R"({"op":"mcp_revoke","grant_id":"g"})", C::McpRevoke{"g"}},
      {R"({"op":"account_reconnect_list","list_id":"l"})", C::AccountReconnectList{"l"}},
  };
  // Adding an alternative to Op without a row here stops the build. Only the two counts are
  // compared, so each row must hold a different alternative for the table to cover them all.
  static_assert(std::size(cases) == std::variant_size_v<C::Op>);
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.text).op, c.op) << c.text;
    // The ASSERT guards the dereference below it. The name is then looked up in the text itself,
    // which ties name() to the spelling used on the wire.
    auto command = AccountCommand::parse(c.text);
    ASSERT_TRUE(command);
    EXPECT_TRUE(c.text.find(std::string(command->name())) != std::string::npos) << c.text;
  }
}

TEST(AccountCommandTest, FieldlessOpsIgnoreOtherMembersAndTheTagMayStandAnywhere) {
  const char* accepted[] = {
      R"({"op":"account_status","cursor":{"revision":1}})",
      R"({"x":[1,{"y":null}],"op":"account_status","x":2})",
      R"( {"op":"account_st\u0061tus"} )",
      "\t\r\n{\"op\":\"account_status\"}\n",
  };
  for (const char* text : accepted) EXPECT_EQ(parsed(text).op, C::Op(C::AccountStatus{})) << text;
  EXPECT_EQ(parsed(R"({"code":"xyz","op":"mcp_inspect"})").op, C::Op(C::McpInspect{"xyz"}));
  // A required field has to be present, but it may be empty.
  EXPECT_EQ(parsed(R"({"op":"mcp_inspect","code":""})").op, C::Op(C::McpInspect{""}));
}

// The rows cover texts that are not one JSON object, tags that are misspelt, repeated or not a
// string, and faulty fields. An op with fields is stricter than one without: "cursor" beside
// mcp_inspect is refused, although account_status accepts it. The last row shows that a byte that
// is not UTF-8 is refused even inside a member that would be ignored.
TEST(AccountCommandTest, RefusesWhatTheProtocolRefuses) {
  const char* refused[] = {
      "",
      "   ",
      "null",
      R"("account_status")",
      "[]",
      "5",
      "true",
      R"({})",
      R"({"Op":"account_status"})",
      R"({"op":"Account_status"})",
      R"({"op":"account_statu"})",
      R"({"op":["account_status"]})",
      R"({"op":{"name":"account_status"}})",
      R"({"op":"account_status","op":"account_status"})",
      R"({"op":"account_status"}x)",
      R"({"op":"account_status"}{"op":"account_status"})",
      R"({"op":"mcp_inspect"})",
      R"({"op":"mcp_inspect","code":"a","cursor":1})",
      R"({"op":"mcp_inspect","code":"a","code":"a"})",
      R"({"op":"mcp_inspect","code":null})",
      R"({"op":"mcp_inspect","code":5})",
      R"({"op":"account_preferences","anonymous_stats":"true"})",
      R"({"op":"account_pair_claim","device_name":"d","code":"c"})",
      R"({"op":"account_pair_claim","device_name":"d","code":"c","environment":"staging"})",
      R"({"op":"usage_event","event":"opened_window"})",
      "{\"op\":\"account_status\",\"x\":\"\xff\"}",
  };
  for (const char* text : refused) EXPECT_FALSE(AccountCommand::parse(text)) << text;
}

TEST(AccountCommandTest, HeldMembersNestAtMost127LevelsCountingTheCommand) {
  // Pass at least 1: levels - 1 becomes a string length, and a negative one would make std::string
  // throw. For 127 the text holds the object and 126 arrays, which is the deepest accepted; 128
  // adds one array and is refused.
  auto nested = [](int levels) {
    // The command object is the first level; the rest are arrays.
    return R"({"op":"account_status","deep":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(AccountCommand::parse(nested(127)));
  EXPECT_FALSE(AccountCommand::parse(nested(128)));
}

}  // namespace
}  // namespace orvel::flows
