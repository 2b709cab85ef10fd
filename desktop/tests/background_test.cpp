#include "desktop/background.h"

#include <gtest/gtest.h>

namespace orvel::desktop {
namespace {

TEST(MainClose, FollowsRemindersTheKeepRunningChoiceAndTheShortcut) {
  struct Case {
    bool reminders, keep_running, shortcut;
    MainClose expected;
  } cases[] = {
      {false, false, false, MainClose::quit},
      {false, true, false, MainClose::quit},
      {false, false, true, MainClose::hide},
      {false, true, true, MainClose::hide},
      {true, false, true, MainClose::hide},
      {true, true, true, MainClose::hide},
      {true, true, false, MainClose::background},
      {true, false, false, MainClose::quit},
  };
  for (const auto& c : cases)
    EXPECT_EQ(main_close(c.reminders, c.keep_running, c.shortcut), c.expected)
        << "reminders " << c.reminders << ", keep running " << c.keep_running << ", shortcut " << c.shortcut;
}

TEST(MainClose, TheShellSeesWhatTheWorkerLastPublished) {
  publish_background(true, true);
  EXPECT_EQ(main_close(false), MainClose::background);
  publish_background(true, false);
  EXPECT_EQ(main_close(false), MainClose::quit);
  publish_background(false, true);
  EXPECT_EQ(main_close(false), MainClose::quit);
  EXPECT_EQ(main_close(true), MainClose::hide);
}

}  // namespace
}  // namespace orvel::desktop
