// Identifiers: random UUIDs made here, and UUIDs read from outside in any
// usual spelling.
#ifndef ORVEL_BASE_ID_H_
#define ORVEL_BASE_ID_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include "base/fail.h"

namespace orvel::workspace {

// A random version-4 UUID, 36 lowercase characters, from the kernel's
// random source; "The system could not create a private identity." when it
// fails.
Result<std::string> new_id();

}  // namespace orvel::workspace

namespace orvel::sharing {

// A UUID written hyphenated, as 32 plain digits, in braces or after
// "urn:uuid:", hexadecimal digits in either case, answered in the canonical
// hyphenated lower-case form; none for anything else.
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace orvel::sharing

#endif  // ORVEL_BASE_ID_H_
