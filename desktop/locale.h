// The interface language of the native side and its few texts: window titles,
// the shortcut's description, notification texts, the clipboard label and
// the help line, in the eight supported languages (the catalogue is in
// desktop/messages.h).
//
// The language is chosen once at start-up, before any other thread exists,
// and afterwards changed only on the main thread by `select`; every reader
// looks the current row up when it needs a text.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/messages.h"
#include "base/fail.h"

namespace orvel::locale {

// Index into CATALOGUES of the current language; 0 (English) until chosen.
extern std::atomic<std::size_t> CURRENT;

inline const Catalogue& current() { return CATALOGUES[CURRENT.load()]; }

// Chooses the language from `ORVEL_LOCALE`, the saved choice beside the
// workspace file, then `LC_ALL`, `LC_MESSAGES`, `LANG` ("C" and "POSIX" mean
// English); anything unsupported means English. Stores it in CURRENT and
// writes its tag into `ORVEL_LOCALE`. Never fails.
void initialise(const std::optional<std::filesystem::path>& workspace);

// The variable's value when set, valid UTF-8 and not blank; untrimmed.
std::optional<std::string> environment(const char* name);

// The index a tag or locale name stands for, by its primary subtag.
std::size_t match(std::string_view candidate);

// The saved canonical tag, when the saved choice holds exactly one.
std::optional<std::string> cached(const std::filesystem::path& workspace);

// Makes `tag` (one of the canonical tags, exactly) the current language:
// saved beside the workspace when the choice is explicit, the saved choice
// removed otherwise. Answers whether the current language changed.
Result<bool> select(const std::filesystem::path& workspace, std::string_view tag,
                                        bool explicit_choice);

}  // namespace orvel::locale
