// Loading and saving whole workspace files: the legacy fixtures, a rich
// version 5 round trip, one-defect variants and hostile input.
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tasks/drafts.h"
#include "tasks/task_ops.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::workspace {
namespace {

using json::Value;

// Reads in binary mode so that the bytes compared later are the bytes on disk, with no line-ending
// translation. A path that cannot be opened gives an empty string rather than an error, so a wrong
// path shows up only when the text is parsed.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string fixture(const std::string& name) { return read_file(std::string(ORVEL_WORKSPACE_DATA) + "/" + name); }

// Parsed on the first call and shared by every later one. It is handed out as const, so a test
// that wants to alter a document takes a copy of it first.
const Value& documents() {
  static const Value docs = *json::parse(fixture("documents.json"));
  return docs;
}
std::string list_id(const char* key) { return documents()["lists"][key]["id"].get<std::string>(); }

// A device connected to an account, with bindings for an own and a shared list.
account::AccountState connected_account() {
  // The parts have to agree with each other: the access generation is the same string in the state
  // and in the identity, and both links carry the identity's account id. One link is active with
  // every flag set, the other pending with none, so a round trip covers both ends.
  account::AccountState s;
  s.accessGeneration = "5b1d7f0c-3e2a-4c6b-9d8e-7f6a5b4c3d2e";
  s.identity = account::AccountIdentity{"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", "person@example.org",
                                        "d4c3b2a1-f6e5-4b7a-9c8d-5d4c3b2a1f0e", std::string(42, 'A') + "E",
                                        Environment::production, "5b1d7f0c-3e2a-4c6b-9d8e-7f6a5b4c3d2e"};
  s.links[list_id("groceries")] = {"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", Environment::production,
                                   account::Membership::active, true, true, true};
  s.links[list_id("work")] = {"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", Environment::production,
                              account::Membership::pending, false, false, false};
  return s;
}

// Every history shape, a removed list with its replacement, an archive,
// receipts, grants, a selected draft and a connected account.
std::string rich_file() {
  // Starting from the version 2 fixture sends the text through the upgrade first, so what save()
  // returns is already a version 5 file. The checks here are EXPECT rather than ASSERT because a
  // fatal gtest assertion can only be used in a function returning void.
  auto w = Workspace::load(fixture("workspace_v2.json"));
  // The text streamed after a gtest check is evaluated only when the check fails, so error() is
  // not called on a successful result. The same form is used throughout these tests.
  EXPECT_TRUE(w) << w.error();
  w->account = connected_account();
  // The upgrade leaves this list without grants, so one is added by hand. The 257 grants case
  // below copies element 0 of this array and depends on it being there.
  w->lists[0].native_grants.push_back(Reminder{"milk", 1767261600, 1032, 1767261600, "Buy milk", ""});
  auto text = w->save();
  EXPECT_TRUE(text) << text.error();
  return *text;
}

TEST(LoadLegacy, Version2IsUpgradedWithEveryOlderShapeRewritten) {
  auto w = Workspace::load(fixture("workspace_v2.json"));
  ASSERT_TRUE(w) << w.error();
  // The upgrade happens in memory only. This flag is how the caller learns that the file still
  // holds the older form, and it is false again once the upgraded text has been saved and
  // reloaded.
  EXPECT_TRUE(w->needs_save);
  EXPECT_EQ(w->revision, 7u);
  ASSERT_EQ(w->lists.size(), 2u);
  auto meta = w->lists[0].document().value()->list_metadata();
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ((*meta)->colour, "#aa3300");  // the colour kept beside the document moved into it
  EXPECT_TRUE(w->lists[0].native_grants.empty());
  EXPECT_FALSE(w->lists[1].visible);
  EXPECT_EQ(w->entry_preferences.alarm, AlarmMode::on);
  EXPECT_EQ(w->entry_preferences.repeat, Repeat::daily);
  EXPECT_FALSE(w->completion_sounds);
  EXPECT_EQ(w->task_sort, TaskSort::custom);
  ASSERT_EQ(w->archived_tasks.size(), 1u);
  ASSERT_TRUE(w->selected_draft);
  EXPECT_EQ(w->selected_draft->second, "note-1");
  // The positions matter beyond this test, since the defect table below addresses them by index: 0
  // holds task changes, 1 the list deletion, 2 a custom order and 3 archived tasks. Reordering the
  // fixture's history would make those cases damage the wrong entry.
  ASSERT_EQ(w->undo.size(), 4u);
  // std::get throws when the variant holds another alternative, so this line also checks the kind
  // of the entry, as does the one for the list deletion below.
  const auto& changes = std::get<History::Tasks>(w->undo[0].shape).changes;
  ASSERT_TRUE(changes[0].before);
  EXPECT_EQ(changes[0].before->draft.alarm, AlarmMode::on);
  const auto& deleted = *std::get<History::List>(w->undo[1].shape).entry;
  // Lists kept inside history are upgraded too, not just the current ones: the colour and
  // capability once stored beside the document are gone from the removed list, and the colour from
  // its replacement.
  EXPECT_FALSE(deleted.removed->list.colour);
  EXPECT_FALSE(deleted.removed->list.capability);
  EXPECT_FALSE(deleted.replacement->colour);
  // Re-encoded documents read under today's rules.
  EXPECT_TRUE(load_document(deleted.removed->list, 5));
  EXPECT_TRUE(load_document(*deleted.replacement, 5));

  auto text = w->save();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(R"({"version":5,)"));
  // Searching the whole text covers the history as well as the current lists. A colour now lives
  // inside the Base64 document, so its key can no longer appear in plain text anywhere in the
  // file.
  EXPECT_EQ(text->find("\"colour\""), std::string::npos);
  EXPECT_EQ(text->find("\"capability\""), std::string::npos);
  EXPECT_EQ(text->find("escalate"), std::string::npos);
  EXPECT_EQ(text->find("deadline"), std::string::npos);
  auto again = Workspace::load(*text);
  // Loading the upgraded text asks for no further save, so one load and save is enough to settle
  // an older file.
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->needs_save);
}

