/*
 * Checks loading of stored account directories and their Base64 text form. Most directory cases
 * come from prepared Automerge files, read by fixture and turned into a comparable sentence by
 * load_error. Besides the sentences themselves, the tests fix the order of the checks: account id,
 * then size, then the content. The text tests allow one spelling per byte sequence and tie the
 * character limit to the byte limit.
 */
#include "account/directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "account/tests/test_support.h"
#include "core/wire.h"

namespace orvel::account {
namespace {

using namespace testing;

std::vector<std::uint8_t> fixture(const std::string& name) {
  // Binary mode keeps the bytes exact on platforms that translate line endings.
  std::ifstream in(std::string(ACCOUNT_TEST_DATA) + "/directory_" + name + ".automerge", std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // Does not stop the test: a missing file is reported by name here, and the caller goes on with
  // no bytes.
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

std::string load_error(const std::string& name, const std::string& account = kAccount) {
  auto d = AccountDirectory::load(account, fixture(name));
  // A directory that loads gives an empty string, so a refusal that fails to happen shows up as a
  // mismatch.
  return d ? std::string() : d.error();
}

TEST(AccountDirectoryTest, ReadsListsAndPreference) {
  auto d = AccountDirectory::load(kAccount, fixture("valid"));
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(*d->list_ids(), std::vector<std::string>{kListA});
  EXPECT_TRUE(*d->anonymous_stats());
  // A directory without lists is valid and gives an empty sequence, not an error.
  auto empty = AccountDirectory::load(kAccount, fixture("empty"));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->list_ids()->empty());
}

TEST(AccountDirectoryTest, RefusalsCarryTheirSentences) {
  struct Case {
    const char* fixture;
    const char* error;
  };
  // A preference of the wrong kind has two outcomes: a map counts as missing and gives
  // "incomplete", while text is found but invalid. The conflict case is refused even though both
  // devices wrote the same value.
  const Case cases[] = {
      {"other_account", "The account directory belongs to a different account."},
      // Missing account wins over the unknown field that is there too.
      {"no_account", "The account directory belongs to a different account."},
      {"no_stats", "The account directory is incomplete."},
      {"stats_map", "The account directory is incomplete."},
      {"stats_text", "The account directory contains an invalid preference."},
      {"list_null", "The account directory contains an invalid preference."},
      {"upper_list", "Use a canonical non-nil list UUID."},
      {"unknown_lists", "The account directory contains an unknown field."},
      {"unknown_list", "The account directory contains an unknown field."},
      // Made by two devices setting the same list key, both to true.
      {"conflict", "The account directory contains conflicting fields."},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.fixture), c.error) << c.fixture;
  // The same bytes load under kAccount, so only the account asked for makes the difference.
  EXPECT_EQ(load_error("valid", kOther), "The account directory belongs to a different account.");
  // The account id is checked before the bytes are looked at.
  EXPECT_EQ(load_error("valid", "ABC"), "The list identity is invalid.");
  // Swapping the last digit for an uppercase A leaves a UUID that parses but is not canonical. The
  // empty bytes would fail too, yet the id is what gets reported.
  EXPECT_EQ(AccountDirectory::load(kAccount.substr(0, 35) + "A", {}).error(), "Use a canonical non-nil list UUID.");
}

TEST(AccountDirectoryTest, SizeLimitComesBeforeThePreCheck) {
  // Zero bytes are no directory, so a load at exactly the limit still fails, but with the sentence
  // of wire::preflight. That shows the size check let it through; one byte more and the size
  // sentence comes instead.
  std::vector<std::uint8_t> at_limit(kMaxDirectoryBytes, 0);
  auto r = AccountDirectory::load(kAccount, at_limit);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), wire::preflight(at_limit).error());
  at_limit.push_back(0);
  EXPECT_EQ(AccountDirectory::load(kAccount, at_limit).error(), "The account directory exceeds its storage limit.");
}

TEST(DirectoryText, PaddedStandardBase64Only) {
  auto bytes = fixture("valid");
  std::string text = encode_directory(bytes);
  EXPECT_EQ(*decode_directory(text), bytes);
  EXPECT_EQ(*decode_directory(""), std::vector<std::uint8_t>{});
  // The characters + and / stand for 62 and 63. Four of them join to 11111011 11111111 10111111,
  // which is fb ff bf; the URL-safe spelling -_-_ is refused below.
  EXPECT_EQ(*decode_directory("+/+/"), (std::vector<std::uint8_t>{0xfb, 0xff, 0xbf}));
  // "QR==" has non-zero left-over bits, since R is 17 and only its top two bits are used. The
  // explicit length 4 keeps the zero byte inside the last text; without it the string would end
  // after "QUJ".
  const std::string bad_texts[] = {"QQ", "QQ=", "QR==", "-_-_", "QUJD\n", "QQ==QQ==", " QUJD", "Q===",
                                   std::string("QUJ\0", 4)};
  for (const auto& bad : bad_texts)
    EXPECT_EQ(decode_directory(bad).error(), "The account directory is not valid base64.") << bad;
  // The length limit is checked without decoding.
  EXPECT_EQ(decode_directory(std::string(kMaxDirectoryChars + 1, 'A')).error(), "The account directory is too large.");
  // The final group "AAA=" carries 2 bytes instead of 3, so the longest text allowed decodes to
  // exactly kMaxDirectoryBytes. Encoding that gives the same length again, so the two limits must
  // be changed together.
  auto at_limit = decode_directory(std::string(kMaxDirectoryChars - 4, 'A') + "AAA=");
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->size(), kMaxDirectoryBytes);
  EXPECT_EQ(encode_directory(*at_limit).size(), kMaxDirectoryChars);
}

}  // namespace
}  // namespace orvel::account
