/*
 * Checks how the shortcut preference is located, parsed, loaded and saved, using real files in the
 * fixture's folder. Parsing is tested on bare strings first; loading then adds the size limit, the
 * chord check and the refusal of special files. Saving is tested by reading the bytes back, and
 * again with renames or flushes made to fail. Results come in layers: the outer one tells success
 * from an error sentence, the inner one tells a chord from no shortcut.
 */
#include "shortcut/internal/preferences.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shortcut/messages.h"
#include "shortcut/tests/faults.h"
#include "shortcut/tests/support.h"
#include "base/internal/state_syscalls.h"

namespace orvel::shortcuts {
namespace {

namespace fs = std::filesystem;

using testing::put;
using testing::slurp;

class PreferenceFile : public testing::Folder {
 protected:
  // The base comes first, since path_ is built from its dir_.
  void SetUp() override {
    Folder::SetUp();
    path_ = dir_ / "workspace.quick-add.json";
  }
  // The real system calls go back before the base cleans up, so a test that stops early cannot
  // leave its faults to the clean-up or to the next test.
  void TearDown() override {
    state::internal::exchange_syscalls_for_testing(state::internal::real_syscalls());
    Folder::TearDown();
  }
  fs::path path_;
};

TEST(PreferencePath, ReplacesTheWorkspaceExtension) {
  // Only the last extension is replaced, so a.b.json keeps its a.b, and a name without an
  // extension just gains the suffix.
  EXPECT_EQ(preference_path("/d/workspace.json"), fs::path("/d/workspace.quick-add.json"));
  EXPECT_EQ(preference_path("/d/workspace"), fs::path("/d/workspace.quick-add.json"));
  EXPECT_EQ(preference_path("/d/a.b.json"), fs::path("/d/a.b.quick-add.json"));
}

TEST(PreferenceRecord, ReadsOnlyTheOneStrictForm) {
  // A null and a missing key both mean no shortcut, and whitespace around the record is allowed.
  const std::vector<std::pair<std::string, std::optional<std::string>>> valid = {
      {R"({"shortcut":"Control+Alt+KeyK"})", "Control+Alt+KeyK"},
      {R"({"shortcut":null})", std::nullopt},
      {"{}", std::nullopt},
      {" {\"shortcut\" : \"x\"}\r\n\t ", "x"},  // the chord is checked later
  };
  for (const auto& [bytes, text] : valid) {
    SCOPED_TRACE(bytes);
    auto read = read_preference(bytes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, text);
  }
  // Refused are extra and repeated keys, values of other types, anything after the record, other
  // top-level values, empty input and a byte that is not valid UTF-8. All of them give the same
  // sentence.
  for (std::string bytes : {R"({"shortcut":null,"extra":1})", R"({"shortcut":null,"shortcut":null})",
                            R"({"shortcut":5})", R"({"shortcut":["Control+KeyK"]})", R"({"shortcut":null} x)",
                            R"({"shortcut":null}{})", "null", R"(["Control+KeyK"])", "", "{\"shortcut\":\"\xff\"}"}) {
    SCOPED_TRACE(bytes);
    auto read = read_preference(bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), messages::preference_invalid);
  }
}

TEST_F(PreferenceFile, LoadRefusesBadFilesAndLeavesThemAlone) {
  // The null record is 17 bytes long, so 4080 spaces bring it to 4097, one over the limit.
  // Trailing spaces are valid, so only the size can be the cause. The last two are sound records
  // whose chords fail.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {std::string(R"({"shortcut":null})") + std::string(4097 - 17, ' '), messages::preference_too_large},
      {R"({"shortcut":null,"x":true})", messages::preference_invalid},
      {R"({"shortcut":"Control+F25"})", messages::chord_key},
      {R"({"shortcut":"KeyK"})", messages::chord_incomplete},
  };
  for (const auto& [bytes, sentence] : cases) {
    SCOPED_TRACE(sentence);
    put(path_, bytes);
    auto loaded = load(path_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), sentence);
    EXPECT_EQ(slurp(path_), bytes);
  }
  // Exactly 4096 bytes is still read.
  put(path_, std::string(R"({"shortcut":null})") + std::string(4096 - 17, ' '));
  EXPECT_TRUE(load(path_));
}

