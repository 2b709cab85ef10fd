// List documents against the reference implementation, run as a black box
// through tests/oracle/list_oracle.mjs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "list/list_document.h"
#include "list/tests/list_test_support.h"
#include "records/json.h"

namespace orvel::document {
namespace {

namespace fs = std::filesystem;
using list_testing::add_task;
using list_testing::draft;
using list_testing::kListId;
using list_testing::new_list;

// Gives each test a scratch folder and a way to run the reference script on files in it. Documents
// cross over as saved bytes: a test writes a file, names it in the script's arguments, then reads
// the output file or parses the printed JSON. Without node or the automerge module the tests are
// skipped, not failed.
class ListOracle : public ::testing::Test {
 protected:
  // Skipping here also keeps the test body from running. It happens before dir_ is set, so a
  // skipped test leaves no folder behind.
  void SetUp() override {
    if (!fs::exists(fs::path(ORVEL_ORACLE_DIR) / "node_modules" / "@automerge" / "automerge") ||
        std::system("node --version > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "the oracle needs node and tests/oracle/node_modules";
    }
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("orvel-list-oracle-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // dir_ is empty after a skip, and then there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void write(const std::string& name, const crdt::Bytes& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be read gives empty bytes and no error, so a missing output shows up in the
  // caller's later checks.
  crdt::Bytes read(const std::string& name) const { return testing::read_bytes(path(name)); }

  // Runs the oracle script; its standard output, or nullopt on failure.
  std::optional<std::string> oracle(const std::vector<std::string>& args) const {
    std::string command = "node '" + std::string(ORVEL_ORACLE_DIR) + "/list_oracle.mjs'";
    for (const auto& arg : args) {
      std::string quoted;
      // Arguments are wrapped in single quotes so the shell leaves the JSON's double quotes alone.
      // A single quote inside has to close the string, add an escaped quote and reopen it: it's
      // becomes 'it'\''s'.
      for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += " '" + quoted + "'";
    }
    // Captures standard output; the script's error output goes to the test's own.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // Waits for the script to end. A non-zero exit discards whatever was printed, so callers do
    // not parse partial output.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
  }

  // Returns the reference's view of the bytes as JSON. Under "root" and "series", each key the
  // tests read holds a list of values tagged by type, such as [{"str":"Milk"}]. Comparing with a
  // one-element list therefore also rules out a second, conflicting value. On failure the result
  // is a null value and the test is already marked failed.
  json::Value inspect(const crdt::Bytes& bytes) const {
    write("inspect.bin", bytes);
    auto out = oracle({"inspect", path("inspect.bin")});
    EXPECT_TRUE(out.has_value());
    return out ? json::Value::parse(*out) : json::Value();
  }

  // An oracle replica of `doc` with one change of the given ops applied.
  crdt::Bytes edited(const Document& doc, const std::string& ops) const {
    // doc itself is not touched: the script reads this copy and writes its result to out.bin. ops
    // must be a complete JSON array, because it is pasted into the request as it stands.
    write("in.bin", doc.save());
    auto out = oracle({"edit", path("in.bin"), path("out.bin"),
                       R"({"actor":"oracle-device","changes":[{"ops":)" + ops + "}]}"});
    EXPECT_TRUE(out.has_value()) << ops;
    return read("out.bin");
  }

  fs::path dir_;
};

TEST_F(ListOracle, ListLoadsWithItsMetadataAndOrder) {
  Document doc = new_list("Groceries");
  ASSERT_TRUE(doc.set_list_colour("#AbCdEf").has_value());
  ASSERT_TRUE(add_task(doc, "a1", draft("Milk")).has_value());
  ASSERT_TRUE(add_task(doc, "b2", draft("Bread")).has_value());
  ASSERT_TRUE(doc.set_task_order({"b2", "a1"}).has_value());
  const json::Value seen = inspect(doc.save());
  EXPECT_EQ(seen["root"]["_list:id"], json::Value::parse(R"([{"str":")" + std::string(kListId) + R"("}])"));
  EXPECT_EQ(seen["root"]["_list:name"], json::Value::parse(R"([{"str":"Groceries"}])"));
  // The mixed case of the colour has to survive unchanged.
  EXPECT_EQ(seen["root"]["_list:colour"], json::Value::parse(R"([{"str":"#AbCdEf"}])"));
  EXPECT_EQ(seen["series"]["a1"]["title"], json::Value::parse(R"([{"str":"Milk"}])"));
  // The order is checked in the message of the last change, so set_task_order has to remain the
  // final write before the save.
  EXPECT_EQ(seen["messages"].back(), "orvel:task-order:v1:e:1\n[\"b2\",\"a1\"]");
  std::vector<std::string> heads = seen["heads"];
  // Heads are change hashes, so equality means both implementations read the same history.
  EXPECT_EQ(heads, doc.heads());
}

// The reference, writing the identity under the same actor, makes the very
// change we make.
TEST_F(ListOracle, IdentityChangeMatchesTheReference) {
  const std::string id(kListId);
  // The actor name is built from the list id, so devices creating the same list write the same
  // change.
  const std::string script = R"({"actor":"orvel/list-id/v1/)" + id +
                           R"(","changes":[{"ops":[{"obj":null,"key":"_list:id","value":")" + id +
                           R"(","type":"str"}]}]})";
  ASSERT_TRUE(oracle({"build", path("identity.bin"), script}).has_value());
  const json::Value seen = inspect(read("identity.bin"));
  Document doc;
  // No name is given, so the identity is the one thing written. A name would add to the history
  // and move the heads away from the reference's.
  ASSERT_TRUE(doc.initialise_metadata(kListId, std::nullopt).has_value());
  std::vector<std::string> heads = seen["heads"];
  // A change's hash covers its actor and operations, so equal heads show that the two identity
  // changes are the same and not merely alike.
  EXPECT_EQ(heads, doc.heads());
}

TEST_F(ListOracle, MergesWithAReferenceReplicaBothWays) {
  Document ours = new_list("Groceries");
  ASSERT_TRUE(add_task(ours, "a1", draft("Milk")).has_value());
  // Taken before "b2" is added, so the two sides have really diverged: theirs has the new name,
  // title and pin, ours has the extra task.
  const crdt::Bytes theirs = edited(
      ours, R"([{"obj":null,"key":"_list:name","value":"Shopping","type":"str"},
               {"obj":"a1","key":"title","value":"Oat milk","type":"str"},
               {"obj":"a1","key":"pinned","value":true,"type":"boolean"}])");
  ASSERT_TRUE(add_task(ours, "b2", draft("Bread")).has_value());

  // Theirs into ours.
  ASSERT_TRUE(ours.merge(theirs).has_value());
  EXPECT_EQ(ours.list_metadata().value()->name, "Shopping");

  // Ours into theirs, on the reference side; the result loads here with
  // the same heads.
  write("theirs.bin", theirs);
  write("ours.bin", ours.save());
  // The first file is the replica merged into, the second is the incoming one and the third
  // receives the result.
  ASSERT_TRUE(oracle({"merge", path("theirs.bin"), path("ours.bin"), path("both.bin")}).has_value());
  auto both = Document::load(read("both.bin"));
  ASSERT_TRUE(both.has_value()) << both.error();
  // By now ours has taken in theirs, so both directions must arrive at the same heads.
  EXPECT_EQ(both->heads(), ours.heads());
  const json::Value seen = inspect(ours.save());
  EXPECT_EQ(seen["series"]["a1"]["title"], json::Value::parse(R"([{"str":"Oat milk"}])"));
  EXPECT_TRUE(seen["series"].contains("b2"));
}

TEST_F(ListOracle, GuardsRefuseCraftedReferenceReplicas) {
  Document ours = new_list("Groceries");
  ASSERT_TRUE(ours.set_list_colour("#112233").has_value());
  ASSERT_TRUE(add_task(ours, "a1", draft("Milk")).has_value());
  // Pairs of edit and expected sentence. A null obj addresses the root, where the list fields and
  // the task objects are keyed. Changing the id in the last pair is refused as a different list,
  // before any guard on history is reached.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"obj":"a1","key":"created_at","value":1,"type":"int"}])", "A merge cannot replace task history."},
      {R"([{"obj":null,"delete":"_list:name"}])", "A merge cannot remove the list name."},
      {R"([{"obj":null,"delete":"_list:colour"}])", "A merge cannot remove the list colour."},
      {R"([{"obj":null,"delete":"a1"}])", "A merge cannot remove task history."},
      {R"([{"obj":null,"key":"_list:id","value":"11111111-2222-3333-4444-555555555555","type":"str"}])",
       "Cannot merge documents from different lists."},
  };
  // One snapshot serves all the cases: each refusal must leave ours as it was, and the next
  // replica is made from that same document.
  const crdt::Bytes before = ours.save();
  for (const auto& [ops, sentence] : cases) {
    auto merged = ours.merge(edited(ours, ops));
    ASSERT_FALSE(merged.has_value()) << ops;
    EXPECT_EQ(list_testing::refusal(merged), sentence) << ops;
    EXPECT_EQ(ours.save(), before) << ops;
  }
}

TEST_F(ListOracle, ActorLimit) {
  // 4097 devices, one small change each.
  ASSERT_TRUE(oracle({"actors", path("many.bin"), "4097"}).has_value());
  // Loaded as a plain crdt document, so that the actor count can be confirmed first and
  // validate_size can be tested directly.
  auto doc = crdt::Document::load(read("many.bin"));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->actor_count(), 4097u);
  EXPECT_EQ(list_testing::refusal(validate_size(*doc)), kHistoryLimit);
}

// Older data written by the reference: a version 2 list with an
// escalation-era draft and an older task schedule.
TEST_F(ListOracle, OlderListsUpgradeInOneChange) {
  const std::string id(kListId);
  // The backslashes are part of the text, because the schedule is a JSON string placed inside the
  // JSON script.
  const std::string schedule =
      R"({\"due_at\":1767225600,\"timezone\":\"Europe/London\",\"repeat\":\"daily\",\"deadline_at\":1767229200,)"
      R"(\"anchor_due\":1767225600,\"anchor_deadline\":1767229200,\"sequence_base\":3,\"escalate\":true})";
  // The series entries create "t1" and "d1" before later entries write into them. "t1" is a task
  // with deadline and escalation in its schedule; "d1" is a draft with the matching draft fields.
  const std::string script = R"({"actor":"older-version","changes":[{"ops":[)"
                           R"({"obj":null,"key":"_list:id","value":")" + id + R"(","type":"str"},)"
                           R"({"series":"t1"},)"
                           R"({"obj":"t1","key":"title","value":"Milk","type":"str"},)"
                           R"({"obj":"t1","key":"description","value":"","type":"str"},)"
                           R"({"obj":"t1","key":"created_at","value":1767200000,"type":"int"},)"
                           R"({"obj":"t1","key":"schedule","value":")" + schedule + R"(","type":"str"},)"
                           R"({"series":"d1"},)"
                           R"({"obj":"d1","key":"draft:title","value":"Draft","type":"str"},)"
                           R"({"obj":"d1","key":"draft:description","value":"","type":"str"},)"
                           R"({"obj":"d1","key":"draft:transcript","value":"","type":"str"},)"
                           R"({"obj":"d1","key":"draft:due","value":"","type":"str"},)"
                           R"({"obj":"d1","key":"draft:repeat","value":"none","type":"str"},)"
                           R"({"obj":"d1","key":"draft:manualDue","value":false,"type":"boolean"},)"
                           R"({"obj":"d1","key":"draft:escalate","value":true,"type":"boolean"},)"
                           R"({"obj":"d1","key":"draft:deadline","value":"2026-01-01","type":"str"})"
                           R"(]}]})";
  ASSERT_TRUE(oracle({"build", path("older.bin"), script}).has_value());
  const crdt::Bytes bytes = read("older.bin");
  // Counted before the upgrade, as the baseline for the one-change check below.
  const std::size_t changes = crdt::Document::load(bytes).value().change_count();

  // The same bytes are given to both entry points. load_saved refuses the escalation data, while
  // import_workspace_v2 converts it.
  auto v3 = Document::load_saved(bytes);
  ASSERT_FALSE(v3.has_value());
  EXPECT_EQ(list_testing::refusal(v3),
            "Cannot upgrade the saved task document: Legacy escalation requires a version 2 workspace import. "
            "The original saved data is unchanged.");
  EXPECT_EQ(read("older.bin"), bytes);

  auto v2 = Document::import_workspace_v2(bytes);
  ASSERT_TRUE(v2.has_value()) << v2.error();
  // The task and the draft are both rewritten, yet the history grows by a single change.
  EXPECT_EQ(v2->crdt().change_count(), changes + 1);
  const json::Value seen = inspect(v2->save());
  // The deadline, its anchor and the escalation flag are gone, the alarm is on, and sequence_base
  // goes from 3 to 1035, a rise of 1032. The comparison is on text, so the order of the keys
  // matters too.
  EXPECT_EQ(seen["series"]["t1"]["schedule"][0]["str"],
            R"({"due_at":1767225600,"timezone":"Europe/London","repeat":"daily","anchor_due":1767225600,)"
            R"("sequence_base":1035,"alarm":"on"})");
  // The draft had escalation set to true, which becomes an alarm that is on and marked as manual.
  EXPECT_EQ(seen["series"]["d1"]["draft:alarm"][0]["str"], "on");
  EXPECT_EQ(seen["series"]["d1"]["draft:manualAlarm"][0]["boolean"], "true");
  // The old keys must be removed from the draft, not left beside the new ones.
  EXPECT_FALSE(seen["series"]["d1"].contains("draft:escalate"));
  EXPECT_FALSE(seen["series"]["d1"].contains("draft:deadline"));
}

}  // namespace
}  // namespace orvel::document
