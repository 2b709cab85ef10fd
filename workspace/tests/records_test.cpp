// The file's records read strictly and written back byte for byte.
#include <gtest/gtest.h>

#include "workspace/internal/migrate.h"
#include "workspace/records.h"
#include "workspace/workspace.h"

namespace orvel::workspace {
namespace {

// Feeds JSON text and plain values to the workspace's readers and compares what comes back: the
// same bytes, a normalised form, or a refusal. round_trip serves the small records: text becomes a
// tree, the tree a record and the record text again, and an empty result means that the parser or
// the record refused, without telling which. The other tests call the version probe, the history
// reader, base64, the time conversions, the archive limits and the migration directly. Where a
// failure carries a sentence, its exact wording is compared, so rewording it breaks a test. The
// tests share no state.
template <typename Record>
std::optional<std::string> round_trip(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::nullopt;
  auto record = Record::from_json(*tree);
  if (!record) return std::nullopt;
  json::Writer out;
  record->write(out);
  return std::move(out).take();
}

// Only the top-level key counts: version 9 is found although a nested object holds its own
// "version" with the value "x". The value must be a plain integer in range, so 300, -1, 5.0 and
// "5" are refused. A second top-level version refuses the text even when both say 5, and so does
// anything but whitespace after the closing brace.
TEST(VersionProbe, ReadsOnlyTheVersion) {
  struct Case {
    std::string_view text;
    std::optional<int> version;
  } cases[] = {
      {R"({"version":5})", 5},
      {R"({"other":{"version":"x"},"version":9,"more":[1,2]})", 9},
      {R"({"a":1,"a":2,"version":3})", 3},  // repeats elsewhere are the record's business
      {R"( {"version":2} )", 2},
      {R"({"version":300})", std::nullopt},
      {R"({"version":-1})", std::nullopt},
      {R"({"version":5.0})", std::nullopt},
      {R"({"version":"5"})", std::nullopt},
      {R"({"version":5,"version":5})", std::nullopt},
      {R"({"other":5})", std::nullopt},
      {R"({"version":5} x)", std::nullopt},
      {R"({"version":5}{})", std::nullopt},
      {R"([5])", std::nullopt},
      {R"({"version":5,)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = probe_version(c.text);
    if (c.version) {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(*v, *c.version) << c.text;
    } else {
      EXPECT_FALSE(v) << c.text;
    }
  }
}

// The reader picks the shape from the JSON itself: an array is shape 0, even when empty, and an
// object is 1 to 4 according to its keys. The numbers are positions in the shape type, so
// reordering its alternatives breaks this table. A missing "after" or "completed_at" is written
// back as null, but a missing "custom_rank" stays missing.
TEST(History, ShapesAreToldApartAndWrittenBack) {
  // A whole task with its keys in the order the writer emits them, because the case that embeds it
  // expects the same bytes back.
  const std::string task = R"({"id":"t","title":"T","description":"","due_at":5,"timezone":"UTC","repeat":"none",)"
                           R"("alarm":"on","pinned":false,"completed":false,"cancelled":false,"repeat_advanced":false,)"
                           R"("completed_at":null,"completion_order":null,"created_at":1,"notification":{"delivered":null,)"
                           R"("dismissed":null,"last_sent":null,"sequence_base":0},"anchor_due":5})";
  struct Case {
    std::string text;
    std::optional<std::size_t> shape;
    std::string written;  // empty: as read
  } cases[] = {
      {"[]", 0, ""},
      {R"([{"list_id":"l","before":null,"after":null}])", 0, ""},
      {R"([{"list_id":"l","before":null}])", 0, R"([{"list_id":"l","before":null,"after":null}])"},
      {R"([{"list_id":"l","before":null,"after":null,"custom_rank":0}])", 0, ""},
      {R"([{"list_id":"l","before":)" + task + R"(,"after":null,"custom_rank":3}])", 0, ""},
      {R"({"changes":[],"targets":[{"list_id":"a","task_id":"t"}],"destination_list_id":"b"})", 1, ""},
      {R"({"task_sort":"custom","custom_task_order":[]})", 2, ""},
      {R"({"archived_tasks":[{"list_id":"a","task_id":"t","order":4}]})", 3,
       R"({"archived_tasks":[{"list_id":"a","task_id":"t","completed_at":null,"order":4}]})"},
      {R"({"list_id":"l"})", 4, R"({"list_id":"l","removed":null,"replacement":null})"},
      {"{}", std::nullopt, ""},
      {R"({"changes":[],"targets":[]})", std::nullopt, ""},
      {R"({"changes":[],"targets":[],"destination_list_id":"b","x":1})", std::nullopt, ""},
      {R"({"task_sort":"due","archived_tasks":[]})", std::nullopt, ""},
      {R"({"task_sort":"Due","custom_task_order":[]})", std::nullopt, ""},
      {R"([{"list_id":"l","before":null,"after":null,"custom_rank":-1}])", std::nullopt, ""},
      {R"([{"list_id":"l","custom_rank":1.0}])", std::nullopt, ""},
      {R"([{"list_id":"l","extra":1}])", std::nullopt, ""},
      {R"({"archived_tasks":[{"list_id":"a","task_id":"t","order":-1}]})", std::nullopt, ""},
      {R"({"list_id":"l","removed":{"list":null}})", std::nullopt, ""},
      {"5", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto tree = json::parse(c.text);
    // Refused texts must be valid JSON too, so that the refusal below comes from History and not
    // from the parser.
    ASSERT_TRUE(tree) << c.text;
    auto h = History::from_json(*tree);
    if (!c.shape) {
      EXPECT_FALSE(h) << c.text;
      continue;
    }
    ASSERT_TRUE(h) << c.text;
    EXPECT_EQ(h->shape.index(), *c.shape) << c.text;
    json::Writer out;
    h->write(out);
    EXPECT_EQ(out.text(), c.written.empty() ? c.text : c.written);
  }
}

TEST(RemovedList, OptionalKeysAndRankPairs) {
  // Already in written form, since it serves both as input inside the removed list and as the
  // expected output of SavedList below.
  const std::string list = R"({"id":"i","document":"","visible":true,"environment":"local","native_grants":[]})";
  // The closing brace comes right after rest, so rest must bring its own leading comma. An empty
  // rest gives a valid object without custom_ranks.
  auto base = [&](std::string_view rest) {
    return R"({"list":)" + list + R"(,"position":1,"was_active":true,"accepted_transcripts":[])" + std::string(rest) + "}";
  };
  // The missing selected_draft and archived_tasks come back as null and an empty array, each in
  // its fixed place among the keys.
  EXPECT_EQ(round_trip<RemovedList>(base(R"(,"custom_ranks":[[3,"t"]])")),
            R"({"list":)" + list +
                R"(,"position":1,"was_active":true,"selected_draft":null,"accepted_transcripts":[],"custom_ranks":[[3,"t"]],"archived_tasks":[]})");
  EXPECT_FALSE(round_trip<RemovedList>(base("")));  // custom_ranks is required
  // A pair is a non-negative integer rank followed by an id. A third element, -3, 3.0 or the two
  // in swapped order refuses the whole record, not just the pair.
  for (auto ranks : {R"([[3,"t",1]])", R"([[-3,"t"]])", R"([[3.0,"t"]])", R"([["t",3]])"}) {
    EXPECT_FALSE(round_trip<RemovedList>(base(std::string(R"(,"custom_ranks":)") + ranks))) << ranks;
  }
  // Legacy list keys are read and never written.
  EXPECT_EQ(round_trip<SavedList>(
                R"({"id":"i","document":"","colour":null,"visible":true,"environment":"local","capability":"c","native_grants":[]})"),
            list);
  // Environment names are matched by case, so "Local" is refused where "local" is read.
  EXPECT_FALSE(round_trip<SavedList>(R"({"id":"i","document":"","visible":true,"environment":"Local","native_grants":[]})"));
}

TEST(Records, SmallRecordsAreStrict) {
  // Keys are accepted in another order and written in the record's own, so bytes survive a round
  // trip only when the input already has that order.
  EXPECT_EQ(round_trip<Target>(R"({"task_id":"t","list_id":"l"})"), R"({"list_id":"l","task_id":"t"})");
  EXPECT_FALSE(round_trip<Target>(R"({"listId":"l","taskId":"t"})"));
  EXPECT_FALSE(round_trip<Target>(R"({"list_id":"l","task_id":"t","x":1})"));
  EXPECT_EQ(round_trip<TranscriptReceipt>(R"({"session_id":"s","list_id":"l","draft_id":"d"})"),
            R"({"session_id":"s","list_id":"l","draft_id":"d"})");
  EXPECT_FALSE(round_trip<TranscriptReceipt>(R"({"session_id":"s","list_id":"l","draft_id":"d","x":""})"));
  EXPECT_EQ(round_trip<EntryPreferences>(R"({"recent_list_ids":["a"],"alarm":"off","repeat":"weekly"})"),
            R"({"recent_list_ids":["a"],"alarm":"off","repeat":"weekly"})");
  // "strong" is a choice that only the migration understands; the record itself refuses it.
  EXPECT_FALSE(round_trip<EntryPreferences>(R"({"recent_list_ids":[],"alarm":"strong","repeat":"none"})"));
  EXPECT_FALSE(round_trip<EntryPreferences>(R"({"recent_list_ids":[],"alarm":"on"})"));

  // A completion time of 0 is a real value and differs from none at all, so neither comparison nor
  // output may treat 0 as missing.
  ArchivedTask absent{"l", "t", std::nullopt, 1}, present{"l", "t", 0, 1};
  EXPECT_NE(absent, present);
  // A dumped value has its keys in alphabetical order, unlike the record's write, which puts
  // task_id before completed_at and order.
  EXPECT_EQ(json::dump(present.to_value()), R"({"completed_at":0,"list_id":"l","order":1,"task_id":"t"})");
}

TEST(SnapshotCursor, ReadsFromAParsedValue) {
  // The heads are given as b then a and come out as a then b, so the text does not depend on the
  // order of insertion.
  SnapshotCursor c{4, Environment::local, "acc", std::nullopt, {{"b", {"h2"}}, {"a", {"h1"}}}};
  std::string text = json::dump(c.to_value());
  EXPECT_EQ(text, R"({"account":"acc","device":null,"environment":"local","heads":{"a":["h1"],"b":["h2"]},"revision":4})");
  EXPECT_EQ(SnapshotCursor::from_json(*json::parse(text)), c);
  // account and device may be left out; revision, environment and heads are given here.
  auto bare = SnapshotCursor::from_json(*json::parse(R"({"revision":0,"environment":"production","heads":{}})"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->account);
  // Each text parses as JSON, which the unchecked dereference below relies on. The cursor refuses
  // a negative or fractional revision, missing heads, an unknown key and a head that is not a
  // string.
  for (auto bad : {R"({"revision":-1,"environment":"local","heads":{}})", R"({"revision":5.0,"environment":"local","heads":{}})",
                   R"({"revision":1,"environment":"local"})", R"({"revision":1,"environment":"local","heads":{},"x":1})",
                   R"({"revision":1,"environment":"local","heads":{"a":[1]}})"}) {
    EXPECT_FALSE(SnapshotCursor::from_json(*json::parse(bad))) << bad;
  }
  // With this option the parser settles the repeated key before the cursor sees the tree, so the
  // later revision, 2, is the one read.
  auto repeated = json::parse(R"({"revision":1,"revision":2,"environment":"local","heads":{}})", {.keep_last_duplicate = true});
  EXPECT_EQ(SnapshotCursor::from_json(*repeated)->revision, 2u);
}

TEST(Base64, CanonicalPaddedStandardOnly) {
  // Lengths 0 to 6 meet each remainder modulo 3 at least twice: "f" needs two padding characters,
  // "fo" one and "foo" none.
  for (std::string_view raw : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    auto text = base64_encode(bytes);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << raw;
    EXPECT_EQ(std::string(back->begin(), back->end()), raw);
  }
  // The bits 11111011 11111111 split into 62, 63 and, after two zero bits are added, 60, which
  // gives "+", "/" and "8". This pins the two characters in which the URL alphabet differs.
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
  // "Zh==" and "Zm9=" have the right length but leave non-zero bits under the padding; accepting
  // them would give one byte string several spellings. The others have wrong or early padding,
  // whitespace or the URL alphabet.
  for (auto bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Z g==", "Zm9v\n", "-_8=", "Z===", "=Zg="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(SmallFunctions, TimesAndZones) {
  // 7258118399 is the last second accepted, and one more is refused. INT64_MAX times 1000 does not
  // fit in 64 signed bits, so the range has to be settled before multiplying.
  EXPECT_EQ(millis(7258118399), 7258118399000);
  EXPECT_EQ(millis(7258118400).error(), kDateRange);
  EXPECT_EQ(millis(-1).error(), kDateRange);
  EXPECT_EQ(millis(INT64_MAX).error(), kDateRange);
  // The division drops the remainder: 7258118399999 ms still belongs to second 7258118399, and one
  // millisecond more crosses the limit.
  EXPECT_EQ(seconds(7258118399999), 7258118399);
  EXPECT_EQ(seconds(7258118400000).error(), kDateRange);
  EXPECT_TRUE(timezone("America/Argentina/Buenos_Aires"));
  EXPECT_EQ(timezone("europe/london").error(), kUnknownZone);
  // The result is local wall time to the minute, without seconds or a zone suffix.
  EXPECT_EQ(local_input(1772355900, "Europe/London"), "2026-03-01T09:05");
  EXPECT_EQ(local_input(-1, "UTC").error(), "The date is invalid.");
}

TEST(ArchiveCheck, Limits) {
  const std::string l = "1c9a7f0e-2b4d-4e8a-9c1f-3d5e7a9b0c2d", m = "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
  // The same task id in two lists is no duplicate, because an entry is identified by list and task
  // together.
  EXPECT_TRUE(validate_archived_tasks(std::vector<ArchivedTask>{{l, "t", std::nullopt, 0}, {m, "t", 1000, 0}}));
  std::vector<ArchivedTask> many;
  // The bound is inclusive, so this makes 4097 entries, one too many; after pop_back the 4096 left
  // are exactly the limit.
  for (int i = 0; i <= 4096; ++i) many.push_back({l, "t" + std::to_string(i), std::nullopt, 0});
  EXPECT_EQ(validate_archived_tasks(many).error(), "A list's task archive exceeds its identity limit.");
  many.pop_back();
  EXPECT_TRUE(validate_archived_tasks(many));
  // These entries also repeat one identity and exceed the limit of a single list, so this sentence
  // shows that the total is checked before either.
  EXPECT_EQ(validate_archived_tasks(std::vector<ArchivedTask>(131073, {l, "t", {}, 0})).error(),
            "The task archive exceeds the workspace limit.");
  EXPECT_EQ(validate_archived_tasks(std::vector<ArchivedTask>{{l, std::string(81, 'a'), {}, 0}}).error(),
            "The task archive contains an invalid or duplicate identity.");
}

// Version 2 turns either boolean of escalate into alarm "on", but refuses a non-boolean or both
// keys together. Version 3 refuses escalate even deep inside undo, turns "strong" and "regular"
// into "on", drops the two deadline keys and empties native_grants, which must still be an array.
TEST(Migrate, RewritesOlderShapesAtAnyDepth) {
  struct Case {
    int version;
    std::string_view in;
    std::string_view out;  // or the sentence
    bool fails = false;
  } cases[] = {
      {2, R"({"escalate":false,"due_at":5})", R"({"alarm":"on","due_at":5})"},
      {2, R"({"escalate":true,"due_at":5})", R"({"alarm":"on","due_at":5})"},
      {2, R"({"escalate":true,"alarm":"on"})", "Mixed alarm and escalation fields in task history need recovery before upgrading.", true},
      {2, R"({"escalate":"yes"})", "Mixed alarm and escalation fields in task history need recovery before upgrading.", true},
      {3, R"({"undo":[[{"before":{"escalate":false}}]]})", "Mixed alarm and escalation fields in task history need recovery before upgrading.", true},
      {3, R"([[{"alarm":"strong"}],{"a":{"alarm":"regular"}}])", R"([[{"alarm":"on"}],{"a":{"alarm":"on"}}])"},
      {3, R"({"alarm":"off"})", R"({"alarm":"off"})"},
      {3, R"({"alarm":"ON"})", "The saved reminder choice is invalid.", true},
      {3, R"({"alarm":null})", "The saved reminder choice is invalid.", true},
      {3, R"({"deadline_at":100,"anchor_deadline":50,"due_at":200})", R"({"due_at":200})"},
      {3, R"({"native_grants":[{"x":1}],"id":"l"})", R"({"id":"l","native_grants":[]})"},
      {3, R"({"native_grants":null})", "The saved reminder plan is invalid.", true},
  };
  for (const auto& c : cases) {
    // The tree is changed in place, so it must be a copy of its own for each case and not const.
    auto tree = *json::parse(c.in);
    auto done = import_legacy_saved::migrate(tree, static_cast<std::uint8_t>(c.version));
    if (c.fails) {
      ASSERT_FALSE(done) << c.in;
      EXPECT_EQ(done.error(), c.out);
    } else {
      ASSERT_TRUE(done) << c.in << ": " << done.error();
      // The dump sorts keys, which is why id stands before native_grants in the expected text
      // although the input has them the other way round.
      EXPECT_EQ(json::dump(tree), c.out);
    }
  }
}

}  // namespace
}  // namespace orvel::workspace
