/*
 * Splits the text at each '&' and each piece at its first '=', then decodes both halves.
 */
#include "server/form.h"

#include "base/url.h"

namespace orvel::server {

Fields form_fields(std::string_view text) {
  Fields fields;
  while (!text.empty()) {
    std::string_view pair = text.substr(0, text.find('&'));
    // The last pair has no '&' after it, so the step is clamped: "a=1" has 3 bytes left, not 4.
    text.remove_prefix(std::min(text.size(), pair.size() + 1));
    if (pair.empty()) continue;
    std::size_t equals = pair.find('=');
    std::string_view raw = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    fields.emplace(url::form_decode(pair.substr(0, equals)), url::form_decode(raw));
  }
  return fields;
}

std::string form_field(std::string_view text, std::string_view name) {
  Fields fields = form_fields(text);
  auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

}  // namespace orvel::server
