/*
 * Checks the saved account state in two stages: reading, which refuses text of the wrong shape,
 * and validate, which judges the values against an environment. Most records are read strictly,
 * with unknown or repeated keys refused; the profile and the map of links are looser in the ways
 * tested here. validate stops at the first rule broken, so many cases pin the order of the rules.
 * It also changes the state it checks, since it rebuilds directory_list_ids from the stored
 * directory.
 */
#include "account/state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "account/directory.h"
#include "account/tests/test_support.h"

namespace orvel::account {
namespace {

using namespace testing;

// Points at the local origin, so that the same saved link passes for local and fails for
// production.
const std::string kLocalApproval = "http://127.0.0.1:8787/account#connect=" + kToken;

// The keys stand in the order in which the writer emits them, and a later test searches the
// written text for this exact string. The extra text goes before the closing brace and must begin
// with a comma.
std::string identity_json(std::string_view extra = "", std::string_view environment = "production") {
  return str_cat(R"({"accountId":")", kAccount, R"(","email":"person@example.com","deviceId":")", kDevice,
                 R"(","token":")", kToken, R"(","environment":")", environment, R"(","generation":")", kGeneration,
                 R"(")", extra, "}");
}

// Leaves out "registrationAttempted", the one binding key that may be missing; a case that needs
// it adds it through extra.
std::string binding_json(std::string_view extra = "") {
  return str_cat(R"({"accountId":")", kAccount,
                 R"(","environment":"production","membership":"active","owned":true,"active":false)", extra, "}");
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector and no error here.
std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(ACCOUNT_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AccountStateJson, FreshStateWritesAllNineKeys) {
  AccountState fresh;
  EXPECT_EQ(write_account_state(fresh),
            R"({"accessGeneration":"","localStatisticsDisabled":false,"pendingStatistics":null,"identity":null,)"
            R"("pending":null,"attempt":null,"profile":null,"directory":null,"links":{}})");
  // Every key is optional on reading: an empty object gives the same state as the full text with
  // its nulls and defaults.
  for (std::string text : {std::string("{}"), std::string(" {} \n"), write_account_state(fresh)}) {
    auto read = read_account_state(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    EXPECT_EQ(*read, fresh);
  }
}

TEST(AccountStateJson, EveryEntryRoundTripsInDeclarationOrder) {
  AccountState s;
  s.accessGeneration = kGeneration;
  s.localStatisticsDisabled = true;
  // False is not the same as unset: an unset value is written as null, as in the fresh state, and
  // the two must stay apart after reading.
  s.pendingStatistics = false;
  s.attempt = kDevice;
  s.pending = PairingClaim{kOther, kToken, 1700000000, "0A9F3C"};
  // kListB goes in before kListA, but the expected text has kListA first: links are written in the
  // order of their ids.
  s.links[kListB] = {kAccount, Environment::local, Membership::removing, false, false, true};
  s.links[kListA] = {kOther, Environment::production, Membership::pending, true, false, false};
  std::string text = write_account_state(s);
  EXPECT_EQ(text, str_cat(R"({"accessGeneration":")", kGeneration,
                          R"(","localStatisticsDisabled":true,"pendingStatistics":false,"identity":null,)",
                          R"("pending":{"id":")", kOther, R"(","secret":")", kToken,
                          R"(","expiresAt":1700000000,"matchCode":"0A9F3C"},"attempt":")", kDevice,
                          R"(","profile":null,"directory":null,"links":{")", kListA, R"(":{"accountId":")", kOther,
                          R"(","environment":"production","membership":"pending","owned":true,"active":false,)",
                          R"("registrationAttempted":false},")", kListB, R"(":{"accountId":")", kAccount,
                          R"(","environment":"local","membership":"removing","owned":false,"active":false,)",
                          R"("registrationAttempted":true}}})"));
  auto back = read_account_state(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);

  // The identity's keys come out in declaration order whatever order they came in.
  auto with_identity = read_account_state(str_cat(
      R"({"identity":{"generation":")", kGeneration, R"(","token":")", kToken, R"(","environment":"local",)",
      R"("deviceId":")", kDevice, R"(","email":"person@example.com","accountId":")", kAccount, R"("}})"));
  ASSERT_TRUE(with_identity.has_value()) << with_identity.error();
  EXPECT_EQ(*with_identity->identity, identity(Environment::local));
  // The input gave the generation first and the account id last, so finding the fixed text shows
  // that the order was not copied from the input.
  EXPECT_NE(write_account_state(*with_identity).find(identity_json("", "local")), std::string::npos);
}

