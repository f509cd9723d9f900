// Showing a bulletin display file: code page 437 bytes with the host's
// display codes (a vertical bar and two characters) turned into text for a
// terminal, plain text, a classic ANSI art file, or the body of a web page.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class ViewMode {
  Plain,   // UTF-8 text, colour codes dropped
  Colour,  // UTF-8 text with ANSI colour sequences
  Ans,     // ANSI escape sequences with the code page 437 bytes kept
  Html,    // UTF-8 text escaped for HTML, colours as <span class="cNN">,
           // runs of full blocks in <span class="k">
};

// What a display file holds that is not a code the viewer knows. Each is
// shown as written.
enum class ProblemKind {
  TruncatedCode,  // a vertical bar less than two bytes before the end
  BareBar,        // a vertical bar not followed by two digits or capitals
  UnknownCode,    // a well-formed code with no meaning (|24 to |99, |XY)
};

struct Problem {
  std::size_t offset;  // of the vertical bar, from the start of the file
  ProblemKind kind;
};

// The output state carried from one file to the next.
struct Screen {
  ViewMode mode = ViewMode::Plain;
  bool terminal = false;        // |CL clears the screen (and may pause first)
  int foreground = -1;          // colour code 0 to 15 in effect, -1 for none
  int background = -1;          // colour code 16 to 23 in effect, -1 for none
  bool at_line_start = true;    // nothing written since the last line end
  bool shown_anything = false;  // something visible since the last clear
  bool span_open = false;       // HTML: a colour <span> is waiting for its end
  bool span_stale = false;      // HTML: the colours changed since it was opened
  bool solid_open = false;      // HTML: a run of full blocks is waiting for its end
};

// Text with &, <, > and " written as HTML character references.
std::string escape_html(const std::string& text);

// The colour a PC screen shows for colour code 0 to 23 (16 to 23 are the
// backgrounds 0 to 7) as CSS "#RRGGBB". Null for any other number.
const char* palette_css(int number);

// Appends the rendering of bytes from offset `from` to out and records
// every problem found. Stops at a |CL that would clear a terminal screen
// already showing something and returns its offset, so the caller can let
// the reader finish the page and call again; otherwise returns
// bytes.size(). On a terminal, the call that resumes should first set
// screen.shown_anything to false.
std::size_t render_display_bytes(const std::string& bytes, std::size_t from, Screen& screen,
                                 std::string& out, std::vector<Problem>& problems);

// Ends a file: colours back to the terminal's own, and a line end if the
// last line is still open.
void finish_display_file(Screen& screen, std::string& out);

// One-line description of a problem, e.g. "vertical bar starts no code".
std::string describe_problem(const std::string& bytes, const Problem& problem);
