// Every sentence the global quick-entry shortcut can give, in one place. Each
// is shown to the person as it is, or embedded where noted.
#pragma once

#include <string_view>

namespace orvel::shortcuts::messages {

// Reading a chord.
inline constexpr std::string_view chord_too_long = "The shortcut is too long.";
inline constexpr std::string_view chord_incomplete = "Include a modifier and a physical key in the shortcut.";
inline constexpr std::string_view chord_modifier =
    "Use Super, Control, Alt or Shift followed by a physical key code.";
inline constexpr std::string_view chord_repeated = "A shortcut modifier was repeated.";
// Shift is missing from this list though chord_modifier accepts it: by this wording, Shift with a
// key is not enough without one of the other three.
inline constexpr std::string_view chord_needs_main_modifier = "Include Super, Control or Alt in the shortcut.";
inline constexpr std::string_view chord_key = "That physical key is not supported for a global shortcut.";

// The preference file.
inline constexpr std::string_view preference_unavailable = "The quick-entry shortcut preference is unavailable.";
// The text promises that the file stays, so code that reports this or preference_invalid must
// leave the file in place.
inline constexpr std::string_view preference_too_large =
    "The quick-entry shortcut preference is too large. It has been kept for recovery.";
inline constexpr std::string_view preference_unreadable = "The quick-entry shortcut preference could not be read.";
inline constexpr std::string_view preference_invalid =
    "The quick-entry shortcut preference is invalid. It has been kept for recovery.";
inline constexpr std::string_view preference_encoding = "The shortcut preference could not be encoded.";
// Followed by the system's error text.
inline constexpr std::string_view previous_unreadable = "The previous shortcut preference could not be read: ";
// Between the write's sentence and the restore's sentence.
// The kind of file a failed save of the preference names.
inline constexpr std::string_view preference_file_kind = "the quick-entry shortcut";
// The leading space joins this to a finished sentence, and the restore's own error follows the
// colon.
inline constexpr std::string_view restore_failed =
    " The previous live shortcut is still active, but its saved preference could not be restored: ";

// Requests from a view.
inline constexpr std::string_view choose_shortcut = "Choose a shortcut or disable it with null.";
inline constexpr std::string_view request_pending = "Finish the current system shortcut request first.";
inline constexpr std::string_view quitting = "Orvel is quitting. The shortcut has not changed.";

// Key grabs. The prefixes are followed by the key-grab service's error text.
inline constexpr std::string_view grabs_unavailable_prefix = "Global keyboard shortcuts are unavailable: ";
inline constexpr std::string_view grabs_unavailable = "Global keyboard shortcuts are unavailable in this desktop session.";
inline constexpr std::string_view grabs_exhausted = "Restart Orvel before registering another global shortcut.";
inline constexpr std::string_view grab_refused_prefix =
    "That shortcut could not be registered. It may be reserved or already in use: ";
inline constexpr std::string_view release_failed_prefix = "The previous global shortcut could not be released: ";
// Opens with the full stop that ends the embedded error, so that error must not bring its own:
// "...could not be released: the X display connection ended. Quit Orvel..."
inline constexpr std::string_view release_failed_suffix = ". Quit Orvel to release its remaining registration.";

// The key-grab service's own texts.
inline constexpr std::string_view x_no_display = "no X display could be opened";
// Like its neighbours, a lower-case fragment without a full stop, because it lands after a
// prefix's colon.
inline constexpr std::string_view x_no_xkb = "the X server has no keyboard extension";
inline constexpr std::string_view x_no_thread = "its event thread could not start";
inline constexpr std::string_view x_no_key = "the key is not on this keyboard map";
inline constexpr std::string_view x_grabbed = "another application already uses this key combination";
inline constexpr std::string_view x_gone = "the X display connection ended";

// The portal.
inline constexpr std::string_view portal_notice =
    "This session uses the desktop GlobalShortcuts portal, not XWayland. The compositor confirms the actual "
    "trigger and may choose a different key or layout; it also controls focus and always-on-top behaviour.";
// Returned by start_session itself when the thread cannot be created; the later failures reach the
// controller through the proxy.
inline constexpr std::string_view portal_worker = "The GlobalShortcuts portal worker could not start.";
// Sent when the connect timer runs out before the portal's version has been read. It is complete
// as it stands and takes neither prefix nor suffix.
inline constexpr std::string_view portal_silent =
    "The GlobalShortcuts portal did not respond. X11 hotkeys require a confirmed X11 session; no XWayland-only "
    "fallback is used.";
inline constexpr std::string_view portal_unavailable_prefix = "The GlobalShortcuts portal is unavailable: ";
// Session::unavailable puts the reason between the prefix and this, so a reason carries no final
// full stop.
inline constexpr std::string_view portal_unavailable_suffix =
    ". X11 hotkeys require a confirmed X11 session; no XWayland-only fallback is used.";
// The reason used when the interface's version property reads as 0 or is not a uint32.
inline constexpr std::string_view portal_no_implementation = "The compositor has no GlobalShortcuts portal implementation";
// Reported with the portal marked available, since its version was already read. While rebinding,
// the same text goes out as PortalStopped instead.
inline constexpr std::string_view portal_session_prefix = "The GlobalShortcuts session could not be created: ";
// not_granted closes the session before sending this. What follows may be a fragment, bus error
// text, or a whole sentence such as portal_timed_out.
inline constexpr std::string_view portal_not_granted_prefix = "The GlobalShortcuts binding was not granted: ";
// Only the binding step has this limit; creating the session runs without a timer.
inline constexpr std::string_view portal_timed_out = "The system shortcut request timed out. The previous shortcut is unchanged.";
// Covers a successful response whose list lacks our id or gives it an empty trigger description.
inline constexpr std::string_view portal_refused = "The compositor did not grant a quick-entry shortcut.";
// Sent while serving, when ShortcutsChanged no longer lists our id with a trigger; the session is
// then closed and ended.
inline constexpr std::string_view portal_removed =
    "The compositor removed the quick-entry shortcut. Configure it again in Settings.";
inline constexpr std::string_view portal_closed =
    "The compositor closed the GlobalShortcuts session. Configure the shortcut again in Settings.";
// When the portal's name vanishes, the session reports PortalChanged with an empty trigger, keeps
// its thread and binds again once the name returns.
inline constexpr std::string_view portal_gone =
    "The desktop portal has stopped, so the quick-entry shortcut is not active. Orvel sets it again when the "
    "portal is back.";
// Both signal streams share one connection, so its end is reported once.
inline constexpr std::string_view portal_activation_ended = "The GlobalShortcuts activation connection ended.";
// The portal's own request answers.
inline constexpr std::string_view portal_request_cancelled = "the request was cancelled";
// Stands for every response code except 0 and 1, and for a Response signal whose parameters have
// the wrong type.
inline constexpr std::string_view portal_request_failed = "the request failed";
// Used when a successful response has no session_handle, or one that is not a valid object path.
inline constexpr std::string_view portal_no_session = "the portal returned no session";
// Completes the prefix of the stage that was interrupted; while serving, portal_activation_ended
// is sent instead.
inline constexpr std::string_view portal_bus_ended = "the session bus connection ended";

// The default shortcut description; the shell gives the localised one.
inline constexpr std::string_view description = "Open Orvel quick entry";

}  // namespace orvel::shortcuts::messages
