// The document's changes by a key (their hash, or their author and seq),
// and the op set's map keys by their bytes: one flat array of slots, each
// an index into the caller's list and 32 bits drawn from its key. A load
// adds every change of a document, where a node per change cost a cache
// miss or two for each; here an add mostly touches one slot. The full keys
// stay in the caller's list, and a lookup compares with them only when the
// 32 bits match.
//
// Internal to the CRDT library.
#ifndef ORVEL_CRDT_INTERNAL_CHANGE_INDEX_H_
#define ORVEL_CRDT_INTERNAL_CHANGE_INDEX_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "crdt/types.h"

namespace orvel::crdt::internal {

// A change's author and seq, which no two changes share.
struct AuthorSeq {
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
};

// The multiplier that spreads tags over the slots, and the key that mixes
// authors and seqs into tags, drawn once a process: a crafted file cannot
// pick keys that pile into one run of slots without matching whole tags.
inline std::uint64_t process_random(int which) {
  static const std::array<std::uint64_t, 2> drawn = [] {
    std::random_device device;
    std::array<std::uint64_t, 2> out{};
    for (auto& v : out) v = (std::uint64_t{device()} << 32 | device()) | 1;
    return out;
  }();
  return drawn[static_cast<std::size_t>(which)];
}

// How each key is told apart: its tag, and whether change `c` has it.
template <class Key>
struct IndexKey;

template <>
struct IndexKey<ChangeHash> {
  static const ChangeHash& of(const auto& c) { return c.hash; }
  static bool matches(const auto& c, const ChangeHash& key) { return c.hash == key; }
  // A hash is spread already.
  static std::uint32_t tag(const ChangeHash& hash) {
    std::uint32_t tag;
    std::memcpy(&tag, hash.bytes.data(), sizeof tag);
    return tag;
  }
};

template <>
struct IndexKey<AuthorSeq> {
  static AuthorSeq of(const auto& c) { return {c.actor, c.seq}; }
  static bool matches(const auto& c, const AuthorSeq& key) { return c.actor == key.actor && c.seq == key.seq; }
  static std::uint32_t tag(const AuthorSeq& key) {
    std::uint64_t x = (key.seq ^ process_random(1)) + std::uint64_t{key.actor} * 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return static_cast<std::uint32_t>(x ^ (x >> 31));
  }
};

template <class Key>
class FlatIndex {
 public:
  static constexpr std::uint32_t kAbsent = 0xffffffffu;

  // Room for `n` changes without growing.
  void reserve(std::size_t n) {
    if (slots_.size() < capacity_for(n)) regrow(capacity_for(n));
  }
  // The index of the change with `key`, or kAbsent; `changes[i]` is
  // change i.
  template <class Changes>
  std::uint32_t find(const Key& key, const Changes& changes) const {
    if (slots_.empty()) return kAbsent;
    const std::uint32_t tag = tag_of(key);
    for (std::size_t i = home(tag);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.index == kAbsent) return kAbsent;
      if (s.tag == tag && IndexKey<Key>::matches(changes[s.index], key)) return s.index;
    }
  }
  // Adds change `index`, whose key is not in the index yet.
  void insert(const Key& key, std::uint32_t index) {
    if (capacity_for(size_ + 1) > slots_.size()) regrow(capacity_for(size_ + 1));
    place(Slot{tag_of(key), index});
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
      if (i + kAhead < changes.size())
        __builtin_prefetch(&slots_[home(tag_of(IndexKey<Key>::of(changes[i + kAhead])))]);
      place(Slot{tag_of(IndexKey<Key>::of(changes[i])), static_cast<std::uint32_t>(i)});
    }
    size_ += changes.size() - first;
  }
  // Takes out change `index`, whose key is `key`.
  void erase(const Key& key, std::uint32_t index) {
    if (slots_.empty()) return;
    std::size_t i = home(tag_of(key));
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
  static std::uint32_t tag_of(const Key& key) { return IndexKey<Key>::tag(key); }
  std::size_t mask() const { return slots_.size() - 1; }
  // The tag's bits spread over the slots by a multiplicative hash, so that
  // a slot's place can be found again from its tag alone.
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
  std::uint64_t spread_ = process_random(0);
};

using ChangeIndex = FlatIndex<ChangeHash>;
using AuthorSeqIndex = FlatIndex<AuthorSeq>;

}  // namespace orvel::crdt::internal

#endif  // ORVEL_CRDT_INTERNAL_CHANGE_INDEX_H_
