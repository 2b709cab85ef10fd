// The failure of a result that carries the sentence saying why: every layer
// returns `std::expected<T, std::string>`, from the binary format up, and
// makes its failures here.
#ifndef ORVEL_BASE_FAIL_H_
#define ORVEL_BASE_FAIL_H_

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace orvel {

using Failure = std::unexpected<std::string>;

// The failure that says `sentence`.
inline Failure fail(std::string_view sentence) { return Failure(std::string(sentence)); }
inline Failure fail(const char* sentence) { return Failure(std::string(sentence)); }
// A sentence built for the occasion is moved, not copied.
inline Failure fail(std::string&& sentence) { return Failure(std::move(sentence)); }

}  // namespace orvel

#endif  // ORVEL_BASE_FAIL_H_
