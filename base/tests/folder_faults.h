// For the checks of what a save whose folder cannot be flushed leaves: while
// it lives, every flush of a folder fails (files still flush), as in a
// folder the user may write but not read.
#pragma once

#include <sys/stat.h>

#include <cerrno>

#include "base/internal/state_syscalls.h"

namespace orvel::state::testing {

class UnflushedFolders {
 public:
  UnflushedFolders() {
    auto calls = internal::real_syscalls();
    calls.fsync = [](int fd) {
      struct stat info{};
      if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EIO;
        return -1;
      }
      return internal::real_syscalls().fsync(fd);
    };
    internal::exchange_syscalls_for_testing(calls);
  }
  ~UnflushedFolders() { internal::exchange_syscalls_for_testing(internal::real_syscalls()); }
  UnflushedFolders(const UnflushedFolders&) = delete;
  UnflushedFolders& operator=(const UnflushedFolders&) = delete;
};

}  // namespace orvel::state::testing
