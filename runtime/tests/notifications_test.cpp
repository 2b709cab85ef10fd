/*
 * Checks that a reminder and the caller's four texts become one notification, compared as a whole
 * value.
 */
#include "runtime/notifications.h"

#include <gtest/gtest.h>

namespace orvel::notifications {
namespace {

TEST(Notification, CarriesTheTitleAndTheCallersTextsAsTheyAre) {
  for (std::string title : {"Call the dentist", ""}) {
    // The reminder carries a different last text, so a result that used it would not compare
    // equal.
    Reminder r{"t1", 100, 2, 100, title, "ignored body"};
    Notification n = notification(r, "Ready when you are.", "Open", "Complete", "Later");
    EXPECT_EQ(n, (Notification{"Orvel",
                               title,
                               "Ready when you are.",
                               {{"default", "Open"}, {"complete", "Complete"}, {"later", "Later"}},
                               0}));
  }
}

}  // namespace
}  // namespace orvel::notifications
