/*
 * Tests task search at each level: the folding of text, the trigram backend, the `SearchIndex` and
 * the `search` request. An index is brought up to date with `refresh(lists)` and then asked with
 * `matching(words)`, and the answer is written from the entries that come back, in their order.
 * Results are checked against slower models written here, `ruled_before` for the order and a plain
 * scan for the matches. The request keeps an index between calls, while many edits here go
 * straight to the documents, so a search has to notice by itself which lists have moved on.
 */
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/search.h"
#include "records/unicode.h"
#include "engine/trigram.h"
#include "engine/tests/engine_support.h"

namespace orvel::workspace {
namespace {

using testing_support::EngineTest;
using testing_support::kNow;

// The result order as the rule reads, field by field.
bool ruled_before(const std::string& list_x, const Task& x, const std::string& list_y, const Task& y) {
  // Open tasks sort ahead of completed ones. Among open tasks a pin comes first and then the
  // earlier due time; for completed ones the pin and the due time play no part.
  if (x.completed != y.completed) return !x.completed;
  if (!x.completed) {
    if (x.pinned != y.pinned) return x.pinned;
    if (x.draft.due_at != y.draft.due_at) return x.draft.due_at < y.draft.due_at;
  } else {
    // A known completion time goes ahead of none, and then the later time goes first. The test for
    // a value has to precede the comparison: two empty values compare equal, so the dereference
    // below is reached only when both hold one.
    if (x.completed_at.has_value() != y.completed_at.has_value()) return x.completed_at.has_value();
    if (x.completed_at != y.completed_at) return *x.completed_at > *y.completed_at;
    if (x.completion_order.has_value() != y.completion_order.has_value()) return x.completion_order.has_value();
    if (x.completion_order != y.completion_order) return *x.completion_order > *y.completion_order;
  }
  // The ids break the remaining ties, so two different tasks never compare as equal and a sorted
  // list has one possible order.
  if (list_x != list_y) return list_x < list_y;
  return x.id < y.id;
}

class Search : public EngineTest {
 protected:
  // Writes straight to the list's document and not through a request, so the next search has to
  // find the change by itself. Answers the new id, or an empty string when the creation failed.
  std::string add(std::string title, std::string description = "", std::size_t list = 0,
                  std::int64_t due = kNow + 86400) {
    Draft d{.title = std::move(title), .description = std::move(description), .due_at = due,
            .timezone = "Europe/London", .repeat = Repeat::none, .alarm = AlarmMode::on};
    auto made = document::apply(*w.lists[list].document().value(), document::op::Create{d}, kNow);
    EXPECT_TRUE(made && *made) << (made ? "" : made.error());
    return made && *made ? (*made)->id : std::string();
  }
  // The task ids found, in answer order.
  std::vector<std::string> found(const std::string& query) {
    json::Value q = query;
    // As the page reads it: the answer's text.
    auto answer = json::parse(json::dump(ok(R"({"op":"search","query":)" + json::dump(q) + "}")));
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    std::vector<std::string> ids;
    if (answer)
      for (const auto& r : (*answer)["results"]) ids.push_back(r["taskId"].get<std::string>());
    return ids;
  }
};

TEST(Normalise, CompatibilityFormsAndCase) {
  // Text outside ASCII is spelt as UTF-8 bytes. Compatibility forms and case are folded away but
  // accents stay: é keeps its two bytes and does not become e.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"MILK", "milk"},
      {"\xef\xbc\xad\xef\xbc\xa9\xef\xbc\xac\xef\xbc\xab", "milk"},  // full-width
      {"\xef\xac\x81sh", "fish"},                                    // the fi ligature
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83"},  // every sigma medial
      {"Caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xc4\xb0", "i\xcc\x87"},  // capital I with dot: two code points
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::search_form(c.in), c.out) << c.in;
}

TEST_F(Search, WhatMatches) {
  const std::string milk = add("milk");
  const std::string fi = add("fi");
  const std::string odos = add("\xce\xbf\xce\xb4\xce\xbf\xcf\x83");        // οδοσ
  // The final sigma stays a letter of its own after folding, so a query in capitals finds the task
  // above and not this one.
  const std::string odos_final = add("\xce\xbf\xce\xb4\xce\xbf\xcf\x82");  // οδος
  const std::string cafe = add("cafe");
  const std::string both = add("pick up", "the milk");
  const std::string split = add("sun", "day");
  // Each word must occur somewhere in the title or the notes, in any order, and may be part of a
  // longer word. `milk pick` finds the task with `pick` in its title and `milk` in its notes,
  // while `ab milk` finds none because no text holds `ab`.
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  } cases[] = {
      {"MILK", {milk, both}},
      {"\xef\xbc\xad\xef\xbc\xa9\xef\xbc\xac\xef\xbc\xab", {milk, both}},
      {"\xef\xac\x81", {fi}},
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", {odos}},
      {"caf\xc3\xa9", {}},
      {"milk pick", {both}},
      {"sunday", {}},  // never across the line between title and notes
      {"day\tSUN", {split}},
      {"ab milk", {}},
      {"k", {milk, both}},  // no trigram: every entry is scanned
  };
  for (const auto& c : cases) {
    auto got = found(c.query);
    // The tasks share one due time, so their order hangs on generated ids and is left open here.
    EXPECT_THAT(got, testing::UnorderedElementsAreArray(c.ids)) << c.query;
  }
  (void)odos_final;
  EXPECT_EQ(found("").size(), 7u);
  EXPECT_EQ(found(" \n ").size(), 7u);
}

