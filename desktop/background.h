// Whether the program keeps running for its reminders when the main window
// closes. The worker owns the preference and posts it to the shell whenever
// it reads or saves its settings; the shell applies this rule to what it
// last heard when a close comes in.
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

}  // namespace orvel::desktop
