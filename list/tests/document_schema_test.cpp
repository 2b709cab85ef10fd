/*
 * Tests the layer that finds tasks in the document and decodes their fields. A public ID splits
 * into a base, which names a map at the document root, and an occurrence number, which becomes the
 * rN/ prefix of keys inside that map; number 0 means no prefix. The tests follow this path from ID
 * and key rules through record decoding and flags to looking up and listing objects, then cover
 * the task fingerprint and the legacy schedule record. Many refusals are compared by exact text,
 * so a change of wording or of the order of checks shows up here.
 */
#include "list/document_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list/tests/list_test_support.h"
#include "records/legacy_schedule.h"

namespace orvel::document {
namespace {

using namespace orvel::testing;

// split_id and object give this one label whichever rule an ID broke. Building it with
// identity_error saves the tests from spelling out a length and digest for each bad ID.
std::string lookup_error(std::string_view id) { return identity_error(id, "Invalid task ID in a task lookup"); }

TEST(DocumentIds, IdentityErrorCarriesLengthAndDigestOnly) {
  // The digest is the well-known SHA-256 test vector for "abc", so it checks the hash
  // independently of this code.
  EXPECT_EQ(identity_error("abc", "Invalid task ID in the document root"),
            "Invalid task ID in the document root (3 bytes; SHA-256 "
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad).");
  std::string long_id(70, 'a');
  std::string message = identity_error(long_id, "Label");
  EXPECT_EQ(message.find(long_id), std::string::npos);
  EXPECT_TRUE(message.starts_with("Label (70 bytes; SHA-256 ")) << message;
}

TEST(DocumentIds, BaseIds) {
  struct Case {
    std::string id;
    bool valid;
  };
  // A base ID has 1 to 64 characters from letters, digits, hyphen and underscore. It may not end
  // in _r and digits, since that ending marks an occurrence: a_r12 is refused, while a_r, a_r-5
  // and a_r1x do not end that way and pass.
  for (const auto& [id, valid] : std::vector<Case>{{"abc", true},
                                                   {"a_r1x", true},
                                                   {"a_r", true},
                                                   {"a_r-5", true},
                                                   {"A-Z_09", true},
                                                   {std::string(64, 'x'), true},
                                                   {"a_r12", false},
                                                   {"a_r1_r2", false},
                                                   {std::string(65, 'x'), false},
                                                   {"", false},
                                                   {"a.b", false},
                                                   {"é", false}}) {
    EXPECT_EQ(valid_base_id(id), valid) << id;
  }
}

TEST(DocumentIds, SplitId) {
  struct Case {
    std::string id;
    std::string base;
    std::uint32_t occurrence;
  };
  // An ending other than _r and digits stays part of the base, so abc_rx is a whole base with
  // occurrence 0, while abc_r12 gives abc and 12.
  for (const auto& c : std::vector<Case>{
           {"abc", "abc", 0}, {"abc_r12", "abc", 12}, {"abc_r4095", "abc", 4095}, {"abc_rx", "abc_rx", 0},
           {"a_r-5", "a_r-5", 0}, {"a_r1x", "a_r1x", 0}}) {
    auto split = split_id(c.id);
    ASSERT_TRUE(split.has_value()) << c.id << ": " << split.error();
    EXPECT_EQ(split->first, c.base) << c.id;
    EXPECT_EQ(split->second, c.occurrence) << c.id;
  }
  // The digits after _r must be a number from 1 to 4095 without a leading zero, so each occurrence
  // has one spelling. a_r1_r2 fails because the base it would leave, a_r1, reads as an occurrence
  // itself. The error is built from the whole ID, not from the part that failed.
  for (const std::string& id : std::vector<std::string>{"abc_r0", "abc_r012", "abc_r4096", "abc_r+12", "a_r1_r2",
                                                       "a_r99999999999", "", "a.b", "a_r+", std::string(65, 'x')}) {
    auto split = split_id(id);
    ASSERT_FALSE(split.has_value()) << id;
    EXPECT_EQ(split.error(), lookup_error(id));
  }
}

TEST(DocumentIds, OccurrenceKey) {
  struct Case {
    std::string key;
    std::uint32_t occurrence;
    std::string field;
  };
  // Only the first slash divides: r12/a/b is field a/b of occurrence 12. A key without a slash
  // belongs to occurrence 0 as it stands, colons included.
  for (const auto& c : std::vector<Case>{{"title", 0, "title"},
                                         {"r12/x:5", 12, "x:5"},
                                         {"r12/a/b", 12, "a/b"},
                                         {"r4095/created_at", 4095, "created_at"},
                                         {"draft:title", 0, "draft:title"}}) {
    auto split = occurrence_key(c.key);
    ASSERT_TRUE(split.has_value()) << c.key;
    EXPECT_EQ(split->first, c.occurrence) << c.key;
    EXPECT_EQ(split->second, c.field) << c.key;
  }
  for (std::string key : {"r0/title", "r4096/title", "r07/title", "r+7/title", "x/title", "/title", "r/title",
                          "notes/x", "R1/title"}) {
    auto split = occurrence_key(key);
    ASSERT_FALSE(split.has_value()) << key;
    EXPECT_EQ(split.error(), "Invalid occurrence field.");
  }
  // key is the reverse of occurrence_key: occurrence 0 gets no prefix, so both directions agree on
  // the keys of the base task.
  EXPECT_EQ((Location{crdt::kRoot, 0}.key("title")), "title");
  EXPECT_EQ((Location{crdt::kRoot, 5}.key("d:10")), "r5/d:10");
}

crdt::Value value_of(crdt::ScalarValue scalar) {
  crdt::Value v;
  v.content = std::move(scalar);
  return v;
}
crdt::Value text_value(std::string text) { return value_of(std::move(text)); }

TEST(DocumentFields, DecodeChecksKindCapAndJson) {
  std::string receipt = "{\"sequence\":1,\"at\":2}";
  // JSON allows spaces after a value, so padding reaches the exact cap without changing the
  // record. One more space must then fail on size alone.
  std::string at_cap = receipt + std::string(128 - receipt.size(), ' ');
  auto read = decode<Receipt>(text_value(at_cap));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (Receipt{1, 2}));
  EXPECT_EQ(decode<Receipt>(text_value(at_cap + " ")).error(), "A task field exceeds its size limit.");
  // Over the cap fails before any JSON is read.
  EXPECT_EQ(decode<Receipt>(text_value(std::string(129, '{'))).error(), "A task field exceeds its size limit.");
  EXPECT_EQ(decode<Receipt>(value_of(std::int64_t{5})).error(),
            "Expected a text field in the task document.");
  crdt::Value map;
  map.content = crdt::ObjType::map;
  EXPECT_EQ(decode<Receipt>(map).error(), "Expected a text field in the task document.");
  auto trailing = decode<Receipt>(text_value(receipt + "x"));
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().starts_with("Invalid task field: ")) << trailing.error();