TEST(LoadLegacy, Version3TakesDefaultsAndTheLastOfARepeatedKey) {
  auto w = Workspace::load(fixture("workspace_v3.json"));
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE(w->needs_save);
  EXPECT_EQ(w->week_start, 3);
  EXPECT_TRUE(w->completion_sounds);
  EXPECT_EQ(w->task_sort, TaskSort::due);
  EXPECT_TRUE(w->archived_tasks.empty());
  EXPECT_FALSE(w->selected_draft);
  EXPECT_EQ(w->account, account::AccountState{});
  EXPECT_EQ(w->entry_preferences.alarm, AlarmMode::on);
  auto meta = w->lists[0].document().value()->list_metadata();
  EXPECT_EQ((*meta)->colour, "#aa3300");  // the document's own colour
}

// Text edits of a legacy fixture and the sentence each gives.
TEST(LoadLegacy, DefectsGiveTheirSentences) {
  const std::string v2 = fixture("workspace_v2.json");
  const std::string v3 = fixture("workspace_v3.json");
  // Replaces the first match in a copy of the text. The search string must match the fixture
  // exactly, spaces included: when it is absent the check records which string was missing, and
  // replace() then throws because npos lies past the end.
  auto edit = [](std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    std::string sentence;
  };
  const std::string mixed = "Mixed alarm and escalation fields in task history need recovery before upgrading.";
  // The sentences show how far each file got. Text that is not JSON, such as the one with a comma
  // removed, is unreadable; JSON with a missing, surplus or wrongly typed key is reported as not
  // upgraded; and a well-shaped record with a value out of range, such as week start 7, gets the
  // sentence of the value's own check. A revision of 7.0 is refused although it equals 7, because
  // the number must be written as an integer.
  std::vector<Case> table = {
      // The escalation flag belongs to version 2 only.
      {edit(v3, R"("alarm": "strong")", R"("escalate": true)"), mixed},
      {edit(v2, R"("escalate": true)", R"("escalate": true, "alarm": "on")"), mixed},
      {edit(v3, R"("alarm": "regular")", R"("alarm": "ON")"), "The saved reminder choice is invalid."},
      {edit(v3, R"("native_grants": [])", R"("native_grants": null)"), "The saved reminder plan is invalid."},
      {edit(v3, R"("shake_undo": false,)", ""), std::string(kNotUpgraded)},
      {edit(v3, R"("revision": 7)", R"("revision": 7.0)"), std::string(kNotUpgraded)},
      {edit(v3, R"("undo": [)", R"("custom_task_order": null, "undo": [)"), std::string(kNotUpgraded)},
      {edit(v3, R"("revision": 7,)", R"("revision": 7, "surplus": 1,)"), std::string(kNotUpgraded)},
      {edit(v3, R"("revision": 7,)", R"("revision": 7)"), std::string(kUnreadable)},
      {edit(v3, R"("capability": ")", R"("colour": "#445566", "capability": ")"),
       "List colours must be stored in their shared document."},
      {edit(v2, R"("colour": "#aa3300",)", ""), "The saved list colour is missing."},
      {edit(v3, R"("week_start": 3,)", R"("week_start": 7,)"), std::string(kWrongVersion)},
  };
  // The cases carry no names, so the expected sentence identifies the one that loaded when it
  // should not have.
  for (const auto& c : table) {
    auto w = Workspace::load(c.text);
    ASSERT_FALSE(w) << c.sentence;
    EXPECT_EQ(w.error(), c.sentence);
  }
}

TEST(LoadRoundTrip, RichFileSavesBackByteIdentically) {
  std::string text = rich_file();
  auto w = Workspace::load(text);
  ASSERT_TRUE(w) << w.error();
  EXPECT_FALSE(w->needs_save);
  auto again = w->save();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, text);
  ASSERT_TRUE(w->account.identity);
  EXPECT_EQ(w->account.links.size(), 2u);
  EXPECT_EQ(w->snapshot_cursor()->account, w->account.identity->accountId);
  // Every shape is present in what was checked.
  std::set<std::size_t> shapes;
  // Collects the variant index of each history entry from both stacks. Five distinct indices are
  // needed, so a fixture that loses one shape fails here instead of quietly narrowing what the
  // byte comparison covers.
  for (const auto* h : {&w->undo, &w->redo})
    for (const auto& e : *h) shapes.insert(e.shape.index());
  EXPECT_EQ(shapes.size(), 5u);
}

TEST(LoadRoundTrip, WhitespaceAndKeyOrderReadTheSame) {
  std::string text = rich_file();
  auto tree = json::parse(text);
  ASSERT_TRUE(tree);
  auto w = Workspace::load(tree->dump(2));  // sorted keys, indented
  ASSERT_TRUE(w) << w.error();
  // The result is compared with the original text, not with the indented input: save() writes its
  // own key order and spacing whatever the file looked like.
  EXPECT_EQ(*w->save(), text);
}

TEST(LoadRoundTrip, AbsentOptionalKeysTakeTheirDefaults) {
  auto tree = *json::parse(rich_file());
  // These keys may be missing from a version 5 file. Others may not: the table below erases
  // shake_undo and expects the file to be unreadable.
  for (auto key : {"account", "completion_sounds", "task_sort", "custom_task_order", "archived_tasks",
                   "entry_preferences", "selected_draft"}) {
    tree.erase(key);
  }
  auto w = Workspace::load(json::dump(tree));
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->account, account::AccountState{});
  EXPECT_TRUE(w->completion_sounds);
  EXPECT_EQ(w->task_sort, TaskSort::due);
  EXPECT_TRUE(w->archived_tasks.empty());
  EXPECT_EQ(w->entry_preferences, EntryPreferences{});
  EXPECT_FALSE(w->selected_draft);
}

