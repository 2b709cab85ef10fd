/*
 * Keeps a sequence of element numbers in a tree: leaves list elements in order, inner nodes list
 * child nodes, and each node carries the visible and total counts of what lies below it. Nodes
 * refer to one another by position in nodes_, and leaf_ gives an element's leaf, so a lookup can
 * go down from the root by count or up from an element. An edit changes one leaf, passes the
 * difference to its ancestors, and an insert then splits whatever has grown too full.
 */
#include "crdt/internal/seq_index.h"

#include <algorithm>

namespace orvel::crdt::internal {

// The bytes of visible must be 0 or 1, since they are summed as counts, and every element in order
// must be below visible.size(). Elements missing from order keep kNoElem as their leaf.
SeqIndex::SeqIndex(std::span<const std::uint32_t> order, std::span<const std::uint8_t> visible)
    : leaf_(visible.size(), kNoElem), visible_(visible.begin(), visible.end()) {
  // Leaves first, then each level over the one below, until one node is left.
  std::vector<std::uint32_t> level;
  // An empty order still makes one empty leaf, so root_ is valid and a first insert has somewhere
  // to go.
  for (std::size_t begin = 0; begin < order.size() || level.empty(); begin += kFill) {
    auto id = static_cast<std::uint32_t>(nodes_.size());
    Node& leaf = nodes_.emplace_back();
    std::size_t end = std::min(order.size(), begin + kFill);
    leaf.items.assign(order.begin() + static_cast<std::ptrdiff_t>(begin), order.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::uint32_t e : leaf.items) {
      leaf_[e] = id;
      leaf.visible += visible_[e];
    }
    leaf.total = static_cast<std::uint32_t>(leaf.items.size());
    level.push_back(id);
  }
  while (level.size() > 1) {
    std::vector<std::uint32_t> above;
    for (std::size_t begin = 0; begin < level.size(); begin += kFill) {
      auto id = static_cast<std::uint32_t>(nodes_.size());
      Node node;
      node.leaf = false;
      node.items.assign(level.begin() + static_cast<std::ptrdiff_t>(begin),
                        level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), begin + kFill)));
      for (std::uint32_t child : node.items) {
        nodes_[child].parent = id;
        node.visible += nodes_[child].visible;
        node.total += nodes_[child].total;
      }
      // Its children already name id as their parent; that holds because nothing else was added to
      // nodes_ since id was taken.
      nodes_.push_back(std::move(node));
      above.push_back(id);
    }
    level = std::move(above);
  }
  root_ = level.front();
}

void SeqIndex::add_counts(std::uint32_t node, std::int64_t visible, std::int64_t total) {
  for (; node != kNoElem; node = nodes_[node].parent) {
    nodes_[node].visible = static_cast<std::uint32_t>(nodes_[node].visible + visible);
    nodes_[node].total = static_cast<std::uint32_t>(nodes_[node].total + total);
  }
}

// Besides summing, this points the items back at the node, since items moved by a split still name
// their old one.
void SeqIndex::recount(std::uint32_t id) {
  Node& node = nodes_[id];
  node.visible = 0;
  node.total = 0;
  for (std::uint32_t item : node.items) {
    if (node.leaf) {
      leaf_[item] = id;
      node.visible += visible_[item];
      node.total += 1;
    } else {
      nodes_[item].parent = id;
      node.visible += nodes_[item].visible;
      node.total += nodes_[item].total;
    }
  }
}

