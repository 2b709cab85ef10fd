// The atomic private write and the workspace lock, against the real file
// system and real processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <span>
#include <sstream>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/state.h"
#include "base/internal/state_syscalls.h"
#include "base/fail.h"

namespace orvel::state {
namespace {

namespace fs = std::filesystem;

// Serves as both user and group id when a child gives up root, and as the owner of the folder that
// child may write but not read.
constexpr uid_t kNobody = 65534;

// Binary mode keeps the bytes as they are. A missing file reads as an empty string, so comparing
// with "" would not prove that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder for one test.
fs::path scratch(const std::string& name) {
  // The process id keeps runs side by side apart; the removal clears what an earlier run with the
  // same id left behind.
  fs::path dir = fs::path(::testing::TempDir()) / ("orvel-state-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Matches names that start with ".tmp" or contain ".orvel-", in whatever order the folder yields
// them, so a caller that compares whole lists must sort first.
std::vector<std::string> temps_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.starts_with(".tmp") || name.find(".orvel-") != std::string::npos) out.push_back(name);
  }
  return out;
}

// Runs `body` in a child process and returns what it answered.
std::string in_child(const std::function<std::string()>& body) {
  // The answer travels through a pipe because a failed check inside the child would not reach the
  // parent's test results. Changes to the folder, limits, user or mounts end with the child.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(20);  // a hung child must not hang the suite
    std::string answer = body();
    (void)!write(fds[1], answer.data(), answer.size());
    // _exit skips exit handlers and stream buffers copied from the parent, which would otherwise
    // run or be written twice.
    _exit(0);
  }
  // While the parent kept its own write end open, the read loop would never see the end of the
  // data.
  close(fds[1]);
  std::string answer;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by its alarm before it wrote gives an empty answer, which then differs from the
  // "ok" or the sentence a test expects.
  return answer;
}

// Root passes every permission check, so permission cases drop to nobody.
std::string as_unprivileged() {
  // Groups go first, then the group id, then the user id: once the user id is given up, the
  // process may no longer change the others. This cannot be undone, so it is called in a child. An
  // empty answer means go on, also when the suite does not run as root.
  if (geteuid() != 0) return "";
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return "could not drop privileges";
  return "";
}

// Turns a result into one string, so that success and each error sentence can be compared alike
// and sent through a pipe.
std::string answer_of(const Result<void>& r) { return r ? "ok" : r.error(); }

TEST(WritePrivate, ReplacesTheFileWithAPrivateRegularOne) {
  fs::path dir = scratch("replace");
  fs::path target = dir / "deep" / "er" / "workspace.json";
  ASSERT_TRUE(write_private(target.string(), "first"));  // missing folders are made, private
  EXPECT_EQ(read_file(target), "first");
  for (const fs::path& made : {dir / "deep", dir / "deep" / "er"}) {
    struct stat info{};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }

  ::chmod(target.c_str(), 0644);
  // The target was just opened up to 0644 and the mask lets group and others read, so the 0600
  // found below must come from the write itself, not from the old file or the mask.
  mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_private(target.string(), "second"));
  ::umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(target), "second");

  // Empty content is a valid save and leaves a file of zero bytes.
  ASSERT_TRUE(write_private(target.string(), ""));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_TRUE(temps_in(target.parent_path()).empty());
}

