// The sentences of the assistant endpoint and its authorisation. They reach
// the assistant program (and through it the person); the account website
// shows the few refusals it meets in its own languages.
#ifndef ORVEL_ASSISTANT_MESSAGES_H_
#define ORVEL_ASSISTANT_MESSAGES_H_

#include <string_view>

namespace orvel::assistant::messages {

// ---- JSON-RPC ----
inline constexpr std::string_view kNotJson = "The message is not valid JSON.";
// JSON-RPC 2.0 itself allows an array of calls in one body; this sentence is for refusing that
// form.
inline constexpr std::string_view kBatch = "Send one message at a time; batches are not supported.";
// Differs from kNotJson: the text parses but has the wrong shape, as {"id":1} does, which lacks
// both jsonrpc and method.
inline constexpr std::string_view kNotMessage = "The message is not a JSON-RPC 2.0 request.";
inline constexpr std::string_view kTooLarge = "The message is too large.";
inline constexpr std::string_view kSlowDown = "Too many requests. Wait a minute and try again.";

// ---- The session ----
inline constexpr std::string_view kUnknownMethod = "This method is not supported.";
inline constexpr std::string_view kParamsNotObject = "The parameters must be an object.";
inline constexpr std::string_view kInitializeFirst = "Initialize the session first.";
inline constexpr std::string_view kAlreadyInitialized = "This session is already initialized.";
// The version is the protocolVersion parameter of initialize, such as "2025-06-18".
inline constexpr std::string_view kNoVersion = "Name the protocol version to use.";
inline constexpr std::string_view kUnknownTool = "There is no tool of this name.";
inline constexpr std::string_view kBadCursor = "The page cursor is invalid.";

// ---- Tool arguments ----
inline constexpr std::string_view kArgumentsNotObject = "The tool arguments must be an object.";
inline constexpr std::string_view kUnknownArgument = "The tool does not take this argument.";
inline constexpr std::string_view kMissingArgument = "A required tool argument is missing.";
// Names the tool that supplies valid ids, so that an assistant can correct its own call. A renamed
// tool needs the new name here and in kBadTaskId.
inline constexpr std::string_view kBadListId = "The list id must be a list id from list_lists.";
inline constexpr std::string_view kBadTaskId = "The task id must be a task id from list_tasks or search_tasks.";
inline constexpr std::string_view kBadText = "The text argument must be a string.";
// The four filter values are spelled out as the caller must write them. A new or renamed filter
// has to be changed here and in kListTasksDoc, which describes the same four in words.
inline constexpr std::string_view kBadFilter = "The filter must be open, completed, due_today or overdue.";
inline constexpr std::string_view kBadPinned = "The pinned argument must be true or false.";

// ---- Tool results ----
inline constexpr std::string_view kTooManyLists = "This account holds more than 32 lists.";
// For an id that matches no list, whereas kBadListId speaks of an argument that is not a list id
// at all. kNoSuchTask and kBadTaskId differ in the same way.
inline constexpr std::string_view kNoSuchList = "There is no list with this id.";
inline constexpr std::string_view kNoSuchTask = "There is no task with this id in this list.";
// Tells the caller that repeating the same call can succeed, unlike the refusals of a wrong
// argument, which need a changed call.
inline constexpr std::string_view kBusy = "The list kept changing on other devices. Try again.";
inline constexpr std::string_view kEmptyQuery = "Enter a word to search for.";
inline constexpr std::string_view kQueryTooLong = "The search is too long.";
inline constexpr std::string_view kEmptyNote = "Enter the text to add to the notes.";

// ---- Tool descriptions ----
inline constexpr std::string_view kListListsDoc = "Lists the person's task lists with their ids and open task counts.";
inline constexpr std::string_view kListTasksDoc =
    "Lists the tasks of one list: open, completed, due today or overdue. Times are in the task's time zone.";
inline constexpr std::string_view kSearchDoc =
    "Finds the tasks whose title or notes hold every word of the query, in every list or in one.";
inline constexpr std::string_view kAddTaskDoc =
    "Adds a task from one quick-entry line, such as \"Buy milk tomorrow at 9am\" or \"Call Sam every friday\".";
inline constexpr std::string_view kCompleteDoc = "Marks a task as done.";
inline constexpr std::string_view kReopenDoc = "Marks a done task as open again.";
inline constexpr std::string_view kRenameDoc = "Gives a task a new title.";
// The examples show both relative and absolute times. An assistant may copy their form, so each
// should remain something quick entry can read.
inline constexpr std::string_view kRescheduleDoc =
    "Moves a task to a new due time, written as in quick entry: \"tomorrow at 5pm\", \"friday\", \"2027-01-04 09:00\".";
inline constexpr std::string_view kPinDoc = "Pins a task to the top of its list, or unpins it.";
inline constexpr std::string_view kDeleteDoc = "Deletes a task.";
inline constexpr std::string_view kAddNoteDoc = "Adds a paragraph to the end of a task's notes.";

// ---- Authorisation ----
inline constexpr std::string_view kBadRegistration = "The client registration is invalid.";
// The range of one to eight is part of the text and must be kept in step with the check that uses
// it.
inline constexpr std::string_view kBadRedirectUris =
    "Register one to eight redirect URIs, each on one callback origin.";
// About the list of grants in a client registration. kBadGrantType, one letter shorter, is about
// the single grant type of a request.
inline constexpr std::string_view kBadGrantTypes = "Only the authorization_code and refresh_token grants are offered.";
// A public client cannot keep a secret, which is why kNeedPkce asks for a code challenge instead.
inline constexpr std::string_view kBadAuthMethod = "Public clients only: the token endpoint takes no client secret.";
inline constexpr std::string_view kUnknownClient = "This client is not registered.";
inline constexpr std::string_view kRedirectMismatch = "The redirect URI is not one this client registered.";
inline constexpr std::string_view kBadResponseType = "Only the code response type is offered.";
// With S256 the challenge is the base64url form of the SHA-256 hash of the verifier. The client
// sends the challenge first and the verifier with the code, where kPkceMismatch applies.
inline constexpr std::string_view kNeedPkce = "A PKCE code challenge with the S256 method is required.";
inline constexpr std::string_view kBadScope = "Only the lists:manage scope is offered.";
// The state is the client's own value, which OAuth returns to it unchanged, so its length is the
// only thing this text complains about.
inline constexpr std::string_view kBadState = "The state is too long.";
inline constexpr std::string_view kBadResource = "The resource is not this server's assistant endpoint.";
inline constexpr std::string_view kRequestGone = "This assistant approval request is invalid or has expired.";
inline constexpr std::string_view kRequestDecided = "This assistant approval request was already answered.";
inline constexpr std::string_view kRequestDenied = "The person did not allow this assistant.";
inline constexpr std::string_view kOtherAccount =
    "This assistant was allowed for another account. Sign in with that account to finish.";
// The approval request has four outcomes short of success: still waiting here, refused in
// kRequestDenied, already answered in kRequestDecided, and invalid or expired in kRequestGone.
// Only the waiting one can still change by asking again later.
inline constexpr std::string_view kRequestPending = "The person has not answered this assistant request yet.";
// One sentence covers codes and refresh tokens, whether invalid, expired or used, so the client
// cannot tell from it which case it met.
inline constexpr std::string_view kBadGrant = "The authorization code or refresh token is invalid, expired or already used.";
inline constexpr std::string_view kPkceMismatch = "The code verifier does not match the code challenge.";
inline constexpr std::string_view kBadGrantType = "This grant type is not supported.";
inline constexpr std::string_view kMissingParameter = "A required parameter is missing.";
// A failure of the server and not of the request, so the same request may be sent again unchanged.
inline constexpr std::string_view kNoRandom = "The server could not create a secret. Try again.";
inline constexpr std::string_view kNoIntegration = "There is no assistant connection with this id.";

}  // namespace orvel::assistant::messages

#endif  // ORVEL_ASSISTANT_MESSAGES_H_
