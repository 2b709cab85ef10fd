// Activation delivery through the worker: presented, saved, set aside and
// acknowledged activations.
#include "worker/presentations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "desktop/instance.h"
#include "desktop/locale.h"
#include "worker/tests/worker_support.h"
#include "update/messages.h"
#include "worker/messages.h"
#include "base/fail.h"

namespace orvel::worker {
namespace {

using desktop::Surface;
using desktop::UiEvent;
using testing::Harness;
using testing::kList;
using testing::main_page;
using testing::native_state;
using testing::quick_page;

class PresentationsTest : public testing::WorkerFixture {};

// A missing folder counts as an empty queue, because directory_iterator would throw on it.
std::size_t queue_size(const std::filesystem::path& workspace) {
  auto folder = instance::sibling(workspace, "entries");
  if (!std::filesystem::exists(folder)) return 0;
  return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

// Writes one activation into the queue as a later start would.
Result<void> queued(const std::filesystem::path& workspace, const boundary::Activation& a) {
  // Records the failure here with its reason; callers still assert on the result to stop the test.
  auto r = instance::enqueue(workspace, a);
  if (!r) ADD_FAILURE() << r.error();
  return r;
}

// Being presented is not enough to remove a queued file. It stays until the delivered callback has
// been called, and the count is checked after one more tick.
TEST_F(PresentationsTest, PresentedActivationsLeaveTheQueueOnceDelivered) {
  start();
  ASSERT_TRUE(queued(h.workspace, boundary::Activation{boundary::Focus{}}));
  ASSERT_TRUE(queued(h.workspace, boundary::Activation{boundary::OpenTask{kList, "t1"}}));
  worker->tick();  // the main page is not ready: nothing moves
  EXPECT_TRUE(h.posted->of<UiEvent::Present>().empty());
  ok(main_page, {{"op", "host_ready"}});
  auto presented = h.posted->of<UiEvent::Present>();
  // Both arrive in the order they were queued, the focus before the task to open.
  ASSERT_EQ(presented.size(), 2u);
  EXPECT_EQ(presented[0]->presentation.event, "orvel:focus");
  EXPECT_EQ(presented[1]->presentation.event, "orvel:open-task");
  EXPECT_EQ(presented[1]->presentation.detail, (json::Value{{"listId", kList}, {"taskId", "t1"}}));
  worker->tick();  // still undelivered: not presented twice
  EXPECT_EQ(h.posted->of<UiEvent::Present>().size(), 2u);
  EXPECT_EQ(queue_size(h.workspace), 2u);
  // The test plays the shell's part here by reporting that the page has received each event.
  presented[0]->presentation.delivered(main_page.page);
  presented[1]->presentation.delivered(main_page.page);
  worker->tick();
  EXPECT_EQ(queue_size(h.workspace), 0u);
}

// An Add is saved by the worker itself through the runtime's entry operation, with no page
// involved. A failed save keeps its file for the next tick, while a file that cannot be parsed
// moves to the rejected folder.
TEST_F(PresentationsTest, AddedTasksAreSavedAndBadFilesSetAside) {
  start();
  bool runtime_up = false;
  h.runtime->ops["entry"] = [&](const json::Value&) -> Result<json::Value> {
    // The flag is captured by reference, so setting it later changes the answer without replacing
    // the handler.
    if (!runtime_up) return std::unexpected(std::string("The runtime is busy."));
    return json::Value{{"revision", 2}, {"cursor", {{"revision", 2}}}, {"lists", json::Value::array()}, {"tasks", json::Value::array()}};
  };
  auto queue = instance::sibling(h.workspace, "entries");
  ASSERT_TRUE(queued(h.workspace, boundary::Activation{boundary::Add{"Buy milk"}}));
  // An earlier file that can never be read must not hold the queue up.
  { std::ofstream(queue / "0000-invalid.json") << "{not json"; }
  // The page that becomes ready hears the failure in its answer; the ticks
  // after it show it once.
  EXPECT_EQ(refused(main_page, {{"op", "host_ready"}}), "The runtime is busy.");
  worker->tick();
  worker->tick();
  // Two ticks failed after the page was ready, yet one error was dispatched.
  EXPECT_EQ(h.posted->dispatched("orvel:error").size(), 1u);
  // The unreadable file is gone from the queue and the unsaved Add is still in it.
  EXPECT_EQ(queue_size(h.workspace), 1u);
  EXPECT_TRUE(std::filesystem::exists(instance::sibling(h.workspace, "rejected") / "0000-invalid.json"));

  runtime_up = true;
  worker->tick();
  auto entries = h.runtime->seen("entry");
  // One attempt came from host_ready, two from the failing ticks and one from the tick that
  // succeeded.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.back()["text"], "Buy milk");
  // A retry keeps the request id of the first attempt, so repeated attempts can be told apart from
  // a second task with the same text.
  EXPECT_EQ(entries.back()["request_id"], entries.front()["request_id"]);
  EXPECT_EQ(queue_size(h.workspace), 0u);
  // Revision 2 comes from the entry answer above, so the worker took that answer into its cache.
  EXPECT_EQ(worker->cache().snapshot()["revision"], 2);
}

// Unlike an Add, an Entry is handed to the quick-add page to be saved there. Its file outlives
// delivery and goes only when that page acknowledges it and the worker's state lists its id as
// accepted.
TEST_F(PresentationsTest, IncomingEntriesWaitForTheirAcknowledgement) {
  start();
  ASSERT_TRUE(queued(h.workspace, boundary::Activation{boundary::Entry{"Call mum", kList}}));
  ok(main_page, {{"op", "host_ready"}});
  auto presented = h.posted->of<UiEvent::Present>();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0]->surface, Surface::quick_add);
  json::Value detail = presented[0]->presentation.detail;
  std::string id = detail["activationId"];
  EXPECT_EQ(detail["text"], "Call mum");
  EXPECT_EQ(detail["listId"], kList);
  presented[0]->presentation.delivered(quick_page.page);

  // The id is valid here; the command is refused because of the page that sent it.
  EXPECT_EQ(refused(main_page, {{"op", "ack_activation"}, {"activation_id", id}}), messages::ack_quick_add_only);
  EXPECT_EQ(refused(quick_page, {{"op", "ack_activation"}, {"activation_id", "nope"}}), messages::activation_id_invalid);
  // Right page and right id, but no accepted transcript carries the id yet.
  EXPECT_EQ(refused(quick_page, {{"op", "ack_activation"}, {"activation_id", id}}), messages::entry_unsaved);
  // Neither the delivery nor any of the three refusals removed the file.
  EXPECT_EQ(queue_size(h.workspace), 1u);

  // A newer state whose acceptedTranscripts names the id is what turns the same acknowledgement
  // from refused to accepted.
  json::Value state = native_state(2, 2);
  state["snapshot"]["acceptedTranscripts"] = json::Value::array({id});
  ASSERT_TRUE(worker->accept_native(state));
  EXPECT_EQ(ok(quick_page, {{"op", "ack_activation"}, {"activation_id", id}}), (json::Value{{"acknowledged", true}}));
  EXPECT_EQ(queue_size(h.workspace), 0u);
}

// ---- Reminders ----

}  // namespace
}  // namespace orvel::worker
