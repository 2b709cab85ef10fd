/*
 * Tests the file protocol by which one running instance owns a workspace and other starts hand it
 * work. The workspace path comes first; the lock, the queue folder and the folder of rejected
 * files are named after it and sit beside it. claim takes the lock and clears out old quits,
 * enqueue writes one file per activation, pending reads a bounded pass in name order without
 * removing anything, and set_aside moves out files that can never be delivered. The tests use real
 * files in temporary folders, so modes, links and locks are those of the system.
 */
#include "desktop/instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/tests/support.h"
#include "base/tests/folder_faults.h"
#include "base/fail.h"

namespace orvel::instance {
namespace {

namespace fs = std::filesystem;
using desktop::testing::Environment;
using desktop::testing::TempDir;
using ::testing::HasSubstr;

const boundary::Activation focus{boundary::Focus{}};

void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Sibling, ReplacesTheExtensionOrAppendsOne) {
  EXPECT_EQ(sibling("/d/workspace.json", "desktop.lock"), fs::path("/d/workspace.desktop.lock"));
  EXPECT_EQ(sibling("/d/tasks", "entries"), fs::path("/d/tasks.entries"));
  EXPECT_EQ(sibling("/d/my.tasks.json", "entries"), fs::path("/d/my.tasks.entries"));
  // A leading dot is part of the name, not the start of an extension, so the suffix is appended.
  EXPECT_EQ(sibling("/d/.hidden", "locale"), fs::path("/d/.hidden.locale"));
}

TEST(StatePath, FollowsTheClientFileThenTheDataDirectory) {
  Environment env;
  env.set("ORVEL_CLIENT_FILE", "/abs/ws.json");
  EXPECT_EQ(state_path().value(), fs::path("/abs/ws.json"));
  env.set("ORVEL_CLIENT_FILE", "rel/ws.json");
  EXPECT_EQ(state_path().value(), fs::current_path() / "rel/ws.json");

  env.set("ORVEL_CLIENT_FILE", std::nullopt).set("XDG_DATA_HOME", "/data").set("HOME", "/home/someone");
  EXPECT_EQ(state_path().value(), fs::path("/data/orvel/workspace.json"));
  // A relative XDG_DATA_HOME is treated as if it were unset, so the path falls back to
  // .local/share under HOME instead of depending on the working directory.
  env.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(state_path().value(), fs::path("/home/someone/.local/share/orvel/workspace.json"));
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(state_path().value(), fs::path("/home/someone/.local/share/orvel/workspace.json"));
}

TEST(PrivateDirectory, CreatesPrivateFoldersAndRefusesUnsafeOnes) {
  TempDir dir;
  const fs::path made = dir / "a/b/c";
  ASSERT_TRUE(private_directory(made).has_value());
  // Each folder made on the way must have mode 0700, not just the last one; with a plain create
  // the parents would follow the umask.
  for (const fs::path& p : {dir / "a", dir / "a/b", made})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  EXPECT_TRUE(private_directory(made).has_value());  // existing is fine

  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(private_directory(dir / "link").error(), "The application directory must be a real directory, not a link.");
  write_file(dir / "file", "x");
  EXPECT_EQ(private_directory(dir / "file").error(), "The application directory must be a real directory, not a link.");
  ::chmod((dir / "real").c_str(), 0770);
  // Mode 0770 opens the folder to the group and 0702 below only to others, so the two conditions
  // are tested apart.
  EXPECT_EQ(private_directory(dir / "real").error(),
            "Use an application data directory owned by this account, without group or public write access.");
  ::chmod((dir / "real").c_str(), 0702);
  EXPECT_FALSE(private_directory(dir / "real").has_value());
  EXPECT_EQ(private_directory(dir / "file/below").error(), "The private application directory could not be created.");
}

// claim answers on two levels: the outer result carries a sentence when the lock cannot be used at
// all, and the inner optional is empty when another holder has it. Callers must check both, since
// a held lock is no error.
TEST(Claim, OneHolderAtATimeAndReleasedOnClose) {
  TempDir dir;
  const fs::path ws = dir / "data/ws.json";
  auto first = claim(ws);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->has_value());
  struct stat info;
  ASSERT_EQ(::stat((dir / "data/ws.desktop.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto second = claim(ws);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->has_value());  // held elsewhere: nothing, not a sentence

  // Dropping the claim frees the lock while its file stays on disk, so ownership rests on the lock
  // held and not on whether the file exists.
  first->reset();
  auto third = claim(ws);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
  EXPECT_TRUE(fs::exists(dir / "data/ws.desktop.lock"));  // never deleted
}

// A quit queued while another instance held the lock was meant for that
// one: the next claim drops it and keeps every other activation, while a
// claim that fails leaves the queue alone.
TEST(Claim, ANewClaimDropsTheQuitsQueuedBeforeIt) {
  TempDir dir;
  const fs::path ws = dir / "data/ws.json";
  auto held = claim(ws);
  ASSERT_TRUE(held.has_value() && held->has_value());
  ASSERT_TRUE(enqueue(ws, boundary::Activation{boundary::Quit{}}));
  ASSERT_TRUE(enqueue(ws, boundary::Activation{boundary::Add{"Call Sam"}}));
  ASSERT_TRUE(enqueue(ws, boundary::Activation{boundary::Quit{}}));
  auto refused = claim(ws);
  ASSERT_TRUE(refused.has_value() && !refused->has_value());
  auto before = pending(ws);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->ready.size(), 3u);

  // A start that saw the new holder queues its quit while the claim still
  // reads the queue; its name carries a later millisecond.
  const Queued later{"0b6c3e4a-5f1d-4c8e-9a2b-7d3e1f0a9c55", boundary::Activation{boundary::Quit{}}};
  // The leading number is far ahead of the present clock, so this quit counts as later than the
  // claim and must survive, although it is in the queue before claim runs.
  write_file(dir / "data/ws.entries/00000099999999999999-0b6c3e4a-5f1d-4c8e-9a2b-7d3e1f0a9c55.json", later.to_json());

  held->reset();
  auto next = claim(ws);
  ASSERT_TRUE(next.has_value() && next->has_value());
  auto after = pending(ws);
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->ready.size(), 2u);
  EXPECT_EQ(after->ready[0].queued.activation, boundary::Activation{boundary::Add{"Call Sam"}});
  EXPECT_EQ(after->ready[1].queued.id, later.id);
  // A quit for the instance that now runs stays until it is delivered.
  ASSERT_TRUE(enqueue(ws, boundary::Activation{boundary::Quit{}}));
  EXPECT_EQ(pending(ws)->ready.size(), 3u);
}

// A link or a FIFO planted as the lock file is never followed or waited on.
TEST(Claim, RefusesALockFileThatIsNotARegularFile) {
  TempDir dir;
  fs::create_directory(dir / "data");
  { std::ofstream(dir / "target") << "keep"; }
  fs::create_symlink(dir / "target", dir / "data/a.desktop.lock");
  fs::create_symlink(dir / "nowhere", dir / "data/b.desktop.lock");
  // Opening a FIFO can block until the other end is opened, so a claim that did not guard against
  // it could hang the test here.
  ASSERT_EQ(::mkfifo((dir / "data/c.desktop.lock").c_str(), 0600), 0);
  for (const char* name : {"a.json", "b.json", "c.json"}) {
    auto claimed = claim(dir / "data" / name);
    ASSERT_FALSE(claimed.has_value()) << name;
    EXPECT_EQ(claimed.error(), "The application lock is unavailable.") << name;
  }
  // The target must keep its bytes, which shows that nothing was written or truncated through the
  // first link; the check after it shows that the dangling link did not cause its target to be
  // created.
  std::ifstream in(dir / "target");
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(Claim, RefusesAnUnsafeParentFolder) {
  TempDir dir;
  fs::create_directory(dir / "shared");
  ::chmod((dir / "shared").c_str(), 0777);
  EXPECT_EQ(claim(dir / "shared/ws.json").error(),
            "Use an application data directory owned by this account, without group or public write access.");
  EXPECT_EQ(claim("/").error(), "The workspace path needs a parent directory.");
}

TEST(Enqueue, WritesOneNamedFilePerActivation) {
  TempDir dir;
  const fs::path ws = dir / "ws.json";
  const boundary::Activation add{boundary::Add{"Buy milk"}};
  ASSERT_TRUE(enqueue(ws, add).has_value());
  auto names = names_in(dir / "ws.entries");
  ASSERT_EQ(names.size(), 1u);
  const std::string& name = names[0];
  // 20 digits of UTC milliseconds, a hyphen, the id, ".json".
  ASSERT_EQ(name.size(), 20u + 1 + 36 + 5);
  EXPECT_TRUE(std::all_of(name.begin(), name.begin() + 20, ::isdigit)) << name;
  EXPECT_EQ(name[20], '-');
  EXPECT_TRUE(name.ends_with(".json"));
  // The digits fill positions 0 to 19 and the hyphen position 20, so the id starts at 21 and runs
  // for 36 characters. The same id must appear inside the file.
  const std::string id = name.substr(21, 36);

  std::ifstream in(dir / "ws.entries" / name);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), R"({"id":")" + id + R"(","activation":{"kind":"add","text":"Buy milk"}})");
  struct stat info;
  ASSERT_EQ(::stat((dir / "ws.entries" / name).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "ws.entries").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  EXPECT_EQ(enqueue(ws, boundary::Activation{boundary::Add{" "}}).error(),
            "Enter task text of at most 16,384 bytes, without control characters.");
  EXPECT_EQ(names_in(dir / "ws.entries").size(), 1u);
}

// Each queue file has a fresh name, so the temporary files of killed
// writers are swept from the queue folder as a whole; other names stay.
TEST(Enqueue, SweepsTheLeftoversOfKilledWritersFromTheQueue) {
  TempDir dir;
  const fs::path ws = dir / "ws.json";
  const fs::path queue = dir / "ws.entries";
  ASSERT_TRUE(private_directory(queue).has_value());
  // The leftover is a hidden file: a dot, the full name of a queue file, then .orvel- and six
  // characters. The two other names look similar but differ from that form: .tmpAbC123 lacks the
  // .orvel- part, and .notes.orvel-short has five characters after it.
  const std::string stale = ".00000001766000000000-5b0c7c1e-2f5e-4d6a-9b8c-7d6e5f4a3b2c.json.orvel-AbC123";
  for (const std::string& name : {stale, std::string(".tmpAbC123"), std::string(".notes.orvel-short")})
    write_file(queue / name, "x");
  ASSERT_TRUE(enqueue(ws, focus).has_value());
  auto names = names_in(queue);
  EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0) << "the leftover stayed";
  EXPECT_EQ(std::count(names.begin(), names.end(), ".tmpAbC123"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), ".notes.orvel-short"), 1);
  EXPECT_EQ(names.size(), 3u);
}

