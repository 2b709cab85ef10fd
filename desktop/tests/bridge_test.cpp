/*
 * Pins both directions of the page bridge. Coming in, check_message lets a body through only when
 * the sender's address, the size, the envelope's form and the token all hold; workspace_op
 * separately decides which op names are let through. Going out, js_value writes a JSON value as a
 * script expression, and reply_script and dispatch_script wrap it in a call.
 */
#include "desktop/bridge.h"
#include "base/fail.h"

#include <string>

#include <gtest/gtest.h>

namespace orvel::boundary {
namespace {

const std::string token(64, 'a');
const std::string page = "0123456789abcdef0123456789ABCDEF";
constexpr std::string_view app = "orvel-app://localhost/index.html";

// id and command go in unquoted, so a test can pass 1.5, [] or null there; page and token are put
// in quotes.
std::string envelope(std::string_view id, std::string_view pg, std::string_view tok,
                     std::string_view command) {
  return std::string("{\"id\":") + std::string(id) + ",\"page\":\"" + std::string(pg) +
         "\",\"token\":\"" + std::string(tok) + "\",\"command\":" + std::string(command) + "}";
}

TEST(BridgeIntake, AcceptsAWellFormedMessage) {
  auto r = check_message(app, envelope("7", page, token, R"({"op":"host_info"})"), token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 7u);
  EXPECT_EQ(r->page, page);  // upper-case digits kept as sent
  EXPECT_EQ(r->command["op"], "host_info");
}

TEST(BridgeIntake, DropsForgedOrMalformedMessages) {
  // Differs in the last character only, so a comparison that stops early would let it through.
  std::string off_by_one = token;
  off_by_one.back() = 'b';
  std::string upper = token;
  upper[0] = 'A';
  // The id has to be a plain integer from 1 to 2^53 - 1, so 0, -1, 1.0 and 9007199254740992 are
  // refused. The command has to be an object, no member may be repeated, missing or extra, and
  // nothing may follow the closing brace.
  const std::string cases[] = {
      envelope("1", page, off_by_one, "{}"),
      envelope("1", page, upper, "{}"),
      envelope("1", page, token.substr(1), "{}"),
      envelope("0", page, token, "{}"),
      envelope("-1", page, token, "{}"),
      envelope("1.5", page, token, "{}"),
      envelope("1.0", page, token, "{}"),
      envelope("9007199254740992", page, token, "{}"),
      envelope("1", page.substr(1), token, "{}"),
      envelope("1", page + "a", token, "{}"),
      envelope("1", "g" + page.substr(1), token, "{}"),
      envelope("1", page, token, "[]"),
      envelope("1", page, token, "\"x\""),
      envelope("1", page, token, "null"),
      envelope("1", page, token, "{}") + "x",
      "{\"id\":1,\"id\":1,\"page\":\"" + page + "\",\"token\":\"" + token + "\",\"command\":{}}",
      "{\"id\":1,\"page\":\"" + page + "\",\"token\":\"" + token + "\",\"command\":{},\"x\":1}",
      "{\"id\":1,\"page\":\"" + page + "\",\"token\":\"" + token + "\"}",
      envelope("1", page, token, std::string(200, '[') + std::string(200, ']')),
      "not json",
  };
  for (const auto& body : cases) EXPECT_FALSE(check_message(app, body, token)) << body.substr(0, 160);
}

TEST(BridgeIntake, IdLimitIsInclusive) {
  EXPECT_TRUE(check_message(app, envelope("9007199254740991", page, token, "{}"), token));
}

TEST(BridgeIntake, SizeLimitCountsTheWholeBody) {
  std::string body = envelope("1", page, token, "{\"t\":\"" + std::string(1000, 'x') + "\"}");
  // Pads with blanks before the closing brace, so the body stays valid JSON of exactly
  // max_message_bytes and only its size decides.
  body.insert(body.size() - 1, max_message_bytes - body.size(), ' ');
  ASSERT_EQ(body.size(), max_message_bytes);
  EXPECT_TRUE(check_message(app, body, token));
  body.insert(body.size() - 1, " ");
  EXPECT_FALSE(check_message(app, body, token));
}

TEST(BridgeIntake, OnlyTheApplicationDocumentMayPost) {
  // A fragment is ignored, even an empty one, while a query is refused even when empty.
  // /./index.html counts as the same path, but the host has to match in case, and a port or user
  // name refuses the address.
  const std::pair<std::string_view, bool> cases[] = {
      {"orvel-app://localhost/index.html", true},
      {"orvel-app://localhost/index.html#top", true},
      {"orvel-app://localhost/index.html#", true},
      {"orvel-app://localhost/./index.html", true},
      {"orvel-app://localhost/index.html?", false},
      {"orvel-app://localhost/index.html?x=1", false},
      {"orvel-app://localhost/other.html", false},
      {"orvel-app://localhost:1/index.html", false},
      {"orvel-app://u@localhost/index.html", false},
      {"orvel-app://LOCALHOST/index.html", false},
      {"https://orvel-app.localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  std::string body = envelope("1", page, token, "{}");
  for (auto [address, ok] : cases) {
    EXPECT_EQ(app_document(address), ok) << address;
    EXPECT_EQ(check_message(address, body, token).has_value(), ok) << address;
  }
}

TEST(BridgeScripts, ValuesRoundTripAsOneStringLiteral) {
  json::Value data = {{"s", "a\u2028b\u2029c\u2028\u2029\u2028"}, {"t", "</script><script>alert(1)</script>"},
                      {"q", "\"\\"}};
  std::string js = js_value(data);
  EXPECT_EQ(js.find('\n'), std::string::npos);
  EXPECT_EQ(js.find("\u2028"), std::string::npos);
  EXPECT_EQ(js.find("\u2029"), std::string::npos);
  EXPECT_NE(js.find("\\u2028"), std::string::npos);
  ASSERT_TRUE(js.starts_with("JSON.parse(\"") && js.ends_with("\")"));
  // Undo the literal the way the page would and compare the value.
  std::string literal = js.substr(11, js.size() - 12);
  auto inner = json::parse(literal);
  ASSERT_TRUE(inner) << inner.error();
  auto back = json::parse(inner->get<std::string>());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, data);
}

// The literal is the JSON string of the value's text, byte for byte, with
// only the two line separators escaped further.
TEST(BridgeScripts, TheLiteralIsTheTextsJsonString) {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls += c;
  // U+2027 and U+202A stand on either side of the two separators, and the euro sign shares their
  // first byte; these have to stay unescaped.
  const std::string texts[] = {
      "",
      controls + "\x7f",
      "\"\\/\"\\\\",
      "\xE2\x82\xAC \xE2\x80\xA8\xE2\x80\xA9 \xE2\x80\xA7 \xE2\x80\xAA",
      "ends in a separator \xE2\x80\xA9",
      "caf\xC3\xA9 \xF0\x9F\x98\x80",
  };
  for (const std::string& text : texts) {
    const json::Value value = {{"t", text}, {"n", json::Value::array({1, text})}};
    std::string expected = json::quote(json::dump(value));
    // The escape holds no raw separator, so each replacement leaves one fewer and the search ends.
    for (auto [raw, escaped] : {std::pair{"\xE2\x80\xA8", "\\u2028"}, std::pair{"\xE2\x80\xA9", "\\u2029"}})
      for (std::size_t at; (at = expected.find(raw)) != std::string::npos;) expected.replace(at, 3, escaped);
    EXPECT_EQ(js_value(value), "JSON.parse(" + expected + ")") << json::quote(text);
  }
}

TEST(BridgeScripts, ReplyAndEventShapes) {
  // The value is built with b before a and expected with a first, so insertion order mustn't show
  // in the script.
  EXPECT_EQ(reply_script(page, 3, json::Value{{"b", 1}, {"a", 2}}),
            "window.__orvelReply(" + js_value(json::parse(
                R"({"data":{"a":2,"b":1},"id":3,"ok":true,"page":")" + page + "\"}").value()) + ");");
  // An error takes the place of data and turns ok to false; id and page are still sent back.
  Result<json::Value> failed = std::unexpected(std::string("No."));
  EXPECT_EQ(reply_script(page, 4, failed),
            "window.__orvelReply(" + js_value(json::parse(
                R"({"error":"No.","id":4,"ok":false,"page":")" + page + "\"}").value()) + ");");
  // The event name is a plain quoted literal; only the detail goes through JSON.parse.
  EXPECT_EQ(dispatch_script("orvel:closing", json::Value::object()),
            "window.__orvelDispatch(\"orvel:closing\",JSON.parse(\"{}\"));");
}

// An answer part carried as written text reaches the page as the same
// script as the tree it stands for, line separators escaped alike.
TEST(BridgeScripts, WrittenTextInAReplyIsTheTreesScript) {
  // Holds an escaped quote, an escaped backslash and a raw U+2028, so carrying the text over must
  // neither lose an escape nor miss the separator.
  const std::string rows = "[{\"listId\":\"a\\\"\\\\\",\"taskId\":\"\xE2\x80\xA8\xC3\xA9\"}]";
  auto tree = json::parse(rows);
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(reply_script(page, 5, json::Value{{"results", json::fragment(rows)}, {"revision", 7}}),
            reply_script(page, 5, json::Value{{"results", *tree}, {"revision", 7}}));
}

TEST(BridgeAllowList, ExactNamesOnly) {
  EXPECT_TRUE(workspace_op("undo"));
  EXPECT_TRUE(workspace_op("account_revoke_share_device"));
  EXPECT_TRUE(workspace_op("usage_event"));
  EXPECT_TRUE(workspace_op("mcp_revoke"));
  // Names match whole and in case, so account_ alone or undo with a trailing blank fails.
  // host_info fails too, though check_message accepts a message carrying it: the two checks are
  // separate.
  for (auto op : {"Undo", "account_", "host_info", "", "undo "}) EXPECT_FALSE(workspace_op(op)) << op;
}

// The runtime's own requests never come from a page.
TEST(BridgeAllowList, LetsThroughThePagesRuntimeOpsOnly) {
  for (auto op : {"sync", "parse", "account_reconnect_list", "transfer_preview", "transfer_import"})
    EXPECT_TRUE(workspace_op(op)) << op;
  // transfer_ and mcp_ are bare beginnings of allowed names, which a match by prefix would let
  // through.
  for (auto op : {"runtime_start", "runtime_stop", "native_state", "wait_change", "notification", "voice_transcript",
                  "voice_reset", "transfer_", "mcp_"})
    EXPECT_FALSE(workspace_op(op)) << op;
}

}  // namespace
}  // namespace orvel::boundary
