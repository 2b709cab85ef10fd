// One running instance per workspace file, and the activation queue through
// which later starts (and the running instance's own worker) hand it
// activations.
//
// Files beside the workspace file are named after it with their role as the
// extension: "desktop.lock" (the single-instance lock), "entries" (the
// activation queue, one JSON file per activation) and "rejected" (queue files
// that can never be delivered, kept for the person to inspect).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/boundary.h"
#include "base/state.h"
#include "base/fail.h"

namespace orvel::instance {

using std::filesystem::path;

inline constexpr std::size_t max_queue_files = 256;
inline constexpr std::size_t max_pass_files = 32;
// A queue file must be smaller than this.
inline constexpr std::size_t max_queue_file_bytes = 66560;

// The workspace path with its extension replaced by `extension` (or, when
// its name has none, with "." and `extension` appended).
path sibling(const path& workspace, std::string_view extension);

// `ORVEL_CLIENT_FILE` (a relative value joined to the current directory),
// else "orvel/workspace.json" under the per-user data directory
// (`XDG_DATA_HOME` when absolute, else ~/.local/share). Creates nothing.
Result<path> state_path();

// The private folder rule of the state layer: `folder` and its missing
// parents made with mode 0700, then a real directory owned by this user
// without group or other write.
inline Result<void> private_directory(const path& folder) {
  return state::private_directory(folder.string());
}

// Makes every file and folder the process creates from now on private
// (file-creation mask 077), so that the web engine's own storage is too;
// the program's own files are written private anyway. Idempotent.
void keep_new_files_private();
// The mask the process was started with, for the programs it starts on the
// person's behalf (a browser must not inherit the private mask).
unsigned inherited_umask();

// The open single-instance lock file; closing it releases the claim.
using LockFile = state::Lock;

// The lock file when this process becomes the running instance; none when
// another process holds the claim; else a sentence. Never waits. A new claim
// drops the quits already queued: they were meant for an instance that has
// ended, and must not end this one.
Result<std::optional<LockFile>> claim(const path& workspace);

// One queue file's content.
struct Queued {
  std::string id;  // UUID, hyphenated lower case
  boundary::Activation activation;

  // {"id":…,"activation":…}, compact.
  std::string to_json() const;
  bool operator==(const Queued&) const = default;
};

// Reads a queue file's bytes: exactly the keys "id" and "activation" (or the
// array of both), nothing after them but white space. Error texts are not
// meant for the person.
Result<Queued> read_queued(std::string_view bytes);

// Writes one new queue file for `activation` after checking it; refuses
// when the queue already holds 256 files.
Result<void> enqueue(const path& workspace, const boundary::Activation& activation);

// A queue file that passed every check.
struct Pending {
  path file;
  Queued queued;
};

// A queue file that can never pass: unsafe, unreadable, too large, invalid or
// holding an activation that fails its check.
struct Refused {
  path file;
  std::string message;
};

// One read of the queue: up to 32 files in file-name order (the order they
// were written), split into those to deliver and those to set aside.
struct Pass {
  std::vector<Pending> ready;
  std::vector<Refused> refused;
};

// Reads the queue without changing it. A sentence means the queue as a whole
// could not be read this time; nothing is lost and a later pass retries.
Result<Pass> pending(const path& workspace);

// Moves a refused file into the "rejected" folder beside the queue, so that
// the files after it are delivered, and writes "Orvel: " with its sentence
// and new place as one line to `log`. Answers the new path or a sentence
// (the file then stays where it was).
Result<path> set_aside(const path& workspace, const Refused& refused, std::ostream& log);

}  // namespace orvel::instance
