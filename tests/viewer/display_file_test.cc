// Turning display files into terminal text, plain text and ANSI art.

#include "viewer/display_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The whole rendering of bytes as one file, with "<pause>" where a terminal
// would wait for the reader before clearing.
std::string render(const std::string& bytes, ViewMode mode, bool terminal = false,
                   std::vector<Problem>* problems = nullptr) {
  // Screen carries the mode, whether output goes to a terminal, and shown_anything from one call
  // of render_display_bytes to the next.
  Screen screen;
  screen.mode = mode;
  screen.terminal = terminal;
  std::vector<Problem> found;
  std::string out;
  std::size_t at = 0;
  // render_display_bytes returns the offset where it stopped; anything short of the end means it
  // stopped at a clear that would wipe a page already shown.
  while ((at = render_display_bytes(bytes, at, screen, out, found)) < bytes.size()) {
    out += "<pause>";
    // Clearing shown_anything lets the next call start with the clear it stopped at; otherwise it
    // would stop at the same offset again and the loop would never end.
    screen.shown_anything = false;
  }
  // finish_display_file adds what closes the file: the final line end and a colour reset when a
  // colour is still set.
  finish_display_file(screen, out);
  if (problems != nullptr) *problems = found;
  return out;
}

struct RenderCase {
  const char* what;
  std::string input;
  ViewMode mode;
  bool terminal;
  std::string expected;
};

