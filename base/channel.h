// A bounded channel between threads: many senders, one receiver, first in
// first out. It is closed for the senders once the receiver is gone, and for
// the receiver once every sender is gone and the queue is empty.
//
// A lane is a sending end of another value type into a channel: each value
// is wrapped on its way in, and the lane has room of its own, so a producer
// that must never find the channel full (a speech session's progress) is
// bounded by its own few values, not by everyone else's traffic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvel::channel {

enum class Offer { taken, full, closed };

namespace detail {

// Where a sending end delivers: a channel's queue or a lane into one.
template <typename T>
struct Port {
  virtual ~Port() = default;
  // Moves from `value` only when it answers `taken`.
  virtual Offer offer(T& value) = 0;
  virtual bool send(T value) = 0;
  virtual bool closed() = 0;
  virtual void attach() {}
  virtual void detach() {}
};

// A lane's room, counted under its queue's mutex.
struct Quota {
  std::size_t capacity;
  std::size_t queued = 0;
};

template <typename T>
struct Queue final : Port<T> {
  struct Item {
    T value;
    std::shared_ptr<Quota> quota;  // none: counted against the channel's own capacity
  };

  explicit Queue(std::size_t capacity) : capacity(capacity) {}

  bool room(const Quota* quota) const { return quota ? quota->queued < quota->capacity : plain < capacity; }

  // Queues `make()` if there is room; with `wait`, waits for it.
  template <typename Make>
  Offer put(const std::shared_ptr<Quota>& quota, bool wait, Make&& make) {
    {
      std::unique_lock lock(mutex);
      if (wait) changed.wait(lock, [&] { return !receiver || room(quota.get()); });
      if (!receiver) return Offer::closed;
      if (!room(quota.get())) return Offer::full;
      items.push_back(Item{make(), quota});
      ++(quota ? quota->queued : plain);
    }
    changed.notify_all();
    return Offer::taken;
  }

