// The entry point: size bound, path resolution, the order in which the
// request families are tried, and workspace commands in transactions.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/hub.h"
#include "runtime/messages.h"
#include "runtime/tests/support.h"
#include "base/state.h"
#include "base/tests/folder_faults.h"
#include "base/fail.h"

namespace orvel::runtime {
namespace {

using testing_support::kNow;
using testing_support::read_file;
using testing_support::RuntimeTest;
namespace fs = std::filesystem;

constexpr std::size_t kLimit = 1048576;

// A workspace request padded with spaces to exactly `size` bytes.
std::string padded(std::string request, std::size_t size) {
  request.append(size - request.size(), ' ');
  return request;
}

using Execute = RuntimeTest;
using namespace std::chrono_literals;

TEST_F(Execute, ARequestOverOneMebibyteTouchesNothing) {
  const fs::path deep = dir / "not" / "made" / "workspace.json";
  auto answer = execute(deep, padded(R"({"op":"snapshot"})", kLimit + 1), kNow);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The request is too large.");
  EXPECT_FALSE(fs::exists(dir / "not"));

  auto exact = execute(deep, padded(R"({"op":"snapshot"})", kLimit), kNow);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_TRUE(exact->contains("lists"));
  EXPECT_TRUE(fs::exists(deep)) << "the first launch is saved";
}

TEST_F(Execute, PathsResolveToOneCanonicalFile) {
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::create_directory_symlink(dir, dir / "up");
  struct Case {
    fs::path given;
    std::string resolved;  // empty: fails with `sentence`
    std::string sentence;
  } cases[] = {
      {dir / "real" / "w.json", (fs::canonical(dir) / "real" / "w.json").string(), ""},
      // The folder itself must be no link, as at the single-instance claim;
      // a link further up is resolved.
      {dir / "link" / "w.json", "", "The application directory must be a real directory, not a link."},
      {dir / "up" / "real" / "w.json", (fs::canonical(dir) / "real" / "w.json").string(), ""},
      {dir / "link" / ".." / "real" / "w.json", (fs::canonical(dir) / "real" / "w.json").string(), ""},
      {dir / "new" / "deeper" / "w.json", (fs::canonical(dir) / "new" / "deeper" / "w.json").string(), ""},
      {"/", "", "Choose a workspace file, not a directory."},
      {dir / "real" / "..", "", "Choose a workspace file, not a directory."},
      {"", "", "Choose a workspace file, not a directory."},
  };
  for (const auto& c : cases) {
    auto resolved = resolve(c.given);
    if (c.resolved.empty()) {
      ASSERT_FALSE(resolved) << c.given;
      EXPECT_EQ(resolved.error(), c.sentence) << c.given;
    } else {
      ASSERT_TRUE(resolved) << c.given << ": " << resolved.error();
      EXPECT_EQ(resolved->string(), c.resolved) << c.given;
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));

  // A file in the way of the folder.
  testing_support::write_file(dir / "plain", "x");
  auto blocked = resolve(dir / "plain" / "w.json");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "The application directory must be a real directory, not a link.");

