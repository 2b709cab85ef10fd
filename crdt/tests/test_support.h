// Helpers shared by the library's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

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

// Documents the build makes with the reference: valid/ holds small ones, one
// trait each, corpus/ long histories.
inline const std::filesystem::path kGenerated = ORVEL_GENERATED_DIR;
// Hostile files of our own, each broken in one place.
inline const std::filesystem::path kRefused =
    std::filesystem::path(ORVEL_SOURCE_DIR) / "crdt" / "tests" / "data" / "invalid";
// The public format vectors (valid/, invalid/, corpus/), present only when
// their checkout sits beside the repository; tests of them skip otherwise.
inline const std::filesystem::path kPublicVectors =
    (std::filesystem::path(ORVEL_FIXTURES_DIR) / "automerge").lexically_normal();
inline const bool kHavePublicVectors = std::filesystem::is_directory(kPublicVectors);
#define SKIP_WITHOUT_PUBLIC_VECTORS() \
  if (!kHavePublicVectors) GTEST_SKIP() << "no public format vectors at " << kPublicVectors.string()

// The files of the given folders, in name order.
inline std::vector<std::filesystem::path> files_in(std::initializer_list<std::filesystem::path> dirs) {
  std::vector<std::filesystem::path> out;
  for (const auto& dir : dirs) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The reference's save of its worked example: one 13-op change by actor
// aa..aa with message "create tasks" at time 1700000000; 270 bytes.
inline constexpr std::string_view kReferenceExampleSaved =
    "856f4a83e90678ce0083020110aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa018959"
    "c096b7f9d201c6eb13766232666b60ab5bdb291663b10515055f8cdf32d50701"
    "02030213022306350e400256020c010402061104130515342102230e34024207"
    "560f57178001027f007f017f0d7f80e2cfaa067f0c637265617465207461736b"
    "737f007f07000a0300000a7f09020b000c7f00000b7e000c7504626f6f6c0562"
    "797465730366363403696e74046c697374066e6573746564036e756c03737472"
    "0274730475696e74016b00020d007305037c7e097e7d7b067c0702010b020401"
    "7e020007017c022785011403007c266913160214dead000000000000f83f7d68"
    "69fbd095ffbc31077601020d0000";

}  // namespace orvel::crdt
