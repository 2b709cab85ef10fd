// The atomic private write and the workspace lock, against the real file
// system and real processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include "workspace/state.h"
#include "workspace/state_syscalls.h"
#include "workspace/workspace.h"

namespace orvel::state {
namespace {

namespace fs = std::filesystem;

// Tests saving a file and locking it, first against real files, permissions and child processes,
// then with chosen system calls made to fail. Work that changes the whole process, such as its
// current folder, limits or user, runs in a forked child, and in_child carries the child's answer
// back through a pipe. Children that must overlap are started with spawn and kept in step by
// single bytes on pipes. For faults that cannot be set up, Inject swaps the system call table for
// kFaulty, which consults the global injected on each call and otherwise passes on to the real
// one.
constexpr uid_t kNobody = 65534;

// A file that cannot be opened gives an empty string, the same as an empty file, so a test for
// empty content needs another check such as file_size.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder for one test.
fs::path scratch(const std::string& name) {
  // The process id keeps runs that share a temporary folder apart, and whatever an earlier process
  // with the same id left is removed first.
  fs::path dir = fs::path(::testing::TempDir()) / ("orvel-state-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Only names starting with ".tmp" count, so the target and its ".lock" file are not reported.
std::vector<std::string> temps_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.starts_with(".tmp")) out.push_back(name);
  }
  return out;
}

// Runs `body` in a child process and returns what it answered.
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(20);  // a hung child must not hang the suite
    std::string answer = body();
    (void)!write(fds[1], answer.data(), answer.size());
    // _exit skips exit handlers and stdio flushing, so the child does not repeat output the test
    // runner had buffered before the fork.
    _exit(0);
  }
  // The parent must give up its own write end, or the read loop below would never see the end of
  // the pipe.
  close(fds[1]);
  std::string answer;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // The child is reaped only after the pipe is drained; the other way round, an answer larger than
  // the pipe's buffer would block both. The status is not examined, so a child that is killed
  // shows up as an empty or short answer.
  waitpid(pid, &status, 0);
  return answer;
}

// Root passes every permission check, so permission cases drop to nobody.
std::string as_unprivileged() {
  if (geteuid() != 0) return "";
  // The order matters: once the user id is given up, the process may no longer change its groups.
  // Nothing here can be undone, so call it only in a child.
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return "could not drop privileges";
  return "";
}

std::string answer_of(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

TEST(WritePrivate, ReplacesTheFileWithAPrivateRegularOne) {
  fs::path dir = scratch("replace");
  fs::path target = dir / "deep" / "er" / "workspace.json";
  ASSERT_TRUE(write_private(target.string(), "first"));  // missing folders are made
  EXPECT_EQ(read_file(target), "first");

  ::chmod(target.c_str(), 0644);
  // A file created with mode 0666 under this mask would end as 0644, as would one that kept the
  // old file's mode. The 0600 expected below therefore has to come from the write itself.
  mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_private(target.string(), "second"));
  ::umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(target), "second");

  ASSERT_TRUE(write_private(target.string(), ""));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_TRUE(temps_in(target.parent_path()).empty());
}

