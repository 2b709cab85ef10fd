/*
 * Checks the codes, email addresses, names and links used to connect a device, and vets the
 * server's answer when a new pairing is created. The validators keep no state and return either
 * success or the first failure as a fixed sentence. created_pairing ties them together: it reads
 * the answer into a strict record, compares it with the identity held by the request that was
 * sent, then runs the link, code, image and expiry checks. The caller supplies the current time,
 * so no clock is read here.
 */
#include "account/pairing.h"

#include <limits>
#include <vector>

#include "account/json_source.h"
#include "account/messages.h"
#include "base/url.h"
#include "records/text.h"
#include "records/unicode.h"
#include "base/fail.h"

namespace orvel::account {

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The dot is in this set, so this test alone would accept ".a" or "a..b"; validate_pairing_email
// rules those out before it looks at single characters.
bool local_part_char(char c) {
  static constexpr std::string_view kSpecials = ".!#$%&'*+-/=?^_`{|}~";
  return ascii_alnum(c) || kSpecials.find(c) != std::string_view::npos;
}

struct CreatedPairing {
  std::string email;
  std::string pairingUrl;
  std::string qrSvg;
  std::string approvalCode;
  std::int64_t expiresAt = 0;
};

Result<CreatedPairing> read_created_pairing(const json::Value& value) {
  static constexpr std::string_view kKeys[] = {"email", "pairingUrl", "qrSvg", "approvalCode", "expiresAt"};
  CreatedPairing p;
  static constexpr auto kRules = json::record_rules("struct CreatedPairing", kKeys, json::UnknownKeys::refuse);
  // Entry i receives the key at position i of kKeys, so the two lists must stay in the same order.
  // The integer expiresAt comes last and is handled before this array is indexed.
  std::string* texts[] = {&p.email, &p.pairingUrl, &p.qrSvg, &p.approvalCode};
  json::ObjectReader reader(value, kRules);
  reader.each([&](std::size_t i, const json::Value& v) -> Result<void> {
    if (i == 4) return json::assign(p.expiresAt, json::read_i64(v));
    return json::assign(*texts[i], json::read_string(v));
  });
  reader.require({0, 1, 2, 3, 4});
  if (auto ok = reader.finish(); !ok) return pass(std::move(ok));
  return p;
}

}  // namespace

Result<void> validate_pairing_code(std::string_view code) {
  if (!sharing::validate_capability(code)) return fail(msg::kPairingCodeInvalid);
  return {};
}

Result<void> validate_match_code(std::string_view code) {
  // The length decides first, so an empty code fails even though the loop never runs.
  bool ok = code.size() == 6;
  for (char c : code) ok = ok && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  if (!ok) return fail(msg::kMatchCodeInvalid);
  return {};
}

Result<void> validate_pairing_expiry(std::int64_t expires_at, std::int64_t now) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Adding the window to a time near the top of the range would overflow a signed integer, so the
  // limit is held at the maximum instead. With now = 1000 the limit is 1660: expiries 1001 to 1660
  // pass, while 1000 and 1661 fail.
  std::int64_t last = now > kMax - kPairingWindowSeconds ? kMax : now + kPairingWindowSeconds;
  if (now < expires_at && expires_at <= last) return {};
  return fail(msg::kPairingExpired);
}

Result<void> validate_pairing_email(std::string_view email) {
  auto invalid = fail(msg::kAccountEmailInvalid);
  if (email.size() > kMaxEmailBytes) return invalid;
  // Splits at the first "@". A second one ends up in the domain, where the label check refuses it.
  auto at = email.find('@');
  if (at == std::string_view::npos) return invalid;
  std::string_view local = email.substr(0, at), domain = email.substr(at + 1);
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string_view::npos)
    return invalid;
  for (char c : local)
    if (!local_part_char(c)) return invalid;
  if (domain.find('.') == std::string_view::npos) return invalid;
  std::size_t start = 0;
  while (true) {
    // Walks the domain label by label. For "a-b.example" the first dot is at 3, giving "a-b", and
    // start becomes 4; the next search finds no dot, so the rest, "example", is the last label. A
    // trailing dot leaves an empty final label, which is refused.
    std::size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return invalid;
    for (char c : label)
      if (!ascii_alnum(c) && c != '-') return invalid;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {};
}

