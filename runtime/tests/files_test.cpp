// The page's export, preview and import of files through the entry point.
#include <gtest/gtest.h>

#include <string>

#include "records/json.h"
#include "runtime/runtime.h"
#include "runtime/tests/support.h"

namespace orvel::runtime {
namespace {

using testing_support::kNow;
using testing_support::RuntimeTest;

using Files = RuntimeTest;

// Dumping a value lets the JSON library escape the quotes and CR LF pairs inside a calendar text,
// which pasted into a hand-written command would make it invalid.
std::string request(json::Value value) { return value.dump(); }

// The exported text goes back into the workspace it came from, so the export's own counts serve as
// the expected values for the preview.
TEST_F(Files, AnExportIsPreviewedAndImportedIntoItsOwnList) {
  const auto file = dir / "workspace.json";
  auto exported = execute(file, request({{"op", "transfer_export"}, {"format", "ics"}}), kNow);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ((*exported)["extension"], "ics");
  EXPECT_EQ((*exported)["lists"], 1);
  const std::string text = (*exported)["text"];
  EXPECT_TRUE(text.starts_with("BEGIN:VCALENDAR\r\n"));

  // This revision is the baseline for both later checks: the preview must leave it equal, and the
  // import must raise it.
  auto before = execute(file, R"({"op":"snapshot"})", kNow);
  ASSERT_TRUE(before);
  auto seen = execute(file, request({{"op", "transfer_preview"}, {"text", text}}), kNow);
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ((*seen)["tasks"], (*exported)["tasks"]);
  // False because the text names a list the workspace already holds, so nothing new would be made
  // for it.
  EXPECT_EQ((*seen)["lists"][0]["created"], false);
  auto unchanged = execute(file, R"({"op":"snapshot"})", kNow);
  EXPECT_EQ((*unchanged)["revision"], (*before)["revision"]);

  auto imported = execute(file, request({{"op", "transfer_import"}, {"text", text}}), kNow);
  ASSERT_TRUE(imported) << imported.error();
  // The preview changed nothing, so both calls start from the same state and their whole answers
  // can be compared.
  EXPECT_EQ(*imported, *seen);
  auto after = execute(file, R"({"op":"snapshot"})", kNow);
  // The whole import counts as one change: a revision of 7 would become 8.
  EXPECT_EQ((*after)["revision"], (*before)["revision"].get<int>() + 1);
}

// An unknown format has its own sentence, while a missing format, a text that is not a string and
// an unknown op share the general one.
TEST_F(Files, RefusalsGiveTheirSentences) {
  const auto file = dir / "workspace.json";
  struct Case {
    json::Value request;
    std::string sentence;
  } cases[] = {
      {{{"op", "transfer_export"}, {"format", "pdf"}}, "Choose a file name ending in .ics, .csv or .json."},
      {{{"op", "transfer_export"}}, "The app sent an invalid command."},
      {{{"op", "transfer_preview"}, {"text", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\n"}},
       "This file ends before its last entry is complete."},
      {{{"op", "transfer_import"}, {"text", 5}}, "The app sent an invalid command."},
      {{{"op", "transfer_everything"}, {"text", ""}}, "The app sent an invalid command."},
  };
  for (const auto& c : cases) {
    auto answer = execute(file, c.request.dump(), kNow);
    // Stops before error() is read, which is only valid on a refused answer.
    ASSERT_FALSE(answer) << c.request.dump();
    EXPECT_EQ(answer.error(), c.sentence);
  }
}

}  // namespace
}  // namespace orvel::runtime