TEST_F(Search, QueryLimits) {
  const std::string sentence = "Use a search query of at most 1,024 bytes without control characters.";
  ok(R"({"op":"search","query":")" + std::string(1024, 'a') + "\"}");
  // Longer than the limit as received, although its normal form is shorter.
  std::string wide;
  // 342 letters of three bytes make 1,026 bytes, two over the limit, though they fold to 342
  // bytes.
  for (int i = 0; i < 342; ++i) wide += "\xef\xbc\xad";
  EXPECT_EQ(fails(R"({"op":"search","query":")" + wide + "\"}"), sentence);
  // Null, escape, delete and one from the upper control range are refused, whereas the three below
  // are controls that count as space.
  for (const char* control : {"\\u0000", "\\u001b", "\\u007f", "\\u0090"})
    EXPECT_EQ(fails(R"({"op":"search","query":"a)" + std::string(control) + "\"}"), sentence) << control;
  for (const char* space : {"\\t", "\\n", "\\u0085"})
    ok(R"({"op":"search","query":"a)" + std::string(space) + "b\"}");
}

TEST_F(Search, ResultOrder) {
  create_list("Other");  // list 0 now; "Tasks" is list 1
  const std::string late = add("x late", "", 1, kNow + 7200);
  const std::string early = add("x early", "", 1, kNow + 3600);
  // Has the latest due time of the open tasks, so only its pin can put it first.
  const std::string pinned = add("x pinned", "", 1, kNow + 9000);
  // Both done tasks have the same due time. They are completed 60 seconds apart below, and the
  // later completion comes first.
  const std::string done_first = add("x done first", "", 1);
  const std::string done_later = add("x done later", "", 1);
  const std::string other = add("x other list", "", 0, kNow + 3600);
  const Target t{w.lists[1].id, pinned};
  auto pin = document::apply(*w.lists[1].document().value(), document::op::SetPinned{pinned, true}, kNow);
  ASSERT_TRUE(pin);
  ASSERT_TRUE(document::apply(*w.lists[1].document().value(), document::op::SetStatus{done_first, TaskStatus::completed}, kNow));
  ASSERT_TRUE(
      document::apply(*w.lists[1].document().value(), document::op::SetStatus{done_later, TaskStatus::completed}, kNow + 60));
  (void)t;
  std::vector<std::string> expected{pinned, early, other, late, done_later, done_first};
  // Equal due times fall back to the list ids.
  if (w.lists[0].id < w.lists[1].id) std::swap(expected[1], expected[2]);
  EXPECT_EQ(found("x"), expected);
  EXPECT_EQ(found("x"), expected);  // and again from the warm index
}

// The rows of the old answer tree, made member by member from the ordered
// entries.
json::Value tree_of(const std::vector<const search::Entry*>& found, std::uint64_t revision) {
  json::Value expected = json::Value::object();
  expected["results"] = json::Value::array();
  for (const auto* entry : found) {
    json::Value row = json::Value::object();
    row["listId"] = entry->list_id;
    row["taskId"] = entry->task->id;
    expected["results"].push_back(row);
  }
  expected["revision"] = revision;
  return expected;
}