// The link stays; the file it names is replaced beside itself, wherever it
// lies, through chains and relative links, or made when it is missing.
TEST(WritePrivate, SavesThroughASymbolicLink) {
  fs::path dir = scratch("link");
  fs::create_directories(dir / "kept" / "here");
  struct Case {
    const char* name;
    fs::path link;
    std::vector<std::pair<fs::path, fs::path>> links;  // (link, what it holds)
    fs::path destination;
    bool existed;
  } cases[] = {
      {"absolute", dir / "a.json", {{dir / "a.json", dir / "kept" / "a.json"}}, dir / "kept" / "a.json", true},
      {"relative", dir / "b.json", {{dir / "b.json", "kept/here/b.json"}}, dir / "kept" / "here" / "b.json", true},
      {"a chain",
       dir / "c.json",
       {{dir / "c.json", dir / "kept" / "c-link.json"}, {dir / "kept" / "c-link.json", "here/c.json"}},
       dir / "kept" / "here" / "c.json",
       true},
      {"dangling", dir / "d.json", {{dir / "d.json", dir / "kept" / "d.json"}}, dir / "kept" / "d.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The destination is made before its links, so the existing cases replace a file and the
    // dangling one has to create it.
    if (c.existed) std::ofstream(c.destination) << "old";
    for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
    ASSERT_TRUE(write_private(c.link.string(), "new"));
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_EQ(read_file(c.link), "new");
    EXPECT_EQ(read_file(c.destination), "new");
    EXPECT_FALSE(fs::is_symlink(c.destination));
  }
  // The temporary file could have been made beside a link or beside the destination, so each
  // folder involved is searched.
  for (const fs::path& folder : {dir, dir / "kept", dir / "kept" / "here"}) EXPECT_TRUE(temps_in(folder).empty());

  // A link that names itself can never be resolved. The third argument is the name put into the
  // sentences; without it they say "the file".
  fs::create_symlink("loop.json", dir / "loop.json");
  auto looped = write_private((dir / "loop.json").string(), "x", "the workspace");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "Could not create a save file for the workspace: Too many levels of symbolic links at path \"" +
                                (dir / "loop.json").string() + "\"");
}

TEST(WritePrivate, BareNameWritesIntoTheCurrentFolder) {
  fs::path dir = scratch("bare");
  // The current folder belongs to the whole process, so the change is made in a child and the
  // suite's own folder stays as it is.
  std::string answer = in_child([&] {
    if (chdir(dir.c_str()) != 0) return std::string("chdir");
    auto written = write_private("workspace.json", "here");
    if (!written) return written.error();
    auto held = lock("workspace.json");
    return std::string(held ? "ok" : held.error());
  });
  EXPECT_EQ(answer, "ok");
  EXPECT_EQ(read_file(dir / "workspace.json"), "here");
  // The lock file is the given name with ".lock" added, and it stays after the lock is let go.
  EXPECT_TRUE(fs::exists(dir / "workspace.json.lock"));
}

// Each sentence of the write and the lock, from a real fault.
TEST(WritePrivate, FaultsGiveTheirSentences) {
  fs::path dir = scratch("faults");

  // A folder where the file should be.
  fs::create_directories(dir / "taken.json");
  // The new bytes are written beside the target first, so this fails at the rename over a folder,
  // and the temporary file must be removed again.
  auto replaced = write_private((dir / "taken.json").string(), "x");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "Could not replace the file: Is a directory at path \"" + (dir / "taken.json").string() + "\"");
  EXPECT_TRUE(temps_in(dir).empty());

  // A regular file where a folder should be.
  { std::ofstream(dir / "plain") << "file"; }
  // Just the start of the sentence is compared, which leaves the system's own reason open.
  auto folder = write_private((dir / "plain" / "workspace.json").string(), "x");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Could not create the data folder: ")) << folder.error();
  auto locked = lock((dir / "plain" / "workspace.json").string());
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().starts_with("Could not create the data folder: ")) << locked.error();

  // A file size limit: the write fails part way, the old file stays.
  fs::path target = dir / "limited.json";
  ASSERT_TRUE(write_private(target.string(), "old"));
  std::string answer = in_child([&] {
    // By default this signal would kill the child at the size limit; ignored, it leaves the write
    // to fail with "File too large".
    signal(SIGXFSZ, SIG_IGN);
    // With a limit of 100 bytes, the 1000 bytes asked for cannot all be written, so the failure
    // comes after part of the temporary file exists.
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    return answer_of(write_private(target.string(), std::string(1000, 'x'), "the workspace"));
  });
  EXPECT_EQ(answer, "Could not save the workspace: File too large at path \"" + target.string() + "\"");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_TRUE(temps_in(dir).empty());

  // The current folder is gone.
  fs::path gone = dir / "gone";
  fs::create_directories(gone);
  // Once its current folder has been removed, a process can no longer create a file there by a
  // bare name, though the name itself is valid.
  answer = in_child([&] {
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) return std::string("setup");
    return answer_of(write_private("workspace.json", "x"));
  });
  EXPECT_EQ(answer, "Could not create a save file for the file: No such file or directory at path \"workspace.json\"");
}

