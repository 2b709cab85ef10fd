// Makes system calls of the private write fail, for the checks of what a
// failed save leaves behind. Each restores the real calls when it goes.
#pragma once

#include <cerrno>

#include "workspace/state_syscalls.h"

namespace orvel::shortcuts::testing {

struct FailingRenames {
  static inline int left = 0;
  static int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (left > 0) {
      --left;
      errno = EIO;
      return -1;
    }
    return state::internal::real_syscalls().renameat(from_dir, from, to_dir, to);
  }
  explicit FailingRenames(int count) {
    left = count;
    auto calls = state::internal::real_syscalls();
    calls.renameat = &FailingRenames::renameat;
    state::internal::exchange_syscalls_for_testing(calls);
  }
  ~FailingRenames() { state::internal::exchange_syscalls_for_testing(state::internal::real_syscalls()); }
};

// The first `ok` flushes succeed, every later one fails.
struct FailingFlushes {
  static inline int left = 0;
  static int fsync(int fd) {
    if (left == 0) {
      errno = EIO;
      return -1;
    }
    --left;
    return state::internal::real_syscalls().fsync(fd);
  }
  explicit FailingFlushes(int ok) {
    left = ok;
    auto calls = state::internal::real_syscalls();
    calls.fsync = &FailingFlushes::fsync;
    state::internal::exchange_syscalls_for_testing(calls);
  }
  ~FailingFlushes() { state::internal::exchange_syscalls_for_testing(state::internal::real_syscalls()); }
};

}  // namespace orvel::shortcuts::testing
