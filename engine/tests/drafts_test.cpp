/*
 * Drives a draft through its whole life with JSON requests: saved, merged with other edits, moved,
 * discarded and published as a task. The fixture's helpers turn a SharedDraft into request text,
 * ok and fails run it against the one workspace w, and stored and tasks read the list documents
 * back to see what landed. Edits are judged against the version sent as original, so a test keeps
 * its first version and derives both sides from it. The last two tests call task_draft directly to
 * pin how due text and title become task fields.
 */
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tasks/drafts.h"
#include "engine/tests/engine_support.h"

namespace orvel::workspace {
namespace {

using testing_support::EngineTest;
using testing_support::kNow;

class Drafts : public EngineTest {
 protected:
  // Read from w on each call, so the answer changes when a new list goes to the front or w is
  // replaced. A draft built earlier keeps the id it was given.
  std::string list_id() const { return w.lists.front().id; }

  // The manual flags stay at their defaults, so date or repeat words in the title can still
  // override the due text given here.
  SharedDraft draft(std::string title = "Buy milk") const {
    return testing_support::shared_draft("draft-1", list_id(), std::move(title), "2030-03-10T09:30");
  }

  static std::string text(const SharedDraft& d) { return json::dump(d.to_value()); }

  // Sends no original, the form for a first save. It is accepted for a new draft or an identical
  // stored one, and refused when the stored draft of that id differs.
  std::string save(const SharedDraft& d) { return R"({"op":"save_draft","draft":)" + text(d) + "}"; }
  // Sends the version the edit started from beside the new one, so the engine can tell which
  // fields this side changed and which it merely carried along.
  std::string edit(const SharedDraft& original, const SharedDraft& d) {
    return R"({"op":"save_draft","original":)" + text(original) + R"(,"draft":)" + text(d) + "}";
  }
  std::string publish(const SharedDraft& d) { return R"({"op":"publish_draft","draft":)" + text(d) + "}"; }

