#include "viewer/display_file.h"

#include <cstdint>

namespace {

// Unicode for every code page 437 byte as a PC screen draws it.
constexpr std::uint16_t CP437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// CP437 encoded as UTF-8 at compile time: each entry at most 3 bytes and
// zero-terminated, with its length (appending by length spares a strlen
// that the mingw-w64 compiler misreads as an overread of the table).
struct Utf8Table {
  char text[256][4];
  unsigned char length[256];
};

constexpr Utf8Table make_utf8_table() {
  Utf8Table table{};
  for (int b = 0; b < 256; ++b) {
    const unsigned cp = CP437[b];
    char* p = table.text[b];
    if (cp < 0x80) {
      p[0] = static_cast<char>(cp);
      table.length[b] = cp == 0 ? 0 : 1;
    } else if (cp < 0x800) {
      p[0] = static_cast<char>(0xC0 | (cp >> 6));
      p[1] = static_cast<char>(0x80 | (cp & 0x3F));
      table.length[b] = 2;
    } else {
      p[0] = static_cast<char>(0xE0 | (cp >> 12));
      p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      p[2] = static_cast<char>(0x80 | (cp & 0x3F));
      table.length[b] = 3;
    }
  }
  return table;
}

constexpr Utf8Table UTF8_TABLE = make_utf8_table();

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
    out += escape_html(std::string(UTF8_TABLE.text[byte], UTF8_TABLE.length[byte]));
  } else {
    out.append(UTF8_TABLE.text[byte], UTF8_TABLE.length[byte]);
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

const char* cp437_to_utf8(unsigned char byte) { return UTF8_TABLE.text[byte]; }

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