TEST(WritePrivate, ReplacesASymbolicLinkAndLeavesItsDestination) {
  fs::path dir = scratch("link");
  fs::path destination = dir / "elsewhere.json";
  { std::ofstream(destination) << "kept"; }
  fs::path target = dir / "workspace.json";
  fs::create_symlink(destination, target);
  // Renaming onto the link replaces the link itself, so the file it points to must keep its bytes.
  ASSERT_TRUE(write_private(target.string(), "new"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(destination), "kept");
}

TEST(WritePrivate, BareNameWritesIntoTheCurrentFolder) {
  fs::path dir = scratch("bare");
  // The current folder belongs to the whole process, so it is changed in a child to leave the
  // other tests alone.
  std::string answer = in_child([&] {
    if (chdir(dir.c_str()) != 0) return std::string("chdir");
    auto written = write_private("workspace.json", "here");
    if (!written) return written.error();
    auto held = lock("workspace.json");
    return std::string(held ? "ok" : held.error());
  });
  EXPECT_EQ(answer, "ok");
  EXPECT_EQ(read_file(dir / "workspace.json"), "here");
  EXPECT_TRUE(fs::exists(dir / "workspace.json.lock"));
}

// Each sentence of the write and the lock, from a real fault.
TEST(WritePrivate, FaultsGiveTheirSentences) {
  fs::path dir = scratch("faults");

  // A folder where the file should be.
  fs::create_directories(dir / "taken.json");
  // The new bytes are written in full before the rename fails on the folder, so this also checks
  // that the temporary file is removed on that path.
  auto replaced = write_private((dir / "taken.json").string(), "x");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "Could not replace the saved list: Is a directory");
  EXPECT_TRUE(temps_in(dir).empty());

  // A regular file where a folder should be.
  { std::ofstream(dir / "plain") << "file"; }
  auto folder = write_private((dir / "plain" / "workspace.json").string(), "x");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Could not create the data folder: ")) << folder.error();
  // The lock file lies beside the target, so locking makes the parent folder as well and fails
  // with the same sentence.
  auto locked = lock((dir / "plain" / "workspace.json").string());
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().starts_with("Could not create the data folder: ")) << locked.error();

  // A file size limit: the write fails part way, the old file stays.
  fs::path target = dir / "limited.json";
  ASSERT_TRUE(write_private(target.string(), "old"));
  std::string answer = in_child([&] {
    // By default this signal would kill the child. Ignored, it lets write return the "File too
    // large" error that the test wants to see.
    signal(SIGXFSZ, SIG_IGN);
    // Of the 1000 bytes only 100 fit, so the failure comes after part of the temporary file has
    // been written. The limit stays with the process, hence the child.
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    return answer_of(write_private(target.string(), std::string(1000, 'x')));
  });
  EXPECT_TRUE(answer.starts_with("Could not save the list: File too large at path \"" + dir.string() + "/.tmp"))
      << answer;
  EXPECT_EQ(read_file(target), "old");
  EXPECT_TRUE(temps_in(dir).empty());

  // The current folder is gone.
  fs::path gone = dir / "gone";
  fs::create_directories(gone);
  // The child deletes the folder it stands in. A bare name has no folder to create, so the first
  // step to fail is opening the temporary file.
  answer = in_child([&] {
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) return std::string("setup");
    return answer_of(write_private("workspace.json", "x"));
  });
  EXPECT_EQ(answer, "Could not create a save file: No such file or directory");
}

TEST(WritePrivate, PermissionFaultsAsAnUnprivilegedUser) {
  // The scratch folder is opened to 0755 so that the unprivileged user can pass through it to the
  // folders below.
  fs::path dir = scratch("permissions");
  ::chmod(dir.c_str(), 0755);

  // A folder the user cannot write to.
  fs::path closed = dir / "closed";
  fs::create_directories(closed);
  ::chmod(closed.c_str(), 0555);
  std::string answer = in_child([&] {
    if (auto dropped = as_unprivileged(); !dropped.empty()) return dropped;
    return answer_of(write_private((closed / "workspace.json").string(), "x"));
  });
  EXPECT_TRUE(answer.starts_with("Could not create a save file: Permission denied at path \"" + closed.string() + "/.tmp"))
      << answer;
  answer = in_child([&] {
    if (auto dropped = as_unprivileged(); !dropped.empty()) return dropped;
    auto held = lock((closed / "workspace.json").string());
    return std::string(held ? "ok" : held.error());
  });
  // Unlike the write, the lock answers with a fixed sentence, without the system's reason or a
  // path.
  EXPECT_EQ(answer, "The workspace lock could not be opened.");

  // A folder the user can write to but not read: the new file is in place,
  // only the flush of the folder fails.
  fs::path blind = dir / "blind";
  fs::create_directories(blind);
  // Only root needs to hand the folder over; otherwise the test user already owns it. Mode 0300
  // then allows creating and renaming files inside, but not opening the folder for reading.
  if (geteuid() == 0) ::chown(blind.c_str(), kNobody, kNobody);
  ::chmod(blind.c_str(), 0300);
  answer = in_child([&] {
    if (auto dropped = as_unprivileged(); !dropped.empty()) return dropped;
    return answer_of(write_private((blind / "workspace.json").string(), "content"));
  });
  // An error from the write does not prove that the old file is still there: this one comes after
  // the rename, and the new content is already in place.
  EXPECT_EQ(answer, "Could not flush the data folder: Permission denied");
  ::chmod(blind.c_str(), 0700);
  EXPECT_EQ(read_file(blind / "workspace.json"), "content");
  ::chmod(closed.c_str(), 0755);
}

