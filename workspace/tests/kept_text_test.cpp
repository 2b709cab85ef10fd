// A list the file holds keeps its document's text until it is read: asked
// whether that text may hold a string, it answers as a search of the decoded
// bytes would, and saved unread, it writes the text as the file held it.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/document_chunk.h"
#include "list/document_meta.h"
#include "tasks/task_ops.h"
#include "workspace/workspace.h"

namespace orvel::workspace {
namespace {

using json::Value;

constexpr std::int64_t kNow = 1772355900;  // 2026-03-01T09:05:00Z

// The two loaders: documents copied out of the text, or kept in it.
using Loader = Result<Workspace> (*)(const std::string&);
const std::pair<const char*, Loader> kLoaders[] = {
    {"copied", [](const std::string& text) { return Workspace::load(std::string_view(text)); }},
    {"shared", [](const std::string& text) { return Workspace::load_file(text); }},
};

TEST(KeptText, Base64IsValidWhereItDecodes) {
  const std::string long_text = base64_encode(std::vector<std::uint8_t>(900, 0xab));
  std::vector<std::string> texts = {"",     "Zg==", "Zm8=", "Zm9v", "Zg",   "Zg=",      "Zh==", "Zm9=",
                                    "Z===", "=Zg=", "Zg==Zg==", "Z g==", "Zm9v\n", "-_8=", "+/8=", long_text};
  // A bad character in the long blocks, in their tail and in the padded group.
  for (std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{250}, std::size_t{259},
                         std::size_t{600}, long_text.size() - 5, long_text.size() - 3}) {
    for (char bad : {'-', '=', '\0', '\x80', ' '}) {
      std::string t = long_text;
      t[at] = bad;
      texts.push_back(t);
    }
  }
  const std::string_view asked[] = {"absent text"};
  for (const std::string& t : texts) {
    EXPECT_EQ(base64_valid(t), base64_decode(t).has_value()) << t;
    EXPECT_EQ(base64_holds(t, asked).has_value(), base64_decode(t).has_value()) << t;
  }
}

// Each text sought in the Base64 form of random bytes answers as a search of
// the bytes: runs taken from them at every placement, runs that straddle
// their end, and runs they do not hold. The later rounds ask only longer
// texts, which are looked up at fewer places.
TEST(KeptText, Base64HoldsAnswersAsASearchOfTheDecodedBytes) {
  std::mt19937 random(54);
  for (int round = 0; round < 600; ++round) {
    std::vector<std::uint8_t> bytes(random() % 800);
    // Few byte values, so that near misses abound.
    for (auto& b : bytes) b = static_cast<std::uint8_t>("ab\x00\xff"[random() % 4]);
    const std::string base64 = base64_encode(bytes);
    std::vector<std::string> texts;
    for (int k = 0; k < 12; ++k) {
      std::string t;
      const std::size_t size = round < 300 ? 1 + random() % 16 : 11 + random() % 40;
      if (k % 2 == 0 && bytes.size() >= size) {
        const std::size_t at = random() % (bytes.size() - size + 1);
        t.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        if (k == 4) t.back() ^= 1;  // one bit off at the end
        if (k == 6) t.front() ^= 1;  // and at the start
      } else {
        for (std::size_t i = 0; i < size; ++i) t.push_back("ab\x00\xff"[random() % 4]);
      }
      texts.push_back(t);
    }
    // All at once, and three at a time, as a list is asked.
    std::vector<std::vector<std::string_view>> asks = {{texts.begin(), texts.end()}};
    for (std::size_t i = 0; i < texts.size(); i += 3) asks.emplace_back(texts.begin() + i, texts.begin() + i + 3);
    for (const auto& ask : asks) {
      const auto found = base64_holds(base64, ask);
      ASSERT_TRUE(found);
      const auto& held = *found;
      ASSERT_EQ(held.size(), ask.size());
      for (std::size_t i = 0; i < ask.size(); ++i) {
        const bool present = std::search(bytes.begin(), bytes.end(), ask[i].begin(), ask[i].end(),
                                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) !=
                             bytes.end();
        if (ask[i].size() < 8) {
          EXPECT_FALSE(held[i].has_value());
        } else {
          ASSERT_TRUE(held[i].has_value());
          EXPECT_EQ(*held[i], present) << "round " << round << ", text " << i << " of " << ask.size();
        }
      }
    }
  }
}

// Random workspaces as this system writes them, with some lists holding a
// stored order, one stored compressed, one holding another list's document
// and one that is no Base64.
std::string random_workspace(std::mt19937& random, std::vector<std::string>& task_ids) {
  auto w = Workspace::first_launch_localised("UTC", kNow, "en");
  EXPECT_TRUE(w) << w.error();
  const int lists = 2 + static_cast<int>(random() % 4);
  for (int l = 0; l < lists; ++l) EXPECT_TRUE(w->create_list("List " + std::to_string(l), kDefaultColour));
  // Enough tasks in the compressed one that its columns are compressed.
  const std::size_t compressed = random() % w->lists.size();
  for (List& list : w->lists) {
    document::Document& doc = *list.document().value();
    std::vector<std::string> ids;
    const int tasks = static_cast<int>(random() % 6) + (&list == &w->lists[compressed] ? 30 : 0);
    for (int t = 0; t < tasks; ++t) {
      const Draft draft{"Task " + std::to_string(random() % 1000), "", 0, "UTC", Repeat::none, AlarmMode::on};
      auto made = document::apply(doc, document::op::Create{draft}, kNow);
      EXPECT_TRUE(made && *made);
      ids.push_back((*made)->id);
      task_ids.push_back((*made)->id);
    }
    if (ids.size() >= 2 && random() % 2 == 0) {
      EXPECT_TRUE(doc.set_task_order(ids));
    }
  }
  Value file = *json::parse(*w->save());
  Value& saved = file["lists"];
  const std::size_t n = saved.size();
  auto reread = Workspace::load(json::dump(file));
  EXPECT_TRUE(reread);
  saved[compressed]["document"] = base64_encode(reread->lists[compressed].document().value()->crdt().save(true));
  if (random() % 2 == 0) saved[(compressed + 1) % n]["document"] = saved[(compressed + 2) % n]["document"];
  if (random() % 3 == 0) saved[(compressed + 3) % n]["document"] = "@@@@";
  return json::dump(file);
}

// What the list's text answers when decoded whole: a text that does not
// name the list may hold anything.
std::vector<bool> decoded_answers(const std::string& base64, std::string_view id,
                                  std::span<const std::string_view> texts) {
  auto bytes = base64_decode(base64);
  std::vector<std::string_view> all = {id};
  all.insert(all.end(), texts.begin(), texts.end());
  std::vector<bool> out(texts.size(), true);
  if (!bytes) return out;
  const std::vector<bool> held = crdt::may_hold_texts(*bytes, all);
  for (std::size_t i = 0; i < texts.size(); ++i) out[i] = !held[0] || held[i + 1];
  return out;
}

// The settling check asks each unread list for the stored order's prefix
// and the request's id: every list whose decoded text may hold either must
// say so, and no other.
TEST(KeptText, AnUnreadListAnswersAsItsDecodedTextOnRandomWorkspaces) {
  std::mt19937 random(1);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> task_ids;
    const std::string text = random_workspace(random, task_ids);
    const Value file = *json::parse(text);
    const std::string absent = "0123456789abcdef0123456789abcdef";
    for (std::size_t l = 0; l < file["lists"].size(); ++l) {
      const std::string& base64 = file["lists"][l]["document"].get_ref<const std::string&>();
      const std::string id = file["lists"][l]["id"];
      std::vector<std::pair<std::string, std::string>> asks = {{std::string(document::kTaskOrderPrefix), absent},
                                                               {absent, std::string(document::kTaskOrderPrefix)}};
      for (const std::string& task : task_ids) asks.emplace_back(std::string(document::kTaskOrderPrefix), task);
      for (const auto& [first, also] : asks) {
        auto w = kLoaders[asks.size() % 2].second(text);
        ASSERT_TRUE(w) << w.error();
        const List& list = w->lists[l];
        ASSERT_FALSE(list.decoded());
        const std::string_view texts[] = {first, also};
        const std::vector<bool> want = decoded_answers(base64, id, texts);
        EXPECT_EQ(list.may_hold(first, also), want[0]) << "round " << round << ", list " << l << ", " << first;
        EXPECT_EQ(list.may_hold(also), want[1]) << "round " << round << ", list " << l << ", " << also;
        EXPECT_FALSE(list.decoded());
      }
    }
  }
}

