// The task delta since a snapshot cursor, with the page's row as the view.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "workspace/task_view.h"
#include "list/document_tasks.h"
#include "list/list_document.h"
#include "base/fail.h"

namespace orvel {
namespace {

using document::Document;
using document::Location;

constexpr std::string_view kListId = "0b5c2f9e-7d1a-4c3b-9e8f-1a2b3c4d5e6f";
constexpr std::int64_t kDue = 1767225600;

auto rows() {
  return [](Task task) { return TaskView::from_task(kListId, std::move(task)); };
}

Draft draft(std::string title, std::int64_t due = kDue, Repeat repeat = Repeat::none) {
  return Draft{.title = std::move(title), .description = "", .due_at = due, .timezone = "Europe/London",
               .repeat = repeat, .alarm = AlarmMode::on};
}

Document new_list() {
  Document doc;
  EXPECT_TRUE(doc.initialise_list(kListId, "Home").has_value());
  return doc;
}

Result<void> add(Document& doc, std::string_view id, const Draft& d, std::uint32_t n = 0) {
  return doc.with_root(id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    return document::write_task(tx, Location{obj, n}, d, document::json(Schedule::from_draft(d)), 1767200000);
  });
}

Result<void> put(Document& doc, std::string_view id, std::uint32_t n, std::string_view field,
                                     crdt::ScalarValue value) {
  return doc.with_root(id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    return Location{obj, n}.put(tx, field, std::move(value));
  });
}

Result<void> close(Document& doc, std::string_view id, std::uint32_t n, TaskStatus status) {
  document::Status stored{.status = status, .at = std::nullopt, .order = std::nullopt};
  if (status != TaskStatus::open) stored.at = kDue + 100;
  return put(doc, id, n, "status", document::json(stored));
}

// Tombstones hold the fingerprint of the task as it was deleted or moved.
Result<void> remove(Document& doc, std::string_view id, std::uint32_t n, std::string token,
                                        std::string_view kind = "deleted:") {
  return doc.with_root(id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) -> Result<void> {
    const Location at{obj, n};
    // The task is read through the open transaction, so the fingerprint describes the state in
    // which the tombstone is written. A failed read or fingerprint returns before put, and no
    // tombstone is added.
    auto task = document::read_task(tx.document(), document::public_id(id, n), at);
    if (!task) return pass(task);
    auto print = document::task_fingerprint(*task);
    if (!print) return pass(print);
    return at.put(tx, std::string(kind) + token, *print);
  });
}

// What a full snapshot shows of the list.
std::map<std::string, TaskView> snapshot(const Document& doc) {
  // The reference result for the tests: it scans the task objects and does not ask task_delta, so
  // an error in the delta cannot hide in both sides of a comparison. Deleted and blocked
  // occurrences are skipped. Keying by id makes the comparison independent of the scan order.
  std::map<std::string, TaskView> out;
  const auto items = document::task_objects(doc.crdt()).value();
  for (const auto& item : items) {
    if (document::deleted(doc.crdt(), item.location).value()) continue;
    if (document::blocked(doc.crdt(), item.location).value()) continue;
    auto view = TaskView::from_task(kListId, document::read_task(doc.crdt(), item.id, item.location).value());
    out.emplace(item.id, view.value());
  }
  return out;
}

std::vector<std::string> ids(const std::vector<TaskView>& views) {
  std::vector<std::string> out;
  for (const auto& v : views) out.push_back(v.id);
  return out;
}

using Strings = std::vector<std::string>;

