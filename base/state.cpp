#include "base/state.h"

#include <fcntl.h>
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/fail.h"
#include "base/json_string.h"
#include "base/internal/state_syscalls.h"

namespace orvel::state {
namespace internal {
namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr Syscalls kReal{real_open, ::write, ::fsync, ::renameat, ::flock};
// Constant-initialised, so a write from a static initialiser sees it too.
constinit Syscalls installed = kReal;

}  // namespace

Syscalls real_syscalls() { return kReal; }

Syscalls exchange_syscalls_for_testing(const Syscalls& calls) {
  Syscalls previous = installed;
  installed = calls;
  return previous;
}

}  // namespace internal

namespace {

const internal::Syscalls& sys() { return internal::installed; }

namespace m = messages;

constexpr int kMaxAttempts = 65536;
constexpr int kMaxLinks = 40;  // as the kernel's own bound on a path
constexpr std::size_t kNameLength = 6;
constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::atomic<std::int64_t> patience_ms{kLockPatience.count()};

std::string errno_text(int error) { return std::strerror(error); }

std::string at_path(std::string_view detail, std::string_view path) {
  std::string out(detail);
  out += " at path ";
  // As a JSON string, so a name with quotes or control characters reads
  // unambiguously in the sentence.
  out += json_string::quote(path);
  return out;
}

// "{lead}{kind}: {detail} at path "{file}"".
std::string save_sentence(std::string_view lead, std::string_view kind, std::string_view detail,
                          std::string_view file) {
  std::string out(lead);
  out += kind;
  out += ": ";
  out += at_path(detail, file);
  return out;
}

std::string folder_of(std::string_view path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

// Creates the missing folders of `folder` with mode 0700; answers the errno
// of the first failure, or 0. A part that exists but is no folder fails,
// the last one only when `last_too` (else its own check words it).
int create_folders(std::string_view folder, bool last_too = true) {
  const std::filesystem::path whole(folder);
  std::filesystem::path partial;
  for (const auto& part : whole) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return errno;
    if (!last_too && partial == whole) break;
    struct stat info;
    if (::stat(partial.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  }
  return 0;
}

Result<void> make_folder(const std::string& folder) {
  if (int error = create_folders(folder); error != 0) {
    std::string out(m::kFolderError);
    out += errno_text(error);
    return std::unexpected(std::move(out));
  }
  return {};
}

// The file a write replaces: `path` with each symbolic link along its last
// part followed, so the link stays and the file it names is replaced.
std::expected<std::string, int> followed(std::string path) {
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      // A new file, a dangling link's end, or a folder still to be made.
      if (errno == ENOENT || errno == ENOTDIR) return path;
      return std::unexpected(errno);
    }
    if (!S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    std::filesystem::path to = std::filesystem::read_symlink(path, error);
    if (error) return std::unexpected(error.value());
    if (to.is_relative()) to = std::filesystem::path(folder_of(path)) / to;
    path = to.string();
  }
  return std::unexpected(ELOOP);
}

// ".{target's name}.orvel-": the temporary files of one target carry its
// name, so a sweep never takes another program's files, nor those of
// another target. A long name is cut so the whole stays a valid file name.
std::string temp_prefix(const std::string& target) {
  std::string name = std::filesystem::path(target).filename().string();
  name.resize(std::min(name.size(), kMaxNameBytes - 1 - kTempMark.size() - kNameLength));
  std::string out(".");
  out += name;
  out += kTempMark;
  return out;
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kNameLength || !name.starts_with(prefix)) return false;
  return name.substr(prefix.size()).find_first_not_of(kAlphabet) == std::string_view::npos;
}

// A temporary file of any target: ".{name}.orvel-XXXXXX".
bool is_any_temp_name(std::string_view name) {
  constexpr std::size_t tail = kTempMark.size() + kNameLength;
  if (name.size() <= 1 + tail || name.front() != '.') return false;
  return is_temp_name(name.substr(name.size() - tail), kTempMark);
}

// Removes the temporary files named with `prefix` in `folder` that no live
// writer holds: each writer keeps a lock on its own until it is renamed or
// removed, so one whose lock can be taken was left by a writer that died.
template <typename Named>
void remove_stale_temps(const std::string& folder, Named named) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    if (!named(std::string_view(entry->d_name))) continue;
    int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat open_info, named_info;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &open_info) == 0 && S_ISREG(open_info.st_mode) &&
        ::fstatat(::dirfd(dir), entry->d_name, &named_info, AT_SYMLINK_NOFOLLOW) == 0 &&
        named_info.st_ino == open_info.st_ino && named_info.st_dev == open_info.st_dev) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);  // a failure leaves it for the next write
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// Whether `fd`, just created and locked, is still the file named `temp`: a
// concurrent sweep may have taken it for a leftover before it was locked.
bool still_named(int fd, const std::string& temp) {
  struct stat open_info, named_info;
  return ::fstat(fd, &open_info) == 0 && ::lstat(temp.c_str(), &named_info) == 0 &&
         open_info.st_ino == named_info.st_ino && open_info.st_dev == named_info.st_dev;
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
  void reseed() {
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) state ^= seed;
  }
  std::string name(std::string_view prefix) {
    std::string out(prefix);
    for (std::size_t i = 0; i < kNameLength; ++i) {
      // Rejection keeps the 62 characters uniform.
      std::uint64_t r;
      do r = next() & 63; while (r >= kAlphabet.size());
      out += kAlphabet[r];
    }
    return out;
  }
};