TEST(WritePrivate, LeftoverTemporaryFilesDoNotStopLaterSaves) {
  fs::path dir = scratch("leftover");
  { std::ofstream(dir / ".tmpAAAAAA") << "stale"; }
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_private((dir / "w.json").string(), std::to_string(i)));
  EXPECT_EQ(read_file(dir / "w.json"), "19");
  // The one file left is the stale one made above: saves neither reuse nor remove it, and none of
  // the twenty leaves its own behind.
  EXPECT_EQ(temps_in(dir).size(), 1u);
}

// Reads one byte from `fd`, waiting at most `ms`; false on timeout.
bool wait_byte(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  // Both a timeout, 0, and an error, -1, end as false.
  if (poll(&p, 1, ms) != 1) return false;
  char c;
  // A closed write end wakes poll too, and read then returns 0, which is also false.
  return read(fd, &c, 1) == 1;
}

// Returns at once, unlike in_child, so the caller has to reap the child with waitpid. The alarm
// ends a child that hangs.
pid_t spawn(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    body();
    _exit(0);
  }
  return pid;
}

TEST(Lock, SecondProcessWaitsUntilTheHolderExits) {
  fs::path path = scratch("lock") / "workspace.json";
  int held[2], release[2], got[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(got), 0);
  // The guard lives until the body returns, so the lock is held from the "h" byte until the parent
  // writes to release.
  pid_t holder = spawn([&] {
    auto guard = lock(path.string());
    if (!guard) _exit(1);
    (void)!write(held[1], "h", 1);
    char c;
    (void)!read(release[0], &c, 1);  // until the parent says so
  });
  // The waiter may start only once the holder is known to have the lock; otherwise it could win
  // the race and the test would prove nothing.
  ASSERT_TRUE(wait_byte(held[0], 5000));
  pid_t waiter = spawn([&] {
    auto guard = lock(path.string());
    if (guard) (void)!write(got[1], "g", 1);
  });
  // Silence for 300 ms is taken as waiting. The waiter writes "g" only after it has the lock.
  EXPECT_FALSE(wait_byte(got[0], 300)) << "took a held lock";
  (void)!write(release[1], "r", 1);
  int status;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(wait_byte(got[0], 5000)) << "lock not handed on";
  waitpid(waiter, &status, 0);
  for (int fd : {held[0], held[1], release[0], release[1], got[0], got[1]}) close(fd);
  // The lock file stays on disk, empty, after both processes have let go of it.
  EXPECT_EQ(fs::file_size(path.string() + ".lock"), 0u);
}

TEST(Lock, KilledHolderFreesTheLock) {
  fs::path path = scratch("lock-kill") / "workspace.json";
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  pid_t holder = spawn([&] {
    auto guard = lock(path.string());
    if (!guard) _exit(1);
    (void)!write(held[1], "h", 1);
    // The holder never returns, so no destructor runs; the lock can only be freed by the kernel
    // when the process dies.
    for (;;) pause();
  });
  ASSERT_TRUE(wait_byte(held[0], 5000));
  kill(holder, SIGKILL);
  int status;
  waitpid(holder, &status, 0);
  // The lock waits instead of failing, so one that was still held would end at the child's alarm
  // with an empty answer, not with "ok".
  std::string answer = in_child([&] {
    auto guard = lock(path.string());
    return std::string(guard ? "ok" : guard.error());
  });
  EXPECT_EQ(answer, "ok");
  close(held[0]);
  close(held[1]);
}

