// Feeds arbitrary bytes to the strict JSON reader: it must answer, never
// crash or recurse without bound, and what it accepts must write back to
// text that reads as the same tree. Read with long strings as views, it
// gives the same tree once the views are put back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = orvel::json::parse(text);
  auto placed = orvel::json::parse_with_positions(text);
  if (value.has_value() != placed.has_value()) __builtin_trap();
  if (value) {
    auto again = orvel::json::parse(orvel::json::dump(*value));
    if (!again || *again != *value) __builtin_trap();
  }
  for (bool last : {false, true}) {
    std::vector<std::pair<orvel::json::Value*, std::string_view>> views;
    orvel::json::ParseOptions viewing{.keep_last_duplicate = last, .views = &views, .view_from = 2};
    auto viewed = orvel::json::parse(text, viewing);
    auto whole = orvel::json::parse(text, {.keep_last_duplicate = last});
    if (viewed.has_value() != whole.has_value()) __builtin_trap();
    if (!viewed) continue;
    for (auto& [node, view] : views) *node = std::string(view);
    if (*viewed != *whole) __builtin_trap();
  }
  return 0;
}
