// Files of the program's own: the atomic private write that every file of
// the system goes through, the one way any of them is read, private folders
// and the cross-process lock of one workspace.
//
// A write goes to a fresh temporary file beside the target, named after it
// (".workspace.json.orvel-" and six letters or digits; exclusive create,
// mode 0600), is flushed, renamed over the target and the folder flushed,
// so a reader, or a restart after a crash, sees either the whole old file
// or the whole new one. A writer holds a `flock` on its temporary file, so
// the next write of that target can tell the leftovers of a killed writer
// from a live one and removes them; no other file is touched. The lock is
// an exclusive `flock` on the workspace path with ".lock" appended (the
// file stays empty); it is held while its guard lives and is released by
// the kernel when the process dies.
#ifndef ORVEL_BASE_STATE_H_
#define ORVEL_BASE_STATE_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "base/fail.h"

namespace orvel::state {

inline constexpr std::string_view kLockSuffix = ".lock";
inline constexpr std::string_view kTempMark = ".orvel-";
// How long `lock` waits for a holder that keeps the lock, as a database's
// busy time-out.
inline constexpr std::chrono::milliseconds kLockPatience{5000};

// Replaces the file at `path` with `bytes`. A symbolic link is followed:
// the file it names is replaced and the link stays. `kind` names the file
// in the sentences ("the workspace"). On failure the previous file stays in
// place and no temporary file is left, except when the folder flush fails
// (the new content is then in place already).
Result<void> write_private(std::string_view path, std::span<const std::uint8_t> bytes,
                                               std::string_view kind = messages::kAnyFile);
Result<void> write_private(std::string_view path, std::string_view text,
                                               std::string_view kind = messages::kAnyFile);
// As write_private, the file being the pieces one after another.
Result<void> write_private(std::string_view path, std::span<const std::string_view> pieces,
                                               std::string_view kind = messages::kAnyFile);

// In a folder that only this program writes and whose files each get a
// fresh name (the activation queue), removes the temporary files of every
// target that no live writer holds; write_private sweeps only its own
// target's, which a fresh name never meets again.
void sweep_own_folder(std::string_view folder);

// Whether a failure of write_private came after the target was replaced:
// only the flush of its folder failed, so the new content is in place and
// only its durability over a power loss is in doubt.
bool replaced_unflushed(std::string_view sentence);

// Why a file was not read; the caller words it for its own file.
enum class ReadFault {
  missing,      // nothing at the path
  not_regular,  // a folder, FIFO, device or socket; or a link when refused
  too_large,    // more than the bytes asked for
  unavailable,  // it could not be opened
  unreadable,   // it was opened but reading failed
};
struct ReadError {
  ReadFault fault;
  int system_error;  // errno of the failed call, 0 when none failed
};
enum class Links { follow, refuse };

// The whole content of the regular file at `path`, at most `max_bytes`. It
// is opened without blocking, so a FIFO or a device never stalls the
// caller, and checked to be a regular file before anything is read.
std::expected<std::string, ReadError> read_regular(std::string_view path, std::size_t max_bytes,
                                                  Links links = Links::follow);

// Creates `folder` and its missing parents with mode 0700 (existing ones
// are kept as they are); fails when a part of it is not a directory.
Result<void> make_private_folders(std::string_view folder);
// Requires `folder` itself to be a real directory (not a link) owned by
// this user, without group or other write.
Result<void> check_private_folder(std::string_view folder);
// Both, in that order.
Result<void> private_directory(std::string_view folder);

// Why a lock file was not taken.
enum class LockFault {
  read_only,    // its folder is on a read-only file system
  unsafe,       // a link, or not a regular file
  unavailable,  // it could not be opened or created
  failed,       // the lock call failed
};

// A held lock file; closing it releases the lock.
class Lock {
 public:
  Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

 private:
  friend Result<Lock> lock(std::string_view path);
  friend std::expected<std::optional<Lock>, LockFault> try_lock_file(std::string_view lock_path);
  explicit Lock(int fd) : fd_(fd) {}
  int fd_;
};

// Takes the lock of the workspace at `path`, waiting while another process
// or thread holds it. Each holder stamps the lock file's time as it takes
// it, so the wait goes on while the lock changes hands and ends with a
// sentence after `lock_patience()` without a hand-over. A thread that holds
// the lock must not ask for it again.
Result<Lock> lock(std::string_view path);

// Takes the lock file at `lock_path` itself without waiting; none when
// another holds it. Like the workspace lock, the file is created with mode
// 0600 and never opened through a link or when it is not a regular file.
std::expected<std::optional<Lock>, LockFault> try_lock_file(std::string_view lock_path);

// The wait of `lock`, for the whole process; tools and tests shorten it.
std::chrono::milliseconds lock_patience();
void set_lock_patience(std::chrono::milliseconds patience);

}  // namespace orvel::state

#endif  // ORVEL_BASE_STATE_H_
