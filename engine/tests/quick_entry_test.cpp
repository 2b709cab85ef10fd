/*
 * Exercises adding tasks from a line of text: `parse` answers a draft and stores nothing,
 * `publish_draft` stores such a draft, and `entry` reads the text and stores the task in one step.
 * The requests share `w.entry_preferences`, which supplies the list and the repeat when a request
 * gives neither, so the order of requests within a test matters. A request id becomes the id of
 * the task, and sending it again makes no second one. The last test runs one entry over a lazily
 * read file and over a fully read one and compares the saved bytes.
 */
#include <algorithm>
#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/tests/engine_support.h"

namespace orvel::workspace {
namespace {

using testing_support::EngineTest;
using testing_support::kNow;

class QuickEntry : public EngineTest {
 protected:
  // A failed read is reported here and gives no tasks, so a caller has to assert the size before
  // it indexes.
  std::vector<Task> tasks(std::size_t list = 0) {
    auto read = document::task_history(*w.lists[list].document().value());
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::vector<Task>{};
  }
};

TEST_F(QuickEntry, ParsePreviewsAndStoresNothing) {
  const auto file = w.save();
  auto first = ok(R"({"op":"parse","text":"Call Anna tomorrow at 5pm","timezone":"America/New_York"})");
  auto second = ok(R"({"op":"parse","text":"Call Anna tomorrow at 5pm","timezone":"America/New_York"})");
  EXPECT_EQ(w.save(), file);
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(first["title"], "Call Anna");
  EXPECT_EQ(first["due"], "2026-01-01T17:00");  // "tomorrow" of New York's 31 December
  EXPECT_EQ(first["listId"], w.lists[0].id);
  EXPECT_EQ(first["transcript"], "");
  for (const char* flag : {"manualDue", "manualDescription", "manualAlarm"}) EXPECT_EQ(first[flag], true) << flag;
  EXPECT_EQ(first["manualRepeat"], false);
  EXPECT_FALSE(first.contains("revision"));
}

// The entered task's list leads the next entry; a repeat read out of its
// text stays with that task and never becomes the next entry's default.
TEST_F(QuickEntry, EntryDefaultsFollowTheLastTask) {
  w.entry_preferences.repeat = Repeat::daily;
  ok(R"({"op":"entry","text":"Water plants every week","request_id":"0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"})");
  ASSERT_EQ(tasks().size(), 1u);
  EXPECT_EQ(tasks()[0].draft.repeat, Repeat::weekly);
  EXPECT_EQ(w.entry_preferences.repeat, Repeat::daily);
  EXPECT_EQ(w.entry_preferences.recent_list_ids, std::vector<std::string>{w.lists[0].id});
  auto parsed = ok(R"({"op":"parse","text":"Feed cat"})");
  EXPECT_EQ(parsed["repeat"], "daily");
  // An explicit "none" is a choice and overrides the daily default, unlike a request without the
  // field.
  auto explicit_repeat = ok(R"({"op":"parse","text":"Feed cat","repeat":"none"})");
  EXPECT_EQ(explicit_repeat["repeat"], "none");
  ok(R"({"op":"entry","text":"Buy bread"})");
  const auto made = tasks();
  ASSERT_EQ(made.size(), 2u);
  const auto bread = std::ranges::find(made, std::string("Buy bread"), [](const Task& t) { return t.draft.title; });
  ASSERT_NE(bread, made.end());
  EXPECT_EQ(bread->draft.repeat, Repeat::daily);
}

// What a parse read out of the words keeps its value once published, though
// the title has lost them; only the repeat the person picks by hand becomes
// the next entry's default.
TEST_F(QuickEntry, AParsedDraftPublishedKeepsItsFieldsAndSetsNoRepeatDefault) {
  struct Case {
    const char* text;
    const char* picked;  // the repeat then chosen by hand, or null
    const char* title;
    const char* due;
    const char* description;
    Repeat repeat;
    const char* next_default;
  };
  const Case cases[] = {
      {"Call mum every sunday at 6pm", nullptr, "Call mum", "2026-01-04T18:00", "", Repeat::weekly, "none"},
      {"Dentist friday at 5pm notes: bring the card", nullptr, "Dentist", "2026-01-02T17:00", "bring the card",
       Repeat::none, "none"},
      {"Water plants every sunday at 6pm", "monthly", "Water plants", "2026-01-04T18:00", "", Repeat::monthly,
       "monthly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh workspace for each case, or a repeat picked in one could become the default in the
    // next.
    w = *Workspace::with_initial_list("Europe/London", "Tasks");
    json::Value parsed = ok(std::string(R"({"op":"parse","text":")") + c.text + R"("})");
    if (c.picked) {
      // The flag marks the repeat as picked by hand. The third text reads as weekly; with monthly
      // picked, the task repeats monthly and the next default is monthly too.
      parsed["repeat"] = c.picked;
      parsed["manualRepeat"] = true;
    }
    ok(R"({"op":"publish_draft","draft":)" + json::dump(parsed) + "}");
    const auto made = tasks();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].draft.title, c.title);
    EXPECT_EQ(local_input(made[0].draft.due_at, "Europe/London").value_or(""), c.due);
    EXPECT_EQ(made[0].draft.description, c.description);
    EXPECT_EQ(made[0].draft.repeat, c.repeat);
    EXPECT_EQ(ok(R"({"op":"parse","text":"Buy bread"})")["repeat"], std::string(c.next_default));
  }
}

TEST_F(QuickEntry, ARequestIdMakesOneTask) {
  const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  // A repeated request must be recognised both when it names its list and when the list comes from
  // the defaults.
  for (bool with_list : {false, true}) {
    SCOPED_TRACE(with_list);
    w = *Workspace::with_initial_list("Europe/London", "Tasks");
    std::string fresh = R"({"op":"entry","text":"Buy milk","request_id":")" + id + "\"";
    if (with_list) fresh += R"(,"list_id":")" + w.lists[0].id + "\"";
    fresh += "}";
    ok(fresh);
    const auto revision = w.revision;
    const auto file = w.save();
    ok(fresh);
    EXPECT_EQ(w.revision, revision);
    EXPECT_EQ(w.save(), file);
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0].id, id);
    EXPECT_EQ(w.undo.size(), 1u);
    EXPECT_FALSE(w.selected_draft);
  }
  // Deleted since: the list still remembers the id.
  ok(R"({"op":"delete_tasks","targets":[{"list_id":")" + w.lists[0].id + R"(","task_id":")" + id + "\"}]}");
  // Taken after the deletion, so it measures the repeated entry alone, which must not bring the
  // task back.
  const auto revision = w.revision;
  ok(R"({"op":"entry","text":"Buy milk","request_id":")" + id + "\"}");
  EXPECT_EQ(w.revision, revision);
}