TEST(TaskDelta, HeadsThatCannotBeAnsweredGiveNoDelta) {
  Document doc = new_list();
  ASSERT_TRUE(add(doc, "a1", draft("Milk")).has_value());
  Document other = new_list();
  ASSERT_TRUE(add(other, "b2", draft("Bread")).has_value());
  // In turn: no heads at all, 64 characters of which the last is no hex digit, a string that is
  // too short, and well-formed heads from a document whose changes doc does not hold.
  const std::vector<Strings> cases = {
      {},
      {std::string(63, 'a') + "g"},
      {"abc"},
      other.heads(),
  };
  for (const auto& heads : cases) {
    // Two layers are tested: the outer result must succeed, and the optional inside it must be
    // empty. Heads that cannot be answered are thus an ordinary outcome, not an error.
    auto delta = doc.task_delta(heads, rows());
    ASSERT_TRUE(delta.has_value()) << delta.error();
    EXPECT_FALSE(delta->has_value()) << (heads.empty() ? "empty" : heads[0]);
  }
  // Saving before and after shows that asking for a delta leaves the document's bytes as they
  // were. With the current heads the delta is present but both its lists are empty, unlike the
  // cases above.
  const auto before = doc.save();
  auto same = doc.task_delta(doc.heads(), rows());
  ASSERT_TRUE(same && *same);
  EXPECT_TRUE((*same)->changed.empty() && (*same)->removed.empty());
  EXPECT_EQ(doc.save(), before);
}

TEST(TaskDelta, MetadataOrderAndReceiptsChangeNoRow) {
  Document doc = new_list();
  ASSERT_TRUE(add(doc, "a1", draft("Milk")).has_value());
  // The task exists before the cursor, so a row listed later could only come from the edits that
  // follow. They write to the document, including to the task object itself, but leave what its
  // row shows unchanged.
  const auto cursor = doc.heads();
  ASSERT_TRUE(doc.set_list_name("Shopping").has_value());
  ASSERT_TRUE(doc.set_list_colour("#abcdef").has_value());
  ASSERT_TRUE(doc.set_task_order({"a1"}).has_value());
  ASSERT_TRUE(put(doc, "a1", 0, "d:" + std::to_string(kDue), document::json(Receipt{.sequence = 1, .at = kDue}))
                  .has_value());
  ASSERT_TRUE(put(doc, "a1", 0, "title", std::string("Milk")).has_value());  // same value again
  auto delta = doc.task_delta(cursor, rows());
  ASSERT_TRUE(delta && *delta);
  EXPECT_TRUE((*delta)->changed.empty());
  EXPECT_TRUE((*delta)->removed.empty());
}

TEST(TaskDelta, CreatedDeletedAndRestoredTasks) {
  Document doc = new_list();
  ASSERT_TRUE(add(doc, "a1", draft("Milk")).has_value());
  ASSERT_TRUE(add(doc, "b2", draft("Bread")).has_value());
  ASSERT_TRUE(add(doc, "m4", draft("Jam")).has_value());
  // Three tasks are visible at this cursor. A deleted one therefore belongs in removed, while c3,
  // added afterwards, belongs in changed.
  const auto cursor = doc.heads();
  ASSERT_TRUE(add(doc, "c3", draft("Eggs")).has_value());
  ASSERT_TRUE(remove(doc, "m4", 0, std::string(32, 'e'), "moved:").has_value());
  const std::string token(32, 'f');
  ASSERT_TRUE(remove(doc, "a1", 0, token).has_value());
  ASSERT_TRUE(remove(doc, "b2", 0, token).has_value());
  // A restore is a second field whose key is restored: plus the tombstone's whole key; the
  // tombstone stays. b2 is visible both at the cursor and at the end, with the same row, so it
  // appears in neither list.
  ASSERT_TRUE(put(doc, "b2", 0, "restored:deleted:" + token, true).has_value());

  auto delta = doc.task_delta(cursor, rows());
  ASSERT_TRUE(delta && *delta);
  EXPECT_EQ(ids((*delta)->changed), Strings{"c3"});
  // m4 was taken away before a1, yet a1 is expected first, so the list does not follow the order
  // of the edits. A move counts as a removal here just as a deletion does.
  EXPECT_EQ((*delta)->removed, (Strings{"a1", "m4"}));
}