// One defect each, applied to the rich file's tree; the bytes on disk are
// never touched by a failed load.
TEST(LoadRoundTrip, OneDefectVariantsFailWithTheirSentences) {
  const std::string rich = rich_file();
  const Value base = *json::parse(rich);
  // a and b are current lists. c is no longer among them but is still named by the recorded
  // deletion, so it serves as a well-formed id that the current lists do not know. d is used where
  // an id must differ from the removed list's own.
  const std::string a = list_id("groceries"), b = list_id("work"), c = list_id("old"), d = list_id("replacement");
  const Value docs = documents();
  // The explicit return type matters. Without it the lambda would return a copy of the entry, and
  // each case that edits through it would leave the tree unchanged.
  auto undo_list = [](Value& v) -> Value& { return v["undo"][1]; };
  struct Case {
    const char* name;
    std::function<void(Value&)> defect;
    std::string sentence;
  };
  // Each defect leaves the rest of the tree valid, so the sentence comes from the check it aims
  // at. Versions 1 and 6 are read and then refused as wrong, whereas 300, -1 and text cannot be
  // read as a version at all. The overlong document has 2796208 characters, a multiple of four, so
  // it is well-formed Base64 and only its length is at issue.
  const std::vector<Case> cases = {
      {"version 6", [](Value& v) { v["version"] = 6; }, std::string(kWrongVersion)},
      {"version 1", [](Value& v) { v["version"] = 1; }, std::string(kWrongVersion)},
      {"version 300", [](Value& v) { v["version"] = 300; }, std::string(kUnreadable)},
      {"version -1", [](Value& v) { v["version"] = -1; }, std::string(kUnreadable)},
      {"version text", [](Value& v) { v["version"] = "5"; }, std::string(kUnreadable)},
      {"no lists", [](Value& v) { v["lists"] = Value::array(); }, std::string(kWrongVersion)},
      {"revision 2^53", [](Value& v) { v["revision"] = 9007199254740992ULL; }, std::string(kWrongVersion)},
      {"week start 7", [](Value& v) { v["week_start"] = 7; }, std::string(kWrongVersion)},
      {"31 undo entries",
       [](Value& v) {
         while (v["undo"].size() < 31) v["undo"].push_back(Value::array());
       },
       std::string(kWrongVersion)},
      {"257 receipts",
       [&](Value& v) {
         // The loop runs on the array's size because the rich file already holds receipts; i only
         // keeps the session ids distinct. The ids have to be valid and different so that the
         // count alone is wrong. The buffer takes 36 characters and the terminator, and i = 0
         // gives an id ending in 000000000001.
         for (int i = 0; v["accepted_transcripts"].size() < 257; ++i) {
           char id[37];
           std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i + 1);
           v["accepted_transcripts"].push_back({{"session_id", id}, {"list_id", a}, {"draft_id", "d"}});
         }
       },
       std::string(kWrongVersion)},
      {"unknown key", [](Value& v) { v["surplus"] = true; }, std::string(kUnreadable)},
      {"missing shake_undo", [](Value& v) { v.erase("shake_undo"); }, std::string(kUnreadable)},
      {"null timezone", [](Value& v) { v["timezone"] = nullptr; }, std::string(kUnreadable)},
      {"account not an object", [](Value& v) { v["account"] = Value::array(); }, std::string(kUnreadable)},
      {"selected draft of one", [&](Value& v) { v["selected_draft"] = {a}; }, std::string(kUnreadable)},
      {"empty history object", [](Value& v) { v["undo"].push_back(Value::object()); }, std::string(kUnreadable)},
      {"move without destination", [](Value& v) { v["redo"][0].erase("destination_list_id"); },
       std::string(kUnreadable)},
      {"task sort in capitals", [](Value& v) { v["task_sort"] = "Custom"; }, std::string(kUnreadable)},
      {"alarm strong in version 5", [](Value& v) { v["entry_preferences"]["alarm"] = "strong"; },
       std::string(kUnreadable)},
      {"unknown zone", [](Value& v) { v["timezone"] = "Mars/Olympus"; }, "Choose a recognised IANA timezone."},
      {"voice pause", [](Value& v) { v["voice"]["pause_ms"] = 10; },
       "The quiet interval must be between 500 and 5000 milliseconds."},
      {"33 recent lists",
       [&](Value& v) {
         // Starting from an empty array makes the count exactly 33. All the entries are the same
         // id, yet the size sentence is expected, so the limit has to be checked before duplicates
         // are looked for.
         v["entry_preferences"]["recent_list_ids"] = Value::array();
         for (int i = 0; i < 33; ++i) v["entry_preferences"]["recent_list_ids"].push_back(a);
       },
       "The saved recent entry lists exceed the workspace limit."},
      {"recent list upper case", [](Value& v) { v["entry_preferences"]["recent_list_ids"][0] = "1C9A7F0E-2B4D-4E8A-9C1F-3D5E7A9B0C2D"; },
       "Use a canonical non-nil list UUID."},
      {"recent list twice", [&](Value& v) { v["entry_preferences"]["recent_list_ids"] = {a, a}; },
       "The saved recent entry lists contain a duplicate."},
      {"duplicate list", [](Value& v) { v["lists"].push_back(v["lists"][0]); }, "The workspace contains a duplicate list."},
      {"list id not a uuid", [](Value& v) { v["lists"][0]["id"] = "groceries"; }, "The list identity is invalid."},
      {"257 grants",
       [](Value& v) {
         // Copied before the loop because push_back may move the array's storage, which would
         // leave a reference to its first element dangling.
         Value grant = v["lists"][0]["native_grants"][0];
         while (v["lists"][0]["native_grants"].size() < 257) v["lists"][0]["native_grants"].push_back(grant);
       },
       "The saved reminder plan is too large."},
      {"document too long", [](Value& v) { v["lists"][0]["document"] = std::string(2796208, 'A'); },
       "The saved document is too large."},
      {"document unpadded",
       [&](Value& v) {
         // Relies on this fixture document ending in padding. Without any the loop would remove
         // nothing, the document would stay valid, and the case would fail.
         auto s = docs["lists"]["work"]["document"].get<std::string>();
         while (s.ends_with('=')) s.pop_back();
         v["lists"][1]["document"] = s;
       },
       "The saved document is not valid base64."},
      {"document with a line break",
       [](Value& v) {
         // The break falls after a complete group of four characters, where a lenient decoder
         // would simply skip it. The load accepts no whitespace inside a document.
         auto s = v["lists"][1]["document"].get<std::string>();
         v["lists"][1]["document"] = s.substr(0, 4) + "\n" + s.substr(4);
       },
       "The saved document is not valid base64."},
      {"colour in version 5", [](Value& v) { v["lists"][0]["colour"] = "#aa3300"; },
       "List colours must be stored in their shared document."},
      {"document of another list", [&](Value& v) { v["lists"][1]["document"] = docs["lists"]["old"]["document"]; },
       "The saved document has a different list identity."},
      {"active list missing", [&](Value& v) { v["active_list_id"] = c; }, "The active list is missing."},
      {"receipt session twice",
       [](Value& v) { v["accepted_transcripts"].push_back(v["accepted_transcripts"][0]); },
       "The saved transcript receipts are invalid."},
      {"receipt of a missing list", [&](Value& v) { v["accepted_transcripts"][0]["list_id"] = c; },
       "The saved transcript receipts are invalid."},
      {"receipt draft id", [](Value& v) { v["accepted_transcripts"][0]["draft_id"] = "a.b"; },
       "The saved transcript receipts are invalid."},
      {"order of a deleted task", [&](Value& v) { v["custom_task_order"].push_back({{"list_id", a}, {"task_id", "nope"}}); },
       "A selected task no longer exists. The order was not changed."},
      {"order of a missing list", [&](Value& v) { v["custom_task_order"].push_back({{"list_id", c}, {"task_id", "gone-1"}}); },
       "This list no longer exists."},
      {"order twice", [](Value& v) { v["custom_task_order"].push_back(v["custom_task_order"][0]); },
       "A task appears twice in this order."},
      {"order task id", [&](Value& v) { v["custom_task_order"].push_back({{"list_id", a}, {"task_id", ""}}); },
       "The task order contains an invalid task identity."},
      {"archive half second", [](Value& v) { v["archived_tasks"][0]["completed_at"] = 1700000000500; },
       "The task archive contains an invalid completion time."},
      {"archive after 2199", [](Value& v) { v["archived_tasks"][0]["completed_at"] = 7258118400000; },
       "Choose a date between 1970 and 2199."},
      {"archive before 1970", [](Value& v) { v["archived_tasks"][0]["completed_at"] = -1000; },
       "Choose a date between 1970 and 2199."},
      {"archive twice", [](Value& v) { v["archived_tasks"].push_back(v["archived_tasks"][0]); },
       "The task archive contains an invalid or duplicate identity."},
      {"task change of an unknown list",
       [](Value& v) { v["undo"][0][0]["list_id"] = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6"; },
       "The saved task history exceeds the workspace limits or refers to a missing list."},
      {"task change rank 131072", [](Value& v) { v["undo"][0][0]["custom_rank"] = 131072; },
       "The saved task history exceeds the workspace limits or refers to a missing list."},
      {"move into its own list", [&](Value& v) { v["redo"][0]["destination_list_id"] = b; },
       "The saved task move history is invalid."},
      {"move with one change", [](Value& v) { v["redo"][0]["changes"].erase(1); },
       "The saved task move history is invalid."},
      {"move target of a missing list",
       [](Value& v) { v["redo"][0]["targets"][0]["list_id"] = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6"; },
       "A saved task order refers to a missing list."},
      {"order entry of a missing list",
       [](Value& v) { v["undo"][2]["custom_task_order"][0]["list_id"] = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6"; },
       "A saved task order refers to a missing list."},
      {"archive entry in history", [](Value& v) { v["undo"][3]["archived_tasks"] = {{{"list_id", "x"}, {"task_id", "t"}, {"order", 0}}}; },
       "The list identity is invalid."},
      {"deletion in undo without the list", [&](Value& v) { undo_list(v)["removed"] = nullptr; },
       "The saved list deletion history is invalid."},
      {"deletion in redo with the list", [&](Value& v) { v["redo"].push_back(undo_list(v)); },
       "The saved list deletion history is invalid."},
      {"removed list of another id", [&](Value& v) { undo_list(v)["list_id"] = d; },
       "The saved removed list exceeds the workspace limits."},
      {"removed list position 32", [&](Value& v) { undo_list(v)["removed"]["position"] = 32; },
       "The saved removed list exceeds the workspace limits."},
      {"removed rank of an unknown task", [&](Value& v) { undo_list(v)["removed"]["custom_ranks"] = {{1, "milk"}}; },
       "The saved removed list has invalid task positions."},
      {"removed ranks repeat a position",
       [&](Value& v) { undo_list(v)["removed"]["custom_ranks"] = {{1, "gone-1"}, {1, "gone-1"}}; },
       "The saved removed list has invalid task positions."},
      {"removed archive of another list",
       [&](Value& v) {
         // The outer braces make an array and the inner ones its single object. The task id
         // belongs to the removed list, so the foreign list id is the only thing wrong with the
         // entry.
         undo_list(v)["removed"]["archived_tasks"] = {{{"list_id", a}, {"task_id", "gone-1"}, {"order", 0}}};
       },
       "The saved removed list has an invalid task archive."},
      {"removed selected draft", [&](Value& v) { undo_list(v)["removed"]["selected_draft"] = "nope"; },
       "The saved removed list has an invalid selected draft."},
      {"removed receipt of another list",
       [&](Value& v) {
         undo_list(v)["removed"]["accepted_transcripts"] = {
             {{"session_id", "0d6f3a2e-7c1b-4e59-8a4d-2b9c6e1f7a31"}, {"list_id", a}, {"draft_id", "d"}}};
       },
       "The saved removed list has invalid transcript receipts."},
      {"replacement with the deleted id",
       [&](Value& v) {
         // The id and the document are replaced together so that they still agree. Changing the id
         // alone would leave a document with a different identity, and the case could stop at that
         // check before reaching the pristine one.
         undo_list(v)["replacement"]["id"] = c;
         undo_list(v)["replacement"]["document"] = docs["lists"]["old"]["document"];
       },
       "The saved replacement list is not pristine."},
      {"replacement with tasks",
       [&](Value& v) {
         undo_list(v)["replacement"]["id"] = b;
         undo_list(v)["replacement"]["document"] = docs["lists"]["work"]["document"];
       },
       "The saved replacement list is not pristine."},
      {"replacement hidden", [&](Value& v) { undo_list(v)["replacement"]["visible"] = false; },
       "The saved replacement list is not pristine."},
  };
  for (const auto& c : cases) {
    // Each case damages its own copy, so defects do not add up and the order of the cases does not
    // matter.
    Value tree = base;
    c.defect(tree);
    std::string text = json::dump(tree);
    // Every case overwrites the same file. The stream on the next line is a temporary that ends
    // with its statement, which flushes and closes it before the file is read back.
    std::string path = ::testing::TempDir() + "defect.json";
    { std::ofstream(path, std::ios::binary) << text; }
    auto w = Workspace::load(read_file(path));
    ASSERT_FALSE(w) << c.name;
    EXPECT_EQ(w.error(), c.sentence) << c.name;
    EXPECT_EQ(read_file(path), text) << c.name;
  }
}

TEST(LoadHostile, SizeLimitIsCheckedBeforeParsing) {
  std::string text = rich_file();
  // Trailing spaces are valid JSON, so the padded text still loads at exactly the limit. One more
  // space then changes nothing but the size, and the sentence must be the one for size.
  std::string padded = text + std::string(kMaxFileBytes - text.size(), ' ');
  auto at_limit = Workspace::load(padded);
  ASSERT_TRUE(at_limit) << at_limit.error();
  padded += ' ';
  EXPECT_EQ(Workspace::load(padded).error(), kTooLarge);
}

TEST(LoadHostile, DeepNestingIsRefusedWithoutACrash) {
  const std::size_t depth = 100000;
  std::string text = R"({"version":5,"x":)";
  text += std::string(depth, '[');
  text += std::string(depth, ']');
  text += '}';
  // Padding to the limit itself lets the text pass the size check, so the refusal has to come from
  // the parser. The brackets are balanced, which leaves their depth of 100000 as the obstacle; a
  // parser recursing without a bound could run out of stack here.
  text += std::string(kMaxFileBytes - text.size(), ' ');
  ASSERT_EQ(text.size(), kMaxFileBytes);
  EXPECT_EQ(Workspace::load(text).error(), kUnreadable);

  // Past the probe's reach: legacy files are parsed whole, with the same bound.
  std::string legacy = fixture("workspace_v3.json");
  // An unknown key alone makes a legacy file fail with kNotUpgraded, as the surplus key does in
  // the table above. Getting kUnreadable instead shows that the nesting was refused while parsing,
  // before the keys were looked at.
  legacy.insert(legacy.find("\"revision\""), "\"deep\":" + std::string(200, '[') + std::string(200, ']') + ",");
  EXPECT_EQ(Workspace::load(legacy).error(), kUnreadable);
}

// The version is read from the same parse as the record: a current file
// may repeat no key, an older one only keys other than its version, and the
// version is a plain integer.
TEST(LoadHostile, VersionAndRepeatedKeysFollowTheFilesAge) {
  const std::string current = rich_file();
  const std::string legacy = fixture("workspace_v3.json");
  // Inserts straight after the opening brace, so the text must start with one and the prefix must
  // end in a comma. The added key comes first and the file's own value second.
  auto with = [](std::string text, std::string_view prefix) { return text.insert(1, prefix); };
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string_view> error;  // none: loads
  };
  // In the last case the replaced length, 11, is the length of "version":5 including its quotes.
  // Version 9 is read and refused as wrong, while 300 is already unreadable.
  const Case cases[] = {
      {"current as written", current, std::nullopt},
      {"current, a repeated key", with(current, R"("week_start":2,)"), kUnreadable},
      {"current, the version twice", with(current, R"("version":5,)"), kUnreadable},
      {"older, the version twice", with(legacy, R"("version":3,)"), kUnreadable},
      {"older, a repeated key", with(legacy, R"("week_start":2,)"), std::nullopt},
      {"version as text", R"({"version":"5"})", kUnreadable},
      {"version as a fraction", R"({"version":5.0})", kUnreadable},
      {"version out of range", R"({"version":300})", kUnreadable},
      {"no version", R"({"revision":1})", kUnreadable},
      {"a version no app wrote", std::string(current).replace(current.find(R"("version":5)"), 11, R"("version":9)"),
       kWrongVersion},
  };
  for (const auto& c : cases) {
    auto w = Workspace::load(c.text);
    if (!c.error) {
      EXPECT_TRUE(w) << c.name << ": " << w.error();
    } else {
      // Has to be fatal, because error() may not be called on a result that holds a value.
      ASSERT_FALSE(w) << c.name;
      EXPECT_EQ(w.error(), *c.error) << c.name;
    }
  }
}

TEST(LoadHostile, TrailingTextAndMalformedJsonAreUnreadable) {
  std::string text = rich_file();
  // The shortened text loses only its closing brace. An empty array and an empty object are valid
  // JSON but not a workspace, and they get the same sentence as broken text.
  for (std::string bad : {text + "x", text + "{}", std::string("not json"), text.substr(0, text.size() - 1),
                          std::string("[]"), std::string("{}")}) {
    auto w = Workspace::load(bad);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), kUnreadable);
  }
  EXPECT_TRUE(Workspace::load(text + " \n\t"));
}