// A queue file in place is queued, even when its folder cannot be flushed
// after: a failure would have `--add` tried again and the task made twice.
TEST(Enqueue, AFileInPlaceIsQueuedWhenOnlyTheFolderFlushFails) {
  TempDir dir;
  const fs::path ws = dir / "ws.json";
  Result<void> queued;
  {
    state::testing::UnflushedFolders faults;
    queued = enqueue(ws, boundary::Activation{boundary::Add{"Buy milk"}});
  }
  ASSERT_TRUE(queued.has_value()) << queued.error();
  EXPECT_EQ(names_in(dir / "ws.entries").size(), 1u);
}

TEST(Enqueue, RefusesTheFileAfterTheLimit) {
  TempDir dir;
  const fs::path ws = dir / "ws.json";
  const fs::path queue = dir / "ws.entries";
  ASSERT_TRUE(private_directory(queue).has_value());
  // The limit is 256 files ending in .json, whatever they contain: these 255 are empty and still
  // count. notes.txt and the folder do not, so one more entry fits and the next is refused. The
  // final 258 is 256 queue files plus those two.
  for (int i = 0; i < 255; ++i) write_file(queue / ("f" + std::to_string(i) + ".json"), "");
  write_file(queue / "notes.txt", "");
  fs::create_directory(queue / "folder");
  ASSERT_TRUE(enqueue(ws, focus).has_value());  // the 256th
  EXPECT_EQ(enqueue(ws, focus).error(), "The task-entry queue is full. Open Orvel to process its pending entries.");
  EXPECT_EQ(names_in(queue).size(), 258u);
}