NameSource fresh_source() {
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return NameSource{static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                    reinterpret_cast<std::uintptr_t>(&now)};
}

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

Result<void> write_private(std::string_view path, std::string_view text,
                                               std::string_view kind) {
  return write_private(path, std::span<const std::string_view>(&text, 1), kind);
}

Result<void> write_private(std::string_view path, std::span<const std::uint8_t> bytes,
                                               std::string_view kind) {
  return write_private(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kind);
}

Result<void> write_private(std::string_view path, std::span<const std::string_view> pieces,
                                               std::string_view kind) {
  auto resolved = followed(std::string(path));
  if (!resolved) return std::unexpected(save_sentence(m::kCreateError, kind, errno_text(resolved.error()), path));
  const std::string& target = *resolved;
  std::string folder = folder_of(target);
  if (auto made = make_folder(folder); !made) return made;

  std::string absolute = folder;
  if (folder.front() != '/') {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (error) return std::unexpected(save_sentence(m::kCreateError, kind, error.message(), target));
    absolute = (cwd / folder).string();
  }
  const std::string prefix = temp_prefix(target);
  remove_stale_temps(absolute, [&](std::string_view name) { return is_temp_name(name, prefix); });

  NameSource names = fresh_source();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (attempt == 3) names.reseed();
    temp = absolute + "/" + names.name(prefix);
    fd = sys().open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != EEXIST) return std::unexpected(save_sentence(m::kCreateError, kind, errno_text(errno), target));
      continue;
    }
    if (::flock(fd, LOCK_EX) == 0 && still_named(fd, temp)) break;
    ::close(fd);  // swept away before it was locked: draw another name
    fd = -1;
  }
  if (fd < 0) {
    std::string out(m::kCreateError);
    out += kind;
    out += ": ";
    out += at_path(m::kTooManyTemps, absolute);
    return std::unexpected(std::move(out));
  }
  Fd file(fd);
  auto discard = [&](std::string message) {
    ::unlink(temp.c_str());  // its own failure changes nothing for the caller
    return std::unexpected(std::move(message));
  };

  for (std::string_view bytes : pieces) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = sys().write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return discard(save_sentence(m::kWriteError, kind, errno_text(errno), target));
      if (n == 0) return discard(save_sentence(m::kWriteError, kind, m::kShortWrite, target));
      done += static_cast<std::size_t>(n);
    }
  }
  if (sys().fsync(fd) != 0) return discard(save_sentence(m::kWriteError, kind, errno_text(errno), target));
  if (sys().renameat(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str()) != 0) {
    return discard(save_sentence(m::kRenameError, kind, errno_text(errno), target));
  }

  Fd dir(sys().open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0 || sys().fsync(dir.get()) != 0) {
    std::string out(m::kFlushError);
    out += errno_text(errno);
    return std::unexpected(std::move(out));
  }
  return {};
}