  // One hub for both spellings.
  auto a = hub(*resolve(dir / "real" / "w.json"));
  auto b = hub(*resolve(dir / "up" / "real" / "w.json"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
}

TEST_F(Execute, ABareFileNameResolvesInTheCurrentFolder) {
  fs::path before = fs::current_path();
  fs::current_path(dir);
  auto resolved = resolve("workspace.json");
  fs::current_path(before);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, fs::canonical(dir) / "workspace.json");
}

TEST_F(Execute, FamiliesAreTriedInOrder) {
  struct Case {
    std::string request;
    std::string sentence;  // empty: answers a value
  } cases[] = {
      // A native op ignores the cursor a page may add; a malformed native
      // request is never reported as such.
      {R"({"cursor":{"x":1},"op":"runtime_stop"})", ""},
      {R"({"op":"native_state"})", ""},
      {R"({"op":"native_state","notification_exclusions":[]})", ""},
      {R"({"op":"native_state","extra":1})", "The app sent an invalid command."},
      {R"({"op":"wait_change","after_revision":0})", "The app sent an invalid command."},
      {R"({"op":"wait_change","after_revision":-1,"timeout_ms":5})", "The app sent an invalid command."},
      {R"({"op":"wait_change","after_revision":0,"timeout_ms":1.5})", "The app sent an invalid command."},
      {R"({"op":"wait_change","after_revision":0,"timeout_ms":0})",
       "The update wait must be between 1 and 25,000 milliseconds."},
      {R"({"op":"wait_change","after_revision":0,"timeout_ms":25001})",
       "The update wait must be between 1 and 25,000 milliseconds."},
      {R"({"op":"native_state","op":"native_state"})", "The app sent an invalid command."},
      {R"({"op":"notification","list_id":"x","reminder":{},"action":"complete"})", "The app sent an invalid command."},
      {R"({"op":"voice_transcript","text":"hi","elapsed_ms":1,"timezone":"Mars/Base"})",
       "Choose a recognised IANA timezone."},
      {R"({"op":"voice_transcript","text":"hi","elapsed_ms":1,"timezone":"europe/london"})",
       "Choose a recognised IANA timezone."},
      // The usage and account families read their own commands.
      {R"({"op":"usage_event","event":"Opened_app"})", "The app sent an invalid statistics command."},
      {R"({"op":"account_"})", "The app sent an invalid account command."},
      {R"({"op":"mcp_anything"})", "The app sent an invalid account command."},
      {R"({"op":"accountconnect"})", "The app sent an invalid command."},
      {R"({"op":"mcp"})", "The app sent an invalid command."},
      {R"({"op":"create_list","name":"Home","colour":"#0f936a"})", ""},
      // The last "op" names the family, whose reader refuses the repeat; a
      // key repeated anywhere in a native request makes it none.
      {R"({"op":"snapshot","op":"account_status"})", "The app sent an invalid account command."},
      {R"({"op":"feedback","report":{"a":1,"a":2}})", "The app sent an invalid command."},
      {R"({"op":"transfer_anything","text":""})", "The app sent an invalid command."},
      // Only the workspace commands have ever let a byte order mark pass.
      {"\xEF\xBB\xBF{\"op\":\"create_list\",\"name\":\"Work\",\"colour\":\"#0f936a\"}", ""},
      {"\xEF\xBB\xBF{\"op\":\"native_state\"}", "The app sent an invalid command."},
      {R"([1,2])", "The app sent an invalid command."},
      {R"(not json)", "The app sent an invalid command."},
  };
  for (const auto& c : cases) {
    // A request the strict reader takes answers the same when handed over
    // already parsed, as the worker hands the page's requests.
    std::vector<Result<json::Value>> answers = {run(c.request)};
    if (auto value = json::parse(c.request)) answers.push_back(execute_parsed(path, *value, kNow));
    for (const auto& answer : answers) {
      if (c.sentence.empty()) {
        EXPECT_TRUE(answer) << c.request << ": " << answer.error();
      } else {
        ASSERT_FALSE(answer) << c.request;
        EXPECT_EQ(answer.error(), c.sentence) << c.request;
      }
    }
  }
}

TEST_F(Execute, WaitChangeAcceptsItsLongestWait) {
  // The counter differs from the given revision, so no wait happens.
  auto answer = run(R"({"op":"wait_change","after_revision":99,"timeout_ms":25000})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE((*answer)["runtimeRevision"].is_number_unsigned());
}

TEST_F(Execute, VoiceTriggerFollowsTheSavedSettings) {
  const std::string hear = R"({"op":"voice_transcript","text":"remind me to buy milk","elapsed_ms":10})";
  EXPECT_EQ(ok(hear), json::Value({{"text", nullptr}})) << "no trigger before the first reset";
  ok(R"({"op":"preferences","voice":{"enabled":true,"trigger":"Remind me to","pause_ms":1800,"voice_threshold":0.01}})");
  EXPECT_EQ(ok(hear), json::Value({{"text", nullptr}})) << "the reset installs it";
  EXPECT_EQ(ok(R"({"op":"voice_reset"})"), json::Value({{"text", nullptr}}));
  EXPECT_EQ(ok(hear), json::Value({{"text", "buy milk"}}));
  // Armed by the phrase alone, completed by the next transcript.
  EXPECT_EQ(ok(R"({"op":"voice_transcript","text":"remind me to","elapsed_ms":100,"timezone":null})"),
            json::Value({{"text", nullptr}}));
  EXPECT_EQ(ok(R"({"op":"voice_transcript","text":"call mum","elapsed_ms":200,"timezone":"Europe/Paris"})"),
            json::Value({{"text", "call mum"}}));
  ok(R"({"op":"preferences","voice":{"enabled":false,"trigger":"Remind me to","pause_ms":1800,"voice_threshold":0.01}})");
  ok(R"({"op":"voice_reset"})");
  EXPECT_EQ(ok(hear), json::Value({{"text", nullptr}})) << "disabled dictation empties the slot";
}

TEST_F(Execute, SupervisorStartsOnceAndEveryStopMovesTheGeneration) {
  ok(R"({"op":"snapshot"})");
  auto h = *hub(*resolve(path));
  EXPECT_EQ(h->generation.load(), 0u);
  ok(R"({"op":"runtime_start"})");
  ok(R"({"op":"runtime_start"})");
  EXPECT_EQ(h->generation.load(), 1u);
  EXPECT_TRUE(h->active.load());
  std::uint64_t signals = h->revision();
  ok(R"({"op":"runtime_stop"})");
  EXPECT_FALSE(h->active.load());
  EXPECT_EQ(h->generation.load(), 2u);
  EXPECT_GT(h->revision(), signals) << "a stop signals the hub";
  ok(R"({"op":"runtime_stop"})");
  EXPECT_EQ(h->generation.load(), 3u) << "a stop with no supervisor still counts";
  ok(R"({"op":"runtime_start"})");
  EXPECT_EQ(h->generation.load(), 4u);
  EXPECT_TRUE(h->active.load());
}

// A start without an account: the supervisor's first sync records the
// account's status, which is no change of the native state the desktop's
// change listener waits on from the start's revision.
TEST_F(Execute, TheFirstSyncAfterAStartWakesNoChangeListener) {
  ok(R"({"op":"snapshot"})");
  auto h = *hub(*resolve(path));
  auto started = ok(R"({"op":"runtime_start"})");
  const std::uint64_t revision = started["runtimeRevision"].get<std::uint64_t>();
  for (auto end = std::chrono::steady_clock::now() + 10s;; std::this_thread::sleep_for(5ms)) {
    std::lock_guard lock(h->status_mutex);
    if (h->statuses.contains(std::string(kAccountStatus))) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the supervisor recorded no status";
  }
  auto waited = ok(R"({"op":"wait_change","after_revision":)" + std::to_string(revision) + R"(,"timeout_ms":300})");
  EXPECT_EQ(waited["runtimeRevision"].get<std::uint64_t>(), revision) << "the listener was woken";
  ok(R"({"op":"runtime_stop"})");
}

TEST_F(Execute, ChangesAreSavedAndAFailedCommandLeavesTheFileAlone) {
  auto first = ok(R"({"op":"snapshot"})");
  auto saved_first = read_file(path);
  ASSERT_TRUE(saved_first) << "the first launch is saved";
  std::uint64_t revision = saved().revision;

  ok(R"({"op":"snapshot"})");
  EXPECT_EQ(read_file(path), saved_first) << "a request that changes nothing writes nothing";

  ok(R"({"op":"create_list","name":"Home","colour":"#0f936a"})");
  EXPECT_EQ(saved().revision, revision + 1);
  ASSERT_EQ(saved().lists.size(), 2u);

  auto before = read_file(path);
  EXPECT_EQ(fails(R"({"op":"create_list","name":"","colour":"#0f936a"})").empty(), false);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(fails(R"({"op":"update_list","list_id":"00000000-0000-4000-8000-000000000000","name":"X"})"),
            "This list no longer exists.");
  EXPECT_EQ(read_file(path), before);
}

// A zone and an entry run together end as the same two requests run one
// after the other end; when one of them fails, neither is kept, where one
// after the other would have kept what came before the failure.
TEST_F(Execute, RequestsRunTogetherEndAsTheyEndOneByOne) {
  ok(R"({"op":"snapshot"})");
  const std::string start = read_file(path).value_or("");
  const std::string zone = saved().timezone;
  const std::uint64_t revision = saved().revision;
  const std::string other = zone == "Asia/Tokyo" ? "America/New_York" : "Asia/Tokyo";
  auto entry = [](std::string_view extra) {
    return std::string(R"({"op":"entry","request_id":"6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b",)") +
           std::string(extra) + R"("text":"Buy milk tomorrow at 9am","answer":"revision"})";
  };
  auto timezone = [](std::string_view name) {
    return R"({"op":"timezone","answer":"revision","timezone":")" + std::string(name) + R"("})";
  };
  // The file and what a snapshot shows of it, without what differs by the
  // device a document was last changed on (its changes' actor and heads).
  auto outcome = [](const fs::path& file) {
    auto saved = json::parse(read_file(file).value_or(""));
    EXPECT_TRUE(saved) << saved.error();
    if (!saved) return json::Value();
    for (auto& list : (*saved)["lists"]) list.erase("document");
    auto shown = execute(file, R"({"op":"snapshot"})", kNow);
    EXPECT_TRUE(shown) << shown.error();
    if (!shown) return json::Value();
    shown->erase("cursor");
    return json::Value{{"file", std::move(*saved)}, {"snapshot", std::move(*shown)}};
  };
  struct Case {
    std::string name;
    std::vector<std::string> requests;
    std::string failure;  // empty: both succeed
  };
  const Case cases[] = {
      {"the zone the file holds", {timezone(zone), entry("")}, ""},
      {"another zone", {timezone(other), entry("")}, ""},
      {"an entry into no list",
       {timezone(other), entry(R"("list_id":"00000000-0000-4000-8000-000000000000",)")},
       "This list no longer exists."},
      {"an unknown zone", {timezone("Mars/Olympus"), entry("")}, "Choose a recognised IANA timezone."},
      {"a request of another family", {timezone(other), R"({"op":"runtime_stop"})"}, "The app sent an invalid command."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path together = dir / ("together-" + std::to_string(n) + ".json");
    const fs::path apart = dir / ("apart-" + std::to_string(n++) + ".json");
    testing_support::write_file(together, start);
    testing_support::write_file(apart, start);
    ::chmod(together.c_str(), 0600);
    ::chmod(apart.c_str(), 0600);

    auto answers = execute_together(together, c.requests, kNow);
    if (!c.failure.empty()) {
      ASSERT_FALSE(answers);
      EXPECT_EQ(answers.error(), c.failure);
      EXPECT_EQ(read_file(together), start) << "nothing is kept";
      continue;
    }
    ASSERT_TRUE(answers) << answers.error();
    ASSERT_EQ(answers->size(), 2u);
    EXPECT_EQ((*answers)[0], (json::Value{{"revision", revision + 1}}));
    EXPECT_EQ((*answers)[1], (json::Value{{"revision", revision + 2}}));
    for (const auto& request : c.requests) ASSERT_TRUE(execute(apart, request, kNow));
    EXPECT_EQ(outcome(together), outcome(apart));

    auto snapshot = execute(together, R"({"op":"snapshot"})", kNow);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ((*snapshot)["revision"], revision + 2);
    const std::string& now_zone = c.name == "another zone" ? other : zone;
    EXPECT_EQ((*snapshot)["timezone"], now_zone);
    const json::Value* milk = nullptr;
    for (const auto& task : (*snapshot)["tasks"])
      if (task["id"] == "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b") milk = &task;
    ASSERT_NE(milk, nullptr);
    EXPECT_EQ((*milk)["title"], "Buy milk");
    if (now_zone == "Asia/Tokyo") {
      EXPECT_EQ((*milk)["due"], 1767312000000) << "9am on 2 January in Tokyo";
    } else if (now_zone == "America/New_York") {
      EXPECT_EQ((*milk)["due"], 1767276000000) << "9am on 1 January in New York, where it is still 31 December";
    }
  }
}

// Every entry point keeps the folder rules of the program: the workspace's
// folder is made private, refused when others may write to it, and its lock
// file is never followed through a link.
TEST_F(Execute, TheWorkspaceFolderIsPrivateAndItsLockNeverALink) {
  fs::path made = dir / "new" / "deeper" / "w.json";
  ok(R"({"op":"snapshot"})");  // the fixture's own workspace
  auto answer = execute(made, R"({"op":"snapshot"})", kNow);
  ASSERT_TRUE(answer) << answer.error();
  for (const fs::path& folder : {dir / "new", dir / "new" / "deeper"}) {
    struct stat info{};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }

  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  auto open = execute(dir / "open" / "w.json", R"({"op":"snapshot"})", kNow);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), "Use an application data directory owned by this account, without group or public write access.");
  EXPECT_FALSE(fs::exists(dir / "open" / "w.json"));

  fs::create_directory(dir / "planted");
  testing_support::write_file(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "planted" / "w.json.lock");
  auto planted = execute(dir / "planted" / "w.json", R"({"op":"create_list","name":"A","colour":"#0f936a"})", kNow);
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error(), "The workspace lock is a link or not a regular file. It has not been opened.");
  EXPECT_EQ(read_file(dir / "target"), "keep");
  EXPECT_FALSE(fs::exists(dir / "planted" / "w.json"));
}

// A process holding the workspace lock delays every request, reads too, for
// a bounded time only; then the request answers and the holder keeps it.
TEST_F(Execute, AHeldWorkspaceLockIsWaitedOnForABoundedTime) {
  ok(R"({"op":"snapshot"})");
  auto before = read_file(path);
  auto patience = state::lock_patience();
  state::set_lock_patience(std::chrono::milliseconds(50));
  auto held = state::lock(path.string());
  ASSERT_TRUE(held) << held.error();
  for (std::string_view request : {R"({"op":"snapshot"})", R"({"op":"native_state"})",
                                   R"({"op":"create_list","name":"Waits","colour":"#0f936a"})"}) {
    EXPECT_EQ(fails(request), "Another Orvel process is using the workspace. Try again when it has finished.")
        << request;
  }
  state::set_lock_patience(patience);
  EXPECT_EQ(read_file(path), before);
}

// A folder that cannot be flushed (one the user may write but not read, or
// a file system without directory flushes) still holds the new file: the
// entry is saved, so it must answer as saved, once.
TEST_F(Execute, AnEntrySavedBeforeTheFolderFlushFailsAnswersAsSaved) {
  ok(R"({"op":"snapshot"})");
  Result<json::Value> answer, again;
  {
    state::testing::UnflushedFolders faults;
    answer = run(R"({"op":"entry","text":"Buy milk","request_id":"6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b","answer":"revision"})");
    again = run(R"({"op":"entry","text":"Buy milk","request_id":"6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b","answer":"revision"})");
  }
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(again) << again.error();
  auto text = json::dump(ok(R"({"op":"snapshot"})"));
  const std::string title = R"("title":"Buy milk")";
  auto first = text.find(title);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(title, first + 1), std::string::npos) << "saved once";
}

// A link as the workspace file stays a link; the file it names is saved.
TEST_F(Execute, AWorkspaceLinkIsSavedThroughAndStays) {
  fs::create_directory(dir / "elsewhere");
  fs::path real = dir / "elsewhere" / "workspace.json";
  fs::path link = dir / "linked.json";
  ASSERT_TRUE(execute(real, R"({"op":"snapshot"})", kNow));
  fs::create_symlink(real, link);
  auto changed = execute(link, R"({"op":"create_list","name":"Through","colour":"#0f936a"})", kNow);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(fs::is_symlink(link));
  auto again = execute(real, R"({"op":"snapshot"})", kNow);
  ASSERT_TRUE(again);
  EXPECT_NE(json::dump(*again).find("Through"), std::string::npos);
}

// A workspace whose second list cannot be opened: the requests that read
// that list report it with the sentence its load gave when every list was
// decoded at load, the others succeed, and the damaged list is saved as the
// file held it.
TEST_F(Execute, ADamagedListFailsOnlyTheRequestsThatReadIt) {
  ok(R"({"op":"create_list","name":"Home","colour":"#0f936a"})");
  ok(R"({"op":"create_list","name":"Work","colour":"#0f936a"})");
  const json::Value good = *json::parse(*read_file(path));
  const std::string work = good["lists"][0]["id"].get<std::string>();
  const std::string home = good["lists"][1]["id"].get<std::string>();
  const std::vector<std::pair<const char*, json::Value>> damages = {
      {"not Base64", "@@@@"},
      {"another list's document", good["lists"][0]["document"]},
  };
  auto rename = [](const std::string& id, bool revision_only) {
    json::Value request = {{"op", "update_list"}, {"list_id", id}, {"name", "Renamed"}};
    if (revision_only) request["answer"] = "revision";
    return json::dump(request);
  };
  struct Case {
    const char* name;
    std::string request;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"rename another list", rename(work, true), true},
      {"time zone", R"({"op":"timezone","timezone":"Europe/Paris","answer":"revision"})", true},
      {"rename the damaged list", rename(home, true), false},
      {"rename answering a snapshot", rename(work, false), false},
      {"snapshot", R"({"op":"snapshot"})", false},
      {"native state", R"({"op":"native_state"})", false},
      {"entry, which looks for its id in every list",
       R"({"op":"entry","text":"Buy milk","request_id":"6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b","answer":"revision"})",
       false},
  };
  int made = 0;
  for (const auto& [damage, document] : damages) {
    json::Value file = good;
    file["lists"][1]["document"] = document;
    json::Value older = file;
    older["version"] = 4;
    auto at_load = workspace::Workspace::load(json::dump(older));
    ASSERT_FALSE(at_load) << damage;
    for (const auto& c : cases) {
      path = dir / ("damaged-" + std::to_string(made++) + ".json");
      testing_support::write_file(path, json::dump(file));
      auto answer = run(c.request);
      const json::Value after = *json::parse(*read_file(path));
      EXPECT_EQ(after["lists"][1], file["lists"][1]) << damage << ", " << c.name;
      EXPECT_EQ(after["lists"][2], file["lists"][2]) << damage << ", " << c.name;
      if (!c.succeeds) {
        ASSERT_FALSE(answer) << damage << ", " << c.name;
        EXPECT_EQ(answer.error(), at_load.error()) << damage << ", " << c.name;
        EXPECT_EQ(after, file) << damage << ", " << c.name;
        continue;
      }
      ASSERT_TRUE(answer) << damage << ", " << c.name << ": " << answer.error();
      EXPECT_EQ(after["revision"], file["revision"].get<std::uint64_t>() + 1) << damage << ", " << c.name;
    }
  }
  // The rename reached the file.
  path = dir / "renamed.json";
  testing_support::write_file(path, json::dump(good));
  ok(rename(work, true));
  const workspace::Workspace renamed = saved();
  auto doc = renamed.lists[0].document();
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ((*(*doc)->list_metadata())->name, "Renamed");
}

}  // namespace
}  // namespace orvel::runtime
