/*
 * Carries events from posting threads to a handler on the GLib main loop. Proxy::post queues under
 * the mutex and schedules one idle source for a whole batch; drain empties the queue, then runs
 * after_pass once. request_pass and wake_in reach their callbacks without an event. Once closed is
 * set, by exit or the destructor, posts return false and the callbacks stop, and nothing here
 * reopens the queue.
 */
#include "shell/event_loop.h"

#include <deque>
#include <mutex>

#include <glib.h>

namespace orvel::desktop {

namespace detail {

struct LoopQueue {
  std::mutex mutex;
  std::deque<UiEvent> events;
  bool drain_scheduled = false;
  bool closed = false;

  // Main thread only.
  std::function<void(UiEvent&&)> handler;
  std::function<void()> after_pass;
  std::function<void()> on_wake;
  bool pass_scheduled = false;
  // Nonzero while a timeout is pending; wake clears it as it fires.
  guint wake_source = 0;
  GMainLoop* loop = nullptr;
  int status = 0;
};

}  // namespace detail

namespace {

gboolean drain(gpointer data) {
  auto* q = static_cast<detail::LoopQueue*>(data);
  for (;;) {
    std::optional<UiEvent> event;
    {
      std::lock_guard lock(q->mutex);
      if (q->events.empty() || q->closed) {
        // Cleared under the same lock that saw the queue empty, so a concurrent post is either
        // taken by this loop or schedules a new drain.
        q->drain_scheduled = false;
        break;
      }
      event.emplace(std::move(q->events.front()));
      q->events.pop_front();
    }
    // Runs unlocked, so the handler may post or call exit; an event it posts is handled in this
    // same drain.
    if (q->handler) q->handler(std::move(*event));
  }
  if (q->after_pass && !q->closed) q->after_pass();
  return G_SOURCE_REMOVE;
}

gboolean pass(gpointer data) {
  auto* q = static_cast<detail::LoopQueue*>(data);
  // Cleared before the callback, so after_pass can itself request another pass.
  q->pass_scheduled = false;
  if (q->after_pass && !q->closed) q->after_pass();
  return G_SOURCE_REMOVE;
}

gboolean wake(gpointer data) {
  auto* q = static_cast<detail::LoopQueue*>(data);
  q->wake_source = 0;
  if (q->on_wake && !q->closed) q->on_wake();
  return G_SOURCE_REMOVE;
}

// The idle sources hold a reference of their own, so a post racing the
// loop's end never touches freed memory.
void release(gpointer data) { delete static_cast<std::shared_ptr<detail::LoopQueue>*>(data); }

}  // namespace

bool Proxy::post(UiEvent event) const {
  bool schedule = false;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->closed) return false;
    queue_->events.push_back(std::move(event));
    // Only the first post of a batch schedules: three posts before the drain runs make one source
    // and one after_pass.
    schedule = !queue_->drain_scheduled;
    queue_->drain_scheduled = true;
  }
  if (schedule) {
    auto* keep = new std::shared_ptr<detail::LoopQueue>(queue_);
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer d) {
      return drain(static_cast<std::shared_ptr<detail::LoopQueue>*>(d)->get());
    }, keep, release);
  }
  return true;
}

EventLoop::EventLoop() : queue_(std::make_shared<detail::LoopQueue>()) {
  queue_->loop = g_main_loop_new(nullptr, FALSE);
}

EventLoop::~EventLoop() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->events.clear();
  }
  // The timeout holds a raw queue pointer, unlike the idle sources, so it must be removed before
  // the queue can go.
  if (queue_->wake_source) g_source_remove(queue_->wake_source);
  g_main_loop_unref(queue_->loop);
}

void EventLoop::set_handler(std::function<void(UiEvent&&)> handler) { queue_->handler = std::move(handler); }
void EventLoop::set_after_pass(std::function<void()> f) { queue_->after_pass = std::move(f); }
void EventLoop::set_on_wake(std::function<void()> f) { queue_->on_wake = std::move(f); }

void EventLoop::request_pass() {
  if (queue_->pass_scheduled) return;
  queue_->pass_scheduled = true;
  auto* keep = new std::shared_ptr<detail::LoopQueue>(queue_);
  // Idle priority lets pending drains, at default priority, go first.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer d) {
    return pass(static_cast<std::shared_ptr<detail::LoopQueue>*>(d)->get());
  }, keep, release);
}

void EventLoop::wake_in(std::chrono::milliseconds delay) {
  // A pending wake wins even over a shorter delay: wake_in(50ms) after wake_in(500ms) changes
  // nothing.
  if (queue_->wake_source) return;
  queue_->wake_source = g_timeout_add(static_cast<guint>(delay.count()), wake, queue_.get());
}

void EventLoop::exit(int status) {
  queue_->status = status;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->events.clear();
  }
  g_main_loop_quit(queue_->loop);
}

int EventLoop::run() {
  g_main_loop_run(queue_->loop);
  return queue_->status;
}

}  // namespace orvel::desktop
