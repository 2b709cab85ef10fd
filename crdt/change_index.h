// The document's changes by hash: one flat array of slots, each a change
// index and 32 bits of its hash. A load adds every change of a document,
// where a node per change cost a cache miss or two for each; here an add
// mostly touches one slot. The full hashes stay in the change list, and a
// lookup compares with them only when the 32 bits match.
//
// Internal to the CRDT library.
#ifndef ORVEL_CRDT_CHANGE_INDEX_H_
#define ORVEL_CRDT_CHANGE_INDEX_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "crdt/types.h"

namespace orvel::crdt::internal {

class ChangeIndex {
 public:
  static constexpr std::uint32_t kAbsent = 0xffffffffu;

  // Room for `n` changes without growing.
  void reserve(std::size_t n) {
    if (slots_.size() < capacity_for(n)) regrow(capacity_for(n));
  }
  // The index of the change with `hash`, or kAbsent; `changes[i].hash` is
  // the hash of change i.
  template <class Changes>
  std::uint32_t find(const ChangeHash& hash, const Changes& changes) const {
    if (slots_.empty()) return kAbsent;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t i = home(tag);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.index == kAbsent) return kAbsent;
      if (s.tag == tag && changes[s.index].hash == hash) return s.index;
    }
  }
  // Adds change `index`, whose hash is not in the index yet.
  void insert(const ChangeHash& hash, std::uint32_t index) {
    if (capacity_for(size_ + 1) > slots_.size()) regrow(capacity_for(size_ + 1));
    place(Slot{tag_of(hash), index});
    ++size_;
  }
  // Adds changes from `first` to the end of `changes`, none of them in the
  // index yet, fetching their slots a few changes ahead.
  template <class Changes>
  void insert_from(std::size_t first, const Changes& changes) {
    if (first >= changes.size()) return;
    reserve(size_ + (changes.size() - first));
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = first; i < changes.size(); ++i) {
      if (i + kAhead < changes.size()) __builtin_prefetch(&slots_[home(tag_of(changes[i + kAhead].hash))]);
      place(Slot{tag_of(changes[i].hash), static_cast<std::uint32_t>(i)});
    }
    size_ += changes.size() - first;
  }
  // Takes out change `index`, whose hash is `hash`.
  void erase(const ChangeHash& hash, std::uint32_t index) {
    if (slots_.empty()) return;
    std::size_t i = home(tag_of(hash));
    while (slots_[i].index != index) {
      if (slots_[i].index == kAbsent) return;
      i = (i + 1) & mask();
    }
    // Moves back each later slot of the run that may sit at the freed one,
    // so that no lookup stops early at a gap.
    for (std::size_t j = (i + 1) & mask(); slots_[j].index != kAbsent; j = (j + 1) & mask()) {
      const std::size_t want = home(slots_[j].tag);
      if (((j - want) & mask()) >= ((j - i) & mask())) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --size_;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t index = kAbsent;
  };

  // At most half full: a miss then probes about two slots.
  static std::size_t capacity_for(std::size_t n) { return n == 0 ? 0 : std::bit_ceil(std::max<std::size_t>(16, 2 * n)); }
  static std::uint32_t tag_of(const ChangeHash& hash) {
    std::uint32_t tag;
    std::memcpy(&tag, hash.bytes.data(), sizeof tag);
    return tag;
  }
  std::size_t mask() const { return slots_.size() - 1; }
  // The tag's bits spread over the slots by a multiplicative hash, so that
  // a slot's place can be found again from its tag alone. The multiplier is
  // drawn once a process: a crafted file cannot pick hashes that pile into
  // one run of slots without matching whole tags.
  static std::uint64_t process_spread() {
    static const std::uint64_t spread = [] {
      std::random_device device;
      return (std::uint64_t{device()} << 32 | device()) | 1;
    }();
    return spread;
  }
  std::size_t home(std::uint32_t tag) const {
    return static_cast<std::size_t>((std::uint64_t{tag} * spread_) >> (64 - shift_));
  }
  void place(Slot slot) {
    std::size_t i = home(slot.tag);
    while (slots_[i].index != kAbsent) i = (i + 1) & mask();
    slots_[i] = slot;
  }
  void regrow(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    shift_ = std::countr_zero(capacity);
    for (const Slot& s : old) {
      if (s.index != kAbsent) place(s);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  int shift_ = 0;
  std::uint64_t spread_ = process_spread();
};

}  // namespace orvel::crdt::internal

#endif  // ORVEL_CRDT_CHANGE_INDEX_H_