  std::string status = "{\"status\":\"open\",\"at\":null,\"order\":null}";
  EXPECT_TRUE(decode<Status>(text_value(status + std::string(256 - status.size(), ' '))).has_value());
  EXPECT_EQ(decode<Status>(text_value(status + std::string(257 - status.size(), ' '))).error(),
            "A task field exceeds its size limit.");
  auto extra = decode<Status>(text_value("{\"status\":\"open\",\"x\":1}"));
  ASSERT_FALSE(extra.has_value());
  EXPECT_TRUE(extra.error().starts_with("Invalid task field: ")) << extra.error();
}

TEST(DocumentFields, FlagReadsEveryConcurrentValue) {
  crdt::Document doc = with_actor("device-a");
  crdt::ObjId obj = add_series(doc, "abc");
  // One true among the concurrent values is enough, whichever value wins. The number 1 and the
  // text "true" are not booleans and read as false, as does a missing key.
  put_concurrently(doc, obj, "advanced", {false, true});
  put(doc, obj, {{"transferred", std::int64_t{1}}, {"r2/advanced", std::string("true")}});
  EXPECT_EQ(flag(doc, {obj, 0}, "advanced"), true);
  EXPECT_EQ(flag(doc, {obj, 0}, "transferred"), false);
  EXPECT_EQ(flag(doc, {obj, 2}, "advanced"), false);
  EXPECT_EQ(flag(doc, {obj, 1}, "advanced"), false);
  EXPECT_EQ(field(doc, {obj, 3}, "title").error(), "Missing task field: title");
}

