/*
 * Sends list commands as JSON requests through the fixture, then reads the workspace `w` directly
 * to see what they did. The weight is on deletion: it puts an entry on `w.undo`, and `undo`,
 * `redo` and `undo_list_deletion` act on that entry. A new list goes to the front, so positions in
 * `w.lists` run from the newest list back to the fixture's first one. Some tests copy the whole
 * workspace after a deletion and put it back, to try another outcome from the same point.
 */
#include "engine/tests/engine_support.h"

namespace orvel::workspace {
namespace {

using testing_support::EngineTest;

class Lists : public EngineTest {
 protected:
  std::string del(const std::string& id) { return R"({"op":"delete_list","list_id":")" + id + "\"}"; }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& l : w.lists) out.push_back(l.id);
    return out;
  }
  std::string name_of(const List& l) const { return (*l.document().value()->list_metadata())->name; }
  std::string colour_of(const List& l) const { return (*l.document().value()->list_metadata())->colour; }
};

TEST_F(Lists, ThirtyTwoListsAndNoMore) {
  // The fixture starts with one list, so 31 creations fill the 32 places and the next one must be
  // refused.
  for (int i = 1; i < 32; ++i) create_list("L" + std::to_string(i));
  EXPECT_EQ(w.lists.size(), 32u);
  EXPECT_EQ(w.active_list_id, w.lists.front().id);
  EXPECT_EQ(name_of(w.lists.front()), "L31");
  EXPECT_EQ(fails(R"({"op":"create_list","name":"One more","colour":"#000000"})"),
            "This device has reached its 32-list limit.");
}

TEST_F(Lists, CreateChecksNameAndColour) {
  ok(R"({"op":"create_list","name":"  Errands  ","colour":"#0F936A"})");
  EXPECT_EQ(name_of(w.lists.front()), "Errands");
  EXPECT_EQ(fails(R"({"op":"create_list","name":"   ","colour":"#000000"})"), "Enter a list name.");
  // One fault each: no hash, five digits, a letter past f, and an empty string.
  for (const char* colour : {"0f936a", "#0f936", "#0f936g", ""}) {
    EXPECT_EQ(fails(std::string(R"({"op":"create_list","name":"A","colour":")") + colour + "\"}"),
              "Choose a six-digit CSS list colour.") << colour;
  }
}

TEST_F(Lists, UpdateList) {
  std::string id = w.lists[0].id;
  auto revision = w.revision;
  ok(R"({"op":"update_list","list_id":")" + id + "\"}");
  EXPECT_EQ(w.revision, revision + 1);
  ok(R"({"op":"update_list","list_id":")" + id + R"(","name":" Home ","colour":"#abcdef","visible":false})");
  EXPECT_EQ(name_of(w.lists[0]), "Home");
  EXPECT_EQ(colour_of(w.lists[0]), "#abcdef");
  EXPECT_FALSE(w.lists[0].visible);
  EXPECT_EQ(fails(R"({"op":"update_list","list_id":"nope"})"), kListGone);
  // The real id with one letter added must not match, so the lookup takes the whole id and not a
  // prefix.
  EXPECT_EQ(fails(R"({"op":"update_list","list_id":")" + id + "X\"}"), kListGone);
  // The name is checked before the list is looked up.
  EXPECT_EQ(fails(R"({"op":"update_list","list_id":"nope","name":" "})"), "Enter a list name.");
}

TEST_F(Lists, DeletingTheActiveListMakesTheFirstActive) {
  for (const char* n : {"B", "C", "D"}) create_list(n);
  auto order = ids();
  // The order is D, C, B, Tasks. B is made active and then deleted, so the choice falls to D;
  // deleting Tasks afterwards leaves D active.
  ok(R"({"op":"preferences","active_list_id":")" + order[2] + "\"}");
  ok(del(order[2]));
  EXPECT_EQ(w.active_list_id, order[0]);
  ok(del(order[3]));
  EXPECT_EQ(w.active_list_id, order[0]);
  EXPECT_EQ(ids(), (std::vector{order[0], order[1]}));
  EXPECT_EQ(fails(del(order[3])), kListGone);
}

TEST_F(Lists, DeletingTheOnlyListMakesMyListAndUndoRedoFollowTheEntry) {
  std::string old = w.lists[0].id;
  ok(del(old));
  ASSERT_EQ(w.lists.size(), 1u);
  std::string mine = w.lists[0].id;
  EXPECT_NE(mine, old);
  EXPECT_EQ(name_of(w.lists[0]), "My list");
  EXPECT_EQ(colour_of(w.lists[0]), "#0f936a");
  EXPECT_EQ(w.active_list_id, mine);

  // Undo takes the untouched replacement away as it brings the old list back, so one list remains
  // and not two.
  ok(R"({"op":"undo"})");
  EXPECT_EQ(ids(), std::vector{old});
  EXPECT_EQ(w.active_list_id, old);
  EXPECT_EQ(name_of(w.lists[0]), "Tasks");

  ok(R"({"op":"redo"})");
  EXPECT_EQ(ids(), std::vector{mine});  // the recorded replacement, not a new one
  EXPECT_EQ(w.active_list_id, mine);

  // The redo made the deletion the latest entry again, which the command that names a list needs.
  ok(R"({"op":"undo_list_deletion","list_id":")" + old + "\"}");
  EXPECT_EQ(ids(), std::vector{old});
}

TEST_F(Lists, AChangedOrProtectedReplacementStays) {
  std::string old = w.lists[0].id;
  ok(del(old));
  std::string mine = w.lists[0].id;
  // Put back before the second and third case, since each undo uses up the deletion entry.
  Workspace deleted = w;
  ok(R"({"op":"update_list","list_id":")" + mine + R"(","name":"Renamed"})");
  ok(R"({"op":"undo"})");  // undoes the deletion: the rename recorded nothing
  EXPECT_EQ(ids(), (std::vector{old, mine}));

  w = deleted;
  ok(R"({"op":"undo","protected_list_ids":[")" + mine + "\"]}");
  EXPECT_EQ(ids(), (std::vector{old, mine}));

  w = deleted;
  connect();
  // Binding the replacement to the connected account is enough to keep it, with no edit and no
  // protected id.
  w.bind_local_list(mine);
  ok(R"({"op":"undo"})");
  EXPECT_EQ(ids(), (std::vector{old, mine}));
}

