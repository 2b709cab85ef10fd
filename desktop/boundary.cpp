/*
 * Turns links and JSON objects into Activation values and checks the texts and ids inside them.
 * deep_link() screens the raw text first, then matches the fixed link forms, leaving add links to
 * add_link(). read_activation() checks only the shape of the JSON, so the contents are judged by a
 * separate call to validate(), which runs deep_link() again over a join's uri. route_link() tries
 * deep_link() before external_url() and posts the outcome as an event. The order of the kind names
 * ties together the variant, the JSON tag and the reader's switch.
 */
#include "desktop/boundary.h"

#include <array>

#include "account/sharing.h"
#include "base/fail.h"
#include "base/id.h"
#include "base/utf8.h"
#include "desktop/events.h"
#include "desktop/messages.h"
#include "records/object_reader.h"
#include "records/text.h"
#include "records/unicode.h"

#ifndef ORVEL_WEB_APP_ORIGIN
#error "ORVEL_WEB_APP_ORIGIN must name the web app's https origin"
#endif

namespace orvel::boundary {
namespace {

namespace messages = desktop::messages;
using crdt::valid_utf8;

constexpr std::string_view account_link = "orvel://account";
constexpr std::string_view authorise_prefix = "orvel://authorise#code=";
constexpr std::string_view app_join_prefix = "orvel://join";
constexpr std::string_view join_path = "/join";
constexpr std::string_view local_host = "127.0.0.1";
constexpr std::uint16_t local_port = 8787;

// The order must follow Activation::Value: kind() indexes this array with the variant's index, and
// the case numbers in read_activation() are positions in it. Join, for instance, is 6 in all
// three.
constexpr std::array<std::string_view, 9> kinds = {"focus", "quick_add", "account",   "authorise", "add",
                                                   "entry", "join",      "open_task", "quit"};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// White space beyond the ASCII range that never belongs in a link.
bool unicode_space(char32_t c) {
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool c1_or_delete(char32_t c) { return c >= 0x7F && c <= 0x9F; }

// Each '%' needs two hexadecimal digits after it. In "a%4" the sign is at 1 and 1 + 2 reaches the
// size 3, so the link fails before a digit past the end is read.
bool well_escaped(std::string_view link) {
  for (std::size_t i = 0; i < link.size(); ++i)
    if (link[i] == '%' && (i + 2 >= link.size() || !is_hex(link[i + 1]) || !is_hex(link[i + 2]))) return false;
  return true;
}

std::string local_join_prefix() { return std::string(local_origin) + std::string(join_path); }
std::string web_join_prefix() { return std::string(web_app_origin()) + std::string(join_path); }

// The form-encoded pairs of an add link's query.
Result<Activation> add_link(std::string_view query) {
  // One check covers every name and value: '&', '=' and '+' are ASCII, so cutting or replacing at
  // them cannot split a multi-byte character.
  if (!valid_utf8(url::percent_decode(query))) return fail(messages::link_refused);
  std::optional<std::string> text;
  std::optional<std::string> list;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    // Steps past the '&'. After the last pair this is size + 1, which ends the loop; an empty
    // query makes one pass with an empty pair.
    start = end + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // Plus signs become spaces before the percent decoding, so "a+b%2Bc" gives "a b+c". In the
    // other order the escaped plus would turn into a space too.
    for (char& c : name)
      if (c == '+') c = ' ';
    for (char& c : value)
      if (c == '+') c = ' ';
    name = url::percent_decode(name);
    value = url::percent_decode(value);
    // Any other name has no slot, and a filled slot means the name came twice; both refuse the
    // whole link. An empty value fills its slot as well, so "text=&text=x" is a repeat.
    std::optional<std::string>* slot = name == "text" ? &text : name == "list_id" ? &list : nullptr;
    if (!slot || slot->has_value()) return fail(messages::link_refused);
    *slot = std::move(value);
  }
  // The entry carries the form parse_uuid() gives back, not the link's own spelling, and
  // validate() below then holds that form to canonical_list_id().
  if (list) {
    auto parsed = sharing::parse_uuid(*list);
    if (!parsed) return fail(messages::link_refused);
    list = std::move(*parsed);
  }
  if (!text) return fail(messages::link_refused);
  Activation activation{Entry{std::move(*text), std::move(list)}};
  if (auto checked = activation.validate(); !checked) return pass(std::move(checked));
  return activation;
}

// ---- Reading the JSON form ----

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string missing(const json::ObjectRules&, std::string_view key, const json::Value&) { return missing_field(key); }
// The first key of every kind's rules is the tag, which the sentence leaves out.
std::string foreign(const json::ObjectRules& rules, std::string_view key, const json::Value&) {
  return "unknown field `" + std::string(key) + "`, expected " + json::expected_names(rules.keys.subspan(1));
}
std::string not_object(const json::ObjectRules&, std::string_view, const json::Value&) { return {}; }  // checked before the tag

// "kind" and the kind's own fields.
constexpr json::ObjectRules fields_of(std::span<const std::string_view> keys) {
  return {"Activation", keys, json::UnknownKeys::refuse, not_object, missing, foreign};
}

template <typename T>
Result<Activation> finished(json::ObjectReader& r, T kind) {
  // The results of required() and optional() are not looked at where they are called, so this is
  // the one place where a bad field keeps the activation from being returned.
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return Activation{std::move(kind)};
}

}  // namespace

std::string_view web_app_origin() { return ORVEL_WEB_APP_ORIGIN; }

std::string_view Activation::kind() const { return kinds[value.index()]; }

Result<void> Activation::validate() const {
  struct Check {
    Result<void> operator()(const Focus&) const { return {}; }
    Result<void> operator()(const QuickAdd&) const { return {}; }
    Result<void> operator()(const Account&) const { return {}; }
    Result<void> operator()(const Authorise& a) const { return sharing::validate_capability(a.code); }
    Result<void> operator()(const Add& a) const { return validate_text(a.text); }
    Result<void> operator()(const Entry& e) const {
      if (auto r = validate_text(e.text); !r) return r;
      if (e.list_id && !canonical_list_id(*e.list_id)) return fail(messages::list_id);
      return {};
    }
    Result<void> operator()(const Join& j) const {
      // The uri must still read as a join link, since a Join may come from JSON without having
      // passed deep_link(). This cannot recurse: deep_link() builds a Join without validating it.
      auto link = deep_link(j.uri);
      if (!link) return pass(std::move(link));
      if (!std::holds_alternative<Join>(link->value)) return fail(messages::invitation);
      return {};
    }
    Result<void> operator()(const OpenTask& t) const {
      if (!canonical_list_id(t.list_id)) return fail(messages::notification_list);
      if (!valid_task_id(t.task_id)) return fail(messages::notification_task);
      return {};
    }
    Result<void> operator()(const Quit&) const { return {}; }
  };
  return std::visit(Check{}, value);
}

void Activation::write(json::Writer& out) const {
  out.begin_object().key("kind").string(kind());
  struct WriteFields {
    json::Writer& out;
    void operator()(const Focus&) const {}
    void operator()(const QuickAdd&) const {}
    void operator()(const Account&) const {}
    void operator()(const Authorise& a) const { out.key("code").string(a.code); }
    void operator()(const Add& a) const { out.key("text").string(a.text); }
    void operator()(const Entry& e) const {
      out.key("text").string(e.text).key("list_id");
      if (e.list_id) out.string(*e.list_id);
      else out.null();
    }
    void operator()(const Join& j) const { out.key("uri").string(j.uri); }
    void operator()(const OpenTask& t) const { out.key("list_id").string(t.list_id).key("task_id").string(t.task_id); }
    void operator()(const Quit&) const {}
  };
  std::visit(WriteFields{out}, value);
  out.end_object();
}

std::string Activation::to_json() const {
  json::Writer out;
  write(out);
  return std::move(out).take();
}

// Finds the tag first, because the tag decides which other keys are allowed. The kinds without
// fields return at once, with no ObjectReader run over their keys. Callers that need sound
// contents must call validate() on the result.
Result<Activation> read_activation(const json::Value& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "internally tagged enum Activation"));
  auto tag = value.find("kind");
  if (tag == value.end()) return fail(missing_field("kind"));
  auto kind = json::read_string(*tag);
  if (!kind) return pass(std::move(kind));
  std::size_t index = 0;
  while (index < kinds.size() && kinds[index] != *kind) ++index;
  if (index == kinds.size())
    return fail("unknown variant `" + *kind + "`, expected " + json::expected_names(kinds));

  // The key lists are static because the constexpr rules built from them hold a view of the keys.
  // "kind" must stay first in each, as foreign() drops the first name from its sentence.
  static constexpr std::array<std::string_view, 2> code = {"kind", "code"};
  static constexpr std::array<std::string_view, 2> text = {"kind", "text"};
  static constexpr std::array<std::string_view, 3> entry = {"kind", "text", "list_id"};
  static constexpr std::array<std::string_view, 2> uri = {"kind", "uri"};
  static constexpr std::array<std::string_view, 3> task = {"kind", "list_id", "task_id"};
  switch (index) {
    case 0:
      return Activation{Focus{}};
    case 1:
      return Activation{QuickAdd{}};
    case 2:
      return Activation{Account{}};
    case 3: {
      static constexpr auto rules = fields_of(code);
      json::ObjectReader r(value, rules);
      Authorise a;
      r.required("code", a.code, json::read_string);
      return finished(r, std::move(a));
    }
    case 4: {
      static constexpr auto rules = fields_of(text);
      json::ObjectReader r(value, rules);
      Add a;
      r.required("text", a.text, json::read_string);
      return finished(r, std::move(a));
    }
    case 5: {
      static constexpr auto rules = fields_of(entry);
      json::ObjectReader r(value, rules);
      Entry e;
      r.required("text", e.text, json::read_string);
      r.optional("list_id", e.list_id, json::read_string);
      return finished(r, std::move(e));
    }
    case 6: {
      static constexpr auto rules = fields_of(uri);
      json::ObjectReader r(value, rules);
      Join j;
      r.required("uri", j.uri, json::read_string);
      return finished(r, std::move(j));
    }
    case 8:
      return Activation{Quit{}};
    // Only index 7, "open_task", arrives here: the other eight have their own cases, and an
    // unknown kind was refused above. A kind added to the array needs its own case, or it would be
    // read as a task.
    default: {
      static constexpr auto rules = fields_of(task);
      json::ObjectReader r(value, rules);
      OpenTask t;
      r.required("list_id", t.list_id, json::read_string);
      r.required("task_id", t.task_id, json::read_string);
      return finished(r, std::move(t));
    }
  }
}

