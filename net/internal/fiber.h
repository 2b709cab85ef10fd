// How work on the executor waits without holding a worker thread.
//
// Each piece of work the executor runs is a fiber: a stack of its own that
// a worker thread switches to and away from. A fiber that has to wait
// parks: its worker runs other fibers and drives their transfers, and
// resumes it when it is unparked or its deadline passes. A fiber stays on
// the worker it started on. Off the executor none of this applies: waits
// block the calling thread as usual.
#ifndef ORVEL_NET_INTERNAL_FIBER_H_
#define ORVEL_NET_INTERNAL_FIBER_H_

#include <curl/curl.h>

#include <chrono>

namespace orvel::net::fiber {

struct Fiber;

using Clock = std::chrono::steady_clock;

// The fiber running on this thread, or none.
Fiber* current();
// Parks the current fiber until it is unparked or `deadline` passes. It
// may return early; callers check what they wait for again. An unpark that
// came while the fiber was still running ends the next park at once.
void park(Clock::time_point deadline);
// Makes a parked fiber ready again; from any thread.
void unpark(Fiber* fiber);

// The transfers of the current fiber's worker, driven between fibers.
CURLM* transfers();

// What the worker tells a transfer it drives; set as the easy handle's
// CURLOPT_PRIVATE. Touched only on the worker's thread.
struct Transfer {
  Fiber* waiter = nullptr;
  bool finished = false;
  CURLcode result = CURLE_OK;
};

}  // namespace orvel::net::fiber

#endif  // ORVEL_NET_INTERNAL_FIBER_H_
