/*
 * Replaces files atomically and takes the workspace lock, with the system calls that matter for
 * failure handling routed through a replaceable table. write_private makes the folder, fills and
 * flushes a temporary file in it, renames that over the target and flushes the folder, in that
 * order; each failure becomes a sentence for the caller. Descriptors are owned by guards, so an
 * early return closes them.
 */
#include "workspace/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "records/json.h"
#include "workspace/state_syscalls.h"

namespace orvel::state {
namespace internal {
namespace {

// The C library's open takes variable arguments, so its address does not fit a pointer to a
// function with three fixed parameters; this wrapper does.
int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr Syscalls kReal{real_open, ::write, ::fsync, ::renameat, ::flock};
// Constant-initialised, so a write from a static initialiser sees it too.
constinit Syscalls installed = kReal;

}  // namespace

Syscalls real_syscalls() { return kReal; }

// Returns the table that was in force, so that a test can put it back by a second call. The table
// is shared by the whole process.
Syscalls exchange_syscalls_for_testing(const Syscalls& calls) {
  Syscalls previous = installed;
  installed = calls;
  return previous;
}

}  // namespace internal

namespace {

const internal::Syscalls& sys() { return internal::installed; }

constexpr std::string_view kFolderError = "Could not create the data folder: ";
constexpr std::string_view kCreateError = "Could not create a save file: ";
constexpr std::string_view kWriteError = "Could not save the list: ";
constexpr std::string_view kRenameError = "Could not replace the saved list: ";
constexpr std::string_view kFlushError = "Could not flush the data folder: ";
constexpr std::string_view kLockOpenError = "The workspace lock could not be opened.";
constexpr std::string_view kLockError = "The workspace could not be locked.";
constexpr std::string_view kShortWrite = "failed to write whole buffer";
constexpr std::string_view kTooManyTemps = "too many temporary files exist";
constexpr int kMaxAttempts = 65536;
constexpr std::size_t kNameLength = 6;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string sentence(std::string_view lead, std::string_view detail) {
  std::string out(lead);
  out += detail;
  return out;
}

std::string errno_text(int error) { return std::strerror(error); }

std::string at_path(std::string_view detail, std::string_view path) {
  std::string out(detail);
  out += " at path ";
  out += json::quote(path);
  return out;
}

// A bare name such as "notes.json" has an empty parent, which stands for the current folder. The
// result is thus never empty, and write_private may look at its first character.
std::string folder_of(std::string_view path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

// A folder that already exists is a success, so callers need not test for it first.
std::expected<void, std::string> make_folder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);  // mode 0777 less the mask
  if (error) return std::unexpected(sentence(kFolderError, error.message()));
  return {};
}

// splitmix64: names need only be unlikely to clash, not unpredictable.
struct NameSource {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Mixes the random bits into the state instead of replacing it, so a failed or short getrandom
  // leaves the generator usable with its old seed.
  void reseed() {
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) state ^= seed;
  }
  std::string name() {
    std::string out(kTempPrefix);
    for (std::size_t i = 0; i < kNameLength; ++i) {
      // Rejection keeps the 62 characters uniform.
      std::uint64_t r;
      do r = next() & 63; while (r >= kAlphabet.size());
      out += kAlphabet[r];
    }
    return out;
  }
};

// Time, process id and a stack address together make it unlikely that two processes writing at the
// same moment try the same names.
NameSource fresh_source() {
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return NameSource{static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                    reinterpret_cast<std::uintptr_t>(&now)};
}

// A negative descriptor means that none is held, so the result of a failed open can be wrapped
// directly and tested through get().
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<void, std::string> write_private(std::string_view path, std::string_view text) {
  return write_private(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, std::string> write_private(std::string_view path,
                                               std::span<const std::uint8_t> bytes) {
  std::string folder = folder_of(path);
  if (auto made = make_folder(folder); !made) return made;

  // The temporary file has to be in the target's own folder: rename works only within one file
  // system.
  std::string absolute = folder;
  if (folder.front() != '/') {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (error) return std::unexpected(sentence(kCreateError, error.message()));
    absolute = (cwd / folder).string();
  }

  NameSource names = fresh_source();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Three clashes in a row suggest that another writer is drawing the same sequence, so new
    // entropy is mixed in before the fourth try.
    if (attempt == 3) names.reseed();
    temp = absolute + "/" + names.name();
    fd = sys().open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    // Only a name already taken is worth another try; an error such as a missing permission would
    // come back for every name.
    if (errno != EEXIST) {
      return std::unexpected(sentence(kCreateError, at_path(errno_text(errno), temp)));
    }
  }
  if (fd < 0) return std::unexpected(sentence(kCreateError, at_path(kTooManyTemps, absolute)));
  Fd file(fd);
  // The message is built as the argument, before unlink runs, so the errno it reports is still
  // that of the failed call.
  auto discard = [&](std::string message) {
    ::unlink(temp.c_str());  // its own failure changes nothing for the caller
    return std::unexpected(std::move(message));
  };

  std::size_t done = 0;
  // A write may take fewer bytes than asked: with 10 bytes and 4 taken, the next call starts at
  // offset 4 for the other 6. Empty input skips the loop and gives an empty file.
  while (done < bytes.size()) {
    ssize_t n = sys().write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard(sentence(kWriteError, at_path(errno_text(errno), temp)));
    if (n == 0) return discard(sentence(kWriteError, at_path(kShortWrite, temp)));
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename. The other way round, a crash could leave the target's
  // name on a file whose contents never reached the disk.
  if (sys().fsync(fd) != 0) return discard(sentence(kWriteError, errno_text(errno)));
  if (sys().renameat(AT_FDCWD, temp.c_str(), AT_FDCWD, std::string(path).c_str()) != 0) {
    return discard(sentence(kRenameError, errno_text(errno)));
  }

  // Flushing the folder makes the rename itself durable. A failure here does not use discard,
  // because the temporary name is gone and the target already has the new content.
  Fd dir(sys().open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0 || sys().fsync(dir.get()) != 0) {
    return std::unexpected(sentence(kFlushError, errno_text(errno)));
  }
  return {};
}

// Closes the descriptor held so far, which gives up that lock before the other is taken over. The
// self test keeps an assignment to itself from closing the lock it should keep.
Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Lock, std::string> lock(std::string_view path) {
  if (auto made = make_folder(folder_of(path)); !made) return std::unexpected(std::move(made.error()));
  std::string lock_path(path);
  lock_path += kLockSuffix;
  // Close-on-exec keeps the descriptor out of programs started with exec; an flock lasts while any
  // copy of its descriptor is open, so an inherited one would hold the lock on.
  int fd = sys().open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(kLockOpenError));
  if (sys().flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return std::unexpected(std::string(kLockError));
  }
  return Lock(fd);
}

}  // namespace orvel::state
