// The sentences of the base library, and of its private-file layer (`state::`):
// the atomic private write, private folders and the workspace lock.
#ifndef ORVEL_BASE_MESSAGES_H_
#define ORVEL_BASE_MESSAGES_H_

#include <string_view>

namespace orvel::base::messages {

inline constexpr std::string_view kInvalidCommand = "The app sent an invalid command.";
inline constexpr std::string_view kNoIdentity = "The system could not create a private identity.";

}  // namespace orvel::base::messages

namespace orvel::state::messages {

// The atomic private write: "{lead}{kind}: {system error} at path "{file}"".
inline constexpr std::string_view kFolderError = "Could not create the data folder: ";
inline constexpr std::string_view kCreateError = "Could not create a save file for ";
inline constexpr std::string_view kWriteError = "Could not save ";
inline constexpr std::string_view kRenameError = "Could not replace ";
inline constexpr std::string_view kFlushError = "Could not flush the data folder: ";
inline constexpr std::string_view kShortWrite = "failed to write whole buffer";
inline constexpr std::string_view kTooManyTemps = "too many temporary files exist";
// The kinds of file a save names; callers above name their own.
inline constexpr std::string_view kAnyFile = "the file";
inline constexpr std::string_view kWorkspaceFile = "the workspace";

// Private folders.
inline constexpr std::string_view kDirectoryCreate = "The private application directory could not be created.";
inline constexpr std::string_view kDirectoryUnavailable = "The application directory is unavailable.";
inline constexpr std::string_view kDirectoryLink = "The application directory must be a real directory, not a link.";
inline constexpr std::string_view kDirectoryOwner =
    "Use an application data directory owned by this account, without group or public write access.";

// The workspace lock.
inline constexpr std::string_view kLockOpenError = "The workspace lock could not be opened.";
inline constexpr std::string_view kLockUnsafe =
    "The workspace lock is a link or not a regular file. It has not been opened.";
inline constexpr std::string_view kLockError = "The workspace could not be locked.";
inline constexpr std::string_view kLockBusy =
    "Another Orvel process is using the workspace. Try again when it has finished.";
inline constexpr std::string_view kReadOnly =
    "The workspace folder is read-only. Orvel needs to write there to keep the workspace.";

}  // namespace orvel::state::messages

#endif  // ORVEL_BASE_MESSAGES_H_
