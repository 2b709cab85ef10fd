// The account website: plain server-rendered pages, one small script that
// moves a link's code from the address's fragment (which browsers never
// send) into the page's form, and forms that each carry a CSRF token.
//
// Sessions are a random cookie kept as its hash; CSRF tokens are a second
// cookie that every form repeats (a cross-site form cannot read it).
#include "server/website.h"

#include <array>

#include <sodium.h>

#include "assistant/messages.h"
#include "assistant/oauth.h"
#include "base/url.h"
#include "server/assistant.h"
#include "server/assistant_store.h"
#include "server/form.h"
#include "server/language.h"
#include "server/limits.h"
#include "server/messages.h"
#include "server/secrets.h"

namespace orvel::server {
namespace {

namespace oauth = assistant::oauth;

// The browser holds the random token itself; the sessions table holds only its digest, so each
// lookup hashes the cookie first.
constexpr std::string_view kSessionCookie = "orvel_session";
// Given to signed-out visitors too, because the sign-in and sign-up forms also need a token.
constexpr std::string_view kCsrfCookie = "orvel_csrf";

// Served as /account.js. The names in data-code and data-when must match the fragment's names
// here: "#share=" and a code fills the share form on the account page and hides the other
// sections, while on the sign-in page it fills the hidden kind and code. An address without such a
// fragment changes nothing.
constexpr std::string_view kScript = R"js(// Moves the code of an account link from the fragment into the page.
const link = /^#(connect|share|mcp)=([A-Za-z0-9_-]{43})$/.exec(location.hash);
const pair = /^#([A-Za-z0-9_-]{43})$/.exec(location.hash);
for (const field of document.querySelectorAll("input[data-code]")) {
  if (link && field.dataset.code === link[1]) field.value = link[2];
  if (link && field.dataset.code === "kind") field.value = link[1];
  if (link && field.dataset.code === "any") field.value = link[2];
}
for (const block of document.querySelectorAll("[data-when]")) {
  if (link) block.hidden = block.dataset.when !== link[1];
}
// The assistant's request goes on in the app.
const app = document.querySelector("a[data-open]");
if (app) location.href = app.href;
const shown = document.getElementById("pairing-code");
if (shown && pair) shown.textContent = pair[1];
)js";

// Makes text fit for element content and for quoted attribute values, both of which the pages
// build by joining strings. It works byte by byte, and UTF-8 passes through unchanged, since none
// of its multibyte sequences contain these characters.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Returns the first cookie of that name, or an empty string, which looks the same as a cookie with
// an empty value. For "a=1; orvel_csrf=x" it skips "a=1", strips the space and returns "x".
std::string cookie(const http::Request& request, std::string_view name) {
  std::string header = request.header("Cookie");
  std::string_view rest(header);
  while (!rest.empty()) {
    std::string_view item = rest.substr(0, rest.find(';'));
    // Drops the item and its semicolon. The last item has no semicolon, so the length is capped:
    // removing more than the view holds is undefined.
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    while (item.starts_with(' ')) item.remove_prefix(1);
    // The "=" must follow the name directly, or a longer name that begins the same way would
    // match.
    if (item.starts_with(name) && item.size() > name.size() && item[name.size()] == '=')
      return std::string(item.substr(name.size() + 1));
  }
  return {};
}

// Zero seconds makes the browser drop the cookie, which sign-out uses. SameSite=Lax still sends it
// when a person follows a link from another site, so they arrive signed in. The value is written
// as given and must need no escaping.
std::string set_cookie(std::string_view name, std::string_view value, std::int64_t seconds) {
  return std::string(name) + "=" + std::string(value) + "; Path=/; HttpOnly; Secure; SameSite=Lax; Max-Age=" +
         std::to_string(seconds);
}

// A plausible address: one "@" with text either side, no space or control.
std::optional<std::string> normal_email(std::string text) {
  if (text.empty() || text.size() > kMaxEmailBytes) return std::nullopt;
  std::size_t at = text.find('@');
  // Refuses "@b", "a@", "ab" and "a@b@c".
  if (at == 0 || at == std::string::npos || at + 1 == text.size() || text.find('@', at + 1) != std::string::npos)
    return std::nullopt;
  for (char& c : text) {
    // The cast matters where char is signed: bytes of non-ASCII letters would be negative there,
    // count as below a space and be refused.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The page's language: the browser's choice among the website's languages.
const msg::SiteText& site_text(const http::Request& request) {
  // Built once, on the first call, in the order of kSiteTexts, so that the index pick_language
  // returns selects the matching text.
  static const auto codes = [] {
    std::array<std::string_view, std::size(msg::kSiteTexts)> codes;
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = msg::kSiteTexts[i]->lang;
    return codes;
  }();
  return *msg::kSiteTexts[pick_language(request.header("Accept-Language"), codes)];
}

// The state of one answer. Headers collected here, such as cookies, are copied into the response
// by render and redirect, so they must be added before either is called.
struct Page {
  api::Call& call;
  const msg::SiteText& text;
  std::string csrf;  // the form token of this browser
  std::vector<std::pair<std::string, std::string>> headers;

  explicit Page(api::Call& c) : call(c), text(site_text(c.request)), csrf(cookie(c.request, kCsrfCookie)) {
    // A missing or misshapen cookie is replaced. A POST without the cookie therefore meets a fresh
    // token that its form cannot repeat and gets the 403 page, which brings the new cookie along.
    if (csrf.size() != 43) {
      csrf = new_capability();
      headers.emplace_back("Set-Cookie", set_cookie(kCsrfCookie, csrf, kSessionSeconds));
    }
  }

  std::string token_field() const { return "<input type=\"hidden\" name=\"csrf\" value=\"" + escape(csrf) + "\">"; }

  // `form_targets`: where a form of the page may lead besides this site.
  http::Response render(int status, std::string_view title, const std::string& body, std::string_view form_targets = "") {
    // The title is escaped here but the body is inserted as markup, so callers must escape each
    // piece of text they put into it.
    std::string html = "<!doctype html>\n<html lang=\"" + std::string(text.lang) + "\" dir=\"" +
                       std::string(text.dir) + "\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
                       escape(title) + " · " + escape(text.site_name) +
                       "</title><style>body{font:16px/1.5 system-ui,sans-serif;max-width:34rem;margin:2rem auto;"
                       "padding:0 1rem;color:#1d1d1f}label{display:block;margin-top:1rem}input{font:inherit;"
                       "width:100%;box-sizing:border-box;padding:.5rem}button{font:inherit;margin-top:1rem;"
                       "padding:.5rem 1rem}.error{color:#a00000}code{font-size:1.25rem}</style></head><body><main><h1>" +
                       escape(title) + "</h1>" + body + "</main><script src=\"/account.js\"></script></body></html>\n";
    http::Response response{status, "text/html; charset=utf-8", std::move(html), headers};
    // Scripts may come only from this site's own address, which is why the script is a separate
    // path and not inline. Inline styles are allowed for the style element above. The form targets
    // go into the policy as they are, so the caller has to keep separators out of them.
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
                                  "form-action 'self'" + std::string(form_targets.empty() ? "" : " ") +
                                      std::string(form_targets) + "; frame-ancestors 'none'; base-uri 'none'");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    // The pages hold a form token and often the person's address, so no cache may keep them.
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("Vary", "Accept-Language");
    return response;
  }

  http::Response redirect(const std::string& location) {
    // A 303 makes the browser fetch the next page with GET, so reloading it does not send the form
    // again. The location is not escaped here; callers pass only text that fits a header.
    http::Response response{303, "", "", headers};
    response.headers.emplace_back("Location", location);
    return response;
  }
};

std::string error_text(std::string_view sentence) {
  // An empty sentence gives no markup, so forms can pass their error along whether or not there is
  // one.
  return sentence.empty() ? std::string() : "<p class=\"error\" role=\"alert\">" + escape(sentence) + "</p>";
}

// Only the label and the value are escaped. The name, type and extra attributes go in as markup
// and must be fixed text, not input.
std::string field(std::string_view label, std::string_view name, std::string_view type, std::string_view value = "",
                  std::string_view extra = "") {
  std::string id = "field-" + std::string(name);
  return "<label for=\"" + id + "\">" + escape(label) + "</label><input id=\"" + id + "\" name=\"" + std::string(name) +
         "\" type=\"" + std::string(type) + "\" value=\"" + escape(value) + "\" " + std::string(extra) + ">";
}

// An assistant's authorisation request as it can go back into a Location
// header: printable, no space, no fragment.
bool plain_query(std::string_view query) {
  // Line breaks are below the space character, so a value that passes cannot start a new header.
  // Non-ASCII bytes fail too, whether char is signed or not. An empty query passes.
  return query.size() <= kMaxFormBytes &&
         std::ranges::all_of(query, [](char c) { return c > ' ' && c < 0x7f && c != '#'; });
}

// The result points into the request and is valid only as long as the request is.
std::string_view query_of(const http::Request& request) {
  std::string_view target(request.target);
  std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

// The assistant's authorisation request a sign-in or sign-up page carries
// on, from its form or its address, so the person lands back on it.
std::string carried_authorize(const http::Request& request) {
  std::string carried = form_field(request.method == "POST" ? std::string_view(request.body) : query_of(request), "authorize");
  // A value that is not plain is dropped and not refused, so the person can still sign in and
  // lands on the account page instead.
  return plain_query(carried) ? carried : std::string();
}

std::string authorize_field(std::string_view authorize) {
  return authorize.empty() ? std::string()
                           : "<input type=\"hidden\" name=\"authorize\" value=\"" + escape(authorize) + "\">";
}

std::string link_carrying(std::string_view path, std::string_view authorize) {
  // The whole query becomes the value of one parameter, so it has to be encoded: an "&" of its own
  // would otherwise end the value early.
  return std::string(path) + (authorize.empty() ? "" : "?authorize=" + url::percent_encode(authorize));
}

// The hidden kind and code start empty; the script fills them from the fragment, and start_session
// uses them to return to the link. After a failure the address is filled in again, the password
// never.
std::string sign_in_form(const Page& page, std::string_view email, std::string_view error, bool sign_up,
                         std::string_view authorize = "") {
  return error_text(error) + "<form method=\"post\" action=\"/sign-in\">" + page.token_field() +
         authorize_field(authorize) +
         "<input type=\"hidden\" name=\"kind\" data-code=\"kind\"><input type=\"hidden\" name=\"code\" data-code=\"any\">" +
         field(page.text.email_label, "email", "email", email, "autocomplete=\"username\" required") +
         field(page.text.password_label, "password", "password", "", "autocomplete=\"current-password\" required") +
         "<button type=\"submit\">" + escape(page.text.sign_in_button) + "</button></form>" +
         (sign_up ? "<p><a href=\"" + escape(link_carrying("/sign-up", authorize)) + "\">" +
                        escape(page.text.sign_up_link) + "</a></p>"
                  : std::string());
}

// Five failed sign-ins within the window hold the address, the right
// password too.
bool sign_in_held(api::Call& call, const std::string& email) {
  // Counts by address, whether or not an account has it, so a hold says nothing about which
  // accounts exist. Attempts stop counting once they are older than the window.
  auto attempts = call.db.row("SELECT COUNT(*) FROM sign_in_attempts WHERE email = ? AND at > ?",
                              {email, call.now - kSignInWindowSeconds});
  return attempts && attempts->integer(0) >= kSignInAttempts;
}

// Counts bytes, so a non-ASCII letter counts more than once. prepare and handle must both use this
// rule: if handle accepted a password that prepare had turned down, there would be no hash and the
// answer would be 500.
bool password_allowed(std::string_view password) {
  return password.size() >= kMinPasswordBytes && password.size() <= kMaxPasswordBytes;
}

bool form_token_matches(const http::Request& request, std::string_view csrf) {
  // The length check keeps a missing cookie and a missing form field, both empty, from counting as
  // a match.
  return csrf.size() == 43 && same_secret(form_field(request.body, "csrf"), csrf);
}

std::string signed_in_line(const Page& page, std::string_view email) {
  return "<p>" + escape(page.text.signed_in_as) + escape(email) + "</p><form method=\"post\" action=\"/sign-out\">" +
         page.token_field() + "<button type=\"submit\">" + escape(page.text.sign_out_button) + "</button></form>";
}

std::string abilities(const Page& page) { return "<p>" + escape(page.text.assistant_abilities) + "</p>"; }

// The authorisation's refusals in the page's language; the assistant reads
// them in English.
std::string_view on_page(const msg::SiteText& text, std::string_view sentence) {
  namespace said = assistant::messages;
  // Keyed by the assistant's own message constants, so rewording one there keeps the match. A
  // sentence with no entry here is shown in English as it came.
  const std::pair<std::string_view, std::string_view msg::SiteText::*> kShown[] = {
      {said::kUnknownClient, &msg::SiteText::assistant_unknown_client},
      {said::kRedirectMismatch, &msg::SiteText::assistant_redirect_mismatch},
      {said::kRequestGone, &msg::SiteText::assistant_request_gone},
      {said::kRequestDecided, &msg::SiteText::assistant_request_decided},
      {said::kOtherAccount, &msg::SiteText::assistant_other_account},
      {said::kRequestPending, &msg::SiteText::assistant_request_pending},
  };
  for (auto [english, translated] : kShown)
    if (sentence == english) return text.*translated;
  return sentence;
}

// An assistant's authorisation request, once the person is signed in: a
// request that names no registered client and redirect URI stays here, any
// other fault goes back to the assistant, and a good one opens the app's
// consent dialog.
http::Answer authorize(api::Call& call, Page& page, std::string_view query, const std::string& signed_in) {
  // Works inside the request's own transaction, so what the authorisation writes is kept or taken
  // back together with the rest of the request.
  AssistantStore store(call.db.transaction(), call.now);
  auto answer = oauth::authorize(store, assistant_endpoints(call.options), form_fields(query), call.now);
  // A storage failure leaves as an exception and not as a page, so that it is not mistaken for a
  // fault in the assistant's request.
  if (!answer) throw api::StorageFault{answer.error()};
  if (auto* refused = std::get_if<oauth::Refused>(&*answer))
    return page.render(400, page.text.authorize_title, error_text(on_page(page.text, refused->sentence)) + signed_in);
  if (auto* back = std::get_if<oauth::Redirect>(&*answer)) return page.redirect(back->location);
  const auto& pending = std::get<oauth::Pending>(*answer);
  // The link marked data-open is followed by the script as soon as the page loads; it stays
  // visible for browsers that do not run the script or do not open the app.
  return page.render(200, page.text.authorize_title,
                     abilities(page) + "<p>" + escape(page.text.authorize_in_app) + "</p><p><a data-open href=\"" +
                         escape(oauth::deep_link(pending.code)) + "\">" + escape(page.text.open_orvel) + "</a></p>" +
                         signed_in);
}

// The browser goes back to the assistant after the person answered in the
// app: named once more, then sent with the code or the refusal.
http::Answer finish_assistant(api::Call& call, Page& page, const std::string& code, bool confirmed,
                              const std::string& account, const std::string& signed_in) {
  // Called twice for a decided request: first without confirm, which shows who the person is
  // returning to, then with confirm=yes from that page's form, which finishes.
  AssistantStore store(call.db.transaction(), call.now);
  auto at = assistant_endpoints(call.options);
  auto refused = [&](const oauth::Failed& failure) -> http::Answer {
    if (failure.status == 500) throw api::StorageFault{failure.sentence};
    // Marks the refusal as one whose writes are kept, as a failed sign-in does for its attempt
    // row.
    call.keep_refusal = true;
    return page.render(failure.status, page.text.assistant_title, error_text(on_page(page.text, failure.sentence)) + signed_in);
  };
  if (!confirmed) {
    // A decided request is named once more; a lapsed one has nothing to
    // confirm and goes back to the assistant at once.
    if (auto preview = oauth::inspect(store, code, call.now); preview && preview->status != "pending") {
      // The origin passed the client's own check; only a plain one goes into the policy.
      bool plain = std::ranges::none_of(preview->redirectOrigin,
                                        [](char c) { return c <= ' ' || c == ';' || c == ',' || c == '\'' || c == 0x7f; });
      // This form posts to this site, but the answer redirects to the assistant, and browsers may
      // apply form-action to that redirect as well, so its origin is added to the policy. A ";" or
      // "," would end the directive or the policy, so an origin holding one is left out.
      return page.render(200, page.text.assistant_title,
                         "<p>" + escape(page.text.assistant_question) + "<strong>" + escape(preview->clientName) +
                             "</strong></p><p>" + escape(page.text.assistant_returns_to) + escape(preview->redirectOrigin) +
                             "</p>" + (preview->status == "approved" ? abilities(page) : std::string()) +
                             "<form method=\"post\" action=\"/account/assistant\">" + page.token_field() +
                             "<input type=\"hidden\" name=\"code\" value=\"" + escape(code) +
                             "\"><input type=\"hidden\" name=\"confirm\" value=\"yes\"><button type=\"submit\">" +
                             escape(page.text.return_button) + "</button></form>" + signed_in,
                         plain ? preview->redirectOrigin : "");
    } else if (preview && preview->status == "pending") {
      // The person has not answered in the app yet, so there is no decision to send back.
      return refused(oauth::Failed{409, std::string(assistant::messages::kRequestPending)});
    }
  }
  // Also reached when inspect fails, so an unknown code gets its refusal from finish. The account
  // is passed along so that finish can compare it with the request's.
  auto back = oauth::finish(store, at, code, account, call.now);
  if (!back) return refused(back.error());
  return page.redirect(back->location);
}

}  // namespace

// Does the slow password hashing before handle's transaction begins. No value means the database
// read failed. An empty Passwords means nothing was proven: handle makes its own checks again and
// answers with the right refusal.
std::optional<Website::Passwords> Website::prepare(const http::Request& request, const Read& read) const {
  Passwords out;
  std::string_view path = request.path();
  if (request.method != "POST" || (path != "/sign-in" && path != "/sign-up")) return out;
  // A forged form, or one refused anyway, costs no hash.
  if (!form_token_matches(request, cookie(request, kCsrfCookie))) return out;
  auto address = normal_email(form_field(request.body, "email"));
  if (!address) return out;
  std::string password = form_field(request.body, "password");
  if (path == "/sign-up") {
    // These are the conditions handle repeats before it asks for the hash, and the two must stay
    // in step. Whether the address is taken is left to handle.
    if (options_.sign_up && password_allowed(password)) out.new_hash = hash_password(password);
  } else {
    std::string stored;
    // The result tells a failed read from one that found nothing. A held, unknown or disabled
    // address leaves stored empty with looked true, and the request goes on to an ordinary
    // refusal.
    bool looked = read([&](api::Call& call) {
      if (sign_in_held(call, *address)) return;
      if (auto row = call.db.row("SELECT password_hash FROM accounts WHERE email = ? AND disabled = 0", {*address}))
        stored = row->text(0);
    });
    // Reporting this as a wrong password would count an attempt against the person for a fault of
    // the database.
    if (!looked) {
      sodium_memzero(password.data(), password.size());
      return std::nullopt;
    }
    // Passes on the hash that was matched and not just a yes, so handle can tell whether the
    // account still has that same password.
    if (!stored.empty() && password_matches(stored, password)) out.matched_hash = stored;
  }
  sodium_memzero(password.data(), password.size());
  return out;
}

// The first branch that fits answers, so the order carries the rules: the form token is checked
// before anything is changed, then the session is read, then come the pages open to everyone, then
// the signed-out gate, and after it the branches that act for an account.
http::Answer Website::handle(api::Call& call, const Passwords& passwords) {
  const http::Request& request = call.request;
  std::string path(request.path());
  bool post = request.method == "POST";
  // Answered before a Page exists, so fetching the script never sets a cookie. With no-cache the
  // browser asks again before it uses a stored copy.
  if (path == "/account.js" && request.method == "GET")
    return http::Response{200, "text/javascript; charset=utf-8", std::string(kScript), {{"Cache-Control", "no-cache"}}};

  Page page(call);
  auto form = [&](std::string_view name) { return form_field(request.body, name); };
  std::string carried = carried_authorize(request);
  // Every form repeats the CSRF cookie; without both, nothing is done.
  if (post && !form_token_matches(request, page.csrf))
    return page.render(403, page.text.form_expired, error_text(page.text.form_expired));

  // The signed-in account, if any.
  std::string account, email;
  // An unknown or expired session, or a disabled account, leaves the account empty, and the rest
  // of the method takes that as signed out.
  std::string session = cookie(request, kSessionCookie);
  if (!session.empty())
    if (auto row = call.db.row(
            "SELECT a.id, a.email FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = ? AND "
            "s.expires_at > ? AND a.disabled = 0",
            {digest(session), call.now})) {
      account = row->text(0);
      email = row->text(1);
    }
  // Puts the digest in the table and the token in the cookie, in that request's transaction. The
  // header must be added before the redirect copies the headers. A carried authorisation request
  // wins over a link's code.
  auto start_session = [&](const std::string& id) {
    std::string token = new_capability();
    call.db.rows("INSERT INTO sessions (token_hash, account_id, expires_at) VALUES (?, ?, ?)",
                 {digest(token), id, call.now + kSessionSeconds});
    page.headers.emplace_back("Set-Cookie", set_cookie(kSessionCookie, token, kSessionSeconds));
    // Back to the link the person came with, its code in the fragment again.
    // Or to the assistant's authorisation request that sent the person here.
    if (!carried.empty()) return page.redirect("/authorize?" + carried);
    std::string kind = form("kind"), code = form("code");
    // Both values come from the form and end up in a header, so only the known kinds and 43
    // characters of the code alphabet pass: kind "share" with such a code leads to /account#share=
    // and the code, anything else to /account.
    bool link = (kind == "connect" || kind == "share" || kind == "mcp") && code.size() == 43 &&
                code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
    return page.redirect(link ? "/account#" + kind + "=" + code : "/account");
  };

  if (path == "/sign-in" && post) {
    auto address = normal_email(form("email"));
    // Text that is no valid address is used as typed, so its attempts are counted as well and the
    // form shows it again.
    std::string given = address.value_or(form("email"));
    // Asked again although prepare asked already, since other attempts may have been stored in
    // between. While the hold lasts no further attempt is recorded, so it ends when the old ones
    // leave the window.
    if (sign_in_held(call, given))
      return page.render(429, page.text.sign_in_title,
                         sign_in_form(page, given, page.text.sign_in_limited, options_.sign_up, carried));
    auto row = address ? call.db.row("SELECT id, password_hash FROM accounts WHERE email = ? AND disabled = 0", {*address})
                       : std::nullopt;
    // The password was checked before this transaction, against the hash it
    // still finds here (a reset in between fails it).
    bool matches = row && !passwords.matched_hash.empty() && same_secret(row->text(1), passwords.matched_hash);
    // An unknown address, a wrong password and a password changed since prepare all end here with
    // the same page, so the answer does not tell them apart.
    if (!matches) {
      call.db.rows("INSERT INTO sign_in_attempts (email, at) VALUES (?, ?)", {given, call.now});
      // Without this the 401 would take back the attempt just inserted, and the limit would never
      // be reached.
      call.keep_refusal = true;
      return page.render(401, page.text.sign_in_title,
                         sign_in_form(page, given, page.text.sign_in_failed, options_.sign_up, carried));
    }
    // A success clears the count, so earlier slips do not add up with later ones.
    call.db.rows("DELETE FROM sign_in_attempts WHERE email = ?", {given});
    return start_session(row->text(0));
  }
  if (path == "/sign-up") {
    if (!options_.sign_up) return page.render(403, page.text.sign_up_title, error_text(page.text.sign_up_closed));
    // Used for the empty form and for each refusal, so the carried authorisation request survives
    // a failed try and the link to sign-in.
    auto render_form = [&](int status, std::string_view error, std::string_view value) {
      return page.render(status, page.text.sign_up_title,
                         error_text(error) + "<form method=\"post\" action=\"/sign-up\">" + page.token_field() +
                             authorize_field(carried) +
                             field(page.text.email_label, "email", "email", value, "autocomplete=\"username\" required") +
                             field(page.text.new_password_label, "password", "password", "",
                                   "autocomplete=\"new-password\" minlength=\"" + std::to_string(kMinPasswordBytes) + "\" required") +
                             "<button type=\"submit\">" + escape(page.text.sign_up_button) + "</button></form><p><a href=\"" +
                             escape(link_carrying("/sign-in", carried)) + "\">" + escape(page.text.sign_in_link) +
                             "</a></p>");
    };
    if (!post) return render_form(200, "", "");
    auto address = normal_email(form("email"));
    if (!address) return render_form(400, page.text.email_invalid, form("email"));
    std::string password = form("password");
    bool allowed = password_allowed(password);
    // The password is read here only for its length and wiped at once; the hash comes from
    // prepare.
    sodium_memzero(password.data(), password.size());
    if (!allowed) return render_form(400, page.text.password_short, *address);
    if (call.db.row("SELECT 1 FROM accounts WHERE email = ?", {*address})) return render_form(409, page.text.email_taken, *address);
    // Without a hash the request stops here, so no account is ever created with an empty one.
    if (passwords.new_hash.empty()) return api::refusal(500);
    return start_session(api::account_for(call, *address, passwords.new_hash));
  }
  if (path == "/authorize" && !post) {
    std::string_view query = query_of(request);
    // The request is passed to the sign-in form as a hidden field, and start_session later
    // redirects back here with it. A query that is not plain is left out.
    if (account.empty())
      return page.render(200, page.text.sign_in_title,
                         "<p>" + escape(page.text.authorize_sign_in) + "</p>" +
                             sign_in_form(page, "", "", options_.sign_up, plain_query(query) ? query : ""));
    return authorize(call, page, query, signed_in_line(page, email));
  }
  // The branches below for /account and its subpages rely on this gate and do not check the
  // account themselves. The paths are listed one by one, so a new page that needs an account must
  // be added here.
  if (path == "/sign-in" || ((path == "/" || path == "/account" || path == "/account/connect" || path == "/account/share" ||
                             path == "/account/assistant") &&
                             account.empty())) {
    // A form sent after the session ended goes to the sign-in page by redirect, and its fields are
    // not carried along.
    if (post && path != "/sign-in") return page.redirect("/sign-in");
    return page.render(200, page.text.sign_in_title,
                       sign_in_form(page, "", "", options_.sign_up, path == "/sign-in" ? carried : ""));
  }
  if (path == "/sign-out" && post) {
    // Works without a session too: the digest of an empty cookie matches no row, and the cookie is
    // cleared all the same.
    call.db.rows("DELETE FROM sessions WHERE token_hash = ?", {digest(session)});
    page.headers.emplace_back("Set-Cookie", set_cookie(kSessionCookie, "", 0));
    return page.redirect("/sign-in");
  }
  std::string signed_in = signed_in_line(page, email);
  if (path == "/" || (path == "/account" && !post)) {
    // One name serves as both data-when and data-code, so it must be one the script knows. Without
    // a link the connect and share forms are shown, and a code can be typed by hand.
    auto code_form = [&](std::string_view when, std::string_view title, std::string_view label, std::string_view action) {
      // The assistant's step shows only for its own link.
      return "<section data-when=\"" + std::string(when) + "\"" + (when == "mcp" ? " hidden" : "") + "><h2>" +
             escape(title) + "</h2><form method=\"post\" action=\"" +
             std::string(action) + "\">" + page.token_field() +
             field(label, "code", "text", "", "data-code=\"" + std::string(when) + "\" required autocomplete=\"off\"") +
             "<button type=\"submit\">" + escape(page.text.connect_button) + "</button></form></section>";
    };
    return page.render(200, page.text.account_title,
                       "<p>" + escape(page.text.home_text) + "</p><noscript><p>" + escape(page.text.no_script) + "</p></noscript>" +
                           code_form("connect", page.text.connect_title, page.text.connect_code_label, "/account/connect") +
                           code_form("share", page.text.invitation_title, page.text.invitation_code_label, "/account/share") +
                           code_form("mcp", page.text.assistant_title, page.text.assistant_code_label, "/account/assistant") +
                           signed_in);
  }
  if (path == "/account/connect" && post) {
    std::string code = form("code");
    // Runs on both steps, so a connection that expires or is decided while the person reads the
    // question gets 410 and is not approved.
    auto waiting = call.db.row(
        "SELECT device_name FROM connections WHERE approval_hash = ? AND state = 'pending' AND match_code IS NULL AND "
        "expires_at > ?",
        {digest(code), call.now});
    if (!waiting) return page.render(410, page.text.connect_title, error_text(page.text.connect_gone));
    // The person sees which device asks before it is let in.
    if (form("confirm") != "yes")
      return page.render(200, page.text.connect_title,
                         "<p>" + escape(page.text.connect_question) + "<strong>" + escape(waiting->text(0)) +
                             "</strong></p><form method=\"post\" action=\"/account/connect\">" + page.token_field() +
                             "<input type=\"hidden\" name=\"code\" value=\"" + escape(code) +
                             "\"><input type=\"hidden\" name=\"confirm\" value=\"yes\"><button type=\"submit\">" +
                             escape(page.text.approve_button) + "</button></form>" + signed_in);
    // In the same transaction as the lookup above, so the connection approved is the one just
    // found waiting.
    api::approve_connection(call, code, account);
    return page.render(200, page.text.connect_title, "<p role=\"status\">" + escape(page.text.connected) + "</p>" + signed_in);
  }
  if (path == "/account/share" && post) {
    std::string code = form("code");
    // An empty code skips the query and is answered like an unknown one.
    auto share = code.empty() ? std::nullopt
                              : call.db.row("SELECT l.name, a.email FROM shares s JOIN lists l ON l.id = s.list_id JOIN "
                                            "accounts a ON a.id = s.owner_id WHERE s.code_hash = ?",
                                            {digest(code)});
    if (!share) return page.render(404, page.text.invitation_title, error_text(page.text.invitation_unknown));
    // The first post only names the list and its owner and changes nothing; the form it shows
    // posts the same code with confirm=yes, and that accepts.
    if (form("confirm") != "yes")
      return page.render(200, page.text.invitation_title,
                         "<p>" + escape(page.text.invitation_question) + "<strong>" + escape(share->text(0)) + "</strong>. " +
                             escape(share->text(1)) + escape(page.text.invitation_from) +
                             "</p><form method=\"post\" action=\"/account/share\">" + page.token_field() +
                             "<input type=\"hidden\" name=\"code\" value=\"" + escape(code) +
                             "\"><input type=\"hidden\" name=\"confirm\" value=\"yes\"><button type=\"submit\">" +
                             escape(page.text.accept_button) + "</button></form>" + signed_in);
    // Zero means accepted, 410 that the invitation is gone; any other number is shown as taken,
    // with 409.
    int refused = api::accept_invitation(call, code, account, nullptr);
    if (refused == 410) return page.render(410, page.text.invitation_title, error_text(page.text.invitation_gone));
    if (refused) return page.render(409, page.text.invitation_title, error_text(page.text.invitation_taken));
    return page.render(200, page.text.invitation_title, "<p role=\"status\">" + escape(page.text.accepted) + "</p>" + signed_in);
  }
  if (path == "/account/assistant" && post)
    return finish_assistant(call, page, form("code"), form("confirm") == "yes", account, signed_in);
  // Needs no sign-in. The code stays in the fragment, so the server never receives it, and the
  // script writes it into the empty code element.
  if (path == "/pair" && !post)
    return page.render(200, page.text.pair_title,
                       "<p>" + escape(page.text.pair_text) + "</p><p><code id=\"pairing-code\"></code></p><noscript><p>" +
                           escape(page.text.no_script) + "</p></noscript>");
  // Known paths asked for with an unexpected method end here too, such as GET on /sign-out, or on
  // /account/connect when signed in.
  return page.render(404, page.text.not_found_title, "<p>" + escape(page.text.not_found_text) + "</p>");
}

}  // namespace orvel::server
