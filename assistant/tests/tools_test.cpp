#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assistant/tools.h"
#include "tasks/task_ops.h"
#include "base/fail.h"

namespace orvel::assistant {
namespace {

constexpr std::int64_t kNow = 1798401600;  // 2026-12-27T20:00:00Z
constexpr std::string_view kGrant = "3d8c1f0a-5b6e-4c2d-9e7f-8a1b2c3d4e5f";
constexpr std::string_view kHome = "0b5c2f9e-7d1a-4c3b-9e8f-1a2b3c4d5e6f";
constexpr std::string_view kWork = "7e2d9c4b-1a3f-4e5d-8c6b-2f1e0d9c8b7a";

Draft draft(std::string title, std::int64_t due, std::string zone = "Europe/London") {
  return Draft{.title = std::move(title), .description = "", .due_at = due, .timezone = std::move(zone),
               .repeat = Repeat::none, .alarm = AlarmMode::on};
}

// A list as the app makes it: named, then tasks added one change each.
document::Document make_list(std::string_view id, std::string_view name, std::vector<Draft> drafts = {}) {
  document::Document doc;
  EXPECT_TRUE(doc.initialise_list(id, name));
  for (auto& d : drafts) EXPECT_TRUE(document::apply(doc, document::op::Create{std::move(d)}, kNow - 3600));
  return doc;
}

std::string id_of(const document::Document& doc, std::string_view title) {
  const std::vector<Task> tasks = document::tasks(doc).value();
  for (const Task& t : tasks)
    if (t.draft.title == title) return t.id;
  return {};
}

std::optional<Task> task_named(const document::Document& doc, std::string_view title) {
  const std::vector<Task> tasks = document::tasks(doc).value();
  for (const Task& t : tasks)
    if (t.draft.title == title) return t;
  return std::nullopt;
}

// The server's copies, replaced only when the caller saw the latest.
class MemoryLibrary : public Library {
 public:
  std::vector<document::Document> stored;
  // Runs before a replacement is looked at: a device's sync landing meanwhile.
  std::function<void(MemoryLibrary&)> meanwhile;
  int replaced = 0;

  Result<std::vector<document::Document>> lists() override { return stored; }
  Result<bool> replace(std::string_view list_id, const std::vector<std::string>& base,
                                           const document::Document& changed) override {
    if (meanwhile) meanwhile(*this);
    document::Document& doc = list(list_id);
    if (doc.heads() != base) return false;
    doc = changed;
    ++replaced;
    return true;
  }
  document::Document& list(std::string_view id) {
    for (auto& d : stored)
      if (d.list_metadata().value()->id == id) return d;
    throw std::logic_error("no list");
  }
};

class Tools : public ::testing::Test {
 protected:
  MemoryLibrary library;
  CallContext context{.grant_id = std::string(kGrant), .now = kNow, .default_zone = "UTC"};

  void SetUp() override {
    library.stored.push_back(make_list(kHome, "Home",
                                       {draft("Water the plants", kNow - 86400), draft("Pay rent", kNow + 7200),
                                        draft("Book flights", kNow + 5 * 86400)}));
    library.stored.push_back(make_list(kWork, "Work", {draft("Write the Report", kNow + 3600, "America/New_York")}));
  }

  // The result object of a tool that ran, or null.
  json::Value call(std::string_view name, json::Value arguments) {
    auto done = call_tool(library, context, name, arguments);
    EXPECT_TRUE(done.has_value()) << name << ": " << (done ? "" : done.error().message);
    if (!done) return nullptr;
    EXPECT_FALSE((*done)["isError"].get<bool>()) << (*done).dump();
    return json::Value::parse((*done)["content"][0]["text"].get<std::string>());
  }
  std::string failure(std::string_view name, json::Value arguments) {
    auto done = call_tool(library, context, name, arguments);
    if (!done || !(*done)["isError"].get<bool>()) return "<no tool error>";
    return (*done)["content"][0]["text"];
  }
  std::vector<std::string> titles(const json::Value& result) {
    std::vector<std::string> out;
    for (const auto& t : result["tasks"]) out.push_back(t["title"]);
    return out;
  }
};

TEST_F(Tools, EveryToolDescribesItsInput) {
  const json::Value listed = tool_list();
  std::vector<std::string> names;
  for (const auto& t : listed["tools"]) {
    names.push_back(t["name"]);
    EXPECT_EQ(t["inputSchema"]["type"], "object") << t.dump();
    EXPECT_EQ(t["inputSchema"]["additionalProperties"], false) << t.dump();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"list_lists", "list_tasks", "search_tasks", "add_task", "complete_task",
                                             "reopen_task", "rename_task", "reschedule_task", "pin_task",
                                             "delete_task", "add_note"}));
  const json::Value add = listed["tools"][3]["inputSchema"];
  EXPECT_EQ(add["required"], json::Value::array({"list_id", "text"}));
  EXPECT_EQ(listed["tools"][8]["inputSchema"]["properties"]["pinned"]["type"], "boolean");
}

