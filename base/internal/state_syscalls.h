// Internal to the base layer and the tests that inject faults; not part of state.h.
//
// The few system calls of the atomic write and the lock go through this
// table so tests can make exactly one of them fail: an fsync error, a run
// of name clashes or an interrupted flock have no real fault that provokes
// them on demand.
#ifndef ORVEL_BASE_INTERNAL_STATE_SYSCALLS_H_
#define ORVEL_BASE_INTERNAL_STATE_SYSCALLS_H_

#include <sys/types.h>

#include <cstddef>

namespace orvel::state::internal {

struct Syscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*flock)(int fd, int operation);
};

// The calls of the operating system.
Syscalls real_syscalls();

// Test-only: installs `calls` for every later write and lock and returns
// the set it replaced. Not synchronised; swap only while nothing runs.
Syscalls exchange_syscalls_for_testing(const Syscalls& calls);

}  // namespace orvel::state::internal

#endif  // ORVEL_BASE_INTERNAL_STATE_SYSCALLS_H_
