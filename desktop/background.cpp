/*
 * Decides a main-window close, the bound shortcut outranking the reminder flags, which count only
 * together.
 */
#include "desktop/background.h"

namespace orvel::desktop {

MainClose main_close(bool reminders_on, bool keep_running, bool shortcut_bound) {
  if (shortcut_bound) return MainClose::hide;
  if (reminders_on && keep_running) return MainClose::background;
  return MainClose::quit;
}

}  // namespace orvel::desktop
