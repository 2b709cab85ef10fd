// What the server keeps: nothing of a refused request, secrets only as
// hashes in private files, every accepted change through concurrent syncs
// and through a crash.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "list/tests/list_test_support.h"
#include "server/storage.h"
#include "server/tests/client.h"
#include "base/fail.h"

namespace orvel::loopback {
namespace {

// The tests put this id in the request path and send list_testing::new_list() as the body. The
// server refuses a document whose own id differs from the path, so the two must name the same
// list.
const std::string kList = std::string(list_testing::kListId);

// Joins the raw bytes of each entry directly in the folder, without descending into subfolders, so
// one search covers the database and whatever files lie beside it.
std::string everything_in(const std::filesystem::path& folder) {
  std::string bytes;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    bytes += text.str();
  }
  return bytes;
}

// The order matters: RefusedRequestsStoreNothing takes element 1 as the content type for bodies
// that are not JSON.
std::vector<std::string> auth(const std::string& token) {
  return {"Authorization: Bearer " + token, "Content-Type: application/octet-stream"};
}

// Uses EXPECT, since ASSERT cannot return from a function with a result. A body that does not load
// gives an empty document, so the caller's own holds_task checks then fail too instead of reading
// a missing value.
document::Document downloaded(const net::Client& http, const std::string& token) {
  auto answer = send(http, {"GET", url("/api/lists/" + kList + "/document"), auth(token), {}, 5s});
  EXPECT_EQ(answer.status, 200);
  auto doc = document::Document::load(
      std::span(reinterpret_cast<const std::uint8_t*>(answer.body->data()), answer.body->size()));
  EXPECT_TRUE(doc) << doc.error();
  return doc ? std::move(*doc) : document::Document();
}

// A task is a key of the CRDT's root map, so its presence there is the whole check; the task's
// fields are not compared.
bool holds_task(const document::Document& doc, const std::string& id) {
  return doc.crdt().get(crdt::kRoot, id).has_value();
}

// Account B owns the only list while account A sends the faulty requests. Afterwards A's account
// answer and the server's set of lists must be what they were before.
TEST(Storage, RefusedRequestsStoreNothing) {
  Loopback server;
  auto http = std::move(*net::Client::make({}));
  std::string token = connect(server, *http, "A");
  std::string other = connect(server, *http, "B", "other@example.com");
  document::Document list = list_testing::new_list();
  ASSERT_EQ(send(*http, {"PUT", url("/api/lists/" + kList), auth(other), list_bytes(list), 5s}).status, 200);
  // Taken after both accounts and B's list exist, so a difference at the end can only come from
  // the refused requests.
  auto before = send(*http, {"GET", url("/api/account"), {"Authorization: Bearer " + token}, {}, 5s}).body;

  // A well-formed document with its own id, 7a1c..., later sent to the path of 8a1c.... It is
  // refused for the mismatch and not for bad bytes, which the "junk" case covers.
  document::Document elsewhere;
  ASSERT_TRUE(elsewhere.initialise_list("7a1c1f1e-2d3b-4c5a-9e8f-0a1b2c3d4e5f", "Elsewhere"));
  std::string json = "Content-Type: application/json";
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  // The two size cases go one byte over their limit: (2 << 20) + 1 is 2097153 bytes, and 65537 is
  // 64 * 1024 + 1. Each status is exact, so a request refused for another reason than the named
  // one usually shows up here.
  const Case cases[] = {
      {"malformed JSON", "POST", "/api/account/preferences", "{\"anonymousStats\":", 400},
      {"JSON that is no object", "POST", "/api/account/preferences", "[true]", 400},
      {"a wrong type", "POST", "/api/account/preferences", R"({"anonymousStats":"yes"})", 400},
      {"a key repeated", "POST", "/api/account/preferences", R"({"anonymousStats":true,"anonymousStats":true})", 400},
      {"a device name of the wrong type", "POST", "/api/connect", R"({"deviceName":7})", 400},
      {"a share of another account's list", "POST", "/api/account/shares",
       R"({"listId":")" + kList + R"(","email":"x@example.com"})", 403},
      {"a share of an unknown list", "POST", "/api/account/shares",
       R"({"listId":"8a1c1f1e-2d3b-4c5a-9e8f-0a1b2c3d4e5f","email":"x@example.com"})", 404},
      {"another account's list synced", "POST", "/api/lists/" + kList + "/sync", list_bytes(list), 403},
      {"another account's list registered", "PUT", "/api/lists/" + kList, list_bytes(list), 409},
      {"a document of another list", "PUT", "/api/lists/8a1c1f1e-2d3b-4c5a-9e8f-0a1b2c3d4e5f", list_bytes(elsewhere), 400},
      {"bytes that are no document", "PUT", "/api/lists/8a1c1f1e-2d3b-4c5a-9e8f-0a1b2c3d4e5f", "junk", 400},
      {"a document over 2 MiB", "PUT", "/api/lists/8a1c1f1e-2d3b-4c5a-9e8f-0a1b2c3d4e5f", std::string((2 << 20) + 1, 'x'), 413},
      {"a JSON body over 64 KiB", "POST", "/api/account/preferences", std::string(65537, ' '), 413},
      {"an unknown usage event", "POST", "/api/statistics/events", R"({"event":"Opened_app"})", 400},
      {"an unknown poll", "POST", "/api/connect/8a1c1f1e-2d3b-4c5a-9e8f-0a1b2c3d4e5f/poll", R"({"secret":"x"})", 404},
      {"an unknown path", "GET", "/api/nothing", "", 404},
      {"a known path with another method", "PATCH", "/api/account", "", 405},
  };
  for (const auto& c : cases) {
    // The first character of the body picks the content type: "{" or "[" goes as JSON, everything
    // else as octet-stream, including the empty bodies and the one made of spaces.
    std::vector<std::string> headers = {"Authorization: Bearer " + token,
                                        c.body.starts_with("{") || c.body.starts_with("[") ? json : auth(token)[1]};
    EXPECT_EQ(send(*http, {c.method, url(c.path), headers, c.body, 5s}).status, c.status) << c.what;
  }
  EXPECT_EQ(send(*http, {"GET", url("/api/account"), {"Authorization: Bearer " + token}, {}, 5s}).body, before);
  // Only B's list may exist. An entry for 8a1c... would mean that one of the refused PUT requests
  // had registered it.
  EXPECT_EQ(server.control("GET", "/test/lists"), json::Value::array({kList}));
  EXPECT_EQ(holds_task(downloaded(*http, other), "anything"), false);
}

// Walks through connecting, pairing and sharing to collect each secret handed out, then searches
// the data folder for them once the server object is gone.
TEST(Storage, SecretsAreKeptOnlyAsHashesInPrivateFiles) {
  TemporaryFolder data("secrets");
  std::vector<std::string> secrets;
  {
    // Lives only in this inner block, while the folder and the collected secrets are declared
    // outside it, so the files are read after this server has ended.
    Loopback server({"--data", data.string()});
    auto http = std::move(*net::Client::make({}));
    auto started = json::parse(*send(*http, json_post("/api/connect", {{"deviceName", "A"}})).body);
    secrets.push_back((*started)["secret"]);
    std::string link = (*started)["approvalUrl"];
    // The code follows the first "=" of the link. If the link had none, find would give npos, npos
    // + 1 wraps to 0 and the whole link would be kept, which the length check at the end catches.
    secrets.push_back(link.substr(link.find('=') + 1));
    server.approve();
    auto path = "/api/connect/" + (*started)["id"].get<std::string>() + "/poll";
    auto first = json::parse(*send(*http, json_post(path, {{"secret", (*started)["secret"]}})).body);
    // A poll repeated after approval hands out a new token and ends the old one.
    auto again = json::parse(*send(*http, json_post(path, {{"secret", (*started)["secret"]}})).body);
    ASSERT_EQ((*again)["deviceId"], (*first)["deviceId"]);
    std::string token = (*again)["token"];
    EXPECT_EQ(send(*http, {"GET", url("/api/account"), {"Authorization: Bearer " + std::string((*first)["token"])}, {}, 5s}).status, 401);
    EXPECT_EQ(send(*http, {"GET", url("/api/account"), {"Authorization: Bearer " + token}, {}, 5s}).status, 200);
    // The replaced token is collected as well: it no longer opens the account, but it must not be
    // readable in the files either.
    secrets.push_back((*first)["token"]);
    secrets.push_back(token);
    auto profile = json::parse(*send(*http, {"GET", url("/api/account"), {"Authorization: Bearer " + token}, {}, 5s}).body);
    auto pairing = json::parse(*send(*http, json_post("/api/account/device-pairings", {{"accountId", (*profile)["accountId"]}}, token)).body);
    std::string pair_link = (*pairing)["pairingUrl"];
    // A pairing link carries its code directly after "#", with no name and "=" before it, so the
    // cut differs from the other links.
    secrets.push_back(pair_link.substr(pair_link.find('#') + 1));
    secrets.push_back((*pairing)["approvalCode"]);
    document::Document list = list_testing::new_list();
    ASSERT_EQ(send(*http, {"PUT", url("/api/lists/" + kList), auth(token), list_bytes(list), 5s}).status, 200);
    auto share = json::parse(*send(*http, json_post("/api/account/shares", {{"listId", kList}, {"email", "f@example.com"}}, token)).body);
    std::string invitation = (*share)["invitationUrl"];
    secrets.push_back(invitation.substr(invitation.find('=') + 1));
  }
  struct stat folder{};
  ASSERT_EQ(::stat(data.string().c_str(), &folder), 0);
  // The mask drops the file type bits that st_mode also holds and leaves the permissions: 0700
  // lets the owner alone enter the folder.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
    struct stat file{};
    ASSERT_EQ(::stat(entry.path().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u) << entry.path();
  }
  std::string stored = everything_in(data.path());
  // An address the server does store in the clear must be found, or the searches below would also
  // pass on an empty folder or the wrong one.
  EXPECT_NE(stored.find("person@example.com"), std::string::npos) << "the database is where we looked";
  for (const auto& secret : secrets) {
    // Guards the search itself: a secret cut wrongly from its link would never be found and would
    // pass unnoticed, while an empty one would be found in any text.
    ASSERT_EQ(secret.size(), 43u);
    EXPECT_EQ(stored.find(secret), std::string::npos) << "a secret stored in the clear";
  }
}

// Eight devices of one account add tasks to one list and sync at once,
// each from its own copy; every task reaches the server and every device.
TEST(Storage, ConcurrentSyncsConvergeWithoutLosingAChange) {
  Loopback server;
  auto http = std::move(*net::Client::make({}));
  std::vector<std::string> tokens;
  // No address is given, so all eight connections belong to the same account, each with its own
  // token.
  for (int i = 0; i < 8; ++i) tokens.push_back(connect(server, *http, "D" + std::to_string(i)));
  document::Document first = list_testing::new_list();
  ASSERT_EQ(send(*http, {"PUT", url("/api/lists/" + kList), auth(tokens[0]), list_bytes(first), 5s}).status, 200);
  constexpr int kRounds = 4;
  // The threads count their failures here and the test's own thread checks the sum after the
  // joins, since an ASSERT inside a thread would leave only that thread's function.
  std::atomic<int> refused = 0;
  std::vector<std::thread> devices;
  for (int d = 0; d < 8; ++d)
    devices.emplace_back([&, d] {
      auto client = std::move(*net::Client::make({}));
      document::Document mine = downloaded(*client, tokens[d]);
      for (int round = 0; round < kRounds; ++round) {
        // Device and round make each id unique, from d0r0 to d7r3, so the 8 * 4 = 32 tasks never
        // overwrite each other and a missing one is a lost change.
        std::string id = "d" + std::to_string(d) + "r" + std::to_string(round);
        if (!list_testing::add_task(mine, id, list_testing::draft("Task " + id))) ++refused;
        auto answer = send(*client, {"POST", url("/api/lists/" + kList + "/sync"), auth(tokens[d]), list_bytes(mine), 10s});
        // The status is checked first, so an error body is never merged. Merging the answer gives
        // this copy what the server sent back before the next round adds to it.
        if (answer.status != 200 || !mine.merge(std::span(reinterpret_cast<const std::uint8_t*>(answer.body->data()),
                                                          answer.body->size())))
          ++refused;
      }
    });
  for (auto& device : devices) device.join();
  EXPECT_EQ(refused, 0);
  document::Document stored = downloaded(*http, tokens[0]);
  for (int d = 0; d < 8; ++d)
    for (int round = 0; round < kRounds; ++round)
      EXPECT_TRUE(holds_task(stored, "d" + std::to_string(d) + "r" + std::to_string(round)));
}

// Requests that arrive together share one commit; a refused one among them
// takes back its own writes and no one else's.
TEST(Storage, RequestsSharingACommitKeepOnlyTheirOwnWrites) {
  TemporaryFolder folder("batched");
  auto storage = server::open_sqlite(folder.string());
  ASSERT_TRUE(storage) << storage.error();
  auto made = (*storage)->transact([](server::Transaction& tx) -> Result<void> {
    if (auto done = tx.run("CREATE TABLE marks (n INTEGER NOT NULL)"); !done) return pass(done);
    return {};
  });
  ASSERT_TRUE(made) << made.error();
  // Each thread writes its own range, n = t * 25 + i, so the values 0 to 399 occur once each. For
  // example t = 2 and i = 3 give 53.
  constexpr int kThreads = 16, kEach = 25;
  std::vector<std::vector<int>> kept(kThreads);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::int64_t n = t * kEach + i;
        auto done = (*storage)->transact([&](server::Transaction& tx) -> Result<void> {
          if (auto inserted = tx.run("INSERT INTO marks (n) VALUES (?)", {n}); !inserted)
            return pass(inserted);
          // Refuses after the insert has run, so there is a write to take back. 54 is refused and
          // must leave no row; 53 is kept.
          if (n % 3 == 0) return std::unexpected(std::string("refused"));
          return {};
        });
        // Success and refusal must be opposites. For n = 54 a success makes both sides true and
        // counts as wrong, as does a failure for n = 53, where both are false.
        if (done.has_value() == (n % 3 == 0)) ++wrong;
        // Needs no lock: the outer vector has its full size before the threads start, and each
        // thread touches only its own element.
        if (done) kept[t].push_back(static_cast<int>(n));
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0) << "each request gets its own outcome";
  // Built from what each caller was told, so the comparison shows that the reported outcomes and
  // the stored rows agree. Sorting matches the ORDER BY of the query.
  std::vector<int> expected;
  for (const auto& some : kept) expected.insert(expected.end(), some.begin(), some.end());
  std::sort(expected.begin(), expected.end());
  std::vector<int> stored;
  ASSERT_TRUE((*storage)->transact([&](server::Transaction& tx) -> Result<void> {
    auto rows = tx.run("SELECT n FROM marks ORDER BY n");
    if (!rows) return pass(rows);
    for (const auto& row : *rows) stored.push_back(static_cast<int>(row.integer(0)));
    return {};
  }));
  // The multiples of 3 from 0 to 399 number 134, which leaves 266. The fixed count also catches a
  // run in which callers were wrongly refused and their rows are missing alike.
  EXPECT_EQ(stored.size(), 266u) << "400 requests, 134 of them refused";
  EXPECT_EQ(stored, expected);
}