TEST(DocumentFields, DecodingATextAgainGivesTheSameAnswerPerRecordKind) {
  const std::string receipt = "{\"sequence\":7,\"at\":9}";
  // The second round repeats the reads after both record kinds have seen the text. An answer
  // remembered by text alone would let the Receipt's result stand for the Status.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(decode<Receipt>(text_value(receipt)).value(), (Receipt{7, 9})) << round;
    // The same text is no status, however often it was read as a receipt.
    auto as_status = decode<Status>(text_value(receipt));
    ASSERT_FALSE(as_status.has_value()) << round;
    EXPECT_TRUE(as_status.error().starts_with("Invalid task field: ")) << as_status.error();
    EXPECT_EQ(decode<Receipt>(text_value("{\"sequence\":7}")).error(),
              decode<Receipt>(text_value("{\"sequence\":7}")).error());
  }
}

// Reads through a copy of one object answer exactly as the document does.
TEST(DocumentFields, StateOverObjectContentsAnswersAsTheDocument) {
  crdt::Document doc = with_actor("device-a");
  crdt::ObjId abc = add_series(doc, "abc");
  crdt::ObjId other = add_series(doc, "other");
  put_task(doc, abc);
  // Three concurrent values make get_all return several entries, so that their order and IDs are
  // compared and not just a winner.
  put_concurrently(doc, abc, "advanced", {false, true, std::int64_t{3}});
  put(doc, abc, {{"r1/created_at", std::int64_t{5}}, {"gone", true}});
  {
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.remove(abc, "gone").has_value());
    tx.commit();
  }
  put(doc, other, {{"title", std::string("elsewhere")}});

  const ObjectContents contents = ObjectContents::read(doc, abc);
  const State held(doc, contents);
  // Entry IDs are compared as well as contents, since concurrent puts of equal values differ only
  // by ID.
  auto same = [](const std::vector<crdt::Entry>& a, const std::vector<crdt::Entry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].id != b[i].id || a[i].value.content != b[i].value.content) return false;
    }
    return true;
  };
  EXPECT_EQ(held.keys(abc), doc.keys(abc));
  EXPECT_EQ(held.keys(other), doc.keys(other));
  // The empty key and zzz sort before and after every stored key, so a search that runs past
  // either end would show.
  for (std::string key : {"advanced", "created_at", "schedule", "r1/created_at", "gone", "missing", "", "zzz"}) {
    EXPECT_TRUE(same(held.get_all(abc, key), doc.get_all(abc, key))) << key;
    auto a = held.get(abc, key);
    auto b = doc.get(abc, key);
    ASSERT_EQ(a.has_value(), b.has_value()) << key;
    if (a) {
      EXPECT_TRUE(a->id == b->id && a->value.content == b->value.content) << key;
    }
  }
  EXPECT_TRUE(same(held.get_all(other, "title"), doc.get_all(other, "title")));
  EXPECT_EQ(flag(held, {abc, 0}, "advanced"), flag(doc, {abc, 0}, "advanced"));
}