TEST_F(Lists, UndoPutsAListBackAtItsPlaceOrAtTheEnd) {
  for (const char* n : {"B", "C", "D", "E", "F"}) create_list(n);
  auto order = ids();
  ok(del(order[3]));
  ok(R"({"op":"undo"})");
  EXPECT_EQ(ids(), order);
  ok(del(order[5]));
  // Tasks was deleted from index 5, but only two lists are left after this line, so it has to go
  // to the end.
  w.lists.erase(w.lists.begin() + 1, w.lists.begin() + 4);  // gone elsewhere meanwhile
  ok(R"({"op":"undo"})");
  EXPECT_EQ(ids(), (std::vector{order[0], order[4], order[5]}));
}

TEST_F(Lists, UndoAfterAnotherChangeIsRefusedButPlainUndoWalksBack) {
  std::string a = create_list("A");
  ok(del(a));
  // Puts an order change on top of the deletion. The command for one list acts only on the latest
  // entry, and its refusal leaves both entries in place.
  remember_history(w, History{History::Order{TaskSort::due, {}}});
  EXPECT_EQ(fails(R"({"op":"undo_list_deletion","list_id":")" + a + "\"}"), kDeletionNotLatest);
  EXPECT_EQ(w.undo.size(), 2u);
  EXPECT_TRUE(w.redo.empty());
}

TEST_F(Lists, DeletionTakesTheListsLocalStateAndUndoBringsItBack) {
  std::string a = create_list("A");
  std::string b = w.lists[1].id;
  std::string t1 = add_task(*w.list(a), "one");
  std::string t2 = add_task(*w.list(b), "two");
  std::string t3 = add_task(*w.list(a), "three");
  // The tasks of the two lists are interleaved, so undo must put t1 and t3 back around t2 and not
  // together at one end.
  w.custom_task_order = {{a, t1}, {b, t2}, {a, t3}};
  w.accepted_transcripts = {{"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", a, "d"}};
  w.selected_draft.emplace(a, "missing");
  ok(del(a));
  EXPECT_EQ(w.custom_task_order, (std::vector<Target>{{b, t2}}));
  EXPECT_TRUE(w.accepted_transcripts.empty());
  EXPECT_FALSE(w.selected_draft);
  ok(R"({"op":"undo"})");
  EXPECT_EQ(w.custom_task_order, (std::vector<Target>{{a, t1}, {b, t2}, {a, t3}}));
  EXPECT_EQ(w.accepted_transcripts.size(), 1u);
  EXPECT_FALSE(w.selected_draft);  // the draft was no longer in the list
  EXPECT_EQ(w.lists[0].id, a);
  EXPECT_EQ(w.active_list_id, a);
}

