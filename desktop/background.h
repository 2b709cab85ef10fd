// Whether the program keeps running for its reminders when the main window
// closes. The worker owns the preference and publishes it here whenever it
// reads or saves its settings; the shell reads it when a close comes in.
#pragma once

namespace orvel::desktop {

enum class MainClose {
  quit,        // every window closes and the program ends
  hide,        // the windows hide; a bound shortcut brings them back
  background,  // the windows hide and the worker keeps showing reminders
};

// The close rule of the main window. A bound shortcut hides as it always
// did; otherwise the program stays only while reminders are on and the
// person let it keep running for them.
MainClose main_close(bool reminders_on, bool keep_running, bool shortcut_bound);

// The worker's side: what it last read or saved.
void publish_background(bool reminders_on, bool keep_running);
// The rule applied to what was last published.
MainClose main_close(bool shortcut_bound);

}  // namespace orvel::desktop