// A file as this system writes it, its lists unread, saves to the same
// bytes; a damaged document's text is written as the writer quotes it.
TEST(KeptText, UnreadListsSaveToTheBytesTheFileHeld) {
  std::mt19937 random(7);
  for (const auto& [name, load] : kLoaders) {
    for (int round = 0; round < 10; ++round) {
      std::vector<std::string> task_ids;
      const std::string text = *Workspace::load(random_workspace(random, task_ids))->save();
      auto w = load(text);
      ASSERT_TRUE(w) << w.error();
      EXPECT_EQ(*w->save(), text) << name << ", " << round;
      // A changed list is written anew, the others as they were.
      ASSERT_TRUE(w->create_list("Extra", kDefaultColour));
      auto changed = load(*w->save());
      ASSERT_TRUE(changed);
      EXPECT_EQ(*changed->save(), *w->save()) << name;
    }

    std::vector<std::string> task_ids;
    const std::string text = *Workspace::load(random_workspace(random, task_ids))->save();
    const std::size_t at = text.find("\"document\":\"") + 12;
    const std::size_t end = text.find('"', at);
    const std::string long_text(5000, 'A');
    const std::pair<std::string, std::string> damaged[] = {
        {R"(a\"b\\c\u0001\/é)", R"(a\"b\\c\u0001/é)"},
        {R"(\u0041BCD)", "ABCD"},
        {"@@@@", "@@@@"},
        {std::string(5000, '@'), std::string(5000, '@')},
        {long_text + R"(\/)", long_text + "/"},
        {R"(\/)" + long_text, "/" + long_text},
    };
    for (const auto& [in_file, saved] : damaged) {
      const std::string file = text.substr(0, at) + in_file + text.substr(end);
      auto w = load(file);
      ASSERT_TRUE(w) << w.error();
      EXPECT_EQ(*w->save(), text.substr(0, at) + saved + text.substr(end)) << name << ", " << in_file.substr(0, 20);
    }
  }
}

