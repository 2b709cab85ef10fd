/*
 * Runs the check, download and restore jobs against a local test server and a scratch folder, and
 * judges them by the sentence they end with, the files they leave and the requests they made. Most
 * tests set a route, run one job in the calling thread through `run`, and compare. Two kinds of
 * case use `launch` instead, where messages, stopping or a full channel matter. A complete
 * download ends here in `install_manually`, so that sentence marks success as long as the archive
 * is in the folder.
 */
#include "update/jobs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "update/messages.h"
#include "update/tests/loopback.h"

namespace orvel::updates {
namespace {

using testing::Reply;
using testing::Scratch;
using testing::Server;
using testing::Entry;

// 100'003 bytes in all. Dropping one character or adding one gives the 100'002 and 100'004 byte
// bodies of the failure cases.
const std::string kContent = std::string(100'000, 'z') + "end";
const std::string kName = "orvel-0.2.2-linux-x86_64.tar.gz";
const std::string kArchiveRoute = std::string(kArchivePath) + kName;

// Length and digest are computed from the content, so the candidate fits whatever the server sends
// from the same text. The version is dereferenced unchecked and must be valid.
Candidate candidate(std::string_view content = kContent, std::string name = kName, std::string version = "0.2.2") {
  return Candidate{std::move(name), *Version::parse(version), content.size(), testing::sha256(content)};
}

// Folds success and failure into one string so that a table can hold either. "outcome" is a marker
// of these tests, not a sentence shown to the person.
std::string sentence(const JobResult& result) { return result ? "outcome" : result.error(); }

JobResult run(const Job& job, const Scratch& scratch) {
  return perform(job, scratch.folder(), {}, [](std::uint64_t) {});
}

TEST(Check, FetchesAndSelectsTheSignedManifest) {
  Server server;
  server.route(std::string(kManifestPath), Reply{200, {}, testing::manifest({testing::archive(kName, "0.2.2", kContent)})});
  Scratch scratch;
  auto checked = run(Job::check(), scratch);
  ASSERT_TRUE(checked) << checked.error();
  const auto& selection = std::get<Checked>(*checked).selection;
  ASSERT_TRUE(std::holds_alternative<Newer>(selection));
  // `same_archive` compares name, length and digest, and leaves the version out.
  EXPECT_TRUE(std::get<Newer>(selection).candidate.same_archive(candidate()));

  auto requests = server.requests();
  // An assertion, not an expectation: the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  // The path is spelled out so that a changed `kManifestPath` is noticed; the route above would
  // simply follow the constant.
  EXPECT_TRUE(requests[0].starts_with("GET /downloads/updates.json HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: Orvel/0.2.1\r\n"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << requests[0];
}

TEST(Check, RefusesAnswersThatAreNotTheManifest) {
  const std::string good = testing::manifest({Entry{"a"}});
  std::string flipped = good;
  {
    // One byte of the decoded payload flipped, re-encoded under the old signature.
    auto envelope = *json::parse(good);
    auto payload = *decode_base64url(envelope["payload"].get<std::string>());
    // Changing one bit keeps the length, so the payload still decodes and fits its limit. Only the
    // signature check can refuse it.
    payload[payload.size() / 2] ^= 1;
    envelope["payload"] = testing::base64url(payload);
    flipped = json::dump(envelope);
  }
  struct Case {
    const char* what;
    Reply reply;
    std::string expected;
  };
  // In `Reply`, a fourth field of false leaves the body's length unannounced and a fifth of true
  // makes the server stall. 2097153 is `kMaxDocument` + 1, so both size cases exceed the limit by
  // a single byte.
  std::vector<Case> cases = {
      {"a redirect", Reply{302, {"Location: https://127.0.0.1:" + std::to_string(ORVEL_TEST_PORT) + "/elsewhere"}, ""},
       std::string(messages::not_download)},
      {"not found", Reply{404, {}, "missing"},
       "The update server has no release information for Orvel at the moment. Try again later."},
      {"gzip", Reply{200, {"Content-Encoding: gzip"}, good}, std::string(messages::encoding)},
      {"identity in capitals", Reply{200, {"Content-Encoding: Identity"}, good}, std::string(messages::encoding)},
      {"identity", Reply{200, {"Content-Encoding: identity"}, good}, "outcome"},
      {"a flipped payload byte", Reply{200, {}, flipped}, std::string(messages::signature_unverified)},
      {"announced too large", Reply{200, {"Content-Length: 2097153"}, "x", false}, std::string(messages::metadata_too_large)},
      {"streamed too large", Reply{200, {}, std::string(kMaxDocument + 1, ' '), false},
       std::string(messages::metadata_too_large)},
      {"a stalled server", Reply{200, {}, good, true, true}, std::string(messages::metadata_interrupted)},
  };
  for (const auto& c : cases) {
    Server server;
    server.route(std::string(kManifestPath), c.reply);
    // The redirect's target holds a good manifest. A job that followed it would end in "outcome"
    // and make a second request, and both expectations would fail.
    server.route("/elsewhere", Reply{200, {}, good});
    Scratch scratch;
    EXPECT_EQ(sentence(run(Job::check(), scratch)), c.expected) << c.what;
    EXPECT_EQ(server.requests().size(), 1u) << c.what << ": only the manifest is asked for";
  }
}

TEST(Check, ReportsAServerThatNeverAnswers) {
  Server server;
  server.hang_up();
  Scratch scratch;
  // The server is reached but gives no answer, which must read differently from the unreachable
  // server in the next test.
  EXPECT_EQ(sentence(run(Job::check(), scratch)), messages::metadata_download);
}

// No server at all is not a failed preparation: the person reads that the
// server is out of reach, for the check and for the download.
TEST(Check, TellsAnUnreachableServerApart) {
  Server server;
  server.drop_everything();
  Scratch scratch;
  const std::string unreachable =
      "Orvel could not reach the update server. Check your internet connection, then try again.";
  EXPECT_EQ(sentence(run(Job::check(), scratch)), unreachable);
  EXPECT_EQ(sentence(run(Job::download(candidate()), scratch)), unreachable);
}

TEST(Download, KeepsOnlyTheVerifiedArchive) {
  Server server;
  server.route(kArchiveRoute, Reply{200, {}, kContent});
  Scratch scratch;
  EXPECT_EQ(sentence(run(Job::download(candidate()), scratch)), messages::install_manually);
  const std::string kept = candidate().filename();
  // The exact list also proves that no temporary file remains beside the archive.
  EXPECT_EQ(scratch.names(), std::vector<std::string>{kept});
  struct stat info;
  ASSERT_EQ(::stat((scratch.folder() / kept).c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits, including set-user-id and sticky,
  // so nothing beyond owner read and write may be set.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, static_cast<off_t>(kContent.size()));
  ASSERT_EQ(::stat(scratch.folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(Download, LeavesNothingBehindOnFailure) {
  std::string wrong = kContent;
  // Same length, one byte different: the length checks pass and only the digest can tell.
  wrong[10] = 'y';
  struct Case {
    const char* what;
    Reply reply;
    std::string_view expected;
  };
  // The same extra byte gives two sentences. Unannounced, it is found while the body arrives
  // (`exceeds`); announced as 100'004 against the signed 100'003, it is `server_length`.
  std::vector<Case> cases = {
      {"one byte longer", Reply{200, {}, kContent + "!", false}, messages::exceeds},
      {"one byte shorter", Reply{200, {}, kContent.substr(1), false}, messages::mismatch},
      {"a wrong hash", Reply{200, {}, wrong}, messages::mismatch},
      {"a wrong announced length", Reply{200, {}, kContent + "!"}, messages::server_length},
      {"gzip", Reply{200, {"Content-Encoding: gzip"}, kContent}, messages::encoding},
      {"a redirect", Reply{302, {"Location: /downloads/other"}, ""}, messages::not_download},
      {"not found", Reply{404, {}, "missing"},
       "The update server no longer offers this release's download. Check for updates again."},
      {"a stalled server", Reply{200, {}, kContent, true, true}, messages::download_interrupted},
  };
  for (const auto& c : cases) {
    Server server;
    server.route(kArchiveRoute, c.reply);
    Scratch scratch;
    EXPECT_EQ(sentence(run(Job::download(candidate()), scratch)), c.expected) << c.what;
    // An empty folder means that neither the temporary file nor a final one survived the failure.
    EXPECT_EQ(scratch.names(), std::vector<std::string>{}) << c.what;
  }
}

TEST(Download, AcceptsAnArchiveWithoutAnnouncedLength) {
  Server server;
  // Without an announced length the job has only the received bytes to compare with the signed
  // length and digest.
  server.route(kArchiveRoute, Reply{200, {}, kContent, false});
  Scratch scratch;
  EXPECT_EQ(sentence(run(Job::download(candidate()), scratch)), messages::install_manually);
  EXPECT_EQ(scratch.names(), std::vector<std::string>{candidate().filename()});
}

TEST(Download, ReusesAVerifiedArchiveAndRemovesOlderOnes) {
  Scratch scratch;
  const std::string older_content = "the older release";
  // Its version equals that of the later archive; name and content differ, so the two are kept
  // under different file names.
  const Candidate older = candidate(older_content, "orvel-0.2.2.tar.gz", "0.2.2");
  {
    Server server;
    server.route(std::string(kArchivePath) + older.name, Reply{200, {}, older_content});
    // Asserted because the next two blocks need this file in the folder.
    ASSERT_EQ(sentence(run(Job::download(older), scratch)), messages::install_manually);
  }
  {
    // Kept and whole: not fetched again.
    Server server;
    // This server has no routes, so success can come only from the kept file.
    EXPECT_EQ(sentence(run(Job::download(older), scratch)), messages::install_manually);
    EXPECT_EQ(server.requests().size(), 0u);
  }
  {
    // Kept but damaged: fetched again and replaced.
    testing::write_file(scratch.folder() / older.filename(), "the olden release");
    Server server;
    server.route(std::string(kArchivePath) + older.name, Reply{200, {}, older_content});
    EXPECT_EQ(sentence(run(Job::download(older), scratch)), messages::install_manually);
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // The cleanup that removes the older archive must leave the saved record alone, whatever it
  // contains.
  testing::write_file(scratch.folder() / "verified.json", "{}");
  Server server;
  server.route(kArchiveRoute, Reply{200, {}, kContent});
  EXPECT_EQ(sentence(run(Job::download(candidate()), scratch)), messages::install_manually);
  // The list is sorted: a file name starting with a hexadecimal digit comes before
  // "verified.json".
  EXPECT_EQ(scratch.names(), (std::vector<std::string>{candidate().filename(), "verified.json"}));
}

TEST(Download, ReportsProgressAndStopsWithoutAWord) {
  Scratch scratch;
  {
    Server server;
    server.route(kArchiveRoute, Reply{200, {}, kContent, true, false, 8, std::chrono::milliseconds(100)});
    testing::Inbox inbox;
    // The number 7 marks this job's messages; the inbox is asked for the result under the same
    // number.
    auto thread = launch(Job::download(candidate()), scratch.folder(), inbox.sender(), 7);
    ASSERT_TRUE(thread);
    EXPECT_EQ(sentence(std::get<JobResult>(inbox.result(7).body)), messages::install_manually);
    std::uint64_t last = 0;
    int progress = 0;
    for (const auto& m : inbox.messages()) {
      if (const auto* p = std::get_if<Progress>(&m.body)) {
        // Strictly greater, starting from 0: a report of nothing received or a repeated count
        // would fail.
        EXPECT_GT(p->bytes, last);
        EXPECT_LE(p->bytes, kContent.size());
        last = p->bytes;
        ++progress;
      }
    }
    EXPECT_GE(progress, 1);
  }
  // Otherwise the second job would reuse the kept archive and never create the temporary file this
  // half waits for.
  std::filesystem::remove(scratch.folder() / candidate().filename());
  Server server;
  server.route(kArchiveRoute, Reply{200, {}, kContent, true, true});
  testing::Inbox inbox;
  auto thread = launch(Job::download(candidate()), scratch.folder(), inbox.sender(), 8);
  ASSERT_TRUE(thread);
  // Wait until the temporary file exists, then drop the job.
  for (int i = 0; i < 500 && scratch.names().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop gives up after 500 waits of 10 ms, about five seconds. This assertion then stops the
  // test before the first name is read from an empty list.
  ASSERT_EQ(scratch.names().size(), 1u);
  EXPECT_TRUE(scratch.names()[0].starts_with(".tmp"));
  // The server has stalled, so the stop must be requested before the join; the join alone would
  // wait for the download to give up by itself.
  thread->request_stop();
  thread->join();
  EXPECT_EQ(scratch.names(), std::vector<std::string>{});
  // A stopped job sends neither progress nor a result, so the receiver cannot mistake it for a
  // failure.
  EXPECT_TRUE(inbox.messages().empty());
}

// A download's file is locked while it is written; a job that starts
// removes every temporary file nobody holds, as a killed job leaves one.
TEST(Download, ItsFileIsLockedAndAStaleOneIsSweptWhenAJobStarts) {
  Scratch scratch;
  std::filesystem::create_directories(scratch.folder());
  // Kept alive to the end of the test, because its lock is what protects the file from the sweep
  // below.
  auto live = Download::create(scratch.folder(), 10);
  ASSERT_TRUE(live);
  auto names = scratch.names();
  ASSERT_EQ(names.size(), 1u);
  const std::string held = names[0];
  {
    // A `flock` lock belongs to the open file, not to the process. Opening the file a second time
    // therefore meets the lock even from within this same test.
    int fd = ::open((scratch.folder() / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // `LOCK_NB` makes the call fail at once; without it the test would wait for its own lock.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the file being written is locked";
    ::close(fd);
  }
  // Only the first name is swept: ".tmp" followed by exactly six letters or digits. The others
  // have five, seven, no such start, or a hyphen among the six.
  for (const char* name : {".tmpAb3xY9", ".tmpShort", ".tmpAb3xY9z", "notes.tmp", ".tmp-ab123"})
    testing::write_file(scratch.folder() / name, "left by a killed job");
  EXPECT_EQ(sentence(run(Job::restore(), scratch)), "outcome");
  std::vector<std::string> left = {".tmp-ab123", ".tmpAb3xY9z", ".tmpShort", held, "notes.tmp"};
  // The held file's name is not known beforehand, so the expected list is sorted at run time.
  std::ranges::sort(left);
  EXPECT_EQ(scratch.names(), left);
}

// The folder on a file system of its own, too small for the archive and
// its margin: the download is refused before anything is asked.
TEST(Download, RefusesAnArchiveThatWouldFillTheDisk) {
  Server server;
  // The archive is on offer, so a job that overlooked the lack of space would succeed and be
  // noticed.
  server.route(kArchiveRoute, Reply{200, {}, kContent});
  Scratch scratch;
  std::string outcome;
  bool mounted = false;
  int why = 0;
  // A mount namespace of this thread alone, so the small disk is nobody else's.
  std::thread([&] {
    // `unshare` moves only the calling thread into a new mount namespace. Marking all mounts
    // private comes next, so that the small disk mounted last does not spread back to the rest of
    // the system.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", scratch.root.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0) {
      // `errno` is separate for each thread, so it has to be copied out before this one ends.
      why = errno;
      return;
    }
    mounted = true;
    outcome = sentence(run(Job::download(candidate()), scratch));
  }).join();
  // Skipping has to wait for the join: `GTEST_SKIP` returns from the function it stands in, which
  // inside the lambda would end only the thread.
  if (!mounted) GTEST_SKIP() << "no mount namespace here: " << std::strerror(why);
  // The 100'003 bytes would fit in 64 MiB many times over, so it is the margin that causes the
  // refusal.
  EXPECT_EQ(outcome, "There is not enough free disk space for the update. Free some space, then choose Prepare update again.");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(Job, RetriesItsResultWhileTheChannelIsFull) {
  Scratch scratch;
  testing::Inbox inbox;
  inbox.fill(3);
  auto thread = launch(Job::restore(), scratch.folder(), inbox.sender(), 1);
  ASSERT_TRUE(thread);
  EXPECT_TRUE(std::get<JobResult>(inbox.result(1).body));
  // The three refusals set up by `fill` were all used up, and the result still arrived on a later
  // attempt.
  EXPECT_EQ(inbox.refused(), 3);
}

TEST(Restore, VerifiesTheSavedRecordAndArchive) {
  const Candidate kept = candidate();
  const std::string record = testing::manifest({testing::archive(kName, "0.2.2", kContent)});
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> prepare;
    std::string expected;
  };
  auto write = [](std::string name, std::string bytes) {
    // Captures copies, since the strings passed to `write` are gone by the time a case is
    // prepared.
    return [=](const std::filesystem::path& folder) { testing::write_file(folder / name, bytes); };
  };
  auto both = [](auto a, auto b) {
    return [=](const std::filesystem::path& folder) { a(folder); b(folder); };
  };
  // The cases follow a restore from the outside in: the record's file type, its envelope, then the
  // archive's presence, length and digest. The changed archive replaces one byte, so it keeps its
  // 100'003 bytes and only the digest differs.
  std::vector<Case> cases = {
      {"nothing saved", [](const std::filesystem::path&) {}, "outcome"},
      {"a link", [&](const std::filesystem::path& folder) {
         testing::write_file(folder / "elsewhere.json", record);
         // The link leads to a valid record, so the refusal can only be due to the link itself.
         std::filesystem::create_symlink(folder / "elsewhere.json", folder / "verified.json");
       }, std::string(messages::file_link)},
      {"a folder", [](const std::filesystem::path& folder) { std::filesystem::create_directory(folder / "verified.json"); },
       std::string(messages::file_link)},
      {"a record of the current release", write("verified.json", testing::manifest({Entry{"a", json::Value("0.2.1")}})),
       "outcome"},
      {"a record without signature", write("verified.json", "{}"), std::string(messages::envelope_invalid)},
      {"a record whose archive is missing", write("verified.json", record), std::string(messages::file_unavailable)},
      {"a verified archive", both(write("verified.json", record), write(kept.filename(), kContent)),
       std::string(messages::install_manually)},
      {"a shorter archive", both(write("verified.json", record), write(kept.filename(), kContent.substr(1))),
       std::string(messages::staged_length)},
      {"a changed archive", both(write("verified.json", record), write(kept.filename(), "x" + kContent.substr(1))),
       std::string(messages::staged_mismatch)},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    // The folder has to exist before `prepare` writes into it.
    std::filesystem::create_directories(scratch.folder());
    c.prepare(scratch.folder());
    EXPECT_EQ(sentence(run(Job::restore(), scratch)), c.expected) << c.what;
  }
}

// Once the running version is the newest ever verified, the person has
// installed it: the launch job removes the kept archives.
TEST(Restore, RemovesTheKeptArchivesOnceTheirReleaseRuns) {
  struct Case {
    const char* verified;
    // The running version is 0.2.1. A verified 0.2.2 is still to be installed and its archive
    // stays; 0.2.1+other compares equal to 0.2.1 and 0.2.0 is below it, so there the archive goes.
    bool kept;
  } cases[] = {{"0.2.2", true}, {"0.2.1", false}, {"0.2.1+other", false}, {"0.2.0", false}};
  for (const auto& c : cases) {
    Scratch scratch;
    std::filesystem::create_directories(scratch.folder());
    testing::write_file(scratch.folder() / candidate().filename(), kContent);
    EXPECT_EQ(sentence(run(Job::restore(*Version::parse(c.verified)), scratch)), "outcome") << c.verified;
    EXPECT_EQ(scratch.names().size(), c.kept ? 1u : 0u) << c.verified;
  }
  Scratch scratch;
  std::filesystem::create_directories(scratch.folder());
  testing::write_file(scratch.folder() / candidate().filename(), kContent);
  // No verified version is passed here, which must not be taken for an old one.
  EXPECT_EQ(sentence(run(Job::restore(), scratch)), "outcome");
  EXPECT_EQ(scratch.names().size(), 1u) << "nothing verified yet: the archive stays";
}

TEST(Folder, IsPrivateAndCanonical) {
  Scratch scratch;
  auto made = managed_directory(scratch.root / "a" / ".." / "a" / "workspace.updates");
  ASSERT_TRUE(made) << made.error();
  // The root is made canonical for the comparison, as the scratch path may itself run through a
  // link; the "a/.." detour must be gone.
  EXPECT_EQ(*made, std::filesystem::canonical(scratch.root) / "a" / "workspace.updates");

  // The mode is set by a separate `chmod`, because the umask would take bits away from one given
  // at creation.
  std::filesystem::create_directory(scratch.root / "open");
  ::chmod((scratch.root / "open").c_str(), 0777);
  EXPECT_EQ(testing::error_of(managed_directory(scratch.root / "open")), messages::directory_owner);
  std::filesystem::create_directory_symlink(scratch.root / "a", scratch.root / "link");
  EXPECT_EQ(testing::error_of(managed_directory(scratch.root / "link")), messages::directory_link);
}

TEST(DownloadFile, RefusesLengthsOutsideTheSignedRange) {
  Scratch scratch;
  std::filesystem::create_directories(scratch.folder());
  // The values just outside both ends of the range, 1 to `kMaxArchiveBytes`, that `select` also
  // demands of a signed entry.
  EXPECT_EQ(testing::error_of(Download::create(scratch.folder(), 0)), messages::length_invalid);
  EXPECT_EQ(testing::error_of(Download::create(scratch.folder(), kMaxArchiveBytes + 1)), messages::length_invalid);
  auto download = Download::create(scratch.folder(), 3);
  ASSERT_TRUE(download);
  // Four bytes against a signed length of three. The piece is refused whole, so the count below
  // stays at 0 and not at 3.
  EXPECT_EQ(testing::error_of(download->append(std::span<const char>("abcd", 4))), messages::exceeds);
  EXPECT_EQ(download->written(), 0u);
}

}  // namespace
}  // namespace orvel::updates