TEST(Enqueue, RefusesAQueueFolderThatIsALink) {
  TempDir dir;
  ASSERT_TRUE(private_directory(dir / "elsewhere").has_value());
  fs::create_directory_symlink(dir / "elsewhere", dir / "ws.entries");
  EXPECT_EQ(enqueue(dir / "ws.json", focus).error(), "The application directory must be a real directory, not a link.");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// A queued entry may be an object with its keys in either order or an array of id and activation,
// with whitespace around it. The id is also taken in upper case without hyphens and brought to the
// lower-case hyphenated form, which is why the accepted rows all equal one expected value. An
// extra, repeated or missing key, a bad id, or text after the value is refused.
TEST(ReadQueued, TakesExactlyTheTwoKeys) {
  const std::string id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  const Queued expected{id, focus};
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"id":")" + id + R"(","activation":{"kind":"focus"}})", true},
      {R"( {"activation":{"kind":"focus"},"id":")" + id + "\"}\n\t", true},
      {R"([")" + id + R"(",{"kind":"focus"}])", true},
      {R"({"id":"0F1E2D3C4B5A49788695A4B3C2D1E0F9","activation":{"kind":"focus"}})", true},
      {R"({"id":")" + id + R"(","activation":{"kind":"focus"},"extra":1})", false},
      {R"({"id":")" + id + R"(","id":")" + id + R"(","activation":{"kind":"focus"}})", false},
      {R"({"id":")" + id + R"("})", false},
      {R"({"id":"not-a-uuid","activation":{"kind":"focus"}})", false},
      {R"({"id":")" + id + R"(","activation":{"kind":"focus"}} x)", false},
      {R"([")" + id + R"("])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = read_queued(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text << (got ? "" : ": " + got.error());
    if (got && c.ok) {
      EXPECT_EQ(*got, expected);
    }
  }
}