Result<Activation> deep_link(std::string_view link) {
  if (link.size() > max_link_bytes) return fail(messages::link_refused);
  for (std::size_t pos = 0; pos < link.size();) {
    char32_t c;
    if (!crdt::decode_utf8(link, pos, c)) return fail(messages::link_refused);
    // Raw spaces and control characters are refused, so the text of an add link has to write a
    // space as '+' or "%20".
    if (c <= 0x20 || c1_or_delete(c) || unicode_space(c)) return fail(messages::link_refused);
  }
  if (!well_escaped(link)) return fail(messages::link_refused);
  auto parsed = url::parse(link);
  if (!parsed || parsed->has_credentials()) return fail(messages::link_refused);

  // Without a '#' this is npos, and before_hash is then the whole link.
  const std::size_t hash = link.find('#');
  const std::string_view before_hash = link.substr(0, hash);
  if (parsed->port && (hash == std::string_view::npos || before_hash != local_join_prefix()))
    return fail(messages::link_refused);

  if (link == account_link) return Activation{Account{}};
  if (link.starts_with(authorise_prefix)) {
    // The code is checked and kept exactly as written, without percent decoding.
    std::string_view code = link.substr(authorise_prefix.size());
    if (!sharing::validate_capability(code)) return fail(messages::link_refused);
    return Activation{Authorise{std::string(code)}};
  }
  // A missing query becomes an empty one, which add_link() refuses for want of a text.
  if (parsed->scheme == "orvel" && parsed->host && parsed->host->text == "add" &&
      (parsed->path().empty() || parsed->path() == "/") &&
      !parsed->fragment)
    return add_link(parsed->query.value_or(""));

  if (hash != std::string_view::npos && !parsed->query && parsed->fragment && !parsed->fragment->empty() &&
      (before_hash == local_join_prefix() || before_hash == web_join_prefix() || before_hash == app_join_prefix))
    return Activation{Join{std::string(link)}};
  return fail(messages::link_refused);
}