TEST(Save, RefusesAWorkspaceOverTheStorageLimit) {
  auto w = Workspace::load(rich_file());
  ASSERT_TRUE(w);
  // The size before the extra receipt is the base for both calculations below.
  std::size_t size = w->save()->size();
  // Each receipt adds a fixed number of bytes; fill to just over the limit
  // with one long draft id.
  w->accepted_transcripts.push_back({"s", "l", std::string(kMaxFileBytes - size, 'x')});
  auto over = w->save();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kStorageLimit);
  // The bytes a receipt costs beyond its draft id: 46 for the object with an empty id, plus one
  // for the comma after the receipts already there. With a limit of 1000 and a size of 600, the
  // first id of 400 characters gives 1047; cutting it to 353 gives exactly 1000, which must still
  // be accepted.
  std::size_t overshoot = json::Writer().begin_object().key("session_id").string("s").key("list_id").string("l")
                              .key("draft_id").string("").end_object().text().size() + 1;
  w->accepted_transcripts.back().draft_id.resize(kMaxFileBytes - size - overshoot);
  auto exact = w->save();
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), kMaxFileBytes);
}

TEST(Save, ReencodesOnlyTheChangedList) {
  auto w = Workspace::load(rich_file());
  ASSERT_TRUE(w);
  auto first = w->lists[0].saved();
  auto second = w->lists[1].saved();
  SharedDraft draft;
  draft.id = "n2";
  draft.listId = w->lists[0].id;
  draft.title = "More";
  // The draft is written directly into the document, without telling the list. saved() has to
  // notice the change by itself, or the old text would be written and the draft lost.
  ASSERT_TRUE(document::save_draft(*w->lists[0].document().value(), draft));
  EXPECT_NE(w->lists[0].saved().document, first.document);
  EXPECT_EQ(w->lists[1].saved().document, second.document);
  auto reloaded = Workspace::load(*w->save());
  ASSERT_TRUE(reloaded) << reloaded.error();
}

