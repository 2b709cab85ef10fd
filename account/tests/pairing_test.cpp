/*
 * Checks the rules that guard device pairing: account links, pairing and matching codes, expiries,
 * names, emails, the server's answer to a new pairing, and the two kinds of pending connection.
 * The tests feed fixed inputs to the validators and compare the exact error text, with an empty
 * string standing for success. Where order matters, a case breaks two rules at once and the
 * message shows which check ran first. The clock is a plain number passed in, so no result depends
 * on the time of the run.
 */
#include "account/pairing.h"

#include <gtest/gtest.h>

#include <limits>

#include "account/pending.h"
#include "account/tests/test_support.h"

namespace orvel::account {
namespace {

using namespace testing;

// Expected when a link parses but its scheme, host, port, path, query or user part differs from
// the environment's account page.
constexpr const char* kLinkAuthority = "The account link is outside the configured authority.";
// Has no trailing slash, because the tests append paths such as "/account" directly.
const std::string kLocal = "http://127.0.0.1:8787";
// Must be a well-formed code different from kToken: created_pairing refuses an answer whose
// approval code equals the code in its pairing link.
const std::string kCode2 = "AQECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Turns the result into text so that a table row can hold "" for an accepted link. The word is the
// fragment key expected before "=", so "connect" accepts "#connect=" and not "#share=".
std::string account_link_error(const std::string& link, std::string_view word = "connect",
                               Environment environment = Environment::local) {
  auto r = validate_account_url(link, environment, word);
  return r ? std::string() : r.error();
}

TEST(AccountUrl, OnlyTheAccountPageOfTheEnvironmentWithACode) {
  struct Case {
    std::string link;
    std::string error;
  };
  // The first five rows pass because the link is parsed and normalised before it is compared: an
  // upper-case scheme, a "./" segment, leading spaces and 0x7f for 127 all lead to the same page.
  // The path stays case-sensitive, and even a bare "?" counts as a difference. Appending "A" makes
  // the code 44 characters and fails on length, while a final "9" keeps 43 and fails on encoding.
  const Case cases[] = {
      {kLocal + "/account#connect=" + kToken, ""},
      {"HTTP://127.0.0.1:8787/account#connect=" + kToken, ""},
      {"http://127.0.0.1:8787/./account#connect=" + kToken, ""},
      {"  http://127.0.0.1:8787/account#connect=" + kToken, ""},
      {"http://0x7f.0.0.1:8787/account#connect=" + kToken, ""},
      {"not a link", "The account link is invalid."},
      {"/account#connect=" + kToken, "The account link is invalid."},
      {kLocal + "/account", "The account link has no approval code."},
      {kLocal + "/account#share=" + kToken, "The account link has no approval code."},
      {kLocal + "/account#connect=" + kToken + "A", "The encoded identity has an invalid length."},
      {kLocal + "/account#connect=" + kToken.substr(0, 42) + "9", "The encoded identity is not canonical base64url."},
      {"http://localhost:8787/account#connect=" + kToken, kLinkAuthority},
      {"https://127.0.0.1:8787/account#connect=" + kToken, kLinkAuthority},
      {"http://127.0.0.1/account#connect=" + kToken, kLinkAuthority},
      {kLocal + "/account/#connect=" + kToken, kLinkAuthority},
      {kLocal + "/Account#connect=" + kToken, kLinkAuthority},
      {kLocal + "/account?#connect=" + kToken, kLinkAuthority},
      {kLocal + "/account?x=1#connect=" + kToken, kLinkAuthority},
      {"http://user@127.0.0.1:8787/account#connect=" + kToken, kLinkAuthority},
      {"http://:pw@127.0.0.1:8787/account#connect=" + kToken, kLinkAuthority},
  };
  for (const auto& c : cases) EXPECT_EQ(account_link_error(c.link), c.error) << c.link;
  // The same "#share=" link is refused in the table above, so it is the word argument alone that
  // decides.
  EXPECT_EQ(account_link_error(kLocal + "/account#share=" + kToken, "share"), "");
  EXPECT_EQ(account_link_error(kLocal + "/account#connect=" + kToken, "connect", Environment::production),
            kLinkAuthority);
  // Port 443 is the default for https, so writing it out must still match an origin that leaves it
  // out.
  std::string production(ORVEL_PRODUCTION_ORIGIN);
  EXPECT_EQ(account_link_error(production + ":443/account#connect=" + kToken, "connect", Environment::production), "");
}

TEST(PairingRules, CodesNamesExpiriesAndAddresses) {
  EXPECT_TRUE(validate_pairing_code(kToken).has_value());
  // The inputs have 42, 44, 43 and 0 characters; the third has the right length but ends in
  // padding. They share one message here, whereas an account link passes on the separate length
  // and encoding messages.
  for (std::string bad : {kToken.substr(1), kToken + "A", kToken.substr(0, 42) + "=", std::string("")})
    EXPECT_EQ(validate_pairing_code(bad).error(), "The device pairing code is invalid.");

  for (std::string_view good : {"000000", "0A9F3C", "FFFFFF"}) EXPECT_TRUE(validate_match_code(good).has_value());
  // A matching code is exactly six characters from 0-9 and A-F. These break it by lower case, by
  // five characters, by a letter past F, by seven characters and by being empty.
  for (std::string_view bad : {"0a9f3c", "0A9F3", "0A9F3G", "0A9F3C0", ""})
    EXPECT_EQ(validate_match_code(bad).error(), "The device matching code is invalid.");

  const std::int64_t now = 1'700'000'000;
  // An expiry equal to now has already passed. The accepted range runs from now + 1 to now + 660,
  // both ends included.
  EXPECT_FALSE(validate_pairing_expiry(now, now).has_value());
  EXPECT_TRUE(validate_pairing_expiry(now + 1, now).has_value());
  EXPECT_TRUE(validate_pairing_expiry(now + 660, now).has_value());
  EXPECT_EQ(validate_pairing_expiry(now + 661, now).error(), "The device pairing request is invalid or has expired.");
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Here now + 660 does not fit in 64 bits, so a check that computed that sum would overflow. The
  // expiry lies 10 ahead of now and has to pass.
  EXPECT_TRUE(validate_pairing_expiry(kMax, kMax - 10).has_value());
  EXPECT_FALSE(validate_pairing_expiry(kMax - 10, kMax - 10).has_value());

  EXPECT_TRUE(pairing_name(std::string(80, 'a')));
  EXPECT_FALSE(pairing_name(std::string(81, 'a')));
  EXPECT_TRUE(pairing_name("Kitchen laptop"));
  // White space at either end is refused, the no-break space U+00A0 included, and so are control
  // characters anywhere, among them U+0085 and DEL.
  for (std::string_view bad : {"", " x", "x ", "\u00a0x", "a\tb", "   ", "a\u0085b", "a\x7f"})
    EXPECT_FALSE(pairing_name(bad)) << bad;
  std::string multibyte;
  for (int i = 0; i < 40; ++i) multibyte += "\u00e9";  // 80 bytes
  EXPECT_TRUE(pairing_name(multibyte));
  // The limit of 80 counts bytes, not characters: 40 two-byte letters fill it, so one more "a"
  // makes 81 bytes and fails with only 41 characters.
  EXPECT_FALSE(pairing_name(multibyte + "a"));
}

TEST(PairingRules, EmailAddresses) {
  auto ok = [](const std::string& e) { return validate_pairing_email(e).has_value(); };
  // 63 bytes is the longest domain label accepted; one more "a" below is refused.
  std::string label63(63, 'a');
  EXPECT_TRUE(ok("person@example.com"));
  EXPECT_TRUE(ok("a+b=c'd@x-y.example"));
  // The part before "@" may hold 64 bytes, and 65 are refused.
  EXPECT_TRUE(ok(std::string(64, 'a') + "@b.c"));
  EXPECT_FALSE(ok(std::string(65, 'a') + "@b.c"));
  EXPECT_TRUE(ok("a@" + label63 + ".com"));
  EXPECT_FALSE(ok("a@" + label63 + "a.com"));
  std::string long_domain = label63 + "." + label63 + "." + label63 + "." + std::string(59, 'a');  // 251 bytes
  // Cutting to 250 bytes and adding "b" keeps the domain at 251 bytes with its labels within 63,
  // so only the total length is on trial: 1 + 1 + 251 = 253.
  EXPECT_TRUE(ok("a@" + long_domain.substr(0, 250) + "b"));   // 253 bytes
  EXPECT_TRUE(ok("ab@" + long_domain.substr(0, 250) + "b"));  // 254 bytes
  // 3 + 1 + 251 = 255 bytes, one above the limit of 254.
  EXPECT_FALSE(ok("abc@" + long_domain.substr(0, 250) + "b"));
  // Covers missing parts, a domain without a dot, empty labels, hyphens at a label's edge,
  // misplaced dots before "@", spaces, quotes, a second "@", an underscore in the domain and
  // non-ASCII letters on both sides.
  for (std::string bad : {"", "person", "@example.com", "a@example", "a@example.", "a@.example.com", "a@ex..com",
                          "a@-ex.com", "a@ex-.com", ".a@b.c", "a.@b.c", "a..b@c.d", "a b@c.d", "\"a\"@b.c",
                          "\u00e9@b.c", "a@b@c.d", "a@b c.d", "a@\u00e9.com", "a@b_c.d"})
    EXPECT_EQ(validate_pairing_email(bad).error(), "The account email is invalid.") << bad;
}

// The request that pairing_answer replies to. Its identity and the accountId in its body must name
// the same account, or created_pairing reports that the account changed.
AccountRequest pairing_request() {
  AccountRequest r;
  r.identity = identity(Environment::local);
  r.environment = Environment::local;
  r.authorised = true;
  r.accessGeneration = kGeneration;
  return pairing_post(r, "/api/account/device-pairings", json::Value::object({{"accountId", kAccount}}));
}

// An answer that passes when now is 900. The newline after "</svg>" is deliberate: it is accepted,
// while other text after the end tag is not.
json::Value pairing_answer() {
  return json::Value::object({{"email", "person@example.com"},
                              {"pairingUrl", kLocal + "/pair#" + kToken},
                              {"qrSvg", "<svg>x</svg>\n"},
                              {"approvalCode", kCode2},
                              {"expiresAt", 1000}});
}

TEST(CreatedPairing, ChecksTheAnswerInOrder) {
  const std::int64_t now = 900;
  // The default argument is evaluated on each call, so a change made to the request in one case
  // cannot leak into the next.
  auto error = [&](auto change, AccountRequest request = pairing_request()) {
    json::Value answer = pairing_answer();
    change(answer, request);
    auto r = created_pairing(request, answer, now);
    if (r) {
      // On success the answer must come back unaltered.
      EXPECT_EQ(*r, answer);
    }
    return r ? std::string() : r.error();
  };
  using A = json::Value;
  using R = AccountRequest;
  EXPECT_EQ(error([](A&, R&) {}), "");
  // The answer must hold its five keys and nothing else.
  EXPECT_EQ(error([](A& a, R&) { a["sixth"] = 1; }), "The device pairing response is invalid.");
  // 1.0 is a whole number but is stored as floating point, and an expiry has to be an integer.
  EXPECT_EQ(error([](A& a, R&) { a["expiresAt"] = 1.0; }), "The device pairing response is invalid.");
  EXPECT_EQ(error([](A&, R& r) { r.identity.reset(); }), "Connect this device to your account first.");
  EXPECT_EQ(error([](A&, R& r) { r.body = json::Value::object({{"accountId", kOther}}); }),
            "The account changed. Open your account and try again.");
  // The email is compared with the identity's byte by byte, so a change of case counts as another
  // account.
  EXPECT_EQ(error([](A& a, R&) { a["email"] = "Person@example.com"; }),
            "The account changed. Open your account and try again.");
  // Both sides get the same address, so the comparison passes and the email rule is reached; the
  // domain has no dot.
  EXPECT_EQ(error([](A& a, R& r) { a["email"] = r.identity->email = "person@localhost"; }),
            "The account email is invalid.");
  // An account link may spell its scheme in upper case, but a pairing link must match the origin
  // as written.
  EXPECT_EQ(error([](A& a, R&) { a["pairingUrl"] = "HTTP://127.0.0.1:8787/pair#" + kToken; }),
            "The device pairing link is outside the configured authority.");
  EXPECT_EQ(error([](A& a, R&) { a["pairingUrl"] = kLocal + "/pair/#" + kToken; }),
            "The device pairing link is outside the configured authority.");
  // Everything after "#" is read as the code, so "?x" spoils the code and not the address.
  EXPECT_EQ(error([](A& a, R&) { a["pairingUrl"] = kLocal + "/pair#" + kToken + "?x"; }),
            "The device pairing code is invalid.");
  EXPECT_EQ(error([](A& a, R&) { a["approvalCode"] = "x"; }), "The device pairing code is invalid.");
  // Well formed, but equal to the code in the pairing link; the two must differ.
  EXPECT_EQ(error([](A& a, R&) { a["approvalCode"] = kToken; }), "The device pairing response is invalid.");
  // The tags add 11 bytes to 262,144 spaces, which takes the drawing over the size limit.
  EXPECT_EQ(error([](A& a, R&) { a["qrSvg"] = "<svg>" + std::string(0x40000, ' ') + "</svg>"; }),
            "The device pairing response is invalid.");
  EXPECT_EQ(error([](A& a, R&) { a["qrSvg"] = "x</svg>"; }), "The device pairing response is invalid.");
  EXPECT_EQ(error([](A& a, R&) { a["qrSvg"] = "<svg></svg>x"; }), "The device pairing response is invalid.");
  // 900 + 661 = 1561 is one second too far ahead; 1560 is the last expiry accepted.
  EXPECT_EQ(error([](A& a, R&) { a["expiresAt"] = now + 661; }), "The device pairing request is invalid or has expired.");
  EXPECT_EQ(error([](A& a, R&) { a["expiresAt"] = now + 660; }), "");
}

TEST(PairingPost, ReplacesMethodPathAndBodyOnly) {
  // The fields are filled so that one that pairing_post failed to carry over would show up in the
  // final comparison.
  AccountRequest base;
  base.identity = identity();
  base.attempt = "a";
  base.accessGeneration = "g";
  base.reply = json::Value(1);
  base.authorised = true;
  base.body = json::Value::object({{"old", true}});
  AccountRequest made = pairing_post(base, "/api/connect/inspect", json::Value::object({{"code", "c"}}));
  EXPECT_EQ(made.method, "POST");
  EXPECT_EQ(made.path, "/api/connect/inspect");
  EXPECT_EQ(made.body, json::Value::object({{"code", "c"}}));
  // With the three replaced fields put back, equality of the whole request proves that nothing
  // else changed.
  made.method = base.method;
  made.path = base.path;
  made.body = base.body;
  EXPECT_EQ(made, base);
}

TEST(PendingConnectionChecks, InTheirOrder) {
  const std::string approval = kLocal + "/account#connect=" + kToken;
  // Sits on both limits at once: a QR code of exactly 0x40000 bytes and an expiry of 0. One byte
  // more or an expiry of -1 is refused below.
  LegacyConnection legacy{kOther, kToken, approval, std::string(0x40000, 's'), 0};
  EXPECT_TRUE(legacy.validate(Environment::local).has_value());
  auto legacy_error = [&](auto change) {
    // Works on a copy, so legacy stays valid for the view checks at the end.
    LegacyConnection c = legacy;
    change(c);
    auto r = c.validate(Environment::local);
    return r ? std::string() : r.error();
  };
  EXPECT_EQ(legacy_error([](LegacyConnection& c) { c.qrSvg += "s"; }), "The connection request is invalid.");
  EXPECT_EQ(legacy_error([](LegacyConnection& c) { c.expiresAt = -1; }), "The connection request is invalid.");
  // The link is judged before the size of the QR code.
  EXPECT_EQ(legacy_error([](LegacyConnection& c) {
              c.qrSvg += "s";
              c.approvalUrl = std::string(ORVEL_PRODUCTION_ORIGIN) + "/account#connect=" + kToken;
            }),
            kLinkAuthority);
  EXPECT_EQ(legacy_error([](LegacyConnection& c) { c.secret = "s"; }), "The encoded identity has an invalid length.");
  EXPECT_EQ(legacy_error([](LegacyConnection& c) { c.id = "i"; }), "The list identity is invalid.");

  PairingClaim claim{kOther, kToken, 5, "0A9F3C"};
  EXPECT_TRUE(claim.validate().has_value());  // an expiry in the past still passes
  claim.expiresAt = -1;
  EXPECT_EQ(claim.validate().error(), "The device pairing request is invalid.");
  // The expiry is still -1 here, so the new message shows that the matching code is judged before
  // the expiry.
  claim.matchCode = "0a9f3c";
  EXPECT_EQ(claim.validate().error(), "The device matching code is invalid.");

  EXPECT_EQ(json::dump(connection_view(legacy)).find("secret"), std::string::npos);
  // The connection has five fields and its view four, as the secret is left out.
  EXPECT_EQ(connection_view(legacy).size(), 4u);
  EXPECT_EQ(json::dump(PairingClaim{kOther, kToken, 5, "0A9F3C"}.view()), R"({"expiresAt":5,"matchCode":"0A9F3C"})");
}

}  // namespace
}  // namespace orvel::account
