/*
 * Checks the three building blocks that the account code rests on: list ids, 32-byte capabilities
 * in base64url, and the two environments with their origins. Ids and capabilities have one
 * accepted spelling each, so that equal values are also equal as text. The tables therefore hold
 * many near misses, together with the exact message for each.
 */
#include "account/sharing.h"

#include <gtest/gtest.h>

#include "account/tests/test_support.h"

namespace orvel::sharing {
namespace {

using account::testing::kToken;

// For text that does not parse as a UUID in any recognised spelling.
constexpr const char* kInvalid = "The list identity is invalid.";
// For text that does parse, but is the nil UUID or is not lower case with hyphens.
constexpr const char* kNotCanonical = "Use a canonical non-nil list UUID.";

TEST(ListId, EverySpellingOfAUuidIsTold) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  };
  // Bare digits, braces and the "urn:uuid:" prefix are recognised and then refused as not
  // canonical. An unclosed brace, a urn without hyphens, a shifted hyphen or white space at either
  // end is not recognised at all.
  const Case cases[] = {
      {"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", nullptr},
      {"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9C01", kNotCanonical},
      {"00000000-0000-0000-0000-000000000000", kNotCanonical},
      {"00000000000000000000000000000000", kNotCanonical},
      {"0b6f3c2e9a414d7e8c552f1e6a7b9c01", kNotCanonical},
      {"{0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01}", kNotCanonical},
      {"urn:uuid:0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", kNotCanonical},
      {"", kInvalid},
      {"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9g01", kInvalid},
      {"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c0", kInvalid},
      {"0b6f3c2e-9a41-4d7e-8c552-f1e6a7b9c01", kInvalid},
      {"{0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", kInvalid},
      {"urn:uuid:0b6f3c2e9a414d7e8c552f1e6a7b9c01", kInvalid},
      {" 0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", kInvalid},
      {"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01\n", kInvalid},
  };
  for (const auto& c : cases) {
    auto r = validate_list_id(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(Capability, OnlyTheCanonicalSpellingOf32BytesPasses) {
  constexpr const char* kLength = "The encoded identity has an invalid length.";
  constexpr const char* kEncoding = "The encoded identity is not canonical base64url.";
  // Replaces one byte and keeps the length at 43, so the length check passes and the encoding rule
  // decides.
  auto with = [](std::size_t at, char c) {
    std::string s = kToken;
    s[at] = c;
    return s;
  };
  struct Case {
    std::string text;
    const char* error;
  };
  // 43 characters carry 258 bits for 256 bits of data, so the last two must be zero. "w" is 110000
  // and passes; "B" is 000001 and fails. Length is judged first: 44 plus signs get the length
  // message although "+" is outside the alphabet.
  const Case cases[] = {
      {kToken, nullptr},
      {std::string(43, 'A'), nullptr},
      {std::string(43, '_').substr(0, 42) + "w", nullptr},
      {kToken.substr(0, 42), kLength},
      {kToken + "A", kLength},
      {"", kLength},
      {std::string(44, '+'), kLength},
      {with(5, '+'), kEncoding},
      {with(5, '/'), kEncoding},
      {with(42, '='), kEncoding},
      {with(42, '9'), kEncoding},  // left-over bits 01
      {with(42, 'B'), kEncoding},
      {with(10, ' '), kEncoding},
      {with(30, '\xd9'), kEncoding},  // libsodium 1.0.18 alone reads this byte as "_"
      {kToken.substr(0, 42) + "\xc3\xa9", kLength},  // 43 characters, 44 bytes
  };
  for (const auto& c : cases) {
    auto r = validate_capability(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  auto bytes = decode_fixed(kToken, 32);
  ASSERT_TRUE(bytes.has_value());
  // kToken encodes the bytes 0 to 31 in order, so a swapped or shifted byte would show.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ((*bytes)[i], i);
}

TEST(EnvironmentTest, NamesReadBackExactlyAndOriginsHaveNoTrailingSlash) {
  for (auto e : {Environment::production, Environment::local}) {
    auto back = read_environment(json::Value(std::string(environment_name(e))));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, e);
  }
  // Names are matched exactly, capitals included, and a value that is not a string is refused.
  for (const json::Value& bad : {json::Value("Production"), json::Value("Local"), json::Value(""),
                                 json::Value("staging"), json::Value(1), json::Value(nullptr)})
    EXPECT_FALSE(read_environment(bad).has_value()) << bad.dump();

  EXPECT_EQ(origin_text(Environment::local), "http://127.0.0.1:8787");
  // Paths begin with their own slash, so one at the end of the origin would be doubled.
  EXPECT_EQ(std::string(origin_text(Environment::local)) + "/api/account", "http://127.0.0.1:8787/api/account");
  EXPECT_EQ(origin_text(Environment::production), ORVEL_PRODUCTION_ORIGIN);
  EXPECT_TRUE(origin_text(Environment::production).starts_with("https://"));
  EXPECT_FALSE(origin_text(Environment::production).ends_with("/"));
}

}  // namespace
}  // namespace orvel::sharing
