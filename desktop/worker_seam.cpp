/*
 * Runs a responder on its own thread, fed by a bounded queue. Sender and thread share the channel
 * through a shared_ptr, so it outlives whichever goes first, and its mutex guards the queue and
 * the receiver_gone flag. Results travel back as events posted through the proxy. The loop ends
 * only when the responder returns false.
 */
#include "desktop/worker_seam.h"

#include <pthread.h>

namespace orvel::worker {

namespace detail {
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Message> messages;
  bool receiver_gone = false;
};
}  // namespace detail

Offer Sender::try_send(Message& message) const {
  if (!channel_) return Offer::closed;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return Offer::closed;
    if (channel_->messages.size() >= channel_capacity) return Offer::full;
    // Moved only after both refusals, so the caller still owns a message that was not taken.
    channel_->messages.push_back(std::move(message));
  }
  channel_->ready.notify_one();
  return Offer::taken;
}

std::expected<Worker, std::string> spawn(Proxy proxy, Responder responder) {
  auto channel = std::make_shared<detail::Channel>();
  Worker w;
  w.sender = Sender(channel);
  try {
    w.thread = std::thread([channel, proxy, responder = std::move(responder)] {
      pthread_setname_np(pthread_self(), "orvel-native");
      for (;;) {
        std::unique_lock lock(channel->mutex);
        channel->ready.wait(lock, [&] { return !channel->messages.empty(); });
        Message m = std::move(channel->messages.front());
        channel->messages.pop_front();
        // Released before the responder runs, so a slow answer does not hold up try_send.
        lock.unlock();
        if (!responder(std::move(m), proxy)) break;
      }
      {
        std::lock_guard lock(channel->mutex);
        // Set under the same lock that empties the queue, so no message can be queued afterwards;
        // later sends get closed.
        channel->receiver_gone = true;
        channel->messages.clear();
      }
      proxy.post(desktop::UiEvent{desktop::UiEvent::WorkerExited{}});
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string(spawn_failed));
  }
  return w;
}

bool default_responder(Message&& message, const Proxy& proxy) {
  auto* request = std::get_if<PageRequest>(&message);
  if (!request) return !std::holds_alternative<Shutdown>(message);
  const json::Value& op = request->command.contains("op") ? request->command["op"] : json::Value();
  std::expected<json::Value, std::string> result;
  if (op == "host_info")
    result = json::Value{{"platform", "linux"}, {"capabilities", json::Value::object()}};
  else if (op == "host_ready")
    result = json::Value::object();
  else
    result = std::unexpected(std::string("The app sent an invalid command."));
  // Id 0 marks a request that gets no reply.
  if (request->source.id != 0)
    proxy.post(desktop::UiEvent{desktop::UiEvent::Reply{request->source, std::move(result)}});
  return true;
}

}  // namespace orvel::worker