// Moves the upper half of a full node into a new sibling, and so on up
// while parents fill; a split root gets a new root above it.
void SeqIndex::split(std::uint32_t id) {
  while (nodes_[id].items.size() > kMax) {
    auto sibling = static_cast<std::uint32_t>(nodes_.size());
    // Added before the references below are taken, because growing nodes_ can move its nodes.
    nodes_.emplace_back();
    Node& node = nodes_[id];
    Node& next = nodes_.back();
    next.leaf = node.leaf;
    // With an odd count the sibling gets the extra item: five split into two and three.
    const auto half = static_cast<std::ptrdiff_t>(node.items.size() / 2);
    next.items.assign(node.items.begin() + half, node.items.end());
    node.items.resize(static_cast<std::size_t>(half));
    recount(id);
    recount(sibling);
    std::uint32_t parent = nodes_[id].parent;
    if (parent == kNoElem) {
      parent = static_cast<std::uint32_t>(nodes_.size());
      Node& root = nodes_.emplace_back();
      root.leaf = false;
      root.items = {id, sibling};
      recount(parent);
      root_ = parent;
      return;
    }
    // The parent's counts need no update, as the two halves add up to the old node. Only its list
    // grows, so the loop checks it next.
    auto& items = nodes_[parent].items;
    items.insert(std::find(items.begin(), items.end(), id) + 1, sibling);
    nodes_[sibling].parent = parent;
    id = parent;
  }
}

std::uint32_t SeqIndex::first_leaf() const {
  std::uint32_t id = root_;
  while (!nodes_[id].leaf) id = nodes_[id].items.front();
  return id;
}

void SeqIndex::insert_after(std::uint32_t after, std::uint32_t elem, bool visible) {
  const std::uint32_t leaf = after == kNoElem ? first_leaf() : leaf_[after];
  auto& items = nodes_[leaf].items;
  auto at = after == kNoElem ? items.begin() : std::find(items.begin(), items.end(), after) + 1;
  items.insert(at, elem);
  if (leaf_.size() <= elem) {
    leaf_.resize(elem + 1, kNoElem);
    visible_.resize(elem + 1, 0);
  }
  leaf_[elem] = leaf;
  visible_[elem] = visible;
  // Must come before split, which recounts only the nodes it divides and relies on the ancestors
  // already including the new element.
  add_counts(leaf, visible, 1);
  split(leaf);
}

// The element must have the highest number, since the tables are shortened from the back. A leaf
// left empty stays in the tree with zero counts.
void SeqIndex::erase_last(std::uint32_t elem) {
  const std::uint32_t leaf = leaf_[elem];
  std::erase(nodes_[leaf].items, elem);
  add_counts(leaf, -static_cast<std::int64_t>(visible_[elem]), -1);
  leaf_.pop_back();
  visible_.pop_back();
}

void SeqIndex::set_visible(std::uint32_t elem, bool visible) {
  // Without this return, setting the same state twice would count the element twice.
  if (visible_[elem] == visible) return;
  visible_[elem] = visible;
  add_counts(leaf_[elem], visible ? 1 : -1, 0);
}

std::uint32_t SeqIndex::nth_visible(std::size_t n) const {
  if (n >= nodes_[root_].visible) return kNoElem;
  std::uint32_t id = root_;
  while (!nodes_[id].leaf) {
    for (std::uint32_t child : nodes_[id].items) {
      // Counts from zero: with children holding 3 and 5 visible elements, n = 4 skips the first
      // and becomes 1 within the second.
      if (n < nodes_[child].visible) {
        id = child;
        break;
      }
      n -= nodes_[child].visible;
    }
  }
  for (std::uint32_t e : nodes_[id].items) {
    if (!visible_[e]) continue;
    if (n == 0) return e;
    --n;
  }
  return kNoElem;  // not reached while the counts are right
}

std::size_t SeqIndex::visible_before(std::uint32_t elem) const {
  std::uint32_t id = leaf_[elem];
  std::size_t count = 0;
  for (std::uint32_t e : nodes_[id].items) {
    if (e == elem) break;
    count += visible_[e];
  }
  // At each level, adds the siblings to the left of the node just left behind.
  for (std::uint32_t parent = nodes_[id].parent; parent != kNoElem; id = parent, parent = nodes_[id].parent) {
    for (std::uint32_t child : nodes_[parent].items) {
      if (child == id) break;
      count += nodes_[child].visible;
    }
  }
  return count;
}

}  // namespace orvel::crdt::internal