// Refusals join a batch as kept requests do, so a steady stream of them
// cannot keep the first kept request of a batch from its commit. A second
// connection, looking from inside each refusal, sees when that commit lands.
TEST(Storage, AKeptRequestCommitsWhileRefusalsKeepComing) {
  TemporaryFolder folder("refusals");
  auto storage = server::open_sqlite(folder.string());
  ASSERT_TRUE(storage) << storage.error();
  ASSERT_TRUE((*storage)->transact([](server::Transaction& tx) -> Result<void> {
    if (auto done = tx.run("CREATE TABLE marks (n INTEGER NOT NULL)"); !done) return pass(done);
    return {};
  }));
  sqlite3* raw = nullptr;
  // A separate connection sees only committed rows, whereas a query through the storage would see
  // the open transaction's own writes.
  ASSERT_EQ(sqlite3_open_v2((folder.path() / "orvel.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> outside(raw, sqlite3_close);
  // Refused rows are taken back, so a count above zero means the kept row is committed. A query
  // that fails to give a row counts as not seen, and finalize accepts the null statement left by a
  // failed prepare.
  auto committed = [&] {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(outside.get(), "SELECT count(*) FROM marks", -1, &statement, nullptr);
    bool seen = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
    sqlite3_finalize(statement);
    return seen;
  };

  // Steps run one at a time under the storage's lock, so these need no more.
  bool kept_ran = false, seen = false;
  int unseen = 0;  // refusals after the kept request's step, before its commit was visible
  auto refuse = [&](server::Transaction& tx) -> Result<void> {
    // Counts only between the kept step and the first sight of its row. If ten refusals find no
    // row and the eleventh does, unseen stays at 10 and the short circuit ends the queries.
    if (kept_ran && !seen && !(seen = committed())) ++unseen;
    if (auto inserted = tx.run("INSERT INTO marks (n) VALUES (0)"); !inserted)
      return pass(inserted);
    return std::unexpected(std::string("refused"));
  };
  // Enough refusers that one is nearly always waiting; far more refusals
  // than a batch holds before they give up.
  constexpr int kRefusers = 8, kGiveUp = 5000;
  std::atomic<bool> stop = false;
  // Shared by all refusers, with two uses: the wait below lets the kept request start once 100
  // refusals have begun, and kGiveUp ends the stream even if that request never returns before
  // then.
  std::atomic<int> started = 0;
  std::vector<std::thread> refusers;
  for (int t = 0; t < kRefusers; ++t)
    refusers.emplace_back([&] {
      while (!stop && started++ < kGiveUp) (void)(*storage)->transact(refuse);
    });
  while (started < 100) std::this_thread::yield();
  auto kept = (*storage)->transact([&](server::Transaction& tx) -> Result<void> {
    // Set inside the step, under the storage's lock, so the next refusal to run already sees it.
    kept_ran = true;
    if (auto inserted = tx.run("INSERT INTO marks (n) VALUES (1)"); !inserted)
      return pass(inserted);
    return {};
  });
  stop = true;
  for (auto& thread : refusers) thread.join();
  // Comes after the joins on purpose: a failing ASSERT leaves the test, and destroying a thread
  // that is still joinable would terminate the process.
  ASSERT_TRUE(kept) << kept.error();
  // A commit held up until the refusals gave up would leave unseen in the thousands, near kGiveUp,
  // so the bound separates the two cases clearly.
  EXPECT_LT(unseen, 64) << "the kept request's commit waited on the refusals behind it";
  std::vector<std::int64_t> stored;
  ASSERT_TRUE((*storage)->transact([&](server::Transaction& tx) -> Result<void> {
    auto rows = tx.run("SELECT n FROM marks");
    if (!rows) return pass(rows);
    for (const auto& row : *rows) stored.push_back(row.integer(0));
    return {};
  }));
  EXPECT_EQ(stored, std::vector<std::int64_t>{1}) << "the kept row alone, none of the refused ones";
}

// The server is killed while three devices sync; after a restart every
// change it acknowledged is there, and a device whose sync was cut syncs
// again and converges.
TEST(Storage, AKilledServerKeepsEveryAcknowledgedChange) {
  TemporaryFolder data("killed");
  std::vector<std::string> same_store = {"--data", data.string()};
  std::vector<std::string> tokens;
  // The copies and the acknowledged ids are declared outside the block, so they outlive the killed
  // server and can be compared with the restarted one.
  std::vector<document::Document> copies(3);
  std::vector<std::vector<std::string>> acknowledged(3);
  {
    Loopback server(std::getenv("ORVEL_TEST_POSTGRES") ? std::vector<std::string>{} : same_store);
    // When the server names a database of its own, the restart must open that one; otherwise it
    // reopens the data folder.
    if (!server.database().empty()) same_store = {"--database", server.database()};
    auto http = std::move(*net::Client::make({}));
    for (int i = 0; i < 3; ++i) tokens.push_back(connect(server, *http, "K" + std::to_string(i)));
    copies[0] = list_testing::new_list();
    ASSERT_EQ(send(*http, {"PUT", url("/api/lists/" + kList), auth(tokens[0]), list_bytes(copies[0]), 5s}).status, 200);
    copies[1] = downloaded(*http, tokens[1]);
    copies[2] = downloaded(*http, tokens[2]);
    std::atomic<bool> stop = false;
    std::vector<std::thread> devices;
    for (int d = 0; d < 3; ++d)
      devices.emplace_back([&, d] {
        auto client = std::move(*net::Client::make({}));
        for (int n = 0; !stop; ++n) {
          std::string id = "k" + std::to_string(d) + "n" + std::to_string(n);
          if (!list_testing::add_task(copies[d], id, list_testing::draft("Task " + id))) return;
          // The short timeout lets a device caught in the middle of a request finish soon after
          // the kill, so the joins do not hang.
          auto answer = send(*client, {"POST", url("/api/lists/" + kList + "/sync"), auth(tokens[d]), list_bytes(copies[d]), 2s});
          if (answer.status != 200) return;
          // Recorded only after a 200. A task whose sync was cut stays in copies[d] alone, and the
          // server may or may not have stored it.
          acknowledged[d].push_back(id);
        }
      });
    std::this_thread::sleep_for(700ms);
    // SIGKILL cannot be handled, so the server gets no chance to write anything on its way out.
    // The stop flag is set afterwards, so that the devices are still syncing when the signal
    // lands.
    server.stop(SIGKILL);
    stop = true;
    for (auto& device : devices) device.join();
  }
  Loopback server(same_store);
  auto http = std::move(*net::Client::make({}));
  document::Document stored = downloaded(*http, tokens[0]);
  for (int d = 0; d < 3; ++d) {
    // Without at least one acknowledged task per device, the loop below would have nothing to
    // check and would pass.
    EXPECT_FALSE(acknowledged[d].empty()) << "device " << d << " synced before the crash";
    for (const auto& id : acknowledged[d]) EXPECT_TRUE(holds_task(stored, id)) << id;
  }
  // Each device syncs again: the server then holds all that any device wrote.
  for (int d = 0; d < 3; ++d)
    ASSERT_EQ(send(*http, {"POST", url("/api/lists/" + kList + "/sync"), auth(tokens[d]), list_bytes(copies[d]), 5s}).status, 200);
  stored = downloaded(*http, tokens[0]);
  // The keys include tasks whose sync was never acknowledged; after the repeated syncs those must
  // be on the server too.
  for (const auto& key : copies[2].crdt().keys(crdt::kRoot)) EXPECT_TRUE(holds_task(stored, key)) << key;
  for (const auto& key : copies[0].crdt().keys(crdt::kRoot)) EXPECT_TRUE(holds_task(stored, key)) << key;
}

}  // namespace
}  // namespace orvel::loopback
