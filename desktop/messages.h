// Every sentence the desktop program's start-up, instance and link layers can
// answer, in one place. Each is shown to the person as it is.
#pragma once

#include <string_view>

namespace orvel::desktop::messages {

// Command line.
inline constexpr std::string_view usage = "Use orvel-desktop [--add TEXT | --quick-add | --url URL].";
inline constexpr std::string_view argument_encoding = "Command-line arguments must be valid UTF-8.";
inline constexpr std::string_view failure_prefix = "Orvel: ";
inline constexpr std::string_view no_window = "This build of Orvel has no application window yet.";

// Links and activations.
inline constexpr std::string_view link_refused = "Open the link from Orvel, or ask the sender to send it again.";
inline constexpr std::string_view link_invalid = "The link is invalid.";
inline constexpr std::string_view link_outside =
    "Only HTTPS links and the fixed local development server can be opened outside Orvel.";
inline constexpr std::string_view task_text =
    "Enter task text of at most 16,384 bytes, without control characters.";
inline constexpr std::string_view list_id = "The list identifier is invalid.";
inline constexpr std::string_view invitation = "The invitation address is invalid.";
inline constexpr std::string_view notification_list = "The notification list identifier is invalid.";
inline constexpr std::string_view notification_task = "The notification task identifier is invalid.";

// Workspace path and private folders.
inline constexpr std::string_view current_directory = "The current directory is unavailable.";
inline constexpr std::string_view data_directory = "The application data directory is unavailable.";
// (The private folder sentences are the state layer's.)

// Single-instance claim.
inline constexpr std::string_view parent_directory = "The workspace path needs a parent directory.";
inline constexpr std::string_view lock_unavailable = "The application lock is unavailable.";
inline constexpr std::string_view lock_failed = "The application lock could not be acquired.";

// Activation queue.
inline constexpr std::string_view queue_unavailable = "The activation queue is unavailable.";
inline constexpr std::string_view queue_full =
    "The task-entry queue is full. Open Orvel to process its pending entries.";
inline constexpr std::string_view queue_file_kind = "a task-entry file";
inline constexpr std::string_view activation_encoding = "The activation could not be encoded.";
inline constexpr std::string_view queue_unreadable = "The task-entry queue could not be read.";
inline constexpr std::string_view queue_file_unreadable = "A task-entry file could not be read.";
inline constexpr std::string_view queue_file_unavailable = "A task-entry file is unavailable.";
inline constexpr std::string_view queue_unsafe =
    "The task-entry queue contains an unsafe file. It has not been opened.";
inline constexpr std::string_view queue_file_large = "A task-entry file is too large. It has been kept for recovery.";
inline constexpr std::string_view queue_file_invalid = "A task-entry file is invalid. It has been kept for recovery.";
// "{sentence} It was moved to {path}."
inline constexpr std::string_view set_aside_to = " It was moved to ";
inline constexpr std::string_view set_aside_failed = "A refused task-entry file could not be moved out of the queue.";


// Interface language.
inline constexpr std::string_view invalid_command = "The app sent an invalid command.";
inline constexpr std::string_view preferences_unavailable = "Desktop preferences are unavailable.";
inline constexpr std::string_view language_file_kind = "the interface language";

}  // namespace orvel::desktop::messages