// The drafts an answer carries are kept per list and follow its document.
TEST(Save, KeptDraftsFollowTheDocument) {
  auto w = Workspace::load(rich_file());
  ASSERT_TRUE(w);
  // This result is held across the change and its size is read afterwards, so it must go on
  // describing the list as it was before the new draft.
  auto before = w->lists[0].drafts();
  ASSERT_TRUE(before) << before.error();
  auto other = w->lists[1].drafts();
  ASSERT_TRUE(other);
  SharedDraft draft;
  draft.id = "n2";
  draft.listId = w->lists[0].id;
  draft.title = "More";
  ASSERT_TRUE(document::save_draft(*w->lists[0].document().value(), draft));
  // Copied after the change but before the original reads its drafts again. The copy must not pass
  // off the drafts kept from before the change as current.
  const List copy = w->lists[0];
  auto after = copy.drafts();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)->open.size(), (*before)->open.size() + 1);
  EXPECT_EQ((*after)->open, (**w->lists[0].drafts()).open) << "a copy made after the change agrees";
  // Compares the pointers and not what they point to: the same object must come back for a list
  // whose document did not change.
  EXPECT_EQ(*other, *w->lists[1].drafts()) << "an unchanged list is not read again";
}

// A change that writes only the list's name or colour keeps the drafts it
// read; every other change reads them again. Either way they must be what a
// list without kept drafts reads.
TEST(Save, KeptDraftsAgreeWithAFreshReadAfterEachChange) {
  auto w = Workspace::load(rich_file());
  ASSERT_TRUE(w);
  List& list = w->lists[0];
  // Reads the drafts once so that there is something to keep. Otherwise the first rename would be
  // followed by a first read, and keeping would go untested.
  ASSERT_TRUE(list.drafts());
  SharedDraft draft;
  draft.id = "n2";
  draft.listId = list.id;
  draft.title = "More";
  // The changes run in this order on one list and build on each other. The second rename follows
  // the new draft, so it tests keeping drafts that have themselves been read again.
  const std::vector<std::pair<const char*, std::function<Result<void>()>>> changes = {
      {"rename", [&] { return list.document().value()->set_list_name("Renamed"); }},
      {"colour", [&] { return list.document().value()->set_list_colour("#123456"); }},
      {"new draft", [&] { return document::save_draft(*list.document().value(), draft); }},
      {"rename again", [&] { return list.document().value()->set_list_name("Again"); }},
  };
  for (const auto& [name, change] : changes) {
    auto done = change();
    ASSERT_TRUE(done) << name << ": " << done.error();
    auto kept = list.drafts();
    // A new list has nothing kept, so giving it a copy of the same document forces a full read to
    // compare with.
    List fresh;
    fresh.id = list.id;
    *fresh.document().value() = *list.document().value();
    auto read = fresh.drafts();
    ASSERT_TRUE(kept && read) << name;
    EXPECT_EQ((*kept)->heads, (*read)->heads) << name;
    EXPECT_EQ((*kept)->open, (*read)->open) << name;
    EXPECT_EQ((*kept)->conflicts, (*read)->conflicts) << name;
  }
  // Agreement alone would also hold if both reads missed the new draft, so its presence is checked
  // separately.
  const auto& open = (**list.drafts()).open;
  EXPECT_TRUE(std::any_of(open.begin(), open.end(), [](const SharedDraft& d) { return d.id == "n2"; }));
}

