// The preference file's bytes and a chord text from a view.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shortcut/chord.h"
#include "shortcut/internal/preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto text = orvel::shortcuts::read_preference(bytes); text && *text) {
    if (auto chord = orvel::shortcuts::Chord::parse(**text)) {
      // The canonical text reads back as the same chord.
      auto again = orvel::shortcuts::Chord::parse(chord->canonical);
      if (!again || again->id_word != chord->id_word || again->portal_trigger != chord->portal_trigger) __builtin_trap();
    }
  }
  (void)orvel::shortcuts::Chord::parse(bytes);
  return 0;
}
