#include "desktop/bridge.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/url.h"
#include "records/object_reader.h"
#include "runtime/ops.h"

namespace orvel::boundary {
namespace {

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool app_document(std::string_view url) {
  auto parsed = url::parse(url);
  return parsed && parsed->scheme == "orvel-app" && !parsed->has_credentials() && !parsed->port &&
         parsed->host && parsed->host->text == "localhost" &&
         parsed->path() == "/index.html" && !parsed->query;
}

namespace {

// A message that is not the bridge's own is dropped, so it has no sentences.
std::string dropped(const json::ObjectRules&, std::string_view, const json::Value&) { return {}; }
constexpr std::array<std::string_view, 4> kRequestKeys = {"id", "page", "token", "command"};
constexpr json::ObjectRules kRequestRules{"bridge request", kRequestKeys, json::UnknownKeys::refuse,
                                          dropped, dropped, dropped};

}  // namespace

std::optional<Request> read_request(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  Request r;
  {
    json::ObjectReader reader(*parsed, kRequestRules);
    reader.required("id", r.id, json::Integer<std::uint64_t>{});
    reader.required("page", r.page, json::String{});
    reader.required("token", r.token, json::String{});
    if (!reader.find("command") || !reader.finish()) return std::nullopt;
  }
  // The command can be large; it is taken from the tree, not copied.
  r.command = std::move((*parsed)["command"]);
  return r;
}

std::optional<Request> check_message(std::string_view address, std::string_view body,
                                     std::string_view token) {
  if (!app_document(address) || body.size() > max_message_bytes) return std::nullopt;
  auto request = read_request(body);
  if (!request) return std::nullopt;
  if (request->token != token) return std::nullopt;
  if (request->id < 1 || request->id > max_request_id) return std::nullopt;
  if (!request->command.is_object()) return std::nullopt;
  if (request->page.size() != 32 || !std::ranges::all_of(request->page, hex_digit)) return std::nullopt;
  return request;
}

namespace {

// What a byte of JSON text becomes inside a JSON string literal: itself,
// a backslash before it, a backslash before a letter, or a \u00XX escape.
// A lead byte 0xE2 may start U+2028 or U+2029, which end a line in older
// script grammars and are written \u2028 and \u2029.
enum Escape : std::uint8_t { kSame, kBackslash, kLetter, kHex, kMaybeSeparator };

constexpr std::array<std::uint8_t, 256> kEscapes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kHex;
  for (unsigned char c : {'\b', '\t', '\n', '\f', '\r'}) table[c] = kLetter;
  table['"'] = kBackslash;
  table['\\'] = kBackslash;
  table[0xE2] = kMaybeSeparator;
  return table;
}();

char letter(char c) {
  switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    default: return 'r';
  }
}

bool separator_at(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
}

// Appends JSON.parse("...") for compact JSON text given in parts. A full
// snapshot makes this text megabytes long and the main thread writes it
// before the page can draw, so it is measured first and then written once
// into its final size.
void append_js_value(std::string& out, std::initializer_list<std::string_view> parts) {
  static constexpr std::string_view open = "JSON.parse(\"", close = "\")";
  std::size_t size = open.size() + close.size();
  for (std::string_view part : parts) {
    size += part.size();
    for (std::size_t i = 0; i < part.size(); ++i) {
      switch (kEscapes[static_cast<unsigned char>(part[i])]) {
        case kSame: break;
        case kBackslash:
        case kLetter: size += 1; break;
        case kHex: size += 5; break;
        default: size += separator_at(part, i) ? 3 : 0;
      }
    }
  }
  std::size_t start = out.size();
  out.resize(start + size);
  char* to = std::ranges::copy(open, out.data() + start).out;
  static constexpr std::string_view digits = "0123456789abcdef";
  for (std::string_view part : parts) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      switch (kEscapes[static_cast<unsigned char>(c)]) {
        case kSame: *to++ = c; break;
        case kBackslash: *to++ = '\\'; *to++ = c; break;
        case kLetter: *to++ = '\\'; *to++ = letter(c); break;
        case kHex:
          to = std::ranges::copy(std::string_view("\\u00"), to).out;
          *to++ = digits[static_cast<unsigned char>(c) >> 4];
          *to++ = digits[static_cast<unsigned char>(c) & 0xF];
          break;
        default:
          if (!separator_at(part, i)) {
            *to++ = c;
            break;
          }
          to = std::ranges::copy(std::string_view(part[i + 2] == '\xA8' ? "\\u2028" : "\\u2029"), to).out;
          i += 2;
      }
    }
  }
  std::ranges::copy(close, to);
}

}  // namespace

std::string js_value(const json::Value& value) {
  std::string out;
  append_js_value(out, {json::dump(value)});
  return out;
}

std::string reply_script(std::string_view page, std::uint64_t id,
                         const Result<json::Value>& result) {
  // The reply object's keys in their sorted order. The answer's text is
  // quoted where it lies rather than copied into the reply's text first.
  std::string data = result ? json::dump(*result) : std::string();
  json::Writer reply;
  reply.begin_object();
  if (!result) reply.key("error").string(result.error());
  else reply.key("data").raw("0");  // stands in for `data`
  reply.key("id").unsigned_integer(id).key("ok").boolean(result.has_value()).key("page").string(page).end_object();
  std::string_view text = reply.text();
  std::string out = "window.__orvelReply(";
  if (result) {
    static constexpr std::string_view head = "{\"data\":0";
    append_js_value(out, {head.substr(0, head.size() - 1), data, text.substr(head.size())});
  } else {
    append_js_value(out, {text});
  }
  out += ");";
  return out;
}

std::string dispatch_script(std::string_view name, const json::Value& detail) {
  return "window.__orvelDispatch(" + json::quote(name) + "," + js_value(detail) + ");";
}

bool workspace_op(std::string_view op) {
  // The allowlist is the runtime's table of the ops the page may send.
  return std::ranges::find(runtime::kPageOps, op) != runtime::kPageOps.end();
}

}  // namespace orvel::boundary
