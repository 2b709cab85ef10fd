// Sentences the server shows its operator (on standard error and from the
// admin commands) and the people on its website.
#ifndef ORVEL_SERVER_MESSAGES_H_
#define ORVEL_SERVER_MESSAGES_H_

#include <string_view>

#include "assistant/messages.h"

namespace orvel::server::msg {

// Storage.
inline constexpr std::string_view kDataFolder = "The data folder cannot be created or made private: ";
// A text that ends in a colon and a space is a first half: the detail is appended straight after
// it, as main() does with kBadFlag, so the final space must stay. Texts that end in a full stop
// are shown whole.
inline constexpr std::string_view kDatabaseOpen = "The database cannot be opened: ";
inline constexpr std::string_view kDatabaseFailed = "The database refused a statement: ";
// The last clause is a promise to the operator, so the version has to be compared before any
// statement that changes tables or data. Shown after a partial upgrade, the sentence would be
// untrue.
inline constexpr std::string_view kDatabaseNewer = "The database was written by a newer orvel-server; it was left unchanged.";
inline constexpr std::string_view kBackupFailed = "The backup could not be written: ";
// A complete answer that sends the operator to PostgreSQL's own tool, with no detail to append.
// The custom format in the example is an archive that pg_restore reads, not an SQL script for
// psql. DATABASE is a word for the operator to replace.
inline constexpr std::string_view kPostgresBackup =
    "On PostgreSQL, back up with pg_dump (for example: pg_dump --format=custom DATABASE > orvel.dump).";
// Neither this sentence nor the next one has a place for a value, so the operator is not told here
// which document or which identifier was concerned.
inline constexpr std::string_view kStoredDocument = "A stored document does not read.";
inline constexpr std::string_view kRandomFailed = "The system could not create a random identifier.";

// The command line.
inline constexpr std::string_view kUsage =
    "usage: orvel-server [--data DIR | --database postgresql://...] [--host ADDRESS] [--port N] [--origin URL] [--downloads DIR]\n"
    "                    [--no-sign-up] [--keepalive-ms N] [--threads N] [--tls-cert FILE --tls-key FILE]\n"
    "       orvel-server admin (add EMAIL | list | disable EMAIL | reset EMAIL | backup FILE) [--data DIR | --database URL]\n";
// main() prints this, then the option or the stray word, a newline and kUsage, which brings its
// own final newline. For --port 70000 the first line reads "Unknown or incomplete option: --port":
// it names the option, not the value that was refused.
inline constexpr std::string_view kBadFlag = "Unknown or incomplete option: ";
// Names the option itself, because serve() prints this sentence with nothing in front or behind.
// It appears when ORVEL_SERVER_TEST_CONTROL was not defined at compile time, and the process then
// ends with code 2. kUsage does not list the option.
inline constexpr std::string_view kTestControlRefused =
    "--test-control exists only in test builds; this build refuses it.";
// Ends in a space without a colon, because what is appended completes the sentence. The next text
// ends in a colon, because what is appended there stands apart from it.
inline constexpr std::string_view kCannotListen = "The server cannot listen on ";
inline constexpr std::string_view kTlsFiles = "The TLS certificate or key cannot be used: ";
// For one of the two options given without the other. serve() makes this test before it opens the
// storage, so a refused command has not yet touched the data folder or the database.
inline constexpr std::string_view kTlsPair = "--tls-cert and --tls-key go together.";
// Begins with the program's name because serve() puts none in front here, unlike its error lines.
// Host, colon and port follow: host localhost on port 8080 gives "orvel-server listening on
// localhost:8080".
inline constexpr std::string_view kListening = "orvel-server listening on ";

// Admin.
inline constexpr std::string_view kNoSuchAccount = "No account has that email address.";
// The operator's counterpart of kEmailTaken. That one goes on to tell a visitor to sign in
// instead, which would be no help to someone who is running a command.
inline constexpr std::string_view kAccountExists = "An account with that email address exists already.";
// The 10 is plain text here, in kPasswordShort and in kNewPasswordLabel, and again in
// new_password_label and password_short of every translated table. No constant ties them together,
// so a new minimum length has to be written into each of them as well as into the check itself.
inline constexpr std::string_view kPasswordPrompt = "Password (at least 10 characters): ";
// Has two readers: it stands among the admin texts, and kSiteEnglish also takes it as
// password_short for the website. A new wording has to suit both the operator and a visitor.
inline constexpr std::string_view kPasswordShort = "The password must be at least 10 characters long.";
inline constexpr std::string_view kPasswordHashFailed = "The password could not be hashed.";
inline constexpr std::string_view kAccountAdded = "Account added: ";
// States two effects, so it is true only after the account has been disabled and its devices have
// been signed out. Print it after both steps have succeeded, not between them.
inline constexpr std::string_view kAccountDisabled = "Account disabled; its devices are signed out: ";
// Speaks of sign-in sessions, where kAccountDisabled speaks of devices, so it does not tell the
// operator that connected devices were cut off. Keep that difference when rewording either of
// them.
inline constexpr std::string_view kAccountReset = "Password changed; the account's sign-in sessions ended: ";
inline constexpr std::string_view kBackupWritten = "Backup written: ";

// The website.
inline constexpr std::string_view kSiteName = "Orvel account";
// Equal to kSignInButton in English. Each place on a page still has its own constant, because a
// heading, a button and a link may need different words in another language.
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
// One sentence covers an unknown address and a wrong password, so the answer does not tell the
// visitor which of the two was wrong. The translations keep this "or"; do not split it in one
// language only.
inline constexpr std::string_view kSignInFailed = "The email address or password is wrong.";
// The 15 minutes are typed into the sentence and not worked out from the limit. All seven
// translations repeat the number, so a different waiting time has to be written into eight texts.
inline constexpr std::string_view kSignInLimited = "Too many sign-in attempts. Wait 15 minutes, then try again.";
// Fits a server started with --no-sign-up, which clears sign_up in the service options.
// run_admin() is not handed that option, and "admin add" is the operator's way to create an
// account, hence the advice to ask the operator.
inline constexpr std::string_view kSignUpClosed = "This server does not take new accounts. Ask its operator for one.";
inline constexpr std::string_view kEmailInvalid = "Enter a valid email address.";
inline constexpr std::string_view kEmailTaken = "An account with this email address exists already. Sign in instead.";
inline constexpr std::string_view kFormExpired = "This form has expired. Reload the page, then try again.";
inline constexpr std::string_view kAccountTitle = "Your Orvel account";
inline constexpr std::string_view kHomeText = "Open a link from Orvel to connect a device or accept a shared list.";
inline constexpr std::string_view kConnectTitle = "Connect a device";
inline constexpr std::string_view kConnectCodeLabel = "Code from the connection link";
// This is where the person learns what a connected device may do, so the middle sentence has to be
// changed if devices gain or lose abilities. What identifies the device is appended after the
// final space.
inline constexpr std::string_view kConnectQuestion = "Connect this device to your account? It can then read and change your lists: ";
inline constexpr std::string_view kConnectButton = "Continue";
// Names the act that kConnectQuestion asks about, so the person can see what pressing it does.
// kConnectButton says only "Continue" and by its wording agrees to nothing.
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
// Covers two cases with one sentence: another account was first, or the reader opened an
// invitation to a list of their own. The reader has to work out which applies, so code that shows
// it need not tell them apart.
inline constexpr std::string_view kInvitationTaken = "This invitation was accepted by another account, or it is your own list.";
inline constexpr std::string_view kAuthorizeTitle = "Connect an assistant";
inline constexpr std::string_view kAuthorizeSignIn = "Sign in to connect an assistant to your Orvel account.";
// Adjacent literals are joined with nothing between them, so the space at the end of the first two
// pieces, after "add" and after "share", is what separates the words. When the text is wrapped
// again, each piece but the last must keep its final space.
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

// The website in each of the app's languages: English from the constants
// above, the others beside it. Sentences that carry a value end (or begin)
// with a space where the value joins them.
struct SiteText {
  // A language tag: en, de, es, fr, nb, nl, zh or ar. Browsers and screen readers use it to choose
  // fonts, hyphenation and pronunciation, so it has to name the language that the table's texts
  // are really in. A copied table with the old tag would compile and be read out wrongly.
  std::string_view lang;  // the html element's lang
  // "rtl" in the Arabic table and "ltr" in the other seven. It sets the base direction of the
  // page, and so also the side on which a value joined to a sentence appears.
  std::string_view dir;   // and its dir
  // A whole phrase and not a name plus a word, because the order changes with the language: "Orvel
  // account" in English but "Cuenta de Orvel" in Spanish. The name stays in Latin letters in every
  // table, Chinese and Arabic included.
  std::string_view site_name;
  std::string_view sign_in_title;
  // Kept apart from sign_up_button and sign_up_link because only some languages word them alike.
  // German has "Konto erstellen" for all three, while French has "Créer un compte" as title and
  // link but "Créer le compte" on the button. One shared field would lose the difference.
  std::string_view sign_up_title;
  std::string_view email_label;
  std::string_view password_label;
  // password_label with the minimum length in brackets, for a form in which a password is chosen.
  // Its number has to equal the one in password_short, or the form would promise one rule and the
  // refusal state another.
  std::string_view new_password_label;
  std::string_view sign_in_button;
  std::string_view sign_up_button;
  std::string_view sign_out_button;
  std::string_view sign_up_link;
  // Every language has its own word for "instead" here, so the text makes sense only as the
  // alternative to creating an account. It is no replacement for sign_in_button or sign_in_title
  // elsewhere.
  std::string_view sign_in_link;
  // The account is appended at the end, so a translation has to be worded with the account as its
  // last part. Seven tables end in a space; the Chinese one ends in a full-width colon, which
  // brings its own gap.
  std::string_view signed_in_as;
  std::string_view sign_in_failed;
  std::string_view sign_in_limited;
  std::string_view sign_up_closed;
  std::string_view email_invalid;
  std::string_view email_taken;
  // The English table takes this from kPasswordShort among the admin texts, and the other seven
  // write it out. A change to that constant therefore reaches the admin commands and the English
  // site but none of the translations.
  std::string_view password_short;
  // The advice to reload holds only as long as loading the page again gives the visitor a new,
  // valid form. If that changes, all eight sentences have to change with it.
  std::string_view form_expired;
  std::string_view account_title;
  std::string_view home_text;
  std::string_view connect_title;
  // One of three code labels, with invitation_code_label and assistant_code_label. Each names its
  // own kind of link, so that a person who has received several knows which one to take the code
  // from.
  std::string_view connect_code_label;
  // Holds a question, then what agreeing allows, then the joint for the value. The consequence
  // stands before the value, so it is read before the device. Seven tables end in a colon and a
  // space, the Chinese one in a full-width colon alone.
  std::string_view connect_question;
  std::string_view connect_button;
  // The answer to connect_question. In German and Chinese it equals connect_title, but English has
  // "Connect device" beside "Connect a device" and Spanish drops its article in the same way, so
  // the two fields cannot be merged.
  std::string_view approve_button;
  std::string_view connected;
  // Does not say whether the link expired or was already used, because the remedy is the same: the
  // connection has to be started again in Orvel, not on the website.
  std::string_view connect_gone;
  std::string_view invitation_title;
  std::string_view invitation_code_label;
  // The value is joined after the question. The final space is part of the text in seven tables;
  // in the Chinese one the full-width question mark takes its place.
  std::string_view invitation_question;
  // The one text with its joint in front: a value comes first, as the subject of the sentence, and
  // all eight tables begin with a space. With the value X, English gives "X shared it with you."
  // The pronoun stands for the list and follows its gender in German, Spanish, French and Dutch,
  // so another word for "list" may need another pronoun.
  std::string_view invitation_from;
  std::string_view accept_button;
  std::string_view accepted;
  // Ends like invitation_gone in English, but not everywhere. Here "a new one" means the link,
  // there the invitation: German has "einen neuen" and then "eine neue", Spanish "uno nuevo" and
  // then "una nueva". Copying the ending from one field to the other would break the grammar.
  std::string_view invitation_unknown;
  std::string_view invitation_gone;
  std::string_view invitation_taken;
  std::string_view pair_title;
  // Ends in a colon without a space in every table, unlike the sentences that a value joins
  // directly. Whoever prints the code after it has to set it apart, on a line or in an element of
  // its own.
  std::string_view pair_text;
  // Describes the form of the links: the code is what follows the = sign. If links ever carried
  // another = before the code, or anything after it, this advice would lead people to paste the
  // wrong part, in all eight languages.
  std::string_view no_script;
  std::string_view not_found_title;
  std::string_view not_found_text;
  // An assistant's authorisation and its finish step, and the refusals
  // these pages show of it.
  std::string_view authorize_title;
  std::string_view authorize_sign_in;
  // The text on which a person decides, so each table has to make the same statement: reading,
  // including shared lists and lists added later; adding tasks; seven kinds of change to tasks;
  // and three things the assistant cannot do. When an assistant gains or loses an ability, change
  // all eight, or people will agree to different things depending on their language.
  std::string_view assistant_abilities;
  // Covers both outcomes, because a page cannot tell for certain whether the app opened: Orvel
  // asks the question itself, or the reader uses the link announced at the end. Like pair_text, it
  // ends in a colon without a space, so the link has to be set apart.
  std::string_view authorize_in_app;
  std::string_view open_orvel;
  std::string_view assistant_title;
  std::string_view assistant_code_label;
  // The value after the joint says which assistant is meant, and assistant_returns_to then
  // introduces where it leads. Together they let the person compare both before pressing
  // return_button.
  std::string_view assistant_question;
  // A separate text with its own value, so the destination is shown beside the assistant and not
  // hidden behind the button. The German table words it as a noun phrase, "Weiterleitung zu: ",
  // where the others use a verb.
  std::string_view assistant_returns_to;
  std::string_view return_button;
  // From here to the end of the struct, the English texts come from assistant::messages and not
  // from the constants in this header. A new wording there reaches the English table by itself,
  // while the seven translations have to be changed here by hand.
  std::string_view assistant_unknown_client;
  // In OAuth, an unknown client and a redirect URI that the client did not register are reported
  // to the person on the page. Sending the browser to that URI with an error would use an address
  // that has not been matched to the client.
  std::string_view assistant_redirect_mismatch;
  // Covers an invalid request and an expired one alike. assistant_request_decided is for a request
  // that has already been answered, and assistant_request_pending for one still waiting for its
  // answer; only the last leaves the person something to wait for.
  std::string_view assistant_request_gone;
  std::string_view assistant_request_decided;
  // Unlike the refusals around it, this one has a remedy on the same site: sign in with the
  // account for which the assistant was allowed, then finish. Each translation keeps that second
  // sentence.
  std::string_view assistant_other_account;
  // The one refusal that can pass by itself: once the request has been answered in Orvel, the same
  // step can be tried again. It must not sound final in any language.
  std::string_view assistant_request_pending;
};

// Names the constants instead of repeating their texts, so the two cannot drift apart. C++20
// requires the designators in the order of SiteText's fields. A field left out still compiles and
// becomes an empty view, which a page would show as a blank, so a new field needs a line in all
// eight tables. The views own nothing; they point at literals that last as long as the program,
// and a table must not be given a view of a temporary string.
inline constexpr SiteText kSiteEnglish{
    .lang = "en",
    .dir = "ltr",
    .site_name = kSiteName,
    .sign_in_title = kSignInTitle,
    .sign_up_title = kSignUpTitle,
    .email_label = kEmailLabel,
    .password_label = kPasswordLabel,
    .new_password_label = kNewPasswordLabel,
    .sign_in_button = kSignInButton,
    .sign_up_button = kSignUpButton,
    .sign_out_button = kSignOutButton,
    .sign_up_link = kSignUpLink,
    .sign_in_link = kSignInLink,
    .signed_in_as = kSignedInAs,
    .sign_in_failed = kSignInFailed,
    .sign_in_limited = kSignInLimited,
    .sign_up_closed = kSignUpClosed,
    .email_invalid = kEmailInvalid,
    .email_taken = kEmailTaken,
    .password_short = kPasswordShort,
    .form_expired = kFormExpired,
    .account_title = kAccountTitle,
    .home_text = kHomeText,
    .connect_title = kConnectTitle,
    .connect_code_label = kConnectCodeLabel,
    .connect_question = kConnectQuestion,
    .connect_button = kConnectButton,
    .approve_button = kApproveButton,
    .connected = kConnected,
    .connect_gone = kConnectGone,
    .invitation_title = kInvitationTitle,
    .invitation_code_label = kInvitationCodeLabel,
    .invitation_question = kInvitationQuestion,
    .invitation_from = kInvitationFrom,
    .accept_button = kAcceptButton,
    .accepted = kAccepted,
    .invitation_unknown = kInvitationUnknown,
    .invitation_gone = kInvitationGone,
    .invitation_taken = kInvitationTaken,
    .pair_title = kPairTitle,
    .pair_text = kPairText,
    .no_script = kNoScript,
    .not_found_title = kNotFoundTitle,
    .not_found_text = kNotFoundText,
    .authorize_title = kAuthorizeTitle,
    .authorize_sign_in = kAuthorizeSignIn,
    .assistant_abilities = kAssistantAbilities,
    .authorize_in_app = kAuthorizeInApp,
    .open_orvel = kOpenOrvel,
    .assistant_title = kAssistantTitle,
    .assistant_code_label = kAssistantCodeLabel,
    .assistant_question = kAssistantQuestion,
    .assistant_returns_to = kAssistantReturnsTo,
    .return_button = kReturnButton,
    .assistant_unknown_client = assistant::messages::kUnknownClient,
    .assistant_redirect_mismatch = assistant::messages::kRedirectMismatch,
    .assistant_request_gone = assistant::messages::kRequestGone,
    .assistant_request_decided = assistant::messages::kRequestDecided,
    .assistant_other_account = assistant::messages::kOtherAccount,
    .assistant_request_pending = assistant::messages::kRequestPending,
};

// Addresses the reader as "du" throughout, so new sentences should too. Nouns decide the small
// words: "sie" in invitation_from stands for "Liste", and "seinen Betreiber" in sign_up_closed
// refers back to "Server". Replacing one of those nouns means checking the words that point to it.
inline constexpr SiteText kSiteGerman{
    .lang = "de",
    .dir = "ltr",
    .site_name = "Orvel-Konto",
    .sign_in_title = "Anmelden",
    .sign_up_title = "Konto erstellen",
    .email_label = "E-Mail-Adresse",
    .password_label = "Passwort",
    .new_password_label = "Passwort (mindestens 10 Zeichen)",
    .sign_in_button = "Anmelden",
    .sign_up_button = "Konto erstellen",
    .sign_out_button = "Abmelden",
    .sign_up_link = "Konto erstellen",
    .sign_in_link = "Stattdessen anmelden",
    .signed_in_as = "Angemeldet als ",
    .sign_in_failed = "Die E-Mail-Adresse oder das Passwort ist falsch.",
    .sign_in_limited = "Zu viele Anmeldeversuche. Warte 15 Minuten und versuche es dann erneut.",
    .sign_up_closed = "Dieser Server nimmt keine neuen Konten an. Bitte seinen Betreiber um eines.",
    .email_invalid = "Gib eine gültige E-Mail-Adresse ein.",
    .email_taken = "Ein Konto mit dieser E-Mail-Adresse gibt es bereits. Melde dich stattdessen an.",
    .password_short = "Das Passwort muss mindestens 10 Zeichen lang sein.",
    .form_expired = "Dieses Formular ist abgelaufen. Lade die Seite neu und versuche es dann erneut.",
    .account_title = "Dein Orvel-Konto",
    .home_text = "Öffne einen Link aus Orvel, um ein Gerät zu verbinden oder eine geteilte Liste anzunehmen.",
    .connect_title = "Gerät verbinden",
    .connect_code_label = "Code aus dem Verbindungslink",
    .connect_question = "Dieses Gerät mit deinem Konto verbinden? Es kann dann deine Listen lesen und ändern: ",
    .connect_button = "Weiter",
    .approve_button = "Gerät verbinden",
    .connected = "Das Gerät ist verbunden. Du kannst zu Orvel zurückkehren.",
    .connect_gone = "Dieser Verbindungslink ist nicht mehr gültig. Starte die Verbindung in Orvel erneut.",
    .invitation_title = "Geteilte Liste annehmen",
    .invitation_code_label = "Code aus dem Einladungslink",
    .invitation_question = "Diese geteilte Liste zu deinem Konto hinzufügen? ",
    .invitation_from = " hat sie mit dir geteilt.",
    .accept_button = "Liste hinzufügen",
    .accepted = "Die Liste ist in deinem Konto. Orvel zeigt sie auf deinen Geräten bei ihrer nächsten Synchronisierung.",
    .invitation_unknown = "Dieser Einladungslink ist nicht gültig. Bitte um einen neuen.",
    .invitation_gone = "Diese Einladung ist abgelaufen oder ihre Liste wurde gelöscht. Bitte um eine neue.",
    .invitation_taken = "Diese Einladung wurde von einem anderen Konto angenommen, oder es ist deine eigene Liste.",
    .pair_title = "Gerät koppeln",
    .pair_text = "Öffne Orvel auf dem neuen Gerät, wähle die Verbindung mit einem Kopplungscode und gib diesen Code ein:",
    .no_script = "Füge den Code ein, der in deinem Link auf das Zeichen = folgt.",
    .not_found_title = "Seite nicht gefunden",
    .not_found_text = "Unter dieser Adresse gibt es nichts.",
    .authorize_title = "Assistenten verbinden",
    .authorize_sign_in = "Melde dich an, um einen Assistenten mit deinem Orvel-Konto zu verbinden.",
    .assistant_abilities = "Wenn du es erlaubst, kann dieser Assistent deine Listen und ihre Aufgaben lesen, auch geteilte Listen und Listen, die du später hinzufügst, Aufgaben hinzufügen sowie Aufgaben abschließen, wieder öffnen, umbenennen, verschieben, anheften, löschen und mit Notizen ergänzen. Er kann keine Listen teilen, niemanden einladen und nicht ändern, wer Zugriff auf sie hat.",
    .authorize_in_app = "Orvel öffnet sich auf diesem Computer und fragt, ob du diesen Assistenten erlaubst. Falls es sich nicht öffnet, nutze diesen Link:",
    .open_orvel = "Orvel öffnen",
    .assistant_title = "Verbindung mit einem Assistenten abschließen",
    .assistant_code_label = "Code aus dem Assistentenlink",
    .assistant_question = "Kehre zu diesem Assistenten zurück, um abzuschließen: ",
    .assistant_returns_to = "Weiterleitung zu: ",
    .return_button = "Zurück zum Assistenten",
    .assistant_unknown_client = "Dieser Client ist nicht registriert.",
    .assistant_redirect_mismatch = "Die Weiterleitungs-URI gehört nicht zu denen, die dieser Client registriert hat.",
    .assistant_request_gone = "Diese Freigabeanfrage des Assistenten ist ungültig oder abgelaufen.",
    .assistant_request_decided = "Diese Freigabeanfrage des Assistenten wurde bereits beantwortet.",
    .assistant_other_account = "Dieser Assistent wurde für ein anderes Konto erlaubt. Melde dich mit diesem Konto an, um abzuschließen.",
    .assistant_request_pending = "Die Anfrage dieses Assistenten wurde noch nicht beantwortet.",
};

// Uses the familiar form, as in "Abre" and "tu cuenta". A question needs its opening mark as well:
// in connect_question the pair ¿ ? encloses only the first sentence, and the statement about
// reading and changing lists follows outside it. Moving the value into the question would mean
// moving the closing mark.
inline constexpr SiteText kSiteSpanish{
    .lang = "es",
    .dir = "ltr",
    .site_name = "Cuenta de Orvel",
    .sign_in_title = "Iniciar sesión",
    .sign_up_title = "Crear una cuenta",
    .email_label = "Correo electrónico",
    .password_label = "Contraseña",
    .new_password_label = "Contraseña (al menos 10 caracteres)",
    .sign_in_button = "Iniciar sesión",
    .sign_up_button = "Crear cuenta",
    .sign_out_button = "Cerrar sesión",
    .sign_up_link = "Crear una cuenta",
    .sign_in_link = "Iniciar sesión en su lugar",
    .signed_in_as = "Sesión iniciada como ",
    .sign_in_failed = "El correo electrónico o la contraseña no son correctos.",
    .sign_in_limited = "Demasiados intentos de inicio de sesión. Espera 15 minutos y vuelve a intentarlo.",
    .sign_up_closed = "Este servidor no admite cuentas nuevas. Pide una a quien lo administra.",
    .email_invalid = "Introduce un correo electrónico válido.",
    .email_taken = "Ya existe una cuenta con este correo electrónico. Inicia sesión en su lugar.",
    .password_short = "La contraseña debe tener al menos 10 caracteres.",
    .form_expired = "Este formulario ha caducado. Vuelve a cargar la página e inténtalo de nuevo.",
    .account_title = "Tu cuenta de Orvel",
    .home_text = "Abre un enlace de Orvel para conectar un dispositivo o aceptar una lista compartida.",
    .connect_title = "Conectar un dispositivo",
    .connect_code_label = "Código del enlace de conexión",
    .connect_question = "¿Conectar este dispositivo a tu cuenta? Podrá leer y cambiar tus listas: ",
    .connect_button = "Continuar",
    .approve_button = "Conectar dispositivo",
    .connected = "El dispositivo está conectado. Puedes volver a Orvel.",
    .connect_gone = "Este enlace de conexión ya no es válido. Vuelve a conectar desde Orvel.",
    .invitation_title = "Aceptar una lista compartida",
    .invitation_code_label = "Código del enlace de invitación",
    .invitation_question = "¿Añadir esta lista compartida a tu cuenta? ",
    .invitation_from = " la compartió contigo.",
    .accept_button = "Añadir la lista",
    .accepted = "La lista está en tu cuenta. Orvel la mostrará en tus dispositivos en su próxima sincronización.",
    .invitation_unknown = "Este enlace de invitación no es válido. Pide uno nuevo.",
    .invitation_gone = "Esta invitación ha caducado o su lista se eliminó. Pide una nueva.",
    .invitation_taken = "Otra cuenta aceptó esta invitación, o es tu propia lista.",
    .pair_title = "Vincular un dispositivo",
    .pair_text = "Abre Orvel en el dispositivo nuevo, elige conectar con un código de vinculación e introduce este código:",
    .no_script = "Pega el código que sigue al signo = en tu enlace.",
    .not_found_title = "Página no encontrada",
    .not_found_text = "No hay nada en esta dirección.",
    .authorize_title = "Conectar un asistente",
    .authorize_sign_in = "Inicia sesión para conectar un asistente a tu cuenta de Orvel.",
    .assistant_abilities = "Si lo permites, este asistente podrá leer tus listas y sus tareas, incluidas las listas compartidas y las que añadas más adelante, añadir tareas, y completar, reabrir, renombrar, reprogramar, fijar, eliminar y añadir notas a las tareas. No podrá compartir listas, invitar a nadie ni cambiar quién tiene acceso a ellas.",
    .authorize_in_app = "Orvel se abre en este ordenador y pregunta si permites este asistente. Si no se abre, usa este enlace:",
    .open_orvel = "Abrir Orvel",
    .assistant_title = "Terminar de conectar un asistente",
    .assistant_code_label = "Código del enlace del asistente",
    .assistant_question = "Vuelve a este asistente para terminar: ",
    .assistant_returns_to = "Te devuelve a: ",
    .return_button = "Volver al asistente",
    .assistant_unknown_client = "Este cliente no está registrado.",
    .assistant_redirect_mismatch = "El URI de redirección no es uno de los que registró este cliente.",
    .assistant_request_gone = "Esta solicitud de aprobación del asistente no es válida o ha caducado.",
    .assistant_request_decided = "Esta solicitud de aprobación del asistente ya se respondió.",
    .assistant_other_account = "Este asistente se permitió para otra cuenta. Inicia sesión con esa cuenta para terminar.",
    .assistant_request_pending = "Aún no se ha respondido a la solicitud de este asistente.",
};

// Addresses the reader as "vous", where the German, Spanish and Dutch tables use the familiar
// form. French puts a space before a question mark and a colon, so "listes : " in connect_question
// has two spaces with different jobs: the first is spelling, the last is the joint for the value.
// Apostrophes are the typographic ’ and not the ASCII sign; keep to it, so that the pages look
// alike.
inline constexpr SiteText kSiteFrench{
    .lang = "fr",
    .dir = "ltr",
    .site_name = "Compte Orvel",
    .sign_in_title = "Se connecter",
    .sign_up_title = "Créer un compte",
    .email_label = "Adresse e-mail",
    .password_label = "Mot de passe",
    .new_password_label = "Mot de passe (au moins 10 caractères)",
    .sign_in_button = "Se connecter",
    .sign_up_button = "Créer le compte",
    .sign_out_button = "Se déconnecter",
    .sign_up_link = "Créer un compte",
    .sign_in_link = "Se connecter plutôt",
    .signed_in_as = "Connecté en tant que ",
    .sign_in_failed = "L’adresse e-mail ou le mot de passe est incorrect.",
    .sign_in_limited = "Trop de tentatives de connexion. Attendez 15 minutes, puis réessayez.",
    .sign_up_closed = "Ce serveur n’accepte pas de nouveaux comptes. Demandez-en un à son administrateur.",
    .email_invalid = "Saisissez une adresse e-mail valide.",
    .email_taken = "Un compte existe déjà avec cette adresse e-mail. Connectez-vous plutôt.",
    .password_short = "Le mot de passe doit comporter au moins 10 caractères.",
    .form_expired = "Ce formulaire a expiré. Rechargez la page, puis réessayez.",
    .account_title = "Votre compte Orvel",
    .home_text = "Ouvrez un lien depuis Orvel pour connecter un appareil ou accepter une liste partagée.",
    .connect_title = "Connecter un appareil",
    .connect_code_label = "Code du lien de connexion",
    .connect_question = "Connecter cet appareil à votre compte ? Il pourra alors lire et modifier vos listes : ",
    .connect_button = "Continuer",
    .approve_button = "Connecter l’appareil",
    .connected = "L’appareil est connecté. Vous pouvez revenir à Orvel.",
    .connect_gone = "Ce lien de connexion n’est plus valide. Recommencez la connexion dans Orvel.",
    .invitation_title = "Accepter une liste partagée",
    .invitation_code_label = "Code du lien d’invitation",
    .invitation_question = "Ajouter cette liste partagée à votre compte ? ",
    .invitation_from = " l’a partagée avec vous.",
    .accept_button = "Ajouter la liste",
    .accepted = "La liste est dans votre compte. Orvel l’affiche sur vos appareils à leur prochaine synchronisation.",
    .invitation_unknown = "Ce lien d’invitation n’est pas valide. Demandez-en un nouveau.",
    .invitation_gone = "Cette invitation a expiré ou sa liste a été supprimée. Demandez-en une nouvelle.",
    .invitation_taken = "Cette invitation a été acceptée par un autre compte, ou il s’agit de votre propre liste.",
    .pair_title = "Associer un appareil",
    .pair_text = "Ouvrez Orvel sur le nouvel appareil, choisissez de vous connecter avec un code d’association et saisissez ce code :",
    .no_script = "Collez le code qui suit le signe = dans votre lien.",
    .not_found_title = "Page introuvable",
    .not_found_text = "Il n’y a rien à cette adresse.",
    .authorize_title = "Connecter un assistant",
    .authorize_sign_in = "Connectez-vous pour connecter un assistant à votre compte Orvel.",
    .assistant_abilities = "Si vous l’autorisez, cet assistant pourra lire vos listes et leurs tâches, y compris les listes partagées et celles que vous ajouterez plus tard, ajouter des tâches, et terminer, rouvrir, renommer, replanifier, épingler, supprimer des tâches et y ajouter des notes. Il ne pourra pas partager de listes, inviter qui que ce soit ni changer qui y a accès.",
    .authorize_in_app = "Orvel s’ouvre sur cet ordinateur et demande s’il faut autoriser cet assistant. S’il ne s’ouvre pas, utilisez ce lien :",
    .open_orvel = "Ouvrir Orvel",
    .assistant_title = "Terminer la connexion d’un assistant",
    .assistant_code_label = "Code du lien de l’assistant",
    .assistant_question = "Revenez à cet assistant pour terminer : ",
    .assistant_returns_to = "Il vous renvoie vers : ",
    .return_button = "Revenir à l’assistant",
    .assistant_unknown_client = "Ce client n’est pas enregistré.",
    .assistant_redirect_mismatch = "L’URI de redirection n’est pas l’une de celles que ce client a enregistrées.",
    .assistant_request_gone = "Cette demande d’autorisation de l’assistant n’est pas valide ou a expiré.",
    .assistant_request_decided = "Cette demande d’autorisation de l’assistant a déjà reçu une réponse.",
    .assistant_other_account = "Cet assistant a été autorisé pour un autre compte. Connectez-vous avec ce compte pour terminer.",
    .assistant_request_pending = "Cette demande de l’assistant n’a pas encore reçu de réponse.",
};

// "nb" is the tag for Bokmål, the written form used here. A browser may ask for "no" or "nn"
// instead, and neither equals this tag, so they reach this table only if the code that picks a
// language maps them to it. "den" in invitation_from stands for "listen", the list.
inline constexpr SiteText kSiteNorwegian{
    .lang = "nb",
    .dir = "ltr",
    .site_name = "Orvel-konto",
    .sign_in_title = "Logg på",
    .sign_up_title = "Opprett en konto",
    .email_label = "E-postadresse",
    .password_label = "Passord",
    .new_password_label = "Passord (minst 10 tegn)",
    .sign_in_button = "Logg på",
    .sign_up_button = "Opprett konto",
    .sign_out_button = "Logg av",
    .sign_up_link = "Opprett en konto",
    .sign_in_link = "Logg på i stedet",
    .signed_in_as = "Logget på som ",
    .sign_in_failed = "E-postadressen eller passordet er feil.",
    .sign_in_limited = "For mange påloggingsforsøk. Vent 15 minutter, og prøv deretter igjen.",
    .sign_up_closed = "Denne serveren tar ikke imot nye kontoer. Be operatøren om en.",
    .email_invalid = "Skriv inn en gyldig e-postadresse.",
    .email_taken = "Det finnes allerede en konto med denne e-postadressen. Logg på i stedet.",
    .password_short = "Passordet må være minst 10 tegn langt.",
    .form_expired = "Dette skjemaet er utløpt. Last inn siden på nytt, og prøv deretter igjen.",
    .account_title = "Orvel-kontoen din",
    .home_text = "Åpne en lenke fra Orvel for å koble til en enhet eller godta en delt liste.",
    .connect_title = "Koble til en enhet",
    .connect_code_label = "Kode fra tilkoblingslenken",
    .connect_question = "Vil du koble denne enheten til kontoen din? Den kan da lese og endre listene dine: ",
    .connect_button = "Fortsett",
    .approve_button = "Koble til enheten",
    .connected = "Enheten er tilkoblet. Du kan gå tilbake til Orvel.",
    .connect_gone = "Denne tilkoblingslenken er ikke lenger gyldig. Start tilkoblingen på nytt i Orvel.",
    .invitation_title = "Godta en delt liste",
    .invitation_code_label = "Kode fra invitasjonslenken",
    .invitation_question = "Vil du legge til denne delte listen i kontoen din? ",
    .invitation_from = " delte den med deg.",
    .accept_button = "Legg til listen",
    .accepted = "Listen er i kontoen din. Orvel viser den på enhetene dine ved neste synkronisering.",
    .invitation_unknown = "Denne invitasjonslenken er ikke gyldig. Be om en ny.",
    .invitation_gone = "Denne invitasjonen er utløpt, eller listen er slettet. Be om en ny.",
    .invitation_taken = "Denne invitasjonen ble godtatt av en annen konto, eller det er din egen liste.",
    .pair_title = "Koble sammen en enhet",
    .pair_text = "Åpne Orvel på den nye enheten, velg å koble til med en sammenkoblingskode, og skriv inn denne koden:",
    .no_script = "Lim inn koden som står etter tegnet = i lenken din.",
    .not_found_title = "Fant ikke siden",
    .not_found_text = "Det finnes ingenting på denne adressen.",
    .authorize_title = "Koble til en assistent",
    .authorize_sign_in = "Logg på for å koble en assistent til Orvel-kontoen din.",
    .assistant_abilities = "Hvis du tillater det, kan denne assistenten lese listene dine og oppgavene i dem, også delte lister og lister du legger til senere, legge til oppgaver, og fullføre, gjenåpne, gi nytt navn til, flytte, feste, slette og legge til notater på oppgaver. Den kan ikke dele lister, invitere noen eller endre hvem som har tilgang til dem.",
    .authorize_in_app = "Orvel åpnes på denne datamaskinen og spør om denne assistenten skal tillates. Hvis den ikke åpnes, bruker du denne lenken:",
    .open_orvel = "Åpne Orvel",
    .assistant_title = "Fullfør tilkoblingen av en assistent",
    .assistant_code_label = "Kode fra assistentlenken",
    .assistant_question = "Gå tilbake til denne assistenten for å fullføre: ",
    .assistant_returns_to = "Den sender deg tilbake til: ",
    .return_button = "Tilbake til assistenten",
    .assistant_unknown_client = "Denne klienten er ikke registrert.",
    .assistant_redirect_mismatch = "Omdirigerings-URI-en er ikke en av dem denne klienten registrerte.",
    .assistant_request_gone = "Denne godkjenningsforespørselen fra assistenten er ugyldig eller utløpt.",
    .assistant_request_decided = "Denne godkjenningsforespørselen fra assistenten er allerede besvart.",
    .assistant_other_account = "Denne assistenten ble tillatt for en annen konto. Logg på med den kontoen for å fullføre.",
    .assistant_request_pending = "Forespørselen fra denne assistenten er ikke besvart ennå.",
};

// "Log in plaats daarvan in" in email_taken is correct with both: the first "in" belongs to "in
// plaats daarvan", the last one to the verb "inloggen", which splits in a command. The table uses
// the familiar "je", and "hem" in invitation_from and accepted stands for "lijst".
inline constexpr SiteText kSiteDutch{
    .lang = "nl",
    .dir = "ltr",
    .site_name = "Orvel-account",
    .sign_in_title = "Inloggen",
    .sign_up_title = "Account maken",
    .email_label = "E-mailadres",
    .password_label = "Wachtwoord",
    .new_password_label = "Wachtwoord (minstens 10 tekens)",
    .sign_in_button = "Inloggen",
    .sign_up_button = "Account maken",
    .sign_out_button = "Uitloggen",
    .sign_up_link = "Account maken",
    .sign_in_link = "Liever inloggen",
    .signed_in_as = "Ingelogd als ",
    .sign_in_failed = "Het e-mailadres of wachtwoord is onjuist.",
    .sign_in_limited = "Te veel inlogpogingen. Wacht 15 minuten en probeer het dan opnieuw.",
    .sign_up_closed = "Deze server neemt geen nieuwe accounts aan. Vraag de beheerder om een account.",
    .email_invalid = "Voer een geldig e-mailadres in.",
    .email_taken = "Er bestaat al een account met dit e-mailadres. Log in plaats daarvan in.",
    .password_short = "Het wachtwoord moet minstens 10 tekens lang zijn.",
    .form_expired = "Dit formulier is verlopen. Laad de pagina opnieuw en probeer het dan nog eens.",
    .account_title = "Je Orvel-account",
    .home_text = "Open een link uit Orvel om een apparaat te verbinden of een gedeelde lijst te accepteren.",
    .connect_title = "Een apparaat verbinden",
    .connect_code_label = "Code uit de verbindingslink",
    .connect_question = "Dit apparaat met je account verbinden? Het kan dan je lijsten lezen en wijzigen: ",
    .connect_button = "Doorgaan",
    .approve_button = "Apparaat verbinden",
    .connected = "Het apparaat is verbonden. Je kunt teruggaan naar Orvel.",
    .connect_gone = "Deze verbindingslink is niet meer geldig. Begin in Orvel opnieuw met verbinden.",
    .invitation_title = "Een gedeelde lijst accepteren",
    .invitation_code_label = "Code uit de uitnodigingslink",
    .invitation_question = "Deze gedeelde lijst aan je account toevoegen? ",
    .invitation_from = " heeft hem met je gedeeld.",
    .accept_button = "Lijst toevoegen",
    .accepted = "De lijst staat in je account. Orvel toont hem op je apparaten bij hun volgende synchronisatie.",
    .invitation_unknown = "Deze uitnodigingslink is niet geldig. Vraag om een nieuwe.",
    .invitation_gone = "Deze uitnodiging is verlopen of de lijst is verwijderd. Vraag om een nieuwe.",
    .invitation_taken = "Deze uitnodiging is door een ander account geaccepteerd, of het is je eigen lijst.",
    .pair_title = "Een apparaat koppelen",
    .pair_text = "Open Orvel op het nieuwe apparaat, kies verbinden met een koppelcode en voer deze code in:",
    .no_script = "Plak de code die in je link na het teken = staat.",
    .not_found_title = "Pagina niet gevonden",
    .not_found_text = "Op dit adres staat niets.",
    .authorize_title = "Een assistent verbinden",
    .authorize_sign_in = "Log in om een assistent met je Orvel-account te verbinden.",
    .assistant_abilities = "Als je het toestaat, kan deze assistent je lijsten en hun taken lezen, ook gedeelde lijsten en lijsten die je later toevoegt, taken toevoegen, en taken afronden, heropenen, hernoemen, verplaatsen, vastzetten, verwijderen en er notities aan toevoegen. Hij kan geen lijsten delen, niemand uitnodigen en niet wijzigen wie er toegang toe heeft.",
    .authorize_in_app = "Orvel opent op deze computer en vraagt of je deze assistent toestaat. Als het niet opent, gebruik dan deze link:",
    .open_orvel = "Orvel openen",
    .assistant_title = "Verbinding met een assistent afronden",
    .assistant_code_label = "Code uit de assistentlink",
    .assistant_question = "Ga terug naar deze assistent om af te ronden: ",
    .assistant_returns_to = "Hij stuurt je terug naar: ",
    .return_button = "Terug naar de assistent",
    .assistant_unknown_client = "Deze client is niet geregistreerd.",
    .assistant_redirect_mismatch = "De omleidings-URI is niet een van de URI’s die deze client heeft geregistreerd.",
    .assistant_request_gone = "Dit goedkeuringsverzoek van de assistent is ongeldig of verlopen.",
    .assistant_request_decided = "Dit goedkeuringsverzoek van de assistent is al beantwoord.",
    .assistant_other_account = "Deze assistent is voor een ander account toegestaan. Log in met dat account om af te ronden.",
    .assistant_request_pending = "Het verzoek van deze assistent is nog niet beantwoord.",
};

// Written in Simplified characters with full-width punctuation. Texts that take a value at the end
// close with a full-width colon or question mark and no space, since that mark already fills the
// gap; invitation_from still begins with an ordinary space. In UTF-8 each of these characters
// takes three bytes, so size() of "登录" is 6, not 2: never cut or measure these texts by bytes as
// if they were characters.
inline constexpr SiteText kSiteChinese{
    .lang = "zh",
    .dir = "ltr",
    .site_name = "Orvel 账户",
    .sign_in_title = "登录",
    .sign_up_title = "创建账户",
    .email_label = "邮箱地址",
    .password_label = "密码",
    .new_password_label = "密码（至少 10 个字符）",
    .sign_in_button = "登录",
    .sign_up_button = "创建账户",
    .sign_out_button = "退出登录",
    .sign_up_link = "创建账户",
    .sign_in_link = "改为登录",
    .signed_in_as = "当前登录：",
    .sign_in_failed = "邮箱地址或密码错误。",
    .sign_in_limited = "登录尝试次数过多。请等待 15 分钟后再试。",
    .sign_up_closed = "此服务器不接受新账户。请向其管理员申请。",
    .email_invalid = "请输入有效的邮箱地址。",
    .email_taken = "已有账户使用此邮箱地址。请改为登录。",
    .password_short = "密码长度至少为 10 个字符。",
    .form_expired = "此表单已过期。请重新加载页面后再试。",
    .account_title = "你的 Orvel 账户",
    .home_text = "打开 Orvel 中的链接以连接设备或接受共享列表。",
    .connect_title = "连接设备",
    .connect_code_label = "连接链接中的代码",
    .connect_question = "要将此设备连接到你的账户吗？连接后它可以读取和更改你的列表：",
    .connect_button = "继续",
    .approve_button = "连接设备",
    .connected = "设备已连接。你可以返回 Orvel。",
    .connect_gone = "此连接链接已失效。请在 Orvel 中重新开始连接。",
    .invitation_title = "接受共享列表",
    .invitation_code_label = "邀请链接中的代码",
    .invitation_question = "要将此共享列表添加到你的账户吗？",
    .invitation_from = " 与你共享了此列表。",
    .accept_button = "添加列表",
    .accepted = "此列表已在你的账户中。Orvel 会在你的设备下次同步时显示它。",
    .invitation_unknown = "此邀请链接无效。请索取新的链接。",
    .invitation_gone = "此邀请已过期，或其列表已被删除。请索取新的邀请。",
    .invitation_taken = "此邀请已被其他账户接受，或这是你自己的列表。",
    .pair_title = "配对设备",
    .pair_text = "在新设备上打开 Orvel，选择使用配对码连接，然后输入此代码：",
    .no_script = "粘贴链接中 = 号后面的代码。",
    .not_found_title = "找不到页面",
    .not_found_text = "此地址没有任何内容。",
    .authorize_title = "连接助手",
    .authorize_sign_in = "登录以将助手连接到你的 Orvel 账户。",
    .assistant_abilities = "如果你允许，此助手可以读取你的列表及其中的任务（包括共享列表和你以后添加的列表），添加任务，以及完成、重新打开、重命名、重新安排、置顶、删除任务和为任务添加备注。它不能共享列表、邀请任何人，也不能更改谁可以访问这些列表。",
    .authorize_in_app = "Orvel 会在这台电脑上打开，并询问是否允许此助手。如果没有打开，请使用此链接：",
    .open_orvel = "打开 Orvel",
    .assistant_title = "完成连接助手",
    .assistant_code_label = "助手链接中的代码",
    .assistant_question = "返回此助手以完成连接：",
    .assistant_returns_to = "它将返回到：",
    .return_button = "返回助手",
    .assistant_unknown_client = "此客户端未注册。",
    .assistant_redirect_mismatch = "此重定向 URI 不是该客户端注册的 URI。",
    .assistant_request_gone = "此助手授权请求无效或已过期。",
    .assistant_request_decided = "此助手授权请求已被答复。",
    .assistant_other_account = "此助手已获另一个账户的允许。请使用该账户登录以完成。",
    .assistant_request_pending = "尚未答复此助手的请求。",
};

// The only table with "rtl". The texts are stored in reading order, so the space that joins a
// value is the last character of the literal, even where an editor draws it on the left. Latin
// words such as Orvel, and the digits 10 and 15, run left to right inside the line, and the
// browser arranges them. Editors may show these lines in a confusing order; go by the stored order
// when changing them, and keep the Arabic comma and question mark.
inline constexpr SiteText kSiteArabic{
    .lang = "ar",
    .dir = "rtl",
    .site_name = "حساب Orvel",
    .sign_in_title = "تسجيل الدخول",
    .sign_up_title = "إنشاء حساب",
    .email_label = "عنوان البريد الإلكتروني",
    .password_label = "كلمة المرور",
    .new_password_label = "كلمة المرور (10 أحرف على الأقل)",
    .sign_in_button = "تسجيل الدخول",
    .sign_up_button = "إنشاء الحساب",
    .sign_out_button = "تسجيل الخروج",
    .sign_up_link = "إنشاء حساب",
    .sign_in_link = "تسجيل الدخول بدلًا من ذلك",
    .signed_in_as = "تم تسجيل الدخول باسم ",
    .sign_in_failed = "عنوان البريد الإلكتروني أو كلمة المرور غير صحيحة.",
    .sign_in_limited = "محاولات تسجيل دخول كثيرة جدًا. انتظر 15 دقيقة، ثم حاول مرة أخرى.",
    .sign_up_closed = "لا يقبل هذا الخادم حسابات جديدة. اطلب حسابًا من مشغّله.",
    .email_invalid = "أدخل عنوان بريد إلكتروني صالحًا.",
    .email_taken = "يوجد حساب بعنوان البريد الإلكتروني هذا بالفعل. سجّل الدخول بدلًا من ذلك.",
    .password_short = "يجب أن تتكون كلمة المرور من 10 أحرف على الأقل.",
    .form_expired = "انتهت صلاحية هذا النموذج. أعد تحميل الصفحة، ثم حاول مرة أخرى.",
    .account_title = "حسابك في Orvel",
    .home_text = "افتح رابطًا من Orvel لربط جهاز أو قبول قائمة مشتركة.",
    .connect_title = "ربط جهاز",
    .connect_code_label = "الرمز من رابط الربط",
    .connect_question = "هل تريد ربط هذا الجهاز بحسابك؟ سيتمكن حينها من قراءة قوائمك وتغييرها: ",
    .connect_button = "متابعة",
    .approve_button = "ربط الجهاز",
    .connected = "تم ربط الجهاز. يمكنك العودة إلى Orvel.",
    .connect_gone = "لم يعد رابط الربط هذا صالحًا. ابدأ الربط من جديد في Orvel.",
    .invitation_title = "قبول قائمة مشتركة",
    .invitation_code_label = "الرمز من رابط الدعوة",
    .invitation_question = "هل تريد إضافة هذه القائمة المشتركة إلى حسابك؟ ",
    .invitation_from = " شاركها معك.",
    .accept_button = "إضافة القائمة",
    .accepted = "أصبحت القائمة في حسابك. سيعرضها Orvel على أجهزتك عند المزامنة التالية.",
    .invitation_unknown = "رابط الدعوة هذا غير صالح. اطلب رابطًا جديدًا.",
    .invitation_gone = "انتهت صلاحية هذه الدعوة أو حُذفت قائمتها. اطلب دعوة جديدة.",
    .invitation_taken = "قبل حساب آخر هذه الدعوة، أو أنها قائمتك الخاصة.",
    .pair_title = "إقران جهاز",
    .pair_text = "افتح Orvel على الجهاز الجديد، واختر الربط برمز إقران، ثم أدخل هذا الرمز:",
    .no_script = "الصق الرمز الذي يلي علامة = في رابطك.",
    .not_found_title = "الصفحة غير موجودة",
    .not_found_text = "لا يوجد شيء على هذا العنوان.",
    .authorize_title = "ربط مساعد",
    .authorize_sign_in = "سجّل الدخول لربط مساعد بحسابك في Orvel.",
    .assistant_abilities = "إذا سمحت له، يمكن لهذا المساعد قراءة قوائمك ومهامها، بما فيها القوائم المشتركة والقوائم التي تضيفها لاحقًا، وإضافة المهام، وإكمال المهام وإعادة فتحها وإعادة تسميتها وإعادة جدولتها وتثبيتها وحذفها وإضافة ملاحظات إليها. ولا يمكنه مشاركة القوائم أو دعوة أي شخص أو تغيير من يمكنه الوصول إليها.",
    .authorize_in_app = "يفتح Orvel على هذا الحاسوب ويسأل عمّا إذا كنت تسمح لهذا المساعد. إذا لم يُفتح، فاستخدم هذا الرابط:",
    .open_orvel = "فتح Orvel",
    .assistant_title = "إنهاء ربط مساعد",
    .assistant_code_label = "الرمز من رابط المساعد",
    .assistant_question = "عد إلى هذا المساعد للإنهاء: ",
    .assistant_returns_to = "سيعيدك إلى: ",
    .return_button = "العودة إلى المساعد",
    .assistant_unknown_client = "هذا العميل غير مسجّل.",
    .assistant_redirect_mismatch = "عنوان إعادة التوجيه ليس من العناوين التي سجّلها هذا العميل.",
    .assistant_request_gone = "طلب الموافقة على هذا المساعد غير صالح أو انتهت صلاحيته.",
    .assistant_request_decided = "تمت الإجابة عن طلب الموافقة على هذا المساعد من قبل.",
    .assistant_other_account = "سُمح لهذا المساعد لحساب آخر. سجّل الدخول بذلك الحساب للإنهاء.",
    .assistant_request_pending = "لم تتم الإجابة عن طلب هذا المساعد بعد.",
};

// English first: it is the fallback.
inline constexpr const SiteText* kSiteTexts[] = {&kSiteEnglish, &kSiteGerman, &kSiteSpanish, &kSiteFrench, &kSiteNorwegian, &kSiteDutch, &kSiteChinese, &kSiteArabic};

}  // namespace orvel::server::msg

#endif  // ORVEL_SERVER_MESSAGES_H_
