/*
 * Loads, caches, changes and saves a workspace file, and wakes those who wait for it to change.
 * transact() takes the file lock, finds the path's Hub, takes its cache mutex, runs the step on
 * the cached or loaded workspace, saves if needed and signals once the locks are gone. signal()
 * raises the counter that wait_change() compares; the folder watcher calls it too, for writes that
 * wrote_last() does not recognise. The stamp from file_stamp() decides both whether the cache
 * still holds and whether a write was this process's own.
 */
#include "runtime/hub.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/system_zone.h"
#include "engine/engine.h"
#include "runtime/messages.h"
#include "runtime/native_state.h"
#include "runtime/watcher.h"
#include "base/state.h"
#include "base/fail.h"

namespace orvel::runtime {
namespace {

using workspace::Workspace;

// kWaitRange states the same bound in words, so the two must change together.
constexpr std::uint64_t kLongestWaitMs = 25000;

std::string failure(std::string_view sentence) { return std::string(sentence); }

// Hubs are never removed, and watcher threads may still signal while the
// process exits, so the table is never destroyed.
struct Table {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<Hub>> hubs;
};
Table& table() {
  static Table* hubs = new Table;
  return *hubs;
}

// The first of the locale variables that holds more than blanks, as it is.
std::string language() {
  // A variable that is set but blank does not hide the later ones: ORVEL_LOCALE=" " with only
  // LANG=fr_FR.UTF-8 beside it answers "fr_FR.UTF-8".
  for (const char* name : {"ORVEL_LOCALE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string_view text(value);
    if (text.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos) return std::string(text);
  }
  return "en-GB";
}

std::int64_t wall_clock_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- Notifier ----

void Notifier::notify() {
  std::lock_guard lock(mutex_);
  permit_ = true;
  woken_.notify_all();
}

bool Notifier::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The permit is tested before blocking, so a notification given earlier returns at once. Two
  // given before a wait wake it once; the next wait runs to its timeout.
  bool woken = woken_.wait_until(lock, net::WaitQueue::Clock::now() + timeout, {}, [&] { return permit_; });
  permit_ = false;
  return woken;
}

// ---- Hub ----

Hub::Hub() = default;
// Defined here, where Watcher is a complete type: the header only declares it, and destroying the
// unique_ptr needs its definition.
Hub::~Hub() = default;

void Hub::signal() {
  {
    std::lock_guard lock(change_mutex);
    // Raised under the mutex, so a waiter that has compared the counter is already blocked on
    // `change` when the notification comes and cannot miss it.
    ++change_counter;
  }
  change.notify_all();
  wake.notify();
}

std::uint64_t Hub::revision() {
  std::lock_guard lock(change_mutex);
  return change_counter;
}

bool Hub::wrote_last(const std::filesystem::path& path) {
  // Taken before the stamp is read: a transaction replaces the file before it records `written`,
  // and comparing in between would take its own save for a foreign one. A caller must not hold
  // this mutex already.
  std::lock_guard lock(cache_mutex);
  auto stamp = file_stamp(path);
  return stamp && written && *written == *stamp;
}

Result<std::shared_ptr<Hub>> hub(const std::filesystem::path& path) {
  Table& t = table();
  // Held from lookup to insertion, so two threads asking for a new path cannot each make a hub
  // with its own counter and watcher.
  std::lock_guard lock(t.mutex);
  if (auto found = t.hubs.find(path); found != t.hubs.end()) return found->second;
  auto made = std::make_shared<Hub>();
  std::filesystem::path folder = path.parent_path();
  if (folder.empty() || !path.has_filename()) return std::unexpected(failure(kPathInvalid));
  // The hub owns the watcher and the watcher keeps the callback, so a shared pointer in it would
  // keep the hub alive through itself.
  std::weak_ptr<Hub> weak = made;
  // The echo of this process's own save is no change: the save signalled
  // already, and a second signal would wake every waiter for nothing.
  auto watcher = Watcher::watch(folder, path.filename().string(), [weak, path] {
    if (auto alive = weak.lock(); alive && !alive->wrote_last(path)) alive->signal();
  });
  // A hub without a watcher never enters the table, so the next call for the path tries again.
  if (!watcher) return pass(std::move(watcher));
  made->watcher = std::move(*watcher);
  t.hubs.emplace(path, made);
  return made;
}

// ---- The file ----

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct statx info;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return std::nullopt;
  // With no modification time there is no stamp, and transact() then loads the file each time and
  // keeps no cache.
  if ((info.stx_mask & STATX_MTIME) == 0) return std::nullopt;
  FileStamp stamp;
  stamp.modified_seconds = info.stx_mtime.tv_sec;
  stamp.modified_nanoseconds = info.stx_mtime.tv_nsec;
  bool born = (info.stx_mask & STATX_BTIME) != 0;
  stamp.born_seconds = born ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
  stamp.born_nanoseconds = born ? info.stx_btime.tv_nsec : info.stx_mtime.tv_nsec;
  stamp.size = info.stx_size;
  // Major and minor take 32 bits each, so no two pairs collide: major 8, minor 1 gives
  // 34359738369.
  stamp.device = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
  stamp.inode = info.stx_ino;
  return stamp;
}

Result<std::pair<Workspace, bool>> load(const std::filesystem::path& path, std::int64_t now,
                                         WhenMissing missing) {
  auto bytes = state::read_regular(path.string(), workspace::kMaxFileBytes);
  if (!bytes) {
    switch (bytes.error().fault) {
      case state::ReadFault::missing: {
        if (missing == WhenMissing::refuse) return std::unexpected(failure(kWorkspaceMissing));
        auto fresh = Workspace::first_launch_localised(workspace::system_zone(), now, language());
        if (!fresh) return pass(std::move(fresh));
        // The new workspace exists only in memory and its revision has not moved, so without this
        // flag transact() would not write it.
        return std::pair{std::move(*fresh), true};
      }
      case state::ReadFault::not_regular: return std::unexpected(failure(kWorkspaceNotRegular));
      case state::ReadFault::too_large: return std::unexpected(failure(workspace::kTooLarge));
      case state::ReadFault::unavailable: return std::unexpected(failure(kWorkspaceUnavailable));
      case state::ReadFault::unreadable: break;
    }
    return std::unexpected(failure(workspace::kUnreadable));
  }
  auto loaded = Workspace::load_file(std::move(*bytes));
  if (!loaded) return pass(std::move(loaded));
  bool needs_save = loaded->needs_save;
  return std::pair{std::move(*loaded), needs_save};
}

Result<void> transact(
    const std::filesystem::path& path, std::int64_t now,
    const std::function<Result<bool>(Workspace&)>& step, WhenMissing missing) {
  bool wrote = false;
  std::shared_ptr<Hub> shared;
  {
    auto held = state::lock(path.string());
    if (!held) return pass(std::move(held));
    auto found = hub(path);
    if (!found) return pass(std::move(found));
    shared = std::move(*found);
    std::lock_guard cache(shared->cache_mutex);
    // Emptied before anything can fail: the step changes the workspace in place, so after a failed
    // step or save the next transaction must read the file again. The reset is needed because a
    // moved-from optional still holds a value.
    auto entry = std::move(shared->cache);
    shared->cache.reset();

    std::optional<Workspace> current;
    bool needs_save = false;
    auto stamp = file_stamp(path);
    if (entry && stamp && *stamp == entry->first) {
      current = std::move(entry->second);
    } else {
      auto loaded = load(path, now, missing);
      if (!loaded) return pass(std::move(loaded));
      current = std::move(loaded->first);
      needs_save = loaded->second;
      // Another process replaced the file: the lists it did not change
      // need no second decoding.
      if (entry) current->reuse_decoded(entry->second);
      entry.reset();
    }

    // Noted before the step runs. A step that changes the workspace without moving the revision
    // has to answer true, or the change is not written.
    const std::uint64_t revision = current->revision;
    auto forced = step(*current);
    if (!forced) return pass(std::move(forced));
    if (current->revision != revision || needs_save || *forced) {
      auto text = current->save_pieces();
      if (!text) return pass(std::move(text));
      // Once the file is replaced the change is saved: answering a failure
      // then would have the caller repeat a change that is already there.
      if (auto ok = state::write_private(path.string(), text->pieces(), state::messages::kWorkspaceFile);
          !ok && !state::replaced_unflushed(ok.error()))
        return pass(std::move(ok));
      current->needs_save = false;
      wrote = true;
    }
    // Read while the file lock is still held, so the stamp belongs to the workspace cached beside
    // it. `written` keeps its earlier value when nothing was saved.
    auto after = file_stamp(path);
    if (wrote) shared->written = after;
    if (after) shared->cache.emplace(*after, std::move(*current));
  }
  if (wrote) shared->signal();
  return {};
}

// ---- Waiting and statuses ----

Result<json::Value> wait_change(const std::filesystem::path& path, Hub& hub,
                                                    std::uint64_t after_revision, std::uint64_t timeout_ms,
                                                    const workspace::SnapshotCursor* since) {
  if (timeout_ms < 1 || timeout_ms > kLongestWaitMs) return std::unexpected(failure(kWaitRange));
  {
    std::unique_lock lock(hub.change_mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    ++hub.change_waiters;
    // Returns at once if the counter already differs, higher or lower: 7 asked with the counter at
    // 8 does not block. The fixed deadline keeps stray wake-ups from lengthening the wait.
    hub.change.wait_until(lock, deadline, [&] { return hub.change_counter != after_revision; });
    --hub.change_waiters;
  }
  // A timeout answers the state as well, not a failure. The mutex is released by now, so signal()
  // is not held up while the state is built.
  return native_state(path, wall_clock_now(), {}, since);
}

void set_status(Hub& hub, const std::string& key, std::optional<std::string> error) {
  SyncStatus value{error ? "error" : "synced", std::move(error)};
  // Still held when signal() takes change_mutex below, so no code may take the two in the opposite
  // order.
  std::lock_guard lock(hub.status_mutex);
  auto [at, fresh] = hub.statuses.try_emplace(key, value);
  if (!fresh) {
    // A repeated outcome wakes nobody: "synced" after "synced" ends here, while an error with a
    // new message goes on. The first outcome for a key counts as a change.
    if (at->second == value) return;
    at->second = std::move(value);
  }
  // Raising the change counter for the account's status would wake every
  // change waiter into building a native state equal to its last one (the
  // first sync after a start records it).
  if (key == kAccountStatus) hub.wake.notify();
  else hub.signal();
}

}  // namespace orvel::runtime
