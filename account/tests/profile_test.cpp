/*
 * Checks how an account profile is read from JSON, written back, compared and validated against
 * the identity that asked for it. Reading settles the shape only: types, missing keys and repeated
 * keys. Limits, ids, names and colours are left to validate_profile, so a profile can be read and
 * still be refused there. The JSON tests splice small changes into one valid text, and the
 * validation tests change a fresh valid profile for each case.
 */
#include "account/profile.h"

#include <gtest/gtest.h>

#include "account/tests/test_support.h"

namespace orvel::account {
namespace {

using namespace testing;

// One message covers both a foreign account and too many entries, so the text alone does not tell
// which of them failed.
constexpr const char* kLimits = "The account response belongs to another identity or exceeds its limits.";

// The colour mixes upper and lower case, which reading and writing must leave as it is.
const std::string kList = R"({"id":")" + kListA + R"(","name":"Home","colour":"#0F936a","owned":true,"active":true})";
// The negative createdAt shows that reading accepts any integer and does not judge the time.
const std::string kDeviceJson = R"({"id":"d","name":"Laptop","lastSeen":5,"createdAt":-3,"current":true})";
const std::string kShare =
    R"({"id":"s","listId":"l","listName":"Home","email":"x@y.z","accepted":false,"createdAt":-7,)"
    R"("devices":[{"id":"sd","name":"","lastSeen":0,"revoked":false}]})";

// Both arguments are raw JSON. The lists go inside the array brackets, while extra lands just
// before the closing brace and so must begin with a comma.
std::string profile_json(std::string_view lists = "", std::string_view extra = "") {
  return str_cat(R"({"accountId":")", kAccount, R"(","email":"person@example.com","anonymousStats":true,)",
                 R"("lists":[)", lists, R"(],"devices":[)", kDeviceJson, R"(],"shares":[)", kShare, "]", extra, "}");
}

TEST(ProfileJson, ReadsAndWritesBothForms) {
  // White space around the object is accepted, and the unknown key is skipped together with its
  // nested value.
  auto p = read_profile_text(" " + profile_json(kList, R"(,"unknown":{"a":[null]},"mcpEnabled":true)") + "\r\n");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_TRUE(p->mcpEnabled);
  ASSERT_EQ(p->lists.size(), 1u);
  EXPECT_EQ(p->shares.at(0).devices.at(0).id, "sd");

  json::Writer file;
  write_profile(file, *p);
  // The writer uses its own fixed order: "mcpEnabled" follows "anonymousStats" although it came
  // last in the input, and "unknown" is gone.
  EXPECT_EQ(file.text(),
            str_cat(R"({"accountId":")", kAccount, R"(","email":"person@example.com","anonymousStats":true,)",
                    R"("mcpEnabled":true,"lists":[)", kList, R"(],"devices":[{"id":"d","name":"Laptop","lastSeen":5,)",
                    R"("createdAt":-3,"current":true}],"shares":[)", kShare, "]}"));
  auto back = read_profile_text(file.text());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *p);

  // The tree form holds the same data, but its keys come out in alphabetical order, in the nested
  // objects too.
  EXPECT_EQ(json::dump(profile_value(*p)),
            str_cat(R"({"accountId":")", kAccount, R"(","anonymousStats":true,"devices":[{"createdAt":-3,"current":true,)",
                    R"("id":"d","lastSeen":5,"name":"Laptop"}],"email":"person@example.com","lists":[{"active":true,)",
                    R"("colour":"#0F936a","id":")", kListA, R"(","name":"Home","owned":true}],"mcpEnabled":true,)",
                    R"("shares":[{"accepted":false,"createdAt":-7,"devices":[{"id":"sd","lastSeen":0,"name":"",)",
                    R"("revoked":false}],"email":"x@y.z","id":"s","listId":"l","listName":"Home"}]})"));

  // Without "mcpEnabled" it reads false and equals a profile that said false.
  auto without = read_profile_text(profile_json(kList));
  auto said_false = read_profile_text(profile_json(kList, R"(,"mcpEnabled":false)"));
  ASSERT_TRUE(without && said_false);
  EXPECT_FALSE(without->mcpEnabled);
  EXPECT_EQ(*without, *said_false);
}

TEST(ProfileJson, RefusesWrongTypesMissingAndRepeatedKeys) {
  // Changes the first match only. The text searched for must be present, because
  // std::string::replace throws when find returns npos.
  auto replace = [](std::string s, std::string_view from, std::string_view to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string base = profile_json(kList);
  // "mcpEnabled" may be missing but may not be null; the other known keys must be there with the
  // right type. Renaming a key to "x" tests a missing one, since unknown keys are skipped. A
  // repeated key is refused even when both values are equal, and 9223372036854775808 is one above
  // the largest signed 64-bit integer. The last three rows hold a valid profile with something
  // around or after it.
  const std::string refused[] = {
      profile_json(kList, R"(,"mcpEnabled":null)"),
      replace(base, R"("devices":[)", R"("devices":null,"x":[)"),
      replace(base, R"(,"shares":[)" + kShare + "]", ""),
      replace(base, R"("lastSeen":5)", R"("lastSeen":1.5)"),
      replace(base, R"("lastSeen":5)", R"("lastSeen":"5")"),
      replace(base, R"(,"current":true)", ""),
      replace(base, R"("email":"person@example.com")", R"("email":"a","email":"a")"),
      replace(base, R"("owned":true)", R"("owned":null)"),
      replace(base, R"("name":"Home","colour")", R"("name":5,"colour")"),
      replace(base, R"(,"active":true})", "}"),
      replace(base, R"("id":")" + kListA, R"("id":"x","id":")" + kListA),
      replace(base, R"("lastSeen":0)", R"("lastSeen":null)"),
      replace(base, R"("createdAt":-7)", R"("createdAt":null)"),
      replace(base, R"("accepted":false)", R"("accepted":1)"),
      replace(base, R"(,"revoked":false)", ""),
      replace(base, R"(,"devices":[{"id":"sd")", R"(,"x":[{"id":"sd")"),
      replace(base, R"("email":"x@y.z")", R"("email":"x@y.z","email":"x@y.z")"),
      replace(base, R"("createdAt":-3)", R"("createdAt":9223372036854775808)"),
      base + "x",
      base + base,
      "[" + base + "]",
  };
  for (const auto& text : refused) EXPECT_FALSE(read_profile_text(text).has_value()) << text;
  // Extra keys anywhere are skipped, whatever their value.
  std::string extras = replace(replace(base, R"("revoked":false)", R"("revoked":false,"x":{})"),
                               R"("accepted":false)", R"("accepted":false,"y":[1,{}],"z":null)");
  // The matched text includes the brace that closes the list, so the new key lands inside the list
  // entry.
  extras = replace(extras, R"("active":true})", R"("active":true,"tasks":12})");
  auto read = read_profile_text(extras);
  ASSERT_TRUE(read.has_value()) << read.error();
  // Equality with the plain profile shows that the skipped keys leave no trace.
  EXPECT_EQ(*read, *read_profile_text(base));
}

TEST(ProfileEquality, EveryFieldAndOrderCounts) {
  // Filled by position, so the values depend on the order in which the fields are declared: the
  // two booleans are anonymousStats and then mcpEnabled.
  AccountProfile a{kAccount, "e", true, false, {{kListA, "A", "#000000", true, true}, {kListB, "B", "#000000", true, true}},
                   {{"d", "n", 1, 2, true}}, {}};
  AccountProfile b = a;
  EXPECT_EQ(a, b);
  // Same lists, other order: this must count as a change.
  std::swap(b.lists[0], b.lists[1]);
  EXPECT_NE(a, b);
  // Starts again from a, so that the next inequality comes from one difference alone.
  b = a;
  b.devices[0].lastSeen = 2;
  EXPECT_NE(a, b);
  b = a;
  b.lists[0].colour = "#000001";
  EXPECT_NE(a, b);
  b = a;
  b.shares.push_back({});
  EXPECT_NE(a, b);
}

// The account id and email must match identity(), or the cases would stop at the limits message.
// Two lists are needed to test duplicates and which entry is checked first.
AccountProfile valid_profile() {
  AccountProfile p;
  p.accountId = kAccount;
  p.email = "person@example.com";
  p.lists = {{kListA, "Home", "#aBcDeF", true, true}, {kListB, "Work", "#123456", false, true}};
  return p;
}

TEST(ValidateProfile, IdentityAndLimitsComeFirst) {
  const AccountIdentity id = identity();
  EXPECT_TRUE(validate_profile(id, valid_profile()).has_value());

  auto error = [&](auto change) {
    AccountProfile p = valid_profile();
    change(p);
    auto r = validate_profile(id, p);
    return r ? std::string() : r.error();
  };
  EXPECT_EQ(error([](AccountProfile& p) { p.accountId = kOther; }), kLimits);
  // The email must match the identity's exactly, upper and lower case included.
  EXPECT_EQ(error([](AccountProfile& p) { p.email = "Person@example.com"; }), kLimits);
  // Counts before lists: an invalid first list does not hide the limit.
  for (auto over : {0, 1, 2}) {
    // Each pass has a bad first list and one count a single entry too high: 4097 lists, 1025
    // devices or 4097 shares.
    EXPECT_EQ(error([&](AccountProfile& p) {
                p.lists[0].id = "bad";
                if (over == 0) p.lists.resize(4097);
                if (over == 1) p.devices.resize(1025);
                if (over == 2) p.shares.resize(4097);
              }),
              kLimits);
  }
  // At the limits, with entries whose own fields are never looked at.
  EXPECT_EQ(error([](AccountProfile& p) {
              // Empty names, negative times and ids repeated across all the entries pass, because
              // devices and shares are only counted.
              p.devices.assign(1024, ProfileDevice{"", "", -1, -1, false});
              p.shares.assign(4096, ProfileShare{"x", "x", "", "", false, -5, {}});
              // Starts after the two lists already there and fills up to 4096. The number is
              // padded to twelve digits, so 2 becomes 000000000002, which keeps the ids canonical
              // and distinct; a repeated id would be refused.
              for (std::size_t i = p.lists.size(); i < 4096; ++i)
                p.lists.push_back(ProfileList{str_cat("20000000-0000-4000-8000-", std::string(12 - std::to_string(i).size(), '0'), i),
                                   "L", "#000000", true, true});
            }),
            "");
}

TEST(ValidateProfile, TheFirstFailingListDecides) {
  const AccountIdentity id = identity();
  struct Case {
    std::function<void(AccountProfile&)> change;
    std::string error;
  };
  // Lists are checked one after another, and within a list the name comes before the search for a
  // duplicate. A name may hold 128 bytes, and a colour is "#" with exactly six hex digits, so the
  // short form and a trailing space both fail.
  const Case cases[] = {
      {[](AccountProfile& p) { p.lists[1].id = p.lists[0].id; }, "The account contains a duplicate list."},
      {[](AccountProfile& p) {
         // This id is a duplicate as well, yet the blank name is what gets reported.
         p.lists[1].id = p.lists[0].id;
         p.lists[1].name = " ";
       },
       "Enter a list name."},
      {[](AccountProfile& p) {
         // The bad id in the second list is never reached, because the first list already fails on
         // its colour.
         p.lists[0].colour = "#12345";
         p.lists[1].id = "bad";
       },
       "Choose a six-digit CSS list colour."},
      {[](AccountProfile& p) { p.lists[0].name = std::string(129, 'a'); }, "Text must be at most 128 bytes."},
      {[](AccountProfile& p) { p.lists[0].name = std::string(128, 'a'); }, ""},
      {[](AccountProfile& p) { p.lists[0].name = "a\tb"; }, "Text contains an unsupported control character."},
      {[](AccountProfile& p) { p.lists[0].colour = "123456"; }, "Choose a six-digit CSS list colour."},
      {[](AccountProfile& p) { p.lists[0].colour = "#123456 "; }, "Choose a six-digit CSS list colour."},
      {[](AccountProfile& p) { p.lists[0].colour = "#abc"; }, "Choose a six-digit CSS list colour."},
      {[](AccountProfile& p) { p.lists[1].id = kListB.substr(0, 35) + "A"; }, "Use a canonical non-nil list UUID."},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, so that the changes do not add up.
    AccountProfile p = valid_profile();
    c.change(p);
    auto r = validate_profile(id, p);
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
  }
}

}  // namespace
}  // namespace orvel::account
