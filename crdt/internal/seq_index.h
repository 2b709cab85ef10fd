// An order-statistic index over the elements of one sequence: the n-th
// visible element, and how many visible elements stand before a given one,
// in time logarithmic in the sequence's length.
//
// A B+ tree over the elements in list order; each node counts the elements
// and the visible ones beneath it, and each element knows its leaf.
// Internal to the CRDT library.
#ifndef ORVEL_CRDT_INTERNAL_SEQ_INDEX_H_
#define ORVEL_CRDT_INTERNAL_SEQ_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crdt/internal/roomy_vector.h"

namespace orvel::crdt::internal {

class SeqIndex {
 public:
  static constexpr std::uint32_t kNoElem = 0xffffffffu;

  // Every element of the sequence, in list order, with whether it is
  // visible (indexed by element).
  SeqIndex(std::span<const std::uint32_t> order, std::span<const std::uint8_t> visible);

  // A new element, `elem` being one past the largest indexed, placed right
  // after `after` in list order (kNoElem: at the head).
  void insert_after(std::uint32_t after, std::uint32_t elem, bool visible);
  // Takes back the element inserted last.
  void erase_last(std::uint32_t elem);
  void set_visible(std::uint32_t elem, bool visible);

  bool visible(std::uint32_t elem) const { return visible_[elem] != 0; }
  std::size_t visible_count() const { return nodes_[root_].visible; }
  // The n-th visible element in list order; kNoElem past the end.
  std::uint32_t nth_visible(std::size_t n) const;
  // How many visible elements come before `elem` in list order.
  std::size_t visible_before(std::uint32_t elem) const;

 private:
  struct Node {
    std::uint32_t parent = kNoElem;
    bool leaf = true;
    std::uint32_t visible = 0;
    std::uint32_t total = 0;
    std::vector<std::uint32_t> items;  // elements of a leaf, or child nodes
  };
  // Leaves and inner nodes hold up to kMax items; built ones start at kFill,
  // so that inserts split them rarely.
  static constexpr std::size_t kMax = 64, kFill = 48;

  void add_counts(std::uint32_t node, std::int64_t visible, std::int64_t total);
  void split(std::uint32_t node);
  void recount(std::uint32_t node);
  std::uint32_t first_leaf() const;

  std::vector<Node> nodes_;
  std::uint32_t root_ = 0;
  RoomyVector<std::uint32_t> leaf_;  // by element
  RoomyVector<std::uint8_t> visible_;  // by element
};

}  // namespace orvel::crdt::internal

#endif  // ORVEL_CRDT_INTERNAL_SEQ_INDEX_H_
