// A bounded channel between threads: many senders, one receiver. It is
// closed for the senders once the receiver is gone, and for the receiver
// once every sender is gone and the queue is empty.
#ifndef ORVEL_SPEECH_CHANNEL_H_
#define ORVEL_SPEECH_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvel::capture {

enum class Sent { kSent, kFull, kClosed };

namespace channel_detail {

template <typename T>
struct Shared {
  explicit Shared(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver = true;
};

}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this sending end.
  void reset() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->senders;
    }
    shared_->changed.notify_all();
    shared_.reset();
  }

  Sent try_send(T value) { return offer(value); }

  // Like try_send, but `value` is moved from only when it was sent.
  Sent offer(T& value) {
    if (!shared_) return Sent::kClosed;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver) return Sent::kClosed;
      if (shared_->queue.size() >= shared_->capacity) return Sent::kFull;
      shared_->queue.push_back(std::move(value));
    }
    shared_->changed.notify_all();
    return Sent::kSent;
  }

  // Waits for room; false when the receiver is gone.
  bool send(T value) {
    if (!shared_) return false;
    {
      std::unique_lock lock(shared_->mutex);
      shared_->changed.wait(lock, [&] { return !shared_->receiver || shared_->queue.size() < shared_->capacity; });
      if (!shared_->receiver) return false;
      shared_->queue.push_back(std::move(value));
    }
    shared_->changed.notify_all();
    return true;
  }

  bool closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return !shared_->receiver;
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// What a receive found.
template <typename T>
struct Received {
  enum State { kValue, kEmpty, kDisconnected } state;
  std::optional<T> value;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~Receiver() { reset(); }

  void reset() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver = false;
      shared_->queue.clear();
    }
    shared_->changed.notify_all();
    shared_.reset();
  }

  // Waits up to `timeout`; kEmpty when it passed with nothing.
  template <typename Rep, typename Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return take(lock);
  }

  // Nothing waits and nothing more can come.
  bool disconnected() {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.empty() && shared_->senders == 0;
  }

  Received<T> try_recv() {
    std::unique_lock lock(shared_->mutex);
    return take(lock);
  }

  // Waits for a value; none once every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return take(lock).value;
  }

 private:
  Received<T> take(std::unique_lock<std::mutex>& lock) {
    if (shared_->queue.empty()) {
      return {shared_->senders == 0 ? Received<T>::kDisconnected : Received<T>::kEmpty, std::nullopt};
    }
    Received<T> got{Received<T>::kValue, std::move(shared_->queue.front())};
    shared_->queue.pop_front();
    lock.unlock();
    shared_->changed.notify_all();
    return got;
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<T>>(capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_CHANNEL_H_