// The answer of a search, cold and warm, is byte for byte the text of that
// tree, whatever the titles hold.
TEST_F(Search, AnswerIsTheRowsOfTheOrderedEntries) {
  create_list("Other");
  for (int i = 0; i < 40; ++i) {
    // The remainders mix the states. Multiples of 4 are completed and fall in list 0, tasks 0 and
    // 28 are pinned as well, and due times repeat every fifth task, so the rows cannot be ordered
    // by one field alone.
    const std::size_t list = i % 2;
    const std::string id = add("milk " + std::to_string(i), i % 3 ? "" : "semi-skimmed", list, kNow + (i % 5) * 60);
    if (i % 7 == 0) {
      ASSERT_TRUE(document::apply(*w.lists[list].document().value(), document::op::SetPinned{id, true}, kNow));
    }
    if (i % 4 == 0) {
      ASSERT_TRUE(document::apply(*w.lists[list].document().value(), document::op::SetStatus{id, TaskStatus::completed},
                                  kNow + (i % 3) * 60));
    }
  }
  // The text holds accents, a line separator and a four-byte character. Answers carry only ids, so
  // none of it may show up there.
  add("Caf\xc3\xa9 cr\xc3\xa8me \xe2\x80\xa8 \xf0\x9f\xa5\x9b milk", "", 0);
  add("\xce\x9f\xce\x94\xce\x9f\xce\xa3 \"quoted\" back\\slash", "tab\there\nline", 1);
  add("\xef\xbc\xad\xef\xbc\xa9\xef\xbc\xac\xef\xbc\xab", "", 1);
  for (const char* query : {"milk", "", "1", "semi milk", "caf\xc3\xa9", "\xf0\x9f\xa5\x9b", "\xce\xbf\xce\xb4",
                            "\"quoted\"", "back\\slash", "here", "nothing at all"}) {
    search::SearchIndex fresh;
    ASSERT_TRUE(fresh.refresh(w.lists));
    std::vector<std::string> words;
    // Splits at single spaces and folds nothing, so the queries above must already be in folded
    // form. `semi milk` gives two words; the empty query gives none.
    for (std::string_view q = query; !q.empty();) {
      auto space = q.find(' ');
      words.emplace_back(q.substr(0, space));
      q = space == q.npos ? "" : q.substr(space + 1);
    }
    auto found = fresh.matching(words);
    ASSERT_TRUE(found);
    const std::string expected = json::dump(tree_of(*found, w.revision));
    json::Value q = query;
    const std::string request = R"({"op":"search","query":)" + json::dump(q) + "}";
    EXPECT_EQ(json::dump(ok(request)), expected) << query;
    EXPECT_EQ(json::dump(ok(request)), expected) << query << " (warm)";
  }
}

// Ids the engine never makes, with every byte that needs an escape, still
// come out as the tree would write them.
TEST(SearchAnswer, WrittenRowsAreTheTreesText) {
  // The last pair puts its escape after eight and after sixteen plain bytes, and the pair before
  // it is empty on both sides.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", "task-1"},
      {"a\"b\\c", "\x01\x1f\t\n\r\b\f"},
      {"caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9", "\xf0\x9f\xa5\x9b\x7f"},
      {"", ""},
      {"abcdefgh\"abcdefgh", "abcdefghabcdefgh\\"},
  };
  // Sized at once, so the pointers taken below stay valid.
  std::vector<search::Entry> entries(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    entries[i].list_id = ids[i].first;
    Task task;
    task.id = ids[i].second;
    entries[i].task = std::make_shared<const Task>(std::move(task));
  }
  // Each prefix is written, from no rows to all five, to cover the empty answer and the commas
  // between rows.
  for (std::size_t n = 0; n <= entries.size(); ++n) {
    std::vector<const search::Entry*> found;
    for (std::size_t i = 0; i < n; ++i) found.push_back(&entries[i]);
    // Zero and 2^53 - 1, up to which JavaScript numbers hold whole numbers exactly.
    for (std::uint64_t revision : {std::uint64_t{0}, std::uint64_t{9007199254740991}})
      EXPECT_EQ(json::dump(search::answer(found, revision)), json::dump(tree_of(found, revision))) << n;
  }
}