void sweep_own_folder(std::string_view folder) { remove_stale_temps(std::string(folder), is_any_temp_name); }

bool replaced_unflushed(std::string_view sentence) { return sentence.starts_with(m::kFlushError); }

std::expected<std::string, ReadError> read_regular(std::string_view path, std::size_t max_bytes, Links links) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  Fd fd(::open(std::string(path).c_str(), flags));
  if (fd.get() < 0) {
    int error = errno;
    if (error == ENOENT) return std::unexpected(ReadError{ReadFault::missing, error});
    if (error == ELOOP && links == Links::refuse) return std::unexpected(ReadError{ReadFault::not_regular, error});
    return std::unexpected(ReadError{ReadFault::unavailable, error});
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(ReadError{ReadFault::unavailable, errno});
  if (!S_ISREG(info.st_mode)) return std::unexpected(ReadError{ReadFault::not_regular, 0});
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::unexpected(ReadError{ReadFault::too_large, 0});
  // One byte more than allowed tells a file that grew since the check. The
  // room is read into without being zeroed first: a workspace file is
  // megabytes.
  std::string bytes;
  std::size_t size = 0, room = static_cast<std::size_t>(info.st_size) + 1;
  int error = 0;
  bool end = false;
  for (;;) {
    bytes.resize_and_overwrite(room, [&](char* data, std::size_t capacity) {
      while (size < capacity) {
        ssize_t n = ::read(fd.get(), data + size, capacity - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) {
          end = true;
          break;
        }
        size += static_cast<std::size_t>(n);
      }
      return size;
    });
    if (error != 0) return std::unexpected(ReadError{ReadFault::unreadable, error});
    if (end) break;
    if (size > max_bytes) return std::unexpected(ReadError{ReadFault::too_large, 0});
    room = std::min(max_bytes + 1, size * 2 + 4096);
  }
  if (size > max_bytes) return std::unexpected(ReadError{ReadFault::too_large, 0});
  return bytes;
}

Result<void> make_private_folders(std::string_view folder) {
  if (create_folders(folder) != 0) return fail(m::kDirectoryCreate);
  return {};
}

Result<void> check_private_folder(std::string_view folder) {
  struct stat info;
  if (::lstat(std::string(folder).c_str(), &info) != 0) return fail(m::kDirectoryUnavailable);
  if (!S_ISDIR(info.st_mode)) return fail(m::kDirectoryLink);
  if ((info.st_mode & 0022) != 0 || info.st_uid != ::geteuid()) return fail(m::kDirectoryOwner);
  return {};
}

Result<void> private_directory(std::string_view folder) {
  if (create_folders(folder, false) != 0) return fail(m::kDirectoryCreate);
  return check_private_folder(folder);
}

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

namespace {

// Opens the lock file (created 0600, never through a link, never blocking
// on a FIFO) and checks it is a regular file.
std::expected<int, LockFault> open_lock_file(const std::string& lock_path) {
  int fd = sys().open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == EROFS) return std::unexpected(LockFault::read_only);
    if (errno == ELOOP || errno == ENXIO) return std::unexpected(LockFault::unsafe);
    return std::unexpected(LockFault::unavailable);
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(LockFault::unsafe);
  }
  return fd;
}

// The signal that ends a lock wait. Its handler does nothing; it is set
// without SA_RESTART, so its arrival makes the blocked flock return EINTR.
int wake_signal() {
  static const int number = [] {
    const int n = SIGRTMIN + 5;
    struct sigaction action{};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(n, &action, nullptr);
    return n;
  }();
  return number;
}

