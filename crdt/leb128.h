// LEB128 integers: shortest-form writers and a strict, bounds-checked reader.
#ifndef ORVEL_CRDT_LEB128_H_
#define ORVEL_CRDT_LEB128_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "crdt/types.h"
#include "base/fail.h"

namespace orvel::crdt {

// Appends `n` bytes; a single byte (a character of text, most often) skips
// the general range insert.
[[gnu::always_inline]] inline void append_bytes(Bytes& out, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (n == 1) {
    out.push_back(*p);
  } else {
    out.insert(out.end(), p, p + n);
  }
}

namespace detail {
void put_uleb_long(Bytes& out, std::uint64_t value);
void put_sleb_long(Bytes& out, std::int64_t value);
}  // namespace detail

// Append the shortest encoding of `value`. Inline for the one-byte values
// that make up most of every column.
inline void put_uleb(Bytes& out, std::uint64_t value) {
  if (value < 0x80) [[likely]] {
    out.push_back(static_cast<std::uint8_t>(value));
  } else {
    detail::put_uleb_long(out, value);
  }
}
inline void put_sleb(Bytes& out, std::int64_t value) {
  if (value >= -64 && value < 64) [[likely]] {
    out.push_back(static_cast<std::uint8_t>(value & 0x7f));
  } else {
    detail::put_sleb_long(out, value);
  }
}
// Bytes in the shortest encoding: one per started group of seven bits (for
// sLEB, counting the sign bit).
inline std::size_t uleb_size(std::uint64_t value) {
  return static_cast<std::size_t>((64 - std::countl_zero(value | 1) + 6) / 7);
}
inline std::size_t sleb_size(std::int64_t value) {
  auto magnitude = static_cast<std::uint64_t>(value < 0 ? ~value : value);
  return static_cast<std::size_t>((64 - std::countl_zero(magnitude) + 1 + 6) / 7);
}

// A cursor over bytes. Every read checks the bounds; LEB128 reads refuse
// overlong encodings and values wider than 64 bits. A failed read leaves the
// cursor where it was.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  // Inline for one-byte numbers, the common case.
  Result<std::uint64_t> uleb() {
    if (pos_ < data_.size() && data_[pos_] < 0x80) [[likely]] return data_[pos_++];
    return uleb_long();
  }
  Result<std::int64_t> sleb() {
    if (pos_ < data_.size() && data_[pos_] < 0x80) [[likely]] {
      std::uint8_t b = data_[pos_++];
      return (b & 0x40) ? static_cast<std::int64_t>(b) - 0x80 : static_cast<std::int64_t>(b);
    }
    return sleb_long();
  }
  // A uLEB128 that must fit in 32 bits.
  Result<std::uint32_t> u32();
  Result<std::uint8_t> byte();
  // The next `n` bytes, as a view into the underlying data.
  Result<std::span<const std::uint8_t>> take(std::uint64_t n) {
    if (n > remaining()) [[unlikely]] return truncated();
    auto out = data_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  // A uLEB128 length followed by that many bytes.
  Result<std::span<const std::uint8_t>> prefixed();

  bool empty() const { return pos_ == data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t offset() const { return pos_; }
  std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }

 private:
  static std::unexpected<std::string> truncated();
  Result<std::uint64_t> uleb_long();
  Result<std::int64_t> sleb_long();

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_LEB128_H_
