/*
 * Tests the bulletin text helpers: fit_text pads with spaces or cuts to an exact width,
 * display_name gives the Spanish name only in Spanish and only when set, and text_for returns
 * fixed phrases whose accents are code page 437 bytes.
 */
#include "bulletins/texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(FitText, PadsOrCutsToExactlyTheWidth) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string expected;
  };
  const std::string forty(40, 'x');
  // A cut text keeps width minus one bytes and ends in a full stop: 40 x's at width 36 give 35 x's
  // and ".".
  const Case cases[] = {
      {forty, 36, std::string(35, 'x') + "."},
      {std::string(36, 'y'), 36, std::string(36, 'y')},
      {std::string(37, 'y'), 36, std::string(35, 'y') + "."},
      {"", 36, std::string(36, ' ')},
      {"Zork", 28, "Zork" + std::string(24, ' ')},
      {std::string(30, 'n'), 28, std::string(27, 'n') + "."},
      // Bytes pass unchanged, one position each, vertical bars included.
      {"Drag\xA2n|15", 10, "Drag\xA2n|15 "},
  };
  for (const Case& c : cases) {
    char out[100];
    // Filling with '#' first makes a missing terminator show as stray '#' in the compared string.
    std::memset(out, '#', sizeof out);
    fit_text(out, c.text.c_str(), c.width);
    EXPECT_EQ(std::string(out), c.expected) << c.text << " at " << c.width;
  }
}

TEST(DisplayName, SpanishNameOnlyInSpanishAndOnlyWhenSet) {
  DoorRecord r = empty_record();
  r.id = "LORD";
  r.name = "Red Dragon";
  EXPECT_STREQ(display_name(r, Language::English), "Red Dragon");
  EXPECT_STREQ(display_name(r, Language::Spanish), "Red Dragon");
  r.name_es = "Drag\xA2n Rojo";
  EXPECT_STREQ(display_name(r, Language::English), "Red Dragon");
  EXPECT_STREQ(display_name(r, Language::Spanish), "Drag\xA2n Rojo");
  r.name = "";
  EXPECT_STREQ(display_name(r, Language::English), "");  // never the id
}

TEST(TextFor, SpanishAccentsAreCodePage437Bytes) {
  EXPECT_STREQ(text_for(TextKey::TITLE, Language::Spanish), "Doors m\xA0s usados");
  // The literal is split after \xA1 so the hex escape does not take in the following 'a'.
  EXPECT_STREQ(text_for(TextKey::EMPTY_WIDE, Language::Spanish),
               "Todav\xA1" "a no se ha jugado ning\xA3n door.");
  EXPECT_STREQ(text_for(TextKey::EMPTY_NARROW, Language::Spanish), "Todav\xA1" "a no hay partidas.");
  EXPECT_STREQ(text_for(TextKey::EMPTY_NARROW, Language::English), "No doors played yet.");
}

}  // namespace