TEST(DocumentObjects, RootObjectAndLookup) {
  crdt::Document doc = with_actor("device-a");
  crdt::ObjId abc = add_series(doc, "abc");
  put_task(doc, abc);
  put_task(doc, abc, 1);
  put(doc, crdt::kRoot, {{"text", std::string("not a map")}});

  // The result has three states: an error, success with nothing for an absent ID, and success with
  // the object. That is why found is unwrapped twice.
  auto found = root_object(doc, "abc");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->value(), abc);
  EXPECT_EQ(root_object(doc, "missing").value(), std::nullopt);
  EXPECT_EQ(root_object(doc, "text").error(),
            identity_error("text", "Conflicting or invalid task objects in the document root"));
  // root_object takes base IDs only: a_r3 is refused here, although object, below, accepts an ID
  // with such a suffix.
  for (std::string bad : {std::string(65, 'a'), std::string(), std::string("a.b"), std::string("a_r3")}) {
    EXPECT_EQ(root_object(doc, bad).error(), identity_error(bad, "Invalid task ID in the document root")) << bad;
  }

  EXPECT_EQ(object(doc, "abc").value(), (Location{abc, 0}));
  EXPECT_EQ(object(doc, "abc_r1").value(), (Location{abc, 1}));
  EXPECT_EQ(object(doc, "abc_r3").value(), std::nullopt);
  EXPECT_EQ(object(doc, "nothing").value(), std::nullopt);
  EXPECT_EQ(object(doc, "abc_r03").error(), lookup_error("abc_r03"));

  // Two devices creating one id with ordinary puts leave two maps.
  crdt::Document other = with_actor("device-a");
  std::vector<crdt::Document> devices;
  // add_series uses an actor built from the ID, so every device makes the same object. Here each
  // device puts under its own actor, which gives two object IDs under one key, and the lookup
  // refuses to pick one.
  for (std::string actor : {"device-1", "device-2"}) {
    crdt::Document d = other;
    ASSERT_TRUE(d.set_actor(bytes_of(actor)).has_value());
    auto tx = d.transaction();
    ASSERT_TRUE(tx.put_object(crdt::kRoot, "twin", crdt::ObjType::map).has_value());
    tx.commit();
    devices.push_back(std::move(d));
  }
  for (const auto& d : devices) ASSERT_TRUE(other.merge(d).has_value());
  EXPECT_EQ(root_object(other, "twin").error(),
            identity_error("twin", "Conflicting or invalid task objects in the document root"));
}

TEST(DocumentObjects, ListingFromReferenceFixture) {
  crdt::Document doc = load_data("list_valid.automerge");
  auto series = series_objects(doc);
  ASSERT_TRUE(series.has_value()) << series.error();
  std::vector<std::string> ids;
  for (const auto& s : *series) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta", "draft1"}));

  auto tasks = task_objects(doc);
  ASSERT_TRUE(tasks.has_value()) << tasks.error();
  std::vector<std::string> public_ids;
  for (const auto& t : *tasks) public_ids.push_back(t.id);
  // draft1 is a series but is not listed as a task, and beta gives two entries, one for itself and
  // one for its first occurrence.
  EXPECT_EQ(public_ids, (std::vector<std::string>{"alpha", "beta", "beta_r1"}));
  EXPECT_EQ(tasks->back().location.occurrence, 1u);
  // Listing over contents read once gives the same tasks.
  auto from_contents = task_objects(*series, read_contents(doc, *series));
  ASSERT_TRUE(from_contents.has_value()) << from_contents.error();
  ASSERT_EQ(from_contents->size(), tasks->size());
  for (std::size_t i = 0; i < tasks->size(); ++i) {
    EXPECT_EQ((*from_contents)[i].id, (*tasks)[i].id);
    EXPECT_EQ((*from_contents)[i].location, (*tasks)[i].location);
  }

  for (std::string name : {"list_key_r07.automerge", "list_key_r4096.automerge"}) {
    crdt::Document bad = load_data(name);
    EXPECT_EQ(task_objects(bad).error(), "Invalid occurrence field.") << name;
    // series_objects accepts these documents, so a bad key inside a map surfaces only when the
    // tasks are listed, whether from the document or from contents read beforehand.
    auto bad_series = series_objects(bad);
    ASSERT_TRUE(bad_series.has_value()) << name;
    EXPECT_EQ(task_objects(*bad_series, read_contents(bad, *bad_series)).error(), "Invalid occurrence field.")
        << name;
  }
}

