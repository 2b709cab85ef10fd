// Files of the program's own: the atomic private write that every file of
// the system goes through, and the cross-process lock of one workspace.
//
// A write goes to a fresh ".tmp" file beside the target (exclusive create,
// mode 0600), is flushed, renamed over the target and the folder flushed,
// so a reader, or a restart after a crash, sees either the whole old file
// or the whole new one. The lock is an exclusive `flock` on the workspace
// path with ".lock" appended; it is held while its guard lives and is
// released by the kernel when the process dies.
#ifndef ORVEL_WORKSPACE_STATE_H_
#define ORVEL_WORKSPACE_STATE_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvel::state {

inline constexpr std::string_view kLockSuffix = ".lock";
inline constexpr std::string_view kTempPrefix = ".tmp";

// Replaces the file at `path` with `bytes`. On failure the previous file
// stays in place and no temporary file is left, except when the folder
// flush fails (the new content is then in place already).
std::expected<void, std::string> write_private(std::string_view path,
                                               std::span<const std::uint8_t> bytes);
std::expected<void, std::string> write_private(std::string_view path, std::string_view text);

// The held workspace lock; closing it releases the lock.
class Lock {
 public:
  Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

 private:
  friend std::expected<Lock, std::string> lock(std::string_view path);
  explicit Lock(int fd) : fd_(fd) {}
  int fd_;
};

// Waits until the workspace at `path` is free and takes its lock. A thread
// that holds the lock must not ask for it again: it would wait for ever.
std::expected<Lock, std::string> lock(std::string_view path);

}  // namespace orvel::state

#endif  // ORVEL_WORKSPACE_STATE_H_