TEST(WritePrivate, PermissionFaultsAsAnUnprivilegedUser) {
  // The mode 0755 set below lets the child pass through this folder after it has dropped to
  // another user.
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
  EXPECT_EQ(answer, "Could not create a save file for the file: Permission denied at path \"" +
                        (closed / "workspace.json").string() + "\"");
  answer = in_child([&] {
    if (auto dropped = as_unprivileged(); !dropped.empty()) return dropped;
    auto held = lock((closed / "workspace.json").string());
    return std::string(held ? "ok" : held.error());
  });
  EXPECT_EQ(answer, "The workspace lock could not be opened.");

  // A folder the user can write to but not read: the new file is in place,
  // only the flush of the folder fails.
  fs::path blind = dir / "blind";
  fs::create_directories(blind);
  // When root runs the suite, the folder is given to the user the child becomes; otherwise the
  // owner bits of 0300, write and enter, would not apply to it.
  if (geteuid() == 0) ::chown(blind.c_str(), kNobody, kNobody);
  ::chmod(blind.c_str(), 0300);
  answer = in_child([&] {
    if (auto dropped = as_unprivileged(); !dropped.empty()) return dropped;
    return answer_of(write_private((blind / "workspace.json").string(), "content"));
  });
  // This error comes after the rename, so a failed save does not always mean that the old content
  // is still there: the check below finds the new one.
  EXPECT_EQ(answer, "Could not flush the data folder: Permission denied");
  ::chmod(blind.c_str(), 0700);
  EXPECT_EQ(read_file(blind / "workspace.json"), "content");
  ::chmod(closed.c_str(), 0755);
}

// Leftovers of killed writers are removed by the next write of their target;
// a live writer's temporary file (it holds a lock on it), the temporary
// files of another target and every other program's files stay.
TEST(WritePrivate, LeftoverTemporaryFilesAreRemovedByTheNextWrite) {
  fs::path dir = scratch("leftover");
  // The two names with six letters or digits after ".w.json.orvel-" are the ones to go. A shorter
  // or longer ending, a hyphen in it, another target's name or a missing leading dot keeps a file.
  for (const char* name : {".w.json.orvel-AAAAAA", ".w.json.orvel-Zz0123", ".w.json.orvel-short",
                           ".w.json.orvel-TOOLONG1", ".w.json.orvel-dash-", ".tmpAAAAAA", ".tmpZz0123",
                           ".x.json.orvel-AAAAAA", "w.json.orvel-AAAAAA", ".w.json.tmpAAAAAA"})
    std::ofstream(dir / name) << "stale";
  // The name fits the pattern, but it is a folder, so it has to stay.
  fs::create_directory(dir / ".w.json.orvel-FOLDER");
  int live = ::open((dir / ".w.json.orvel-LIVE00").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(live, 0);
  // flock belongs to one opening of a file, not to the process, so this lock also stands against
  // the write below, which opens the file anew in the same process.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_private((dir / "w.json").string(), std::to_string(i)));
  EXPECT_EQ(read_file(dir / "w.json"), "2");
  auto left = temps_in(dir);
  // A folder is listed in no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tmpAAAAAA", ".tmpZz0123", ".w.json.orvel-FOLDER",
                                            ".w.json.orvel-LIVE00", ".w.json.orvel-TOOLONG1", ".w.json.orvel-dash-",
                                            ".w.json.orvel-short", ".x.json.orvel-AAAAAA",
                                            "w.json.orvel-AAAAAA"}));
  EXPECT_EQ(read_file(dir / ".tmpAAAAAA"), "stale");
  // This name fits neither pattern of temps_in, so the list above cannot show it and it is checked
  // by itself.
  EXPECT_EQ(read_file(dir / ".w.json.tmpAAAAAA"), "stale");
  ::close(live);
  // Closing the descriptor gave up the lock, so the same file now counts as a leftover and this
  // write removes it.
  ASSERT_TRUE(write_private((dir / "w.json").string(), "3"));
  EXPECT_FALSE(fs::exists(dir / ".w.json.orvel-LIVE00")) << "its writer is gone";
}