// While it lives, the calling thread is sent `wake_signal()` once `wait`
// has passed and then every few milliseconds, so a signal that comes just
// before the flock starts cannot leave it waiting for ever.
class WaitTimer {
 public:
  explicit WaitTimer(std::chrono::milliseconds wait) {
    const int signal = wake_signal();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, &mask_);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = ::gettid();  // sigev_notify_thread_id, which glibc 2.36 does not name
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
      armed_ = false;
      return;
    }
    using namespace std::chrono;
    auto first = std::max(duration_cast<nanoseconds>(wait), nanoseconds(1));
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(duration_cast<seconds>(first).count());
    when.it_value.tv_nsec = static_cast<long>((first % seconds(1)).count());
    when.it_interval.tv_nsec = 5'000'000;
    armed_ = ::timer_settime(timer_, 0, &when, nullptr) == 0;
  }
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;
  ~WaitTimer() {
    if (armed_) ::timer_delete(timer_);
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }
  // Without a timer the wait could not end; the caller must not block.
  bool armed() const { return armed_; }

 private:
  timer_t timer_{};
  sigset_t mask_{};
  bool armed_ = true;
};

enum class Round { locked, timed_out, failed };

// One wait of at most `patience` for the lock on `fd`. A blocking flock
// takes the lock as soon as it is free, which a poll would not do while
// another writer loops; the timer ends the wait.
Round wait_once(int fd, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  WaitTimer timer(patience);
  if (timer.armed()) {
    if (sys().flock(fd, LOCK_EX) == 0) return Round::locked;
    return errno == EINTR && std::chrono::steady_clock::now() >= deadline ? Round::timed_out : Round::failed;
  }
  for (auto nap = std::chrono::milliseconds(1); sys().flock(fd, LOCK_EX | LOCK_NB) != 0;
       nap = std::min(nap * 2, std::chrono::milliseconds(20))) {
    if (errno != EWOULDBLOCK) return Round::failed;
    if (std::chrono::steady_clock::now() >= deadline) return Round::timed_out;
    std::this_thread::sleep_for(nap);
  }
  return Round::locked;
}

// The lock file's modification time, as nanoseconds.
std::optional<std::int64_t> modified(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::string_view lock_sentence(LockFault fault) {
  switch (fault) {
    case LockFault::read_only: return m::kReadOnly;
    case LockFault::unsafe: return m::kLockUnsafe;
    case LockFault::unavailable: return m::kLockOpenError;
    case LockFault::failed: break;
  }
  return m::kLockError;
}

}  // namespace

std::chrono::milliseconds lock_patience() { return std::chrono::milliseconds(patience_ms.load()); }

void set_lock_patience(std::chrono::milliseconds patience) { patience_ms.store(patience.count()); }

std::expected<std::optional<Lock>, LockFault> try_lock_file(std::string_view lock_path) {
  auto fd = open_lock_file(std::string(lock_path));
  if (!fd) return pass(fd);
  Lock held(*fd);
  if (sys().flock(*fd, LOCK_EX | LOCK_NB) == 0) return std::optional<Lock>(std::move(held));
  if (errno == EWOULDBLOCK) return std::optional<Lock>();
  return std::unexpected(LockFault::failed);
}

Result<Lock> lock(std::string_view path) {
  if (auto made = make_folder(folder_of(path)); !made) return pass(std::move(made));
  std::string lock_path(path);
  lock_path += kLockSuffix;
  auto fd = open_lock_file(lock_path);
  if (!fd) return fail(lock_sentence(fd.error()));
  Lock held(*fd);
  // Each holder stamps the lock file's time as it takes the lock, so a
  // waiter tells a queue that moves on (it keeps waiting) from a holder that
  // keeps the lock (it gives up after one patience without a hand-over).
  auto seen = modified(*fd);
  for (;;) {
    switch (wait_once(*fd, lock_patience())) {
      case Round::locked:
        ::futimens(*fd, nullptr);  // its failure only makes waiters give up sooner
        return held;
      case Round::failed: return fail(m::kLockError);
      case Round::timed_out: break;
    }
    auto now = modified(*fd);
    if (!now || !seen || *now == *seen) return fail(m::kLockBusy);
    seen = now;
  }
}

}  // namespace orvel::state