Result<url::Url> external_url(std::string_view link) {
  if (link.size() > max_link_bytes) return fail(messages::link_invalid);
  for (std::size_t pos = 0; pos < link.size();) {
    char32_t c;
    if (!crdt::decode_utf8(link, pos, c) || c < 0x20 || c1_or_delete(c)) return fail(messages::link_invalid);
  }
  auto parsed = url::parse(link);
  if (!parsed) return fail(messages::link_invalid);
  bool allowed = parsed->scheme == "https" ||
                 (parsed->scheme == "http" && parsed->host && parsed->host->text == local_host && parsed->port == local_port);
  if (!allowed || !parsed->host || parsed->host->text.empty() || parsed->has_credentials())
    return fail(messages::link_outside);
  return std::move(*parsed);
}

Result<void> validate_text(std::string_view text) {
  // The limit counts bytes, not characters. Trimming serves only the blank test; the text itself
  // is not changed.
  if (text.size() > max_text_bytes || unicode::trim(text).empty()) return fail(messages::task_text);
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    if (!crdt::decode_utf8(text, pos, c)) return fail(messages::task_text);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c1_or_delete(c)) return fail(messages::task_text);
  }
  return {};
}

bool canonical_list_id(std::string_view text) {
  // The length and case are tested here because a list id must have one spelling only;
  // parse_uuid() then settles the rest.
  if (text.size() != 36) return false;
  for (char c : text)
    if (c >= 'A' && c <= 'Z') return false;
  return sharing::parse_uuid(text).has_value();
}