TEST_F(Tools, AddsATaskFromAQuickEntryLineInTheListsZone) {
  struct Case {
    std::string_view list;
    std::string title, due, zone;
  };
  const Case cases[] = {
      {kHome, "Buy milk", "2026-12-28T09:00", "Europe/London"},
      {kWork, "Buy milk", "2026-12-28T09:00", "America/New_York"},
  };
  for (const auto& c : cases) {
    json::Value added = call("add_task", {{"list_id", c.list}, {"text", "Buy milk tomorrow at 9am"}});
    EXPECT_EQ(added["task"]["title"], c.title);
    EXPECT_EQ(added["task"]["due"], c.due);
    EXPECT_EQ(added["task"]["timezone"], c.zone);
    auto stored = task_named(library.list(c.list), "Buy milk");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->draft.due_at, c.zone == "Europe/London" ? 1798448400 : 1798466400);
  }
  // One change each, under the assistant's own actor.
  const crdt::ActorId mine = assistant_actor(kGrant);
  for (std::string_view id : {kHome, kWork}) {
    const auto changes = library.list(id).crdt().changes();
    EXPECT_EQ(std::count_if(changes.begin(), changes.end(), [&](const auto& c) { return c.actor == mine; }), 1);
  }
  EXPECT_EQ(failure("add_task", {{"list_id", kHome}, {"text", "   "}}), "Enter a task title.");
}

TEST_F(Tools, ReadsListsTasksAndSearches) {
  const json::Value lists = call("list_lists", json::Value::object());
  ASSERT_EQ(lists["lists"].size(), 2u);
  EXPECT_EQ(lists["lists"][0]["name"], "Home");
  EXPECT_EQ(lists["lists"][0]["openTasks"], 3);

  ASSERT_TRUE(document::apply(library.list(kHome),
                              document::op::SetStatus{id_of(library.list(kHome), "Book flights"), TaskStatus::completed},
                              kNow));
  struct Filter {
    std::string filter;
    std::vector<std::string> titles;
  };
  const Filter filters[] = {
      {"open", {"Water the plants", "Pay rent"}},
      {"completed", {"Book flights"}},
      {"due_today", {"Pay rent"}},
      {"overdue", {"Water the plants"}},
  };
  for (const auto& f : filters)
    EXPECT_EQ(titles(call("list_tasks", {{"list_id", kHome}, {"filter", f.filter}})), f.titles) << f.filter;
  EXPECT_EQ(titles(call("list_tasks", {{"list_id", kHome}})), filters[0].titles);

  struct Search {
    json::Value arguments;
    std::vector<std::string> titles;
  };
  const Search searches[] = {
      {{{"query", "REPORT"}}, {"Write the Report"}},
      {{{"query", "\xef\xbc\xb2\xef\xbc\xa5\xef\xbc\xb0\xef\xbc\xaf\xef\xbc\xb2\xef\xbc\xb4"}}, {"Write the Report"}},
      {{{"query", "the"}}, {"Water the plants", "Write the Report"}},
      {{{"query", "the plants"}}, {"Water the plants"}},
      {{{"query", "the"}, {"list_id", kWork}}, {"Write the Report"}},
      {{{"query", "nothing"}}, {}},
  };
  for (const auto& s : searches) EXPECT_EQ(titles(call("search_tasks", s.arguments)), s.titles) << s.arguments.dump();
  EXPECT_EQ(failure("search_tasks", {{"query", " \t "}}), "Enter a word to search for.");
  EXPECT_EQ(failure("search_tasks", {{"query", std::string(1025, 'a')}}), "The search is too long.");
}