// The temporary file is named after its target, also through a link and
// for a name too long to carry whole.
TEST(WritePrivate, TheTemporaryFileNamesItsTarget) {
  fs::path dir = scratch("tempname");
  // 250 + 5 makes 255 bytes, the usual limit for a file name. The temporary name also needs a dot,
  // the 7 bytes of ".orvel-" and 6 more, so 241 bytes of the target remain: 1 + 241 + 7 + 6 = 255.
  const std::string long_name = std::string(250, 'n') + ".json";
  struct Case {
    fs::path given;
    std::string prefix;  // of the temporary file seen during the write
  } cases[] = {
      {dir / "workspace.json", ".workspace.json.orvel-"},
      {dir / "link.json", ".real.json.orvel-"},
      {dir / long_name, "." + long_name.substr(0, 241) + ".orvel-"},
  };
  fs::create_symlink("real.json", dir / "link.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    // The replacement fsync captures nothing, so it reaches the folder and the list through
    // statics; they outlive a case, hence the clear below.
    static std::vector<std::string> seen;
    static fs::path folder;
    seen.clear();
    folder = dir;
    auto calls = internal::real_syscalls();
    // The first flush is that of the new file, before the rename, when the temporary name still
    // exists. The later flush of the folder finds it gone, which is why the checks look at the
    // first name seen.
    calls.fsync = [](int fd) {
      for (auto& name : temps_in(folder)) seen.push_back(name);
      return internal::real_syscalls().fsync(fd);
    };
    internal::exchange_syscalls_for_testing(calls);
    auto written = write_private(c.given.string(), "x");
    // The real calls come back before the first ASSERT, which would leave the test with the
    // replacement still in place.
    internal::exchange_syscalls_for_testing(internal::real_syscalls());
    ASSERT_TRUE(written) << written.error();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen[0].starts_with(c.prefix)) << seen[0];
    EXPECT_EQ(seen[0].size(), c.prefix.size() + 6);
    EXPECT_TRUE(temps_in(dir).empty());
  }
}

// Reads one byte from `fd`, waiting at most `ms`; false on timeout.
bool wait_byte(int fd, int ms) {
  // A timeout and a poll error both give false. So does a pipe whose writers are gone: poll wakes,
  // but the read returns no byte.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return false;
  char c;
  return read(fd, &c, 1) == 1;
}

// Returns at once, unlike in_child, so the caller has to wait for the process itself. The alarm
// ends a child that is stuck, and _exit keeps it from running on into the parent's tests.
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
  // `held` tells that the holder has the lock, `release` lets it go, and `got` tells that the
  // waiter has taken it.
  int held[2], release[2], got[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(got), 0);
  pid_t holder = spawn([&] {
    auto guard = lock(path.string());
    if (!guard) _exit(1);
    (void)!write(held[1], "h", 1);
    char c;
    (void)!read(release[0], &c, 1);  // until the parent says so
  });
  ASSERT_TRUE(wait_byte(held[0], 5000));
  // Started after the holder has reported its lock, so the two cannot race for it.
  pid_t waiter = spawn([&] {
    auto guard = lock(path.string());
    if (guard) (void)!write(got[1], "g", 1);
  });
  // Silence can be judged by time alone: 300 ms without a byte counts as still waiting.
  EXPECT_FALSE(wait_byte(got[0], 300)) << "took a held lock";
  (void)!write(release[1], "r", 1);
  int status;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(wait_byte(got[0], 5000)) << "lock not handed on";
  waitpid(waiter, &status, 0);
  for (int fd : {held[0], held[1], release[0], release[1], got[0], got[1]}) close(fd);
  // The lock lies on the file itself, not in its content, so the file stays empty after two
  // holders.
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
    for (;;) pause();
  });
  ASSERT_TRUE(wait_byte(held[0], 5000));
  // SIGKILL lets no destructor run, so what frees the lock is the system closing the dead
  // process's descriptors.
  kill(holder, SIGKILL);
  int status;
  // Waiting for the exit first makes sure those descriptors are closed before the next process
  // tries.
  waitpid(holder, &status, 0);
  std::string answer = in_child([&] {
    auto guard = lock(path.string());
    return std::string(guard ? "ok" : guard.error());
  });
  EXPECT_EQ(answer, "ok");
  close(held[0]);
  close(held[1]);
}

