// The seam between the event loop and the desktop worker.
//
// The main thread only ever offers messages without waiting; a full or
// closed channel is answered at once by the caller. The worker proper
// lives elsewhere; `spawn` runs a worker thread around a `Responder`, which
// tests script and the program fills with what exists of the worker today.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "desktop/event_loop.h"

namespace orvel::worker {

inline constexpr std::size_t channel_capacity = 64;

using desktop::Proxy;
using desktop::RequestSource;
using desktop::Surface;

struct PageRequest { RequestSource source; json::Value command; };
struct ActivationMessage { boundary::Activation activation; };
struct ViewReset { Surface surface; };
struct Shutdown { bool restart = false; };
using Message = std::variant<PageRequest, ActivationMessage, ViewReset, Shutdown>;

enum class Offer { taken, full, closed };

namespace detail {
struct Channel;
}

// The sending end held by the main thread.
class Sender {
 public:
  Sender() = default;  // a worker that has gone
  explicit Sender(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
  // Never waits. On `full` or `closed` the message stays in `message`.
  Offer try_send(Message& message) const;

 private:
  std::shared_ptr<detail::Channel> channel_;
};

// What the worker thread does with each message; it answers through the
// proxy and returns whether the worker goes on. When it does not, the thread
// ends and posts `WorkerExited`. A worker that refuses a `Shutdown` posts
// `QuitRefused` and goes on.
using Responder = std::function<bool(Message&&, const Proxy&)>;

struct Worker {
  Sender sender;
  std::thread thread;
};

inline constexpr std::string_view spawn_failed = "The native runtime worker could not be started.";

std::expected<Worker, std::string> spawn(Proxy proxy, Responder responder);

// Today's answers: "host_info" with the platform and no capabilities,
// "host_ready" with {}, anything else refused as the worker does for an
// operation it does not know; it stops at `Shutdown`.
bool default_responder(Message&& message, const Proxy& proxy);

}  // namespace orvel::worker