bool valid_task_id(std::string_view text) {
  auto plain = [](std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
        return false;
    return true;
  };
  // The digits after the last "_r", when there are any and nothing else.
  auto occurrence = [](std::string_view id) -> std::optional<std::size_t> {
    // Searching from the end takes the last "_r". In "ab_r12" it is at 2, leaving the digits "12".
    // With no digits, or something else after it, as in "ab_rx", the text is judged as a plain id.
    std::size_t at = id.rfind("_r");
    if (at == std::string_view::npos || at + 2 == id.size()) return std::nullopt;
    for (char c : id.substr(at + 2))
      if (c < '0' || c > '9') return std::nullopt;
    return at;
  };
  auto at = occurrence(text);
  if (!at) return plain(text);
  std::string_view digits = text.substr(*at + 2);
  // Refusing a leading zero gives each occurrence a single spelling and rules out 0. At most four
  // digits keeps n to 9999 at the most, so the sum below cannot overflow.
  if (digits[0] == '0' || digits.size() > 4) return false;
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  std::string_view base = text.substr(0, *at);
  // The base may not be an occurrence itself, so "ab_r1_r2" fails. Its 64-character limit leaves
  // out the suffix: a whole occurrence id can reach 64 + 2 + 4 = 70 characters.
  return n >= 1 && n <= 4095 && plain(base) && !occurrence(base);
}


// The deep-link test comes first because an https join link to the web app would also pass
// external_url() and end up in the browser.
void route_link(const Post& post, std::string_view link) {
  if (auto activation = deep_link(link)) {
    // Filled in place: moved straight into the event, GCC 12 at -O3 takes
    // the activation's variant for maybe uninitialised.
    desktop::UiEvent event{desktop::UiEvent::Activation{}};
    std::get<desktop::UiEvent::Activation>(event.value).activation = std::move(*activation);
    post(std::move(event));
  } else if (external_url(link)) {
    post(desktop::UiEvent{desktop::UiEvent::OpenExternal{std::string(link)}});
  }
}

}  // namespace orvel::boundary
