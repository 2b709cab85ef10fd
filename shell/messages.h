// The sentences of the shell layer.
#ifndef ORVEL_SHELL_MESSAGES_H_
#define ORVEL_SHELL_MESSAGES_H_

#include <string_view>

#include "base/messages.h"

namespace orvel::shell::messages {

// These views point at string literals, which live for the whole run, so a function may return one
// or keep it without copying the text. As inline constexpr variables they are one object each,
// however many source files include the header.
inline constexpr std::string_view no_window = "The system could not create a Orvel window.";
inline constexpr std::string_view no_random = "The operating system could not secure the native bridge.";
inline constexpr std::string_view no_container = "The GTK window container is unavailable.";
// Adjacent literals are joined with nothing between them, so the space that ends the first piece
// is what keeps "Evergreen" and "Runtime" apart.
inline constexpr std::string_view no_webview =
    "The system WebView could not start. On Windows install the Microsoft Edge WebView2 Evergreen "
    "Runtime; on Linux install WebKitGTK 4.1.";
inline constexpr std::string_view activation_refused = "The application view could not accept the activation.";
inline constexpr std::string_view main_not_hidden = "The main window cannot be hidden by this command.";
inline constexpr std::string_view quitting_panel = "Orvel is waiting for its open views to save before quitting.";
inline constexpr std::string_view choose_page = "Choose a Settings page.";
inline constexpr std::string_view main_only_anchor = "Only the main view can describe the Settings button.";
inline constexpr std::string_view window_action = "Choose a supported window action.";
inline constexpr std::string_view quick_entry_only = "Only quick entry has a content-sized window.";
inline constexpr std::string_view zoom_direction = "The zoom direction is invalid.";
inline constexpr std::string_view zoom_refused = "The system WebView could not change its zoom.";
inline constexpr std::string_view needs_owner = "Settings needs an owning application window.";
// Returned by `place` when a bound panel's owner is not in the window list; `needs_owner` refuses
// earlier, before a panel is opened.
inline constexpr std::string_view owner_gone = "The Settings owner is unavailable.";
// `work_area` returns this only after the window's own monitor, the primary one and the first
// listed one have all come up empty.
inline constexpr std::string_view no_monitor = "The current monitor is unavailable.";
// Both `place_panel` and `fit_quick_entry` return this when they must position a window whose
// inner origin cannot be read because it has no GdkWindow.
inline constexpr std::string_view no_source_position = "The source window position is unavailable.";
inline constexpr std::string_view no_quick_position = "The quick-entry position is unavailable.";
inline constexpr std::string_view busy =
    "The native runtime is busy or unavailable. Wait for the current operation, then try again.";
inline constexpr std::string_view view_busy = "The runtime is busy. Reload this view after the current operation.";
inline constexpr std::string_view undeliverable = "Orvel could not deliver a message to its application view.";
inline constexpr std::string_view invalid_command = base::messages::kInvalidCommand;
inline constexpr std::string_view invalid_rect = "The Settings button rectangle is invalid.";
inline constexpr std::string_view invalid_content_height = "The quick-entry content height is invalid.";
// Openings of sentences that end with the system's own error.
inline constexpr std::string_view palette_failed = "Orvel could not position its settings palette: ";
// `print_failure` writes the error straight after this opening, so the closing colon and space
// have to be part of the text.
inline constexpr std::string_view fit_failed = "Orvel could not fit the quick-entry window: ";

}  // namespace orvel::shell::messages

#endif  // ORVEL_SHELL_MESSAGES_H_
