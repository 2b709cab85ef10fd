/*
 * Checks Chord::parse on fixed tables and on the full list of supported keys, together with the
 * shortcut ids built from its result. One text goes in, and the canonical text, portal trigger,
 * modifier bits, key code and id word that come out are compared with known values. Refused texts
 * are compared with the exact sentence, which fixes the order in which the rules run. The tests
 * share no state and need neither a display nor a portal.
 */
#include "shortcut/chord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shortcut/messages.h"
#include "shortcut/portal.h"

namespace orvel::shortcuts {
namespace {

// One row: the text given to the parser, then the forms expected from it. The numbers are written
// out rather than computed, so a change to the key or modifier tables shows up here.
struct Accepted {
  std::string text;
  std::string canonical;
  std::string trigger;
  std::uint32_t modifiers;
  std::uint8_t code;
};

// Modifiers may come in any order, but the canonical text and the trigger put them as Super,
// Control, Alt, Shift. Their bits add up: Control 0x008 and Shift 0x200 give the 0x208 of the
// first row.
TEST(Chord, AcceptedTextsGiveEveryForm) {
  const std::vector<Accepted> cases = {
      {"Shift+Control+KeyK", "Control+Shift+KeyK", "CTRL+SHIFT+k", 0x208, 0x1D},
      {"Control+Alt+KeyK", "Control+Alt+KeyK", "CTRL+ALT+k", 0x009, 0x1D},
      {"Alt+Shift+Control+Super+Digit7", "Super+Control+Alt+Shift+Digit7", "LOGO+CTRL+ALT+SHIFT+7", 0x249, 0x0C},
      {"Control+KeyA", "Control+KeyA", "CTRL+a", 0x008, 0x13},
      {"Control+KeyZ", "Control+KeyZ", "CTRL+z", 0x008, 0x2C},
      {"Alt+Digit0", "Alt+Digit0", "ALT+0", 0x001, 0x05},
      {"Alt+Digit9", "Alt+Digit9", "ALT+9", 0x001, 0x0E},
      {"Control+F1", "Control+F1", "CTRL+F1", 0x008, 0xA0},
      {"Control+F9", "Control+F9", "CTRL+F9", 0x008, 0xA8},
      {"Control+F10", "Control+F10", "CTRL+F10", 0x008, 0xA9},
      {"Control+F24", "Control+F24", "CTRL+F24", 0x008, 0xB7},
      {"Super+Space", "Super+Space", "LOGO+space", 0x040, 0x3E},
      {"Super+Backquote", "Super+Backquote", "LOGO+grave", 0x040, 0x00},
      {"Control+Quote", "Control+Quote", "CTRL+apostrophe", 0x008, 0x2F},
      {"Control+Backspace", "Control+Backspace", "CTRL+BackSpace", 0x008, 0x34},
      {"Control+Enter", "Control+Enter", "CTRL+Return", 0x008, 0x39},
      {"Control+PageDown", "Control+PageDown", "CTRL+Page_Down", 0x008, 0x4D},
      {"Control+ArrowRight", "Control+ArrowRight", "CTRL+Right", 0x008, 0x51},
      {"Control+Escape", "Control+Escape", "CTRL+Escape", 0x008, 0x72},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.text);
    auto chord = Chord::parse(c.text);
    ASSERT_TRUE(chord) << chord.error();
    EXPECT_EQ(chord->canonical, c.canonical);
    EXPECT_EQ(chord->portal_trigger, c.trigger);
    EXPECT_EQ(chord->modifiers, c.modifiers);
    EXPECT_EQ(chord->code, c.code);
    // For the first row, 0x208 shifted by 16 and joined with 0x1D gives 0x0208001D.
    EXPECT_EQ(chord->id_word, (std::uint32_t{c.modifiers} << 16) | c.code);
  }
}

// The text after the last plus is the key and what stands before it are modifiers, so in
// "Control+KeyK+Alt" it is KeyK that fails, as a modifier. A repeat is reported before a missing
// main modifier: "Shift+Shift+KeyK" breaks both rules.
TEST(Chord, RefusalsNameTheFirstFailingRule) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"", messages::chord_incomplete},
      {"KeyK", messages::chord_incomplete},
      {"Control+", messages::chord_key},
      {"Control++KeyK", messages::chord_modifier},
      {"+KeyK", messages::chord_modifier},
      {"control+KeyK", messages::chord_modifier},
      {"Ctrl+KeyK", messages::chord_modifier},
      {"Meta+KeyK", messages::chord_modifier},
      {"Shift+KeyK", messages::chord_needs_main_modifier},
      {"Shift+Shift+KeyK", messages::chord_repeated},
      {"Control+Control+KeyK", messages::chord_repeated},
      // A bad modifier is found before the key is looked at.
      {"Ctrl+Numpad1", messages::chord_modifier},
      {"Shift+Numpad1", messages::chord_needs_main_modifier},
      {"Control+Keyk", messages::chord_key},
      {"Control+KeyAA", messages::chord_key},
      {"Control+Digit10", messages::chord_key},
      {"Control+F0", messages::chord_key},
      {"Control+F05", messages::chord_key},
      {"Control+F25", messages::chord_key},
      {"Control+F100", messages::chord_key},
      {"Control+F", messages::chord_key},
      {"Control+Numpad1", messages::chord_key},
      {"Control+CapsLock", messages::chord_key},
      {"Control+space", messages::chord_key},
      {"Control+KeyK+Alt", messages::chord_modifier},
  };
  for (const auto& [text, sentence] : cases) {
    SCOPED_TRACE(text);
    auto chord = Chord::parse(text);
    ASSERT_FALSE(chord);
    EXPECT_EQ(chord.error(), sentence);
  }
}

