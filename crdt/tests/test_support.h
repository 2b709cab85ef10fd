// Helpers shared by the library's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "crdt/types.h"

namespace orvel::crdt {

// Bytes from hexadecimal text written in a test; bad text fails the test.
inline Bytes unhex(std::string_view hex) {
  auto bytes = bytes_from_hex(hex);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes ? std::move(*bytes) : Bytes{};
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace orvel::crdt
