// Sentences of the client runtime.
#ifndef ORVEL_RUNTIME_MESSAGES_H_
#define ORVEL_RUNTIME_MESSAGES_H_

#include <string_view>

namespace orvel::runtime {

// The entry point.
inline constexpr std::string_view kFolderUnavailable = "The workspace folder is unavailable.";
inline constexpr std::string_view kFolderUnresolved = "The workspace folder could not be resolved.";
inline constexpr std::string_view kNotAFile = "Choose a workspace file, not a directory.";

// The hub.
inline constexpr std::string_view kWatcherFailed = "Cross-process workspace updates could not be watched.";
inline constexpr std::string_view kPathInvalid = "The workspace path is invalid.";
inline constexpr std::string_view kFolderNotWatched = "The workspace folder could not be watched.";
inline constexpr std::string_view kWorkspaceUnavailable =
    "The saved workspace is unavailable. It has not been replaced.";
inline constexpr std::string_view kWaitRange = "The update wait must be between 1 and 25,000 milliseconds.";

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_MESSAGES_H_