  Offer offer(T& value) override { return put(nullptr, false, [&] { return std::move(value); }); }
  bool send(T value) override { return put(nullptr, true, [&] { return std::move(value); }) == Offer::taken; }
  bool closed() override {
    std::lock_guard lock(mutex);
    return !receiver;
  }
  void attach() override {
    std::lock_guard lock(mutex);
    ++senders;
  }
  void detach() override {
    {
      std::lock_guard lock(mutex);
      --senders;
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> items;
  std::size_t capacity;
  std::size_t plain = 0;
  std::size_t senders = 1;
  bool receiver = true;
};

// Values of type U into a queue of T. After the lane's last value (as `last`
// tells) it is closed; dropped without one, it sends `lost` instead.
template <typename U, typename T>
struct Lane final : Port<U> {
  Lane(std::shared_ptr<Queue<T>> queue, std::size_t capacity, std::function<T(U)> wrap,
       std::function<bool(const U&)> last, std::optional<U> lost)
      : queue(std::move(queue)),
        quota(std::make_shared<Quota>(capacity)),
        wrap(std::move(wrap)),
        last(std::move(last)),
        lost(std::move(lost)) {
    this->queue->attach();
  }
  // A sender of the channel for as long as it lives, so the receiver never
  // takes the channel for closed while the lane may still send.
  ~Lane() override {
    if (!ended && lost) put(*lost, true);
    queue->detach();
  }

  Offer put(U& value, bool wait) {
    if (ended) return Offer::closed;
    bool final = last && last(value);
    Offer out = queue->put(quota, wait, [&] { return wrap(std::move(value)); });
    if (out == Offer::taken && final) ended = true;
    return out;
  }
  Offer offer(U& value) override { return put(value, false); }
  bool send(U value) override { return put(value, true) == Offer::taken; }
  bool closed() override { return ended || queue->closed(); }

  std::shared_ptr<Queue<T>> queue;
  std::shared_ptr<Quota> quota;
  std::function<T(U)> wrap;
  std::function<bool(const U&)> last;
  std::optional<U> lost;
  std::atomic<bool> ended = false;
};

}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;  // closed
  explicit Sender(std::shared_ptr<detail::Port<T>> port) : port_(std::move(port)) {}
  Sender(const Sender& other) : port_(other.port_) {
    if (port_) port_->attach();
  }
  Sender(Sender&& other) noexcept : port_(std::move(other.port_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(port_, other.port_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this sending end.
  void reset() {
    if (!port_) return;
    port_->detach();
    port_.reset();
  }

  // Never waits; `value` is moved from only when it was taken.
  Offer try_send(T& value) const { return port_ ? port_->offer(value) : Offer::closed; }
  Offer try_send(T&& value) const { return try_send(value); }
  // Waits for room; false when the receiver is gone.
  bool send(T value) const { return port_ && port_->send(std::move(value)); }
  bool closed() const { return !port_ || port_->closed(); }

  const std::shared_ptr<detail::Port<T>>& port() const { return port_; }

 private:
  std::shared_ptr<detail::Port<T>> port_;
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
  explicit Receiver(std::shared_ptr<detail::Queue<T>> queue) : queue_(std::move(queue)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    queue_ = std::move(other.queue_);
    return *this;
  }
  ~Receiver() { reset(); }

  // Closes the channel for the senders; what waits is dropped.
  void reset() {
    if (!queue_) return;
    std::deque<typename detail::Queue<T>::Item> dropped;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->receiver = false;
      dropped.swap(queue_->items);
      queue_->plain = 0;
      for (auto& item : dropped)
        if (item.quota) item.quota->queued = 0;
    }
    queue_->changed.notify_all();
    queue_.reset();
  }

  // Waits up to `timeout`; kEmpty when it passed with nothing.
  template <typename Rep, typename Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  Received<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(queue_->mutex);
    queue_->changed.wait_until(lock, deadline, [&] { return !queue_->items.empty() || queue_->senders == 0; });
    return take(lock);
  }

  // The next value, or none when `deadline` passed first or nothing more
  // can come.
  std::optional<T> receive(std::chrono::steady_clock::time_point deadline) { return recv_until(deadline).value; }

  // Nothing waits and nothing more can come.
  bool disconnected() {
    std::lock_guard lock(queue_->mutex);
    return queue_->items.empty() && queue_->senders == 0;
  }

  Received<T> try_recv() {
    std::unique_lock lock(queue_->mutex);
    return take(lock);
  }

  // Waits for a value; none once every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(queue_->mutex);
    queue_->changed.wait(lock, [&] { return !queue_->items.empty() || queue_->senders == 0; });
    return take(lock).value;
  }

 private:
  Received<T> take(std::unique_lock<std::mutex>& lock) {
    auto& q = *queue_;
    if (q.items.empty()) return {q.senders == 0 ? Received<T>::kDisconnected : Received<T>::kEmpty, std::nullopt};
    auto item = std::move(q.items.front());
    q.items.pop_front();
    --(item.quota ? item.quota->queued : q.plain);
    lock.unlock();
    q.changed.notify_all();
    return {Received<T>::kValue, std::move(item.value)};
  }

  std::shared_ptr<detail::Queue<T>> queue_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto queue = std::make_shared<detail::Queue<T>>(capacity);
  return {Sender<T>(queue), Receiver<T>(queue)};
}

// A sending end of U values into `into`'s channel, each wrapped as a T, with
// room for `capacity` of them waiting there at once. Once a value `last`
// holds for was taken the lane is closed; dropped before that, it sends
// `lost` (when given), waiting for room.
template <typename U, typename T>
Sender<U> lane(const Sender<T>& into, std::size_t capacity, std::function<T(U)> wrap,
               std::function<bool(const U&)> last = {}, std::optional<U> lost = std::nullopt) {
  auto queue = std::dynamic_pointer_cast<detail::Queue<T>>(into.port());
  if (!queue) return Sender<U>();
  return Sender<U>(std::make_shared<detail::Lane<U, T>>(std::move(queue), capacity, std::move(wrap), std::move(last),
                                                          std::move(lost)));
}

}  // namespace orvel::channel