TEST_F(Tools, ChangesATaskThroughTheTaskOperations) {
  const std::string rent = id_of(library.list(kHome), "Pay rent");
  struct Case {
    std::string tool;
    json::Value extra;
    std::function<void(const Task&)> check;
  };
  const Case cases[] = {
      {"complete_task", json::Value::object(), [](const Task& t) { EXPECT_TRUE(t.completed); }},
      {"reopen_task", json::Value::object(), [](const Task& t) { EXPECT_FALSE(t.completed); }},
      {"pin_task", {{"pinned", true}}, [](const Task& t) { EXPECT_TRUE(t.pinned); }},
      {"rename_task", {{"title", "Pay the rent"}}, [](const Task& t) { EXPECT_EQ(t.draft.title, "Pay the rent"); }},
      {"reschedule_task", {{"when", "tomorrow at 5pm"}},
       [](const Task& t) { EXPECT_EQ(t.draft.due_at, 1798477200); }},  // 2026-12-28T17:00Z
      {"add_note", {{"text", "Transfer, not cash. "}},
       [](const Task& t) { EXPECT_EQ(t.draft.description, "Transfer, not cash."); }},
      {"add_note", {{"text", "Ask for a receipt."}},
       [](const Task& t) { EXPECT_EQ(t.draft.description, "Transfer, not cash.\n\nAsk for a receipt."); }},
  };
  for (const auto& c : cases) {
    json::Value arguments = c.extra;
    arguments["list_id"] = kHome;
    arguments["task_id"] = rent;
    json::Value done = call(c.tool, arguments);
    EXPECT_EQ(done["task"]["id"], rent) << c.tool;
    auto stored = document::task(library.list(kHome), rent).value();
    ASSERT_TRUE(stored.has_value()) << c.tool;
    c.check(*stored);
  }
  call("delete_task", {{"list_id", kHome}, {"task_id", rent}});
  EXPECT_FALSE(document::task(library.list(kHome), rent).value().has_value());

  EXPECT_EQ(failure("complete_task", {{"list_id", kHome}, {"task_id", rent}}), "There is no task with this id in this list.");
  EXPECT_EQ(failure("complete_task", {{"list_id", "9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d"}, {"task_id", rent}}),
            "There is no list with this id.");
  const std::string plants = id_of(library.list(kHome), "Water the plants");
  EXPECT_EQ(failure("rename_task", {{"list_id", kHome}, {"task_id", plants}, {"title", " "}}), "Enter a task title.");
  EXPECT_EQ(failure("add_note", {{"list_id", kHome}, {"task_id", plants}, {"text", "\n"}}),
            "Enter the text to add to the notes.");
}

TEST_F(Tools, RefusesUnknownToolsAndArgumentsThatDoNotFit) {
  const std::string rent = id_of(library.list(kHome), "Pay rent");
  struct Case {
    std::string tool;
    json::Value arguments;
  };
  const Case cases[] = {
      {"drop_everything", json::Value::object()},
      {"list_tasks", json::Value::array()},
      {"list_tasks", json::Value::object()},
      {"list_tasks", {{"list_id", "home"}}},
      {"list_tasks", {{"list_id", "0B5C2F9E-7D1A-4C3B-9E8F-1A2B3C4D5E6F"}}},
      {"list_tasks", {{"list_id", kHome}, {"filter", "later"}}},
      {"list_tasks", {{"list_id", kHome}, {"colour", "red"}}},
      {"list_lists", {{"list_id", kHome}}},
      {"pin_task", {{"list_id", kHome}, {"task_id", rent}, {"pinned", "yes"}}},
      {"pin_task", {{"list_id", kHome}, {"task_id", rent}}},
      {"rename_task", {{"list_id", kHome}, {"task_id", rent}, {"title", 5}}},
      {"complete_task", {{"list_id", kHome}, {"task_id", ""}}},
  };
  const auto before = library.list(kHome).heads();
  for (const auto& c : cases) {
    auto done = call_tool(library, context, c.tool, c.arguments);
    ASSERT_FALSE(done.has_value()) << c.tool << " " << c.arguments.dump();
    EXPECT_EQ(done.error().code, rpc::kInvalidParams) << c.tool << " " << c.arguments.dump();
  }
  EXPECT_EQ(library.list(kHome).heads(), before);
  EXPECT_EQ(library.replaced, 0);
}

TEST_F(Tools, HoldsTheListLimit) {
  while (library.stored.size() <= document::kMaxLists) {
    library.stored.push_back(make_list("5d3a0c1e-2b4f-4a6d-8e9c-" + std::to_string(100000000000 + library.stored.size()),
                                       "More"));
  }
  EXPECT_EQ(failure("list_lists", json::Value::object()), "This account holds more than 32 lists.");
  EXPECT_EQ(failure("add_task", {{"list_id", kHome}, {"text", "Call Sam"}}), "This account holds more than 32 lists.");
}

