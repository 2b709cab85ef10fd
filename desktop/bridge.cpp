#include "desktop/bridge.h"

#include <algorithm>
#include <array>

#include "base/url.h"
#include "records/object_reader.h"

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

// Appends JSON.parse("...") for compact JSON text. A full snapshot makes
// this text megabytes long, and the main thread builds it before the page
// can draw, so it is written once into a buffer of about its final size.
void append_js_value(std::string& out, std::string_view json_text) {
  std::size_t start = out.size();
  out.reserve(start + json_text.size() + json_text.size() / 4 + 16);
  out += "JSON.parse(";
  json::append_string(out, json_text);
  out.push_back(')');
  // U+2028 and U+2029 end a line in older script grammars; they are rare,
  // so they are looked for before anything is copied again.
  auto separator = [&](std::size_t from) {
    for (std::size_t i = out.find('\xE2', from); i != std::string::npos && i + 2 < out.size();
         i = out.find('\xE2', i + 1))
      if (out[i + 1] == '\x80' && (out[i + 2] == '\xA8' || out[i + 2] == '\xA9')) return i;
    return std::string::npos;
  };
  std::size_t found = separator(start);
  if (found == std::string::npos) return;
  std::string tail;
  tail.reserve(out.size() - found + 64);
  for (std::size_t from = found; from != std::string::npos;) {
    std::size_t next = separator(from + 3);
    tail += out[from + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    tail.append(out, from + 3, (next == std::string::npos ? out.size() : next) - from - 3);
    from = next;
  }
  out.resize(found);
  out += tail;
}

}  // namespace

std::string js_value(const json::Value& value) {
  std::string out;
  append_js_value(out, json::dump(value));
  return out;
}

std::string reply_script(std::string_view page, std::uint64_t id,
                         const std::expected<json::Value, std::string>& result) {
  // The reply object's keys in their sorted order, written without a copy
  // of the answer's tree.
  json::Writer reply;
  reply.begin_object();
  if (result) reply.key("data").raw(json::dump(*result));
  else reply.key("error").string(result.error());
  reply.key("id").unsigned_integer(id).key("ok").boolean(result.has_value()).key("page").string(page).end_object();
  std::string out = "window.__orvelReply(";
  append_js_value(out, reply.text());
  out += ");";
  return out;
}

std::string dispatch_script(std::string_view name, const json::Value& detail) {
  return "window.__orvelDispatch(" + json::quote(name) + "," + js_value(detail) + ");";
}

bool workspace_op(std::string_view op) {
  static constexpr std::array<std::string_view, 49> allowed = {
      "account_connect", "account_disconnect", "account_open", "account_pair_approve",
      "account_pair_cancel", "account_pair_claim", "account_pair_create", "account_pair_inspect",
      "account_pair_preview", "account_poll", "account_preferences", "account_revoke_device",
      "account_revoke_share", "account_revoke_share_device", "account_share", "account_status",
      "mcp_approve", "mcp_clients", "mcp_deny", "mcp_inspect", "mcp_revoke", "usage_event",
      "archive_tasks", "create_list", "delete_list", "delete_tasks", "discard_draft", "move_tasks",
      "parse", "preferences", "publish_draft", "redo", "reorder_lists", "reorder_tasks",
      "save_draft", "search", "set_alarm", "set_environment", "set_pinned", "set_recurrence",
      "set_reminder", "set_task_status", "snapshot", "sync", "timezone", "undo",
      "undo_list_deletion", "update_list", "update_task"};
  return std::ranges::find(allowed, op) != allowed.end();
}

}  // namespace orvel::boundary