// A shared draft is no row until it is published as a task.
TEST(TaskDelta, DraftsShowOnceTheyArePublished) {
  Document doc = new_list();
  auto write_draft = [&](std::string title) {
    return doc.with_root("d1", [&](crdt::Transaction& tx, const crdt::ObjId& obj) -> Result<void> {
      const std::pair<const char*, crdt::ScalarValue> fields[] = {
          {"draft:title", std::move(title)}, {"draft:description", std::string()}, {"draft:transcript", std::string()},
          {"draft:due", std::string()},      {"draft:repeat", std::string("none")}, {"draft:alarm", std::string("on")},
          {"draft:manualDue", false}};
      for (const auto& [key, value] : fields) {
        if (auto done = Location{obj, 0}.put(tx, key, value); !done) return done;
      }
      return {};
    });
  };
  ASSERT_TRUE(write_draft("Idea").has_value());
  const auto cursor = doc.heads();
  ASSERT_TRUE(write_draft("Better idea").has_value());
  auto delta = doc.task_delta(cursor, rows());
  ASSERT_TRUE(delta && *delta);
  EXPECT_TRUE((*delta)->changed.empty() && (*delta)->removed.empty());

  auto published = doc.with_root("d1", [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    if (auto done = Location{obj, 0}.put(tx, "published", true); !done) return done;
    const Draft d = draft("Better idea");
    return document::write_task(tx, Location{obj, 0}, d, document::json(Schedule::from_draft(d)), 1767200000);
  });
  ASSERT_TRUE(published.has_value()) << published.error();
  delta = doc.task_delta(cursor, rows());
  ASSERT_TRUE(delta && *delta);
  EXPECT_EQ(ids((*delta)->changed), Strings{"d1"});
}

// Occurrence 1 waits for open occurrence 0; completing 0 shows both.
TEST(TaskDelta, UnblockedOccurrencesAppearWithTheirPredecessor) {
  Document doc = new_list();
  const Draft daily = draft("Plants", kDue, Repeat::daily);
  ASSERT_TRUE(add(doc, "s1", daily).has_value());
  Draft next = daily;
  next.due_at += 86400;
  auto advanced = doc.with_root("s1", [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    if (auto done = Location{obj, 0}.put(tx, "advanced", true); !done) return done;
    return document::write_task(tx, Location{obj, 1}, next, document::json(Schedule::from_draft(next)), 1767200000);
  });
  ASSERT_TRUE(advanced.has_value()) << advanced.error();
  EXPECT_EQ(snapshot(doc).size(), 1u);
  const auto cursor = doc.heads();
  // This writes only to occurrence 0. The delta must still find s1_r1, whose own fields did not
  // change but whose visibility did, so looking at edited occurrences alone would miss it.
  ASSERT_TRUE(close(doc, "s1", 0, TaskStatus::completed).has_value());

  auto delta = doc.task_delta(cursor, rows());
  ASSERT_TRUE(delta && *delta);
  EXPECT_EQ(ids((*delta)->changed), (Strings{"s1", "s1_r1"}));
  // Stored seconds become milliseconds in the view: 1767225700 gives 1767225700000.
  EXPECT_EQ((*delta)->changed[0].completedAt, (kDue + 100) * 1000);

  // A change at occurrence 1 alone does not list occurrence 0.
  const auto later = doc.heads();
  ASSERT_TRUE(put(doc, "s1", 1, "title", std::string("Plants, again")).has_value());
  delta = doc.task_delta(later, rows());
  ASSERT_TRUE(delta && *delta);
  EXPECT_EQ(ids((*delta)->changed), Strings{"s1_r1"});
}