TEST_F(Tools, AFullListTakesNoMoreTasks) {
  document::Document& home = library.list(kHome);
  auto filled = home.transact([](crdt::Transaction& tx) -> Result<void> {
    const Draft d = draft("Task", kNow + 86400);
    for (std::size_t i = 3; i < document::kMaxTasks; ++i) {
      auto obj = tx.put_object(crdt::kRoot, "t" + std::to_string(i), crdt::ObjType::map);
      if (!obj) return pass(obj);
      auto ok = document::write_task(tx, document::Location{*obj, 0}, d,
                                     document::json(Schedule::from_draft(d)), kNow);
      if (!ok) return ok;
    }
    return {};
  });
  ASSERT_TRUE(filled.has_value()) << filled.error();
  const auto before = home.heads();
  EXPECT_EQ(failure("add_task", {{"list_id", kHome}, {"text", "Buy milk"}}), "This document exceeds its task limit.");
  EXPECT_EQ(library.list(kHome).heads(), before);
  EXPECT_EQ(library.replaced, 0);
}

TEST_F(Tools, TheAssistantsChangeAndTwoDevicesChangesAllSurvive) {
  const document::Document server = library.list(kHome);
  const auto saved = server.save();
  auto device = [&](std::string_view name) {
    auto doc = document::Document::load(saved).value();
    return doc.with_actor(crdt::ActorId(name.begin(), name.end())).value();
  };
  document::Document laptop = device("laptop");
  document::Document phone = device("phone");

  const std::string plants = id_of(server, "Water the plants");
  const std::string rent = id_of(server, "Pay rent");
  Task p = *task_named(laptop, "Water the plants");
  Draft renamed = p.draft;
  renamed.title = "Water the ferns";
  ASSERT_TRUE(document::apply(laptop, document::op::Update{plants, p.draft, renamed}, kNow));
  ASSERT_TRUE(document::apply(phone, document::op::SetStatus{rent, TaskStatus::completed}, kNow));
  call("add_task", {{"list_id", kHome}, {"text", "Buy milk tomorrow at 9am"}});

  // The devices sync with the server, in either order, and catch up.
  document::Document& merged = library.list(kHome);
  ASSERT_TRUE(merged.merge(laptop.save()));
  ASSERT_TRUE(merged.merge(phone.save()));
  ASSERT_TRUE(laptop.merge(merged.save()));
  ASSERT_TRUE(phone.merge(merged.save()));
  for (const auto* doc : {&merged, &laptop, &phone}) {
    EXPECT_EQ(doc->heads(), merged.heads());
    EXPECT_TRUE(task_named(*doc, "Water the ferns").has_value());
    EXPECT_TRUE(document::task(*doc, rent).value()->completed);
    auto milk = task_named(*doc, "Buy milk");
    ASSERT_TRUE(milk.has_value());
    EXPECT_EQ(milk->draft.due_at, 1798448400);
  }
}

TEST_F(Tools, AChangeIsMadeAgainWhenADeviceSyncLandsFirst) {
  const std::string rent = id_of(library.list(kHome), "Pay rent");
  int syncs = 1;
  library.meanwhile = [&](MemoryLibrary& lib) {
    if (syncs-- <= 0) return;
    document::Document& doc = lib.list(kHome);
    auto device = doc.with_actor(crdt::ActorId{'d', 'e', 'v'}).value();
    // Pinned on the first sync, then toggled: each sync is a real change.
    ASSERT_TRUE(document::apply(device, document::op::SetPinned{rent, syncs % 2 == 0}, kNow));
    ASSERT_TRUE(doc.merge(device.save()));
  };
  call("complete_task", {{"list_id", kHome}, {"task_id", rent}});
  auto stored = document::task(library.list(kHome), rent).value();
  EXPECT_TRUE(stored->pinned);
  EXPECT_TRUE(stored->completed);
  EXPECT_EQ(library.replaced, 1);

  syncs = 100;
  const std::string plants = id_of(library.list(kHome), "Water the plants");
  EXPECT_EQ(failure("complete_task", {{"list_id", kHome}, {"task_id", plants}}),
            "The list kept changing on other devices. Try again.");
  EXPECT_FALSE(document::task(library.list(kHome), plants).value()->completed);
}

}  // namespace
}  // namespace orvel::assistant
