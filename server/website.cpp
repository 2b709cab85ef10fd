// The account website: plain server-rendered pages, one small script that
// moves a link's code from the address's fragment (which browsers never
// send) into the page's form, and forms that each carry a CSRF token.
//
// Sessions are a random cookie kept as its hash; CSRF tokens are a second
// cookie that every form repeats (a cross-site form cannot read it).
#include "server/website.h"

#include <sodium.h>

#include <array>

#include "server/language.h"
#include "server/limits.h"
#include "server/messages.h"
#include "server/secrets.h"

namespace orvel::server {
namespace {

constexpr std::string_view kSessionCookie = "orvel_session";
constexpr std::string_view kCsrfCookie = "orvel_csrf";

constexpr std::string_view kScript = R"js(// Moves the code of an account link from the fragment into the page.
const link = /^#(connect|share)=([A-Za-z0-9_-]{43})$/.exec(location.hash);
const pair = /^#([A-Za-z0-9_-]{43})$/.exec(location.hash);
for (const field of document.querySelectorAll("input[data-code]")) {
  if (link && field.dataset.code === link[1]) field.value = link[2];
  if (link && field.dataset.code === "kind") field.value = link[1];
  if (link && field.dataset.code === "any") field.value = link[2];
}
for (const block of document.querySelectorAll("[data-when]")) {
  if (link && block.dataset.when !== link[1]) block.hidden = true;
}
const shown = document.getElementById("pairing-code");
if (shown && pair) shown.textContent = pair[1];
)js";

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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One field of an application/x-www-form-urlencoded body, or "".
std::string form_field(std::string_view body, std::string_view name) {
  while (!body.empty()) {
    std::string_view pair = body.substr(0, body.find('&'));
    body.remove_prefix(std::min(body.size(), pair.size() + 1));
    std::string_view key = pair.substr(0, pair.find('='));
    if (key != name) continue;
    std::string_view raw = key.size() < pair.size() ? pair.substr(key.size() + 1) : std::string_view();
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '+') value += ' ';
      else if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
        value += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
        i += 2;
      } else value += raw[i];
    }
    return value;
  }
  return {};
}

std::string cookie(const http::Request& request, std::string_view name) {
  std::string header = request.header("Cookie");
  std::string_view rest(header);
  while (!rest.empty()) {
    std::string_view item = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    while (item.starts_with(' ')) item.remove_prefix(1);
    if (item.starts_with(name) && item.size() > name.size() && item[name.size()] == '=')
      return std::string(item.substr(name.size() + 1));
  }
  return {};
}

std::string set_cookie(std::string_view name, std::string_view value, std::int64_t seconds) {
  return std::string(name) + "=" + std::string(value) + "; Path=/; HttpOnly; Secure; SameSite=Lax; Max-Age=" +
         std::to_string(seconds);
}