TEST_F(PreferenceFile, LoadTellsMissingFromUnavailableAndUnreadable) {
  // A missing file is no error: the load succeeds and holds no chord.
  auto missing = load(path_);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // With a plain file where a folder should be, the path cannot be reached at all, which must not
  // pass for a missing preference.
  put(dir_ / "plain", "x");
  auto unavailable = load(dir_ / "plain" / "workspace.quick-add.json");
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), messages::preference_unavailable);

  fs::create_directory(path_);
  auto unreadable = load(path_);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), messages::preference_unreadable);
}

// A FIFO must not stall start-up, and a link is not followed to a file
// someone else chose; each is refused and left where it is.
TEST_F(PreferenceFile, LoadRefusesFifosAndLinksWithoutWaiting) {
  put(dir_ / "elsewhere.json", R"({"shortcut":"Control+Alt+KeyK"})");
  // The files are made by functions because all cases share one path. An ASSERT inside a lambda
  // leaves only that lambda, not the test.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }},
      {"a link to a valid file", [&] { fs::create_symlink(dir_ / "elsewhere.json", path_); }},
      {"a link to a FIFO", [&] {
         ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
         fs::create_symlink(dir_ / "fifo", path_);
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    // Removing a link takes away the link and not its target, so elsewhere.json is still there for
    // the next case.
    fs::remove(path_);
    fs::remove(dir_ / "fifo");
    make();
    // symlink_status looks at the link itself, so a link that had been replaced by its target
    // would show up in the last check.
    const auto type = fs::symlink_status(path_).type();
    // Opening a FIFO for reading can block until a writer comes, so load runs on its own thread
    // where a stall can be noticed. The future's destructor waits for that thread, so a stuck one
    // must be released before the test can fail.
    auto loading = std::async(std::launch::async, [&] { return load(path_); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Give the blocked open a writer so the thread can end, then fail.
      for (const fs::path& fifo : {path_, dir_ / "fifo"}) {
        // A non-blocking open for writing succeeds only if a reader is there; otherwise it fails
        // at once, so this cannot get stuck as well.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
      loading.wait();
      FAIL() << "load waited on the file";
    }
    auto loaded = loading.get();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "The quick-entry shortcut preference could not be read.");
    EXPECT_EQ(fs::symlink_status(path_).type(), type);
  }
}

TEST_F(PreferenceFile, SaveWritesTheCompactRecordThatLoadReads) {
  auto chord = Chord::parse("Alt+Control+KeyK");
  ASSERT_TRUE(save(path_, *chord));
  EXPECT_EQ(slurp(path_), R"({"shortcut":"Control+Alt+KeyK"})");
  auto loaded = load(path_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, *chord);
  // Only the owner may read and write the file, so the mode is exactly 0600.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(save(path_, std::nullopt));
  EXPECT_EQ(slurp(path_), R"({"shortcut":null})");
}

TEST_F(PreferenceFile, AFailedWriteKeepsThePreviousFile) {
  auto old_chord = Chord::parse("Control+KeyJ");
  ASSERT_TRUE(save(path_, *old_chord));
  const std::string before = slurp(path_);

  // Held in an optional so that the fault can be armed a second time below.
  std::optional<testing::FailingRenames> faults(std::in_place, 1);
  auto saved = save(path_, Chord::parse("Control+KeyK").value());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not replace the quick-entry shortcut: ")) << saved.error();
  // The rename never landed, so there was nothing to restore and the sentence about a failed
  // restore must be absent.
  EXPECT_EQ(saved.error().find(messages::restore_failed), std::string::npos);
  EXPECT_EQ(slurp(path_), before);

  // A first save that fails leaves no file behind.
  fs::remove(path_);
  faults.emplace(1);
  ASSERT_FALSE(save(path_, old_chord.value()));
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(PreferenceFile, AFailedRestoreReportsBothSentences) {
  ASSERT_TRUE(save(path_, Chord::parse("Control+KeyJ").value()));
  // The new bytes land but the folder flush fails; the restore then fails
  // before it lands, so the file keeps the new bytes.
  testing::FailingFlushes faults(1);  // the file's own flush comes first
  auto saved = save(path_, Chord::parse("Control+KeyK").value());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not flush the data folder: ")) << saved.error();
  // The error is one string of three parts: why the save failed, that the restore failed too, and
  // why. The offset of the middle part is used to check the text right behind it.
  auto joined = saved.error().find(messages::restore_failed);
  ASSERT_NE(joined, std::string::npos) << saved.error();
  EXPECT_TRUE(saved.error().substr(joined + messages::restore_failed.size()).starts_with("Could not save the quick-entry shortcut: "))
      << saved.error();
}

}  // namespace
}  // namespace orvel::shortcuts
