/*
 * Checks the variable-length integer coding in both directions, unsigned and signed, and the
 * bounded reads built on it. A table row with a value must decode to it and encode back to the
 * same bytes; a row without one must fail and leave the reader where it was. That pairing holds
 * the coding to one form per number: a longer spelling of the same value is refused.
 */
#include "crdt/leb128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "crdt/tests/test_support.h"

namespace orvel::crdt {
namespace {

struct UCase {
  const char* hex;
  std::optional<std::uint64_t> value;  // nullopt: refused
};

// Groups of seven bits come lowest first, with the top bit set on bytes that have a successor: e5
// 8e 26 is 101 + 14 * 128 + 38 * 16384 = 624485. Nine bytes carry 63 bits, so a tenth may add just
// bit 63, and 02 there would be bit 64.
TEST(Leb128Test, UnsignedReadsAndWrites) {
  const UCase cases[] = {
      {"00", 0},
      {"7f", 127},
      {"8001", 128},
      {"e58e26", 624485},
      {"ffffffffffffffffff01", UINT64_MAX},
      {"8000", std::nullopt},                  // overlong zero
      {"ff00", std::nullopt},                  // overlong 127
      {"80", std::nullopt},                    // truncated
      {"", std::nullopt},                      // nothing
      {"ffffffffffffffffff02", std::nullopt},  // 65 bits
      {"ffffffffffffffffff8100", std::nullopt},  // an 11th byte
  };
  for (const UCase& c : cases) {
    Bytes bytes = unhex(c.hex);
    ByteReader in(bytes);
    auto value = in.uleb();
    if (c.value) {
      ASSERT_TRUE(value.has_value()) << c.hex << ": " << value.error();
      EXPECT_EQ(*value, *c.value) << c.hex;
      EXPECT_TRUE(in.empty()) << c.hex;
      Bytes written;
      put_uleb(written, *c.value);
      EXPECT_EQ(written, bytes) << c.hex;
      EXPECT_EQ(uleb_size(*c.value), bytes.size()) << c.hex;
    } else {
      EXPECT_FALSE(value.has_value()) << c.hex;
      EXPECT_EQ(in.offset(), 0u) << c.hex;  // a failed read consumes nothing
    }
  }
}

struct SCase {
  const char* hex;
  std::optional<std::int64_t> value;
};

// Bit 6 of the last byte is the sign. So 64 needs a second byte (c0 00), since 40 alone reads as
// -64, and bf 7f is 63 - 128 = -65. A tenth byte holds bit 63 plus copies of the sign, which must
// agree: 00 or 7f.
TEST(Leb128Test, SignedReadsAndWrites) {
  const SCase cases[] = {
      {"00", 0},
      {"7f", -1},
      {"3f", 63},
      {"c000", 64},
      {"40", -64},
      {"bf7f", -65},
      {"c0bb78", -123456},
      {"ffffffffffffffff3f", (std::int64_t{1} << 62) - 1},
      {"808080808080808040", -(std::int64_t{1} << 62)},
      {"ffffffffffffffffff00", INT64_MAX},
      {"8080808080808080807f", INT64_MIN},
      {"8000", std::nullopt},                  // overlong 0
      {"ff7f", std::nullopt},                  // overlong -1
      {"c0", std::nullopt},                    // truncated
      {"ffffffffffffffffff01", std::nullopt},  // 10th byte neither 00 nor 7f
      {"8080808080808080807e", std::nullopt},
  };
  for (const SCase& c : cases) {
    Bytes bytes = unhex(c.hex);
    ByteReader in(bytes);
    auto value = in.sleb();
    if (c.value) {
      ASSERT_TRUE(value.has_value()) << c.hex << ": " << value.error();
      EXPECT_EQ(*value, *c.value) << c.hex;
      Bytes written;
      put_sleb(written, *c.value);
      EXPECT_EQ(written, bytes) << c.hex;
      EXPECT_EQ(sleb_size(*c.value), bytes.size()) << c.hex;
    } else {
      EXPECT_FALSE(value.has_value()) << c.hex;
      EXPECT_EQ(in.offset(), 0u) << c.hex;
    }
  }
}

TEST(Leb128Test, BoundedReads) {
  Bytes bytes = unhex("ffffffff0f" "8080808010" "03616263" "05ab");
  ByteReader in(bytes);
  EXPECT_EQ(in.u32().value(), UINT32_MAX);
  // A refused u32 leaves the reader in place, so the next line reads the same five bytes as a
  // 64-bit value.
  EXPECT_FALSE(in.u32().has_value());  // 2^32
  EXPECT_EQ(in.uleb().value(), std::uint64_t{1} << 32);
  auto text = in.prefixed();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(Bytes(text->begin(), text->end()), unhex("616263"));
  EXPECT_FALSE(in.prefixed().has_value());  // says 5 bytes, has 1
  // The failed read gave back its length byte too, so 05 and ab both remain.
  EXPECT_EQ(in.remaining(), 2u);
  EXPECT_FALSE(in.take(3).has_value());
  // A length this large would wrap if it were added to the offset.
  EXPECT_FALSE(in.take(UINT64_MAX).has_value());
  EXPECT_EQ(in.byte().value(), 0x05);
}

}  // namespace
}  // namespace orvel::crdt