// A plausible address: one "@" with text either side, no space or control.
std::optional<std::string> normal_email(std::string text) {
  if (text.empty() || text.size() > kMaxEmailBytes) return std::nullopt;
  std::size_t at = text.find('@');
  if (at == 0 || at == std::string::npos || at + 1 == text.size() || text.find('@', at + 1) != std::string::npos)
    return std::nullopt;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The page's language: the browser's choice among the website's languages.
const msg::SiteText& site_text(const http::Request& request) {
  static const auto codes = [] {
    std::array<std::string_view, std::size(msg::kSiteTexts)> codes;
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = msg::kSiteTexts[i]->lang;
    return codes;
  }();
  return *msg::kSiteTexts[pick_language(request.header("Accept-Language"), codes)];
}

struct Page {
  api::Call& call;
  const msg::SiteText& text;
  std::string csrf;  // the form token of this browser
  std::vector<std::pair<std::string, std::string>> headers;

  explicit Page(api::Call& c) : call(c), text(site_text(c.request)), csrf(cookie(c.request, kCsrfCookie)) {
    if (csrf.size() != 43) {
      csrf = new_capability();
      headers.emplace_back("Set-Cookie", set_cookie(kCsrfCookie, csrf, kSessionSeconds));
    }
  }

  std::string token_field() const { return "<input type=\"hidden\" name=\"csrf\" value=\"" + escape(csrf) + "\">"; }

  http::Response render(int status, std::string_view title, const std::string& body) {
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
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
                                  "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("Vary", "Accept-Language");
    return response;
  }

  http::Response redirect(const std::string& location) {
    http::Response response{303, "", "", headers};
    response.headers.emplace_back("Location", location);
    return response;
  }
};

std::string error_text(std::string_view sentence) {
  return sentence.empty() ? std::string() : "<p class=\"error\" role=\"alert\">" + escape(sentence) + "</p>";
}

std::string field(std::string_view label, std::string_view name, std::string_view type, std::string_view value = "",
                  std::string_view extra = "") {
  std::string id = "field-" + std::string(name);
  return "<label for=\"" + id + "\">" + escape(label) + "</label><input id=\"" + id + "\" name=\"" + std::string(name) +
         "\" type=\"" + std::string(type) + "\" value=\"" + escape(value) + "\" " + std::string(extra) + ">";
}

std::string sign_in_form(const Page& page, std::string_view email, std::string_view error, bool sign_up) {
  return error_text(error) + "<form method=\"post\" action=\"/sign-in\">" + page.token_field() +
         "<input type=\"hidden\" name=\"kind\" data-code=\"kind\"><input type=\"hidden\" name=\"code\" data-code=\"any\">" +
         field(page.text.email_label, "email", "email", email, "autocomplete=\"username\" required") +
         field(page.text.password_label, "password", "password", "", "autocomplete=\"current-password\" required") +
         "<button type=\"submit\">" + escape(page.text.sign_in_button) + "</button></form>" +
         (sign_up ? "<p><a href=\"/sign-up\">" + escape(page.text.sign_up_link) + "</a></p>" : std::string());
}

bool form_token_matches(const http::Request& request, std::string_view csrf) {
  return csrf.size() == 43 && same_secret(form_field(request.body, "csrf"), csrf);
}

}  // namespace

Website::Passwords Website::prepare(const http::Request& request, const Read& read) const {
  Passwords out;
  std::string_view path = request.path();
  if (request.method != "POST" || (path != "/sign-in" && path != "/sign-up")) return out;
  // A forged form, or one refused anyway, costs no hash.
  if (!form_token_matches(request, cookie(request, kCsrfCookie))) return out;
  auto address = normal_email(form_field(request.body, "email"));
  if (!address) return out;
  std::string password = form_field(request.body, "password");
  if (path == "/sign-up") {
    if (options_.sign_up && password.size() >= kMinPasswordBytes && password.size() <= kMaxPasswordBytes)
      out.new_hash = hash_password(password);
  } else {
    std::string stored;
    read([&](api::Call& call) {
      auto attempts = call.db.row("SELECT COUNT(*) FROM sign_in_attempts WHERE email = ? AND at > ?",
                                  {*address, call.now - kSignInWindowSeconds});
      if (attempts && attempts->integer(0) >= kSignInAttempts) return;
      if (auto row = call.db.row("SELECT password_hash FROM accounts WHERE email = ? AND disabled = 0", {*address}))
        stored = row->text(0);
    });
    if (!stored.empty() && password_matches(stored, password)) out.matched_hash = stored;
  }
  sodium_memzero(password.data(), password.size());
  return out;
}

