// Arbitrary bytes as the body of a reminder index side file, led by their
// own fingerprint so that the reader looks past it: reading never crashes,
// and whatever reads writes a file that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/reminder_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel::workspace;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string text = text_fingerprint(body) + "\n" + std::string(body);
  auto read = read_reminder_indexes(text);
  if (!read) return 0;
  auto again = read_reminder_indexes(write_reminder_indexes(*read));
  if (!again || again->size() != read->size()) std::abort();
  for (const auto& [id, index] : *read) {
    auto found = again->find(id);
    if (found == again->end() || !(*found->second == *index)) std::abort();
  }
  return 0;
}
