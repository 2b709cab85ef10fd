#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::crdt {
namespace {

// Whatever stands where, across the eight-byte steps the check takes over
// ASCII: every malformed sequence is refused and every well-formed one kept.
TEST(Utf8, CheckFindsEveryFaultWhereverItStands) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case pieces[] = {
      {"\xc3\xa9", true},          {"\xe2\x82\xac", true},  {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},             {"\xc0\xaf", false},      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false}, {"\xff", false},           {"\x80", false},
      {"\xe2\x82", false},         {std::string(1, '\0'), true},
  };
  for (const Case& piece : pieces) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(before, 'a') + piece.bytes + std::string(after, 'z');
        EXPECT_EQ(valid_utf8(text), piece.valid) << before << " before, " << after << " after";
      }
    }
  }
  EXPECT_TRUE(valid_utf8(""));
}

}  // namespace
}  // namespace orvel::crdt
