/*
 * Runs main_close over all eight combinations of its three flags: a shortcut means hide whatever
 * the others say; without one, only reminders together with keep_running give background, and the
 * rest quit.
 */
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
  // The message prints the flags because the rows have no names.
  for (const auto& c : cases)
    EXPECT_EQ(main_close(c.reminders, c.keep_running, c.shortcut), c.expected)
        << "reminders " << c.reminders << ", keep running " << c.keep_running << ", shortcut " << c.shortcut;
}

}  // namespace
}  // namespace orvel::desktop