// Gives each test a fresh workspace path with its queue folder already made, plus helpers that
// write queue files by hand. Files written this way bypass enqueue, so a test can choose their
// names, order and broken content.
class Queue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(private_directory(queue).has_value()); }

  fs::path put(std::string_view name, std::string_view content) {
    write_file(queue / name, content);
    return queue / name;
  }
  // n fills the last twelve digits of the id. The fixed part has 24 characters, which with those
  // digits and the terminating zero exactly fills the 37-byte buffer.
  static std::string focus_file(int n) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return std::string(R"({"id":")") + id + R"(","activation":{"kind":"focus"}})";
  }
  // Padding to twenty digits makes text order equal number order; without it, 10 would sort before
  // 9. n must not be negative, or the sign would break that order.
  static std::string name(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "%020d-x.json", n);
    return text;
  }

  // Must stay declared before ws and queue: members are initialised in declaration order, and both
  // build their paths from dir.
  TempDir dir;
  fs::path ws = dir / "ws.json";
  fs::path queue = dir / "ws.entries";
};

TEST_F(Queue, ReadsThirtyTwoFilesAPassInNameOrder) {
  // Created from 40 down to 1, so a pass that merely followed the order of creation would fail.
  for (int i = 40; i >= 1; --i) put(name(i), focus_file(i));
  put("ignored.txt", "not json");
  auto first = pending(ws);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->ready.size(), 32u);
  EXPECT_TRUE(first->refused.empty());
  for (int i = 0; i < 32; ++i) EXPECT_EQ(first->ready[i].file.filename(), name(i + 1));
  // pending does not remove what it returns; that is left to the caller. Without this step the
  // second pass would return files 1 to 32 again instead of 33 to 40.
  for (const auto& p : first->ready) fs::remove(p.file);
  auto second = pending(ws);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->ready.size(), 8u);
  EXPECT_EQ(second->ready.front().file.filename(), name(33));
  EXPECT_EQ(second->ready.front().queued.id, "00000000-0000-4000-8000-000000000033");
}

TEST_F(Queue, AMissingQueueIsEmptyAndEnqueuedFilesComeBack) {
  auto none = pending(ws);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->ready.empty());
  const boundary::Activation entry{boundary::Entry{"Call Sam", std::nullopt}};
  ASSERT_TRUE(enqueue(ws, entry).has_value());
  auto pass = pending(ws);
  ASSERT_EQ(pass->ready.size(), 1u);
  EXPECT_EQ(pass->ready[0].queued.activation, entry);
  EXPECT_THAT(pass->ready[0].file.filename().string(), HasSubstr(pass->ready[0].queued.id));
}

TEST_F(Queue, SizeLimitIsStrict) {
  std::string fits = focus_file(1);
  // Trailing spaces are allowed after the entry, so padding changes only the size. This file ends
  // up one byte under max_queue_file_bytes and passes; the next has exactly that many bytes and is
  // refused.
  fits.append(max_queue_file_bytes - 1 - fits.size(), ' ');
  put(name(1), fits);
  put(name(2), fits + " ");
  auto pass = pending(ws);
  ASSERT_TRUE(pass.has_value());
  ASSERT_EQ(pass->ready.size(), 1u);
  EXPECT_EQ(pass->ready[0].file.filename(), name(1));
  ASSERT_EQ(pass->refused.size(), 1u);
  EXPECT_EQ(pass->refused[0].message, "A task-entry file is too large. It has been kept for recovery.");
}