TEST(DisplayFile, RendersCodesAndCharactersInEachMode) {
  // Plain drops colour codes and turns code page 437 and control bytes into UTF-8 glyphs; Colour
  // writes terminal colours and resets only if one was set; Ans keeps the bytes and ends lines
  // with CR LF; Html escapes markup and wraps coloured text in spans. In every mode "|CR|PA" gives
  // one line end, and anything that is not a code is shown as written.
  const RenderCase cases[] = {
      {"text gets a final line end", "Zork", ViewMode::Plain, false, "Zork\n"},
      {"colours dropped, |CR ends lines", "|15A|08B|CRC|CR", ViewMode::Plain, false, "AB\nC\n"},
      {"|CL is nothing off a terminal", "|CL|08x", ViewMode::Plain, false, "x\n"},
      {"|CL clears a terminal", "|CLx", ViewMode::Plain, true, "\x1b[2J\x1b[Hx\n"},
      {"code page 437 to UTF-8", "\xC4\xDB\xB0 M\xA0s d\xA1\xA3 \xA2\xA4\x82", ViewMode::Plain,
       false, "\u2500\u2588\u2591 M\u00e1s d\u00ed\u00fa \u00f3\u00f1\u00e9\n"},
      {"control bytes as their glyphs", std::string("\x1b[2J\x01\x7f\x00", 7), ViewMode::Plain,
       false, "\u2190[2J\u263a\u2302 \n"},
      {"CR LF and LF end lines", "a\r\nb\nc", ViewMode::Plain, false, "a\nb\nc\n"},
      {"|PA after |CR adds no line", "a|CR|PA", ViewMode::Plain, false, "a\n"},
      {"|PA ends an open line", "a|PAb", ViewMode::Plain, false, "a\nb\n"},
      {"unknown codes as written", "|24|99|XY|PB", ViewMode::Plain, false, "|24|99|XY|PB\n"},
      {"lower case is no code", "|cr|Cr", ViewMode::Plain, false, "|cr|Cr\n"},
      {"bare bar, then a code", "a|b||07c", ViewMode::Plain, false, "a|b|c\n"},
      {"truncated code at the end", "x|0", ViewMode::Plain, false, "x|0\n"},
      {"lone bar at the end", "x|", ViewMode::Plain, false, "x|\n"},
      {"name with a bar between codes", "|15Tom|Jerry|CR", ViewMode::Plain, false, "Tom|Jerry\n"},

      {"colour, reset at the end", "|12x", ViewMode::Colour, true, "\x1b[91mx\x1b[0m\n"},
      {"colour reset at |PA", "|03a|CR|PAb", ViewMode::Colour, true, "\x1b[36ma\n\x1b[0mb\n"},
      {"background kept apart", "|17|14x", ViewMode::Colour, true, "\x1b[44m\x1b[93mx\x1b[0m\n"},
      {"no reset without colour", "x", ViewMode::Colour, true, "x\n"},

      {"ANSI art keeps bytes and ends lines with CR LF", "|CL\xC4\xDB|CR\xA0", ViewMode::Ans,
       false, "\x1b[2J\x1b[H\xC4\xDB\r\n\xA0\r\n"},
      {"ANSI art: bright then dark", "|15a|07b", ViewMode::Ans, false,
       "\x1b[0;1;37;40ma\x1b[0;37;40mb\x1b[0m\r\n"},
      {"ANSI art: background keeps the foreground", "|14|17x", ViewMode::Ans, false,
       "\x1b[0;1;33;40m\x1b[0;1;33;44mx\x1b[0m\r\n"},
      {"ANSI art: problems as written", "|99|", ViewMode::Ans, false, "|99|\r\n"},

      {"HTML: markup characters escaped", "<b>&amp;\"", ViewMode::Html, false,
       "&lt;b&gt;&amp;amp;&quot;\n"},
      {"HTML: |CL invisible, |PA ends the line and the colours", "|CL|14a|PA|CLb",
       ViewMode::Html, false, "<span class=\"c14\">a</span>\nb\n"},
      {"HTML: one span for both colours", "|17|14x|02y", ViewMode::Html, false,
       "<span class=\"c14 c17\">x</span><span class=\"c2 c17\">y</span>\n"},
      {"HTML: a colour that shows nothing leaves no span", "|08|CR|07|15x|08", ViewMode::Html,
       false, "\n<span class=\"c15\">x</span>\n"},
      {"HTML: runs of full blocks on a background of their colour", "|12\xDB\xDB|08\xB0\xDB|CR\xDB",
       ViewMode::Html, false,
       "<span class=\"c12\"><span class=\"k\">\u2588\u2588</span></span><span class=\"c8\">"
       "\u2591<span class=\"k\">\u2588</span>\n<span class=\"k\">\u2588</span></span>\n"},
      {"HTML: unknown codes as written", "|99|XY|", ViewMode::Html, false, "|99|XY|\n"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(render(c.input, c.mode, c.terminal), c.expected) << c.what;
  }
}

// The palette of display files: 00 black, 01 blue, 02 green, 03 cyan,
// 04 red, 05 magenta, 06 brown, 07 grey, then the bright ones; 16 to 23
// the same eight as backgrounds. A web page shows each code in the colour
// a PC screen gives the terminal colour it is sent as.
TEST(DisplayFile, ColourCodesFollowThePalette) {
  // Foregrounds 00 to 07 go out as dark colours 30 to 37 and 08 to 15 as bright colours 90 to 97;
  // 16 to 23 are backgrounds 40 to 47, each following the palette order in the comment above.
  const char* const terminal_sgr[24] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                        "90", "94", "92", "96", "91", "95", "93", "97",
                                        "40", "44", "42", "46", "41", "45", "43", "47"};
  // ANSI art gives each colour in full: a reset, 1 for bright, then foreground and background, so
  // a background code keeps grey on top and a foreground code sits on black.
  const char* const ans_sgr[24] = {
      "0;30;40",   "0;34;40",   "0;32;40",   "0;36;40",   "0;31;40",   "0;35;40",
      "0;33;40",   "0;37;40",   "0;1;30;40", "0;1;34;40", "0;1;32;40", "0;1;36;40",
      "0;1;31;40", "0;1;35;40", "0;1;33;40", "0;1;37;40", "0;37;40",   "0;37;44",
      "0;37;42",   "0;37;46",   "0;37;41",   "0;37;45",   "0;37;43",   "0;37;47"};
  // The PC screen's colours by ANSI number (black, red, green, yellow,
  // blue, magenta, cyan, white), dark and bright.
  const char* const screen_rgb[2][8] = {
      {"#000000", "#AA0000", "#00AA00", "#AA5500", "#0000AA", "#AA00AA", "#00AAAA", "#AAAAAA"},
      {"#555555", "#FF5555", "#55FF55", "#FFFF55", "#5555FF", "#FF55FF", "#55FFFF", "#FFFFFF"}};
  for (int n = 0; n < 24; ++n) {
    char code[4];
    code[0] = '|';
    // Builds the two-digit code: n = 17 gives "|17".
    code[1] = static_cast<char>('0' + n / 10);
    code[2] = static_cast<char>('0' + n % 10);
    code[3] = '\0';
    const std::string input = std::string(code) + "x";
    EXPECT_EQ(render(input, ViewMode::Colour, true),
              std::string("\x1b[") + terminal_sgr[n] + "mx\x1b[0m\n")
        << code;
    EXPECT_EQ(render(input, ViewMode::Ans), std::string("\x1b[") + ans_sgr[n] + "mx\x1b[0m\r\n")
        << code;
    EXPECT_EQ(render(input, ViewMode::Plain), "x\n") << code;
    EXPECT_EQ(render(input, ViewMode::Html),
              std::string("<span class=\"c") + std::to_string(n) + "\">x</span>\n")
        << code;
    // The second digit of the terminal colour is the ANSI number and a leading 9 marks a bright
    // colour: n = 9 gives "94", so palette_css(9) must be the bright row's entry 4, "#5555FF", and
    // n = 17 gives "44", the dark row's entry 4.
    const int ansi = terminal_sgr[n][1] - '0';
    EXPECT_STREQ(palette_css(n), screen_rgb[terminal_sgr[n][0] == '9' ? 1 : 0][ansi]) << code;
  }
  // Numbers outside 0 to 23 have no colour and give null.
  EXPECT_EQ(palette_css(-1), nullptr);
  EXPECT_EQ(palette_css(24), nullptr);
}