// Random edit scripts: the earlier snapshot patched with the delta since
// its cursor equals the current snapshot.
TEST(TaskDelta, PatchingTheEarlierSnapshotGivesTheCurrentOne) {
  std::size_t changed = 0, removed = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    // Gives 0 to n - 1; n must be above zero, which the callers ensure by testing created for
    // emptiness first.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    Document doc = new_list();
    std::vector<std::string> created;
    std::map<std::string, std::uint32_t> last_occurrence;
    std::optional<Document> earlier;
    int tokens = 0;
    for (int step = 0; step < 40; ++step) {
      // Taken before the edit of step 12, so edits 0 to 11 lie behind the cursor and the other 28
      // ahead of it. It must be a copy, because doc goes on changing.
      if (step == 12) earlier = doc;
      // The first step has to create a task, as the operations on a task need an id. Ids stay in
      // created after a deletion, so later steps also edit, close and delete tasks that are
      // already gone.
      const int op = created.empty() ? 0 : pick(8);
      const std::string id = created.empty() ? "" : created[pick(static_cast<int>(created.size()))];
      Result<void> done;
      switch (op) {
        case 0: {
          std::string fresh = "t" + std::to_string(created.size());
          done = add(doc, fresh, draft("Task " + fresh, kDue + pick(1000) * 60, pick(2) ? Repeat::daily : Repeat::none));
          created.push_back(fresh);
          last_occurrence[fresh] = 0;
          break;
        }
        case 1:
          done = put(doc, id, last_occurrence[id], "title", "Edited " + std::to_string(step));
          break;
        case 2:
          // Picks one of the occurrences 0 to the last, and in about one of three draws reopens
          // it, which can block a later occurrence again.
          done = close(doc, id, pick(static_cast<int>(last_occurrence[id]) + 1),
                       pick(3) == 0 ? TaskStatus::open : TaskStatus::completed);
          break;
        case 3:
          done = put(doc, id, 0, "pinned", pick(2) == 0);
          break;
        case 4:
          // Each deletion gets its own token. Counting from 10 keeps the suffix at two digits in
          // 40 steps, so the token has 32 characters like those in the tests above.
          done = remove(doc, id, 0, std::string(30, 'a') + std::to_string(10 + tokens++));
          break;
        case 5: {
          // The next occurrence, with its predecessor marked as advanced.
          const std::uint32_t n = last_occurrence[id];
          if (n >= 3) break;
          Draft next = draft("Next of " + id, kDue + 86400 * (n + 1));
          done = doc.with_root(id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
            if (auto put = Location{obj, n}.put(tx, "advanced", true); !put) return put;
            return document::write_task(tx, Location{obj, n + 1}, next, document::json(Schedule::from_draft(next)),
                                        1767200000);
          });
          // Raised only after a successful write, so it names an occurrence that exists; cases 1
          // and 2 rely on this.
          if (done) last_occurrence[id] = n + 1;
          break;
        }
        case 6:
          done = doc.set_list_name("Name " + std::to_string(step));
          break;
        default:
          done = put(doc, id, 0, "d:" + std::to_string(kDue), document::json(Receipt{.sequence = 1, .at = kDue}));
          break;
      }
      ASSERT_TRUE(done.has_value()) << "seed " << seed << " step " << step << ": " << done.error();
    }
    ASSERT_TRUE(earlier.has_value());
    auto delta = doc.task_delta(earlier->heads(), rows());
    ASSERT_TRUE(delta.has_value()) << delta.error();
    ASSERT_TRUE(delta->has_value());
    auto patched = snapshot(*earlier);
    // Erasing must hit a row each time: a task both created and deleted after the cursor was never
    // in the earlier snapshot and may not be listed as removed.
    for (const auto& gone : (*delta)->removed) EXPECT_EQ(patched.erase(gone), 1u) << "seed " << seed;
    // Covers new and edited rows alike; a plain insert would keep the old row of an edited task.
    for (const auto& row : (*delta)->changed) patched.insert_or_assign(row.id, row);
    EXPECT_EQ(patched, snapshot(doc)) << "seed " << seed;
    changed += (*delta)->changed.size();
    removed += (*delta)->removed.size();
  }
  // The scripts must exercise both lists for the comparison to mean much.
  EXPECT_GT(changed, 0u);
  EXPECT_GT(removed, 0u);
}

}  // namespace
}  // namespace orvel
