// The result of everything that can fail for a reason the person reads: a
// value, or the finished sentence that says why there is none.
#ifndef ORVEL_RECORDS_RESULT_H_
#define ORVEL_RECORDS_RESULT_H_

#include <expected>
#include <string>
#include <utility>

#include "base/fail.h"

namespace orvel {

template <typename T = void>
using Result = std::expected<T, std::string>;

// Hands on the sentence of a result that failed.
template <typename T>
Failure pass(std::expected<T, std::string>& failed) {
  return Failure(std::move(failed.error()));
}

}  // namespace orvel

#endif  // ORVEL_RECORDS_RESULT_H_