TEST_F(Search, FollowsEditsListsAndMoves) {
  const std::string a = add("buy bread");
  EXPECT_THAT(found("bread"), testing::ElementsAre(a));
  Draft edited{.title = "buy butter", .description = "", .due_at = kNow + 86400, .timezone = "Europe/London",
               .repeat = Repeat::none, .alarm = AlarmMode::on};
  auto before = document::task(*w.lists[0].document().value(), a);
  ASSERT_TRUE(before && *before);
  // The update carries the draft as it was along with the new one. The old word must stop matching
  // and the new one start, with the id unchanged.
  ASSERT_TRUE(document::apply(*w.lists[0].document().value(), document::op::Update{a, (*before)->draft, edited}, kNow));
  EXPECT_TRUE(found("bread").empty());
  EXPECT_THAT(found("butter"), testing::ElementsAre(a));

  std::string other = create_list("Other");
  const std::string b = add("butter too", "", 0);
  EXPECT_EQ(found("butter").size(), 2u);
  // Hidden lists are searched; a deleted list's tasks vanish.
  ok(R"({"op":"update_list","list_id":")" + other + R"(","visible":false})");
  EXPECT_EQ(found("butter").size(), 2u);
  ok(R"({"op":"delete_list","list_id":")" + other + R"("})");
  EXPECT_THAT(found("butter"), testing::ElementsAre(a));
  (void)b;
}

