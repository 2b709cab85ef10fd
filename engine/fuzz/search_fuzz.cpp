// Any UTF-8 text as a task title: its normal form is UTF-8 again, and the
// trigram map finds it by its own first trigram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "engine/search.h"
#include "engine/trigram.h"
#include "records/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!orvel::crdt::valid_utf8(text)) return 0;
  const std::string normal = orvel::unicode::search_form(text);
  if (!orvel::crdt::valid_utf8(normal)) std::abort();
  auto backend = orvel::native::Backend::create();
  if (!backend || !backend->replace(1, false, normal) || !backend->commit()) std::abort();
  // The first three code points of the whole text are one of its trigrams.
  std::size_t pos = 0;
  std::size_t count = 0;
  for (; pos < normal.size() && count < 3; ++count) orvel::unicode::next(normal, pos);
  if (count == 3) {
    auto rows = backend->candidates(std::string_view(normal).substr(0, pos));
    if (!rows || rows->size() != 1 || rows->front() != 1) std::abort();
  }
  return 0;
}
