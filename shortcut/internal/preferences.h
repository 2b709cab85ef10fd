// The quick-entry shortcut preference beside the workspace file:
// {"shortcut":"Control+Alt+KeyK"} or {"shortcut":null}, at most 4096 bytes,
// always written through the atomic private write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fail.h"
#include "shortcut/chord.h"

namespace orvel::shortcuts {

inline constexpr std::size_t kMaxPreferenceBytes = 4096;
inline constexpr std::string_view kPreferenceOff = R"({"shortcut":null})";

// workspace.json gives workspace.quick-add.json; a name without extension
// gets ".quick-add.json".
std::filesystem::path preference_path(const std::filesystem::path& workspace);

// The saved text of a preference file's bytes (none: no shortcut), or
// `messages::preference_invalid`. The text is not yet parsed as a chord.
Result<std::optional<std::string>> read_preference(std::string_view bytes);

// The compact record for `chord`.
std::string encode_preference(const std::optional<Chord>& chord);

// The saved chord at `path`: a missing file is no shortcut; a file that is
// too large, unreadable, invalid or holding a chord that no longer parses is
// a failure and is left as it is.
Result<std::optional<Chord>> load(const std::filesystem::path& path);

// Writes the choice. When the write fails after touching the file, the
// previous bytes are written back, so file and live shortcut agree.
Result<void> save(const std::filesystem::path& path, const std::optional<Chord>& chord);

}  // namespace orvel::shortcuts
