// Every sentence the desktop worker answers or shows, in one place.
#pragma once

#include <string_view>

#include "base/messages.h"
#include "desktop/messages.h"

namespace orvel::worker::messages {

// Desktop settings file.
inline constexpr std::string_view settings_unavailable = desktop::messages::preferences_unavailable;
// The limit is max_settings_bytes, 8 * 1024 * 1024 = 8388608 bytes. The second sentence is a
// promise to the person, so this text fits only where the file is left untouched.
inline constexpr std::string_view settings_large =
    "Desktop preferences are too large. They have been kept for recovery.";
inline constexpr std::string_view settings_unreadable = "Desktop preferences could not be read.";
// Says the file was not opened, so it belongs to a check made before opening, not to a failed
// read.
inline constexpr std::string_view settings_not_regular =
    "Desktop preferences are not a regular file. They have not been opened.";
// A fragment, not a sentence: lower case and without a full stop, so that it can stand inside
// another message.
inline constexpr std::string_view settings_file_kind = "the desktop preferences";
// Leaves out what is wrong with the file. parse_settings names the fault in its error, but that
// wording is not meant for the person.
inline constexpr std::string_view settings_invalid =
    "Desktop preferences are invalid. They have been kept for recovery.";
// Names both ways to make room, because retained text stays in the settings until its window
// accepts it.
inline constexpr std::string_view transcripts_full =
    "The retained transcript file is full. Accept or copy pending transcripts before continuing.";

// Thread and loop.
inline constexpr std::string_view export_unsaved = "The export could not be saved in your Downloads folder.";
// Returned by spawn itself, since without a thread there is nobody to post WorkerFailed.
inline constexpr std::string_view spawn_failed = "The native runtime worker could not be started.";
// Put in place of an answer to wait_change whose runtimeRevision is missing or not an unsigned
// 64-bit integer. It reaches the worker as a failed RuntimeChanged and is shown as a notice; the
// listener then pauses and tries again.
inline constexpr std::string_view revision_invalid = "The native runtime revision is invalid.";
// Ends run_worker before its loop begins, so it reaches the shell inside WorkerFailed.
inline constexpr std::string_view listener_failed = "The workspace change listener could not be started.";
inline constexpr std::string_view speech_busy =
    "Finish dictation and turn off Always listen before restarting Orvel.";

// Page operations.
inline constexpr std::string_view invalid_command = base::messages::kInvalidCommand;
inline constexpr std::string_view unsupported = "The app requested an unsupported operation.";
inline constexpr std::string_view no_scan =
    "Camera scanning is unavailable in this desktop host. Paste a Orvel invitation instead.";
inline constexpr std::string_view link_missing = "The link is missing.";
inline constexpr std::string_view browser_failed = "The system browser could not be opened.";
inline constexpr std::string_view entry_main_only = "Listening transcripts are accepted by the main view only.";
// Refuses by the kind of text, where entry_main_only refuses by the view that asks. Keep the two
// apart so the person learns which condition failed.
inline constexpr std::string_view entry_not_retained =
    "Only a retained listening transcript can be published directly.";
inline constexpr std::string_view transcript_pending = "Accept or copy the retained transcript before dictating again.";
inline constexpr std::string_view dictation_list_invalid = "The dictation list identifier is invalid.";
inline constexpr std::string_view dictation_list_missing = "Choose an existing list before dictating.";
inline constexpr std::string_view dictation_not_active = "That dictation session is no longer active.";
inline constexpr std::string_view session_invalid = "The speech session identifier is invalid.";
inline constexpr std::string_view draft_invalid = "The dictation draft identifier is invalid.";
inline constexpr std::string_view listening_list_missing = "Choose an existing list for listening.";
inline constexpr std::string_view voice_invalid = "The saved voice settings are invalid.";
// Unlike dictation_not_active, this does not say that the session has ended, only that another
// window owns it.
inline constexpr std::string_view dictation_other_window = "That dictation belongs to another window.";
inline constexpr std::string_view ack_quick_add_only = "Incoming entries are accepted by the quick-entry view only.";
inline constexpr std::string_view activation_id_invalid = "The activation identifier is invalid.";
inline constexpr std::string_view not_an_entry = "That activation is not an incoming entry.";

// Dictation and listening.
inline constexpr std::string_view dictation_busy = "Stop the current dictation first.";
inline constexpr std::string_view dictation_unexpected = "Dictation stopped unexpectedly. Try again when ready.";
inline constexpr std::string_view listening_unexpected = "Listening stopped unexpectedly. Try again when ready.";
inline constexpr std::string_view listening_stopped = "Listening stopped. Start it again when ready.";
// Tells the person what lifts the pause, which listening_stopped does not: that one asks for a new
// start.
inline constexpr std::string_view listening_paused = "Listening paused until the retained transcripts are accepted.";
// Followed by the save error.
inline constexpr std::string_view transcript_unsaved =
    "The transcript is retained in this window but could not be saved. Copy it before quitting. ";

// Snapshots.
inline constexpr std::string_view no_workspace = "The native runtime did not return a workspace.";
// Speaks of the workspace's revision; revision_invalid is the listener's text for the runtime's
// own revision number.
inline constexpr std::string_view workspace_revision = "The workspace revision is invalid.";

// Activations.
inline constexpr std::string_view view_unavailable =
    "The application view is unavailable. The activation has been kept for the next launch.";
// Promises that the entry is still queued, so it must not be used once the activation has been
// removed.
inline constexpr std::string_view entry_unsaved =
    "The incoming entry has not been saved yet. It remains in the activation queue.";
// The second sentence relies on the entry's receipt being recognised when the activation is
// replayed. A change to that handling must keep this true or change the text.
inline constexpr std::string_view removal_failed =
    "An accepted activation could not be removed from the queue. Its entry receipt will prevent duplicate text on "
    "replay.";

// Reminders.
inline constexpr std::string_view reminder_start_failed =
    "A native reminder could not be started. Enable reminders to try again.";
// Covers both an unreachable session bus and a failed Notify call, so a caller cannot tell the two
// apart from it.
inline constexpr std::string_view reminder_show_failed =
    "The system could not show a reminder. Check notification permissions.";

}  // namespace orvel::worker::messages
