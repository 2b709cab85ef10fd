// A document nested far deeper than any call stack: every walk of its tree,
// in the library and in amdoc, must take it without recursing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "crdt/document.h"
#include "crdt/tests/test_support.h"

namespace orvel::crdt {
namespace {

constexpr std::size_t kDepth = 100'000;

// Maps and lists in turn: the root holds a list, which holds a map, ...
// The innermost holds the string "bottom".
Document deep_document(std::size_t depth, ObjId& innermost) {
  auto doc = Document::with_actor(ActorId(16, 0x5a));
  EXPECT_TRUE(doc);
  auto tx = doc->transaction();
  ObjId obj = kRoot;
  for (std::size_t level = 0; level < depth; ++level) {
    bool in_map = level % 2 == 0;
    ObjType type = in_map ? ObjType::list : ObjType::map;
    auto child = in_map ? tx.put_object(obj, "k", type) : tx.insert_object(obj, 0, type);
    EXPECT_TRUE(child) << level;
    obj = *child;
  }
  if (depth % 2 == 0) {
    EXPECT_TRUE(tx.put(obj, "k", std::string("bottom")));
  } else {
    EXPECT_TRUE(tx.insert(obj, 0, std::string("bottom")));
  }
  tx.commit();
  innermost = obj;
  return std::move(*doc);
}

TEST(DeepNestingTest, LoadSaveMergeAndReadsTakeAHundredThousandLevels) {
  ObjId innermost;
  Document doc = deep_document(kDepth, innermost);
  Bytes saved = doc.save();

  auto loaded = Document::load(saved);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->save(), saved);
  EXPECT_EQ(loaded->op_count(), kDepth + 1);
  EXPECT_EQ(loaded->length(innermost), 1u);

  Document merged;
  ASSERT_TRUE(merged.merge(*loaded));
  EXPECT_EQ(merged.heads(), doc.heads());
  EXPECT_EQ(merged.save(), saved);

  // The innermost object's parent chain climbs to the root.
  auto parent = merged.parent(innermost);
  ASSERT_TRUE(parent);
  EXPECT_EQ(std::get<std::size_t>(parent->prop), 0u);
}

#ifdef ORVEL_AMDOC
TEST(DeepNestingTest, AmdocDumpsAHundredThousandLevels) {
  ObjId innermost;
  Document doc = deep_document(kDepth, innermost);
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("deep_nesting_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "deep.automerge";
  const auto dump = dir / "deep.json";
  Bytes saved = doc.save();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(saved.data()),
                                              static_cast<std::streamsize>(saved.size()));
  std::string command = std::string(ORVEL_AMDOC) + " dump '" + file.string() + "' > '" + dump.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dump);
  std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  // Every level opens a value and every value is closed again.
  EXPECT_EQ(std::count(json.begin(), json.end(), '{'), std::count(json.begin(), json.end(), '}'));
  EXPECT_EQ(std::count(json.begin(), json.end(), '['), std::count(json.begin(), json.end(), ']'));
  EXPECT_NE(json.find("\"value\":\"bottom\"}]}"), std::string::npos);
  EXPECT_GE(static_cast<std::size_t>(std::count(json.begin(), json.end(), '{')), kDepth);
}
#endif

}  // namespace
}  // namespace orvel::crdt
