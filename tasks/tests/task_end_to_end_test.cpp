// One list from creation through drafts, tasks, a repeating completion, a
// move, a merge with a replica made by the reference implementation, the
// undo of a deletion, and a save and reload.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tasks/drafts.h"
#include "tasks/tests/task_support.h"

namespace orvel::document {
namespace {

namespace fs = std::filesystem;
using namespace task_testing;

// The list edited once by the reference implementation under its own actor.
std::optional<crdt::Bytes> reference_edit(const Document& doc, const std::string& ops) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-task-e2e-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    const crdt::Bytes saved = doc.save();
    std::ofstream out(dir / "in.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(saved.data()), static_cast<std::streamsize>(saved.size()));
  }
  const std::string command = "node '" + std::string(ORVEL_ORACLE_DIR) + "/list_oracle.mjs' edit '" +
                              (dir / "in.bin").string() + "' '" + (dir / "out.bin").string() +
                              R"(' '{"actor":"reference-device","changes":[{"ops":)" + ops + "}]}' > /dev/null";
  std::optional<crdt::Bytes> out;
  if (std::system(command.c_str()) == 0) out = orvel::testing::read_bytes(dir / "out.bin");
  fs::remove_all(dir);
  return out;
}

bool reference_available() {
  return fs::exists(fs::path(ORVEL_ORACLE_DIR) / "node_modules" / "@automerge" / "automerge") &&
         std::system("node --version > /dev/null 2>&1") == 0;
}

std::optional<crdt::ChangeHash> creation_of(const crdt::Document& doc, std::string_view id) {
  std::string actor = "orvel/task-map/v1/" + std::string(id);
  for (const crdt::ChangeMeta& change : doc.changes()) {
    if (change.actor == crdt::ActorId(actor.begin(), actor.end())) return change.hash;
  }
  return std::nullopt;
}

TEST(TaskEndToEnd, TaskObjectCreationMatchesTheReference) {
  if (!reference_available()) GTEST_SKIP() << "the reference replica needs node and tests/oracle/node_modules";
  Document ours = list();
  auto theirs = reference_edit(ours, R"([{"series":"shared-id"}])");
  ASSERT_TRUE(theirs.has_value());
  auto loaded = crdt::Document::load(*theirs);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  add(ours, "shared-id", draft("Made here"));
  const auto reference = creation_of(*loaded, "shared-id");
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(creation_of(ours.crdt(), "shared-id"), reference);
  // The reference's copy holds the bare object, so merge the raw histories.
  crdt::Document merged = ours.crdt();
  ASSERT_TRUE(merged.merge(*loaded).has_value());
  EXPECT_EQ(merged.get_all(crdt::kRoot, "shared-id").size(), 1u);
  EXPECT_EQ(merged.heads(), ours.crdt().heads());
}

TEST(TaskEndToEnd, AListThroughItsWholeLife) {
  if (!reference_available()) GTEST_SKIP() << "the reference replica needs node and tests/oracle/node_modules";
  Document home = list();
  Document work = list(kOtherList);

  // A draft, saved twice, then published as a task.
  SharedDraft trip;
  trip.id = "trip";
  trip.listId = std::string(kList);
  trip.title = "Plan the trip";
  ASSERT_TRUE(save_draft(home, trip).has_value());
  trip.description = "- [ ] tickets";
  trip.manualDescription = true;
  ASSERT_TRUE(save_draft(home, trip).has_value());
  Draft trip_fields = draft(trip.title);
  trip_fields.description = trip.description;
  auto published = publish_draft(home, trip, trip_fields, kNow);
  ASSERT_TRUE(published.has_value()) << published.error();
  EXPECT_TRUE(drafts(home).value().empty());

  // A repeating task, edited and completed.
  auto created = apply(home, op::Create{draft("Water plants", kDue, Repeat::daily)}, kNow);
  ASSERT_TRUE(created.has_value()) << created.error();
  const std::string water = (*created)->id;
  Draft renamed = (*created)->draft;
  renamed.title = "Water the plants";
  ASSERT_TRUE(apply(home, op::Update{water, (*created)->draft, renamed}, kNow).has_value());
  ASSERT_TRUE(apply(home, op::SetStatus{water, TaskStatus::completed}, kNow + 60).has_value());
  const Task next = live(home, water + "_r1");
  EXPECT_EQ(next.draft.due_at, kDue + 86400);

  // The trip goes to the work list.
  ASSERT_TRUE(move_task_to(home, live(home, "trip"), work).has_value());
  EXPECT_FALSE(task(home, "trip").value().has_value());
  EXPECT_EQ(live(work, "trip").draft.description, "- [ ] tickets");

  // Another device, running the reference implementation, pins the series.
  auto theirs = reference_edit(home, R"([{"obj":")" + water + R"(","key":"pinned","value":true,"type":"boolean"}])");
  ASSERT_TRUE(theirs.has_value());
  auto merged = home.merge(*theirs);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  EXPECT_TRUE(live(home, water).pinned);

  // The next occurrence is deleted and the deletion undone.
  ASSERT_TRUE(apply(home, op::Delete{water + "_r1"}, kNow + 120).has_value());
  EXPECT_FALSE(task(home, water + "_r1").value().has_value());
  ASSERT_TRUE(restore_task(home, std::nullopt, next).has_value());
  EXPECT_TRUE(Task::same_content(live(home, water + "_r1"), next));

  // Saved and loaded again: the same heads and the same tasks.
  for (Document* doc : {&home, &work}) {
    auto loaded = Document::load(doc->save());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->heads(), doc->heads());
    EXPECT_EQ(tasks(*loaded).value(), tasks(*doc).value());
  }
}

}  // namespace
}  // namespace orvel::document
