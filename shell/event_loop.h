// The GTK event loop of the main thread with its user events.
//
// Any thread posts `UiEvent`s through a `Proxy`; the loop hands them to the
// handler on the main thread in posting order. A post after the loop ended
// fails and the event is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/events.h"

namespace orvel::desktop {

namespace detail {
struct LoopQueue;
}

class Proxy {
 public:
  // False when the loop has ended; the event is dropped.
  bool post(UiEvent event) const;

 private:
  friend class EventLoop;
  explicit Proxy(std::shared_ptr<detail::LoopQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::LoopQueue> queue_;
};

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  Proxy proxy() const { return Proxy(queue_); }

  // Called for each user event, in posting order.
  void set_handler(std::function<void(UiEvent&&)> handler);
  // Called once after each pass over queued events and window events.
  void set_after_pass(std::function<void()> after_pass);
  // Called when a wake-up asked for with `wake_in` comes due.
  void set_on_wake(std::function<void()> on_wake);

  // Asks for one pass of `after_pass` soon (window events call this).
  void request_pass();
  // Wakes the loop after `delay` unless a wake-up is already due.
  void wake_in(std::chrono::milliseconds delay);
  // Ends `run` with this status once the current callback returns.
  void exit(int status);

  // Runs until `exit`; returns its status. Later posts fail.
  int run();

 private:
  std::shared_ptr<detail::LoopQueue> queue_;
};

}  // namespace orvel::desktop
