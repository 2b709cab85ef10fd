/*
 * Exercises shared drafts from first save to publication or discard, mostly with two replicas of
 * one list edited apart and then synced. A conflict has to be listed by draft_conflicts and
 * settled by resolve_draft_conflicts, which takes back the alternatives that were reviewed, before
 * save, publish or discard will accept the draft again. Refusals are matched by their exact
 * sentence. Comparing the saved bytes of the document before and after a call shows that a refused
 * or idle call wrote nothing.
 */
#include "tasks/drafts.h"

#include <gtest/gtest.h>

#include "tasks/tests/task_support.h"
#include "base/fail.h"

namespace orvel::document {
namespace {

using namespace task_testing;

// Save, publish and discard all answer with this one sentence while a conflict is open.
constexpr std::string_view kConflictSentence =
    "This draft has conflicting edits. Review every alternative before saving or publishing.";

// Fields not set here keep their defaults, so two calls with the same arguments give equal drafts.
// The tests rely on that when they rebuild a stored draft instead of reading it back before
// discarding or publishing it.
SharedDraft shared(std::string id, std::string title, std::string_view list_id = kList) {
  SharedDraft d;
  d.id = std::move(id);
  d.listId = std::string(list_id);
  d.title = std::move(title);
  return d;
}

// Publishing takes the shared draft and the task fields separately. Only the title is carried over
// here; the rest is whatever draft() fills in.
Draft fields_of(const SharedDraft& d) { return draft(d.title); }

// Success becomes an empty string, so results with different value types can share one comparison,
// and an unexpected success shows up as a mismatch with the expected sentence.
template <typename T>
std::string failure(const Result<T>& result) {
  return result ? std::string() : result.error();
}

// Both replicas start from the same list and write the same draft id before they sync, so neither
// title replaces the other.
TEST(SharedDrafts, ConcurrentNewDraftsAreReviewedBeforeAnythingElse) {
  Document phone = list();
  Document laptop = replica(phone);
  ASSERT_TRUE(save_draft(phone, shared("d1", "b")).has_value());
  ASSERT_TRUE(save_draft(laptop, shared("d1", "a")).has_value());
  sync(phone, laptop);

  auto listed = draft_conflicts(phone);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  // The alternatives come as "a" then "b" although the phone, which is asked, wrote "b". Fields
  // that both sides saved with equal values are not listed.
  const DraftAlternatives expected{{"title", {json::Value("a"), json::Value("b")}}};
  EXPECT_EQ((*listed)[0], (DraftConflict{"d1", std::string(kList), expected}));

  const SharedDraft shown = drafts(phone).value().at(0);  // winning values
  // The draft passed in was just read from the document, so it is not out of date; the open
  // conflict alone blocks all three calls.
  EXPECT_EQ(publish_draft(phone, shown, fields_of(shown), kNow).error(), kConflictSentence);
  EXPECT_EQ(discard_draft(phone, shown).error(), kConflictSentence);
  EXPECT_EQ(save_draft(phone, shown).error(), kConflictSentence);

  SharedDraft chosen = shown;
  chosen.title = "a";
  // "c" was never one of the stored titles, so this stands for a review of other alternatives than
  // the present ones. The resolution must then be refused even though the chosen title is valid.
  const DraftAlternatives stale{{"title", {json::Value("a"), json::Value("c")}}};
  const auto bytes = phone.save();
  EXPECT_EQ(resolve_draft_conflicts(phone, shown, chosen, stale).error(),
            "This draft changed after the conflict review. Review its latest alternatives before saving.");
  EXPECT_EQ(phone.save(), bytes);
  auto resolved = resolve_draft_conflicts(phone, shown, chosen, expected);
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_TRUE(draft_conflicts(phone).value().empty());

  // The result has two layers: an error for a refusal, and an empty optional when there was
  // nothing to do. Both are checked before the task is read, and the task keeps the id of the
  // draft.
  auto published = publish_draft(phone, chosen, fields_of(chosen), kNow);
  ASSERT_TRUE(published.has_value()) << published.error();
  ASSERT_TRUE(published->has_value());
  EXPECT_EQ((*published)->id, "d1");
  EXPECT_EQ((*published)->draft.title, "a");
  EXPECT_TRUE(drafts(phone).value().empty());
  // A second publication does nothing.
  const auto after = phone.save();
  EXPECT_EQ(publish_draft(phone, chosen, fields_of(chosen), kNow).value(), std::nullopt);
  EXPECT_EQ(phone.save(), after);
}

// Choosing exactly what is already shown must still write, because the concurrent values stay side
// by side under a key until a later write supersedes them.
TEST(SharedDrafts, KeepingTheWinningValueStillCollapsesTheKey) {
  Document phone = list();
  Document laptop = replica(phone);
  SharedDraft one = shared("d", "Same");
  one.manualDue = true;
  SharedDraft two = shared("d", "Same");
  ASSERT_TRUE(save_draft(phone, one).has_value());
  ASSERT_TRUE(save_draft(laptop, two).has_value());
  sync(phone, laptop);
  // The equal titles are no conflict; the flags are.
  const DraftAlternatives expected{{"manualDue", {json::Value(false), json::Value(true)}}};
  ASSERT_EQ(draft_conflicts(phone).value().at(0).fields, expected);
  const SharedDraft shown = drafts(phone).value().at(0);
  const std::size_t changes = phone.crdt().change_count();
  ASSERT_TRUE(resolve_draft_conflicts(phone, shown, shown, expected).has_value());
  // Both keys are settled in a single change, so other replicas receive the resolution as a whole.
  EXPECT_EQ(phone.crdt().change_count(), changes + 1);
  const Location at{root_object(phone.crdt(), "d").value().value(), 0};
  // get_all returns every concurrent value of a key. The title is checked too, though the review
  // never listed it, since equal values written on two sides also have to collapse to one.
  for (const char* key : {"draft:title", "draft:manualDue"}) {
    EXPECT_EQ(phone.crdt().get_all(at.object, key).size(), 1u) << key;
  }
  EXPECT_TRUE(draft_conflicts(phone).value().empty());
}

TEST(SharedDrafts, SavingAnUnchangedDraftWritesNothing) {
  Document doc = list();
  ASSERT_TRUE(save_draft(doc, shared("d", "Draft")).has_value());
  const auto bytes = doc.save();
  ASSERT_TRUE(save_draft(doc, shared("d", "Draft")).has_value());
  EXPECT_EQ(doc.save(), bytes);
  SharedDraft edited = shared("d", "Draft");
  // Saving needs no earlier copy for comparison: the same id with a new due time simply updates
  // the stored draft.
  edited.due = "2026-02-01T09:30";
  ASSERT_TRUE(save_draft(doc, edited).has_value());
  // One entry comes back, equal in every field, so the second save replaced the first instead of
  // adding a draft.
  EXPECT_EQ(drafts(doc).value(), std::vector<SharedDraft>{edited});
}

TEST(SharedDrafts, ListingSkipsTasksAndClosedDraftsInIdOrder) {
  Document doc = list();
  for (const char* id : {"ab", "B", "a", "gone", "done"}) ASSERT_TRUE(save_draft(doc, shared(id, id)).has_value());
  add(doc, "task", draft("A task"));
  ASSERT_TRUE(discard_draft(doc, shared("gone", "gone")).has_value());
  ASSERT_TRUE(publish_draft(doc, shared("done", "done"), draft("done"), kNow).has_value());
  std::vector<std::string> ids;
  // Held in a local because a range-for directly over value() of a temporary result could refer
  // into an object that is already destroyed.
  const std::vector<SharedDraft> listed = drafts(doc).value();
  for (const SharedDraft& d : listed) ids.push_back(d.id);
  // The order is by bytes: "B" (0x42) comes before "a" (0x61), and "a" before the longer "ab". The
  // discarded draft, the published one and the plain task are left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "ab"}));
}

// Publication alone has to create the object, store the draft fields and set the published flag.
// The manualAlarm flag, which is no part of the task fields passed in, shows that the draft itself
// is stored too.
TEST(SharedDrafts, PublishingANeverSavedDraftMakesTheTask) {
  Document doc = list();
  SharedDraft d = shared("fresh", "Write report");
  d.manualAlarm = true;
  auto published = publish_draft(doc, d, draft("Write report"), kNow);
  ASSERT_TRUE(published.has_value()) << published.error();
  EXPECT_EQ((*published)->created_at, kNow);
  const Location at{root_object(doc.crdt(), "fresh").value().value(), 0};
  // Read at its location, because drafts() no longer lists a published draft.
  EXPECT_EQ(read_shared_draft(doc.crdt(), "fresh", at).value(), d);
  EXPECT_TRUE(flag(doc.crdt(), at, "published").value());
}

// Writes through the CRDT directly, past save_draft, to store values of the wrong type or outside
// the known set.
TEST(SharedDrafts, StoredValuesAreReadStrictlyOnlyWhereRequired) {
  Document doc = list();
  ASSERT_TRUE(save_draft(doc, shared("d", "Draft")).has_value());
  crdt::Document raw = doc.crdt();
  const crdt::ObjId obj = root_object(raw, "d").value().value();
  // ASSERT_TRUE needs a function that returns void, and a failure here leaves only the lambda, not
  // the test.
  auto put = [&](std::string_view key, crdt::ScalarValue value) {
    auto tx = raw.transaction();
    ASSERT_TRUE(tx.put(obj, key, std::move(value)).has_value());
    tx.commit();
  };
  put("draft:manualRepeat", std::string("yes"));
  // A string where a flag belongs reads as false for manualRepeat, while the same string under
  // manualDue makes the whole read fail.
  EXPECT_FALSE(read_shared_draft(raw, "d", Location{obj, 0}).value()->manualRepeat);
  put("draft:manualDue", std::string("yes"));
  EXPECT_EQ(read_shared_draft(raw, "d", Location{obj, 0}).error(), "Invalid draft reminder mode.");
  put("draft:repeat", std::string("fortnightly"));
  // manualDue is still invalid at this point, so this also fixes the order: the recurrence is
  // reported before the reminder mode.
  EXPECT_EQ(read_shared_draft(raw, "d", Location{obj, 0}).error(), "Invalid draft recurrence.");
}

TEST(SharedDrafts, RefusalsLeaveTheDocumentUnchanged) {
  Document doc = list();
  add(doc, "task", draft("A task"));
  for (const char* id : {"open", "gone", "done", "stale"}) ASSERT_TRUE(save_draft(doc, shared(id, id)).has_value());
  ASSERT_TRUE(discard_draft(doc, shared("gone", "gone")).has_value());
  ASSERT_TRUE(publish_draft(doc, shared("done", "done"), draft("done"), kNow).has_value());
  SharedDraft differs = shared("stale", "stale");
  differs.manualRepeat = true;  // one flag is enough
  // Never saved, so the captured transcript is the only thing that stands in the way of publishing
  // it.
  SharedDraft dictated = shared("new", "New");
  dictated.transcript = "buy milk";
  // Carries two reasons for refusal at once, to pin down which one is reported.
  SharedDraft dictated_stale = differs;
  dictated_stale.transcript = "buy milk";
  SharedDraft bad_due = shared("open", "open");
  // Well formed but not a real day: February 2024 has 29 days.
  bad_due.due = "2024-02-30";
  SharedDraft elsewhere = shared("open", "open", kOtherList);
  SharedDraft occurrence_id = shared("x_r7", "x");
  // Upper-case hex digits make the list id non-canonical; it is refused, not folded to lower case.
  SharedDraft upper_list = shared("open", "open", "5D0C4F1E-2B3A-4C5D-8E9F-0A1B2C3D4E5F");

  enum Kind { save, publish, discard };
  struct Case {
    const char* name;
    Kind kind;
    SharedDraft draft;
    std::int64_t now;
    std::string_view sentence;
  };
  // 7258118400 is 2200-01-01 00:00 UTC, the first second past the accepted range. Publishing
  // "done" again is absent because that answers success with no task. Discarding a plain task
  // gives the same sentence as discarding a published draft.
  const Case cases[] = {
      {"save discarded", save, shared("gone", "gone"), kNow, "This draft has been moved or discarded."},
      {"save published", save, shared("done", "done"), kNow, "This draft has already been published."},
      {"save over a task", save, shared("task", "t"), kNow, "This draft ID already belongs to a task."},
      {"save to another list", save, elsewhere, kNow, "This draft belongs to another list."},
      {"save a bad due", save, bad_due, kNow, "Invalid draft date."},
      {"save a non-canonical list", save, upper_list, kNow, "Choose a canonical UUID for the list."},
      {"publish discarded", publish, shared("gone", "gone"), kNow, "This draft has been moved or discarded."},
      {"publish over a task", publish, shared("task", "t"), kNow, "This draft ID already belongs to a task."},
      {"publish a changed draft", publish, differs, kNow,
       "This draft changed on another device. Review it before publishing."},
      {"publish with dictation", publish, dictated, kNow, "Insert or dismiss the captured dictation before submitting."},
      {"change reported before dictation", publish, dictated_stale, kNow,
       "This draft changed on another device. Review it before publishing."},
      {"publish a blank title", publish, shared("blank", " "), kNow, "Enter a task title."},
      {"publish after 2199", publish, shared("open", "open"), 7258118400, "Choose a date between 1970 and 2199."},
      {"publish to another list", publish, elsewhere, kNow, "This draft belongs to another list."},
      {"discard unknown", discard, shared("nobody", "x"), kNow, "This draft no longer exists."},
      {"discard discarded", discard, shared("gone", "gone"), kNow, "This draft has been moved or discarded."},
      {"discard published", discard, shared("done", "done"), kNow, "This draft has already been published."},
      {"discard a task", discard, shared("task", "t"), kNow, "This draft has already been published."},
      {"discard a changed draft", discard, differs, kNow,
       "This draft changed on another device. Review it before discarding it."},
      {"discard to another list", discard, elsewhere, kNow, "This draft belongs to another list."},
  };
  // The cases share one document, so the byte comparison also guarantees that no case disturbs the
  // ones after it.
  for (const Case& c : cases) {
    const auto bytes = doc.save();
    std::string error;
    switch (c.kind) {
      case save: error = failure(save_draft(doc, c.draft)); break;
      case publish: error = failure(publish_draft(doc, c.draft, draft(c.draft.title), c.now)); break;
      case discard: error = failure(discard_draft(doc, c.draft)); break;
    }
    EXPECT_EQ(error, c.sentence) << c.name;
    EXPECT_EQ(doc.save(), bytes) << c.name;
  }
  // Identity refusals never echo the id.
  std::string refused = failure(save_draft(doc, occurrence_id));
  // The message gives the length and a hash in place of the id: "x_r7" is 4 bytes.
  EXPECT_TRUE(refused.starts_with("Invalid draft ID (4 bytes; SHA-256 ")) << refused;
  EXPECT_EQ(refused.find("x_r7"), std::string::npos);
}

TEST(SharedDrafts, ResolutionRefusals) {
  Document phone = list();
  Document laptop = replica(phone);
  ASSERT_TRUE(save_draft(phone, shared("d", "one")).has_value());
  ASSERT_TRUE(save_draft(laptop, shared("d", "two")).has_value());
  sync(phone, laptop);
  const SharedDraft shown = drafts(phone).value().at(0);
  const DraftAlternatives expected = draft_conflicts(phone).value().at(0).fields;
  SharedDraft other_id = shown;
  // Passed only as the draft, it disagrees with the original's id; passed as both, the ids agree
  // and the lookup is what fails.
  other_id.id = "e";
  SharedDraft edited_since = shown;
  // Used as the original, it no longer matches the stored values, although the alternatives given
  // with it are current.
  edited_since.description = "changed";

  struct Case {
    const char* name;
    SharedDraft original;
    SharedDraft draft;
    DraftAlternatives expected;
    std::string_view sentence;
  };
  const Case cases[] = {
      {"nothing reviewed", shown, shown, {}, "Review this draft's conflicts before saving a resolution."},
      {"other id", shown, other_id, expected, "Review this draft's conflicts before saving a resolution."},
      {"unknown draft", other_id, other_id, expected, "This draft no longer exists."},
      {"stored draft differs", edited_since, shown, expected,
       "This draft changed after the conflict review. Review its latest alternatives before saving."},
  };
  for (const Case& c : cases) {
    const auto bytes = phone.save();
    EXPECT_EQ(failure(resolve_draft_conflicts(phone, c.original, c.draft, c.expected)), c.sentence) << c.name;
    EXPECT_EQ(phone.save(), bytes) << c.name;
  }
  // Published elsewhere in the meantime.
  SharedDraft winner = shown;
  // The laptop synced the same history, so the alternatives reviewed on the phone are valid there
  // as well.
  ASSERT_TRUE(resolve_draft_conflicts(laptop, shown, winner, expected).has_value());
  ASSERT_TRUE(publish_draft(laptop, winner, draft(winner.title), kNow).has_value());
  sync(phone, laptop);
  // The caller still holds the draft and alternatives from before the sync. The publication is
  // reported instead of the general sentence about a changed draft.
  Document stale = replica(phone);
  EXPECT_EQ(failure(resolve_draft_conflicts(stale, shown, shown, expected)),
            "This draft was published, moved or removed elsewhere.");
}

}  // namespace
}  // namespace orvel::document
