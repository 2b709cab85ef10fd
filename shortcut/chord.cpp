/*
 * Parses a shortcut such as "Control+Shift+KeyK" into a Chord: its canonical text, the trigger
 * text for the desktop portal, and its numeric codes. The modifiers are gathered as bits and
 * written out again in table order, so the order typed makes no difference to the result. The key
 * is matched by exact name, either by a computed pattern or in a table.
 */
#include "shortcut/chord.h"

#include <array>
#include <optional>

#include "shortcut/messages.h"

namespace orvel::shortcuts {
namespace {

struct Modifier {
  std::string_view name;
  std::uint32_t bit;
  std::string_view trigger;
};

// In canonical order.
constexpr std::array<Modifier, 4> kModifiers{{
    {"Super", kSuper, "LOGO"},
    {"Control", kControl, "CTRL"},
    {"Alt", kAlt, "ALT"},
    {"Shift", kShift, "SHIFT"},
}};

// The keysym is an owned string because those for letters and digits are built on the spot.
struct Key {
  std::uint8_t code;
  std::string keysym;
};

struct NamedKey {
  std::string_view name;
  std::uint8_t code;
  std::string_view keysym;
};

// These codes must stay apart from the ranges find_key computes: 0x05 to 0x0E for digits, 0x13 to
// 0x2C for letters and 0xA0 to 0xB7 for function keys.
constexpr std::array<NamedKey, 26> kNamedKeys{{
    {"Backquote", 0x00, "grave"},      {"Backslash", 0x01, "backslash"},
    {"BracketLeft", 0x02, "bracketleft"}, {"BracketRight", 0x03, "bracketright"},
    {"Comma", 0x04, "comma"},          {"Equal", 0x0F, "equal"},
    {"Minus", 0x2D, "minus"},          {"Period", 0x2E, "period"},
    {"Quote", 0x2F, "apostrophe"},     {"Semicolon", 0x30, "semicolon"},
    {"Slash", 0x31, "slash"},          {"Backspace", 0x34, "BackSpace"},
    {"Enter", 0x39, "Return"},         {"Space", 0x3E, "space"},
    {"Tab", 0x3F, "Tab"},              {"Delete", 0x48, "Delete"},
    {"End", 0x49, "End"},              {"Home", 0x4B, "Home"},
    {"Insert", 0x4C, "Insert"},        {"PageDown", 0x4D, "Page_Down"},
    {"PageUp", 0x4E, "Page_Up"},       {"ArrowDown", 0x4F, "Down"},
    {"ArrowLeft", 0x50, "Left"},       {"ArrowRight", 0x51, "Right"},
    {"ArrowUp", 0x52, "Up"},           {"Escape", 0x72, "Escape"},
}};

// "F1" to "F24", decimal without a leading zero.
std::optional<unsigned> function_number(std::string_view name) {
  // The length limit also keeps the sum below small: "F12" gives 12, while "F01" fails here and
  // "F25" at the last check.
  if (name.size() < 2 || name.size() > 3 || name[0] != 'F' || name[1] == '0') return std::nullopt;
  unsigned n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > 24) return std::nullopt;
  return n;
}

std::optional<Key> find_key(std::string_view name) {
  // "KeyK" is ten past "KeyA", so it gets 0x13 + 10 = 0x1D and the keysym "k"; "Digit7" gets 0x0C
  // and "7". Lower-case names such as "Keyk" match nothing.
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z')
    return Key{static_cast<std::uint8_t>(0x13 + (name[3] - 'A')), std::string(1, static_cast<char>(name[3] - 'A' + 'a'))};
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9')
    return Key{static_cast<std::uint8_t>(0x05 + (name[5] - '0')), std::string(1, name[5])};
  if (auto n = function_number(name)) return Key{static_cast<std::uint8_t>(0xA0 + *n - 1), std::string(name)};
  for (const NamedKey& key : kNamedKeys)
    if (key.name == name) return Key{key.code, std::string(key.keysym)};
  return std::nullopt;
}

}  // namespace

Result<Chord> Chord::parse(std::string_view text) {
  if (text.size() > kMaxChordBytes) return fail(messages::chord_too_long);
  // The last plus sign splits off the key, so "KeyK" alone is incomplete, and "Control+" leaves an
  // empty key that find_key refuses.
  std::size_t last = text.rfind('+');
  if (last == std::string_view::npos) return fail(messages::chord_incomplete);
  std::string_view key_part = text.substr(last + 1);
  std::string_view rest = text.substr(0, last);

  std::uint32_t modifiers = 0;
  for (;;) {
    std::size_t plus = rest.find('+');
    // Without a further plus sign the piece is all that remains. An empty piece, as in
    // "Control++KeyK", matches no modifier and is refused.
    std::string_view piece = rest.substr(0, plus);
    const Modifier* found = nullptr;
    for (const Modifier& m : kModifiers)
      if (m.name == piece) found = &m;
    if (!found) return fail(messages::chord_modifier);
    // The bit already set shows a repeat, so "Alt+Alt+KeyA" is an error rather than being read as
    // one Alt.
    if (modifiers & found->bit) return fail(messages::chord_repeated);
    modifiers |= found->bit;
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // Shift alone isn't enough.
  if (!(modifiers & (kSuper | kControl | kAlt))) return fail(messages::chord_needs_main_modifier);

  std::optional<Key> key = find_key(key_part);
  if (!key) return fail(messages::chord_key);

  Chord chord;
  // "Shift+Control+KeyK" comes out as "Control+Shift+KeyK" and "CTRL+SHIFT+k".
  for (const Modifier& m : kModifiers) {
    if (!(modifiers & m.bit)) continue;
    chord.canonical.append(m.name).push_back('+');
    chord.portal_trigger.append(m.trigger).push_back('+');
  }
  chord.canonical.append(key_part);
  chord.portal_trigger.append(key->keysym);
  chord.modifiers = modifiers;
  chord.code = key->code;
  // The key code takes the low half and the modifiers start at bit 16, so they can't overlap, and
  // equal chords give equal words.
  chord.id_word = key->code | (modifiers << 16);
  return chord;
}

}  // namespace orvel::shortcuts