// Faults no real setup provokes on demand, injected one system call at a
// time: the {n}th call of one kind fails, `count` times in a row.
enum Call { kOpen, kWrite, kFsync, kRename, kFlock, kCalls };
// As a `count` it is more than a test reaches, so every call from `first` on fails; as a `first`
// it is never reached, so no call fails.
constexpr int kAlways = 1 << 30;

// Calls of each kind are counted from 1, and those from `first` to `first + count - 1` fail with
// `error` in errno.
struct Fault {
  Call call;
  int first;
  int count;
  int error;  // 0 makes a write accept nothing
};

// The replacement calls capture nothing, so their fault, their counters and the real calls they
// pass on to live in this one global. That allows one injection at a time.
struct Injected {
  Fault fault{};
  int seen[kCalls]{};
  internal::Syscalls real = internal::real_syscalls();
} injected;

// Counts the call even when it goes through, so `seen` also tells how often each kind was used.
// With first 1 and count 5, calls 1 to 5 fail and the sixth passes. Subtracting instead of adding
// `first` and `count` keeps kAlways from overflowing an int.
bool fails(Call call) {
  int n = ++injected.seen[call];
  const Fault& f = injected.fault;
  if (call != f.call || n < f.first || n - f.first >= f.count) return false;
  errno = f.error;
  return true;
}

// The members are filled by position, so the order open, write, fsync, renameat, flock has to
// match the declaration of Syscalls.
const internal::Syscalls kFaulty{
    [](const char* path, int flags, mode_t mode) {
      return fails(kOpen) ? -1 : injected.real.open(path, flags, mode);
    },
    [](int fd, const void* data, std::size_t size) -> ssize_t {
      // An error of 0 gives a write that returns 0, which is neither progress nor an error code.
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
    // The counters start at zero here, so `first` counts from the making of this object and
    // earlier saves do not shift it.
    injected = Injected{};
    injected.fault = fault;
    previous_ = internal::exchange_syscalls_for_testing(kFaulty);
  }
  // Restoring in the destructor also covers a test that leaves its block early through an ASSERT.
  ~Inject() { internal::exchange_syscalls_for_testing(previous_); }
  Inject(const Inject&) = delete;
  Inject& operator=(const Inject&) = delete;

 private:
  internal::Syscalls previous_;
};

// The search goes on behind the inserted value, so a value that contains the key is not filled
// again and the loop ends.
std::string filled(std::string text, std::string_view key, const std::string& value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

TEST(WritePrivate, InjectedFaultsGiveTheirSentencesAndKeepTheTarget) {
  struct Case {
    const char* name;
    Fault fault;
    const char* answer;  // {dir}, {target}: the folder, the file saved
    bool replaced;       // whether the target holds the new bytes afterwards
    int opens;           // open calls expected, or 0 to skip the check
  };
  // The numbers follow the order of a save: open and flush the new file, rename it, then open and
  // flush the folder. So the second fsync or open belongs to the folder, when the new bytes are
  // already in place. Five clashing names take 5 opens, a sixth succeeds and the folder is the
  // seventh; when every name clashes, the save gives up after 65536.
  const Case cases[] = {
      {"file flush", {kFsync, 1, 1, EIO}, "Could not save the workspace: Input/output error at path \"{target}\"", false, 0},
      {"folder flush", {kFsync, 2, 1, EIO}, "Could not flush the data folder: Input/output error", true, 0},
      {"folder open", {kOpen, 2, 1, EMFILE}, "Could not flush the data folder: Too many open files", true, 2},
      {"every name clashes", {kOpen, 1, kAlways, EEXIST},
       "Could not create a save file for the workspace: too many temporary files exist at path \"{dir}\"", false,
       65536},
      {"some names clash", {kOpen, 1, 5, EEXIST}, "ok", true, 7},
      {"write accepts nothing", {kWrite, 1, 1, 0},
       "Could not save the workspace: failed to write whole buffer at path \"{target}\"", false, 0},
      {"write interrupted", {kWrite, 1, 1, EINTR}, "ok", true, 0},
      {"rename", {kRename, 1, 1, EXDEV},
       "Could not replace the workspace: Invalid cross-device link at path \"{target}\"", false, 0},
  };
  // The length is given because the text holds a zero byte, at which a plain literal would end: 3
  // letters, 3 special bytes, a space and 5 letters make 12.
  const std::string old_bytes("old\0\xff\n bytes", 12);
  const std::string new_bytes(5000, 'n');
  fs::path root = scratch("injected");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = root / std::to_string(index++);
    fs::path target = dir / "workspace.json";
    // The old file is saved before the fault is installed, so its calls are not counted.
    ASSERT_TRUE(write_private(target.string(), old_bytes));
    std::string answer;
    int opens;
    {
      Inject inject(c.fault);
      answer = answer_of(write_private(target.string(), new_bytes, "the workspace"));
      opens = injected.seen[kOpen];
    }
    EXPECT_EQ(answer, filled(filled(c.answer, "{dir}", dir.string()), "{target}", target.string()));
    EXPECT_EQ(read_file(target), c.replaced ? new_bytes : old_bytes);
    EXPECT_TRUE(temps_in(dir).empty());
    if (c.opens != 0) {
      EXPECT_EQ(opens, c.opens);
    }
  }
}