// The index built ahead from lists read beforehand, as the runtime builds
// it after a start (a list may change between the read and the build), or
// by the first search over lists just loaded from the file, and then
// followed through random edits of every kind, must answer each query as a
// plain scan of the lists does.
TEST_F(Search, IndexAnswersAsAPlainScanThroughRandomEdits) {
  static constexpr std::array<const char*, 7> kWords = {"milk", "Bread", "oat milk", "call mum",
                                                        "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "plants", "rent"};
  // `mu` and the lone `1` are too short for a trigram, and `shop` occurs only in notes, so the
  // queries cover scanning, trigram lookup and both parts of the text.
  const std::vector<std::string> queries = {"", "milk", "MILK 1", "oat", "bre", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83",
                                            "mu", "shop", "1 rent"};
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "built ahead" : "built by the first search after a load");
    w = std::move(*Workspace::with_initial_list("Europe/London", "Tasks"));
    // The fixed seed gives both halves of the test, and each later run, the same stream of random
    // numbers.
    std::mt19937 random(54);
    // Picks an index below n. n must be at least 1, since n - 1 would wrap round at zero.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    auto title = [&] { return std::string(kWords[pick(kWords.size())]) + " " + std::to_string(pick(20)); };
    create_list("Home");
    create_list("Work");
    for (std::size_t l = 0; l < w.lists.size(); ++l)
      for (int i = 0; i < 8; ++i) add(title(), i % 3 ? "" : "from the shop", l, kNow + 3600 * static_cast<int>(pick(48)));

    auto answered = [&](const std::string& query) {
      std::vector<std::string> keys;
      // As the page reads it: the answer's text.
      auto answer = json::parse(json::dump(ok(R"({"op":"search","query":)" + json::dump(json::Value(query)) + "}")));
      EXPECT_TRUE(answer);
      for (const auto& r : (*answer)["results"])
        keys.push_back(r["listId"].get<std::string>() + ":" + r["taskId"].get<std::string>());
      return keys;
    };
    auto scanned = [&](const std::string& query) {
      // Folding and word splitting are the engine's own, so this checks the index and the order
      // and not the folding, which `Normalise` covers.
      const auto words = unicode::search_words(unicode::search_form(query));
      std::vector<std::pair<std::string, Task>> hits;
      for (const auto& list : w.lists) {
        auto tasks = document::tasks(*list.document().value());
        EXPECT_TRUE(tasks);
        for (auto& task : *tasks) {
          const std::string text = search::task_text(task);
          if (std::all_of(words.begin(), words.end(), [&](const auto& word) { return text.find(word) != std::string::npos; }))
            hits.emplace_back(list.id, std::move(task));
        }
      }
      std::sort(hits.begin(), hits.end(),
                [](const auto& a, const auto& b) { return ruled_before(a.first, a.second, b.first, b.second); });
      std::vector<std::string> keys;
      for (const auto& [list_id, task] : hits) keys.push_back(list_id + ":" + task.id);
      return keys;
    };
    auto any_task = [&]() -> std::pair<std::size_t, Task> {
      std::vector<std::pair<std::size_t, Task>> all;
      for (std::size_t l = 0; l < w.lists.size(); ++l) {
        auto tasks = document::tasks(*w.lists[l].document().value());
        for (auto& task : tasks.value()) all.emplace_back(l, std::move(task));
      }
      // A task with no id says that the lists are empty; the edits look for it and do nothing.
      if (all.empty()) return {0, Task{}};
      return all[pick(all.size())];
    };
    auto apply = [&](std::size_t list, const document::TaskOperation& edit) {
      ASSERT_TRUE(document::apply(*w.lists[list].document().value(), edit, kNow));
    };
    // Each edit looks up its task when it runs, so it works on the state that the steps before it
    // left. The last one drops its result, as there may be nothing to undo.
    const std::array<std::pair<const char*, std::function<void()>>, 10> edits = {{
        {"created", [&] { add(title(), "", pick(w.lists.size()), kNow + 3600 * static_cast<int>(pick(48))); }},
        {"retitled",
         [&] {
           auto [l, task] = any_task();
           if (task.id.empty()) return;
           Draft draft = task.draft;
           draft.title = title();
           apply(l, document::op::Update{task.id, task.draft, draft});
         }},
        {"described",
         [&] {
           auto [l, task] = any_task();
           if (task.id.empty()) return;
           Draft draft = task.draft;
           draft.description = draft.description.empty() ? "from the shop" : "";
           apply(l, document::op::Update{task.id, task.draft, draft});
         }},
        {"pinned",
         [&] {
           auto [l, task] = any_task();
           if (!task.id.empty()) apply(l, document::op::SetPinned{task.id, !task.pinned});
         }},
        {"completed or reopened",
         [&] {
           auto [l, task] = any_task();
           if (!task.id.empty())
             apply(l, document::op::SetStatus{task.id, task.completed ? TaskStatus::open : TaskStatus::completed});
         }},
        {"deleted",
         [&] {
           auto [l, task] = any_task();
           if (!task.id.empty()) apply(l, document::op::Delete{task.id});
         }},
        {"moved",
         [&] {
           auto [l, task] = any_task();
           if (task.id.empty()) return;
           // Steps 1 to n - 1 places on from l, so the destination is never the source. With three
           // lists and l = 2 the sum is 3 or 4, which gives index 0 or 1.
           const std::string& to = w.lists[(l + 1 + pick(w.lists.size() - 1)) % w.lists.size()].id;
           ok(R"({"op":"move_tasks","destination_list_id":")" + to + R"(","targets":[{"list_id":")" + w.lists[l].id +
              R"(","task_id":")" + task.id + R"("}]})");
         }},
        {"lists reordered",
         [&] {
           json::Value ids = json::Value::array();
           for (auto it = w.lists.rbegin(); it != w.lists.rend(); ++it) ids.push_back(it->id);
           ok(R"({"op":"reorder_lists","list_ids":)" + json::dump(ids) + "}");
         }},
        {"list created or deleted",
         [&] {
           // Deletes only from three lists up, so at least two remain for the move above, which
           // draws from n - 1 choices.
           if (w.lists.size() > 2 && pick(2)) {
             ok(R"({"op":"delete_list","list_id":")" + w.lists[pick(w.lists.size())].id + R"("})");
           } else {
             create_list("More");
             add(title(), "", 0);
           }
         }},
        {"undone", [&] { (void)run(R"({"op":"undo"})"); }},
    }};

    // No index left by another search: a search over a list that cannot be
    // read fails and drops it.
    std::vector<List> unreadable;
    unreadable.push_back(List::from_file(SavedList{.id = "broken", .document = "AAAA", .colour = {}, .capability = {}, .native_grants = {}}));
    ASSERT_FALSE(search::search(unreadable, 0, "milk"));
    if (ahead) {
      std::vector<search::ListRead> read;
      // What was read is kept apart from the lists, so the edit below makes it out of date before
      // the index is built. The first queries must still answer by the edited title.
      for (const auto& list : w.lists) read.push_back(*search::ListRead::of(list));
      edits[1].second();  // a list moves on before the build
      auto built = search::prepare(read);
      ASSERT_TRUE(built && *built);
      auto again = search::prepare(read);
      ASSERT_TRUE(again);
      EXPECT_FALSE(*again);  // an index is there already
    } else {
      // As loaded from the file: no list decoded yet.
      auto text = w.save();
      ASSERT_TRUE(text);
      auto loaded = Workspace::load(*text);
      ASSERT_TRUE(loaded);
      w = std::move(*loaded);
      // Makes sure that the first search starts from an undecoded list; without the reload, the
      // lists would have been read already.
      ASSERT_FALSE(w.lists[0].decoded());
    }

    for (const auto& query : queries) ASSERT_EQ(answered(query), scanned(query)) << "first search, " << query;
    for (int step = 0; step < 60; ++step) {
      const auto& [name, edit] = edits[pick(edits.size())];
      edit();
      for (const auto& query : queries)
        ASSERT_EQ(answered(query), scanned(query)) << "step " << step << " " << name << ", " << query;
    }
  }
}

