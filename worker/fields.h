// Readers of the runtime's JSON values and small helpers the worker's parts
// share. Internal to the worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/json.h"

namespace orvel::worker {

// A non-negative JSON integer that fits 64 bits.
std::optional<std::uint64_t> u64_of(const json::Value& v);
// A JSON integer (no fraction or exponent) that fits a signed 64 bits.
std::optional<std::int64_t> i64_of(const json::Value& v);
// The member `key` of an object, or null.
using json::member;
// Names the calling thread for the system's tools.
void name_thread(const char* name);

}  // namespace orvel::worker
