#include "server/form.h"

namespace orvel::server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoded(std::string_view raw) {
  std::string value;
  value.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') value += ' ';
    else if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      value += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else value += raw[i];
  }
  return value;
}

}  // namespace

Fields form_fields(std::string_view text) {
  Fields fields;
  while (!text.empty()) {
    std::string_view pair = text.substr(0, text.find('&'));
    text.remove_prefix(std::min(text.size(), pair.size() + 1));
    if (pair.empty()) continue;
    std::size_t equals = pair.find('=');
    std::string_view raw = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    fields.emplace(decoded(pair.substr(0, equals)), decoded(raw));
  }
  return fields;
}

std::string form_field(std::string_view text, std::string_view name) {
  Fields fields = form_fields(text);
  auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

}  // namespace orvel::server