TEST_F(Search, AnswersTheRevisionAndChangesNothing) {
  add("milk");
  ok(R"({"op":"timezone","timezone":"Europe/Paris"})");
  const auto file = w.save();
  // The old cursor in the request makes no difference: the answer still has just two members, the
  // results and the revision.
  auto answer = ok(R"({"op":"search","query":"milk","cursor":{"revision":0}})");
  EXPECT_EQ(answer["revision"], w.revision);
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_EQ(w.save(), file);
}

TEST(SearchIndex, RefreshKeepsRowsAndTouchesOnlyChangedTexts) {
  auto made = Workspace::with_initial_list("UTC", "Tasks");
  ASSERT_TRUE(made);
  auto& lists = made->lists;
  Draft d{.title = "alpha", .description = "", .due_at = kNow, .timezone = "UTC", .repeat = Repeat::none,
          .alarm = AlarmMode::on};
  auto a = document::apply(*lists[0].document().value(), document::op::Create{d}, kNow);
  d.title = "beta";
  auto b = document::apply(*lists[0].document().value(), document::op::Create{d}, kNow);
  ASSERT_TRUE(a && b);
  search::SearchIndex index;
  ASSERT_TRUE(index.refresh(lists));
  ASSERT_TRUE(index.matching({"alp"}));  // builds the trigram index
  // Maps a row number to the address of its entry. Equality after the pin therefore means that no
  // entry moved or got another number.
  const auto rows = index.rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(index.next_row, 2u);

  ASSERT_TRUE(document::apply(*lists[0].document().value(), document::op::SetPinned{(*a)->id, true}, kNow));
  ASSERT_TRUE(index.refresh(lists));
  EXPECT_EQ(index.rows, rows);
  ASSERT_TRUE(document::apply(*lists[0].document().value(), document::op::Delete{(*b)->id}, kNow));
  ASSERT_TRUE(index.refresh(lists));
  EXPECT_EQ(index.rows.size(), 1u);
  // The trigrams were built while the task existed, so the deletion has to reach them too.
  auto hits = index.matching({"bet"});
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
  auto pinned = index.matching({"alpha"});
  ASSERT_TRUE(pinned && pinned->size() == 1);
  // Pinning changes no text, yet the entry must hold the new state of the task.
  EXPECT_TRUE(pinned->front()->task->pinned);
}

// A list that moved on is read only where it changed; after every kind of
// edit the index must hold what an index built afresh holds, and tasks
// nobody touched keep their rows.
// An index over lists it reads whole holds their own tasks, not a copy of
// each beside the list's.
TEST(SearchIndex, ReadingAWholeListSharesItsTasks) {
  auto made = Workspace::with_initial_list("UTC", "Tasks");
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->create_list("Other", "#336699"));
  auto& lists = made->lists;
  for (std::size_t list : {0u, 0u, 0u, 1u}) {
    Draft d{.title = "Task", .description = "", .due_at = kNow + 3600, .timezone = "UTC", .repeat = Repeat::none,
            .alarm = AlarmMode::on};
    auto task = document::apply(*lists[list].document().value(), document::op::Create{d}, kNow);
    ASSERT_TRUE(task && *task);
  }
  search::SearchIndex index;
  ASSERT_TRUE(index.refresh(lists));
  ASSERT_EQ(index.entries.size(), 4u);
  for (const auto& list : lists) {
    auto tasks = list.tasks();
    ASSERT_TRUE(tasks);
    for (const Task& task : **tasks) {
      const auto& entry = index.entries.at(list.id + ":" + task.id);
      // Compares addresses and not values: the entry must point at the list's own task.
      EXPECT_EQ(entry.task.get(), &task) << list.id << ":" << task.id;
    }
  }
}

