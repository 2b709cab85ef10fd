// UUIDs as the desktop program writes and reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::uuid {

// A random version 4 UUID, hyphenated, lower case (36 characters).
std::string random_v4();

// Reads a UUID written hyphenated, as 32 plain digits, in braces or after
// "urn:uuid:", hexadecimal digits in either case; answers it hyphenated and in
// lower case.
std::optional<std::string> parse(std::string_view text);

}  // namespace orvel::uuid
