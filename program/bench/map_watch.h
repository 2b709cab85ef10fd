// When this process's first top-level window is mapped on the X display,
// seen from an X connection of the benchmark's own: the program and the bare
// web engine are timed by the same event, and neither is changed to report
// it. The window is one whose _NET_WM_PID is this process, its MapNotify the
// moment the window manager has put it on screen.
#pragma once

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace orvel::bench {

class MapWatch {
 public:
  // Call before the first window exists. Without a display it never reports.
  MapWatch() : state_(std::make_shared<State>()) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    constexpr char pid_name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof pid_name - 1, pid_name), nullptr);
    if (!atom) {
      xcb_disconnect(c);
      return;
    }
    xcb_atom_t pid_atom = atom->atom;
    std::free(atom);
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    // Ends with the process, which the benchmarks leave with _exit.
    std::thread([c, root, pid_atom, state = state_] { watch(c, root, pid_atom, *state); }).detach();
  }

  // Milliseconds from `launched_ns` (CLOCK_REALTIME) to the map, waiting up
  // to `limit` for it; -1 when none came.
  double since(long long launched_ns, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->mapped_ns != 0; })) return -1;
    return (state_->mapped_ns - launched_ns) / 1e6;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    long long mapped_ns = 0;
  };

  static long long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
  }

  static bool ours(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pid_atom) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (!reply) return false;
    bool mine = xcb_get_property_value_length(reply) == 4 &&
                *static_cast<std::uint32_t*>(xcb_get_property_value(reply)) == static_cast<std::uint32_t>(::getpid());
    std::free(reply);
    return mine;
  }

  // A window manager reparents a top-level window into its frame before it
  // maps it, so each new child of the root is watched on its own as well.
  static void watch(xcb_connection_t* c, xcb_window_t root, xcb_atom_t pid_atom, State& state) {
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_CREATE_NOTIFY) {
        auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
        if (created->parent == root && !created->override_redirect) {
          const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
          xcb_change_window_attributes(c, created->window, XCB_CW_EVENT_MASK, &mask);
          xcb_flush(c);
        }
      } else if (type == XCB_MAP_NOTIFY) {
        auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
        const long long at = now_ns();
        if (!mapped->override_redirect && ours(c, mapped->window, pid_atom)) {
          std::free(event);
          {
            std::lock_guard lock(state.mutex);
            state.mapped_ns = at;
          }
          state.changed.notify_all();
          return;
        }
      }
      std::free(event);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace orvel::bench
