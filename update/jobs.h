// The update jobs: the launch job (restore), the check and the download.
//
// Each job runs on its own thread "orvel-update" and reports only through
// the `Sender` it is given: progress counts during a download (best effort,
// at most one per 250 ms) and one result at the end, retried every 10 ms
// while the receiver is full. Nothing is installed on this platform: a
// verified archive ends the job with the sentence asking the person to
// install the release by hand.
//
// Archives are streamed into a new 0600 ".tmpXXXXXX" file of the private
// update folder while hashed, flushed and renamed to
// `Candidate::filename()`; every failure removes the temporary file. The
// file is locked while it is written, and every job starts by removing the
// temporary files no download holds, so a killed job's file does not stay.
// A download first makes sure the archive fits with 256 MiB to spare. A
// verified archive already kept under that name is not fetched again, and
// once a newer archive is published the older ones are removed.
#ifndef ORVEL_UPDATE_JOBS_H_
#define ORVEL_UPDATE_JOBS_H_

#include <sodium.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "update/manifest.h"
#include "base/fail.h"

namespace orvel::updates {

inline constexpr std::string_view kManifestPath = "/downloads/updates.json";
inline constexpr std::string_view kArchivePath = "/downloads/";
inline constexpr std::string_view kVerifiedRecord = "verified.json";
inline constexpr std::string_view kInstallError = "install-error.txt";
inline constexpr std::string_view kTemporaryPrefix = ".tmp";

struct Job {
  enum class Kind { restore, check, download };
  Kind kind = Kind::restore;
  std::optional<Candidate> candidate;  // for a download
  // For the launch job: the highest version verified so far. When the
  // running version has reached it, the kept archives are removed.
  std::optional<Version> verified;

  static Job restore(std::optional<Version> verified = std::nullopt) {
    return {Kind::restore, std::nullopt, std::move(verified)};
  }
  static Job check() { return {Kind::check, std::nullopt, std::nullopt}; }
  static Job download(Candidate candidate) { return {Kind::download, std::move(candidate), std::nullopt}; }
};

struct Restored {};
struct Checked {
  Selection selection;
};
using Outcome = std::variant<Restored, Checked>;

struct Progress {
  std::uint64_t bytes = 0;
};
using JobResult = Result<Outcome>;

// What a job sends back; the worker carries it as its update message.
struct Message {
  std::uint64_t operation = 0;
  using Body = std::variant<Progress, JobResult>;
  Body body;
};

// How one attempt to hand a message to the worker went.
enum class Delivery { sent, full, closed };
// Hands a message to the worker without blocking. Called on the job thread.
using Sender = std::function<Delivery(Message)>;

// The job in flight. Dropping it asks the job to stop and waits for its
// thread; a stopped job sends nothing more.
struct Operation {
  std::uint64_t id = 0;
  std::jthread thread;
};

// Starts the thread of one job. None when the thread cannot be started.
std::optional<std::jthread> launch(Job job, std::filesystem::path folder, Sender sender, std::uint64_t id);

// The job's work, on the calling thread; `progress` gets the byte counts.
JobResult perform(const Job& job, const std::filesystem::path& folder, std::stop_token stop,
                  const std::function<void(std::uint64_t)>& progress);

// The update folder as a private directory, by its canonical path.
Result<std::filesystem::path> managed_directory(const std::filesystem::path& folder);

// An open file descriptor, closed when dropped.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&&) = delete;
  ~File();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens a regular file, never through a link, for reading.
Result<File> open_regular(const std::filesystem::path& path);

// One archive being received.
class Download {
 public:
  static Result<Download> create(const std::filesystem::path& folder, std::uint64_t length);
  Download(Download&& other) noexcept;
  Download& operator=(Download&&) = delete;
  // Removes the temporary file unless it was published.
  ~Download();

  Result<void> append(std::span<const char> bytes);
  Result<void> publish(const std::filesystem::path& folder, const Candidate& candidate);
  std::uint64_t written() const { return written_; }

 private:
  Download(std::filesystem::path path, int fd, std::uint64_t length);

  std::filesystem::path path_;
  int fd_;
  crypto_hash_sha256_state hash_;
  std::uint64_t written_ = 0;
  std::uint64_t length_;
};

}  // namespace orvel::updates

#endif  // ORVEL_UPDATE_JOBS_H_
