/*
 * Runs table-driven and boundary checks on cancel(), which turns open "[ ]" and "[]" boxes in task
 * notes into "[-]". The outer result of cancel() says whether the rewrite was possible, and the
 * optional inside it holds the new notes or nothing when no box changed. The tests therefore
 * unwrap two layers, and a refusal is told apart from unchanged notes. A last test calls marker()
 * directly, which appends to a vector the caller owns.
 */
#include "tasks/internal/subtasks.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::cancel_subtasks {
namespace {

struct Case {
  const char* name;
  std::string notes;
  std::optional<std::string> expected;  // nothing: no change
};

TEST(CancelSubtasks, RewritesOnlyTheBoxesThatOpenAnItemOrLine) {
  const Case cases[] = {
      {"mixed list", "- [ ] milk\n- [x] eggs\n* [] bread\n1. [ ]",
       "- [-] milk\n- [x] eggs\n* [-] bread\n1. [-]"},
      {"box followed by a letter", "- [ ]x\n- []y", std::nullopt},
      {"heading", "# [ ] title", std::nullopt},
      {"fenced code", "```\n[ ] a\n```", std::nullopt},
      {"indented code", "    [ ] a", std::nullopt},
      {"after other text", "see [ ] here", std::nullopt},
      {"after emphasis", "- *a* [ ] b", std::nullopt},
      {"block quote line and item", "> [ ] a\n>\n> - [ ] b", "> [-] a\n>\n> - [-] b"},
      {"second paragraph line", "intro\n[ ] next", "intro\n[-] next"},
      {"second line indented four", "intro\n    [ ] next", std::nullopt},
      {"second line indented by a tab", "intro\n\t[ ] next", std::nullopt},
      {"lazy continuation keeps its box", "- a\n[ ] b\n- [ ] c", "- a\n[ ] b\n- [-] c"},
      {"loose list", "- [ ] a\n\n- [ ] b", "- [-] a\n\n- [-] b"},
      {"nested list", "- [ ] a\n  - [] b", "- [-] a\n  - [-] b"},
      {"quote inside an item", "- x\n  > [ ] y", "- x\n  > [-] y"},
      {"carriage return and line feed", "- [ ]\r\n- [x]\r\n", "- [-]\r\n- [x]\r\n"},
      {"raw html is plain text", "<div>\n[ ] a\n</div>", "<div>\n[-] a\n</div>"},
      {"no bracket at all", "plain notes", std::nullopt},
      {"all checked", "- [x] a\n- [X] b\n- [-] c", std::nullopt},
      {"no task-list extension needed", "[ ]", "[-]"},
  };
  for (const Case& c : cases) {
    // A failed ASSERT ends the whole test at that row, while a failed EXPECT_EQ lets the later
    // rows run. The row's name is printed either way.
    auto result = cancel(c.notes);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

TEST(CancelSubtasks, GrowthIsCheckedAgainstTheDescriptionLimit) {
  // Three "[]" items in 8190 bytes would need 8193; two fit exactly.
  std::string three = "- []\n- []\n- []\n";
  // The 15 bytes of items are padded with 8175 plain letters to reach 8190, so the growth alone
  // decides the outcome.
  three += std::string(8190 - three.size(), 'x');
  auto refused = cancel(three);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Cancelling the remaining subtasks would exceed the description limit. Shorten the notes before "
            "finishing this task.");

  std::string two = "- []\n- []\n";
  // Here 10 bytes of items get 8180 letters; each "[]" gains one byte as "[-]", giving 8192.
  two += std::string(8190 - two.size(), 'x');
  auto fits = cancel(two);
  ASSERT_TRUE(fits.has_value()) << fits.error();
  ASSERT_TRUE(fits->has_value());
  EXPECT_EQ((*fits)->size(), 8192u);
  EXPECT_TRUE((*fits)->starts_with("- [-]\n- [-]\n"));
}

// Notes come from other devices: deep nesting must not exhaust the stack.
TEST(CancelSubtasks, DeeplyNestedNotesAreWalked) {
  // One quote level per character gives 8180 levels in 8184 bytes, below the limit, so a size
  // refusal cannot hide a failure to walk them.
  std::string quotes(8180, '>');
  quotes += " [ ]";
  auto quoted = cancel(quotes);
  ASSERT_TRUE(quoted.has_value()) << quoted.error();
  std::string items;
  // Every "- " opens a list inside the one before, so the box sits 2040 items deep in 4083 bytes.
  for (int i = 0; i < 2040; ++i) items += "- ";
  items += "[ ]";
  auto listed = cancel(items);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_TRUE(listed->has_value());
  EXPECT_TRUE((*listed)->ends_with("[-]"));
}

TEST(CancelSubtasks, MarkerNeedsWhiteSpaceOrTheEnd) {
  // The calls share one vector, so the final comparison also shows that "[ ]a" and "[x] " added
  // nothing. The second number in an entry is the box's length, 3 or 2.
  std::vector<Marker> found;
  marker("[ ]", 0, found);
  marker("[] ", 0, found);
  marker("[ ]a", 0, found);
  marker("[]\t", 0, found);
  marker("[x] ", 0, found);
  EXPECT_EQ(found, (std::vector<Marker>{{0, 3}, {0, 2}, {0, 2}}));
}

}  // namespace
}  // namespace orvel::cancel_subtasks