TEST_F(QuickEntry, Refusals) {
  // The first request has a well-formed id that no list has. The bad request ids are a string that
  // is no UUID, the nil UUID and a UUID in capitals; the last shows that capitals are refused and
  // not folded.
  struct Case {
    std::string request;
    std::string sentence;
  } cases[] = {
      {R"({"op":"entry","text":"x","list_id":"5b0c7c1e-2f5e-4d6a-9b8c-7d6e5f4a3b2c"})", "This list no longer exists."},
      {R"({"op":"entry","text":"x","request_id":"ABC"})",
       "The entry's request ID is invalid. Use a canonical lowercase non-nil UUID."},
      {R"({"op":"entry","text":"x","request_id":"00000000-0000-0000-0000-000000000000"})",
       "The entry's request ID is invalid. Use a canonical lowercase non-nil UUID."},
      {R"({"op":"entry","text":"x","request_id":"6F1D2C3B-4A5E-4F60-8A7B-9C0D1E2F3A4B"})",
       "The entry's request ID is invalid. Use a canonical lowercase non-nil UUID."},
      {R"({"op":"parse","text":"x","timezone":"Mars/Olympus"})", "Choose an IANA timezone, such as Europe/London."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fails(c.request), c.sentence) << c.request;
  }
}

TEST_F(QuickEntry, EntryGoesToTheMostRecentVisibleList) {
  std::string work = create_list("Work");  // first in order
  const std::string home = w.lists[1].id;
  // Naming the list makes it the most recent, so `two` follows it to index 1 although Work stands
  // first.
  ok(R"({"op":"entry","text":"one","list_id":")" + home + "\"}");
  ok(R"({"op":"entry","text":"two"})");
  EXPECT_EQ(tasks(1).size(), 2u);
  // A hidden list is passed over as a default, which leaves Work at index 0 for the next entry.
  ok(R"({"op":"update_list","list_id":")" + home + R"(","visible":false})");
  ok(R"({"op":"entry","text":"three"})");
  EXPECT_EQ(tasks(0).size(), 1u);
  (void)work;
}

