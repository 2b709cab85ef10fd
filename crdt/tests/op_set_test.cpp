#include "crdt/internal/op_set.h"

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace orvel::crdt::internal {
namespace {

// Random inserts and erases against a reference map; erasing from long
// probe runs must not cut off the ids stored after them.
TEST(IdTableTest, AgreesWithAMapThroughInsertsAndErases) {
  std::mt19937 rng(7);
  IdTable table;
  std::unordered_map<std::uint64_t, std::uint32_t> expected;
  std::vector<Id> present;
  for (std::uint32_t step = 0; step < 20000; ++step) {
    if (present.empty() || rng() % 3 != 0) {
      // Few actors and nearby counters crowd the probe runs.
      Id id{1 + static_cast<std::uint32_t>(rng() % 5000), static_cast<std::uint32_t>(rng() % 3)};
      if (expected.contains(id.pack())) continue;
      table.insert(id, step);
      expected[id.pack()] = step;
      present.push_back(id);
    } else {
      std::size_t at = rng() % present.size();
      table.erase(present[at]);
      expected.erase(present[at].pack());
      present[at] = present.back();
      present.pop_back();
    }
  }
  for (std::uint32_t counter = 1; counter <= 5000; ++counter) {
    for (std::uint32_t actor = 0; actor < 3; ++actor) {
      Id id{counter, actor};
      auto it = expected.find(id.pack());
      EXPECT_EQ(table.find(id), it == expected.end() ? kNone : it->second) << counter << "@" << actor;
    }
  }
  table.erase(Id{9999, 9});  // absent: no effect
  EXPECT_EQ(table.find(Id{9999, 9}), kNone);
}

}  // namespace
}  // namespace orvel::crdt::internal
