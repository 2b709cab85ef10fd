/*
 * Lets one process own a workspace file and passes activations to it as small JSON files in a
 * folder beside that file. enqueue checks an activation, pairs it with a fresh id and writes it
 * under a name that sorts by time. pending lists the folder, reads the files in name order and
 * splits them into ready and refused, and set_aside moves a refused one out of the way. claim must
 * hold the lock before it drops old quits, since those queued for another live owner still count.
 * Other processes write to the same folder, so reading tolerates files that come and go.
 */
#include "desktop/instance.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/id.h"
#include "desktop/messages.h"
#include "records/json.h"
#include "records/object_reader.h"
#include "base/state.h"

namespace orvel::instance {
namespace {

namespace messages = desktop::messages;

constexpr std::string_view queue_extension = "entries";
constexpr std::string_view rejected_extension = "rejected";
constexpr std::string_view lock_extension = "desktop.lock";
// Carries its own dot, unlike the three above, because it is compared with path::extension() and
// appended as it stands, while sibling adds the dot for the others.
constexpr std::string_view json_extension = ".json";
// A queue file's name starts with the millisecond it was written at, padded
// so that names sort in that order.
constexpr std::size_t stamp_digits = 20;
// The order matters: read_queued's callback takes index 0 as the id and index 1 as the activation,
// and its require call names both by number.
constexpr std::array<std::string_view, 2> queued_fields = {"id", "activation"};
constexpr json::Shape queued_shape{"struct Queued", queued_fields, 2};

// Only the last extension counts: "a.json" passes and "a.json.tmp" does not. A file named just
// ".json" has no extension by the library's rule and is passed over too.
bool is_json_name(const char* name) { return path(name).extension() == json_extension; }

// Closes a directory stream on every way out.
class Directory {
 public:
  // A failed open leaves a null stream and the reason in errno. queue_names reads errno straight
  // after construction, so nothing that could change it may come in between.
  explicit Directory(const path& folder) : dir_(::opendir(folder.c_str())) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory() {
    if (dir_) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Takes HOME when it is an absolute path, otherwise the password entry of the effective user. A
// relative or empty value from either source is ignored.
std::optional<path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return path(home);
  std::array<char, 4096> buffer;
  passwd entry;
  passwd* found = nullptr;
  // The call returns 0 with found still null when the user has no entry, so both are tested.
  // pw_dir points into the local buffer, which is why a path is built from it before returning.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir == '/')
    return path(found->pw_dir);
  return std::nullopt;
}

// Out of file descriptors or memory: the next pass may well succeed.
bool transient(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR; }

// What one queue file holds, or why it can never pass. An empty optional
// means the file has gone since the listing.
struct Read {
  std::optional<std::string> refused;
  std::optional<Queued> queued;
};

// Failure has two levels. An error ends the caller's whole pass and leaves the file for a later
// one, while a filled `refused` condemns this file alone. The limit handed to the reader is 66559,
// as a queue file must be smaller than 66560 bytes.
Result<Read> read_file(const path& file) {
  // A link swapped in after the listing is refused too.
  auto bytes = state::read_regular(file.string(), max_queue_file_bytes - 1, state::Links::refuse);
  if (!bytes) {
    switch (bytes.error().fault) {
      case state::ReadFault::missing: return Read{};
      case state::ReadFault::not_regular: return Read{std::string(messages::queue_unsafe), std::nullopt};
      case state::ReadFault::too_large: return Read{std::string(messages::queue_file_large), std::nullopt};
      case state::ReadFault::unavailable:
      case state::ReadFault::unreadable: break;
    }
    // A shortage in the process or system says nothing about the file, so it must not be refused
    // for it. An error outside transient's list, such as EACCES, does refuse the file.
    if (transient(bytes.error().system_error)) return fail(messages::queue_file_unreadable);
    return Read{std::string(messages::queue_file_unreadable), std::nullopt};
  }
  auto queued = read_queued(*bytes);
  if (!queued) return Read{std::string(messages::queue_file_invalid), std::nullopt};
  // A file can be well formed and still hold an activation that breaks its own rules; the sentence
  // of that check then becomes the reason for refusal.
  if (auto checked = queued->activation.validate(); !checked) return Read{std::move(checked.error()), std::nullopt};
  return Read{std::nullopt, std::move(*queued)};
}

// The queue's file names in the order they were written; none when the
// queue folder does not exist yet.
Result<std::vector<std::string>> queue_names(const path& queue) {
  std::vector<std::string> names;
  {
    Directory dir(queue);
    if (!dir.get()) {
      if (errno == ENOENT) return names;
      return fail(messages::queue_unreadable);
    }
    while (true) {
      // readdir answers null both at the end and on an error, and sets errno only for the error,
      // so errno is cleared before each call to tell the two apart.
      errno = 0;
      dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) return fail(messages::queue_file_unreadable);
        break;
      }
      if (!is_json_name(entry->d_name)) continue;
      names.emplace_back(entry->d_name);
    }
  }
  // A directory is listed in no useful order. Plain text sorting is enough because of the padding:
  // without it "999-" would come after "1000-".
  std::sort(names.begin(), names.end());
  return names;
}

// Wall-clock time, because the stamps of different processes are compared with one another, which
// a steady clock does not promise across restarts.
std::int64_t now_millis() {
  auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return now.time_since_epoch().count();
}

// The millisecond a queue file was named at; none for a name of another form.
std::optional<std::int64_t> queued_at(std::string_view name) {
  // A name needs at least one character after the 20 digits, so that the hyphen test below reads
  // inside it.
  if (name.size() <= stamp_digits) return std::nullopt;
  std::int64_t millis = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), millis);
  // The number must end exactly at the 20th digit: "00000001700000000000-x.json" gives
  // 1700000000000, while a 21st digit, a shorter number or an overflow gives none.
  if (error != std::errc() || end != name.data() + stamp_digits || *end != '-') return std::nullopt;
  return millis;
}

