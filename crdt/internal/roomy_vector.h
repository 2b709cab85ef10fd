// A vector whose copies keep room to grow, so that the first append to a
// copy of a large document does not move everything it holds.
//
// Internal to the CRDT library.
#ifndef ORVEL_CRDT_INTERNAL_ROOMY_VECTOR_H_
#define ORVEL_CRDT_INTERNAL_ROOMY_VECTOR_H_

#include <cstddef>
#include <vector>

namespace orvel::crdt::internal {

template <class T>
class RoomyVector : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  RoomyVector() = default;
  RoomyVector(const RoomyVector& other) : std::vector<T>() { copy(other); }
  RoomyVector& operator=(const RoomyVector& other) {
    if (this != &other) {
      this->clear();
      copy(other);
    }
    return *this;
  }
  RoomyVector(RoomyVector&&) noexcept = default;
  RoomyVector& operator=(RoomyVector&&) noexcept = default;

  static std::size_t with_room(std::size_t n) { return n + n / 8 + 16; }

 private:
  void copy(const RoomyVector& other) {
    this->reserve(with_room(other.size()));
    this->insert(this->end(), other.begin(), other.end());
  }
};

}  // namespace orvel::crdt::internal

#endif  // ORVEL_CRDT_INTERNAL_ROOMY_VECTOR_H_