// A file written in pieces is their bytes in order, empty pieces and all;
// a write failing at any piece leaves the previous file whole.
TEST(WritePrivate, PiecesAreWrittenInOrderAndAFailedOneKeepsTheTarget) {
  fs::path dir = scratch("pieces");
  fs::path target = dir / "workspace.json";
  const std::string long_piece(70000, 'd');
  struct Case {
    std::vector<std::string_view> pieces;
    int failing_write;  // 0: none
  };
  // No pieces at all give an empty file. The failing cases expect an error, so a save of their
  // three pieces has to make at least as many write calls as the number given.
  const Case cases[] = {
      {{}, 0},
      {{"", "{", "", "}"}, 0},
      {{"{\"a\":", long_piece, ",\"b\":", long_piece, "}"}, 0},
      {{"{\"a\":", long_piece, "}"}, 2},
      {{"{\"a\":", long_piece, "}"}, 3},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (std::string_view piece : c.pieces) joined += piece;
    SCOPED_TRACE(testing::Message() << joined.size() << " bytes, failing write " << c.failing_write);
    ASSERT_TRUE(write_private(target.string(), "old"));
    std::string answer;
    {
      // A case without a fault still runs through the replaced calls, with a `first` that no write
      // reaches.
      Inject inject(Fault{kWrite, c.failing_write == 0 ? kAlways : c.failing_write, 1, EIO});
      answer = answer_of(write_private(target.string(), std::span<const std::string_view>(c.pieces), "the workspace"));
    }
    if (c.failing_write == 0) {
      EXPECT_EQ(answer, "ok");
      EXPECT_EQ(read_file(target), joined);
    } else {
      EXPECT_EQ(answer, "Could not save the workspace: Input/output error at path \"" + target.string() + "\"");
      EXPECT_EQ(read_file(target), "old");
    }
    EXPECT_TRUE(temps_in(dir).empty());
  }
}

// The iterator's own descriptor is counted too, but equally each time, so differences between two
// counts are what matters. It reads /proc, so it needs Linux.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Lock, InjectedFlockFaultsAreNotRetriedAndCloseTheFile) {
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
    // One call for either error: an interrupted flock is reported at once, whereas an interrupted
    // write is tried again.
    EXPECT_EQ(flocks, 1);
    // The lock file had been opened before flock failed, so an equal count shows that the error
    // path closed it.
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(fs::file_size(path.string() + ".lock"), 0u);
  }
}
// The wait for a held lock ends with a sentence; the holder keeps it.
TEST(Lock, AHeldLockIsWaitedOnForItsPatienceOnly) {
  fs::path path = scratch("lock-busy") / "workspace.json";
  // The guard lives to the end of the test. The child inherits it by fork, but opens the lock file
  // anew, and the two openings conflict.
  auto first = lock(path.string());
  ASSERT_TRUE(first) << first.error();
  auto patience = lock_patience();
  EXPECT_EQ(patience, kLockPatience);
  // The patience is a setting of the whole process: the child takes the 50 ms along through fork,
  // and the parent puts the old value back for later tests.
  set_lock_patience(std::chrono::milliseconds(50));
  std::string answer = in_child([&] {
    auto second = lock(path.string());
    return std::string(second ? "ok" : second.error());
  });
  set_lock_patience(patience);
  EXPECT_EQ(answer, "Another Orvel process is using the workspace. Try again when it has finished.");
  // The result has three outcomes: an error, success without a value when another holder has the
  // lock, and success with the lock taken.
  auto claim = try_lock_file(path.string() + ".lock");
  ASSERT_TRUE(claim);
  EXPECT_FALSE(claim->has_value()) << "the lock is still held";
}

