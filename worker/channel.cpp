// The bounded channel from the shell to the worker.
#include "worker/worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvel::worker {

namespace detail {
// The mutex guards both the queue and receiver_gone. The receiver waits on arrived, and blocked
// senders wait on room.
struct Channel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::condition_variable room;
  std::deque<Message> messages;
  bool receiver_gone = false;
};
}  // namespace detail

// ---- The channel ----

Offer Sender::try_send(Message& message) const {
  // The message is moved from only when the answer is taken; on full or closed the caller still
  // has it and may offer it again.
  if (!channel_) return Offer::closed;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return Offer::closed;
    if (channel_->messages.size() >= channel_capacity) return Offer::full;
    channel_->messages.push_back(std::move(message));
  }
  channel_->arrived.notify_one();
  return Offer::taken;
}

bool Sender::send(Message message) const {
  if (!channel_) return false;
  {
    std::unique_lock lock(channel_->mutex);
    // The wait also ends when the receiver goes; otherwise a sender blocked on a full queue would
    // never wake.
    channel_->room.wait(lock, [&] { return channel_->receiver_gone || channel_->messages.size() < channel_capacity; });
    if (channel_->receiver_gone) return false;
    channel_->messages.push_back(std::move(message));
  }
  channel_->arrived.notify_one();
  return true;
}

// Wakes every blocked sender, as each of them must now return false.
Receiver::~Receiver() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    channel_->messages.clear();
  }
  channel_->room.notify_all();
}

// A message already queued is returned even when the deadline has passed, because the queue is
// checked before waiting.
std::optional<Message> Receiver::receive(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(channel_->mutex);
  if (!channel_->arrived.wait_until(lock, deadline, [&] { return !channel_->messages.empty(); })) return std::nullopt;
  Message m = std::move(channel_->messages.front());
  channel_->messages.pop_front();
  lock.unlock();
  // One message left, so there is room for one sender.
  channel_->room.notify_one();
  return m;
}

std::pair<Sender, Receiver> make_channel() {
  auto channel = std::make_shared<detail::Channel>();
  return {Sender(channel), Receiver(channel)};
}

}  // namespace orvel::worker
