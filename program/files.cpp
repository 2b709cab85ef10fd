/*
 * Moves lists between the workspace and an outside file, one direction per call. The workspace's
 * lists are read or changed only inside a runtime transaction, and the outside file is read or
 * written only outside it. An export collects its bytes and counts in the transaction and writes
 * the file afterwards. An import reads and parses the whole file first, so one that cannot be
 * parsed fails before the transaction starts.
 */
#include "program/files.h"

#include <ctime>
#include <fstream>
#include <iterator>

#include "base/fail.h"
#include "base/system_zone.h"
#include "runtime/hub.h"
#include "runtime/runtime.h"
#include "transfer/messages.h"
#include "transfer/transfer.h"
#include "base/state.h"

namespace orvel::desktop {
namespace {

namespace fs = std::filesystem;

// Replaced whole, so a reader never sees half an export; private, since it
// holds the person's tasks.
Result<void> write_whole(const fs::path& file, const std::string& bytes) {
  // Into a folder that exists: a mistyped path makes no folders.
  std::error_code error;
  // A bare name such as `backup` has an empty parent path, which would not pass as a folder, so
  // the current folder stands in for it.
  fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if (!fs::is_directory(folder, error)) return fail(transfer::messages::kCannotWrite);
  if (!state::write_private(file.string(), bytes)) return fail(transfer::messages::kCannotWrite);
  return {};
}

Result<std::string> read_whole(const fs::path& file) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  if (error) return fail(transfer::messages::kCannotRead);
  // Refused before a byte is read.
  if (size > transfer::kMaxImportBytes) return fail(transfer::messages::kTooLarge);
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(transfer::messages::kCannotRead);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(size));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::size_t>(in.gcount()) != bytes.size()) return fail(transfer::messages::kCannotRead);
  // The size was taken before the file was opened: one that shrank since fails the count above,
  // and one that grew still has a byte here and is refused, not cut short.
  if (in.peek() != std::ifstream::traits_type::eof()) return fail(transfer::messages::kTooLarge);
  return bytes;
}

struct Exported {
  std::string bytes;
  std::size_t lists = 0;
  std::size_t tasks = 0;
};

}  // namespace

Result<std::string> transfer_file(const fs::path& workspace, const FileTransfer& request) {
  auto path = runtime::resolve(workspace);
  if (!path) return pass(std::move(path));
  // One clock reading serves parsing, transaction and applying, so they agree on the moment even
  // if a second passes between them.
  const std::int64_t now = std::time(nullptr);
  if (request.direction == FileTransfer::Direction::out) {
    auto format = transfer::format_of(request.file);
    if (!format) return pass(std::move(format));
    auto out = runtime::transaction(*path, now, [&](workspace::Workspace& w) -> Result<Exported> {
      auto bytes = transfer::export_lists(w, *format);
      if (!bytes) return pass(std::move(bytes));
      Exported e{std::move(*bytes), w.lists.size(), 0};
      for (const auto& list : w.lists) {
        auto tasks = list.tasks();
        if (!tasks) return pass(std::move(tasks));
        // The star unwraps the result and the arrow reaches the tasks behind it; lists of 3 and 4
        // tasks add up to 7.
        e.tasks += (*tasks)->size();
      }
      return e;
    });
    if (!out) return pass(std::move(out));
    if (auto written = write_whole(request.file, out->bytes); !written) return pass(written);
    return transfer::fill(transfer::messages::kExported, {transfer::count_text(out->tasks),
                                                          transfer::count_text(out->lists), request.file.string()}) +
           "\n";
  }
  auto bytes = read_whole(request.file);
  if (!bytes) return pass(std::move(bytes));
  auto incoming = transfer::read_file(*bytes, now, workspace::system_zone());
  if (!incoming) return pass(std::move(incoming));
  auto applied = runtime::transaction(*path, now, [&](workspace::Workspace& w) {
    return transfer::apply(w, *incoming, now);
  });
  if (!applied) return pass(std::move(applied));
  return transfer::describe(*applied, incoming->format) +
         transfer::fill(transfer::messages::kImported, {transfer::count_text(applied->tasks)}) + "\n";
}

}  // namespace orvel::desktop
