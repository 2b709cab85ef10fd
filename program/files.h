// `--export FILE` and `--import FILE`: the workspace's lists written to a
// file, or a file's tasks brought in, in this process through the client
// runtime's workspace transaction, as a headless entry is saved.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "program/startup.h"
#include "base/fail.h"

namespace orvel::desktop {

// Answers the lines to print: what was exported, or the import's preview
// and how many tasks it added. An import is all or nothing.
Result<std::string> transfer_file(const std::filesystem::path& workspace,
                                                      const FileTransfer& request);

}  // namespace orvel::desktop
