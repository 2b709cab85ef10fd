/*
 * Random edits are applied in step to a SeqIndex and to a plain vector model, and the two are
 * compared after each edit. The model answers by walking the whole order, so it is slow but easy
 * to trust as the expected result. Both sides name elements by dense numbers, and the generator is
 * seeded from the starting size, so a failure can be repeated.
 */
#include "crdt/internal/seq_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace orvel::crdt::internal {
namespace {

constexpr std::uint32_t kNo = SeqIndex::kNoElem;

// The same sequence kept plainly: elements in list order and their
// visibility.
struct Model {
  // Holds element numbers by position, while visible is indexed by element number. With order {2,
  // 0, 1} and visible {1, 0, 1}, nth_visible(1) counts past 2 and returns 0...
  std::vector<std::uint32_t> order;
  std::vector<std::uint8_t> visible;

  // The short circuit lets n drop only at visible elements; running out of them gives kNo.
  std::uint32_t nth_visible(std::size_t n) const {
    for (std::uint32_t e : order)
      if (visible[e] && n-- == 0) return e;
    return kNo;
  }
  // The element itself is not counted, and it may be hidden.
  std::size_t visible_before(std::uint32_t elem) const {
    std::size_t count = 0;
    for (std::uint32_t e : order) {
      if (e == elem) break;
      count += visible[e];
    }
    return count;
  }
};

void expect_same(const SeqIndex& index, const Model& model, std::mt19937& rng) {
  const auto count = static_cast<std::size_t>(std::count(model.visible.begin(), model.visible.end(), 1));
  ASSERT_EQ(index.visible_count(), count);
  // One past the last visible element must give kNo, also when nothing is visible.
  EXPECT_EQ(index.nth_visible(count), kNo);
  for (int probe = 0; probe < 4 && count > 0; ++probe) {
    std::size_t n = rng() % count;
    ASSERT_EQ(index.nth_visible(n), model.nth_visible(n)) << n;
  }
  if (!model.order.empty()) {
    std::uint32_t e = model.order[rng() % model.order.size()];
    ASSERT_EQ(index.visible_before(e), model.visible_before(e)) << e;
  }
}

// Inserts at the head, the tail and at random (splitting leaves and inner
// nodes several levels deep), visibility flips and erasing the last, each
// checked against the plain model.
TEST(SeqIndexTest, AgreesWithAPlainSequenceThroughEveryEdit) {
  // The starting sizes go through the bulk constructor, from an empty index to 5000 elements;
  // later growth goes through insert_after.
  for (std::size_t initial : {0u, 1u, 100u, 5000u}) {
    std::mt19937 rng(static_cast<unsigned>(initial) + 7);
    Model model;
    for (std::uint32_t e = 0; e < initial; ++e) {
      model.order.push_back(e);
      model.visible.push_back(rng() % 3 != 0);
    }
    SeqIndex index(model.order, model.visible);
    expect_same(index, model, rng);
    for (int step = 0; step < 6000; ++step) {
      // Values 0 to 5 insert (0 at the head, 1 at the tail), 6 to 8 set visibility and 9 erases.
      // An empty order always inserts.
      const unsigned what = rng() % 10;
      if (what < 6 || model.order.empty()) {
        auto elem = static_cast<std::uint32_t>(model.visible.size());
        bool shown = rng() % 4 != 0;
        std::size_t at = what == 0 ? 0 : what == 1 ? model.order.size() : rng() % (model.order.size() + 1);
        // The index takes the preceding element and not a position, with kNo for the head.
        std::uint32_t after = at == 0 ? kNo : model.order[at - 1];
        model.order.insert(model.order.begin() + static_cast<std::ptrdiff_t>(at), elem);
        model.visible.push_back(shown);
        index.insert_after(after, elem, shown);
      } else if (what < 9) {
        std::uint32_t e = model.order[rng() % model.order.size()];
        bool shown = rng() % 2 == 0;
        model.visible[e] = shown;
        // The new state may equal the old one, so setting it again without a change is covered
        // too.
        index.set_visible(e, shown);
      } else {
        // Last means the highest number, wherever it stands in the order. Removing it keeps the
        // numbers dense, and the next insert reuses it.
        auto last = static_cast<std::uint32_t>(model.visible.size() - 1);
        std::erase(model.order, last);
        model.visible.pop_back();
        index.erase_last(last);
      }
      expect_same(index, model, rng);
      // A failed ASSERT leaves only expect_same, so the loop has to stop here itself.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace orvel::crdt::internal