// A child saves two workspaces in turn and is killed at random moments:
// the file always loads and holds one of them whole.
TEST(WritePrivateCrash, SurvivesTwoHundredKills) {
  fs::path dir = scratch("crash");
  std::string path = (dir / "workspace.json").string();
  auto first = workspace::Workspace::first_launch_localised("Europe/Paris", 1767225600, "fr");
  ASSERT_TRUE(first);
  std::string a = *first->save();
  first->revision += 1;
  ASSERT_TRUE(first->create_list("Courses", "#123456"));
  std::string b = *first->save();
  // The file must exist before the first kill: a child killed after a very short delay may not
  // have saved anything, and an empty read would fail the check.
  ASSERT_TRUE(write_private(path, a));

  // The fixed seed repeats the same delays in each run, though where a kill lands in the write
  // still depends on scheduling.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  for (int kill_count = 0; kill_count < 200; ++kill_count) {
    pid_t child = fork();
    // The loop has no exit, so the child cannot fall through into the parent's part of the test.
    // It writes a for even i and b for odd i.
    if (child == 0) {
      for (std::uint64_t i = 0;; ++i) (void)write_private(path, i % 2 ? b : a);
    }
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    std::string now = read_file(path);
    ASSERT_TRUE(now == a || now == b) << "after kill " << kill_count << ": " << now.size() << " bytes";
    ASSERT_TRUE(workspace::Workspace::load(now)) << "after kill " << kill_count;
  }
  // Leftovers of killed writes never stop the next one.
  ASSERT_TRUE(write_private(path, b));
  EXPECT_EQ(read_file(path), b);
}

// Faults no real setup provokes on demand, injected one system call at a
// time: the {n}th call of one kind fails, `count` times in a row.
enum Call { kOpen, kWrite, kFsync, kRename, kFlock, kCalls };
// Large enough that a fault with this count goes on failing for as long as a test keeps calling.
constexpr int kAlways = 1 << 30;

// Calls are counted from 1 for each kind: {kOpen, 2, 1, EMFILE} fails the second open only, and
// {kOpen, 1, 5, EEXIST} fails opens 1 to 5 and lets the sixth through.
struct Fault {
  Call call;
  int first;
  int count;
  int error;  // 0 makes a write accept nothing
};

// The lambdas in kFaulty capture nothing, so the fault, the counters and the real calls live in
// this one global object. Only one fault can be active at a time.
struct Injected {
  Fault fault{};
  int seen[kCalls]{};
  std::string temp;  // the last temporary name tried
  internal::Syscalls real = internal::real_syscalls();
} injected;

// Each call is counted, whether or not it fails, so a test can read the total from seen
// afterwards. errno is set just before returning true, and the wrapper then returns its failure
// value without another system call in between.
bool fails(Call call) {
  int n = ++injected.seen[call];
  const Fault& f = injected.fault;
  if (call != f.call || n < f.first || n - f.first >= f.count) return false;
  errno = f.error;
  return true;
}

const internal::Syscalls kFaulty{
    [](const char* path, int flags, mode_t mode) {
      // O_EXCL marks the creation of a temporary file. Opening the folder for its flush lacks the
      // flag and so does not overwrite the name.
      if (flags & O_EXCL) injected.temp = path;
      return fails(kOpen) ? -1 : injected.real.open(path, flags, mode);
    },
    [](int fd, const void* data, std::size_t size) -> ssize_t {
      // With error 0 the write reports that it took 0 bytes, which is not a failure to the system
      // and has to be noticed by the caller.
      if (fails(kWrite)) return injected.fault.error == 0 ? 0 : -1;
      return injected.real.write(fd, data, size);
    },
    [](int fd) { return fails(kFsync) ? -1 : injected.real.fsync(fd); },
    [](int from_dir, const char* from, int to_dir, const char* to) {
      return fails(kRename) ? -1 : injected.real.renameat(from_dir, from, to_dir, to);
    },
    [](int fd, int operation) { return fails(kFlock) ? -1 : injected.real.flock(fd, operation); },
};

// Installs the faulty calls for one case, and the previous ones after it.
class Inject {
 public:
  explicit Inject(const Fault& fault) {
    // The counters and the last name are cleared before the table is swapped, so each case counts
    // from its own first call.
    injected = Injected{};
    injected.fault = fault;
    previous_ = internal::exchange_syscalls_for_testing(kFaulty);
  }
  // Restoring in the destructor also covers a test that leaves its scope early. The injected
  // object is left as it is, so its temp can still be read afterwards.
  ~Inject() { internal::exchange_syscalls_for_testing(previous_); }
  Inject(const Inject&) = delete;
  Inject& operator=(const Inject&) = delete;

