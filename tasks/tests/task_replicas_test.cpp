// Several devices editing one list, each with its own actor, merged both ways.
#include <gtest/gtest.h>

#include "tasks/tests/task_support.h"

namespace orvel::document {
namespace {

using namespace task_testing;

// Finds the change that created a task's map by its actor, which is built from the task id and not
// from the device. Two devices that create the same id therefore use the same actor, and their
// creation changes can be compared by hash. Gives nullopt when no change has that actor.
std::optional<crdt::ChangeHash> creation_of(const Document& doc, std::string_view id) {
  std::string actor = "orvel/task-map/v1/" + std::string(id);
  for (const crdt::ChangeMeta& change : doc.crdt().changes()) {
    if (change.actor == crdt::ActorId(actor.begin(), actor.end())) return change.hash;
  }
  return std::nullopt;
}

TEST(TaskReplicas, CreatingTheSameIdOnTwoDevicesMakesOneObject) {
  Document phone = list();
  Document laptop = replica(phone);
  add(phone, "same", draft("From the phone"));
  add(laptop, "same", draft("From the laptop"));
  auto a = creation_of(phone, "same");
  ASSERT_TRUE(a.has_value());
  // The hashes are equal before any sync, although the titles differ: both devices made the
  // identical creation change, and the title is not part of it.
  EXPECT_EQ(a, creation_of(laptop, "same"));
  sync(phone, laptop);
  auto object = root_object(phone.crdt(), "same");
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_TRUE(object->has_value());
  // get_all lists concurrent values under one key, so a size of 1 means neither device's object
  // hides the other's.
  EXPECT_EQ(phone.crdt().get_all(crdt::kRoot, "same").size(), 1u);
  // The titles were written concurrently. The test requires both devices to settle on the same
  // one, but not which one.
  EXPECT_EQ(live(phone, "same").draft.title, live(laptop, "same").draft.title);
  EXPECT_EQ(phone.heads(), laptop.heads());
}

TEST(TaskReplicas, EditsOfDifferentFieldsMergeAndTheSameFieldNeedsReview) {
  Document phone = list();
  add(phone, "t", draft("Title", kDue, Repeat::daily));
  Document laptop = replica(phone);
  // Both devices edit from this same draft. An update carries the old and the new draft, so a
  // field that is equal in both does not count as edited.
  const Draft base = live(phone, "t").draft;

  Draft titled = base;
  titled.title = "New title";
  ASSERT_TRUE(apply(phone, op::Update{"t", base, titled}, kNow).has_value());
  Draft noted = base;
  noted.description = "New notes";
  ASSERT_TRUE(apply(laptop, op::Update{"t", base, noted}, kNow).has_value());
  sync(phone, laptop);
  for (const Document* doc : {&phone, &laptop}) {
    EXPECT_EQ(live(*doc, "t").draft.title, "New title");
    EXPECT_EQ(live(*doc, "t").draft.description, "New notes");
  }

  // The phone repeats weekly; the laptop, still showing the old form, monthly.
  Draft weekly = live(phone, "t").draft;
  const Draft shown = weekly;
  weekly.repeat = Repeat::weekly;
  ASSERT_TRUE(apply(phone, op::Update{"t", shown, weekly}, kNow).has_value());
  sync(phone, laptop);
  // After the sync the laptop's document says weekly, its form started from daily, and it now asks
  // for monthly. Writing that would silently replace the phone's choice.
  Draft monthly = shown;
  monthly.repeat = Repeat::monthly;
  const auto bytes = laptop.save();
  EXPECT_EQ(apply(laptop, op::Update{"t", shown, monthly}, kNow).error(), kReviewFields);
  EXPECT_EQ(laptop.save(), bytes);
}

TEST(TaskReplicas, CompletingTheSameOccurrenceTwiceMakesOneSuccessor) {
  Document phone = list();
  add(phone, "t", draft("Daily", kDue, Repeat::daily));
  Document laptop = replica(phone);
  ASSERT_TRUE(set_status(phone, "t", TaskStatus::completed, kNow).has_value());
  // The times differ by 30 seconds, so the two completions are not identical writes, yet both must
  // lead to the same t_r1.
  ASSERT_TRUE(set_status(laptop, "t", TaskStatus::completed, kNow + 30).has_value());
  sync(phone, laptop);
  auto listed = tasks(phone).value();
  // The open successor comes first and the finished base second; a duplicate successor would raise
  // the count.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "t_r1");
  EXPECT_EQ(listed[0].draft.due_at, kDue + 86400);
  EXPECT_TRUE(listed[1].completed);
  EXPECT_EQ(phone.heads(), laptop.heads());
}

TEST(TaskReplicas, DeletedOnTwoDevicesThenUndoneBringsTheTaskBackEverywhere) {
  Document phone = list();
  add(phone, "t", draft("T"));
  Document laptop = replica(phone);
  const Task before = live(phone, "t");
  ASSERT_TRUE(apply(phone, op::Delete{"t"}, kNow).has_value());
  ASSERT_TRUE(apply(laptop, op::Delete{"t"}, kNow).has_value());
  // Both devices now hold two deletions. The restore has to close both, since one left open would
  // keep the task deleted.
  sync(phone, laptop);
  ASSERT_TRUE(restore_task(phone, std::nullopt, before).has_value());
  sync(phone, laptop);
  // Compares the content and not the whole task, because a restore gives the notifications a new
  // numbering.
  EXPECT_TRUE(Task::same_content(live(laptop, "t"), before));
  EXPECT_FALSE(deleted(laptop.crdt(), where(laptop, "t")).value());
}

}  // namespace
}  // namespace orvel::document
