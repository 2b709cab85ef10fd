// Lists decoded when first read: a damaged list is reported by whatever
// reads it, with the sentence the file's load gives when it decodes every
// list, and an unread list is saved as the file held it.
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "tasks/task_ops.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::workspace {
namespace {

using json::Value;

constexpr std::int64_t kNow = 1772355900;  // 2026-03-01T09:05:00Z

// Three lists ("Work", "Shop", then the first launch's list with its
// sample tasks), as the file holds them.
Value three_lists() {
  auto w = Workspace::first_launch_localised("UTC", kNow, "en");
  EXPECT_TRUE(w) << w.error();
  EXPECT_TRUE(w->create_list("Shop", kDefaultColour));
  EXPECT_TRUE(w->create_list("Work", kDefaultColour));
  auto text = w->save();
  EXPECT_TRUE(text) << text.error();
  return *json::parse(*text);
}

// The same file as version 4, which decodes every list while loading, as
// every file was loaded before.
std::string decoded_at_load(Value file) {
  file["version"] = 4;
  return json::dump(file);
}

struct Damage {
  const char* name;
  std::function<void(Value& file)> apply;  // damages lists[1]
  std::function<std::string(const Value& file)> sentence;
};

const std::vector<Damage>& damages() {
  static const std::vector<Damage> cases = {
      {"not Base64", [](Value& f) { f["lists"][1]["document"] = "@@@@"; },
       [](const Value&) { return std::string(messages::kNotBase64); }},
      {"not a document", [](Value& f) { f["lists"][1]["document"] = base64_encode(std::vector<std::uint8_t>(48, 7)); },
       [](const Value& f) {
         return "Cannot open saved list " + f["lists"][1]["id"].get<std::string>() + ": ";
       }},
      {"another list's document", [](Value& f) { f["lists"][1]["document"] = f["lists"][0]["document"]; },
       [](const Value&) { return std::string(messages::kOtherListIdentity); }},
  };
  return cases;
}

// A sentence, or its beginning where the document layer's reason follows.
void expect_sentence(const std::string& got, const std::string& want, const char* name) {
  if (want.ends_with(": ")) EXPECT_TRUE(got.starts_with(want)) << name << ": " << got;
  else EXPECT_EQ(got, want) << name;
}

template <typename T>
std::optional<std::string> failure(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

TEST(LoadLazy, ADamagedListIsReportedWhereverItIsReadWithTheLoadsSentence) {
  for (const auto& c : damages()) {
    Value file = three_lists();
    c.apply(file);
    const std::string want = c.sentence(file);

    auto eager = Workspace::load(decoded_at_load(file));
    ASSERT_FALSE(eager) << c.name;
    expect_sentence(eager.error(), want, c.name);

    auto w = Workspace::load(json::dump(file));
    ASSERT_TRUE(w) << c.name << ": " << w.error();
    EXPECT_TRUE(w->lists[0].document()) << c.name;
    EXPECT_TRUE(w->lists[2].tasks()) << c.name;
    const List& damaged = w->lists[1];
    const std::vector<std::pair<const char*, std::function<std::optional<std::string>()>>> readers = {
        {"document after every list was read ahead", [&] {
           w->read_ahead();
           return failure(damaged.document());
         }},
        {"document", [&] { return failure(damaged.document()); }},
        {"document again", [&] { return failure(damaged.document()); }},
        {"tasks", [&] { return failure(damaged.tasks()); }},
        {"drafts", [&] { return failure(damaged.drafts()); }},
        {"snapshot cursor", [&] { return failure(w->snapshot_cursor()); }},
        {"reconciliation", [&] { return failure(w->settle_task_state()); }},
    };
    for (const auto& [reader, read] : readers) {
      auto got = read();
      ASSERT_TRUE(got) << c.name << ", " << reader;
      expect_sentence(*got, want, c.name);
    }
  }
}

TEST(LoadLazy, UnreadListsAreSavedAsTheFileHeldThem) {
  for (const auto& c : damages()) {
    Value file = three_lists();
    c.apply(file);
    auto w = Workspace::load(json::dump(file));
    ASSERT_TRUE(w) << c.name << ": " << w.error();
    ASSERT_TRUE(w->lists[0].document().value()->set_list_name("Renamed")) << c.name;
    ++w->revision;
    auto text = w->save();
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    const Value saved = *json::parse(*text);
    EXPECT_NE(saved["lists"][0]["document"], file["lists"][0]["document"]) << c.name;
    EXPECT_EQ(saved["lists"][1], file["lists"][1]) << c.name;
    EXPECT_EQ(saved["lists"][2], file["lists"][2]) << c.name;
    EXPECT_FALSE(w->lists[1].decoded() || w->lists[2].decoded()) << c.name;
  }
  // A list read and left unchanged keeps the file's text as well.
  Value file = three_lists();
  auto w = Workspace::load(json::dump(file));
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(w->snapshot_cursor());
  EXPECT_EQ(*json::parse(*w->save()), file);
  // And so does every list read ahead side by side.
  auto ahead = Workspace::load(json::dump(file));
  ASSERT_TRUE(ahead) << ahead.error();
  ahead->read_ahead();
  EXPECT_TRUE(ahead->lists[0].decoded() && ahead->lists[1].decoded() && ahead->lists[2].decoded());
  EXPECT_EQ(*json::parse(*ahead->save()), file);
}

// A list's stored order (another device's custom order, say) reaches the
// workspace's custom order once a request needs it, as it did at load;
// settled sparingly, the lists without one are not read for it.
TEST(LoadLazy, StoredOrdersAreReconciledWhenFirstNeeded) {
  auto made = Workspace::first_launch_localised("UTC", kNow, "en");
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(made->create_list("Shop", kDefaultColour));
  List& sample = made->lists[1];
  auto tasks = sample.tasks();
  ASSERT_TRUE(tasks && (*tasks)->size() >= 2);
  std::vector<std::string> order;
  for (const Task& t : **tasks) order.insert(order.begin(), t.id);
  ASSERT_TRUE(sample.document().value()->set_task_order(order));
  const std::string text = *made->save();

  auto eager = Workspace::load(decoded_at_load(*json::parse(text)));
  ASSERT_TRUE(eager) << eager.error();
  ASSERT_EQ(eager->custom_task_order.size(), order.size());

  auto w = Workspace::load(text);
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE(w->reconcile_pending);
  EXPECT_TRUE(w->custom_task_order.empty());
  ASSERT_TRUE(w->settle_task_state());
  EXPECT_FALSE(w->reconcile_pending);
  EXPECT_EQ(w->custom_task_order, eager->custom_task_order);

  // Sparingly: the same order, read from the one list that holds it.
  auto sparing = Workspace::load(text);
  ASSERT_TRUE(sparing) << sparing.error();
  ASSERT_TRUE(sparing->settle_task_state_sparingly());
  EXPECT_FALSE(sparing->reconcile_pending);
  EXPECT_EQ(sparing->custom_task_order, eager->custom_task_order);
  EXPECT_TRUE(sparing->lists[1].decoded());
  EXPECT_FALSE(sparing->lists[0].decoded());
}

// A file whose custom order names a task is decoded whole at load, its
// lists side by side: the first damaged list in list order gives the
// sentence. Each case marks every list intact (.), holding another list's
// document (o) or no document (n).
TEST(LoadLazy, AFileDecodedWholeAtLoadGivesTheFirstDamagedListsSentence) {
  Value file = three_lists();
  auto read = Workspace::load(json::dump(file));
  ASSERT_TRUE(read) << read.error();
  auto sample = read->lists[2].tasks();
  ASSERT_TRUE(sample && !(*sample)->empty());
  file["custom_task_order"] = Value::array({Value{{"list_id", read->lists[2].id}, {"task_id", (**sample)[0].id}}});
  auto whole = Workspace::load(json::dump(file));
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(whole->lists[0].decoded() && whole->lists[1].decoded() && whole->lists[2].decoded());
  // Decoded at load, their tasks are still read ahead, to what each list reads alone.
  auto alone = Workspace::load(json::dump(file));
  ASSERT_TRUE(alone) << alone.error();
  whole->read_ahead();
  for (std::size_t l = 0; l < 3; ++l) {
    ASSERT_TRUE(whole->lists[l].tasks_read()) << l;
    EXPECT_EQ(**whole->lists[l].tasks(), **alone->lists[l].tasks()) << l;
  }

  auto id = [&](std::size_t l) { return file["lists"][l]["id"].get<std::string>(); };
  const std::string cannot_open = "Cannot open saved list ";
  const std::pair<std::string, std::string> cases[] = {
      {"n.o", cannot_open + id(0) + ": "},
      {".on", "The saved document has a different list identity."},
      {"onn", "The saved document has a different list identity."},
      {".nn", cannot_open + id(1) + ": "},
      {"..n", cannot_open + id(2) + ": "},
  };
  for (const auto& [lists, sentence] : cases) {
    Value damaged = file;
    for (std::size_t l = 0; l < lists.size(); ++l) {
      if (lists[l] == 'o') damaged["lists"][l]["document"] = file["lists"][(l + 1) % 3]["document"];
      if (lists[l] == 'n') damaged["lists"][l]["document"] = base64_encode(std::vector<std::uint8_t>(48, 7));
    }
    for (int again = 0; again < 3; ++again) {
      auto w = Workspace::load(json::dump(damaged));
      ASSERT_FALSE(w) << lists;
      expect_sentence(w.error(), sentence, lists.c_str());
      if (sentence.ends_with(": ")) {
        EXPECT_TRUE(w.error().ends_with(" Keep this device's data for recovery.")) << lists;
      }
    }
  }
}

}  // namespace
}  // namespace orvel::workspace
