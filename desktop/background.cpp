#include "desktop/background.h"

#include <atomic>

namespace orvel::desktop {
namespace {

// Written by the worker thread, read on the main thread; a close decided a
// moment before a change lands follows the older value, which is harmless.
std::atomic<bool> published{false};

}  // namespace

MainClose main_close(bool reminders_on, bool keep_running, bool shortcut_bound) {
  if (shortcut_bound) return MainClose::hide;
  if (reminders_on && keep_running) return MainClose::background;
  return MainClose::quit;
}

void publish_background(bool reminders_on, bool keep_running) { published.store(reminders_on && keep_running); }

MainClose main_close(bool shortcut_bound) { return main_close(published.load(), true, shortcut_bound); }

}  // namespace orvel::desktop