  // A read error is recorded as a test failure and answered with an empty vector, so the result
  // can be indexed only once its size is known.
  std::vector<SharedDraft> stored(std::size_t list = 0) {
    auto drafts = document::drafts(*w.lists[list].document().value());
    EXPECT_TRUE(drafts) << drafts.error();
    return drafts ? *drafts : std::vector<SharedDraft>{};
  }
  std::vector<Task> tasks(std::size_t list = 0) {
    auto read = document::tasks(*w.lists[list].document().value());
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::vector<Task>{};
  }
};

TEST_F(Drafts, SaveThenPublishMakesOneTaskAndAnUndoEntry) {
  SharedDraft d = draft("Buy milk tomorrow at 5pm");
  ok(save(d));
  EXPECT_EQ(w.selected_draft, (std::pair{list_id(), std::string("draft-1")}));
  EXPECT_EQ(w.active_list_id, list_id());
  ASSERT_EQ(stored().size(), 1u);
  // Taken after the save, so the later checks count publishing alone: one step, although it both
  // removes the draft and creates the task.
  const auto revision = w.revision;

  ok(publish(d));
  EXPECT_EQ(w.revision, revision + 1);
  EXPECT_FALSE(w.selected_draft);
  EXPECT_TRUE(stored().empty());
  auto made = tasks();
  ASSERT_EQ(made.size(), 1u);
  // The task takes over the draft's id instead of getting a new one.
  EXPECT_EQ(made[0].id, "draft-1");
  // The date words are cut out of the title, and the date they give wins over the 2030 due text
  // that draft() supplied.
  EXPECT_EQ(made[0].draft.title, "Buy milk");
  EXPECT_EQ(made[0].draft.due_at, 1767373200);  // 2026-01-02T17:00Z, parsed from the title
  ASSERT_EQ(w.undo.size(), 1u);
  EXPECT_EQ(w.entry_preferences.recent_list_ids.front(), list_id());

  // A second publish is harmless: nothing moves.
  auto file = w.save();
  ok(publish(d));
  EXPECT_EQ(w.revision, revision + 1);
  // Comparing the whole saved form also catches an extra undo entry or a changed preference, which
  // the revision alone would not show.
  EXPECT_EQ(w.save(), file);

  // Undo takes the task back.
  ok(R"({"op":"undo"})");
  EXPECT_TRUE(tasks().empty());
}

// A repeat read out of a title belongs to that one task; only a repeat
// picked by hand becomes the default of the entries that follow.
TEST_F(Drafts, OnlyAHandPickedRepeatBecomesTheEntryDefault) {
  // The first three fields go into the draft; task is the repeat expected on the published task
  // and next_default the one left in the entry preferences. For "Golf daily" with yearly picked by
  // hand, the word in the title loses and both results are yearly.
  struct Case {
    const char* title;
    Repeat picked;
    bool by_hand;
    Repeat task;
    Repeat next_default;
  };
  const Case cases[] = {
      {"Call mum every sunday", Repeat::none, false, Repeat::weekly, Repeat::none},
      {"Water the plants", Repeat::monthly, true, Repeat::monthly, Repeat::monthly},
      {"Golf daily", Repeat::yearly, true, Repeat::yearly, Repeat::yearly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Each row needs untouched preferences. The workspace must be replaced before draft() runs,
    // because draft() takes its list id from w.
    w = *Workspace::with_initial_list("Europe/London", "Tasks");
    SharedDraft d = draft(c.title);
    d.repeat = c.picked;
    d.manualRepeat = c.by_hand;
    ok(publish(d));
    auto made = tasks();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].draft.repeat, c.task);
    EXPECT_EQ(w.entry_preferences.repeat, c.next_default);

    // The next entry starts from the defaults, as the page's blank draft does.
    SharedDraft next = testing_support::shared_draft("draft-2", list_id(), "Buy bread", "2030-03-10T09:30");
    // manualRepeat is left alone here, yet the repeat still reaches the task, since "Buy bread"
    // has no repeat words to replace it.
    next.repeat = w.entry_preferences.repeat;
    ok(publish(next));
    made = tasks();
    ASSERT_EQ(made.size(), 2u);
    // Looked up by id, so the check does not depend on the order in which the document returns its
    // tasks.
    const auto bread = std::ranges::find(made, std::string("draft-2"), &Task::id);
    ASSERT_NE(bread, made.end());
    EXPECT_EQ(bread->draft.repeat, c.next_default);
  }
}

TEST_F(Drafts, EditsMergeFieldByField) {
  SharedDraft v1 = draft();
  ok(save(v1));
  SharedDraft elsewhere = v1;
  elsewhere.description = "semi-skimmed";
  elsewhere.manualDescription = true;
  ok(edit(v1, elsewhere));

  // Starts from v1, not from the stored draft, as a page would that has not seen the other edit.
  // Against v1 only the title differs, so the empty description here counts as untouched and does
  // not wipe out "semi-skimmed".
  SharedDraft mine = v1;
  mine.title = "Buy oat milk";
  ok(edit(v1, mine));
  auto now = stored();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].title, "Buy oat milk");
  EXPECT_EQ(now[0].description, "semi-skimmed");
  EXPECT_TRUE(now[0].manualDescription);
}

