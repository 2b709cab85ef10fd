// Makes system calls of the private write fail, for the checks of what a
// failed save leaves behind. Each restores the real calls when it goes.
#pragma once

#include <cerrno>

#include "base/internal/state_syscalls.h"

namespace orvel::shortcuts::testing {

// Installs `calls` for as long as it lives.
class SyscallsOverride {
 public:
  explicit SyscallsOverride(const state::internal::Syscalls& calls) {
    state::internal::exchange_syscalls_for_testing(calls);
  }
  ~SyscallsOverride() { state::internal::exchange_syscalls_for_testing(state::internal::real_syscalls()); }
  SyscallsOverride(const SyscallsOverride&) = delete;
  SyscallsOverride& operator=(const SyscallsOverride&) = delete;

 protected:
  static state::internal::Syscalls real() { return state::internal::real_syscalls(); }
  static int failed() {
    errno = EIO;
    return -1;
  }
};

// The next `count` renames fail.
struct FailingRenames : SyscallsOverride {
  static inline int left = 0;
  static int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (left == 0) return real().renameat(from_dir, from, to_dir, to);
    --left;
    return failed();
  }
  static state::internal::Syscalls calls(int count) {
    left = count;
    auto c = real();
    c.renameat = &renameat;
    return c;
  }
  explicit FailingRenames(int count) : SyscallsOverride(calls(count)) {}
};

// The first `ok` flushes succeed, every later one fails.
struct FailingFlushes : SyscallsOverride {
  static inline int left = 0;
  static int fsync(int fd) {
    if (left == 0) return failed();
    --left;
    return real().fsync(fd);
  }
  static state::internal::Syscalls calls(int ok) {
    left = ok;
    auto c = real();
    c.fsync = &fsync;
    return c;
  }
  explicit FailingFlushes(int ok) : SyscallsOverride(calls(ok)) {}
};

}  // namespace orvel::shortcuts::testing
