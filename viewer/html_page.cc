#include "viewer/html_page.h"

#include <cstddef>

#include "viewer/display_file.h"

namespace {

constexpr int NARROW_COLUMNS = 40;
constexpr int WIDE_COLUMNS = 80;

// The grid is only a grid if every character, box-drawing and block
// characters included, comes from one monospaced font: the stack lists
// fonts that carry them on each common system (Linux, macOS, Windows).
// The line height is the font's own (ascent plus descent, no gap), which
// is where its block and box glyphs meet the rows above and below. A run
// of full blocks (class k) lies on a background of its own colour, which
// hides the seams between its glyphs at fractional zoom levels.
const char* const STYLE =
    "html{background:#000000}\n"
    "body{margin:0;padding:16px;background:#000000;color:#AAAAAA}\n"
    ".screen{margin:0;padding:0;overflow-x:auto;white-space:pre;"
    "font-family:\"DejaVu Sans Mono\",Menlo,Consolas,\"Lucida Console\",\"Courier New\","
    "monospace;font-size:16px;line-height:normal;font-kerning:none;"
    "font-variant-ligatures:none;letter-spacing:0;word-spacing:0;"
    "-webkit-text-size-adjust:none;text-size-adjust:none;print-color-adjust:exact;"
    "-webkit-print-color-adjust:exact}\n"
    ".k{background-color:currentColor}\n"
    ".screen+.screen{margin-top:2em;break-before:page}\n"
    ".c80{width:80ch}\n"
    ".c40{width:40ch}\n";

// Counts characters, not bytes: continuation bytes of UTF-8 start none.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Letters and digits: ASCII ones, and the two-byte UTF-8 characters of the
// code page (accented letters, Greek); the drawing characters all take three.
bool is_text_character(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0xC2 && c <= 0xDF);
}

}  // namespace

int grid_columns(const std::string& plain_text) {
  int widest = 0;
  int column = 0;
  for (char c : plain_text) {
    if (c == '\n') {
      column = 0;
    } else if (starts_character(c) && ++column > widest) {
      widest = column;
    }
  }
  return widest <= NARROW_COLUMNS ? NARROW_COLUMNS : WIDE_COLUMNS;
}

std::string page_title(const std::string& plain_text) {
  std::size_t start = 0;
  while (start < plain_text.size()) {
    std::size_t end = plain_text.find('\n', start);
    if (end == std::string::npos) end = plain_text.size();
    bool has_text = false;
    for (std::size_t i = start; i < end && !has_text; ++i) {
      has_text = is_text_character(static_cast<unsigned char>(plain_text[i]));
    }
    if (has_text) {
      std::string title;
      bool space = false;
      for (std::size_t i = start; i < end; ++i) {
        if (plain_text[i] == ' ') {
          space = true;
          continue;
        }
        if (space && !title.empty()) title += ' ';
        space = false;
        title += plain_text[i];
      }
      return title;
    }
    start = end + 1;
  }
  return "";
}

std::string html_page_start(const std::string& title) {
  std::string page =
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      escape_html(title) + "</title>\n<style>\n" + STYLE;
  for (int number = 0; const char* css = palette_css(number); ++number) {
    page += ".c" + std::to_string(number) + (number < 16 ? "{color:" : "{background:") + css +
            "}\n";
  }
  page += "</style>\n</head>\n<body>\n";
  return page;
}

// A line end straight after <pre> belongs to the markup, not the text, so
// one is always written: a bulletin that starts with an empty line keeps it.
std::string html_grid_start(int columns) {
  return "<pre class=\"screen c" + std::to_string(columns) + "\">\n";
}

std::string html_grid_end() { return "</pre>\n"; }

std::string html_page_end() { return "</body>\n</html>\n"; }
