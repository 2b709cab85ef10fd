#include "shortcut/internal/preferences.h"

#include <cerrno>
#include <cstring>

#include "records/json.h"
#include "shortcut/messages.h"
#include "base/state.h"
#include "base/fail.h"

namespace orvel::shortcuts {
namespace {

struct Bytes {
  std::string bytes;
  int error = 0;  // errno when reading failed
};

// The file as every file of the program is read: without blocking, so a
// FIFO in its place cannot stall start-up, and only when it is a regular
// file.
Bytes read_file(const std::filesystem::path& path, std::size_t limit, state::Links links) {
  auto read = state::read_regular(path.native(), limit, links);
  if (read) return {std::move(*read), 0};
  switch (read.error().fault) {
    case state::ReadFault::missing: return {{}, ENOENT};
    case state::ReadFault::not_regular: return {{}, EINVAL};
    case state::ReadFault::too_large: return {{}, EFBIG};
    case state::ReadFault::unavailable:
    case state::ReadFault::unreadable: break;
  }
  return {{}, read.error().system_error ? read.error().system_error : EIO};
}

}  // namespace

std::filesystem::path preference_path(const std::filesystem::path& workspace) {
  std::filesystem::path path = workspace;
  path.replace_extension("quick-add.json");
  return path;
}

Result<std::optional<std::string>> read_preference(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return fail(messages::preference_invalid);
  std::optional<std::string> shortcut;
  for (const auto& [key, value] : parsed->items()) {
    if (key != "shortcut") return fail(messages::preference_invalid);
    if (value.is_string()) shortcut = value.get<std::string>();
    else if (!value.is_null()) return fail(messages::preference_invalid);
  }
  return shortcut;
}

std::string encode_preference(const std::optional<Chord>& chord) {
  if (!chord) return std::string(kPreferenceOff);
  return R"({"shortcut":)" + json::quote(chord->canonical) + "}";
}

Result<std::optional<Chord>> load(const std::filesystem::path& path) {
  auto read = state::read_regular(path.native(), kMaxPreferenceBytes, state::Links::refuse);
  if (!read) {
    switch (read.error().fault) {
      case state::ReadFault::missing: return std::optional<Chord>{};
      case state::ReadFault::too_large: return fail(messages::preference_too_large);
      case state::ReadFault::unavailable: return fail(messages::preference_unavailable);
      // A folder, a FIFO, a device or a link: nothing to read a choice from.
      case state::ReadFault::not_regular:
      case state::ReadFault::unreadable: break;
    }
    return fail(messages::preference_unreadable);
  }
  auto text = read_preference(*read);
  if (!text) return pass(std::move(text));
  if (!*text) return std::optional<Chord>{};
  auto chord = Chord::parse(**text);
  if (!chord) return pass(std::move(chord));
  return std::optional<Chord>{std::move(*chord)};
}

Result<void> save(const std::filesystem::path& path, const std::optional<Chord>& chord) {
  std::string bytes = encode_preference(chord);
  if (bytes.size() > kMaxPreferenceBytes) return fail(messages::preference_encoding);

  // Any size: only equality with what is there later matters.
  constexpr std::size_t unlimited = std::size_t(1) << 30;
  // A link is followed, as the write follows it.
  Bytes previous = read_file(path, unlimited, state::Links::follow);
  bool missing = previous.error == ENOENT;
  if (previous.error && !missing)
    return fail(std::string(messages::previous_unreadable) + std::strerror(previous.error));
  if (missing) previous.bytes = std::string(kPreferenceOff);

  auto written = state::write_private(path.native(), bytes, messages::preference_file_kind);
  if (written) return {};
  std::string first = std::move(written.error());

  // The file is back as it was exactly when it reads back as before.
  // A missing file may also read back as the "off" record it was restored to.
  auto unchanged = [&](bool restored_off) {
    Bytes now = read_file(path, unlimited, state::Links::follow);
    if (missing && now.error == ENOENT) return true;
    return (!missing || restored_off) && !now.error && now.bytes == previous.bytes;
  };
  if (unchanged(false)) return fail(first);
  auto restored = state::write_private(path.native(), previous.bytes, messages::preference_file_kind);
  if (restored) return fail(first);
  if (unchanged(true)) return fail(first);
  return fail(first + std::string(messages::restore_failed) + restored.error());
}

}  // namespace orvel::shortcuts