TEST(Chord, LengthIsCheckedFirstAt128Bytes) {
  // Repeated modifiers would be refused later; length wins.
  std::string padded = "Control+" + std::string(116, 'x') + "+KeyK";
  // 8 bytes of "Control+", 116 of filler and 5 of "+KeyK" make 129, one over the limit.
  ASSERT_EQ(padded.size(), 129u);
  EXPECT_EQ(Chord::parse(padded).error(), messages::chord_too_long);
  // Takes out one filler byte. At exactly 128 the length passes, and the filler is then refused as
  // a modifier.
  padded.erase(8, 1);
  ASSERT_EQ(padded.size(), 128u);
  EXPECT_EQ(Chord::parse(padded).error(), messages::chord_modifier);
}

TEST(Chord, EverySupportedKeyRoundTripsAndKeepsItsOwnCode) {
  std::vector<std::string> keys = {"Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal",
                                   "Minus", "Period", "Quote", "Semicolon", "Slash", "Backspace", "Enter", "Space",
                                   "Tab", "Delete", "End", "Home", "Insert", "PageDown", "PageUp", "ArrowDown",
                                   "ArrowLeft", "ArrowRight", "ArrowUp", "Escape"};
  for (char c = 'A'; c <= 'Z'; ++c) keys.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) keys.push_back(std::string("Digit") + c);
  for (int n = 1; n <= 24; ++n) keys.push_back("F" + std::to_string(n));
  // Indexed by key code, so codes must stay below 256. Zero is a real code, that of Backquote, and
  // not a sign of a missing key.
  std::vector<bool> seen(256, false);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // Shift comes first on purpose: the canonical text puts Alt before it, so the second parse
    // reads a different text. Alt is needed because Shift alone is refused.
    auto chord = Chord::parse("Shift+Alt+" + key);
    ASSERT_TRUE(chord) << chord.error();
    EXPECT_FALSE(seen[chord->code]) << "two keys share a code";
    seen[chord->code] = true;
    auto again = Chord::parse(chord->canonical);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *chord);
    EXPECT_EQ(again->id_word, chord->id_word);
    EXPECT_EQ(again->portal_trigger, chord->portal_trigger);
  }
  // 26 named keys, 26 letters, 10 digits and 24 function keys. A key dropped from the lists above
  // would otherwise go unnoticed.
  EXPECT_EQ(keys.size(), 86u);
}

TEST(Chord, PortalIdsSeparateModifiersFromKeys) {
  auto id = [](const char* text) { return shortcut_id(Chord::parse(text).value()); };
  EXPECT_EQ(id("Control+KeyK"), "quick-add-0008001d");
  // Modifiers only in the upper four digits, keys only in the lower four.
  EXPECT_EQ(id("Control+Shift+KeyK"), "quick-add-0208001d");
  // Only the key differs from the first id, so 1d becomes 1c and the upper digits stay.
  EXPECT_EQ(id("Control+KeyJ"), "quick-add-0008001c");
  // The key code is 0 here, and the digits are still padded to eight.
  EXPECT_EQ(id("Alt+Backquote"), "quick-add-00010000");
  EXPECT_EQ(id("Super+Control+Alt+Shift+F24"), "quick-add-024900b7");
}

}  // namespace
}  // namespace orvel::shortcuts