TEST(DisplayFile, ProblemsAreFoundAtTheirBar) {
  struct Case {
    std::string input;
    std::vector<std::pair<std::size_t, ProblemKind>> expected;
  };
  // Offsets are those of the bar that starts the problem: in "|x|07|" the bar at 0 starts no code,
  // |07 is fine and the bar at 5 is cut off by the end. "|24" and "|XY" are unknown, while "|23"
  // is a known background.
  const Case cases[] = {
      {"|CL|08x|CR|PA", {}},
      {"ab|", {{2, ProblemKind::TruncatedCode}}},
      {"ab|1", {{2, ProblemKind::TruncatedCode}}},
      {"|x|07|", {{0, ProblemKind::BareBar}, {5, ProblemKind::TruncatedCode}}},
      {"| 7|1a|A7", {{0, ProblemKind::BareBar}, {3, ProblemKind::BareBar}, {6, ProblemKind::BareBar}}},
      {"|24|XY|23", {{0, ProblemKind::UnknownCode}, {3, ProblemKind::UnknownCode}}},
  };
  for (const Case& c : cases) {
    std::vector<Problem> problems;
    render(c.input, ViewMode::Plain, false, &problems);
    ASSERT_EQ(problems.size(), c.expected.size()) << c.input;
    for (std::size_t i = 0; i < problems.size(); ++i) {
      EXPECT_EQ(problems[i].offset, c.expected[i].first) << c.input;
      EXPECT_EQ(problems[i].kind, c.expected[i].second) << c.input;
    }
  }
  // describe_problem takes the code's text from the bytes at the problem's offset, here the two
  // characters after the bar at offset 1.
  EXPECT_EQ(describe_problem("a|XYb", {1, ProblemKind::UnknownCode}), "unknown code |XY");
}

TEST(DisplayFile, TerminalPausesBeforeClearingAShownPage) {
  // A clear at the very start wipes nothing: no pause.
  EXPECT_EQ(render("|CLone|CR|CLtwo|CR|PA", ViewMode::Colour, true),
            "\x1b[2J\x1b[Hone\n<pause>\x1b[2J\x1b[Htwo\n");
  // Off a terminal nothing is cleared, so nothing waits.
  EXPECT_EQ(render("|CLone|CR|CLtwo", ViewMode::Plain, false), "one\ntwo\n");
  // ANSI art writes each clear even off a terminal, but never pauses there, because no reader is
  // waiting.
  EXPECT_EQ(render("|CLone|CR|CLtwo", ViewMode::Ans, false),
            "\x1b[2J\x1b[Hone\r\n\x1b[2J\x1b[Htwo\r\n");
}

// render_display_bytes can be called again for the next file with the same Screen, so what one
// file has shown decides whether the next file's first clear pauses.
TEST(DisplayFile, ScreenStateCarriesIntoTheNextFile) {
  Screen screen;
  screen.mode = ViewMode::Colour;
  screen.terminal = true;
  std::vector<Problem> problems;
  std::string out;
  const std::string first = "|CLone|PA";
  // The first file's clear comes before anything was shown, so the whole file is rendered without
  // a stop.
  EXPECT_EQ(render_display_bytes(first, 0, screen, out, problems), first.size());
  finish_display_file(screen, out);
  const std::string second = "|CLtwo";
  // shown_anything is still set from "one", so the clear at offset 0 stops before the second file
  // writes anything: the call returns 0 and out is unchanged.
  EXPECT_EQ(render_display_bytes(second, 0, screen, out, problems), 0u);
  EXPECT_EQ(out, "\x1b[2J\x1b[Hone\n");
}

// Random bytes heavy in bars, digits and code letters: every problem sits
// at a vertical bar, and plain text never passes an escape byte through.
TEST(DisplayFile, OddInputIsShownNeverTrusted) {
  // The bar appears four times in the alphabet, so codes, half codes and bare bars come up often.
  const std::string alphabet = "||||0123456789CLRPAX\r\n\x1b\xC4 ";
  // A fixed seed makes every run try the same 2000 inputs, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 63, so empty input is among the cases.
    std::string input(random() % 64, ' ');
    for (char& c : input) c = alphabet[random() % alphabet.size()];
    for (ViewMode mode : {ViewMode::Plain, ViewMode::Colour, ViewMode::Ans}) {
      std::vector<Problem> problems;
      // Even rounds render as to a terminal and odd rounds as off one, so each mode is tried both
      // ways.
      const std::string out = render(input, mode, round % 2 == 0, &problems);
      for (const Problem& p : problems) {
        ASSERT_LT(p.offset, input.size());
        EXPECT_EQ(input[p.offset], '|');
      }
      // Only plain text off a terminal must be free of escape bytes: a terminal clear writes ESC,
      // as do the colour modes, while an ESC in the input must become a glyph.
      if (mode == ViewMode::Plain && round % 2 == 1) {
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << input;
      }
    }
  }
}

}  // namespace
