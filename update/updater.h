// The update state machine, owned and touched by the worker thread alone.
//
// The worker wires it like this:
//   - creates it with the update folder (the workspace path with its
//     extension replaced by "updates"), a `Sender` that puts a job's
//     `Message` into the worker channel without blocking (answering
//     `Delivery::full` when the channel is full, `closed` when the worker is
//     gone), and a copy of the update preferences from its settings file;
//   - at start-up calls `start(Job::restore())`, then
//     `take_installation_error()`, showing a returned message as a notice;
//   - hands every update message it receives to `receive` with its
//     preferences, and posts "orvel:update" with `snapshot()` to its ready
//     windows when that returns true;
//   - answers the page's "updates_*" requests with `Command::parse` and
//     `serve` (refusing "updates_restart" itself first while speech work
//     runs), posting "orvel:update" after a check, download or configure;
//   - calls `tick` on each one-second tick, posting "orvel:update" when it
//     returns true.
// Where the preferences must be kept, `serve`, `tick` and `receive` change
// the worker's `Preferences` in place and call `SaveSettings`, which writes
// the whole settings file; a failed save puts the previous values back.
//
// Installation is manual on this platform, so an archive is downloaded only
// when the person asks for it, whatever "automatic_downloads" says.
#ifndef ORVEL_UPDATE_UPDATER_H_
#define ORVEL_UPDATE_UPDATER_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/json.h"
#include "update/jobs.h"
#include "update/manifest.h"
#include "base/fail.h"

namespace orvel::updates {

inline constexpr std::chrono::seconds kCheckEvery{86'400};
inline constexpr std::size_t kMaxInstallError = 8'192;
// Whether this build can install a release by itself; when it cannot, a
// download that nobody asked for would only take space.
inline constexpr bool kInstallsItself = false;

// The update preferences, kept under "updates" in the desktop settings file.
struct Preferences {
  bool automatic_checks = true;
  bool automatic_downloads = true;
  // Unix seconds of the last check started; kept, never used to decide.
  std::optional<std::int64_t> last_attempt;
  // The highest release version a verified check offered. A manifest below
  // it, replayed after a restart, is refused like one below the kept
  // candidate.
  std::optional<Version> highest_verified;
  bool operator==(const Preferences&) const = default;
};

// Writes the whole settings file with the preferences as they are now.
using SaveSettings = std::function<Result<void>()>;

struct Command {
  enum class Op { get, check, download, configure, restart };
  Op op = Op::get;
  bool automatic_checks = false;     // configure only
  bool automatic_downloads = false;  // configure only

  // "The update command contains invalid or unsupported fields." for a
  // missing or unknown op, a missing or mistyped key, or any extra key.
  static Result<Command> parse(const json::Value& command);
};

class Updater {
 public:
  using SystemClock = std::function<std::int64_t()>;

  Updater(std::filesystem::path folder, Sender sender, const Preferences& preferences);
  Updater(Updater&&) = delete;
  // Cancels a running job and waits for its thread.
  ~Updater() = default;

  // The state object, "orvel:update"'s detail and every command's answer.
  json::Value snapshot() const;

  void start(Job job);
  // A job's message. A check that finds a higher version than any before
  // keeps it in `preferences` and saves them.
  bool receive(const Message& message, Preferences& preferences, const SaveSettings& save);
  void fail(std::string_view sentence);
  void download();
  void download_automatically();
  // Whether the application may quit to install; here always a refusal.
  Result<void> restart() const;
  std::optional<std::string> take_installation_error();

  bool running() const { return operation_.has_value(); }
  // Drops the running job, cancelling it; its messages are then ignored.
  void cancel() { operation_.reset(); }

  // The worker's check: unless a job runs, notes the check, stores the time
  // as `last_attempt`, saves, and starts the check job; a failed save puts
  // `last_attempt` back and fails with the save's sentence.
  void check(Preferences& preferences, const SaveSettings& save);
  // The daily automatic check, run on the worker's tick. True when it ran.
  bool tick(Preferences& preferences, const SaveSettings& save);
  // One "updates_*" command but "updates_restart"'s speech refusal. The
  // answer is the state object, or restart's sentence.
  Result<json::Value> serve(const Command& command, Preferences& preferences,
                                                const SaveSettings& save);

  // Test and wiring seams: the clocks the daily check and `last_attempt` read.
  void set_clocks(std::function<std::chrono::steady_clock::time_point()> monotonic, SystemClock unix_now);

 private:
  std::filesystem::path folder_;
  Sender sender_;
  std::optional<Operation> operation_;
  std::optional<std::string> latest_version_;
  std::optional<std::string> error_;
  std::string current_version_;
  std::string state_ = "idle";
  std::uint64_t downloaded_bytes_ = 0;
  std::uint64_t total_bytes_ = 0;
  bool enabled_ = true;
  bool automatic_checks_;
  bool automatic_downloads_;
  std::optional<Candidate> checked_;
  std::optional<Version> highest_verified_;
  std::optional<std::chrono::steady_clock::time_point> last_check_;
  std::uint64_t operation_counter_ = 0;
  std::function<std::chrono::steady_clock::time_point()> monotonic_;
  SystemClock unix_now_;
};

}  // namespace orvel::updates

#endif  // ORVEL_UPDATE_UPDATER_H_