TEST(AccountStateJson, StrictReadingRefusesWhatIsNotTheState) {
  // Apart from the attempt, pendingStatistics and similar optional entries, null is no substitute
  // for a value. Names of environments and memberships are case-sensitive. A pending entry must
  // have the keys of exactly one kind, so one with both a link and a matching code is refused, as
  // is one with neither. A second document after the first and a byte order mark before it fail
  // too.
  const std::string refused[] = {
      "null",
      "[]",
      R"({"links":{},"linkz":{}})",
      R"({"accessGeneration":null})",
      R"({"localStatisticsDisabled":null})",
      R"({"links":null})",
      R"({"attempt":5})",
      R"({"pendingStatistics":"true"})",
      R"({"attempt":"a","attempt":"b"})",
      R"({"identity":)" + identity_json(R"(,"seventh":1)") + "}",
      R"({"identity":{"accountId":"a","email":"b","deviceId":"c","token":"d","environment":"production"}})",
      R"({"identity":)" + identity_json().replace(identity_json().find("production"), 10, "Production") + "}",
      R"({"identity":)" + identity_json(R"(,"email":"x")") + "}",
      R"({"links":{"x":)" + binding_json(R"(,"extra":1)") + "}}",
      R"({"links":{"x":)" + binding_json().replace(binding_json().find("active\","), 6, "Active") + "}}",
      R"({"links":{"x":)" + binding_json().replace(binding_json().find("true"), 4, "null") + "}}",
      R"({"links":{"x":)" + binding_json(R"(,"registrationAttempted":null)") + "}}",
      R"({"links":{"x":{"accountId":"a","environment":"local","membership":"active","owned":true}}})",
      R"({"links":{"x":)" + binding_json(R"(,"owned":true)") + "}}",
      R"({} {})",
      R"({"pending":{"id":"a","secret":"b","expiresAt":1.5,"matchCode":"c"}})",
      R"({"pending":{"id":"a","secret":"b","expiresAt":"1","matchCode":"c"}})",
      R"({"pending":{"id":"a","secret":"b","expiresAt":9223372036854775808,"matchCode":"c"}})",
      R"({"pending":{"id":"a","secret":"b","expiresAt":1}})",
      R"({"pending":{"id":"a","secret":"b","approvalUrl":"c","qrSvg":"d","expiresAt":1,"matchCode":"e"}})",
      "\xEF\xBB\xBF{}",
  };
  // Only the refusal is checked, not its message, so these rows say nothing about which check
  // caught them.
  for (const auto& text : refused) EXPECT_FALSE(read_account_state(text).has_value()) << text;
}

TEST(AccountStateJson, LaxWhereTheRecordsAreLax) {
  // A binding without registrationAttempted reads false and writes it back.
  auto s = read_account_state(R"({"links":{"x":)" + binding_json() + R"(},"pendingStatistics":null})");
  ASSERT_TRUE(s.has_value()) << s.error();
  // Reads as false when the key is missing, although a null for it is refused above.
  EXPECT_FALSE(s->links.at("x").registrationAttempted);
  EXPECT_FALSE(s->pendingStatistics.has_value());
  EXPECT_NE(write_account_state(*s).find(R"("registrationAttempted":false)"), std::string::npos);

  // A list id given twice keeps the second binding, in text and in a tree.
  std::string twice = R"({"links":{"x":)" + binding_json() + R"(,"x":)" + binding_json(R"(,"registrationAttempted":true)") + "}}";
  auto from_text = read_account_state(twice);
  ASSERT_TRUE(from_text.has_value()) << from_text.error();
  EXPECT_TRUE(from_text->links.at("x").registrationAttempted);
  // Without keep_last_duplicate the parser would not be asked to settle on the last value; with it
  // the tree holds one binding, the second.
  auto tree = json::parse(twice, {.keep_last_duplicate = true});
  ASSERT_TRUE(tree.has_value());
  auto from_tree = read_account_state_tree(*tree);
  ASSERT_TRUE(from_tree.has_value());
  EXPECT_EQ(*from_tree, *from_text);

  // A key repeated in a parsed tree was already resolved to its last value.
  auto repeated = json::parse(R"({"attempt":"a","attempt":"b"})", {.keep_last_duplicate = true});
  // The text reader refuses this same input. The tree no longer shows that a key was repeated, so
  // reading it succeeds with "b".
  auto resolved = read_account_state_tree(*repeated);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->attempt, "b");

  // The profile ignores keys that are not its own, inside the file too.
  auto with_profile = read_account_state(
      R"({"profile":{"accountId":"a","email":"e","anonymousStats":true,"lists":[],"devices":[],"shares":[],"x":{"y":[]}}})");
  ASSERT_TRUE(with_profile.has_value()) << with_profile.error();
  EXPECT_FALSE(with_profile->profile->mcpEnabled);
}

