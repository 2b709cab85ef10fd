// Sentences the server shows its operator (on standard error and from the
// admin commands) and the people on its website.
#ifndef ORVEL_SERVER_MESSAGES_H_
#define ORVEL_SERVER_MESSAGES_H_

#include <string_view>

namespace orvel::server::msg {

// Storage.
inline constexpr std::string_view kDataFolder = "The data folder cannot be created or made private: ";
inline constexpr std::string_view kDatabaseOpen = "The database cannot be opened: ";
inline constexpr std::string_view kDatabaseFailed = "The database refused a statement: ";
inline constexpr std::string_view kDatabaseNewer = "The database was written by a newer orvel-server; it was left unchanged.";
inline constexpr std::string_view kBackupFailed = "The backup could not be written: ";
inline constexpr std::string_view kStoredDocument = "A stored document does not read.";
inline constexpr std::string_view kRandomFailed = "The system could not create a random identifier.";

// The command line.
inline constexpr std::string_view kUsage =
    "usage: orvel-server [--data DIR] [--host ADDRESS] [--port N] [--origin URL] [--downloads DIR]\n"
    "                    [--no-sign-up] [--keepalive-ms N] [--threads N]\n"
    "       orvel-server admin (add EMAIL | list | disable EMAIL | reset EMAIL | backup FILE) [--data DIR]\n";
inline constexpr std::string_view kBadFlag = "Unknown or incomplete option: ";
inline constexpr std::string_view kTestControlRefused =
    "--test-control exists only in test builds; this build refuses it.";
inline constexpr std::string_view kCannotListen = "The server cannot listen on ";
inline constexpr std::string_view kListening = "orvel-server listening on ";

// Admin.
inline constexpr std::string_view kNoSuchAccount = "No account has that email address.";
inline constexpr std::string_view kAccountExists = "An account with that email address exists already.";
inline constexpr std::string_view kPasswordPrompt = "Password (at least 10 characters): ";
inline constexpr std::string_view kPasswordShort = "The password must be at least 10 characters long.";
inline constexpr std::string_view kPasswordHashFailed = "The password could not be hashed.";
inline constexpr std::string_view kAccountAdded = "Account added: ";
inline constexpr std::string_view kAccountDisabled = "Account disabled; its devices are signed out: ";
inline constexpr std::string_view kAccountReset = "Password changed; the account's sign-in sessions ended: ";
inline constexpr std::string_view kBackupWritten = "Backup written: ";

}  // namespace orvel::server::msg

#endif  // ORVEL_SERVER_MESSAGES_H_
