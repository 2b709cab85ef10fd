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
inline constexpr std::string_view kPostgresBackup =
    "On PostgreSQL, back up with pg_dump (for example: pg_dump --format=custom DATABASE > orvel.dump).";
inline constexpr std::string_view kStoredDocument = "A stored document does not read.";
inline constexpr std::string_view kRandomFailed = "The system could not create a random identifier.";

// The command line.
inline constexpr std::string_view kUsage =
    "usage: orvel-server [--data DIR | --database postgresql://...] [--host ADDRESS] [--port N] [--origin URL] [--downloads DIR]\n"
    "                    [--no-sign-up] [--keepalive-ms N] [--threads N] [--tls-cert FILE --tls-key FILE]\n"
    "       orvel-server admin (add EMAIL | list | disable EMAIL | reset EMAIL | backup FILE) [--data DIR | --database URL]\n";
inline constexpr std::string_view kBadFlag = "Unknown or incomplete option: ";
inline constexpr std::string_view kTestControlRefused =
    "--test-control exists only in test builds; this build refuses it.";
inline constexpr std::string_view kCannotListen = "The server cannot listen on ";
inline constexpr std::string_view kTlsFiles = "The TLS certificate or key cannot be used: ";
inline constexpr std::string_view kTlsPair = "--tls-cert and --tls-key go together.";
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

// The website.
inline constexpr std::string_view kSiteName = "Orvel account";
inline constexpr std::string_view kSignInTitle = "Sign in";
inline constexpr std::string_view kSignUpTitle = "Create an account";
inline constexpr std::string_view kEmailLabel = "Email address";
inline constexpr std::string_view kPasswordLabel = "Password";
inline constexpr std::string_view kNewPasswordLabel = "Password (at least 10 characters)";
inline constexpr std::string_view kSignInButton = "Sign in";
inline constexpr std::string_view kSignUpButton = "Create account";
inline constexpr std::string_view kSignOutButton = "Sign out";
inline constexpr std::string_view kSignUpLink = "Create an account";
inline constexpr std::string_view kSignInLink = "Sign in instead";
inline constexpr std::string_view kSignedInAs = "Signed in as ";
inline constexpr std::string_view kSignInFailed = "The email address or password is wrong.";
inline constexpr std::string_view kSignInLimited = "Too many sign-in attempts. Wait 15 minutes, then try again.";
inline constexpr std::string_view kSignUpClosed = "This server does not take new accounts. Ask its operator for one.";
inline constexpr std::string_view kEmailInvalid = "Enter a valid email address.";
inline constexpr std::string_view kEmailTaken = "An account with this email address exists already. Sign in instead.";
inline constexpr std::string_view kFormExpired = "This form has expired. Reload the page, then try again.";
inline constexpr std::string_view kAccountTitle = "Your Orvel account";
inline constexpr std::string_view kHomeText = "Open a link from Orvel to connect a device or accept a shared list.";
inline constexpr std::string_view kConnectTitle = "Connect a device";
inline constexpr std::string_view kConnectCodeLabel = "Code from the connection link";
inline constexpr std::string_view kConnectQuestion = "Connect this device to your account? It can then read and change your lists: ";
inline constexpr std::string_view kConnectButton = "Continue";
inline constexpr std::string_view kApproveButton = "Connect device";
inline constexpr std::string_view kConnected = "The device is connected. You can return to Orvel.";
inline constexpr std::string_view kConnectGone = "This connection link is no longer valid. Start connecting again in Orvel.";
inline constexpr std::string_view kInvitationTitle = "Accept a shared list";
inline constexpr std::string_view kInvitationCodeLabel = "Code from the invitation link";
inline constexpr std::string_view kInvitationQuestion = "Add this shared list to your account? ";
inline constexpr std::string_view kInvitationFrom = " shared it with you.";
inline constexpr std::string_view kAcceptButton = "Add the list";
inline constexpr std::string_view kAccepted = "The list is in your account. Orvel shows it on your devices at their next sync.";
inline constexpr std::string_view kInvitationUnknown = "This invitation link is not valid. Ask for a new one.";
inline constexpr std::string_view kInvitationGone = "This invitation has expired or its list was deleted. Ask for a new one.";
inline constexpr std::string_view kInvitationTaken = "This invitation was accepted by another account, or it is your own list.";
inline constexpr std::string_view kAuthorizeTitle = "Connect an assistant";
inline constexpr std::string_view kAuthorizeSignIn = "Sign in to connect an assistant to your Orvel account.";
inline constexpr std::string_view kAssistantAbilities =
    "If you allow it, this assistant can read your lists and their tasks, including shared lists and lists you add "
    "later, add tasks, and complete, reopen, rename, reschedule, pin, delete and add notes to tasks. It cannot share "
    "lists, invite anyone or change who has access to them.";
inline constexpr std::string_view kAuthorizeInApp =
    "Orvel opens on this computer and asks whether to allow this assistant. If it does not open, use this link:";
inline constexpr std::string_view kOpenOrvel = "Open Orvel";
inline constexpr std::string_view kAssistantTitle = "Finish connecting an assistant";
inline constexpr std::string_view kAssistantCodeLabel = "Code from the assistant link";
inline constexpr std::string_view kAssistantQuestion = "Go back to this assistant to finish: ";
inline constexpr std::string_view kAssistantReturnsTo = "It returns to: ";
inline constexpr std::string_view kReturnButton = "Return to the assistant";
inline constexpr std::string_view kPairTitle = "Pair a device";
inline constexpr std::string_view kPairText =
    "Open Orvel on the new device, choose to connect with a pairing code, and enter this code:";
inline constexpr std::string_view kNoScript = "Paste the code that follows the = sign in your link.";
inline constexpr std::string_view kNotFoundTitle = "Page not found";
inline constexpr std::string_view kNotFoundText = "There is nothing at this address.";

}  // namespace orvel::server::msg

#endif  // ORVEL_SERVER_MESSAGES_H_
