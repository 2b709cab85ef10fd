/*
 * Holds the multi-byte side of the LEB128 codec, which the inline functions of the header call
 * when a number does not take the one-byte path. Writers emit seven bits at a time, lowest first,
 * with the top bit set on each byte but the last. Readers advance a local position and store it in
 * the cursor only on success, so a failure leaves the cursor in place.
 */
#include "crdt/leb128.h"

#include "crdt/messages.h"
#include "base/fail.h"

namespace orvel::crdt {

namespace {

std::unexpected<std::string> truncated() {
  return fail(messages::kValueTruncated);
}
std::unexpected<std::string> overlong() {
  return fail(messages::kLeb128NotShortest);
}
std::unexpected<std::string> too_wide() {
  return fail(messages::kLeb128Overflow);
}

}  // namespace

namespace detail {

// Both build the number on the stack and append it at once.
void put_uleb_long(Bytes& out, std::uint64_t value) {
  std::uint8_t buf[10];
  std::size_t n = 0;
  // 300 gives 0x2c with more to come, then 2: the bytes ac 02.
  do {
    std::uint8_t b = value & 0x7f;
    value >>= 7;
    if (value != 0) b |= 0x80;
    buf[n++] = b;
  } while (value != 0);
  for (std::size_t i = 0; i < n; ++i) out.push_back(buf[i]);
}

void put_sleb_long(Bytes& out, std::int64_t value) {
  std::uint8_t buf[10];
  std::size_t n = 0;
  for (;;) {
    std::uint8_t b = value & 0x7f;
    value >>= 7;  // arithmetic shift
    // Ends once the bits left merely repeat this group's sign bit 0x40. 64 sets that bit with
    // nothing left, so it needs a second byte: c0 00.
    if ((value == 0 && !(b & 0x40)) || (value == -1 && (b & 0x40))) {
      buf[n++] = b;
      break;
    }
    buf[n++] = b | 0x80;
  }
  for (std::size_t i = 0; i < n; ++i) out.push_back(buf[i]);
}

}  // namespace detail

Result<std::uint64_t> ByteReader::uleb_long() {
  std::uint64_t result = 0;
  std::size_t pos = pos_;
  for (unsigned i = 0;; ++i) {
    if (pos == data_.size()) return truncated();
    std::uint8_t b = data_[pos++];
    // The tenth byte lands at shift 63, where one bit fits. A continuation bit also exceeds 1, so
    // the loop ends here at the latest.
    if (i == 9 && b > 1) return too_wide();
    result |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) {
      if (b == 0 && i > 0) return overlong();
      pos_ = pos;
      return result;
    }
  }
}

Result<std::int64_t> ByteReader::sleb_long() {
  std::uint64_t result = 0;
  std::size_t pos = pos_;
  std::uint8_t prev = 0;
  for (unsigned i = 0;; ++i) {
    if (pos == data_.size()) return truncated();
    std::uint8_t b = data_[pos++];
    // Only the sign bit still fits, and the other six bits must repeat it.
    if (i == 9 && b != 0x00 && b != 0x7f) return too_wide();
    result |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) {
      // 80 00 is overlong, but ff 00 is 127: without its last byte it would read as -1.
      if (i > 0 && ((b == 0x00 && !(prev & 0x40)) || (b == 0x7f && (prev & 0x40)))) return overlong();
      unsigned bits = 7 * (i + 1);
      // 80 7f gives 0x3f80, extended from bit 14 to -128. The guard avoids a shift by 64 or more,
      // which is undefined.
      if (bits < 64 && (b & 0x40)) result |= ~std::uint64_t{0} << bits;
      pos_ = pos;
      return static_cast<std::int64_t>(result);
    }
    prev = b;
  }
}

Result<std::uint32_t> ByteReader::u32() {
  std::size_t start = pos_;
  auto value = uleb();
  if (!value) return pass(std::move(value));
  if (*value > UINT32_MAX) {
    // uleb() has already moved past the number.
    pos_ = start;
    return fail(messages::kNumberOver32Bits);
  }
  return static_cast<std::uint32_t>(*value);
}

Result<std::uint8_t> ByteReader::byte() {
  if (pos_ == data_.size()) return truncated();
  return data_[pos_++];
}

// Qualified, since the bare name would find this member and recurse.
std::unexpected<std::string> ByteReader::truncated() { return crdt::truncated(); }

Result<std::span<const std::uint8_t>> ByteReader::prefixed() {
  std::size_t start = pos_;
  auto n = uleb();
  if (!n) return pass(std::move(n));
  auto out = take(*n);
  // Also takes back the length, which was read successfully.
  if (!out) pos_ = start;
  return out;
}

}  // namespace orvel::crdt