// A queue that moves on is waited on past one patience: each new holder
// stamps the lock file, here as a holder that keeps it for three patiences
// but stamps it as each hand-over would.
TEST(Lock, AWaitGoesOnWhileTheLockChangesHands) {
  fs::path path = scratch("lock-moving") / "workspace.json";
  const std::string lock_file = path.string() + ".lock";
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  pid_t holder = spawn([&] {
    auto guard = lock(path.string());
    if (!guard) _exit(1);
    (void)!write(held[1], "h", 1);
    // 15 rounds of 20 ms hold the lock for at least 300 ms, three times the patience of 100 ms set
    // below, while the file gets a new time about every 20 ms.
    for (int i = 0; i < 15; ++i) {
      usleep(20000);
      ::utimensat(AT_FDCWD, lock_file.c_str(), nullptr, 0);
    }
  });
  ASSERT_TRUE(wait_byte(held[0], 5000));
  auto patience = lock_patience();
  set_lock_patience(std::chrono::milliseconds(100));
  // Gets the lock after the holder's loop has ended; had the file's new times not prolonged the
  // wait, it would have given up after about 100 ms.
  auto waited = lock(path.string());
  set_lock_patience(patience);
  EXPECT_TRUE(waited) << waited.error();
  int status;
  waitpid(holder, &status, 0);
  close(held[0]);
  close(held[1]);
}

// Whatever stands where the lock file belongs is never followed or waited
// on; a new lock file is private whatever the file-creation mask.
TEST(Lock, TheLockFileIsCreatedPrivateAndNeverThroughALink) {
  fs::path dir = scratch("lock-file");
  fs::path planted = dir / "planted";
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock_file)> plant;
    std::string sentence;  // empty: locks
  } cases[] = {
      {"nothing there", [](const fs::path&) {}, ""},
      {"a link to a file", [&](const fs::path& f) { fs::create_symlink(planted, f); },
       "The workspace lock is a link or not a regular file. It has not been opened."},
      {"a dangling link", [&](const fs::path& f) { fs::create_symlink(dir / "nowhere", f); },
       "The workspace lock is a link or not a regular file. It has not been opened."},
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "The workspace lock is a link or not a regular file. It has not been opened."},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "The workspace lock could not be opened."},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that the check at the end shows whether locking changed the
    // file behind the link.
    std::ofstream(planted) << "keep";
    fs::path path = dir / ("w" + std::to_string(index++) + ".json");
    fs::path lock_file = path.string() + ".lock";
    c.plant(lock_file);
    // With an empty mask nothing is taken away from the mode asked for, so the 0600 below is what
    // the lock itself requested.
    mode_t mask = ::umask(0);
    auto held = lock(path.string());
    // Tried while `held` still lives, so where the lock was taken this must succeed without a
    // value; where something was planted, both calls must fail.
    auto tried = try_lock_file(lock_file.string());
    ::umask(mask);
    if (c.sentence.empty()) {
      ASSERT_TRUE(held) << held.error();
      struct stat info{};
      // lstat looks at the entry itself and would show a link as a link.
      ASSERT_EQ(::lstat(lock_file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      ASSERT_TRUE(tried);
      EXPECT_FALSE(tried->has_value());
    } else {
      ASSERT_FALSE(held);
      EXPECT_EQ(held.error(), c.sentence);
      EXPECT_FALSE(tried);
    }
    EXPECT_EQ(read_file(planted), "keep");
    // Opening a dangling link with the right to create would have made the file it names.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
  }
}