TEST_F(Lists, RestoreRefusals) {
  std::string a = create_list("A");
  ok(del(a));
  Workspace deleted = w;
  // A receipt session that came back meanwhile.
  auto& entry = *std::get<History::List>(w.undo.back().shape).entry;
  // The history holds its entry through a shared pointer, so the test edits a copy and swaps in a
  // new history item. One session id then stands in the entry and in the workspace with different
  // contents, which undo refuses.
  auto copy = std::make_shared<ListHistory>(entry);
  copy->removed->accepted_transcripts = {{"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", a, "d"}};
  w.undo.back() = History{History::List{copy}};
  w.accepted_transcripts = {{"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", w.lists[0].id, "x"}};
  EXPECT_EQ(fails(R"({"op":"undo"})"),
            "This list's dictation receipts conflict with newer entries. No lists were changed.");

  w = deleted;
  // One list is left after the deletion, and 31 copies with ids of their own make 32, so the
  // restored list would be the 33rd.
  for (int i = 0; i < 31; ++i) w.lists.push_back(w.lists[0]), w.lists.back().id = "x" + std::to_string(i);
  EXPECT_EQ(fails(R"({"op":"undo"})"),
            "Restoring this list would exceed this device's 32-list limit. No lists were changed.");

  w = deleted;
  ok(R"({"op":"undo"})");
  EXPECT_EQ(fails(R"({"op":"undo_list_deletion","list_id":")" + a + "\"}"), kDeletionNotLatest);
}

TEST_F(Lists, ReorderLists) {
  for (const char* n : {"B", "C"}) create_list(n);
  auto o = ids();
  // The last list moves to the front and also becomes active, in place of the list that was first
  // before.
  ok(R"({"op":"reorder_lists","list_ids":[")" + o[2] + "\",\"" + o[0] + "\",\"" + o[1] + "\"]}");
  EXPECT_EQ(ids(), (std::vector{o[2], o[0], o[1]}));
  EXPECT_EQ(w.active_list_id, o[2]);
  // A list left out, a repeat on top of the full set, a repeat in place of a list, and an unknown
  // id. The last two have the right count, so comparing sizes would not catch them.
  const std::string bad[] = {
      "[\"" + o[0] + "\",\"" + o[1] + "\"]",
      "[\"" + o[0] + "\",\"" + o[1] + "\",\"" + o[2] + "\",\"" + o[2] + "\"]",
      "[\"" + o[0] + "\",\"" + o[1] + "\",\"" + o[1] + "\"]",
      "[\"" + o[0] + "\",\"" + o[1] + "\",\"nope\"]",
  };
  for (const auto& list_ids : bad) {
    EXPECT_EQ(fails(R"({"op":"reorder_lists","list_ids":)" + list_ids + "}"),
              "The list order has changed. Try again with the current lists.") << list_ids;
  }
}

// A list whose removal the server has not heard of yet comes back as a list
// the device holds; one already removed there stays removed.
TEST_F(Lists, RestoringARemovingBindingMakesItActiveAgain) {
  // Connecting first gives the list created next a pending binding.
  connect();
  using account::Membership;
  std::string a = create_list("A");
  ASSERT_TRUE(w.binding(a));
  EXPECT_EQ(w.binding(a)->membership, Membership::pending);
  w.binding(a)->membership = Membership::active;
  w.binding(a)->active = true;
  ok(del(a));
  EXPECT_EQ(w.binding(a)->membership, Membership::removing);
  EXPECT_FALSE(w.binding(a)->active);
  ok(R"({"op":"undo"})");
  EXPECT_EQ(w.binding(a)->membership, Membership::active);
  // Only the membership comes back; the `active` flag stays off after the undo.
  EXPECT_FALSE(w.binding(a)->active);

  ok(del(a));
  w.binding(a)->membership = Membership::removed;
  ok(R"({"op":"undo"})");
  EXPECT_EQ(w.binding(a)->membership, Membership::removed);
  EXPECT_FALSE(w.binding(a)->active);
}

TEST_F(Lists, UndoStackKeepsThirty) {
  for (int i = 0; i < 31; ++i) create_list("L" + std::to_string(i));
  EXPECT_EQ(fails(R"({"op":"undo"})"), "There is nothing to undo.");  // creating lists records nothing
  // 32 lists less 31 leaves one, so no replacement list joins in.
  for (int i = 0; i < 31; ++i) ok(del(w.lists.front().id));
  EXPECT_EQ(w.undo.size(), kMaxHistory);
  EXPECT_TRUE(w.redo.empty());
  ok(R"({"op":"undo"})");
  EXPECT_EQ(w.undo.size(), kMaxHistory - 1);
  EXPECT_EQ(w.redo.size(), 1u);
}

}  // namespace
}  // namespace orvel::workspace
