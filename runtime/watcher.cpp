/*
 * Turns kernel notices about one folder into calls of a callback. The factory gets its descriptors
 * and the watch in place before it builds the object, so a failure there leaves nothing behind but
 * an error. The constructor then starts a thread that sleeps in poll on two descriptors, one for
 * events and one for stopping, and the destructor wakes that thread through the second.
 */
#include "runtime/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "runtime/messages.h"
#include "base/fail.h"

namespace orvel::runtime {
namespace {

// Everything that can replace, change or remove the file, and the folder
// itself going away.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

Result<std::unique_ptr<Watcher>> Watcher::watch(const std::filesystem::path& folder,
                                                                     std::string file_name,
                                                                     std::function<void()> on_event) {
  int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify < 0) return fail(kWatcherFailed);
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    ::close(inotify);
    return fail(kWatcherFailed);
  }
  if (::inotify_add_watch(inotify, folder.c_str(), kEvents) < 0) {
    ::close(inotify);
    ::close(stop);
    return fail(kFolderNotWatched);
  }
  return std::unique_ptr<Watcher>(new Watcher(inotify, stop, std::move(file_name), std::move(on_event)));
}

Watcher::Watcher(int inotify, int stop, std::string file_name, std::function<void()> on_event)
    : inotify_(inotify), stop_(stop), file_name_(std::move(file_name)), on_event_(std::move(on_event)) {
  thread_ = std::thread([this] { run(); });
}

Watcher::~Watcher() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
  // The thread must be gone before the descriptors close, or it could poll a closed or reused
  // number. A callback in progress is waited for, so it must not destroy the watcher itself.
  thread_.join();
  ::close(inotify_);
  ::close(stop_);
}

void Watcher::run() {
  alignas(inotify_event) char buffer[16384];
  pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) continue;  // an error event is ignored
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      // A name is a file in the folder; no name is the folder itself (or a
      // lost-events notice, which may hide a write as well).
      const char* name = buffer + at + sizeof event;
      // The name is padded with zero bytes, so it is compared as a C string and not by its length.
      bool ours = event.len == 0 || file_name_ == name;
      if (ours && (event.mask & IN_IGNORED) == 0) on_event_();
      // Records vary in size: a 16-byte header with len 16 moves on by 32.
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

}  // namespace orvel::runtime
