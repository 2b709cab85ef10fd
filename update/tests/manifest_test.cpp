/*
 * Checks how a signed manifest becomes a choice of archive, and the parsers for versions, public
 * keys and file names. A typical Select case builds a release, signs it with the test key, passes
 * the envelope to select() along with this build's version and device, and flattens the result
 * into one string to compare. Each Signer reads the same seed file and derives the same key pair,
 * so an envelope signed by one verifies under the key of another. No server is started here.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/messages.h"
#include "update/tests/loopback.h"
#include "base/fail.h"

namespace orvel::updates {
namespace {

using testing::Entry;
using testing::Signer;

// Parsed on the first call and shared by reference afterwards. The tables below count on it
// ranking level with 0.2.1: that version answers "current" and 0.2.2 answers "newer".
const Version& current() {
  static const Version version = *Version::parse(kCurrentVersion);
  return version;
}

// Takes the finished envelope text, so a test can pass one that is malformed, wrongly signed or
// built from raw payload text.
Result<Selection> choose(std::string_view document) {
  return select(document, Signer().key(), current(), kPlatform, kArchitecture);
}

// Signs whatever release it is given, so a refusal comes from the release's size or contents and
// not from its signature.
Result<Selection> choose_release(const json::Value& release) {
  return choose(Signer().envelope(json::dump(release)));
}

// Folds an error, a newer archive and the two quiet answers into one string, so a table can state
// each expectation as text. An alternative that is neither Newer nor Current reads as
// "unavailable"; a new one added to Selection would be hidden under that word until it gets its
// own branch.
std::string outcome(const Result<Selection>& selection) {
  if (!selection) return selection.error();
  if (const auto* newer = std::get_if<Newer>(&*selection))
    return "newer " + newer->candidate.name + " " + newer->candidate.version.text();
  return std::holds_alternative<Current>(*selection) ? "current" : "unavailable";
}

TEST(Select, ChoosesTheNewestArchiveForThisDevice) {
  const std::string content = "archive bytes";
  auto chosen = choose_release(testing::release({testing::archive("orvel-0.2.2.tar.gz", "0.2.2", content)}));
  // Has to be an ASSERT: the lines below read the value, which a failed result does not hold.
  ASSERT_TRUE(chosen) << chosen.error();
  const Candidate& candidate = std::get<Newer>(*chosen).candidate;
  EXPECT_EQ(candidate.name, "orvel-0.2.2.tar.gz");
  EXPECT_EQ(candidate.bytes, content.size());
  EXPECT_EQ(candidate.sha256, testing::sha256(content));
  EXPECT_EQ(candidate.filename(), hex(testing::sha256(content)) + "-orvel-0.2.2.tar.gz");
  // The prefix is 64 hex digits of the SHA-256 and one hyphen, 65 bytes. For this 18-byte name the
  // file name is 83 bytes long.
  EXPECT_EQ(candidate.filename().size(), candidate.name.size() + 65);
}

TEST(Select, AnswersByVersionsAndDevices) {
  // Keeps the default version 0.2.2, which would count as newer on this device, so "unavailable"
  // can only come from the device mismatch.
  auto other = [](std::string name, std::string platform, std::string architecture) {
    Entry e{std::move(name)};
    e.platform = std::move(platform);
    e.architecture = std::move(architecture);
    return e;
  };
  // nullopt leaves the "version" key out of the entry, while a null value writes the key with
  // null; both have to give the same answer.
  auto version = [](std::string name, std::optional<json::Value> v) {
    Entry e{std::move(name)};
    e.version = std::move(v);
    return e;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string expected;
  };
  // 0.3.0 and 0.3.0+other differ in build metadata alone, which has no rank, so neither wins and
  // the choice fails instead of picking one. 0.4.0-beta.1 beats 0.3.0 because the three numbers
  // are compared before the pre-release part. In the last row entry "a" alone would answer
  // "newer", yet the fault in "b" fails the whole release.
  std::vector<Case> cases = {
      {"the same version", {version("a", "0.2.1")}, "current"},
      {"the same version with build metadata", {version("a", "0.2.1+build.7")}, "current"},
      {"a pre-release of the same version", {version("a", "0.2.1-rc.1")}, "current"},
      {"an older version", {version("a", "0.1.9")}, "current"},
      {"only other devices", {other("a", "windows", "x86_64"), other("b", "linux", "aarch64")}, "unavailable"},
      {"no version or a null one", {version("a", std::nullopt), version("b", nullptr)}, "unavailable"},
      {"no archives at all", {}, "unavailable"},
      {"equal precedence", {version("a", "0.3.0"), version("b", "0.3.0+other")}, std::string(messages::ambiguous)},
      {"a higher pre-release wins", {version("a", "0.3.0"), version("b", "0.4.0-beta.1")}, "newer b 0.4.0-beta.1"},
      {"a lower newer one is dropped", {version("a", "0.4.0"), version("b", "0.3.0")}, "newer a 0.4.0"},
      {"an older one beside a newer one", {version("a", "0.1.0"), version("b", "0.2.2")}, "newer b 0.2.2"},
      {"a faulty entry after a good one still fails",
       {version("a", "0.2.2"), version("b", "v1.0.0")}, std::string(messages::version_invalid)},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(choose_release(testing::release(c.entries))), c.expected) << c.what;
}

TEST(Select, ChecksMatchingEntriesOnly) {
  // The default version is newer than the current one, so an entry without a fault answers "newer"
  // and a refusal points to the one field a row spoils.
  auto entry = [](std::string name, std::uint64_t bytes, std::string sha, std::string version = "0.2.2") {
    Entry e{std::move(name), json::Value(std::move(version)), bytes, std::move(sha)};
    return e;
  };
  const std::string good(64, 'a');
  const std::string invalid(messages::archive_invalid);
  struct Case {
    const char* what;
    Entry entry;
    std::string expected;
  };
  // The limits are tested on both sides: names of 128 and 129 bytes, sizes of 4294967296 (2^32)
  // and one more. The long version is 6 + 123 = 129 bytes and otherwise well formed; it gives the
  // archive message, while a version that breaks the grammar gives the version message.
  std::vector<Case> cases = {
      {"a leading full stop", entry(".hidden", 1, good), invalid},
      {"two full stops", entry("a..b", 1, good), invalid},
      {"a slash", entry("a/b", 1, good), invalid},
      {"a trailing full stop", entry("archive.", 1, good), invalid},
      {"129 bytes", entry(std::string(129, 'a'), 1, good), invalid},
      {"a space", entry("a b", 1, good), invalid},
      {"128 bytes", entry(std::string(128, 'a'), 1, good), "newer " + std::string(128, 'a') + " 0.2.2"},
      {"zero bytes", entry("a", 0, good), invalid},
      {"past 4 GiB", entry("a", 4'294'967'297, good), invalid},
      {"exactly 4 GiB", entry("a", 4'294'967'296, good), "newer a 0.2.2"},
      {"a version of 129 bytes", entry("a", 1, good, "0.2.2-" + std::string(123, 'x')), invalid},
      {"uppercase checksum", entry("a", 1, std::string(64, 'A')), std::string(messages::checksum_invalid)},
      {"short checksum", entry("a", 1, std::string(63, 'a')), std::string(messages::checksum_invalid)},
      {"a prefixed version", entry("a", 1, good, "v0.2.2"), std::string(messages::version_invalid)},
      {"two parts", entry("a", 1, good, "0.3"), std::string(messages::version_invalid)},
      {"a leading zero", entry("a", 1, good, "0.02.2"), std::string(messages::version_invalid)},
  };
  // Not const, because each case is run twice and its platform is overwritten in between.
  for (auto& c : cases) {
    EXPECT_EQ(outcome(choose_release(testing::release({c.entry}))), c.expected) << c.what;
    // The same entry for another device is never looked at.
    c.entry.platform = "windows";
    EXPECT_EQ(outcome(choose_release(testing::release({c.entry}))), "unavailable") << c.what;
  }
}

TEST(Select, RefusesBrokenEnvelopesAndSignatures) {
  Signer signer;
  const std::string payload = json::dump(testing::release({Entry{"a"}}));
  const std::string p = testing::base64url(payload);
  const std::string s = testing::base64url(signer.signature(payload));
  // Joins the two strings without signing or encoding anything, so a row can pair a payload with a
  // signature that does not belong to it or is badly encoded.
  auto envelope = [](const std::string& payload, const std::string& signature) {
    return json::dump(json::Value{{"payload", payload}, {"signature", signature}});
  };
  std::string flipped_payload = payload;
  // Changes one bit after the signature was made. The altered payload is encoded afresh below, so
  // the encoding is valid and the signature check is what fails.
  flipped_payload[flipped_payload.size() / 2] ^= 1;
  std::string flipped_signature = signer.signature(payload);
  flipped_signature[5] ^= 0x10;
  // The last character of a 64-byte signature carries 4 bits; 2 of them unused.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string loose_bits = s;
  // 64 bytes are 512 bits and 86 characters hold 516, so a proper encoding ends in a character
  // whose low four bits are zero: A, Q, g or w. Setting the lowest bit turns A into B, which
  // stands for the same 64 bytes but must still be refused.
  loose_bits.back() = alphabet[alphabet.find(loose_bits.back()) | 1];
  struct Case {
    const char* what;
    std::string document;
    std::string_view expected;
  };
  // The repeated key is written by hand because a json::Value object holds a key once. The 63-byte
  // signature is properly encoded, so it passes the encoding check and fails on its length, with a
  // message of its own.
  std::vector<Case> cases = {
      {"not JSON", "{", messages::envelope_invalid},
      {"an array", "[]", messages::envelope_invalid},
      {"an extra key", json::dump(json::Value{{"payload", p}, {"signature", s}, {"x", 1}}), messages::envelope_invalid},
      {"a repeated key", "{\"payload\":\"" + p + "\",\"payload\":\"" + p + "\",\"signature\":\"" + s + "\"}",
       messages::envelope_invalid},
      {"a missing signature", json::dump(json::Value{{"payload", p}}), messages::envelope_invalid},
      {"a number payload", json::dump(json::Value{{"payload", 1}, {"signature", s}}), messages::envelope_invalid},
      {"text after the object", envelope(p, s) + " x", messages::envelope_invalid},
      {"padding on the payload", envelope(p + "=", s), messages::payload_encoding},
      {"white space in the payload", envelope(p.substr(0, 4) + " " + p.substr(4), s), messages::payload_encoding},
      {"standard alphabet", envelope(p + "+", s), messages::payload_encoding},
      {"padding on the signature", envelope(p, s + "=="), messages::signature_encoding},
      {"unused bits set", envelope(p, loose_bits), messages::signature_encoding},
      {"a short signature", envelope(p, testing::base64url(signer.signature(payload).substr(0, 63))),
       messages::signature_invalid},
      {"a flipped payload byte", envelope(testing::base64url(flipped_payload), s), messages::signature_unverified},
      {"a flipped signature bit", envelope(p, testing::base64url(flipped_signature)), messages::signature_unverified},
      {"trailing white space", envelope(p, s) + " \t\r\n", ""},
  };
  for (const auto& c : cases) {
    auto chosen = choose(c.document);
    // An empty expected string stands for success, whichever selection the result holds.
    EXPECT_EQ(chosen ? std::string() : chosen.error(), c.expected) << c.what;
  }
}

TEST(Select, RefusesReleasesItCannotTrust) {
  // Replaces a top-level key of a release that is otherwise accepted, or adds it, so each row has
  // a single fault.
  auto with = [](std::string key, json::Value value) {
    json::Value r = testing::release({Entry{"a"}});
    r[key] = std::move(value);
    return r;
  };
  auto without = [](std::string key) {
    json::Value r = testing::release({Entry{"a"}});
    r.erase(key);
    return r;
  };
  std::vector<Entry> many;
  // The names differ, so the object really holds 65 archives. Their version is older than the
  // current one: without the limit on the count the answer would be "current", not an error.
  for (int i = 0; i < 65; ++i) many.push_back(Entry{"a" + std::to_string(i), json::Value("0.1.0")});
  json::Value no_sha = testing::release({Entry{"a"}});
  no_sha["archives"]["a"].erase("sha256");
  json::Value extra = testing::release({Entry{"a"}});
  extra["extra"] = true;
  extra["archives"]["a"]["extra"] = true;
  struct Case {
    const char* what;
    std::string payload;
    std::string expected;
  };
  // A release of the wrong shape is "invalid"; a well-formed one with a format, authority or count
  // that is not accepted is "unsupported". Hence 1.0 and 2 as the format give different messages.
  // A repeated key is refused in the release and in an entry, but a repeated archive name is not:
  // the later 0.3.0 replaces 9.0.0.
  std::vector<Case> cases = {
      {"not JSON", "[", std::string(messages::release_invalid)},
      {"no authority", json::dump(without("authority")), std::string(messages::release_invalid)},
      {"a fractional format", json::dump(with("format", 1.0)), std::string(messages::release_invalid)},
      {"an entry without checksum", json::dump(no_sha), std::string(messages::release_invalid)},
      {"a repeated release key",
       R"({"format":1,"format":1,"authority":")" ORVEL_TEST_ORIGIN R"(","archives":{}})",
       std::string(messages::release_invalid)},
      {"a repeated entry key",
       R"({"format":1,"authority":")" ORVEL_TEST_ORIGIN
       R"(","archives":{"a":{"platform":"linux","platform":"linux","architecture":"x86_64","bytes":1,"sha256":")" +
           std::string(64, 'a') + R"("}}})",
       std::string(messages::release_invalid)},
      {"format 2", json::dump(with("format", 2)), std::string(messages::release_unsupported)},
      {"a trailing slash", json::dump(with("authority", ORVEL_TEST_ORIGIN "/")),
       std::string(messages::release_unsupported)},
      {"another origin", json::dump(with("authority", "https://example.invalid")),
       std::string(messages::release_unsupported)},
      {"65 archives", json::dump(testing::release(many)), std::string(messages::release_unsupported)},
      {"extra keys are ignored", json::dump(extra), "newer a 0.2.2"},
      {"a repeated archive name keeps the later entry",
       R"({"format":1,"authority":")" ORVEL_TEST_ORIGIN
       R"(","archives":{"a":{"platform":"linux","architecture":"x86_64","bytes":1,"version":"9.0.0","sha256":")" +
           std::string(64, 'a') + R"("},"a":{"platform":"linux","architecture":"x86_64","bytes":1,"version":"0.3.0","sha256":")" +
           std::string(64, 'a') + R"("}}})",
       "newer a 0.3.0"},
  };
  // Goes through choose() because these payloads are already text; parsing them into a json::Value
  // first would lose the repeated keys.
  for (const auto& c : cases) EXPECT_EQ(outcome(choose(Signer().envelope(c.payload))), c.expected) << c.what;
}

TEST(Select, BoundsTheDocumentAndPayload) {
  std::string document = testing::manifest({Entry{"a"}});
  // Pads with spaces to exactly the limit, which works because white space after the envelope is
  // accepted. One more space then tips it over.
  document.resize(kMaxDocument, ' ');
  EXPECT_EQ(outcome(choose(document)), "newer a 0.2.2");
  document.push_back(' ');
  EXPECT_EQ(outcome(choose(document)), messages::metadata_too_large);

  json::Value big = testing::release({Entry{"a"}});
  // An unknown key is ignored, so size is the only ground for refusal. The padding alone fills the
  // limit and the rest of the release exceeds it.
  big["padding"] = std::string(kMaxPayload, 'x');
  EXPECT_EQ(outcome(choose_release(big)), messages::payload_too_large);
}

TEST(Version, OrdersByPrecedence) {
  // Numeric parts compare as numbers, so beta.2 comes before beta.11, and a numeric part ranks
  // below a word, so alpha.1 comes before alpha.beta. The last major number is 2^64, one more than
  // a 64-bit integer holds; it must neither wrap nor be refused.
  const std::vector<std::string> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0", "18446744073709551616.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto low = Version::parse(ascending[i]), high = Version::parse(ascending[i + 1]);
    ASSERT_TRUE(low && high) << ascending[i];
    EXPECT_TRUE(*low < *high) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(*high > *low) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata does not count in comparison, but text() keeps it as written, leading zeros
  // included.
  EXPECT_TRUE(*Version::parse("1.0.0+a.b") == *Version::parse("1.0.0+c"));
  EXPECT_EQ(Version::parse("1.0.0-rc.1+007")->text(), "1.0.0-rc.1+007");
  // A numeric pre-release part may not start with zero, so "01" fails. The check after this loop
  // shows the limits of that rule: "0a" is not a number, and build metadata such as "001" is
  // exempt.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b",
                          "1.0.0-a_b", "v1.0.0", " 1.0.0", "1.0.0 ", "1.-1.0", "1.0.0+a+b"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
  EXPECT_TRUE(Version::parse("1.0.0-0a.x-y-z+001.002"));
}

TEST(Keys, ReadsOnlyAWholeValidPoint) {
  // 32 bytes encode to 43 characters without padding, so the 42-character cut and the four added
  // characters below both give a wrong length.
  const std::string good = testing::base64url(std::string(reinterpret_cast<const char*>(Signer().public_key), 32));
  EXPECT_TRUE(read_public_key(good));
  EXPECT_TRUE(read_public_key(" \n" + good + "\t "));
  EXPECT_TRUE(public_key()) << "the test build's own key";
  for (std::string bad : {good + "=", good.substr(0, 42), good + "AAAA", std::string(43, 'A'), std::string()})
    EXPECT_EQ(testing::error_of(read_public_key(bad)), messages::key_invalid) << bad;
}

TEST(SafeBasename, AllowsPlainNamesOnly) {
  for (const char* name : {"a", "Orvel-0.2.2_x86_64.tar.gz", "9.x", "a.b-c_d"}) EXPECT_TRUE(safe_basename(name)) << name;
  // Dots, hyphens and underscores are fine inside a name but not at its start, and a dot may not
  // end it or stand next to another. The final newline must count as part of the name, not be
  // skipped as a line end.
  for (const char* name : {"", ".", "..", "-a", "_a", "a.", "a..b", "a/b", "a\\b", "a b", "é", "a\n"})
    EXPECT_FALSE(safe_basename(name)) << name;
}

}  // namespace
}  // namespace orvel::updates
