// The result of everything that can fail for a reason the person reads: a
// value, or the finished sentence that says why there is none. Every layer
// returns a `Result`, from the binary format up, makes its failures with
// `fail` and hands on a failure it got with `pass`.
#ifndef ORVEL_BASE_FAIL_H_
#define ORVEL_BASE_FAIL_H_

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace orvel {

template <typename T = void>
using Result = std::expected<T, std::string>;

using Failure = std::unexpected<std::string>;

// The failure that says `sentence`.
inline Failure fail(std::string_view sentence) { return Failure(std::string(sentence)); }
inline Failure fail(const char* sentence) { return Failure(std::string(sentence)); }
// A sentence built for the occasion is moved, not copied.
inline Failure fail(std::string&& sentence) { return Failure(std::move(sentence)); }

// The failure of a result, handed on: copied, or moved out of
// `pass(std::move(result))`.
template <typename T, typename E>
std::unexpected<E> pass(const std::expected<T, E>& failed) {
  return std::unexpected<E>(failed.error());
}
template <typename T, typename E>
std::unexpected<E> pass(std::expected<T, E>&& failed) {
  return std::unexpected<E>(std::move(failed.error()));
}

}  // namespace orvel

#endif  // ORVEL_BASE_FAIL_H_
