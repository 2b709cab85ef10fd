/*
 * Chooses one row of the catalogue as the interface language and remembers the choice. initialise
 * takes the first candidate from the environment or the saved file, lets match turn it into a row
 * and stores the index in CURRENT. select takes exact tags, updates the saved file first and
 * CURRENT last. initialise also changes the process environment, which is why it must run before
 * other threads exist.
 */
#include "desktop/locale.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "base/utf8.h"
#include "desktop/instance.h"
#include "desktop/messages.h"
#include "records/text.h"
#include "records/unicode.h"
#include "base/state.h"
#include "base/fail.h"

namespace orvel::locale {
namespace {

namespace messages = desktop::messages;
using crdt::valid_utf8;

constexpr std::string_view saved_extension = "locale";
constexpr std::size_t max_saved_bytes = 32;

std::optional<std::size_t> canonical(std::string_view tag) {
  for (std::size_t i = 0; i < CATALOGUES.size(); ++i)
    if (CATALOGUES[i].tag == tag) return i;
  return std::nullopt;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::atomic<std::size_t> CURRENT{0};

// A blank value counts as unset, so an empty LC_ALL lets LANG decide.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string_view text(value);
  if (!valid_utf8(text) || unicode::trim(text).empty()) return std::nullopt;
  return std::string(text);
}

std::size_t match(std::string_view candidate) {
  candidate = unicode::trim(candidate);
  std::string_view primary = candidate.substr(0, candidate.find_first_of("-_.@"));
  // Only two-letter codes are in the catalogue. "no_NO.UTF-8" is cut to "no" and becomes "nb",
  // while "pt_BR" finds no row and gives 0.
  if (primary.size() != 2) return 0;
  std::string folded{ascii_lower(primary[0]), ascii_lower(primary[1])};
  if (folded == "no") folded = "nb";
  for (std::size_t i = 0; i < CATALOGUES.size(); ++i)
    if (CATALOGUES[i].subtag == folded) return i;
  return 0;
}

void initialise(const std::optional<std::filesystem::path>& workspace) {
  std::optional<std::string> candidate = environment("ORVEL_LOCALE");
  if (!candidate && workspace) candidate = cached(*workspace);
  if (!candidate) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      auto value = environment(name);
      if (!value) continue;
      std::string_view text = unicode::trim(*value);
      // Cut at the dot first, so that "C.UTF-8" is recognised as "C".
      text = text.substr(0, text.find('.'));
      if (text == "C" || text == "POSIX") break;  // English, whatever follows
      candidate = std::string(text);
      // The first usable variable decides even if its language is unsupported: LC_ALL=pt_PT with
      // LANG=fr_FR gives English.
      break;
    }
  }
  const std::size_t index = candidate ? match(*candidate) : 0;
  CURRENT.store(index);
  ::setenv("ORVEL_LOCALE", std::string(CATALOGUES[index].tag).c_str(), 1);
}

std::optional<std::string> cached(const std::filesystem::path& workspace) {
  const auto file = instance::sibling(workspace, saved_extension);
  auto read = state::read_regular(file.string(), max_saved_bytes);
  if (!read) return std::nullopt;
  std::string bytes = std::move(*read);
  // The bytes must be a tag and nothing else; a trailing line break already makes the file count
  // as no choice.
  if (!valid_utf8(bytes) || !canonical(bytes)) return std::nullopt;
  return bytes;
}

Result<bool> select(const std::filesystem::path& workspace, std::string_view tag,
                                        bool explicit_choice) {
  auto index = canonical(tag);
  if (!index) return std::unexpected(std::string(messages::invalid_command));
  const auto file = instance::sibling(workspace, saved_extension);
  // A folder or a FIFO in its place is no saved choice: as reading does,
  // treat it as absent and leave it alone, saying so.
  struct stat info;
  if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    std::cerr << messages::failure_prefix << messages::language_file_unsafe << '\n';
    std::cerr.flush();
  } else if (explicit_choice) {
    // Writes only when the saved tag differs or is missing.
    if (cached(workspace) != tag) {
      if (auto written = state::write_private(file.string(), tag, messages::language_file_kind); !written) return pass(written);
    }
  } else if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(std::string(messages::preferences_unavailable));
  }
  // Reached only once the file step has not failed, so an error leaves the current language as it
  // was.
  return CURRENT.exchange(*index) != *index;
}

}  // namespace orvel::locale
