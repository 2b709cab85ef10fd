#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/state.h"
#include "engine/search.h"
#include "runtime/exchange.h"
#include "runtime/hub.h"
#include "runtime/search_index.h"
#include "runtime/tests/support.h"
#include "tasks/task_ops.h"

namespace orvel::runtime {
namespace {

namespace fs = std::filesystem;
using testing_support::kNow;
using testing_support::RuntimeTest;

class SearchIndexBuild : public RuntimeTest {
 protected:
  // Three lists, each with a task holding "milk" and one without.
  std::vector<std::string> make_workspace(const fs::path& file) {
    auto made = workspace::Workspace::with_initial_list("UTC", "Tasks");
    EXPECT_TRUE(made);
    EXPECT_TRUE(made->create_list("Home", "#336699"));
    EXPECT_TRUE(made->create_list("Work", "#336699"));
    std::vector<std::string> milk;
    for (auto& list : made->lists) {
      for (const char* title : {"Buy milk", "Call mum"}) {
        Draft d{.title = title, .description = "", .due_at = kNow + 3600, .timezone = "UTC", .repeat = Repeat::none,
                .alarm = AlarmMode::off};
        auto task = document::apply(*list.document().value(), document::op::Create{d}, kNow);
        EXPECT_TRUE(task && *task);
        if (task && *task && std::string_view(title) == "Buy milk") milk.push_back((*task)->id);
      }
    }
    auto text = made->save();
    EXPECT_TRUE(text && state::write_private(file.string(), *text));
    return milk;
  }

  std::vector<std::string> found(const fs::path& file, const std::string& query) {
    auto answer = execute(file, R"({"op":"search","query":")" + query + R"("})", kNow);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    std::vector<std::string> ids;
    if (!answer) return ids;
    auto read = json::parse(json::dump(*answer));
    for (const auto& r : (*read)["results"]) ids.push_back(r["taskId"].get<std::string>());
    return ids;
  }

  // A search over a list that cannot be read fails and leaves no index.
  static void drop_index() {
    std::vector<workspace::List> unreadable;
    unreadable.push_back(workspace::List::from_file(workspace::SavedList{
        .id = "broken", .document = "AAAA", .colour = {}, .capability = {}, .native_grants = {}}));
    ASSERT_FALSE(search::search(unreadable, 0, "milk"));
  }
};

// Built from the workspace as it stands, a list changed after it was read
// included, or given up when the lists themselves change between two
// reads, the file is removed or a stop is asked for; whatever happened, the
// next search answers the workspace as it is, and a removed file is not
// made again.
TEST_F(SearchIndexBuild, BuildsOrGivesUp) {
  struct Case {
    const char* name;
    const char* change;  // made before the second read: "task", "list" or "remove"
    int stop_at;
    bool built;
  } cases[] = {
      {"undisturbed", "", 0, true},
      {"a task deleted between two reads", "task", 0, true},
      {"a list made between two reads", "list", 0, false},
      {"the file removed between two reads", "remove", 0, false},
      {"stopped", "", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".json");
    auto milk = make_workspace(file);
    auto resolved = resolve(file);
    ASSERT_TRUE(resolved);
    auto site_hub = hub(*resolved);
    ASSERT_TRUE(site_hub);
    auto snapshot = execute(file, R"({"op":"snapshot"})", kNow);
    ASSERT_TRUE(snapshot);
    // The first list's, read before the change.
    const std::string removal = R"({"op":"delete_tasks","targets":[{"list_id":")" +
                                (*snapshot)["lists"][0]["id"].get<std::string>() + R"(","task_id":")" + milk[0] +
                                R"("}]})";
    const std::string change = std::string(c.change) == "task"   ? removal
                               : std::string(c.change) == "list" ? R"({"op":"create_list","name":"New","colour":"#123456"})"
                                                                 : "";
    drop_index();
    int reads = 0;
    const bool remove = std::string(c.change) == "remove";
    build_search_index(Site{*resolved, *site_hub}, [&] {
      if (++reads == 2 && remove) {
        EXPECT_TRUE(fs::remove(file));
      } else if (reads == 2 && !change.empty()) {
        auto changed = execute(file, change, kNow);
        EXPECT_TRUE(changed) << (changed ? "" : changed.error());
      }
      return reads == c.stop_at;
    });
    auto probe = search::prepare({});
    ASSERT_TRUE(probe);
    EXPECT_EQ(!*probe, c.built) << "whether an index was there";
    if (remove) {
      EXPECT_FALSE(fs::exists(file)) << "the build made the removed file again";
      continue;
    }
    // A list read before its task was deleted is followed by the search.
    if (std::string(c.change) == "task") milk.erase(milk.begin());
    EXPECT_THAT(found(file, "MILK"), testing::UnorderedElementsAreArray(milk));
  }
}

// A stop is asked for between the reads and between the build's steps, so
// a stop during the build ends it at once: a stop seen at any of those
// checks is the last check made, and no index is left.
TEST_F(SearchIndexBuild, AStopEndsTheBuildAtTheCheckThatSeesIt) {
  auto milk = make_workspace(path);
  auto resolved = resolve(path);
  ASSERT_TRUE(resolved);
  auto site_hub = hub(*resolved);
  ASSERT_TRUE(site_hub);
  drop_index();
  int checks = 0;
  build_search_index(Site{*resolved, *site_hub}, [&] { return ++checks < 0; });
  auto probe = search::prepare({});
  ASSERT_TRUE(probe);
  ASSERT_FALSE(*probe) << "the undisturbed build left no index";
  // Four reads (three lists and the last look), then the build's own.
  ASSERT_GT(checks, 5);
  for (int stop_at = 1; stop_at <= checks; ++stop_at) {
    drop_index();
    int asked = 0;
    build_search_index(Site{*resolved, *site_hub}, [&] { return ++asked >= stop_at; });
    EXPECT_EQ(asked, stop_at) << "asked again after a stop at check " << stop_at;
    probe = search::prepare({});
    ASSERT_TRUE(probe);
    EXPECT_TRUE(*probe) << "an index was left by a stop at check " << stop_at;
  }
  EXPECT_THAT(found(path, "milk"), testing::UnorderedElementsAreArray(milk));
}

// A search sent as soon as the start has answered races the build: it
// waits for it or builds the index itself, and answers the same.
TEST_F(SearchIndexBuild, ASearchRightAfterTheStartAnswersTheWorkspace) {
  auto milk = make_workspace(path);
  drop_index();
  ok(R"({"op":"runtime_start"})");
  EXPECT_THAT(found(path, "milk"), testing::UnorderedElementsAreArray(milk));
  ok(R"({"op":"runtime_stop"})");
  EXPECT_THAT(found(path, "mum").size(), 3u);
}

}  // namespace
}  // namespace orvel::runtime
