// application/x-www-form-urlencoded text (form bodies and query strings),
// decoded. Outside bytes: a malformed escape is kept as it was sent.
#ifndef ORVEL_SERVER_FORM_H_
#define ORVEL_SERVER_FORM_H_

#include <map>
#include <string>
#include <string_view>

namespace orvel::server {

using Fields = std::map<std::string, std::string, std::less<>>;

// Every field; of a name given twice, the first.
Fields form_fields(std::string_view text);
// One field, or "".
std::string form_field(std::string_view text, std::string_view name);

}  // namespace orvel::server

#endif  // ORVEL_SERVER_FORM_H_
