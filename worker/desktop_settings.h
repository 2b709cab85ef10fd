// The desktop settings file beside the workspace file ("desktop.json" for
// its extension): the reminder switch and receipts, the listening list,
// transcripts kept for a page, the update preferences, whether reminders
// keep the program running and start it at login, and the appearance chosen.
//
// Only the worker thread reads and writes it: once at start-up, and whole
// after every change. A file that cannot be read is never replaced, so the
// person can recover it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/records.h"
#include "desktop/appearance.h"
#include "desktop/events.h"
#include "update/updater.h"
#include "base/fail.h"

namespace orvel::worker {

inline constexpr std::size_t max_settings_bytes = 8 * 1024 * 1024;

// One reminder notification that was started and not yet answered.
struct NotificationReceipt {
  std::string id;  // random UUID, hyphenated lower case
  std::string list_id;
  Reminder reminder;
  bool operator==(const NotificationReceipt&) const = default;
};

// Spoken text kept until its window accepts it.
struct Transcript {
  std::string kind;  // "dictation" or "listening"
  std::string session_id;
  std::optional<std::string> list_id;
  std::optional<std::string> draft_id;
  std::string transcript;
  desktop::Surface surface = desktop::Surface::main;
  bool operator==(const Transcript&) const = default;
};

// Kept by the updater's own rules; the file only stores them.
using UpdatePreferences = updates::Preferences;

struct Settings {
  bool notifications_enabled = false;
  std::vector<NotificationReceipt> notification_outstanding;
  std::optional<std::int64_t> notification_last_presented_at;
  std::optional<std::string> listening_list;
  bool listening_blocked = false;
  std::vector<Transcript> transcripts;
  UpdatePreferences updates;
  // With reminders on: closing the main window leaves the program running,
  // and the program starts at login. Both follow the reminder switch.
  bool keep_running = true;
  bool start_at_login = true;
  // The person was told once that closing leaves the program running.
  bool background_told = false;
  // Settings → Appearance: follow the desktop, or always light or dark.
  desktop::AppearanceChoice appearance = desktop::AppearanceChoice::system;
  bool operator==(const Settings&) const = default;
  bool stays_running() const { return notifications_enabled && keep_running; }
  bool starts_at_login() const { return notifications_enabled && start_at_login; }
};

// The workspace path with its extension replaced by "desktop.json".
std::filesystem::path settings_path(const std::filesystem::path& workspace);

// Reads the record from its text: an object with the eleven keys (each
// optional, none unknown or repeated) or the array of their values in order.
// "updates" holds "automatic_checks", "automatic_downloads", "last_attempt"
// and "highest_verified" (a semantic version or null).
// The error names what is wrong; it is not meant for the person.
Result<Settings> parse_settings(std::string_view text);

// Compact, keys in their fixed order.
std::string encode_settings(const Settings& settings);
void write_transcript(json::Writer& out, const Transcript& transcript);

// The file's record; the defaults when there is no file. Never changes the
// file.
Result<Settings> read_settings(const std::filesystem::path& file);

// Replaces the file with the whole record; nothing is written when its text
// would pass the size limit.
Result<void> save_settings(const std::filesystem::path& file, const Settings& settings);

}  // namespace orvel::worker