TEST(DocumentObjects, TaskLimits) {
  crdt::Document doc = with_actor("device-a");
  {
    auto tx = doc.transaction();
    for (int i = 0; i < 4097; ++i) ASSERT_TRUE(tx.put_object(crdt::kRoot, "t" + std::to_string(i), crdt::ObjType::map));
    tx.commit();
  }
  auto tasks = task_objects(doc);
  ASSERT_FALSE(tasks.has_value());
  EXPECT_EQ(tasks.error(), "This document exceeds its task limit.");

  crdt::Document fewer = with_actor("device-a");
  {
    auto tx = fewer.transaction();
    crdt::ObjId first;
    for (int i = 0; i < 4096; ++i) {
      auto obj = tx.put_object(crdt::kRoot, "t" + std::to_string(i), crdt::ObjType::map);
      // Kept so that the next transaction can add an occurrence to an existing map. That raises
      // the count to 4097 without another root entry.
      if (i == 0) first = *obj;
    }
    tx.commit();
    EXPECT_TRUE(task_objects(fewer).has_value()) << "4096 series objects";
    auto more = fewer.transaction();
    ASSERT_TRUE(more.put(first, "r1/created_at", std::int64_t{1}).has_value());
    more.commit();
  }
  EXPECT_EQ(task_objects(fewer).error(), "This document exceeds its task limit.") << "an occurrence counts once more";

  crdt::Document wide = with_actor("device-a");
  {
    auto tx = wide.transaction();
    for (int i = 0; i < 4098; ++i) ASSERT_TRUE(tx.put(crdt::kRoot, "k" + std::to_string(i), std::int64_t{1}));
    tx.commit();
  }
  // 4098 root entries pass the count, then the first bad value is named.
  EXPECT_EQ(series_objects(wide).error(),
            identity_error("k0", "Conflicting or invalid task objects in the document root"));
  {
    auto tx = wide.transaction();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.put(crdt::kRoot, "z" + std::to_string(i), std::int64_t{1}));
    tx.commit();
  }
  // At 4101 entries the count is refused before the values are judged, or k0 would be named again.
  // The bound on root entries is thus wider than the one on tasks.
  EXPECT_EQ(series_objects(wide).error(), "This document exceeds its task limit.");
}

Task sample_task() {
  Task t;
  t.id = "abc";
  // The quote and newline in the title make the hashed JSON depend on escaping, not only on field
  // order.
  t.draft = Draft{"T \"q\"\n", "", 86400, "UTC", Repeat::none, AlarmMode::on};
  t.completed = true;
  t.completed_at = 1200;
  t.completion_order = 7;
  t.created_at = 1000;
  t.anchor_due = 86400;
  return t;
}

TEST(DocumentFingerprint, ExactBytesAndSuffixes) {
  Task t = sample_task();
  // sha256 of the compact array, computed outside this code base.
  EXPECT_EQ(task_fingerprint(t), "696d4541f8aee5bcabe3b7c7b4c2e3ddfddc3ac22ce4f12da54500d0a050f947");
  Task notified = t;
  // Notification state is left out of the fingerprint, so a sent reminder does not make the task
  // look changed.
  notified.notification.sequence_base = 99;
  notified.notification.last_sent = 5;
  EXPECT_EQ(task_fingerprint(notified), task_fingerprint(t));
  t.pinned = true;
  EXPECT_EQ(task_fingerprint(t), "41ee7c982dd55a4a78e867f85bc43724746cb532db3cb0f58ccbe894a288895b");
  // t is still pinned here, so this digest covers both additions together.
  t.recurrence_due = -5;
  EXPECT_EQ(task_fingerprint(t), "9e3db664c07a188fb345146e60a0a328517539d5c04e30450082e843ecc7506e");
}

