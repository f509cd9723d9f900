#include "viewer/display_file.h"

#include <cstdint>

#include "common/cp437.h"

namespace {

// The display files' colour numbers 0 to 7 (black, blue, green, cyan, red,
// magenta, brown, grey) in ANSI order (black, red, green, yellow, blue,
// magenta, cyan, white).
constexpr int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The same sixteen colours as a PC screen draws them, in the display
// files' order.
const char* const PALETTE_CSS[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

constexpr int LAST_FOREGROUND = 15;
constexpr int LAST_BACKGROUND = 23;

// The colours a classic ANSI screen starts with: grey on black.
constexpr int ANS_DEFAULT_FOREGROUND = 7;
constexpr int ANS_DEFAULT_BACKGROUND = 16;

const char* const CLEAR_SCREEN = "\x1b[2J\x1b[H";
const char* const RESET_COLOURS = "\x1b[0m";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

void append_sgr(std::string& out, const std::string& parameters) {
  out += "\x1b[";
  out += parameters;
  out += 'm';
}

// A classic ANSI file sets the whole attribute at once: without the reset,
// the bold that makes colours 8 to 15 bright would stick to a dark colour
// that follows it.
void append_ans_attribute(const Screen& screen, std::string& out) {
  const int fg = screen.foreground < 0 ? ANS_DEFAULT_FOREGROUND : screen.foreground;
  const int bg = screen.background < 0 ? ANS_DEFAULT_BACKGROUND : screen.background;
  append_sgr(out, std::string(fg > 7 ? "0;1;3" : "0;3") + std::to_string(ANSI_COLOUR[fg % 8]) +
                      ";4" + std::to_string(ANSI_COLOUR[bg - 16]));
}

constexpr unsigned char FULL_BLOCK = 0xDB;

// A row of full blocks drawn glyph by glyph shows a faint seam wherever two
// glyphs meet inside a screen pixel; the page paints the run's background
// in the same colour beneath them, one rectangle with no seams.
void end_solid_run(Screen& screen, std::string& out) {
  if (screen.solid_open) out += "</span>";
  screen.solid_open = false;
}

// One span carries both colours in effect, so a colour change closes the
// span and opens the next; no span is left open across another. It is
// opened only when a character is shown in it, so codes that follow each
// other or end a line leave no empty spans.
void append_html_span(Screen& screen, std::string& out) {
  end_solid_run(screen, out);
  screen.span_stale = false;
  if (screen.span_open) out += "</span>";
  screen.span_open = screen.foreground >= 0 || screen.background >= 0;
  if (!screen.span_open) return;
  out += "<span class=\"";
  if (screen.foreground >= 0) out += "c" + std::to_string(screen.foreground);
  if (screen.foreground >= 0 && screen.background >= 0) out += ' ';
  if (screen.background >= 0) out += "c" + std::to_string(screen.background);
  out += "\">";
}

void set_colour(int number, Screen& screen, std::string& out) {
  if (number <= LAST_FOREGROUND) {
    screen.foreground = number;
  } else {
    screen.background = number;
  }
  if (screen.mode == ViewMode::Html) {
    screen.span_stale = true;
  } else if (screen.mode == ViewMode::Ans) {
    append_ans_attribute(screen, out);
  } else if (screen.mode == ViewMode::Colour) {
    // Bright foregrounds use the aixterm codes 90 to 97, which leave the
    // background and the other attributes alone.
    int sgr;
    if (number <= 7) {
      sgr = 30 + ANSI_COLOUR[number];
    } else if (number <= LAST_FOREGROUND) {
      sgr = 90 + ANSI_COLOUR[number - 8];
    } else {
      sgr = 40 + ANSI_COLOUR[number - 16];
    }
    append_sgr(out, std::to_string(sgr));
  }
}

void reset_colours(Screen& screen, std::string& out) {
  if (screen.mode == ViewMode::Html) {
    end_solid_run(screen, out);
    if (screen.span_open) out += "</span>";
    screen.span_open = false;
    screen.span_stale = false;
  } else if (screen.mode != ViewMode::Plain &&
             (screen.foreground >= 0 || screen.background >= 0)) {
    out += RESET_COLOURS;
  }
  screen.foreground = -1;
  screen.background = -1;
}

void end_line(Screen& screen, std::string& out) {
  end_solid_run(screen, out);
  out += (screen.mode == ViewMode::Ans) ? "\r\n" : "\n";
  screen.at_line_start = true;
  screen.shown_anything = true;
}

void put_byte(unsigned char byte, Screen& screen, std::string& out) {
  if (screen.mode == ViewMode::Ans) {
    out += static_cast<char>(byte);
    screen.at_line_start = (byte == '\n');
    screen.shown_anything = true;
    return;
  }
  if (byte == '\n') {
    end_line(screen, out);
    return;
  }
  // A CR LF pair is one line end; the LF gives it.
  if (byte == '\r') return;
  if (screen.mode == ViewMode::Html) {
    if (screen.span_stale) append_html_span(screen, out);
    if (byte != FULL_BLOCK) {
      end_solid_run(screen, out);
    } else if (!screen.solid_open) {
      out += "<span class=\"k\">";
      screen.solid_open = true;
    }
    std::string glyph;
    append_cp437_glyph(byte, glyph);
    out += escape_html(glyph);
  } else {
    append_cp437_glyph(byte, out);
  }
  screen.at_line_start = false;
  screen.shown_anything = true;
}

// Writes the bytes of a code that is shown as written.
void put_text(const std::string& bytes, std::size_t at, std::size_t n, Screen& screen,
              std::string& out) {
  for (std::size_t i = at; i < at + n && i < bytes.size(); ++i) {
    put_byte(static_cast<unsigned char>(bytes[i]), screen, out);
  }
}

}  // namespace

std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const char* palette_css(int number) {
  if (number < 0 || number > LAST_BACKGROUND) return nullptr;
  return PALETTE_CSS[number <= LAST_FOREGROUND ? number : number - LAST_FOREGROUND - 1];
}

std::size_t render_display_bytes(const std::string& bytes, std::size_t from, Screen& screen,
                                 std::string& out, std::vector<Problem>& problems) {
  std::size_t i = from;
  while (i < bytes.size()) {
    if (bytes[i] != '|') {
      put_byte(static_cast<unsigned char>(bytes[i]), screen, out);
      ++i;
      continue;
    }
    if (bytes.size() - i < 3) {
      problems.push_back({i, ProblemKind::TruncatedCode});
      put_text(bytes, i, bytes.size() - i, screen, out);
      i = bytes.size();
      continue;
    }
    const char a = bytes[i + 1];
    const char b = bytes[i + 2];
    if (is_digit(a) && is_digit(b)) {
      const int number = (a - '0') * 10 + (b - '0');
      if (number <= LAST_BACKGROUND) {
        set_colour(number, screen, out);
      } else {
        problems.push_back({i, ProblemKind::UnknownCode});
        put_text(bytes, i, 3, screen, out);
      }
    } else if (is_capital(a) && is_capital(b)) {
      if (a == 'C' && b == 'R') {
        end_line(screen, out);
      } else if (a == 'C' && b == 'L') {
        if (screen.mode == ViewMode::Ans) {
          out += CLEAR_SCREEN;
        } else if (screen.terminal) {
          if (screen.shown_anything) return i;
          out += CLEAR_SCREEN;
        }
      } else if (a == 'P' && b == 'A') {
        // The end of a page: the colours go back to the terminal's own and
        // whatever follows starts on a line of its own.
        reset_colours(screen, out);
        if (!screen.at_line_start) end_line(screen, out);
      } else {
        problems.push_back({i, ProblemKind::UnknownCode});
        put_text(bytes, i, 3, screen, out);
      }
    } else {
      problems.push_back({i, ProblemKind::BareBar});
      put_text(bytes, i, 1, screen, out);
      i += 1;
      continue;
    }
    i += 3;
  }
  return bytes.size();
}

void finish_display_file(Screen& screen, std::string& out) {
  reset_colours(screen, out);
  if (!screen.at_line_start) end_line(screen, out);
}

std::string describe_problem(const std::string& bytes, const Problem& problem) {
  switch (problem.kind) {
    case ProblemKind::TruncatedCode:
      return "code cut off by the end of the file";
    case ProblemKind::BareBar:
      return "vertical bar starts no code";
    case ProblemKind::UnknownCode:
      return "unknown code " + bytes.substr(problem.offset, 3);
  }
  return "";
}