TEST_F(Drafts, BothSidesChangingAFieldDifferentlyNamesIt) {
  // label is the field's name as the refusal spells it, and change writes side 1's or side 2's
  // value into a draft. The two values must differ for a conflict to arise.
  struct Case {
    const char* label;
    void (*change)(SharedDraft&, int);
  } cases[] = {
      {"title", [](SharedDraft& d, int i) { d.title = "t" + std::to_string(i); }},
      {"notes", [](SharedDraft& d, int i) { d.description = "n" + std::to_string(i); }},
      {"reminder", [](SharedDraft& d, int i) { d.due = i == 1 ? "2030-03-11T09:30" : "2030-03-12T09:30"; }},
      {"recurrence", [](SharedDraft& d, int i) { d.repeat = i == 1 ? Repeat::daily : Repeat::weekly; }},
      {"transcript", [](SharedDraft& d, int i) { d.transcript = "words " + std::to_string(i); }},
      {"reminder mode", [](SharedDraft& d, int) { d.manualDue = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SharedDraft v1 = draft();
    // The index gives ids d-0, d-1 and so on. With a shared id, the second row's save without an
    // original would meet the draft changed by the first row and be refused.
    v1.id = std::string("d-") + std::to_string(&c - cases);
    ok(save(v1));
    SharedDraft other = v1;
    c.change(other, 1);
    ok(edit(v1, other));
    SharedDraft mine = v1;
    c.change(mine, 2);
    // Only the reminder mode row gets here: its change ignores the side number, so both sides end
    // up with manualDue set and there is nothing to choose between.
    if (mine == other) {
      // A flag can only flip one way: the same change on both sides saves.
      ok(edit(v1, mine));
      continue;
    }
    EXPECT_EQ(fails(edit(v1, mine)),
              "The draft's " + std::string(c.label) + " changed elsewhere. Your unsaved entry is still available.");
  }
}

TEST_F(Drafts, SaveRefusals) {
  SharedDraft v1 = draft();
  ok(save(v1));
  SharedDraft changed = v1;
  changed.title = "Other";
  // Sent as both original and draft, so the two agree with each other but no stored draft has that
  // id.
  SharedDraft unknown = v1;
  unknown.id = "draft-9";
  // This and renamed break the two halves of one rule: a changed list needs a new id, and an
  // unchanged list needs the old one.
  SharedDraft moved_same_id = v1;
  moved_same_id.listId = "5b0c7c1e-2f5e-4d6a-9b8c-7d6e5f4a3b2c";
  SharedDraft renamed = v1;
  renamed.id = "draft-2";
  const std::string original = text(v1);
  // All rows run against the one stored v1. That works because fails also checks that a refused
  // request left the saved bytes alone, so no row can disturb the next.
  struct Case {
    std::string request;
    std::string sentence;
  } cases[] = {
      {save(changed), "This draft already exists. Save against its acknowledged original."},
      {edit(unknown, unknown),
       "This draft was published, moved or removed elsewhere. Your unsaved entry has not replaced it."},
      {edit(v1, moved_same_id),
       "Keep the same draft ID when editing, and choose a new ID when moving it to another list."},
      {edit(v1, renamed), "Keep the same draft ID when editing, and choose a new ID when moving it to another list."},
      {R"({"op":"save_draft","resolve_conflicts":true,"draft":)" + original + "}",
       "Supply the draft shown during the conflict review."},
      {R"({"op":"save_draft","resolve_conflicts":true,"original":)" + original + R"(,"draft":)" + original + "}",
       "Supply the alternatives shown during the conflict review."},
      {R"({"op":"save_draft","expected_conflicts":{"title":["a","b"]},"draft":)" + original + "}",
       "Use the explicit conflict review to resolve draft alternatives."},
      {R"({"op":"save_draft","transcript_session":"not-a-uuid","draft":)" + original + "}",
       "The list identity is invalid."},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.request), c.sentence) << c.request;
  // The identical draft saves again without complaint.
  ok(save(v1));
}

TEST_F(Drafts, MoveToAnotherList) {
  std::string shop = create_list("Shop");  // now first; the draft's list is second
  SharedDraft v1 = draft();
  // draft() has just picked up the new list at the front, so the id is pointed back at the
  // original list, now at index 1.
  v1.listId = w.lists[1].id;
  ok(save(v1));
  SharedDraft there = v1;
  there.listId = shop;
  there.id = "draft-2";
  // The destination already holds an open draft of that id.
  SharedDraft blocker = there;
  // The different title makes this more than a copy of the draft being moved, so accepting the
  // move would lose its content.
  blocker.title = "Blocker";
  ok(save(blocker));
  EXPECT_EQ(fails(edit(v1, there)), "The destination already contains this draft ID.");
  // The refused move must not have taken the draft out of its source list either.
  EXPECT_EQ(stored(1).size(), 1u);

  there.id = "draft-3";
  ok(edit(v1, there));
  EXPECT_TRUE(stored(1).empty());
  // The two are the blocker, still in place, and the moved draft after it.
  ASSERT_EQ(stored(0).size(), 2u);
  EXPECT_EQ(stored(0)[1].id, "draft-3");
  EXPECT_EQ(w.selected_draft, (std::pair{shop, std::string("draft-3")}));
  EXPECT_EQ(w.active_list_id, shop);
}

TEST_F(Drafts, TranscriptReceipts) {
  const std::string session = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  SharedDraft v1 = draft();
  // Sends no original, so without the session a changed draft would be refused as already
  // existing.
  auto with_session = [&](const SharedDraft& d, const std::string& s) {
    return R"({"op":"save_draft","transcript_session":")" + s + R"(","draft":)" + text(d) + "}";
  };
  ok(with_session(v1, session));
  ASSERT_EQ(w.accepted_transcripts.size(), 1u);
  // The same session again for the same draft: nothing saved, no revision.
  const auto revision = w.revision;
  // The changed title shows which rule answers first: the known session makes the request succeed
  // without storing anything, where a plain save of this draft would fail.
  SharedDraft later = v1;
  later.title = "Changed";
  ok(with_session(later, session));
  EXPECT_EQ(w.revision, revision);
  EXPECT_EQ(stored()[0].title, "Buy milk");
  SharedDraft other = v1;
  other.id = "draft-2";
  EXPECT_EQ(fails(with_session(other, session)), "This transcript was already accepted for a different entry.");

  // 256 receipts are kept; the 257th pushes the oldest out.
  for (int i = 0; i < 256; ++i) {
    // A UUID in text is 36 characters, and one more is needed for the terminator.
    char id[37];
    std::snprintf(id, sizeof id, "6f1c2b3a-4d5e-4f60-8a7b-%012d", i + 1);
    w.accepted_transcripts.push_back({id, v1.listId, "x" + std::to_string(i)});
  }
  // After the loop there are 257 receipts: the real one, then those numbered 1 to 256. Removing
  // index 1 drops number 1 and leaves exactly 256 with the real one still oldest.
  w.accepted_transcripts.erase(w.accepted_transcripts.begin() + 1, w.accepted_transcripts.begin() + 2);
  ASSERT_EQ(w.accepted_transcripts.size(), 256u);
  ok(with_session(other, "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"));
  EXPECT_EQ(w.accepted_transcripts.size(), 256u);
  // The real receipt was pushed out, so number 2 is now the oldest. The first 24 characters of
  // session are the prefix that the generated ids share.
  EXPECT_EQ(w.accepted_transcripts.front().session_id, session.substr(0, 24) + "000000000002");
  EXPECT_EQ(w.accepted_transcripts.back().draft_id, "draft-2");
}

TEST_F(Drafts, DiscardAndSelection) {
  SharedDraft a = draft();
  SharedDraft b = draft();
  b.id = "draft-2";
  ok(save(a));
  ok(save(b));  // selects b
  // The stored draft has no transcript, so the refusal comes from the words in the request's own
  // original.
  SharedDraft dictating = a;
  dictating.transcript = "words";
  EXPECT_EQ(fails(R"({"op":"discard_draft","original":)" + text(dictating) + "}"),
            "Insert or dismiss the captured dictation before discarding this draft.");
  ok(R"({"op":"discard_draft","original":)" + text(a) + "}");
  // Discarding a draft that is not selected leaves the selection alone; discarding the selected
  // one below clears it.
  EXPECT_EQ(w.selected_draft, (std::pair{list_id(), std::string("draft-2")}));
  ok(R"({"op":"discard_draft","original":)" + text(b) + "}");
  EXPECT_FALSE(w.selected_draft);
  EXPECT_TRUE(stored().empty());
}

TEST_F(Drafts, PublishRefusesPendingDictation) {
  SharedDraft d = draft();
  // The draft was never saved. Publishing does not need that, so the waiting words are what stops
  // it.
  d.transcript = "words";
  EXPECT_EQ(fails(publish(d)), "Insert or dismiss the captured dictation before submitting.");
}

// Page input read into task fields, in Europe/London.
TEST(TaskDraft, DueTextAndTitle) {
  // due_at is checked only on success, and parsed_title only when it is given. A bare date means
  // 09:00 local time. 01:30 on 27 October 2030 happens twice in London, and the expected second is
  // 00:30 UTC, the first pass. In the last row the due text is empty, so the title supplies the
  // date, loses those words and has each line trimmed.
  struct Case {
    std::string title;
    std::string due;
    bool manual_due;
    std::string sentence;  // empty: succeeds
    std::int64_t due_at = 0;
    std::string parsed_title = "";
  } cases[] = {
      {"Pay rent", "2030-03-10", true, "", 1899363600},  // 09:00 GMT
      {"Pay rent", "2030-03-10T09:30:00", true, "Choose a valid local date and time."},
      {"Pay rent", "2030-02-30", true, "Choose a valid date."},
      {"Pay rent", "2030-03-31T01:30", true,
       "This local time does not exist because the clocks change. Choose another time."},
      {"Pay rent", "2030-10-27T01:30", true, "", 1919291400},  // the earlier of the two, BST
      {"Pay rent", "2200-01-01T00:00", true, "Choose a date between 1970 and 2199."},
      {"  Call Anna tomorrow at 5pm\nsecond line ", "", false, "", 1767373200, "Call Anna\nsecond line"},
  };
  for (const auto& c : cases) {
    SharedDraft shared = testing_support::shared_draft("d", "l", c.title, c.due);
    shared.manualDue = c.manual_due;
    // The null pointer means there is no existing task whose instant or timezone could be kept.
    auto draft = task_draft("Europe/London", shared, nullptr, kNow);
    if (!c.sentence.empty()) {
      EXPECT_EQ(draft ? "" : draft.error(), c.sentence) << c.due;
      continue;
    }
    ASSERT_TRUE(draft) << c.due << ": " << draft.error();
    EXPECT_EQ(draft->due_at, c.due_at) << c.due;
    if (!c.parsed_title.empty()) {
      EXPECT_EQ(draft->title, c.parsed_title);
    }
  }
}

TEST(TaskDraft, AnUnchangedDueTextKeepsTheStoredInstant) {
  // The stored instant is 09:30:45 UTC on 10 March 2030, when London is on GMT, so the text
  // "2030-03-10T09:30" shows it to the minute. Reading that text afresh would lose the 45 seconds.
  Draft existing{.title = "Pay", .description = "", .due_at = 1899365445, .timezone = "America/New_York",
                 .repeat = Repeat::none, .alarm = AlarmMode::on};
  SharedDraft shared = testing_support::shared_draft("d", "l", "Pay more", "2030-03-10T09:30");
  auto kept = task_draft("Europe/London", shared, &existing, kNow);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->due_at, 1899365445);  // seconds included
  EXPECT_EQ(kept->timezone, "America/New_York");
  EXPECT_EQ(kept->title, "Pay more");
  // Now the text differs from the stored minute and is read again: 10:00 in London gives
  // 1899367200, with no seconds left over. The task still keeps its own timezone name.
  shared.due = "2030-03-10T10:00";
  auto moved = task_draft("Europe/London", shared, &existing, kNow);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->due_at, 1899367200);
  EXPECT_EQ(moved->timezone, "America/New_York");
}

}  // namespace
}  // namespace orvel::workspace