// Every task of a list, kept or read afresh, by id.
std::map<std::string, Task> by_id(const List::TaskHistory& history) {
  // emplace ignores a second task with the same id, so a duplicate does not show in this map. The
  // test below counts visits for that reason. The map also drops the order of the tasks.
  std::map<std::string, Task> out;
  history.for_each([&](const Task& task) { out.emplace(task.id, task); });
  return out;
}

TEST(Save, KeptTaskHistoryAndTasksAgreeWithAFreshReadAfterEachChange) {
  // 2026-01-01T00:00:00Z. The case that moves the task to the front takes 7300 days off this,
  // giving 2006-01-06, which is early but still after 1970.
  constexpr std::int64_t kAt = 1767225600;
  auto w = Workspace::load(rich_file());
  ASSERT_TRUE(w);
  List& list = w->lists[0];
  // Both kept results are filled before the first change, so that every later read has something
  // older to bring up to date.
  ASSERT_TRUE(list.task_history());
  ASSERT_TRUE(list.tasks());
  const Draft daily{"Water plants", "", kAt, "Europe/London", Repeat::daily, AlarmMode::on};
  std::string id;
  // The operations return results of different types. This drops the value and passes on the
  // error, so that they all fit the table's one function type.
  auto ran = [](const auto& result) -> Result<void> {
    if (!result) return pass(result);
    return {};
  };
  // Reads the task's current draft on each call, because Update takes the draft before the edit as
  // well as after it and earlier cases have already changed the task. The two tests in the
  // condition separate a failed read from a task that is not there.
  auto edit = [&](auto change) -> Result<void> {
    auto now = document::task(*list.document().value(), id);
    if (!now || !*now) return std::unexpected("the task is gone");
    Draft edited = (*now)->draft;
    change(edited);
    return ran(document::apply(*list.document().value(), document::op::Update{id, (*now)->draft, edited}, kAt));
  };
  // The order is part of the test. The first change stores the new task's id, which the later ones
  // use through the reference, and the completed and reopened steps lead the next occurrence
  // through appearing, waiting and showing again.
  const std::vector<std::pair<const char*, std::function<Result<void>()>>> changes = {
      {"new daily task",
       [&]() -> Result<void> {
         auto made = document::apply(*list.document().value(), document::op::Create{daily}, kAt);
         if (!made) return pass(made);
         id = (*made)->id;
         return {};
       }},
      {"title", [&] { return edit([](Draft& d) { d.title = "Water the plants"; }); }},
      {"due before every other task, so it moves to the front",
       [&] { return edit([](Draft& d) { d.due_at = kAt - 20 * 365 * 86400; }); }},
      {"rename", [&] { return list.document().value()->set_list_name("Renamed"); }},
      {"completed, so its next occurrence appears",
       [&] { return ran(document::apply(*list.document().value(), document::op::SetStatus{id, TaskStatus::completed}, kAt)); }},
      {"reopened, so its next occurrence waits behind it",
       [&] { return ran(document::apply(*list.document().value(), document::op::SetStatus{id, TaskStatus::open}, kAt)); }},
      {"completed again, so the waiting occurrence shows",
       [&] { return ran(document::apply(*list.document().value(), document::op::SetStatus{id, TaskStatus::completed}, kAt)); }},
      {"deleted",
       [&] { return ran(document::apply(*list.document().value(), document::op::Delete{id}, kAt)); }},
  };
  // The largest number of waiting tasks seen after any change. It must end at 1: with 0, the table
  // would never have exercised the split between current and waiting tasks.
  std::size_t most_waiting = 0;
  for (const auto& [name, change] : changes) {
    auto done = change();
    ASSERT_TRUE(done) << name << ": " << done.error();
    auto kept = list.task_history();
    ASSERT_TRUE(kept) << name;
    most_waiting = std::max(most_waiting, (*kept)->waiting->size());
    // Each task once: none both current and waiting.
    std::size_t visited = 0;
    (*kept)->for_each([&](const Task&) { ++visited; });
    // The document's own history gives the expected count. A task listed both as current and as
    // waiting would be visited twice and make the number too high.
    EXPECT_EQ(visited, document::task_history(*list.document().value())->size()) << name;
    List fresh;
    fresh.id = list.id;
    *fresh.document().value() = *list.document().value();
    auto read = fresh.task_history();
    ASSERT_TRUE(kept && read) << name;
    EXPECT_EQ((*kept)->heads, (*read)->heads) << name;
    EXPECT_EQ(by_id(**kept), by_id(**read)) << name;
    auto current = list.tasks();
    auto tasks = document::tasks(*list.document().value());
    ASSERT_TRUE(current && tasks) << name;
    // Compares with a direct read of the document, and in order, which the comparison by id cannot
    // do. This is what checks that the task with the early due date really moved.
    EXPECT_EQ(**current, *tasks) << name;
  }
  auto all = document::task_history(*list.document().value());
  ASSERT_TRUE(all);
  EXPECT_EQ(by_id(**list.task_history()).size(), all->size());
  // The table passed through a state with an occurrence waiting.
  EXPECT_EQ(most_waiting, 1u);
}

}  // namespace
}  // namespace orvel::workspace

namespace orvel::workspace {
namespace {

TEST(CreateListConnected, BindsTheNewListToTheAccount) {
  auto w = Workspace::load(rich_file());
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(w->create_list("Shared", "#336699"));
  // A new list goes to the front, so front() is the one just created. at() throws if creating the
  // list added no binding for it.
  const auto& binding = w->account.links.at(w->lists.front().id);
  EXPECT_EQ(binding.accountId, w->account.identity->accountId);
  EXPECT_EQ(binding.membership, account::Membership::pending);
  EXPECT_TRUE(binding.owned);
  // The binding starts as owned and pending, with neither flag set: creating a list records the
  // link but does not count as an attempt to register it.
  EXPECT_FALSE(binding.active || binding.registrationAttempted);
}

}  // namespace
}  // namespace orvel::workspace