// A fresh entry into a file of 32 lists reads the list it changes and the
// lists whose text may hold its request id or a stored order, and saves
// every other list as the file held it: the same file as when every list
// has been read first, which the next load reconciles to the same order.
TEST_F(QuickEntry, AnEntryAmongManyListsReadsOnlyWhatItsRulesNeed) {
  constexpr std::size_t kLists = 32;
  constexpr std::string_view kRequest = "5d1c2b3a-4f5e-4a6b-9c7d-8e9f0a1b2c3d";
  using Ids = std::vector<std::vector<std::string>>;  // task ids by list
  struct Case {
    const char* name;
    // Changes the workspace before it is saved; answers the request id.
    std::function<std::string(Workspace&, const Ids&)> setup;
    // The lists, by index, that the entry is expected to decode. The match is exact, so an extra
    // read fails as well as a skipped one.
    std::set<std::size_t> read;
    bool entered;
    std::function<std::vector<Target>(const Workspace&, const Ids&, const std::string& request)> order;
  };
  auto fresh = [&](Workspace&, const Ids&) { return std::string(kRequest); };
  auto none = [](const Workspace&, const Ids&, const std::string&) { return std::vector<Target>{}; };
  // The request's task entered into list `list` earlier.
  auto entered_in = [&](Workspace& w, std::size_t list) {
    // Runs on the workspace passed in, which hides the fixture's `w`; `ok` would change the
    // fixture's instead.
    auto done = execute(w, R"({"op":"entry","text":"Earlier","request_id":")" + std::string(kRequest) +
                               R"(","list_id":")" + w.lists[list].id + "\"}",
                        kNow);
    EXPECT_TRUE(done) << done.error();
    return std::string(kRequest);
  };
  auto stored = [](Workspace& w, std::size_t list, std::vector<std::string> order) {
    // The order goes into the list's own document and not into `custom_task_order`, so an entry
    // has to read that list to learn it.
    ASSERT_TRUE(w.lists[list].document().value()->set_task_order(std::move(order)));
  };
  const std::vector<Case> cases = {
      {"no stored order", fresh, {0}, true, none},
      {"the custom sort",
       [&](Workspace& w, const Ids& ids) {
         w.task_sort = TaskSort::custom;
         return fresh(w, ids);
       },
       {0}, true,
       [](const Workspace& w, const Ids&, const std::string& r) { return std::vector<Target>{{w.lists[0].id, r}}; }},
      {"a later list's stored order",
       [&](Workspace& w, const Ids& ids) {
         // Stores Second before First. The new task is expected after both, though its list stands
         // before this one.
         stored(w, 20, {ids[20][1], ids[20][0]});
         return fresh(w, ids);
       },
       {0, 20}, true,
       [](const Workspace& w, const Ids& ids, const std::string& r) {
         return std::vector<Target>{{w.lists[20].id, ids[20][1]}, {w.lists[20].id, ids[20][0]}, {w.lists[0].id, r}};
       }},
      {"the target's own stored order",
       [&](Workspace& w, const Ids& ids) {
         // Only Second has a stored place, so the expected order is Second and then the new task,
         // with First left out.
         stored(w, 0, {ids[0][1]});
         return fresh(w, ids);
       },
       {0}, true,
       [](const Workspace& w, const Ids& ids, const std::string& r) {
         return std::vector<Target>{{w.lists[0].id, ids[0][1]}, {w.lists[0].id, r}};
       }},
      {"a request id a later list holds", [&](Workspace& w, const Ids&) { return entered_in(w, 25); }, {25}, false,
       none},
      {"a request id a later list held before its task was deleted",
       [&](Workspace& w, const Ids&) {
         // Entered and then deleted before the save, so only the list's document still remembers
         // the id. List 25 alone is read: once the id is found there, the target list is not
         // needed.
         std::string id = entered_in(w, 25);
         EXPECT_TRUE(document::delete_task(*w.lists[25].document().value(), id, false));
         return id;
       },
       {25}, false, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace made = *Workspace::with_initial_list("Europe/London", "Tasks");
    for (std::size_t i = 1; i < kLists; ++i) ASSERT_TRUE(made.create_list("List " + std::to_string(i), kDefaultColour));
    Ids ids(kLists);
    // Filled once the 32 lists exist, so index i names the same list in `ids` and in `made.lists`
    // even if a creation shifts positions.
    for (std::size_t i = 0; i < kLists; ++i)
      for (const char* title : {"First", "Second"}) ids[i].push_back(add_task(made.lists[i], title));
    const std::string request_id = c.setup(made, ids);
    const std::string file = *made.save();
    const std::string entry = R"({"op":"entry","text":"Buy milk tomorrow","answer":"revision","request_id":")" +
                              request_id + "\"}";

    // The new task's change under one actor on both sides, so that both
    // write the same bytes.
    auto same_actor = [&] {
      // Setting the actor decodes list 0. Where nothing is entered that list must stay undecoded,
      // so the step is skipped.
      if (!c.entered) return;
      document::Document& target = *w.lists[0].document().value();
      target = *target.with_actor(crdt::ActorId(16, 0x5a));
    };
    w = *Workspace::load(file);
    same_actor();
    ok(entry);
    // Checked before anything else opens a document, since a later call to `document()` would
    // decode more lists.
    for (std::size_t i = 0; i < kLists; ++i) EXPECT_EQ(w.lists[i].decoded(), c.read.contains(i)) << "list " << i;
    Workspace lazy = std::move(w);

    w = *Workspace::load(file);
    for (const List& l : w.lists) ASSERT_TRUE(l.document());
    same_actor();
    ok(entry);
    Workspace full = std::move(w);

    const std::string saved = *lazy.save();
    EXPECT_EQ(saved, *full.save());
    const json::Value before = *json::parse(file), after = *json::parse(saved);
    // Index 0 is left out because a new task goes there. A list that was only read, such as 20 or
    // 25, must be saved unchanged.
    for (std::size_t i = 1; i < kLists; ++i) EXPECT_EQ(after["lists"][i], before["lists"][i]) << "list " << i;
    EXPECT_EQ(lazy.revision != made.revision, c.entered);
    const auto entered = document::task_history(*lazy.lists[0].document().value());
    // List 0 gains the task once or not at all; a request id that list 25 already holds must not
    // make a second task here.
    EXPECT_EQ(std::ranges::count(*entered, request_id, &Task::id), c.entered ? 1 : 0);
    const auto order = c.order(lazy, ids, request_id);
    EXPECT_EQ(lazy.custom_task_order, order);

    // The next load reconciles to the same order and the same snapshot.
    w = *Workspace::load(saved);
    const json::Value reloaded = ok(R"({"op":"snapshot"})");
    EXPECT_EQ(w.custom_task_order, order);
    // The fully read workspace, which did not go through this second load, must give the same
    // snapshot as the reloaded one.
    w = std::move(full);
    EXPECT_EQ(ok(R"({"op":"snapshot"})"), reloaded);
  }
}

}  // namespace
}  // namespace orvel::workspace