TEST(SearchIndex, FollowingEditsMatchesAFreshIndex) {
  auto made = Workspace::with_initial_list("UTC", "Tasks");
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->create_list("Other", "#336699"));
  auto& lists = made->lists;
  auto create = [&](std::size_t list, std::string title, Repeat repeat = Repeat::none) {
    Draft d{.title = std::move(title), .description = "notes", .due_at = kNow + 3600, .timezone = "UTC",
            .repeat = repeat, .alarm = AlarmMode::on};
    auto task = document::apply(*lists[list].document().value(), document::op::Create{d}, kNow);
    EXPECT_TRUE(task && *task);
    return task && *task ? **task : Task{};
  };
  const Task milk = create(0, "Milk");
  // The daily repeat makes completing this task produce a next occurrence, a different kind of
  // change from closing a single task.
  const Task daily = create(0, "Water the plants", Repeat::daily);
  const Task bread = create(0, "Bread");
  const Task other = create(1, "Call mum");

  search::SearchIndex index;
  ASSERT_TRUE(index.refresh(lists));
  ASSERT_TRUE(index.matching({"mil"}));  // builds the trigram index too
  auto row_of = [&](std::size_t list, const Task& task) {
    return index.entries.at(lists[list].id + ":" + task.id).row;
  };
  // Kept from before the edits. Neither task may get a new row number, not even bread, whose notes
  // change.
  const std::uint64_t other_row = row_of(1, other);
  const std::uint64_t bread_row = row_of(0, bread);

  Draft renamed = milk.draft;
  renamed.title = "Oat MILK";
  Draft described = bread.draft;
  described.description = "Sourdough";
  // The edits run in order on one index, each on top of the last. The created task takes milk's
  // first draft, titled `Milk`, so once the retitled one is deleted no text holds `oat`.
  const std::vector<std::pair<const char*, document::TaskOperation>> edits = {
      {"retitled", document::op::Update{milk.id, milk.draft, renamed}},
      {"described", document::op::Update{bread.id, bread.draft, described}},
      {"pinned", document::op::SetPinned{milk.id, true}},
      {"next occurrence", document::op::SetStatus{daily.id, TaskStatus::completed}},
      {"created", document::op::Create{milk.draft}},
      {"deleted", document::op::Delete{milk.id}},
  };
  for (const auto& [name, edit] : edits) {
    ASSERT_TRUE(document::apply(*lists[0].document().value(), edit, kNow)) << name;
    ASSERT_TRUE(index.refresh(lists)) << name;
    search::SearchIndex fresh;
    ASSERT_TRUE(fresh.refresh(lists)) << name;
    ASSERT_EQ(index.entries.size(), fresh.entries.size()) << name;
    for (const auto& [key, entry] : fresh.entries) {
      auto kept = index.entries.find(key);
      ASSERT_NE(kept, index.entries.end()) << name << " " << key;
      EXPECT_EQ(*kept->second.task, *entry.task) << name << " " << key;
      EXPECT_EQ(kept->second.text, entry.text) << name << " " << key;
      // The row has to lead back to this very entry; with the equal sizes checked below, no row is
      // left over.
      EXPECT_EQ(index.rows.at(kept->second.row), &kept->second) << name << " " << key;
    }
    EXPECT_EQ(index.rows.size(), index.entries.size()) << name;
    EXPECT_EQ(row_of(1, other), other_row) << name;
    EXPECT_EQ(row_of(0, bread), bread_row) << name;
    // The trigram index follows the texts: every entry is found by its own words.
    for (const auto& [key, entry] : index.entries) {
      // The text up to the line feed is the title, passed as one word even when it has spaces.
      auto hits = index.matching({entry.text.substr(0, entry.text.find('\n'))});
      ASSERT_TRUE(hits) << name;
      EXPECT_NE(std::find(hits->begin(), hits->end(), &entry), hits->end()) << name << " " << key;
    }
  }
  auto gone = index.matching({"oat"});
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
}

