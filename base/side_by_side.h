// Work over items that share nothing, side by side on several threads.
#ifndef ORVEL_BASE_SIDE_BY_SIDE_H_
#define ORVEL_BASE_SIDE_BY_SIDE_H_

#include <cstddef>
#include <functional>

namespace orvel {

// Runs `work(i)` once for every i below `count` and returns when all have
// run: on up to one thread per item, no more than the hardware runs at
// once and at most eight, the calling thread among them. `work(i)` may
// touch only what item i owns and must not throw. A thread that cannot be
// started leaves its share to the others, so the work is done even with
// none.
void side_by_side(std::size_t count, const std::function<void(std::size_t)>& work);

// While the process is narrowed, side_by_side works on its calling thread
// alone; widening lets the other threads join the work under way and every
// later call. A window's start narrows the process until its window is on
// screen, so that a wide decode does not slow the window's making.
void narrow_side_by_side();
void widen_side_by_side();

}  // namespace orvel

#endif  // ORVEL_BASE_SIDE_BY_SIDE_H_