TEST(AccountStateJson, PendingConnectionIsToldByItsKeys) {
  // "approvalUrl" and "qrSvg" mark the older form and "matchCode" a pairing claim, in whatever
  // order the keys appear. Neither the link "u" nor the expiry -1 would pass validate, which shows
  // that reading does not judge values.
  auto legacy = read_account_state(str_cat(R"({"pending":{"id":")", kOther, R"(","secret":")", kToken,
                                           R"(","approvalUrl":"u","qrSvg":"<svg/>","expiresAt":-1}})"));
  ASSERT_TRUE(legacy.has_value()) << legacy.error();
  EXPECT_TRUE(std::holds_alternative<LegacyConnection>(*legacy->pending));
  EXPECT_EQ(std::get<LegacyConnection>(*legacy->pending).expiresAt, -1);
  auto claim = read_account_state(std::string(R"({"pending":{"matchCode":"m","expiresAt":0,"secret":"s","id":"i"}})"));
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(std::holds_alternative<PairingClaim>(*claim->pending));
}

// A state that passes every rule, for the cases to break one at a time.
AccountState valid_state(Environment environment = Environment::local) {
  AccountState s;
  // The identity's environment must be the one later handed to validate, or the state fails as an
  // invalid identity.
  s.identity = identity(environment);
  s.links[kListA] = {kAccount, environment, Membership::active, true, true, true};
  return s;
}

TEST(AccountStateValidate, RulesApplyInOrder) {
  // Takes the state by value because validate may write to it; the caller's copy stays as it was.
  auto check = [](AccountState s, Environment e = Environment::local) {
    auto r = s.validate(e);
    return r ? std::string() : r.error();
  };
  EXPECT_EQ(check(valid_state()), "");
  // An empty state is valid: nothing in it needs an identity.
  EXPECT_EQ(check(AccountState{}), "");

  // Rule 1 comes before everything, even when every binding is valid.
  AccountState many = valid_state();
  // Adds 4095 bindings to the one already there and reaches the limit of 4096. The number is
  // padded to twelve digits, so 7 becomes 000000000007 and the id stays canonical.
  for (int i = 0; i < 4095; ++i) many.links[str_cat("10000000-0000-4000-8000-", std::string(12 - std::to_string(i).size(), '0'), i)] = many.links.at(kListA);
  EXPECT_EQ(many.links.size(), 4096u);
  EXPECT_EQ(check(many), "");
  // The 4097th binding has a bad id and the token is broken as well, yet the size is reported, so
  // the count is checked before either.
  many.links["not-a-uuid"] = {};
  many.identity->token = "bad";
  EXPECT_EQ(check(many), "The saved account list history is too large.");

  AccountState no_identity;
  no_identity.profile = AccountProfile{};
  EXPECT_EQ(check(no_identity), "The saved directory has no account identity.");
  // Clears the profile so that the directory alone has to trigger the message.
  no_identity.profile.reset();
  no_identity.directory = "";
  EXPECT_EQ(check(no_identity), "The saved directory has no account identity.");

  auto broken = [&](auto change) {
    AccountState s = valid_state();
    change(s);
    return check(s);
  };
  // The account, device and generation ids go through the check used for list ids, which is why
  // the messages speak of a list.
  EXPECT_EQ(broken([](AccountState& s) { s.identity->accountId = kAccount.substr(0, 35) + "A"; }),
            "Use a canonical non-nil list UUID.");
  EXPECT_EQ(broken([](AccountState& s) { s.identity->deviceId = "00000000-0000-0000-0000-000000000000"; }),
            "Use a canonical non-nil list UUID.");
  EXPECT_EQ(broken([](AccountState& s) { s.identity->generation = "g"; }), "The list identity is invalid.");
  // Adding "=" makes 44 characters and fails on length; replacing the last character keeps 43 and
  // fails on encoding.
  EXPECT_EQ(broken([](AccountState& s) { s.identity->token += "="; }), "The encoded identity has an invalid length.");
  EXPECT_EQ(broken([](AccountState& s) { s.identity->token.back() = '='; }),
            "The encoded identity is not canonical base64url.");
  // The identity must belong to the environment being validated, here local.
  EXPECT_EQ(broken([](AccountState& s) { s.identity->environment = Environment::production; }),
            "The saved account identity is invalid.");
  // 250 + 4 = 254 bytes is the longest email accepted and 255 is refused. The part before "@" is
  // far over the 64 bytes that a pairing email allows, so that rule is not applied here.
  EXPECT_EQ(broken([](AccountState& s) { s.identity->email = std::string(250, 'a') + "@b.c"; }), "");
  EXPECT_EQ(broken([](AccountState& s) { s.identity->email = std::string(251, 'a') + "@b.c"; }),
            "The saved account identity is invalid.");
  // The email matches, so the foreign account id is what fails. The message is the one
  // validate_profile gives, which shows that a saved profile is held to the rules of a fresh one.
  EXPECT_EQ(broken([](AccountState& s) { s.profile.emplace();
    s.profile->accountId = kOther;
    s.profile->email = "person@example.com"; }),
            "The account response belongs to another identity or exceeds its limits.");
  EXPECT_EQ(broken([](AccountState& s) { s.directory = "***"; }), "The account directory is not valid base64.");
  EXPECT_EQ(broken([](AccountState& s) { s.attempt = "attempt"; }), "The list identity is invalid.");
  // The binding is a copy of a valid one, so the fault lies in the key: the ids that index links
  // are checked too.
  EXPECT_EQ(broken([](AccountState& s) { s.links[kListB.substr(0, 35) + "A"] = s.links.at(kListA); }),
            "Use a canonical non-nil list UUID.");
  // The account id inside a binding must be a canonical UUID, but need not be the identity's own.
  EXPECT_EQ(broken([](AccountState& s) { s.links.at(kListA).accountId = "x"; }), "The list identity is invalid.");
  // Another account's valid id in a binding passes.
  EXPECT_EQ(broken([](AccountState& s) { s.links.at(kListA).accountId = kOther; }), "");
}

