// A value behind a mutex that remembers a holder leaving by an exception:
// after that its contents are suspect, and every later holder is told.
#ifndef ORVEL_SPEECH_INTERNAL_GUARDED_H_
#define ORVEL_SPEECH_INTERNAL_GUARDED_H_

#include <exception>
#include <mutex>

namespace orvel::capture {

template <typename T>
struct Guarded {
  std::mutex mutex;
  T value{};
  bool poisoned = false;

  class Lock {
   public:
    explicit Lock(Guarded& guarded) : guarded_(guarded), lock_(guarded.mutex) {}
    Lock(Guarded& guarded, std::try_to_lock_t) : guarded_(guarded), lock_(guarded.mutex, std::try_to_lock) {}
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) guarded_.poisoned = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool owns() const { return lock_.owns_lock(); }
    bool poisoned() const { return guarded_.poisoned; }
    T& operator*() { return guarded_.value; }
    T* operator->() { return &guarded_.value; }

   private:
    Guarded& guarded_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_ = std::uncaught_exceptions();
  };
};

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_INTERNAL_GUARDED_H_
