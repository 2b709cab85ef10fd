#include "shortcut/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "records/json.h"
#include "shortcut/messages.h"
#include "workspace/state.h"

namespace orvel::shortcuts {
namespace {

struct Bytes {
  std::string bytes;
  int error = 0;  // errno when reading failed
};

// The whole file, at most `limit` + 1 bytes so an oversized file shows.
Bytes read_file(const std::filesystem::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, errno};
  Bytes out;
  char buffer[4096];
  while (out.bytes.size() <= limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      break;
    }
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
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
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<Chord>{};
    return fail(messages::preference_unavailable);
  }
  if (info.st_size > static_cast<off_t>(kMaxPreferenceBytes)) return fail(messages::preference_too_large);
  Bytes file = read_file(path, kMaxPreferenceBytes);
  if (file.error) return fail(messages::preference_unreadable);
  // It grew after the size was checked.
  if (file.bytes.size() > kMaxPreferenceBytes) return fail(messages::preference_too_large);
  auto text = read_preference(file.bytes);
  if (!text) return pass(text);
  if (!*text) return std::optional<Chord>{};
  auto chord = Chord::parse(**text);
  if (!chord) return pass(chord);
  return std::optional<Chord>{std::move(*chord)};
}

Result<void> save(const std::filesystem::path& path, const std::optional<Chord>& chord) {
  std::string bytes = encode_preference(chord);
  if (bytes.size() > kMaxPreferenceBytes) return fail(messages::preference_encoding);

  // Any size: only equality with what is there later matters.
  constexpr std::size_t unlimited = std::size_t(1) << 30;
  Bytes previous = read_file(path, unlimited);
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
    Bytes now = read_file(path, unlimited);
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
