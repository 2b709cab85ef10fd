/*
 * Runs one update job on its own thread: `launch` starts `run_job`, and `perform` clears abandoned
 * temporary files before it turns to the restore, the check or the download. The check and the
 * download both fetch through `run`, which passes the head and then the chunks to the callbacks of
 * a `Fetch`. Archive bytes go through a `Download`, which writes and hashes them together and
 * gives the file its final name only when length and digest match the candidate. A stop travels up
 * as an empty optional or `Verdict::stopped` and ends as an empty failure, which `run_job` does
 * not send.
 */
#include "update/jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/fail.h"
#include "net/http.h"
#include "update/messages.h"
#include "base/state.h"

#ifndef ORVEL_VERSION
#error "ORVEL_VERSION must be set by the build"
#endif
// The test build shortens the silence a server is allowed.
#ifndef ORVEL_UPDATE_READ_IDLE_MS
#define ORVEL_UPDATE_READ_IDLE_MS 30000
#endif

namespace orvel::updates {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 15s;
constexpr auto kReadIdle = std::chrono::milliseconds(ORVEL_UPDATE_READ_IDLE_MS);
// Bounds an archive's whole exchange at 20 minutes, while `kReadIdle` bounds each silence within
// it.
constexpr auto kWholeRequest = 1200s;
constexpr auto kManifestRequest = 30s;
constexpr auto kProgressEvery = 250ms;
constexpr auto kRetryEvery = 10ms;
// Also the most that is hashed between two looks at the stop token in `verify_kept`.
constexpr std::size_t kHashChunk = 65'536;
// Room a download must leave free, so that an archive never takes the last
// space the tasks beside it need.
constexpr std::uint64_t kSpaceMargin = 256ull << 20;

// Reads at most `limit` bytes; none on a read error.
std::optional<std::string> read_up_to(int fd, std::size_t limit) {
  // A result of exactly `limit` bytes may be a longer file cut short. `restore` therefore asks for
  // `kMaxDocument + 1`, so that an oversized record shows as oversized instead of passing for one
  // of the allowed length.
  std::string out;
  char buffer[65536];
  while (out.size() < limit) {
    // The smaller of buffer and remaining room keeps the result within `limit`: for 70,000 the
    // first read asks for 65,536 bytes and, if filled, the second for 4,464.
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Matches the shape of `Candidate::filename()`: 64 lowercase hex digits, a dash, then a name that
// `safe_basename` accepts. Only files of this shape are ever removed as archives, so the record
// and other files in the folder stay.
bool is_archive_name(std::string_view name) {
  // The shortest match is 64 + 1 + 1 = 66 characters; checking that first keeps `name[64]` and the
  // later substrings in range.
  if (name.size() < 66 || name[64] != '-') return false;
  for (char c : name.substr(0, 64))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return safe_basename(name.substr(65));
}

// Removes the kept archives but `keep` (every one when it is empty). Best
// effort: an archive left behind is only space.
void remove_older(const std::filesystem::path& folder, std::string_view keep) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // Names are gathered before anything is unlinked, so the directory does not change while
  // `readdir` walks it.
  std::vector<std::string> doomed;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != keep && is_archive_name(name)) doomed.emplace_back(name);
  }
  for (const auto& name : doomed) {
    // The entry itself is examined, not what a link points to, so a link or directory with an
    // archive's name is left alone.
    struct stat info;
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

bool is_temporary_name(std::string_view name) {
  // Four characters of prefix and six more, as `Download::create` makes them: ".tmpAb3xY9"
  // matches, ".tmp-b3xY9" and ".tmpAb3x" do not. A change to the naming there must be made here
  // too.
  if (name.size() != kTemporaryPrefix.size() + 6 || !name.starts_with(kTemporaryPrefix)) return false;
  // The cast matters because `isalnum` is undefined for negative values, which a plain `char`
  // above 127 may have.
  for (char c : name.substr(kTemporaryPrefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// Removes the temporary files no download holds: a job killed mid-way
// leaves its file behind, still named as temporary but no longer locked.
void sweep_temporaries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> found;
  while (dirent* entry = ::readdir(dir))
    if (is_temporary_name(entry->d_name)) found.emplace_back(entry->d_name);
  // A lock taken with `flock` belongs to the open file, not the process, so the attempt below
  // fails against a running download even when it is another thread of this program.
  for (const auto& name : found) {
    // `O_NONBLOCK` keeps the open from waiting if the name belongs to a pipe; `O_NOFOLLOW` refuses
    // a link.
    int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    // Unlinked while the lock is held, so a download cannot take it between.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// Whether `bytes` fit in the folder's file system with the margin left.
Result<void> room_for(const std::filesystem::path& folder, std::uint64_t bytes) {
  struct statvfs space;
  if (::statvfs(folder.c_str(), &space) != 0) return fail(messages::folder_unavailable);
  // Counts the blocks open to ordinary users, not the system's reserve, and widens before
  // multiplying so that the product is made in 64 bits.
  const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  // The first test keeps the subtraction from wrapping below zero. An archive of 100 MiB needs 356
  // MiB free: with 300 MiB, 300 - 256 = 44 is less than 100 and the disk counts as full.
  if (free < kSpaceMargin || free - kSpaceMargin < bytes) return fail(messages::disk_full);
  return {};
}

// Whether the kept file of `candidate` is whole: its length, then its
// SHA-256, hashed in chunks so that a stop is seen between them. `None`
// when the job was stopped.
struct Verdict {
  std::optional<std::string> error;  // none: the archive matches
  // A stopped check has no error either, so callers must look at this before they take an empty
  // `error` for a match.
  bool stopped = false;
};

Verdict verify_kept(const std::filesystem::path& path, const Candidate& candidate, std::stop_token stop) {
  auto file = open_regular(path);
  if (!file) return {std::move(file.error())};
  struct stat info;
  if (::fstat(file->fd(), &info) != 0) return {std::string(messages::file_metadata)};
  // A wrong length is refused here without hashing a byte.
  if (static_cast<std::uint64_t>(info.st_size) != candidate.bytes) return {std::string(messages::staged_length)};
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::vector<unsigned char> buffer(kHashChunk);
  std::uint64_t total = 0;
  while (true) {
    ssize_t n = ::read(file->fd(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::string(messages::staged_unreadable)};
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The file may grow while it is read; this ends the loop as soon as it passes the expected
    // length.
    if (total > candidate.bytes) return {std::string(messages::staged_longer)};
    crypto_hash_sha256_update(&hash, buffer.data(), static_cast<unsigned long long>(n));
    if (stop.stop_requested()) return {std::nullopt, true};
  }
  Sha256 digest;
  crypto_hash_sha256_final(&hash, digest.data());
  // The length is compared again because the file may have shrunk since `fstat`.
  if (total != candidate.bytes || digest != candidate.sha256) return {std::string(messages::staged_mismatch)};
  return {};
}

// ---- HTTP ----

// The updates' own client: in a test tree it trusts the tests' authority.
Result<const net::Client*> client() {
  // Kept until the process ends, as the account server's client is.
  static const Result<const net::Client*> made =
      []() -> Result<const net::Client*> {
    // The initialiser runs once, even if two threads arrive together, and its answer is kept
    // either way: a failure to make the client is also what later calls get.
    net::Settings settings;
#ifdef ORVEL_UPDATE_ROOTS
    settings.roots = ORVEL_UPDATE_ROOTS;
#endif
    auto started = net::Client::make(std::move(settings));
    if (!started) return pass(std::move(started));
    return started->release();
  }();
  return made;
}

// One GET to the production origin. The head is judged as soon as it is
// complete, so a refused answer never delivers a body; `on_body` may refuse
// a chunk with a sentence, which ends the exchange with it.
struct Fetch {
  std::string url;
  std::chrono::milliseconds whole;
  std::string request_failed;   // no complete head
  std::string interrupted;      // the body broke off
  std::string not_found;        // a 404: the server has no such file
  // Gets the declared length, or none when the server gave none. It runs once, before any
  // `on_body`, and `download` relies on that order to have its file ready for the first chunk.
  std::function<std::optional<std::string>(std::optional<std::uint64_t>)> on_head;
  std::function<std::optional<std::string>(std::span<const char>)> on_body;
};

std::optional<std::string> judge(const Fetch& fetch, int status, const net::Exchange& exchange) {
  if (status == 404) return fetch.not_found;
  // Only 200 passes, so a partial answer (206) or an empty one (204) is refused like an error
  // status.
  if (status != 200) return std::string(messages::not_download);
  // Lengths and digests are taken over the bytes as received, so a compressed body could not be
  // compared with what the manifest promises.
  if (auto encoding = exchange.header("Content-Encoding"); encoding && *encoding != "identity")
    return std::string(messages::encoding);
  // Comes last because `on_head` may create a file, which should happen only for an answer that is
  // otherwise accepted.
  return fetch.on_head(exchange.content_length());
}

// Runs `fetch`; none when stopped.
std::optional<Result<void>> run(const Fetch& fetch, std::stop_token stop) {
  auto http = client();
  if (!http) return fail(messages::connection);
  net::Request request;
  request.url = fetch.url;
  request.headers = {"Accept-Encoding: identity"};
  request.timeout = fetch.whole;
  request.connect_timeout = kConnectTimeout;
  request.read_idle = kReadIdle;
  request.user_agent = "Orvel/" ORVEL_VERSION;
  request.proxy = net::Request::Proxy::none;
  request.https_only = true;
  auto exchange = (*http)->open(request);
  if (!exchange) return fail(messages::connection);

  // Chooses the ending for a broken exchange. A stop is tested first, so that a connection cut by
  // the stop is not reported as a network failure. After that, a complete head means the body was
  // interrupted; without one the server was either out of reach or gave no usable answer.
  auto lost = [&](net::Failure failure, bool head_done) -> std::optional<Result<void>> {
    if (failure == net::Failure::stopped || stop.stop_requested()) return std::nullopt;
    if (head_done) return fail(fetch.interrupted);
    return fail(exchange->out_of_reach() ? messages::unreachable : fetch.request_failed);
  };
  auto status = exchange->status(stop);
  if (!status) return lost(status.error(), false);
  if (auto refused = judge(fetch, *status, *exchange)) return fail(*refused);
  while (true) {
    auto piece = exchange->next(stop);
    if (!piece) return lost(piece.error(), true);
    // A piece without a chunk marks the end of the body.
    if (!*piece) break;
    if (auto refused = fetch.on_body(**piece)) return fail(*refused);
  }
  // A stop that arrives with the last chunk still counts: the caller returns before it selects
  // from or publishes what was received.
  if (stop.stop_requested()) return std::nullopt;
  return Result<void>{};
}

std::string origin_url(std::string_view path) {
  std::string url(production_origin());
  url += path;
  return url;
}

// ---- The jobs ----

JobResult check(std::stop_token stop) {
  std::string body;
  Fetch fetch;
  fetch.url = origin_url(kManifestPath);
  fetch.whole = kManifestRequest;
  fetch.request_failed = messages::metadata_download;
  fetch.interrupted = messages::metadata_interrupted;
  fetch.not_found = messages::no_release_information;
  fetch.on_head = [](std::optional<std::uint64_t> length) -> std::optional<std::string> {
    // Refuses early on the declared length alone. A missing length passes, since `on_body` bounds
    // what really arrives.
    if (length && *length > kMaxDocument) return std::string(messages::metadata_too_large);
    return std::nullopt;
  };
  fetch.on_body = [&](std::span<const char> chunk) -> std::optional<std::string> {
    // `body` never exceeds `kMaxDocument`, so the subtraction cannot wrap. With 10 bytes of room
    // left, a chunk of 11 is refused and none of it is kept.
    if (chunk.size() > kMaxDocument - body.size()) return std::string(messages::metadata_too_large);
    body.append(chunk.data(), chunk.size());
    return std::nullopt;
  };
  auto fetched = run(fetch, stop);
  if (!fetched) return fail("");  // stopped: nothing is sent
  if (!*fetched) return pass(std::move(*fetched));
  auto key = public_key();
  if (!key) return pass(std::move(key));
  // The dereference requires that `kCurrentVersion` parses. The body is used only here, once it is
  // complete, and together with the key.
  auto selection = select(body, *key, *Version::parse(kCurrentVersion), kPlatform, kArchitecture);
  if (!selection) return pass(std::move(selection));
  return Checked{std::move(*selection)};
}

// Returns a failure on every path, including success: `install_manually` is the sentence that says
// a verified archive is in the folder.
JobResult download(const Candidate& candidate, const std::filesystem::path& folder, std::stop_token stop,
                   const std::function<void(std::uint64_t)>& progress) {
  auto canonical = managed_directory(folder);
  if (!canonical) return pass(std::move(canonical));
  // An archive verified earlier is not fetched again.
  const std::filesystem::path kept = *canonical / candidate.filename();
  struct stat info;
  if (::lstat(kept.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    // A kept file that fails the check is not an error: the download goes on, and publishing
    // replaces the file under the same name.
    Verdict verdict = verify_kept(kept, candidate, stop);
    if (verdict.stopped) return fail("");
    if (!verdict.error) {
      remove_older(*canonical, candidate.filename());
      return fail(messages::install_manually);
    }
  }
  // Asked before the request, so a full disk costs no network traffic.
  if (auto room = room_for(*canonical, candidate.bytes); !room) return pass(std::move(room));

  // Empty until the head is accepted. From then on, every return before publishing destroys it and
  // so removes the temporary file.
  std::optional<Download> receiving;
  std::optional<std::string> refused;
  Clock::time_point clock;
  Fetch fetch;
  fetch.url = origin_url(std::string(kArchivePath) + candidate.name);
  fetch.whole = kWholeRequest;
  fetch.request_failed = messages::archive_download;
  fetch.interrupted = messages::download_interrupted;
  fetch.not_found = messages::no_archive;
  fetch.on_head = [&](std::optional<std::uint64_t> length) -> std::optional<std::string> {
    // A missing length is accepted; `append` then stops a body that is too long and `publish` one
    // that is too short.
    if (length && *length != candidate.bytes) return std::string(messages::server_length);
    auto created = Download::create(*canonical, candidate.bytes);
    if (!created) return std::move(created.error());
    receiving.emplace(std::move(*created));
    clock = Clock::now();
    return std::nullopt;
  };
  fetch.on_body = [&](std::span<const char> chunk) -> std::optional<std::string> {
    if (auto appended = receiving->append(chunk); !appended) return std::move(appended.error());
    // Time is counted from the head or the last report, so a download that ends within 250 ms
    // reports no progress, and the final count may go unsent.
    if (Clock::now() - clock >= kProgressEvery) {
      progress(receiving->written());
      clock = Clock::now();
    }
    return std::nullopt;
  };
  auto fetched = run(fetch, stop);
  if (!fetched) return fail("");
  if (!*fetched) return pass(std::move(*fetched));
  if (!receiving) return fail(messages::download_interrupted);
  if (auto published = receiving->publish(*canonical, candidate); !published)
    return pass(std::move(published));
  // Runs only after the new archive is in place, so a failed download leaves the earlier ones
  // untouched.
  remove_older(*canonical, candidate.filename());
  return fail(messages::install_manually);
}

JobResult restore(const std::filesystem::path& folder, const std::optional<Version>& verified, std::stop_token stop) {
  auto canonical = managed_directory(folder);
  if (!canonical) return pass(std::move(canonical));
  // Once this version is the newest one verified, the person has installed
  // it: its archive has served its purpose.
  if (verified && !(*Version::parse(kCurrentVersion) < *verified)) remove_older(*canonical, "");
  const std::filesystem::path record = *canonical / kVerifiedRecord;
  struct stat info;
  if (::lstat(record.c_str(), &info) != 0) {
    // No record is the ordinary state before anything was verified, so it is an empty success;
    // other `lstat` errors are reported.
    if (errno == ENOENT) return Restored{};
    return fail(messages::record_unavailable);
  }
  auto file = open_regular(record);
  if (!file) return pass(std::move(file));
  auto document = read_up_to(file->fd(), kMaxDocument + 1);
  if (!document) return fail(messages::record_unreadable);
  auto key = public_key();
  if (!key) return pass(std::move(key));
  // The kept record goes through the same `select` as a fetched document, against the version
  // running now, so a record that was newer when saved may no longer be.
  auto selection = select(*document, *key, *Version::parse(kCurrentVersion), kPlatform, kArchitecture);
  if (!selection) return pass(std::move(selection));
  auto* newer = std::get_if<Newer>(&*selection);
  if (!newer) return Restored{};
  // The record only names the archive; the file is hashed again before the person is told to
  // install it.
  Verdict verdict = verify_kept(*canonical / newer->candidate.filename(), newer->candidate, stop);
  if (verdict.stopped) return fail("");
  if (verdict.error) return fail(std::move(*verdict.error));
  return fail(messages::install_manually);
}

// GCC 12 at -O3 takes each copy of the finished job's message (a variant
// inside an expected inside a variant) for a read of uninitialised memory;
// the copy is whole. Clang has no such report.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void run_job(std::stop_token stop, Job job, std::filesystem::path folder, Sender sender, std::uint64_t id) {
  // The delivery is ignored: a count lost to a full receiver is made good by the next one, and
  // waiting here would hold up the download.
  auto progress = [&](std::uint64_t bytes) { (void)sender(Message{id, Progress{bytes}}); };
  // The work is done once and its message kept, so each retry sends a copy of the same result.
  const Message done{id, perform(job, folder, stop, progress)};
  // The stop is tested before the first attempt too, which is what keeps the empty failure of a
  // stopped job from being sent.
  while (!stop.stop_requested()) {
    Delivery delivery = sender(done);
    // A closed receiver ends the thread just as a delivered message does; only a full one is tried
    // again.
    if (delivery != Delivery::full) return;
    std::this_thread::sleep_for(kRetryEvery);
  }
}
#pragma GCC diagnostic pop

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::filesystem::path> managed_directory(const std::filesystem::path& folder) {
  // Must come before `canonical`, which fails on a path that does not exist.
  if (auto made = state::private_directory(folder.native()); !made) return pass(std::move(made));
  std::error_code error;
  auto canonical = std::filesystem::canonical(folder, error);
  if (error) return fail(messages::folder_unavailable);
  return canonical;
}

// Looks at the path first, so that a link gets its own sentence, then again at the opened
// descriptor, because the path may have come to name something else in between.
Result<File> open_regular(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return fail(messages::file_unavailable);
  if (!S_ISREG(info.st_mode)) return fail(messages::file_link);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(messages::file_open);
  // Owns the descriptor from here, so the failures below close it.
  File file(fd);
  if (::fstat(fd, &info) != 0) return fail(messages::file_metadata);
  if (!S_ISREG(info.st_mode)) return fail(messages::file_irregular);
  return file;
}

Download::Download(std::filesystem::path path, int fd, std::uint64_t length)
    : path_(std::move(path)), fd_(fd), length_(length) {
  crypto_hash_sha256_init(&hash_);
}

Download::Download(Download&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), hash_(other.hash_),
      written_(other.written_), length_(other.length_) {
  // A moved-from path has no promised content. Cleared, it keeps the old object's destructor from
  // unlinking the file that now belongs to the new one.
  other.path_.clear();
}

Download::~Download() {
  // Closing also gives up the lock. An empty path means the file was published or handed to
  // another object.
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<Download> Download::create(const std::filesystem::path& folder, std::uint64_t length) {
  if (length < 1 || length > kMaxArchiveBytes) return fail(messages::length_invalid);
  if (sodium_init() < 0) return fail(messages::temporary);
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name(kTemporaryPrefix);
    // The `- 1` leaves out the string's closing zero, so one of 62 letters and digits is drawn.
    for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)]);
    std::filesystem::path path = folder / name;
    // `O_EXCL` makes the open fail on a name already taken, so another job's file is never written
    // into.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Locked while it is written, so that a sweep tells it from the file of
    // a job that was killed.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return Download(std::move(path), fd, length);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      break;
    }
    // Only a name collision is worth another draw; a missing permission or a full disk would fail
    // all 16 attempts alike.
    if (errno != EEXIST) break;
  }
  return fail(messages::temporary);
}

Result<void> Download::append(std::span<const char> bytes) {
  // `written_` never passes `length_`, so the subtraction cannot wrap. With 90 of 100 bytes
  // written, a chunk of 11 is refused before any of it reaches the file.
  if (bytes.size() > length_ - written_) return fail(messages::exceeds);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure as well, or a write that makes no progress would loop forever.
    if (n <= 0) return fail(messages::write_failed);
    done += static_cast<std::size_t>(n);
  }
  // Hash and count advance only after the whole chunk is written. After a failed write the file
  // may hold more than they say, so the object is then only fit to be dropped.
  crypto_hash_sha256_update(&hash_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  written_ += bytes.size();
  return {};
}

Result<void> Download::publish(const std::filesystem::path& folder, const Candidate& candidate) {
  Sha256 digest;
  // Finishing a hash uses up its state, so a copy is finished and `hash_` stays as it was.
  crypto_hash_sha256_state copy = hash_;
  crypto_hash_sha256_final(&copy, digest.data());
  if (written_ != candidate.bytes || digest != candidate.sha256) return fail(messages::mismatch);
  // The contents are flushed before the rename, so that a crash cannot leave the final name on an
  // incomplete file.
  if (::fsync(fd_) != 0) return fail(messages::flush_failed);
  std::filesystem::path target = folder / candidate.filename();
  // `folder` should be the one given to `create`: within one directory the rename is a single
  // step, and it replaces a file already under that name.
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail(messages::publish_failed);
  // The temporary name no longer exists; clearing it tells the destructor there is nothing to
  // remove.
  path_.clear();
  // The rename itself survives a crash only once the folder is flushed.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

JobResult perform(const Job& job, const std::filesystem::path& folder, std::stop_token stop,
                  const std::function<void(std::uint64_t)>& progress) {
  // Done before the job makes a temporary file of its own, and for every kind of job, so leftovers
  // go even when no download follows.
  sweep_temporaries(folder);
  switch (job.kind) {
    case Job::Kind::restore:
      return restore(folder, job.verified, stop);
    case Job::Kind::check:
      return check(stop);
    case Job::Kind::download:
      // `candidate` must be set for this kind, as `Job::download` does.
      return download(*job.candidate, folder, stop, progress);
  }
  return fail(messages::worker_start);
}

std::optional<std::jthread> launch(Job job, std::filesystem::path folder, Sender sender, std::uint64_t id) {
  try {
    // `run_job` takes a stop token first, so `jthread` supplies its own, the one that is triggered
    // when the thread object is dropped. The other arguments are moved in, and the thread keeps no
    // reference to the caller's variables.
    std::jthread thread(run_job, std::move(job), std::move(folder), std::move(sender), id);
    ::pthread_setname_np(thread.native_handle(), "orvel-update");
    return thread;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace orvel::updates
