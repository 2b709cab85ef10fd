// The atomic private write for the desktop program's own files (queue files,
// the saved interface language): a temporary file in the target's folder
// whose name never carries the target's extension, written with mode 0600,
// flushed, renamed over the target, and the folder flushed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvel::desktop {

// Nothing, or a sentence ending in the system's error text.
std::expected<void, std::string> write_private(const std::filesystem::path& target, std::string_view bytes);

}  // namespace orvel::desktop
