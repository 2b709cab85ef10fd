#include "desktop/bridge.h"

#include <algorithm>
#include <array>

#include "account/url.h"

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

std::optional<Request> read_request(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object() || parsed->size() != 4) return std::nullopt;
  Request r;
  int seen = 0;
  for (auto& [key, value] : parsed->items()) {
    if (key == "id") {
      auto id = json::read_u64(value);
      if (!id) return std::nullopt;
      r.id = *id;
    } else if (key == "page" || key == "token") {
      if (!value.is_string()) return std::nullopt;
      (key == "page" ? r.page : r.token) = value.get<std::string>();
    } else if (key == "command") {
      r.command = std::move(value);
    } else {
      return std::nullopt;
    }
    ++seen;
  }
  if (seen != 4) return std::nullopt;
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

std::string js_value(const json::Value& value) {
  std::string literal = json::quote(json::dump(value));
  std::string out = "JSON.parse(";
  out.reserve(literal.size() + 16);
  for (std::size_t i = 0; i < literal.size(); ++i) {
    // U+2028 and U+2029 end a line in older script grammars.
    if (literal[i] == '\xE2' && i + 2 < literal.size() && literal[i + 1] == '\x80' &&
        (literal[i + 2] == '\xA8' || literal[i + 2] == '\xA9')) {
      out += literal[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(literal[i]);
    }
  }
  out.push_back(')');
  return out;
}

std::string reply_script(std::string_view page, std::uint64_t id,
                         const std::expected<json::Value, std::string>& result) {
  json::Value reply = json::Value::object();
  reply["id"] = id;
  reply["page"] = std::string(page);
  reply["ok"] = result.has_value();
  if (result)
    reply["data"] = *result;
  else
    reply["error"] = result.error();
  return "window.__orvelReply(" + js_value(reply) + ");";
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
