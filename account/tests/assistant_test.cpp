/*
 * Pins down which assistant names and callback origins are accepted, how assistant records are
 * read and written, and the spelling of usage event names. The two refusal sentences separate an
 * origin that does not parse from details that parse but are not allowed, and the tests also fix
 * which of them wins. The record tests build one JSON value and change it step by step, so the
 * order of their lines matters.
 */
#include "account/assistant.h"

#include <gtest/gtest.h>

#include "account/usage.h"
#include "records/text.h"

namespace orvel::account {
namespace {

constexpr const char* kOriginInvalid = "The assistant callback origin is invalid.";
constexpr const char* kDetails = "The assistant connection details are invalid.";

TEST(ValidateAssistant, CallbackOrigins) {
  struct Case {
    std::string origin;
    std::string error;
  };
  // An empty error means accepted. Among these cases plain http passes only with a numeric
  // loopback host: the whole 127 block counts, hexadecimal 0x7f is 127 as well, 128 is just
  // outside, and the name localhost is refused. A path beyond a single slash, user data, a query
  // or a fragment, even an empty one, gives kDetails. The last four texts do not parse as an
  // origin at all and give kOriginInvalid.
  const Case cases[] = {
      {"https://assistant.example", ""},
      {"https://assistant.example:8443/", ""},
      {"HTTPS://Assistant.Example:443", ""},
      {"http://127.0.0.1:3000", ""},
      {"http://127.200.1.9/", ""},
      {"http://[::1]:8080/", ""},
      {"http://[0:0:0:0:0:0:0:1]", ""},
      {"http://0x7f000001/", ""},
      {"https://assistant.example/callback", kDetails},
      {"https://assistant.example//", kDetails},
      {"http://localhost:3000/", kDetails},
      {"http://128.0.0.1/", kDetails},
      {"http://[::2]/", kDetails},
      {"http://assistant.example/", kDetails},
      {"https://user@assistant.example/", kDetails},
      {"https://:pw@assistant.example/", kDetails},
      {"https://assistant.example/?", kDetails},
      {"https://assistant.example/#", kDetails},
      {"https://assistant.example/?a=b", kDetails},
      {"ftp://assistant.example/", kDetails},
      {"mailto:a@b.c", kDetails},
      {"assistant.example", kOriginInvalid},
      {"https://", kOriginInvalid},
      {"https://exa mple.com/", kOriginInvalid},
      {"", kOriginInvalid},
  };
  for (const auto& c : cases) {
    auto r = validate_assistant("Helper", c.origin);
    // Success is turned into an empty string, so one comparison covers accepted and refused
    // origins.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.origin;
  }
  // The length is 8 for the scheme, 2036 for the letters and 5 for the ending, 2049 in all.
  std::string long_origin = "https://" + std::string(2036, 'a') + ".com/";  // 2049 bytes
  ASSERT_EQ(long_origin.size(), 2049u);
  EXPECT_EQ(validate_assistant("Helper", long_origin).error(), kDetails);
  // Keeps the scheme and 2032 letters, then adds the ending again: 2045 bytes, which pass. The
  // refusal above is therefore about length, not about the form of the host.
  EXPECT_TRUE(validate_assistant("Helper", long_origin.substr(0, 2040) + ".com/").has_value());
  // An origin that does not parse wins over a bad name.
  EXPECT_EQ(validate_assistant("", "nope").error(), kOriginInvalid);
}

TEST(ValidateAssistant, Names) {
  const std::string origin = "https://assistant.example";
  // 1024 characters are the longest name accepted; 1025 are refused below.
  EXPECT_TRUE(validate_assistant(std::string(1024, 'n'), origin).has_value());
  // Spaces around a name are allowed, though a name of spaces alone is not.
  EXPECT_TRUE(validate_assistant(" Helper ", origin).has_value());
  // Besides tab and line feed, U+0085 is refused: a control character outside ASCII, two bytes in
  // UTF-8, which a test for bytes below 0x20 would let through.
  for (std::string bad : {std::string(1025, 'n'), std::string(""), std::string("   "), std::string("a\tb"),
                          std::string("a\nb"), std::string("a\u0085b")})
    EXPECT_EQ(validate_assistant(bad, origin).error(), kDetails) << bad;
}

TEST(AssistantRecords, ReadIgnoringUnknownKeysAndWriteTheirOwn) {
  auto preview = read_assistant_preview(json::Value::object({{"clientName", "Helper"},
                                                             {"redirectOrigin", "https://a.example"},
                                                             {"scope", "lists:manage"},
                                                             {"expiresAt", 10},
                                                             {"status", "pending"},
                                                             {"extra", json::Value::array({1})}}));
  ASSERT_TRUE(preview.has_value()) << preview.error();
  // The extra key is gone, and the keys come out in byte order, with "expiresAt" ahead of
  // "redirectOrigin", not in the order given above.
  EXPECT_EQ(json::dump(assistant_preview_value(*preview)),
            R"({"clientName":"Helper","expiresAt":10,"redirectOrigin":"https://a.example","scope":"lists:manage",)"
            R"("status":"pending"})");
  // Starts from a value known to read well, so the missing "status" is the only possible cause of
  // the refusal.
  json::Value no_status = assistant_preview_value(*preview);
  no_status.erase("status");
  EXPECT_FALSE(read_assistant_preview(no_status).has_value());
  json::Value float_time = assistant_preview_value(*preview);
  // Times are whole numbers; a fraction is refused rather than rounded.
  float_time["expiresAt"] = 1.5;
  EXPECT_FALSE(read_assistant_preview(float_time).has_value());

  json::Value client = json::Value::object(
      {{"id", "i"}, {"name", "n"}, {"redirectOrigin", "https://a.example"}, {"createdAt", 3}, {"x", nullptr}});
  // Read before "lastSeen" is added, so this covers the absent key and the next read covers null.
  // Both give equal records, and writing spells the absence as null.
  auto never = read_assistant_client(client);
  client["lastSeen"] = nullptr;
  auto null_seen = read_assistant_client(client);
  ASSERT_TRUE(never && null_seen);
  EXPECT_EQ(*never, *null_seen);
  EXPECT_EQ(json::dump(assistant_client_value(*never)),
            R"({"createdAt":3,"id":"i","lastSeen":null,"name":"n","redirectOrigin":"https://a.example"})");
  // Negative times are accepted, while a number given as text is not.
  client["lastSeen"] = -4;
  EXPECT_EQ(read_assistant_client(client)->lastSeen, -4);
  client["lastSeen"] = "4";
  EXPECT_FALSE(read_assistant_client(client).has_value());
  // The text value left in "lastSeen" would be refused by itself; removing it leaves the missing
  // "createdAt" as the only cause.
  client.erase("lastSeen");
  client.erase("createdAt");
  EXPECT_FALSE(read_assistant_client(client).has_value());
}

TEST(UsageEventNames, MatchedExactly) {
  // Each name is written and read back, so the two directions cannot drift apart unnoticed for
  // these events.
  for (auto e : {UsageEvent::added_task, UsageEvent::clicked_share, UsageEvent::completed_task,
                 UsageEvent::dictated_task, UsageEvent::opened_app, UsageEvent::used_filter, UsageEvent::used_search}) {
    auto back = read_usage_event(json::Value(std::string(usage_event_name(e))));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, e);
  }
  EXPECT_EQ(usage_event_name(UsageEvent::opened_app), "opened_app");
  // Covers near misses in case and separator, then values that are not strings.
  for (const json::Value& bad : {json::Value("Opened_app"), json::Value("opened-app"), json::Value("opened app"),
                                 json::Value(""), json::Value(2), json::Value(nullptr), json::Value::object()})
    EXPECT_FALSE(read_usage_event(bad).has_value()) << bad.dump();
}

}  // namespace
}  // namespace orvel::account