// A quit queued before this process took the lock was meant for an instance
// that has ended since; delivered, it would end this start. One queued by a
// start that found this process holding the lock stays. Best effort: a file
// that cannot be read here is judged by the worker's pass as ever.
void drop_earlier_quits(const path& workspace, std::int64_t claimed_at) {
  const path queue = sibling(workspace, queue_extension);
  auto names = queue_names(queue);
  if (!names) return;
  for (const auto& name : *names) {
    auto at = queued_at(name);
    // A name without a stamp cannot be dated and is kept. A stamp equal to the claim time counts
    // as earlier.
    if (!at || *at > claimed_at) continue;
    const path file = queue / name;
    auto read = read_file(file);
    // Only a quit is removed; other activations queued before the claim are still wanted and wait
    // for the next pass.
    if (read && read->queued && std::holds_alternative<boundary::Quit>(read->queued->activation.value)) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
    }
  }
}

std::string queue_file_name(std::string_view id) {
  std::string millis = std::to_string(now_millis());
  // A 13-digit time gets 7 zeros in front. The min keeps the unsigned subtraction from wrapping
  // round should the number ever be longer than 20 digits.
  std::string name(stamp_digits - std::min(stamp_digits, millis.size()), '0');
  name += millis;
  name += '-';
  // The id keeps two files written in the same millisecond from sharing a name.
  name += id;
  name += json_extension;
  return name;
}

}  // namespace

namespace {

// The mask before `keep_new_files_private`, read once when first asked.
mode_t& started_mask() {
  static mode_t mask = [] {
    // The mask can be read only by setting another, so the strict one stands in until the next
    // call puts the old one back.
    mode_t current = ::umask(0077);
    ::umask(current);
    return current;
  }();
  return mask;
}

}  // namespace

void keep_new_files_private() {
  // Must come before the umask call: it captures the inherited mask while that is still in force.
  // On a repeated call the captured value stays as it was.
  started_mask();
  ::umask(0077);
}

unsigned inherited_umask() { return started_mask(); }

path sibling(const path& workspace, std::string_view extension) {
  std::string name = workspace.filename().string();
  std::size_t dot = name.rfind('.');
  // A leading dot is part of the name, not the start of an extension. With "entries",
  // "workspace.json" becomes "workspace.entries" and ".tasks" becomes ".tasks.entries".
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  name += '.';
  name += extension;
  return workspace.parent_path() / name;
}

Result<path> state_path() {
  if (const char* file = std::getenv("ORVEL_CLIENT_FILE")) {
    path value(file);
    if (value.is_absolute()) return value;
    std::error_code ec;
    path here = std::filesystem::current_path(ec);
    if (ec) return fail(messages::current_directory);
    // A variable that is set but empty yields the current directory with a trailing separator,
    // which claim then refuses for want of a file name.
    return here / value;
  }
  path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && path(xdg).is_absolute()) {
    data = xdg;
  } else if (auto home = home_directory()) {
    data = *home / ".local" / "share";
  } else {
    return fail(messages::data_directory);
  }
  return data / "orvel" / "workspace.json";
}

Result<std::optional<LockFile>> claim(const path& workspace) {
  // A bare "workspace.json" has no parent and "/data/" has no file name; the lock and the queue
  // need both for their own paths.
  if (workspace.parent_path().empty() || !workspace.has_filename()) return fail(messages::parent_directory);
  if (auto r = private_directory(workspace.parent_path()); !r) return pass(std::move(r));
  auto tried = state::try_lock_file(sibling(workspace, lock_extension).string());
  if (tried) {
    // An empty optional means another process holds the lock, and the quits in the queue may be
    // meant for it, so they are left alone.
    if (*tried) drop_earlier_quits(workspace, now_millis());
    return std::move(*tried);
  }
  switch (tried.error()) {
    case state::LockFault::read_only: return fail(state::messages::kReadOnly);
    case state::LockFault::failed: return fail(messages::lock_failed);
    case state::LockFault::unsafe:
    case state::LockFault::unavailable: break;
  }
  return fail(messages::lock_unavailable);
}

std::string Queued::to_json() const {
  json::Writer out;
  out.begin_object().key("id").string(id).key("activation");
  activation.write(out);
  out.end_object();
  return std::move(out).take();
}