// A workspace on a read-only file system says so; needs a private mount
// namespace.
TEST(Lock, AReadOnlyFolderIsNamedAsTheCause) {
  fs::path dir = scratch("read-only");
  std::string answer = in_child([&] {
    // The child gets a mount table of its own, and making it private first keeps the new mount
    // from spreading to the rest of the system. Without the rights for this the test is skipped.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("orvel-ro", dir.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
      return std::string("skip");
    // The lock and the save are both tried, and their answers come back as one string joined by
    // "|", since the child can return just one.
    auto held = lock((dir / "workspace.json").string());
    auto written = write_private((dir / "workspace.json").string(), "x", "the workspace");
    return std::string(held ? "ok" : held.error()) + "|" + answer_of(written);
  });
  if (answer == "skip") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(answer, "The workspace folder is read-only. Orvel needs to write there to keep the workspace.|"
                    "Could not create a save file for the workspace: Read-only file system at path \"" +
                        (dir / "workspace.json").string() + "\"");
}

// Every read of the system's files: only a regular file is read, at most the
// bytes asked for, and nothing else blocks or is opened through a refused link.
TEST(ReadRegular, ReadsOnlyRegularFilesUpToTheirLimit) {
  fs::path dir = scratch("read");
  // Five bytes: a limit of 5 lets them through, while 4 is an error, not a shortened read.
  std::ofstream(dir / "file") << "12345";
  std::ofstream(dir / "empty");
  fs::create_symlink(dir / "file", dir / "link");
  // The device behind this link would deliver bytes without end, so it has to be refused by its
  // type.
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::size_t limit;
    Links links;
    std::optional<std::string> bytes;  // none: fails with `fault`
    ReadFault fault;
  } cases[] = {
      {"file", 5, Links::follow, "12345", {}},
      {"file", 4, Links::follow, std::nullopt, ReadFault::too_large},
      {"empty", 0, Links::follow, "", {}},
      {"link", 5, Links::follow, "12345", {}},
      {"link", 5, Links::refuse, std::nullopt, ReadFault::not_regular},
      {"zero", 1 << 20, Links::follow, std::nullopt, ReadFault::not_regular},
      {"fifo", 1 << 20, Links::follow, std::nullopt, ReadFault::not_regular},
      {"folder", 1 << 20, Links::follow, std::nullopt, ReadFault::not_regular},
      {"missing", 1 << 20, Links::follow, std::nullopt, ReadFault::missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.limit));
    auto read = read_regular((dir / c.name).string(), c.limit, c.links);
    if (c.bytes) {
      ASSERT_TRUE(read) << static_cast<int>(read.error().fault);
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().fault, c.fault);
    }
  }
}

TEST(PrivateDirectory, IsMadePrivateAndMustStayARealOwnDirectory) {
  fs::path dir = scratch("private");
  fs::path made = dir / "a" / "b";
  ASSERT_TRUE(private_directory(made.string()));
  // The missing parent is made along with the folder asked for, and both must be closed to others.
  for (const fs::path& folder : {dir / "a", made}) {
    struct stat info{};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  std::ofstream(dir / "file") << "x";
  fs::create_directory_symlink(made, dir / "link");
  // The mode is set in a separate step below because the creation mask would take write access
  // away from a new folder.
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  struct Case {
    fs::path folder;
    std::string sentence;
  } cases[] = {
      {made, ""},
      {dir / "link", "The application directory must be a real directory, not a link."},
      {dir / "file", "The application directory must be a real directory, not a link."},
      {dir / "file" / "below", "The private application directory could not be created."},
      {dir / "open", "Use an application data directory owned by this account, without group or public write access."},
  };
  // The first case asks again for a folder that already exists: a private one is accepted as it
  // stands.
  for (const Case& c : cases) {
    auto r = private_directory(c.folder.string());
    EXPECT_EQ(r ? "" : r.error(), c.sentence) << c.folder;
  }
  // private_directory refuses this same link above; make_private_folders just needs a folder at
  // the end of the path.
  EXPECT_TRUE(make_private_folders((dir / "link").string())) << "a link to a folder is a folder to make";
  EXPECT_FALSE(make_private_folders((dir / "file").string()));
  EXPECT_TRUE(check_private_folder(made.string()));
}

}  // namespace
}  // namespace orvel::state