// A file that can never pass is reported, not allowed to hold back the files
// after it, and kept: set aside, it is moved beside the queue.
TEST_F(Queue, PermanentFailuresAreSetAsideAndTheRestDelivered) {
  put(name(1), focus_file(1));
  put(name(2), R"({"id":"00000000-0000-4000-8000-000000000002","activation":{"kind":"focus"},"extra":1})");
  put(name(3), R"({"id":"00000000-0000-4000-8000-000000000003","activation":{"kind":"add","text":"\u0001"}})");
  fs::create_directory(queue / name(4));
  // The target does not exist, yet the message must be the one for an unsafe file, not the one for
  // a failed read.
  fs::create_symlink(dir / "target.json", queue / name(5));
  put(name(6), focus_file(6));
  put(name(7), focus_file(7));
  ::chmod((queue / name(7)).c_str(), 0);
  const bool root = ::geteuid() == 0;  // root reads any file

  auto pass = pending(ws);
  ASSERT_TRUE(pass.has_value()) << pass.error();
  std::vector<std::string> ready;
  for (const auto& p : pass->ready) ready.push_back(p.file.filename().string());
  std::vector<std::string> expected_ready = {name(1), name(6)};
  if (root) expected_ready.push_back(name(7));
  EXPECT_EQ(ready, expected_ready);

  std::vector<std::pair<std::string, std::string>> refused;
  for (const auto& r : pass->refused) refused.emplace_back(r.file.filename().string(), r.message);
  std::vector<std::pair<std::string, std::string>> expected_refused = {
      {name(2), "A task-entry file is invalid. It has been kept for recovery."},
      {name(3), "Enter task text of at most 16,384 bytes, without control characters."},
      {name(4), "The task-entry queue contains an unsafe file. It has not been opened."},
      {name(5), "The task-entry queue contains an unsafe file. It has not been opened."},
  };
  if (!root) expected_refused.emplace_back(name(7), "A task-entry file could not be read.");
  EXPECT_EQ(refused, expected_refused);

  std::ostringstream log;
  for (const auto& r : pass->refused) {
    auto moved = set_aside(ws, r, log);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(moved->parent_path(), dir / "ws.rejected");
  }
  EXPECT_THAT(log.str(), HasSubstr("Orvel: A task-entry file is invalid. It has been kept for recovery. It was moved to " +
                                   (dir / "ws.rejected" / name(2)).string() + ".\n"));
  // symlink_status looks at the entry itself. With status, the link would be followed to its
  // absent target and would not be seen as a link.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "ws.rejected" / name(4))));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "ws.rejected" / name(5))));

  auto next = pending(ws);
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->refused.empty());
  // The ready files were not delivered, so they come back; only the refused ones have left the
  // queue.
  EXPECT_EQ(next->ready.size(), expected_ready.size());
}

TEST_F(Queue, SettingAsideNeverReplacesAnEarlierFile) {
  std::ostringstream log;
  // An unfinished object is refused in both rounds. The first move frees the name in the queue, so
  // the second round meets a same.json already in ws.rejected, and .1 is added after the whole
  // name.
  for (int round = 0; round < 2; ++round) {
    auto file = put("same.json", "{");
    auto pass = pending(ws);
    ASSERT_EQ(pass->refused.size(), 1u);
    ASSERT_TRUE(set_aside(ws, pass->refused[0], log).has_value());
  }
  EXPECT_EQ(names_in(dir / "ws.rejected"), (std::vector<std::string>{"same.json", "same.json.1"}));
}

// Files left in place because their delivery failed for now come back, in
// the same order, on the next pass; a queue that cannot be read this time
// answers one sentence and keeps everything.
TEST_F(Queue, TransientFailuresKeepEveryFileForTheNextPass) {
  put(name(1), focus_file(1));
  put(name(2), focus_file(2));
  auto first = pending(ws);
  ASSERT_EQ(first->ready.size(), 2u);
  auto again = pending(ws);
  ASSERT_EQ(again->ready.size(), 2u);
  EXPECT_EQ(again->ready[0].file, first->ready[0].file);

  ::chmod(queue.c_str(), 0770);
  // An unsuitable queue folder gives an error, not an empty pass; a caller that saw an empty pass
  // would think that no work was waiting.
  EXPECT_EQ(pending(ws).error(),
            "Use an application data directory owned by this account, without group or public write access.");
  ::chmod(queue.c_str(), 0700);
  EXPECT_EQ(names_in(queue).size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "ws.rejected"));
  EXPECT_EQ(pending(ws)->ready.size(), 2u);
}

}  // namespace
}  // namespace orvel::instance
