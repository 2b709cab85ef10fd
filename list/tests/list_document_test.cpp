/*
 * Exercises the document that the list code edits: loading and saving, changes made through
 * `transact` and `with_root`, and the writers for identity, name, colour and task order. The tests
 * share one method: note the heads or the saved bytes, make a call, and compare. Equal heads after
 * a success mean that nothing needed writing, and equal bytes after a refusal mean that nothing
 * leaked in. `validate` and a fresh `Document::load` serve as independent checks on what the
 * document holds in memory.
 */
#include "list/list_document.h"

#include <gtest/gtest.h>

#include "list/tests/list_test_support.h"
#include "list/wire.h"
#include "base/fail.h"

namespace orvel::document {
namespace {

using list_testing::add_task;
using list_testing::draft;
using list_testing::kListId;
using list_testing::new_list;
using list_testing::put_field;
using list_testing::uint_at;

// Two lower-case digits per byte, high half first, so 0xe3 becomes "e3". The shift and the mask
// each leave 0 to 15, which keeps the index inside the digit table.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// ---- Lifecycle ----

TEST(ListLifecycle, NewDocumentHasNoHistory) {
  Document doc;
  EXPECT_TRUE(doc.heads().empty());
  EXPECT_EQ(hex(doc.change_fingerprint()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(doc.cached_order().has_value());
  // Reading the metadata succeeds and yields nothing: the outer value is the result, the inner one
  // the optional metadata.
  EXPECT_FALSE(doc.list_metadata().value().has_value());
}

TEST(ListLifecycle, SavedListLoadsBackWithHeadsOrderAndFingerprint) {
  Document doc = new_list();
  ASSERT_TRUE(add_task(doc, "a1", draft("Milk")).has_value());
  ASSERT_TRUE(doc.set_task_order({"a1"}).has_value());
  auto loaded = Document::load(doc.save());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->heads(), doc.heads());
  EXPECT_EQ(loaded->change_fingerprint(), doc.change_fingerprint());
  EXPECT_EQ(loaded->task_order(), std::optional<std::vector<std::string>>({"a1"}));
  EXPECT_EQ(loaded->list_metadata().value()->name, "Groceries");
  // Saving a loaded copy gives the same bytes. The tests below lean on this stability when they
  // compare `save()` before and after a refused change.
  EXPECT_EQ(loaded->save(), doc.save());
}

TEST(ListLifecycle, LoadRefusalsKeepTheirFrames) {
  Document doc = new_list();
  // Compressed columns: the pre-check's own sentence.
  crdt::Document big = doc.crdt();
  {
    auto tx = big.transaction();
    // Written straight to a copy of the inner document, past the checks of `transact`, since that
    // would refuse it. The long repeated text gives the first save something to compress, and
    // `note`, being no task, is what the second load trips over.
    ASSERT_TRUE(tx.put(crdt::kRoot, "note", std::string(600, 'x')).has_value());
    tx.commit();
  }
  auto compressed = Document::load(big.save(true));
  ASSERT_FALSE(compressed.has_value());
  // This refusal is compared whole and has no "Cannot load" prefix, unlike the validation failure
  // below.
  EXPECT_EQ(list_testing::refusal(compressed), wire::kCompressedColumns);
  // Loads, but a root key that is no task fails validation.
  auto invalid = Document::load(big.save(false));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().starts_with("Cannot load the task document: ")) << invalid.error();
}

TEST(ListLifecycle, StorageLimit) {
  // (The actor limit is checked against a reference-made document in the
  // oracle tests: building 4097 actors here is slow.)
  // Just over 2 MiB saved.
  crdt::Document large;
  {
    auto tx = large.transaction();
    // The text alone is as long as the limit, so the bytes that the saved form adds around it go
    // over.
    ASSERT_TRUE(tx.put(crdt::kRoot, "k", std::string(kMaxSavedBytes, 'x')).has_value());
    tx.commit();
  }
  EXPECT_EQ(list_testing::refusal(validate_size(large)), kStorageLimit);
}

// ---- The change protocol ----

TEST(ChangeProtocol, FailedChangesLeaveTheDocumentByteForByte) {
  Document doc = new_list();
  ASSERT_TRUE(add_task(doc, "a1", draft("Milk")).has_value());
  ASSERT_TRUE(doc.set_task_order({"a1"}).has_value());
  // Bytes, heads and cached order are all noted, because a failed change could leave the stored
  // data intact and still disturb the cached order.
  const crdt::Bytes before = doc.save();
  const auto heads = doc.heads();
  const auto order = doc.cached_order();

  struct Case {
    const char* name;
    std::function<Result<void>(crdt::Transaction&)> step;
    std::string expected;
  };
  const Case cases[] = {
      {"step fails after writing",
       [](crdt::Transaction& tx) -> Result<void> {
         (void)tx.put(crdt::kRoot, "_list:name", std::string("Other"));
         // The name has already been written when the step fails, so the write itself must be
         // dropped. The step's own message comes back without a prefix.
         return std::unexpected("Refused by the step.");
       },
       "Refused by the step."},
      {"validation",
       [](crdt::Transaction& tx) -> Result<void> {
         (void)tx.put(crdt::kRoot, "_list:name", std::int64_t{5});
         // The step succeeds, and the refusal comes from checking its outcome, which is why this
         // message carries the "Cannot save" prefix.
         return {};
       },
       "Cannot save the task document: Invalid list name."},
      {"storage",
       [](crdt::Transaction& tx) -> Result<void> {
         (void)tx.put(crdt::kRoot, "_list:name", std::string(kMaxSavedBytes, 'x'));
         // The name is also far over the 128 bytes that `set_list_name` allows, yet the answer is
         // the storage limit, without a prefix.
         return {};
       },
       std::string(kStorageLimit)},
  };
  // The cases run in turn on one document, so anything left behind by one would also upset the
  // comparisons of the next.
  for (const auto& c : cases) {
    auto result = doc.transact(c.step);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(list_testing::refusal(result), c.expected) << c.name;
    EXPECT_EQ(doc.save(), before) << c.name;
    EXPECT_EQ(doc.heads(), heads) << c.name;
    EXPECT_EQ(doc.cached_order(), order) << c.name;
  }
}

TEST(ChangeProtocol, StepValueIsReturnedAndCopyKeepsTheActor) {
  Document doc = new_list();
  const auto actor = doc.crdt().actor();
  auto value = doc.transact([](crdt::Transaction& tx) -> Result<int> {
    if (auto put = tx.put(crdt::kRoot, "_list:colour", std::string("#123456")); !put) {
      // The step returns an int result while the put does not, so the error has to be handed on
      // through `pass`. Steps whose result type matches return the failed put directly.
      return pass(put);
    }
    return 42;
  });
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(*value, 42);
  EXPECT_EQ(doc.crdt().actor(), actor);
  // Looks at the newest change as well as the document, since a document could keep its actor and
  // still have recorded the change under another.
  EXPECT_EQ(doc.crdt().changes().back().actor, actor);
}

TEST(ChangeProtocol, WithRootCreatesTheSameSeriesObjectOnEveryDevice) {
  Document a = new_list();
  Document b = new_list();
  ASSERT_TRUE(add_task(a, "shared", draft("Milk")).has_value());
  ASSERT_TRUE(add_task(b, "shared", draft("Milk")).has_value());
  // Neither document has seen the other, so the object id must follow from the series id.
  // Different ids would leave two rival objects under one root key after a merge.
  EXPECT_EQ(list_testing::series(a, "shared"), list_testing::series(b, "shared"));
  ASSERT_TRUE(a.merge(b.save()).has_value());
}

// Occurrence 1 waits for open occurrence 0; closing 0 frees it, and the
// protocol gives it a generation above everything planned while it waited.
TEST(ChangeProtocol, UnblockingAnOccurrenceRenewsItsGeneration) {
  Document doc = new_list();
  const Draft daily = draft("Water plants", 1767225600, Repeat::daily);
  ASSERT_TRUE(add_task(doc, "s1", daily).has_value());
  Draft next = daily;
  next.due_at += 86400;
  auto advanced = doc.with_root("s1", [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    // The mark and the new task belong in one step, because the document is validated after it.
    // `advanced` without occurrence 1 is refused, and so is occurrence 1 without a parent.
    if (auto put = Location{obj, 0}.put(tx, "advanced", true); !put) return put;
    return write_task(tx, Location{obj, 1}, next, json(Schedule::from_draft(next)), 1767200000);
  });
  ASSERT_TRUE(advanced.has_value()) << advanced.error();
  // Proves that occurrence 1 is waiting, so that the rise in generation below can be put down to
  // closing occurrence 0.
  ASSERT_TRUE(blocked(doc.crdt(), Location{list_testing::series(doc, "s1"), 1}).value());
  const std::size_t changes = doc.crdt().change_count();

  const Status done{.status = TaskStatus::completed, .at = 1767226000, .order = std::nullopt};
  ASSERT_TRUE(put_field(doc, "s1", 0, "status", json(done)).has_value());
  EXPECT_EQ(uint_at(doc, "s1", "r1/notification_epoch"), 1032u);
  EXPECT_EQ(doc.crdt().change_count(), changes + 2);  // the step's and the renewal's

  // Reopening blocks it again, but a change that raises the generation
  // itself gets no second renewal.
  const Status open{.status = TaskStatus::open, .at = std::nullopt, .order = std::nullopt};
  auto reopened = doc.with_root("s1", [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    if (auto put = Location{obj, 0}.put(tx, "status", json(open)); !put) return put;
    // 5000 is above the 1032 reached before, so the step itself raises the generation. The
    // unsigned type is needed, as validation refuses a signed value here.
    return Location{obj, 1}.put(tx, "notification_epoch", std::uint64_t{5000});
  });
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(uint_at(doc, "s1", "r1/notification_epoch"), 5000u);
}

// Once a document has been checked whole, a change is checked on the series
// it wrote to; each answer must be the one the whole check gives.
TEST(ChangeProtocol, ChangesCheckedOnTheirSeriesAnswerAsTheWholeCheck) {
  Document doc = new_list();
  ASSERT_TRUE(add_task(doc, "a1", draft("Milk")).has_value());
  ASSERT_TRUE(add_task(doc, "b1", draft("Bread")).has_value());
  using Step = std::function<Result<void>(crdt::Transaction&)>;
  auto in_series = [&](std::string id, std::string key, crdt::ScalarValue value) -> Step {
    // `id`, `key` and `value` are copied because the step outlives this call. The object is looked
    // up in `doc` when the step runs, and its id also holds in the candidate, which is a copy of
    // `doc`.
    return [&doc, id, key, value](crdt::Transaction& tx) { return tx.put(list_testing::series(doc, id), key, value); };
  };
  auto at_root = [](std::string key, crdt::ScalarValue value) -> Step {
    return [key, value](crdt::Transaction& tx) { return tx.put(crdt::kRoot, key, value); };
  };
  // Accepted cases stay in the document, so order matters: "c1" is still there for the later
  // cases, and "b1" is taken out only after its unknown field has been refused.
  const std::pair<const char*, Step> cases[] = {
      {"a title that is no text", in_series("a1", "title", std::int64_t{5})},
      {"an unknown field", in_series("b1", "colour", std::string("red"))},
      {"a new title", in_series("a1", "title", std::string("Oat milk"))},
      {"a new series", [](crdt::Transaction& tx) -> Result<void> {
         auto obj = tx.put_object(crdt::kRoot, "c1", crdt::ObjType::map);
         if (!obj) return pass(obj);
         const Draft d = draft("Eggs");
         return write_task(tx, Location{*obj, 0}, d, json(Schedule::from_draft(d)), 1767200000);
       }},
      {"a series without a task", [](crdt::Transaction& tx) -> Result<void> {
         if (auto obj = tx.put_object(crdt::kRoot, "d1", crdt::ObjType::map); !obj) return pass(obj);
         return {};
       }},
      {"a series taken out", [](crdt::Transaction& tx) -> Result<void> {
         return tx.remove(crdt::kRoot, "b1");
       }},
      {"a name that is no text", at_root("_list:name", std::int64_t{5})},
      {"a rename", at_root("_list:name", std::string("Shop"))},
  };
  for (const auto& [name, step] : cases) {
    // Each step runs twice, first on this copy, which is checked whole, and then through
    // `transact`. The copy must be taken before the second run so that both start from the same
    // state.
    crdt::Document candidate(doc.crdt());
    {
      auto tx = candidate.transaction();
      ASSERT_TRUE(step(tx).has_value()) << name;
      tx.commit();
    }
    auto whole = validate(candidate);
    const crdt::Bytes before = doc.save();
    auto result = doc.transact(step);
    if (whole) {
      ASSERT_TRUE(result.has_value()) << name << ": " << result.error();
      // The change must also leave the cached order as the whole check reads it, not merely be
      // accepted.
      EXPECT_EQ(doc.cached_order(), *whole) << name;
      EXPECT_TRUE(validate(doc.crdt()).has_value()) << name;
    } else {
      // A refusal must carry the same text as the whole check, with only the save prefix added.
      EXPECT_EQ(list_testing::refusal(result), "Cannot save the task document: " + whole.error()) << name;
      EXPECT_EQ(doc.save(), before) << name;
    }
  }
}

// The task limit adds up over every series, whichever the change wrote to,
// on the document that made the tasks and on one just loaded from its bytes.
TEST(ChangeProtocol, TaskLimitCountsTheSeriesAChangeDidNotTouch) {
  Document doc = new_list();
  auto many = doc.transact([](crdt::Transaction& tx) -> Result<void> {
    const Draft d = draft("Task");
    // Stops two short of the limit, leaving room for "x" and "y". With a limit of 4 the loop would
    // make t0 and t1, and those two would fill it. One step makes them all, so they are checked
    // together.
    for (std::size_t i = 0; i + 2 < kMaxTasks; ++i) {
      auto obj = tx.put_object(crdt::kRoot, "t" + std::to_string(i), crdt::ObjType::map);
      if (!obj) return pass(obj);
      if (auto ok = write_task(tx, Location{*obj, 0}, d, json(Schedule::from_draft(d)), 1767200000); !ok) return ok;
    }
    return {};
  });
  ASSERT_TRUE(many.has_value()) << many.error();
  ASSERT_TRUE(add_task(doc, "x", draft("One more")).has_value());
  ASSERT_TRUE(add_task(doc, "y", draft("The last")).has_value());
  auto loaded = Document::load(doc.save());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // The first document reached the limit through its own changes, the second by loading, so both
  // ways of arriving at the total are tested.
  for (Document* full : {&doc, &*loaded}) {
    const crdt::Bytes before = full->save();
    EXPECT_EQ(list_testing::refusal(add_task(*full, "z", draft("Too many"))), kTaskLimit);
    EXPECT_EQ(full->save(), before);
    // A full document can still be edited: this change touches a task without adding one.
    ASSERT_TRUE(put_field(*full, "y", 0, "title", std::string("Still the last")).has_value());
    EXPECT_TRUE(validate(full->crdt()).has_value());
  }
}

// ---- Identity, name and colour ----

TEST(ListIdentity, SameIdGivesTheSameIdentityChangeEverywhere) {
  Document a = new_list("One");
  Document b = new_list("Two");
  const std::string actor = "orvel/list-id/v1/" + std::string(kListId);
  auto identity = [&](const Document& doc) {
    for (const auto& change : doc.crdt().changes()) {
      if (change.actor == crdt::ActorId(actor.begin(), actor.end())) return change;
    }
    // A fatal assertion cannot be used in a lambda that returns a value, so the failure is
    // recorded and an empty change returned.
    ADD_FAILURE() << "no identity change";
    return crdt::ChangeMeta{};
  };
  // The prefix has 17 characters and the id 36, which makes 53.
  EXPECT_EQ(actor.size(), 53u);
  // The lists have different names and still share this hash, so the name cannot be part of the
  // identity change. The next line confirms that the change holds a single operation.
  EXPECT_EQ(identity(a).hash, identity(b).hash);
  EXPECT_EQ(identity(a).max_op - identity(a).start_op + 1, 1u);
  EXPECT_EQ(a.list_metadata().value()->id, kListId);
  ASSERT_TRUE(a.merge(b.save()).has_value());
  EXPECT_EQ(a.list_metadata().value()->id, kListId);
}

TEST(ListIdentity, InitialiseRefusalsAndRepeats) {
  Document doc;
  // An otherwise well-formed id, refused for its upper-case letters.
  EXPECT_EQ(list_testing::refusal(doc.initialise_list("0B5C2F9E-7D1A-4C3B-9E8F-1A2B3C4D5E6F", "Home")),
            "Choose a canonical UUID for the list.");
  EXPECT_EQ(list_testing::refusal(doc.initialise_list(kListId, "  ")), "Enter a list name.");
  EXPECT_EQ(list_testing::refusal(doc.initialise_list(kListId, "a\nb")), "Text contains an unsupported control character.");
  // None of the three refusals wrote anything, not even the identity when only the name was wrong.
  EXPECT_TRUE(doc.heads().empty());

  ASSERT_TRUE(doc.initialise_metadata(kListId, std::nullopt).has_value());
  EXPECT_FALSE(doc.crdt().get(crdt::kRoot, "_list:name").has_value());
  // Same id: a missing name is written, a present one is kept.
  ASSERT_TRUE(doc.initialise_list(kListId, "Home").has_value());
  EXPECT_EQ(doc.list_metadata().value()->name, "Home");
  const auto heads = doc.heads();
  // A list that already has a name keeps it: the call succeeds, "Work" is ignored and no change is
  // made.
  ASSERT_TRUE(doc.initialise_list(kListId, "Work").has_value());
  EXPECT_EQ(doc.heads(), heads);
  // The id is in canonical form, so the refusal is about ownership and not about format.
  EXPECT_EQ(list_testing::refusal(doc.initialise_list("11111111-2222-3333-4444-555555555555", "Home")),
            "This document already belongs to another list.");
  EXPECT_EQ(doc.heads(), heads);
}

TEST(ListIdentity, NameAndColourWriters) {
  Document bare;
  EXPECT_EQ(list_testing::refusal(bare.set_list_name("Home")), "Initialise this list before renaming it.");
  EXPECT_EQ(list_testing::refusal(bare.set_list_colour("#aabbcc")), "Initialise this list before changing its colour.");
  // The document has no identity either, yet the answer is about the colour, so the format is
  // checked first.
  EXPECT_EQ(list_testing::refusal(bare.set_list_colour("aabbcc")), "Choose a six-digit CSS list colour.");

  Document doc;
  ASSERT_TRUE(doc.initialise_metadata(kListId, std::nullopt).has_value());
  // The default name is still written when the key has no value.
  auto heads = doc.heads();
  ASSERT_TRUE(doc.set_list_name("Shared list").has_value());
  EXPECT_NE(doc.heads(), heads);
  heads = doc.heads();
  ASSERT_TRUE(doc.set_list_name("Shared list").has_value());
  EXPECT_EQ(doc.heads(), heads);
  EXPECT_EQ(list_testing::refusal(doc.set_list_name(std::string(129, 'n'))), "Text must be at most 128 bytes.");

  ASSERT_TRUE(doc.set_list_colour("#0f936a").has_value());
  heads = doc.heads();
  ASSERT_TRUE(doc.set_list_colour("#0f936a").has_value());
  EXPECT_EQ(doc.heads(), heads);
  // Colours are compared as text, so the same colour in upper case counts as a change and is
  // stored as given.
  ASSERT_TRUE(doc.set_list_colour("#0F936A").has_value());
  EXPECT_NE(doc.heads(), heads);
  EXPECT_EQ(doc.list_metadata().value()->colour, "#0F936A");
}

// ---- Task order ----

std::string last_message(const Document& doc) { return doc.crdt().changes().back().message.value_or(""); }

TEST(TaskOrderWriters, RevisionsKindsAndNoOps) {
  Document doc = new_list();
  EXPECT_FALSE(doc.task_order().has_value());
  ASSERT_TRUE(add_task(doc, "a1", draft("One")).has_value());
  ASSERT_TRUE(add_task(doc, "b2", draft("Two")).has_value());

  // Importing an empty order does nothing, whereas setting one explicitly, further down, records
  // it.
  ASSERT_TRUE(doc.import_task_order({}).has_value());
  EXPECT_FALSE(doc.task_order().has_value());
  ASSERT_TRUE(doc.import_task_order({"b2", "a1"}).has_value());
  // The message carries the kind, "i" for an import or "e" for an explicit order, then the
  // revision, and the ids as JSON on the second line.
  EXPECT_EQ(last_message(doc), "orvel:task-order:v1:i:1\n[\"b2\",\"a1\"]");
  auto heads = doc.heads();
  // Once an order exists a later import is ignored without an error, even though its ids are in
  // another order.
  ASSERT_TRUE(doc.import_task_order({"a1", "b2"}).has_value());
  EXPECT_EQ(doc.heads(), heads);

  // The same ids set explicitly still outrank the import.
  ASSERT_TRUE(doc.set_task_order({"b2", "a1"}).has_value());
  EXPECT_EQ(last_message(doc), "orvel:task-order:v1:e:2\n[\"b2\",\"a1\"]");
  heads = doc.heads();
  // Repeating an explicit order writes nothing, so the revision stays at 2 and the next real
  // change becomes 3.
  ASSERT_TRUE(doc.set_task_order({"b2", "a1"}).has_value());
  EXPECT_EQ(doc.heads(), heads);
  ASSERT_TRUE(doc.set_task_order({"a1", "b2"}).has_value());
  EXPECT_EQ(last_message(doc), "orvel:task-order:v1:e:3\n[\"a1\",\"b2\"]");
  ASSERT_TRUE(doc.set_task_order({}).has_value());
  EXPECT_EQ(last_message(doc), "orvel:task-order:v1:e:4\n[]");
  // An order that is present but empty differs from having no order, which `task_order` reports as
  // nullopt.
  EXPECT_EQ(doc.task_order(), std::optional<std::vector<std::string>>(std::vector<std::string>{}));

  // What was written is what a fresh load reads.
  auto loaded = Document::load(doc.save());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->cached_order(), doc.cached_order());
}

TEST(TaskOrderWriters, Refusals) {
  Document bare;
  // Even an empty order needs a list identity first.
  EXPECT_EQ(list_testing::refusal(bare.set_task_order({})), "Initialise this list before ordering its tasks.");
  Document doc = new_list();
  ASSERT_TRUE(add_task(doc, "a1", draft("One")).has_value());
  const auto heads = doc.heads();
  EXPECT_EQ(list_testing::refusal(doc.set_task_order({"a1", "a1"})), "The task order contains a duplicate or missing task.");
  EXPECT_EQ(list_testing::refusal(doc.set_task_order({"zz"})), "The task order contains a duplicate or missing task.");
  // The ids are also duplicates, so this answer shows that the length is checked before the
  // contents.
  EXPECT_EQ(list_testing::refusal(doc.set_task_order(std::vector<std::string>(4097, "a1"))),
            "The task order exceeds the list limit.");
  EXPECT_EQ(doc.heads(), heads);
  EXPECT_FALSE(doc.task_order().has_value());
}

}  // namespace
}  // namespace orvel::document
