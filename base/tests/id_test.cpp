/*
 * Checks that freshly made identifiers have the version-4 UUID layout and pass through the parser
 * unchanged, and that the parser turns its accepted spellings into one lower-case hyphenated form
 * and refuses the rest.
 */
#include "base/id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace orvel {
namespace {

// Made identifiers are distinct random version-4 UUIDs that the reader
// takes back unchanged.
TEST(NewId, DistinctCanonicalVersionFourUuids) {
  auto a = workspace::new_id(), b = workspace::new_id();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const auto& id : {*a, *b}) {
    // 32 hex digits and 4 hyphens make 36. Index 14 opens the third group (8+1+4+1) and holds the
    // version; index 19 opens the fourth and holds the variant, one of 8, 9, a or b.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);
    EXPECT_EQ(sharing::parse_uuid(id), id);
  }
}

TEST(Uuid, EveryUsualSpellingReadsAsTheCanonicalForm) {
  const std::string canonical = "0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01";
  // Braces and the lower-case "urn:uuid:" prefix are accepted around the hyphenated form, not
  // around 32 bare digits.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {canonical, canonical},
      {"0B6F3C2E-9A41-4D7E-8C55-2F1E6A7B9C01", canonical},
      {"0b6f3c2e9a414d7e8c552f1e6a7b9c01", canonical},
      {"{0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9C01}", canonical},
      {"urn:uuid:0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", canonical},
      {"00000000000000000000000000000000", "00000000-0000-0000-0000-000000000000"},
      {"", std::nullopt},
      {"not-a-uuid", std::nullopt},
      {"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9g01", std::nullopt},
      {"0b6f3c2e-9a414-d7e-8c55-2f1e6a7b9c01", std::nullopt},
      {"{0b6f3c2e9a414d7e8c552f1e6a7b9c01}", std::nullopt},
      {"urn:uuid:0b6f3c2e9a414d7e8c552f1e6a7b9c01", std::nullopt},
      {"URN:UUID:0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sharing::parse_uuid(text), want) << text;
}

}  // namespace
}  // namespace orvel