TEST(LegacyScheduleRecord, Reading) {
  const std::string base =
      R"("due_at":100,"timezone":"UTC","repeat":"daily","anchor_due":100,"sequence_base":4)";
  auto minimal = LegacySchedule::parse("{" + base + "}");
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_EQ(*minimal, (LegacySchedule{100, "UTC", Repeat::daily, {}, 100, {}, 4, {}, {}}));

  // Fields may come in any order. A null deadline_at reads as absent, whereas null for alarm or
  // escalate is refused in the table below.
  auto full = LegacySchedule::parse(
      R"( {"alarm":"strong","escalate":false,"deadline_at":null,"anchor_deadline":90,)" + base + "} ");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->deadline_at, std::nullopt);
  EXPECT_EQ(full->anchor_deadline, 90);
  EXPECT_EQ(full->escalate, false);
  EXPECT_EQ(full->alarm, "strong");

  // The record also reads as an array in field order. The last two, escalate and alarm, may be
  // left off: seven elements pass, eight set escalate, six are refused.
  auto array = LegacySchedule::parse(R"([100,"UTC","none",null,100,null,0])");
  ASSERT_TRUE(array.has_value()) << array.error();
  auto eight = LegacySchedule::parse(R"([100,"UTC","none",null,100,null,0,true])");
  ASSERT_TRUE(eight.has_value()) << eight.error();
  EXPECT_EQ(eight->escalate, true);

  struct Refusal {
    std::string text;
    std::string starts;
  };
  // Only the start is compared, as the position follows each message. 4294967296 is 2^32, one more
  // than a u32 holds. The last row leaves its start empty and so checks only for a refusal that
  // carries a position.
  for (const auto& [text, starts] : std::vector<Refusal>{
           {"{" + base + R"(,"escalate":null})", "invalid type: null, expected a boolean"},
           {"{" + base + R"(,"alarm":null})", "invalid type: null, expected a string"},
           {"{" + base + R"(,"recurrence_due":5})", "unknown field `recurrence_due`"},
           {R"({"due_at":100,"timezone":"UTC","repeat":"daily","anchor_due":100})", "missing field `sequence_base`"},
           {R"({"repeat":"daily","anchor_due":100,"sequence_base":4})", "missing field `due_at`"},
           {R"({"due_at":100,"timezone":"UTC","repeat":"daily","anchor_due":100,"sequence_base":4294967296})",
            "invalid value: integer `4294967296`, expected u32"},
           {R"({"due_at":1.5,"timezone":"UTC","repeat":"daily","anchor_due":100,"sequence_base":4})",
            "invalid type: floating point `1.5`, expected i64"},
           {"{" + base + R"(,"due_at":5})", "duplicate field `due_at`"},
           {R"([100,"UTC","none",null,100,null])", "invalid length 6, expected struct LegacySchedule with 9 elements"},
           {"{" + base + "} x", ""},
       }) {
    auto r = LegacySchedule::parse(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(r.error().starts_with(starts)) << text << " gave " << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }

  // Equality distinguishes every field.
  LegacySchedule a = *minimal;
  // The two records differ in one field at a time: first anchor_deadline, set against empty, then
  // alarm, where both are set and only the word differs.
  LegacySchedule b = a;
  b.anchor_deadline = 100;
  EXPECT_NE(a, b);
  a.alarm = "strong";
  b = a;
  b.alarm = "regular";
  EXPECT_NE(a, b);
}

TEST(LegacyScheduleRecord, DecodeCapAndAlarmWords) {
  std::string text = R"({"due_at":100,"timezone":"UTC","repeat":"daily","anchor_due":100,"sequence_base":4})";
  EXPECT_TRUE(decode<LegacySchedule>(text_value(text + std::string(512 - text.size(), ' '))).has_value());
  EXPECT_EQ(decode<LegacySchedule>(text_value(text + std::string(513 - text.size(), ' '))).error(),
            "A task field exceeds its size limit.");

  // No stored word means the alarm is on. The call can fail, so its result is compared with true
  // or false; testing it as a condition would report success and not the setting.
  EXPECT_EQ(legacy_alarm(std::nullopt), true);
  EXPECT_EQ(legacy_alarm("strong"), true);
  EXPECT_EQ(legacy_alarm("regular"), true);
  EXPECT_EQ(legacy_alarm("off"), false);
  // "on" is refused here although the schedule text built by the test helpers uses it, and letter
  // case matters.
  for (std::string word : {"on", "Off", ""}) {
    EXPECT_EQ(legacy_alarm(word).error(), "Invalid legacy reminder choice.") << word;
  }
}

}  // namespace
}  // namespace orvel::document