TEST(AccountStateValidate, PendingConnectionNeedsAnAttemptAndNoIdentity) {
  AccountState s;
  // A pending connection needs an attempt beside it, while an attempt can stand alone.
  s.attempt = kGeneration;
  EXPECT_TRUE(s.validate(Environment::local).has_value());  // an attempt alone is valid
  s.pending = LegacyConnection{kOther, kToken, kLocalApproval, "<svg/>", 0};
  EXPECT_TRUE(s.validate(Environment::local).has_value());
  // The link names the local server, so the production workspace refuses it.
  EXPECT_EQ(s.validate(Environment::production).error(), "The account link is outside the configured authority.");

  // Drops the attempt and keeps the valid connection, so the missing attempt is the only fault.
  AccountState no_attempt = s;
  no_attempt.attempt.reset();
  EXPECT_EQ(no_attempt.validate(Environment::local).error(), "The saved connection request is invalid.");
  AccountState with_identity = s;
  // An identity means that the device is already connected, so a pending request beside it is
  // refused.
  with_identity.identity = identity(Environment::local);
  EXPECT_EQ(with_identity.validate(Environment::local).error(), "The saved connection request is invalid.");
  // The connection's own check comes first.
  with_identity.pending = PairingClaim{kOther, kToken, 5, "abcdef"};
  // The identity is still set, so two rules are broken, and the lower-case matching code is the
  // one reported.
  EXPECT_EQ(with_identity.validate(Environment::local).error(), "The device matching code is invalid.");
}

TEST(AccountStateValidate, RebuildsDirectoryListIdsFromTheStoredDirectory) {
  AccountState s = valid_state();
  // The state stores the directory as base64 text, so the raw bytes are encoded first.
  s.directory = encode_directory(fixture("directory_valid.automerge"));
  // Planted to show that validate replaces the set and does not add to it.
  s.directory_list_ids = {"stale"};
  ASSERT_TRUE(s.validate(Environment::local).has_value());
  EXPECT_EQ(s.directory_list_ids, std::set<std::string>{kListA});  // the false entry is left out

  // Without a directory the set is left as it was.
  AccountState without = valid_state();
  without.directory_list_ids = {"kept"};
  ASSERT_TRUE(without.validate(Environment::local).has_value());
  // The set can therefore hold ids from earlier when no directory is stored; a successful validate
  // alone does not mean that it was rebuilt.
  EXPECT_EQ(without.directory_list_ids, std::set<std::string>{"kept"});

  AccountState conflict = valid_state();
  conflict.directory = encode_directory(fixture("directory_conflict.automerge"));
  // The text decodes well, so the failure comes from the directory's content and is passed on by
  // validate.
  EXPECT_EQ(conflict.validate(Environment::local).error(), "The account directory contains conflicting fields.");
}

}  // namespace
}  // namespace orvel::account
