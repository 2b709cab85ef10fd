// One quick-entry shortcut: modifier names and one physical key named by its
// keyboard event code ("Control+Alt+KeyK"). Parsing is pure; the result
// carries every form the backends need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/fail.h"

namespace orvel::shortcuts {

// Modifier bits, shared by the X11 key-grab service and the id word.
inline constexpr std::uint32_t kAlt = 0x0001;
inline constexpr std::uint32_t kControl = 0x0008;
inline constexpr std::uint32_t kSuper = 0x0040;
inline constexpr std::uint32_t kShift = 0x0200;

inline constexpr std::size_t kMaxChordBytes = 128;

struct Chord {
  // Modifiers in the order Super, Control, Alt, Shift, then the key name.
  std::string canonical;
  // The same in the portal's trigger syntax ("CTRL+SHIFT+k").
  std::string portal_trigger;
  std::uint32_t modifiers = 0;
  // code | modifiers << 16: the same chord always gives the same word.
  std::uint32_t id_word = 0;
  // The physical key's fixed number.
  std::uint8_t code = 0;

  // Fails with one of six sentences, the first failing check deciding.
  static Result<Chord> parse(std::string_view text);

  bool operator==(const Chord& other) const { return canonical == other.canonical; }
};

}  // namespace orvel::shortcuts