 private:
  internal::Syscalls previous_;
};

std::string filled(std::string text, std::string_view key, const std::string& value) {
  // The search goes on behind the inserted value, so a value that contains the key is not replaced
  // again.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

TEST(WritePrivate, InjectedFaultsGiveTheirSentencesAndKeepTheTarget) {
  struct Case {
    const char* name;
    Fault fault;
    const char* answer;  // {dir}, {temp}: the folder, the last temporary name
    bool replaced;       // whether the target holds the new bytes afterwards
    int opens;           // open calls expected, or 0 to skip the check
  };
  // A plain save opens the temporary file and then the folder, and flushes them in the same order.
  // A second open or fsync therefore fails after the rename, and the target already holds the new
  // bytes. Five clashing names take 5 opens, the sixth succeeds and the folder makes 7; if every
  // name clashes, the write gives up after 65536. An interrupted write is tried again.
  const Case cases[] = {
      {"file flush", {kFsync, 1, 1, EIO}, "Could not save the list: Input/output error", false, 0},
      {"folder flush", {kFsync, 2, 1, EIO}, "Could not flush the data folder: Input/output error", true, 0},
      {"folder open", {kOpen, 2, 1, EMFILE}, "Could not flush the data folder: Too many open files", true, 2},
      {"every name clashes", {kOpen, 1, kAlways, EEXIST},
       "Could not create a save file: too many temporary files exist at path \"{dir}\"", false, 65536},
      {"some names clash", {kOpen, 1, 5, EEXIST}, "ok", true, 7},
      {"write accepts nothing", {kWrite, 1, 1, 0},
       "Could not save the list: failed to write whole buffer at path \"{temp}\"", false, 0},
      {"write interrupted", {kWrite, 1, 1, EINTR}, "ok", true, 0},
      {"rename", {kRename, 1, 1, EXDEV}, "Could not replace the saved list: Invalid cross-device link", false, 0},
  };
  // The length is given because the text contains a zero byte, at which a plain literal would be
  // cut off.
  const std::string old_bytes("old\0\xff\n bytes", 12);
  const std::string new_bytes(5000, 'n');
  fs::path root = scratch("injected");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = root / std::to_string(index++);
    fs::path target = dir / "workspace.json";
    // Runs before the fault is installed, so it uses the real calls and does not count. It also
    // creates the case's folder.
    ASSERT_TRUE(write_private(target.string(), old_bytes));
    std::string answer;
    int opens;
    {
      Inject inject(c.fault);
      answer = answer_of(write_private(target.string(), new_bytes));
      opens = injected.seen[kOpen];
    }
    EXPECT_EQ(answer, filled(filled(c.answer, "{dir}", dir.string()), "{temp}", injected.temp));
    EXPECT_EQ(read_file(target), c.replaced ? new_bytes : old_bytes);
    EXPECT_TRUE(temps_in(dir).empty());
    if (c.opens != 0) {
      EXPECT_EQ(opens, c.opens);
    }
  }
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  // The iterator's own descriptor is counted as well, which cancels out when two results are
  // compared.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Lock, InjectedFlockFaultsAreNotRetriedAndCloseTheFile) {
  // EINTR is included because a write would try again on it, while the lock must give up after a
  // single flock.
  const int errors[] = {EINTR, ENOLCK};
  fs::path path = scratch("lock-injected") / "workspace.json";
  for (int error : errors) {
    SCOPED_TRACE(error);
    std::size_t before = open_descriptors();
    std::string answer;
    int flocks;
    {
      Inject inject({kFlock, 1, 1, error});
      auto held = lock(path.string());
      answer = held ? "ok" : held.error();
      flocks = injected.seen[kFlock];
    }
    EXPECT_EQ(answer, "The workspace could not be locked.");
    EXPECT_EQ(flocks, 1);
    // Counted after held is gone, so a higher number would mean that the failed lock kept its file
    // open.
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(fs::file_size(path.string() + ".lock"), 0u);
  }
}
}  // namespace
}  // namespace orvel::state
