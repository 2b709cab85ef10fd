// The workspace hub: one meeting point per workspace file in this process,
// and the transaction through which every change of the workspace goes.
//
// A transaction holds the cross-process lock file and then the hub's cache
// mutex, reuses the cached workspace while the file's stamp is unchanged
// (else loads it, or makes the first-launch one when there is no file, and
// keeps what this process decoded of each list another process left
// unchanged: `Workspace::reuse_decoded`), runs its step, saves atomically
// only when something changed, releases both locks and only then signals
// the hub. Signals wake `wait_change` callers and the background
// supervisor. A folder watcher signals the hub when another process writes
// the file.
#ifndef ORVEL_RUNTIME_HUB_H_
#define ORVEL_RUNTIME_HUB_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "net/executor.h"
#include "records/json.h"
#include "records/voice.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::runtime {

class Watcher;

// What the cache trusts about the file: modification and birth time (the
// modification time when the file system keeps no birth time), size,
// device and inode. A file replaced by rename gets a new inode.
struct FileStamp {
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
  std::int64_t born_seconds = 0;
  std::uint32_t born_nanoseconds = 0;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (links followed), or none.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// A wake-up with one permit: a notification given while nobody waits is
// kept for the next wait, and several count as one. Waiting on the
// executor parks the work, not its thread.
class Notifier {
 public:
  void notify();
  // Waits for a permit or until `timeout` passes; true when woken.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  net::WaitQueue woken_;
  bool permit_ = false;
};

// The running background supervisor, as its slot keeps it.
struct SupervisorTask {
  std::function<void()> abort;
  std::function<bool()> finished;
};

// One sync outcome: "synced", or "error" with its message.
struct SyncStatus {
  std::string status;
  std::optional<std::string> error;

  bool operator==(const SyncStatus&) const = default;
};

struct Hub {
  // Raised by every signal; published as "runtimeRevision".
  std::mutex change_mutex;
  std::condition_variable change;
  std::uint64_t change_counter = 0;
  // How many `wait_change` calls are blocked on `change` now.
  std::size_t change_waiters = 0;
  Notifier wake;

  std::atomic<bool> active{false};
  std::atomic<std::uint64_t> generation{0};
  std::mutex supervisor_mutex;
  std::optional<SupervisorTask> supervisor;

  // The search index's build after a start (search_index.h).
  std::mutex search_mutex;
  std::optional<net::Task> search_build;

  std::mutex voice_mutex;
  std::optional<VoiceTrigger> voice;

  // Keyed by list id, or `kAccountStatus`.
  std::mutex status_mutex;
  std::map<std::string, SyncStatus> statuses;

  // One sync or account exchange at a time, in the order they ask; held
  // across their network waits.
  net::Mutex sync_lock;

  // Lists the server refused, when, and under which access generation:
  // each rests a while before it is asked for again, unless the access
  // changed since (a list bound again is asked for at once).
  struct Refusal {
    std::chrono::steady_clock::time_point at;
    std::string access;
  };
  std::mutex refusals_mutex;
  std::map<std::string, Refusal> refusals;

  // Usage sends still in flight; at most four.
  std::atomic<int> usage_sends{0};

  // Held for a whole transaction, which keeps the stamp of the file it
  // last wrote beside the cached workspace.
  std::mutex cache_mutex;
  std::optional<std::pair<FileStamp, workspace::Workspace>> cache;
  std::optional<FileStamp> written;

  std::unique_ptr<Watcher> watcher;

  Hub();
  ~Hub();

  // Raises the change counter, wakes every change waiter, then the
  // supervisor.
  void signal();
  std::uint64_t revision();
  // True when the file at `path` is the one a transaction of this process
  // wrote (and signalled) last. Waits for a running transaction to end.
  bool wrote_last(const std::filesystem::path& path);
};

// The hub of a resolved workspace path, made (with its watcher) on first
// use and kept for the life of the process.
orvel::Result<std::shared_ptr<Hub>> hub(const std::filesystem::path& path);

// What a load does when there is no file: make the first-launch workspace,
// or refuse (kWorkspaceMissing) for a caller that only reads and must not
// bring a removed file back.
enum class WhenMissing { first_launch, refuse };

// The workspace in the file; with no file yet, what `missing` says (the
// first-launch workspace, or kWorkspaceMissing). The flag asks for a save
// although nothing changed.
orvel::Result<std::pair<workspace::Workspace, bool>> load(const std::filesystem::path& path,
                                                                       std::int64_t now,
                                                                       WhenMissing missing = WhenMissing::first_launch);

// One locked step on the workspace. The step answers whether it must save
// although the revision did not move. The workspace is saved when the
// revision moved, the load asked for it or the step did; a failed step
// writes nothing, signals nothing and leaves the cache empty, and so does a
// refused load, which runs no step.
orvel::Result<void> transact(
    const std::filesystem::path& path, std::int64_t now,
    const std::function<orvel::Result<bool>(workspace::Workspace&)>& step,
    WhenMissing missing = WhenMissing::first_launch);

// `transact` for a step that answers a value; it saves on a moved revision.
template <typename Step>
auto transaction(const std::filesystem::path& path, std::int64_t now, Step&& step,
                 WhenMissing missing = WhenMissing::first_launch)
    -> std::invoke_result_t<Step&, workspace::Workspace&> {
  using Result = std::invoke_result_t<Step&, workspace::Workspace&>;
  std::optional<typename Result::value_type> value;
  auto done = transact(path, now, [&](workspace::Workspace& w) -> orvel::Result<bool> {
    auto r = step(w);
    if (!r) return pass(std::move(r));
    value.emplace(std::move(*r));
    return false;
  }, missing);
  if (!done) return pass(std::move(done));
  return std::move(*value);
}

// Waits until the hub's change counter differs from `after_revision` or
// `timeout_ms` (1 to 25,000) passes, then answers the native state, its
// snapshot as the patch since `since` when there is one.
orvel::Result<json::Value> wait_change(const std::filesystem::path& path, Hub& hub,
                                                    std::uint64_t after_revision, std::uint64_t timeout_ms,
                                                    const workspace::SnapshotCursor* since = nullptr);

// The status key of a whole sync, beside the list ids.
inline constexpr std::string_view kAccountStatus = "account";

// Records a sync outcome (`error` none for success). A changed list status
// signals the hub; a changed account status, which the native state does
// not carry, only wakes the supervisor.
void set_status(Hub& hub, const std::string& key, std::optional<std::string> error);

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_HUB_H_