// An older file is read whole by either loader, to the same workspace.
TEST(KeptText, AnOlderFileReadsAlikeByEitherLoader) {
  auto w = Workspace::first_launch_localised("UTC", kNow, "en");
  ASSERT_TRUE(w);
  document::Document& doc = *w->lists[0].document().value();
  for (int t = 0; t < 40; ++t) {
    const Draft draft{"Task " + std::to_string(t), "", 0, "UTC", Repeat::none, AlarmMode::on};
    ASSERT_TRUE(document::apply(doc, document::op::Create{draft}, kNow));
  }
  Value file = *json::parse(*w->save());
  ASSERT_GE(file["lists"][0]["document"].get_ref<const std::string&>().size(), 4096u);  // long enough to be kept
  file["version"] = 4;
  const std::string text = json::dump(file);
  auto copied = Workspace::load(std::string_view(text));
  auto shared = Workspace::load_file(text);
  ASSERT_TRUE(copied) << copied.error();
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(*shared->save(), *copied->save());
}

// At the file limit: a file of exactly the largest size loads and saves its
// unread lists as they were; one byte more is refused.
TEST(KeptText, AFileAtTheLimitSavesToTheSameBytes) {
  auto w = Workspace::first_launch_localised("UTC", kNow, "en");
  ASSERT_TRUE(w);
  for (int l = 0; l < 12; ++l) ASSERT_TRUE(w->create_list("Large " + std::to_string(l), kDefaultColour));
  Value file = *json::parse(*w->save());
  auto with_documents = [&](std::size_t size) {
    // Base64 of zero bytes: never decoded here, so any length of it will do.
    for (Value& list : file["lists"]) list["document"] = std::string(size, 'A');
    return *Workspace::load(json::dump(file))->save();
  };
  const std::size_t lists = file["lists"].size();
  const std::size_t bare = with_documents(0).size();
  const std::string saved = with_documents((kMaxFileBytes - bare) / lists / 4 * 4);
  ASSERT_LE(saved.size(), kMaxFileBytes);
  std::string limit = saved;
  limit.insert(limit.size() - 1, kMaxFileBytes - saved.size(), ' ');
  ASSERT_EQ(limit.size(), kMaxFileBytes);
  for (const auto& [name, load] : kLoaders) {
    auto loaded = load(limit);
    ASSERT_TRUE(loaded) << name << ": " << loaded.error();
    EXPECT_EQ(*loaded->save(), saved) << name;
    EXPECT_EQ(load(limit + " ").error(), std::string(kTooLarge)) << name;
  }
}

}  // namespace
}  // namespace orvel::workspace