Result<Queued> read_queued(std::string_view bytes) {
  return json::read_text(bytes, [](const json::Context& ctx, const json::Value& value) -> Result<Queued> {
    // An Activation needs some value to start from, so Focus stands in until the field is read.
    // The require call below keeps this placeholder from being returned when a key is absent.
    Queued queued{"", boundary::Activation{boundary::Focus{}}};
    std::vector<bool> present;
    auto read = json::read_fields(ctx, value, queued_shape, present,
                                  [&](std::size_t i, const json::Value& v) -> json::FieldResult {
                                    if (i == 0) {
                                      auto text = json::read_string(v);
                                      if (!text) return std::unexpected(json::FieldError(std::move(text.error())));
                                      auto id = sharing::parse_uuid(*text);
                                      if (!id) return std::unexpected(json::FieldError(json::invalid_value(v, "UUID")));
                                      queued.id = std::move(*id);
                                      return {};
                                    }
                                    auto activation = boundary::read_activation(v);
                                    if (!activation) return std::unexpected(json::FieldError(std::move(activation.error())));
                                    queued.activation = std::move(*activation);
                                    return {};
                                  });
    if (!read) return pass(std::move(read));
    if (auto r = json::require(ctx, value, queued_shape, present, {0, 1}); !r) return pass(std::move(r));
    return queued;
  });
}

Result<void> enqueue(const path& workspace, const boundary::Activation& activation) {
  if (auto checked = activation.validate(); !checked) return pass(std::move(checked));
  const path queue = sibling(workspace, queue_extension);
  if (auto r = private_directory(queue); !r) return pass(std::move(r));
  {
    Directory dir(queue);
    if (!dir.get()) return fail(messages::queue_unavailable);
    std::size_t count = 0;
    errno = 0;
    // Stops at the limit, so an overfull folder is not read to its end.
    while (count < max_queue_files) {
      dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno == 0) break;
        errno = 0;  // an entry that cannot be read is not counted
        continue;
      }
      if (is_json_name(entry->d_name)) ++count;
    }
    if (count >= max_queue_files) return fail(messages::queue_full);
  }
  auto id = orvel::workspace::new_id();
  if (!id) return pass(std::move(id));
  Queued queued{std::move(*id), activation};
  std::string content = queued.to_json();
  // The text is read back before it is stored, so an activation that the reader would turn down
  // fails here, in front of its sender, and not later in the queue.
  if (!read_queued(content)) return fail(messages::activation_encoding);
  state::sweep_own_folder(queue.string());
  auto written = state::write_private((queue / queue_file_name(queued.id)).string(), content, messages::queue_file_kind);
  // Once in place the activation is queued; a failure then would have the
  // caller queue it twice.
  if (!written && state::replaced_unflushed(written.error())) return {};
  return written;
}

Result<Pass> pending(const path& workspace) {
  const path queue = sibling(workspace, queue_extension);
  if (auto r = private_directory(queue); !r) return pass(std::move(r));
  auto names = queue_names(queue);
  if (!names) return pass(std::move(names));

  // This local hides the function of the same name, hence the qualified orvel::pass further down.
  Pass pass;
  std::size_t taken = 0;
  for (const auto& name : *names) {
    // Refused files use up places as well as ready ones; what lies beyond the limit waits for
    // another pass.
    if (taken == max_pass_files) break;
    const path file = queue / name;
    struct stat info;
    // lstat looks at the entry itself, so a symbolic link is refused as a link, whatever it points
    // to.
    if (::lstat(file.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return fail(messages::queue_file_unavailable);
    }
    ++taken;
    if (!S_ISREG(info.st_mode)) {
      pass.refused.push_back({file, std::string(messages::queue_unsafe)});
      continue;
    }
    auto read = read_file(file);
    // Gives up the entries gathered so far as well. Nothing has been moved or removed, so a later
    // pass finds them again.
    if (!read) return orvel::pass(std::move(read));
    if (read->refused) pass.refused.push_back({file, std::move(*read->refused)});
    else if (read->queued) pass.ready.push_back({file, std::move(*read->queued)});
    else --taken;  // gone since the listing
  }
  return pass;
}

Result<path> set_aside(const path& workspace, const Refused& refused, std::ostream& log) {
  const path folder = sibling(workspace, rejected_extension);
  if (auto r = private_directory(folder); !r) return pass(std::move(r));
  const std::string name = refused.file.filename().string();
  path target = folder / name;
  // Never replace an earlier refused file of the same name.
  for (int n = 1; ::renameat2(AT_FDCWD, refused.file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0; ++n) {
    // A taken name leads to the next suffix: "x.json", then "x.json.1", up to "x.json.1000".
    // Another error, such as ENOENT for a file already gone, ends the attempt at once.
    if (errno != EEXIST || n > 1000) return fail(messages::set_aside_failed);
    target = folder / (name + "." + std::to_string(n));
  }
  log << messages::failure_prefix << refused.message << messages::set_aside_to << target.string() << ".\n";
  log.flush();
  return target;
}

}  // namespace orvel::instance