// The order kept in numbers beside each entry must sort as the rule reads:
// every state a task can be in, ids that share their first eight bytes or
// are shorter than eight, due and completion times on both sides of zero.
TEST(SearchIndex, PrecomputedOrderSortsAsTheRule) {
  auto rule = [](const search::Entry* a, const search::Entry* b) {
    return ruled_before(a->list_id, *a->task, b->list_id, *b->task);
  };
  // `list-0001` is a whole prefix of `list-0001-x`, and both share `list-000` with `list-0002`, so
  // the first eight bytes cannot settle their order.
  const std::vector<std::string> list_ids = {"a", "ab", "a0", "list-0001-x", "list-0001", "list-0002", "b"};
  const std::vector<std::string> task_ids = {"t", "task-00000002", "task-00000001", "t1"};
  // The smallest value has no positive counterpart, so an order kept by negating times would go
  // wrong on it.
  const std::int64_t times[] = {std::numeric_limits<std::int64_t>::min(), -60, 0, 60, kNow};
  const std::vector<std::optional<std::uint64_t>> orders = {std::nullopt, 0u, 7u, ~std::uint64_t{0}};

  search::SearchIndex index;
  int made = 0;
  for (const auto& list_id : list_ids) {
    for (const auto& task_id : task_ids) {
      // Spread the states over the pairs so ties on every part occur.
      Task task;
      task.id = task_id;
      // The 28 pairs take their states by remainder. Number 12 is completed and pinned, due at 0,
      // with neither a completion time nor a completion order, while open tasks such as number 1
      // carry a completion time that must be ignored.
      const int k = made++;
      task.completed = k % 3 == 0;
      task.pinned = k % 2 == 0;
      task.draft.due_at = times[k % 5];
      if (k % 4) task.completed_at = times[(k / 2) % 5];
      task.completion_order = orders[(k / 3) % 4];
      const std::uint64_t row = ++index.next_row;
      // Filled by hand and not by `refresh`, so a task can be in a state of the test's choosing;
      // `OrderKey::of` is the part under test.
      auto placed = index.entries.emplace(list_id + ":" + task_id,
                                          search::Entry{list_id, std::make_shared<const Task>(task), "x\n", row,
                                                        search::OrderKey::of(list_id, task)});
      index.rows.emplace(row, &placed.first->second);
    }
  }
  // With no words each entry matches, so this gives the whole index in its own order.
  auto sorted = index.matching({});
  ASSERT_TRUE(sorted);
  ASSERT_EQ(sorted->size(), index.entries.size());
  std::vector<const search::Entry*> expected;
  for (const auto& [key, entry] : index.entries) expected.push_back(&entry);
  std::sort(expected.begin(), expected.end(), rule);
  // Addresses can be compared place by place because the rule leaves no ties between different
  // pairs of ids.
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ((*sorted)[i], expected[i]) << i << ": " << (*sorted)[i]->list_id << ":" << (*sorted)[i]->task->id
                                         << " where the rule puts " << expected[i]->list_id << ":"
                                         << expected[i]->task->id;
}

TEST(TrigramBackend, CommitMakesChangesVisible) {
  auto backend = native::Backend::create();
  ASSERT_TRUE(backend);
  // The second argument says whether the row already has a text to take out first; the third is
  // the new text, or none to only remove.
  ASSERT_TRUE(backend->replace(1, false, "milk\nsemi"));
  // Two letters make no trigram, so this row cannot be a candidate.
  ASSERT_TRUE(backend->replace(2, false, "mi"));
  EXPECT_THAT(*backend->candidates("mil"), testing::IsEmpty());  // not committed yet
  ASSERT_TRUE(backend->commit());
  EXPECT_THAT(*backend->candidates("mil"), testing::ElementsAre(1u));
  EXPECT_THAT(*backend->candidates("k\ns"), testing::ElementsAre(1u));  // across the line feed
  EXPECT_THAT(*backend->candidates("zzz"), testing::IsEmpty());
  // Delete then add under one row: exactly the new text.
  ASSERT_TRUE(backend->replace(1, true, "silk"));
  ASSERT_TRUE(backend->commit());
  EXPECT_THAT(*backend->candidates("mil"), testing::IsEmpty());
  EXPECT_THAT(*backend->candidates("ilk"), testing::ElementsAre(1u));
  ASSERT_TRUE(backend->replace(3, false, "\xce\xbf\xce\xb4\xce\xbf\xcf\x83"));
  ASSERT_TRUE(backend->commit());
  EXPECT_THAT(*backend->candidates("\xce\xb4\xce\xbf\xcf\x83"), testing::ElementsAre(3u));
  // Under three letters there is an error and not an empty answer, so a caller can tell a query
  // that cannot be looked up from one with no rows.
  EXPECT_FALSE(backend->candidates("mi"));
  // Rows arrive in any order; a lookup still answers them ascending.
  for (std::uint64_t row : {9u, 5u, 7u}) ASSERT_TRUE(backend->replace(row, false, "silk"));
  // Row 5 is added and removed before one commit, so it must not appear; 7 and 9 join row 1, which
  // still holds `silk`.
  ASSERT_TRUE(backend->replace(5, true, std::nullopt));
  ASSERT_TRUE(backend->commit());
  EXPECT_THAT(*backend->candidates("ilk"), testing::ElementsAre(1u, 7u, 9u));
}

}  // namespace
}  // namespace orvel::workspace