// The name is compared with its trimmed form, not trimmed, so the caller must remove padding
// first. The limit counts bytes, so accented letters use up more of it.
bool pairing_name(std::string_view name) {
  return !name.empty() && unicode::trim(name) == name && name.size() <= kMaxPairingNameBytes &&
         !unicode::has_control(name);
}

Result<void> validate_account_url(std::string_view link, Environment environment,
                                                      std::string_view word) {
  auto url = url::parse(link);
  if (!url) return fail(msg::kAccountLinkInvalid);
  std::string prefix = str_cat(word, "=");
  if (!url->fragment || !url->fragment->starts_with(prefix)) return fail(msg::kAccountLinkNoCode);
  // The capability check's own error is returned here, whereas validate_pairing_code replaces it.
  // The fragment is examined before the origin, so a link to another host without a code is
  // reported as having no code.
  if (auto ok = sharing::validate_capability(std::string_view(*url->fragment).substr(prefix.size())); !ok)
    return ok;
  if (url->origin() != sharing::origin_text(environment)) return fail(msg::kAccountLinkAuthority);
  if (url->path() != "/account" || url->query || !url->username.empty() || !url->password.empty())
    return fail(msg::kAccountLinkAuthority);
  return {};
}

// Only method, path and body are replaced. The identity and environment already in the request
// stay, and created_pairing later judges the answer against them.
AccountRequest pairing_post(AccountRequest request, std::string path, json::Value body) {
  request.method = "POST";
  request.path = std::move(path);
  request.body = std::move(body);
  return request;
}

Result<json::Value> created_pairing(const AccountRequest& sent, const json::Value& answer,
                                                        std::int64_t now) {
  auto pairing = read_created_pairing(answer);
  if (!pairing) return fail(msg::kPairingResponseInvalid);
  if (!sent.identity) return fail(msg::kConnectFirst);
  const json::Value* account = sent.body.is_object() && sent.body.contains("accountId") ? &sent.body["accountId"]
                                                                                         : nullptr;
  // The body's account id ties the request to its identity, and the email ties the answer to it.
  // Either mismatch means the answer must not be used for this account.
  if (!account || !account->is_string() || account->get_ref<const std::string&>() != sent.identity->accountId ||
      pairing->email != sent.identity->email)
    return fail(msg::kAccountChanged);
  if (auto ok = validate_pairing_email(pairing->email); !ok) return pass(std::move(ok));
  std::string prefix = str_cat(sharing::origin_text(sent.environment), "/pair#");
  if (!pairing->pairingUrl.starts_with(prefix)) return fail(msg::kPairingLinkAuthority);
  std::string_view code = std::string_view(pairing->pairingUrl).substr(prefix.size());
  if (!validate_pairing_code(code) || !validate_pairing_code(pairing->approvalCode))
    return fail(msg::kPairingCodeInvalid);
  // The link code and the approval code must differ, otherwise whoever holds the link would also
  // hold the approval.
  if (code == pairing->approvalCode || pairing->qrSvg.size() > kMaxQrSvgBytes)
    return fail(msg::kPairingResponseInvalid);
  // White space after the closing tag is tolerated, but the size limit above counts it. "<svg" may
  // appear anywhere, so an XML prolog before it is accepted.
  std::string_view svg = unicode::trim_end(pairing->qrSvg);
  if (svg.size() < 6 || !svg.ends_with("</svg>") || pairing->qrSvg.find("<svg") == std::string::npos)
    return fail(msg::kPairingResponseInvalid);
  if (auto ok = validate_pairing_expiry(pairing->expiresAt, now); !ok) return pass(std::move(ok));
  return answer;
}

}  // namespace orvel::account