http::Answer Website::handle(api::Call& call, const Passwords& passwords) {
  const http::Request& request = call.request;
  std::string path(request.path());
  bool post = request.method == "POST";
  if (path == "/account.js" && request.method == "GET")
    return http::Response{200, "text/javascript; charset=utf-8", std::string(kScript), {{"Cache-Control", "no-cache"}}};

  Page page(call);
  auto form = [&](std::string_view name) { return form_field(request.body, name); };
  // Every form repeats the CSRF cookie; without both, nothing is done.
  if (post && !form_token_matches(request, page.csrf))
    return page.render(403, page.text.form_expired, error_text(page.text.form_expired));

  // The signed-in account, if any.
  std::string account, email;
  std::string session = cookie(request, kSessionCookie);
  if (!session.empty())
    if (auto row = call.db.row(
            "SELECT a.id, a.email FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = ? AND "
            "s.expires_at > ? AND a.disabled = 0",
            {digest(session), call.now})) {
      account = row->text(0);
      email = row->text(1);
    }
  auto start_session = [&](const std::string& id) {
    std::string token = new_capability();
    call.db.rows("INSERT INTO sessions (token_hash, account_id, expires_at) VALUES (?, ?, ?)",
                 {digest(token), id, call.now + kSessionSeconds});
    page.headers.emplace_back("Set-Cookie", set_cookie(kSessionCookie, token, kSessionSeconds));
    // Back to the link the person came with, its code in the fragment again.
    std::string kind = form("kind"), code = form("code");
    bool link = (kind == "connect" || kind == "share") && code.size() == 43 &&
                code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
    return page.redirect(link ? "/account#" + kind + "=" + code : "/account");
  };

  if (path == "/sign-in" && post) {
    auto address = normal_email(form("email"));
    std::string given = address.value_or(form("email"));
    auto attempts = call.db.row("SELECT COUNT(*) FROM sign_in_attempts WHERE email = ? AND at > ?",
                                {given, call.now - kSignInWindowSeconds});
    if (attempts && attempts->integer(0) >= kSignInAttempts)
      return page.render(429, page.text.sign_in_title, sign_in_form(page, given, page.text.sign_in_limited, options_.sign_up));
    auto row = address ? call.db.row("SELECT id, password_hash FROM accounts WHERE email = ? AND disabled = 0", {*address})
                       : std::nullopt;
    // The password was checked before this transaction, against the hash it
    // still finds here (a reset in between fails it).
    bool matches = row && !passwords.matched_hash.empty() && same_secret(row->text(1), passwords.matched_hash);
    if (!matches) {
      call.db.rows("INSERT INTO sign_in_attempts (email, at) VALUES (?, ?)", {given, call.now});
      call.keep_refusal = true;
      return page.render(401, page.text.sign_in_title, sign_in_form(page, given, page.text.sign_in_failed, options_.sign_up));
    }
    call.db.rows("DELETE FROM sign_in_attempts WHERE email = ?", {given});
    return start_session(row->text(0));
  }
  if (path == "/sign-up") {
    if (!options_.sign_up) return page.render(403, page.text.sign_up_title, error_text(page.text.sign_up_closed));
    auto render_form = [&](int status, std::string_view error, std::string_view value) {
      return page.render(status, page.text.sign_up_title,
                         error_text(error) + "<form method=\"post\" action=\"/sign-up\">" + page.token_field() +
                             field(page.text.email_label, "email", "email", value, "autocomplete=\"username\" required") +
                             field(page.text.new_password_label, "password", "password", "",
                                   "autocomplete=\"new-password\" minlength=\"10\" required") +
                             "<button type=\"submit\">" + escape(page.text.sign_up_button) + "</button></form><p><a href=\"/sign-in\">" +
                             escape(page.text.sign_in_link) + "</a></p>");
    };
    if (!post) return render_form(200, "", "");
    auto address = normal_email(form("email"));
    if (!address) return render_form(400, page.text.email_invalid, form("email"));
    std::string password = form("password");
    bool short_password = password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes;
    sodium_memzero(password.data(), password.size());
    if (short_password) return render_form(400, page.text.password_short, *address);
    if (call.db.row("SELECT 1 FROM accounts WHERE email = ?", {*address})) return render_form(409, page.text.email_taken, *address);
    if (passwords.new_hash.empty()) return api::refusal(500);
    return start_session(api::account_for(call, *address, passwords.new_hash));
  }
  if (path == "/sign-in" || ((path == "/" || path == "/account" || path == "/account/connect" || path == "/account/share") &&
                             account.empty())) {
    if (post && path != "/sign-in") return page.redirect("/sign-in");
    return page.render(200, page.text.sign_in_title, sign_in_form(page, "", "", options_.sign_up));
  }
  if (path == "/sign-out" && post) {
    call.db.rows("DELETE FROM sessions WHERE token_hash = ?", {digest(session)});
    page.headers.emplace_back("Set-Cookie", set_cookie(kSessionCookie, "", 0));
    return page.redirect("/sign-in");
  }
  std::string signed_in = "<p>" + escape(page.text.signed_in_as) + escape(email) + "</p><form method=\"post\" action=\"/sign-out\">" +
                          page.token_field() + "<button type=\"submit\">" + escape(page.text.sign_out_button) + "</button></form>";
  if (path == "/" || (path == "/account" && !post)) {
    auto code_form = [&](std::string_view when, std::string_view title, std::string_view label, std::string_view action) {
      return "<section data-when=\"" + std::string(when) + "\"><h2>" + escape(title) + "</h2><form method=\"post\" action=\"" +
             std::string(action) + "\">" + page.token_field() +
             field(label, "code", "text", "", "data-code=\"" + std::string(when) + "\" required autocomplete=\"off\"") +
             "<button type=\"submit\">" + escape(page.text.connect_button) + "</button></form></section>";
    };
    return page.render(200, page.text.account_title,
                       "<p>" + escape(page.text.home_text) + "</p><noscript><p>" + escape(page.text.no_script) + "</p></noscript>" +
                           code_form("connect", page.text.connect_title, page.text.connect_code_label, "/account/connect") +
                           code_form("share", page.text.invitation_title, page.text.invitation_code_label, "/account/share") +
                           signed_in);
  }
  if (path == "/account/connect" && post) {
    std::string code = form("code");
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
    api::approve_connection(call, code, account);
    return page.render(200, page.text.connect_title, "<p role=\"status\">" + escape(page.text.connected) + "</p>" + signed_in);
  }
  if (path == "/account/share" && post) {
    std::string code = form("code");
    auto share = code.empty() ? std::nullopt
                              : call.db.row("SELECT l.name, a.email FROM shares s JOIN lists l ON l.id = s.list_id JOIN "
                                            "accounts a ON a.id = s.owner_id WHERE s.code_hash = ?",
                                            {digest(code)});
    if (!share) return page.render(404, page.text.invitation_title, error_text(page.text.invitation_unknown));
    if (form("confirm") != "yes")
      return page.render(200, page.text.invitation_title,
                         "<p>" + escape(page.text.invitation_question) + "<strong>" + escape(share->text(0)) + "</strong>. " +
                             escape(share->text(1)) + escape(page.text.invitation_from) +
                             "</p><form method=\"post\" action=\"/account/share\">" + page.token_field() +
                             "<input type=\"hidden\" name=\"code\" value=\"" + escape(code) +
                             "\"><input type=\"hidden\" name=\"confirm\" value=\"yes\"><button type=\"submit\">" +
                             escape(page.text.accept_button) + "</button></form>" + signed_in);
    int refused = api::accept_invitation(call, code, account, nullptr);
    if (refused == 410) return page.render(410, page.text.invitation_title, error_text(page.text.invitation_gone));
    if (refused) return page.render(409, page.text.invitation_title, error_text(page.text.invitation_taken));
    return page.render(200, page.text.invitation_title, "<p role=\"status\">" + escape(page.text.accepted) + "</p>" + signed_in);
  }
  if (path == "/pair" && !post)
    return page.render(200, page.text.pair_title,
                       "<p>" + escape(page.text.pair_text) + "</p><p><code id=\"pairing-code\"></code></p><noscript><p>" +
                           escape(page.text.no_script) + "</p></noscript>");
  return page.render(404, page.text.not_found_title, "<p>" + escape(page.text.not_found_text) + "</p>");
}

}  // namespace orvel::server
