// How gatetally-check reports: each kind of problem listed a few times and
// the rest counted; and the small readings of text every part makes.
#include <cstdarg>
#include <cstring>

#include "check/check_internal.h"
#include "common/cp437.h"

namespace {

// What the lines of each kind are about, for the count of those not listed.
const char* const KIND_TEXT[] = {
    "other problems",
    "fields separated by another character",
    "rows with other than six fields",
    "empty ids",
    "ids equal to an earlier one apart from letter case",
    "ids that look like mistakes",
    "launches that are not whole numbers",
    "times not of the form YYYY-MM-DD HH:MM:SS",
    "lines over 1023 bytes",
    "lines with U+FFFD replacement characters",
    "ids gone since the backup",
    "ids rewritten as numbers",
    "counts that went down",
    "times that changed form",
    "names that look saved as Windows ANSI",
    "names with line breaks, control characters or display codes",
    "times a clock set wrong made",
};
static_assert(sizeof KIND_TEXT / sizeof KIND_TEXT[0] == K_KINDS, "one text per kind");
static_assert(K_KINDS <= sizeof(Findings::listed) / sizeof(int), "Findings counts every kind");

void vreport(Findings& f, bool is_problem, Kind kind, const char* format, std::va_list args) {
  if (is_problem) {
    ++f.problems;
    // Every id that looks like a mistake is named, so that each can be
    // given to gatetally-names remove.
    if (kind != K_OTHER && kind != K_ODD_ID && f.listed[kind] >= MAX_LINES_PER_KIND) {
      ++f.withheld[kind];
      return;
    }
    ++f.listed[kind];
  }
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  print_output(*f.out, "%s\n", text);
}

}  // namespace

void info(Findings& f, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vreport(f, false, K_OTHER, format, args);
  va_end(args);
}

void problem(Findings& f, Kind kind, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vreport(f, true, kind, format, args);
  va_end(args);
}

void report_withheld(Findings& f) {
  for (int k = 0; k < K_KINDS; ++k) {
    if (f.withheld[k] > 0) {
      print_output(*f.out, "... and %d more like these: %s\n", f.withheld[k], KIND_TEXT[k]);
      f.withheld[k] = 0;
      f.listed[k] = 0;
    }
  }
}

bool all_digits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (!is_digit(*text)) return false;
  }
  return true;
}

// Text from the file as the bulletins show it, in UTF-8 for the console.
std::string shown(const char* cp437) {
  std::string utf8;
  append_cp437_as_utf8(cp437, utf8);
  return shown_text(utf8);
}

Findings make_findings(ToolOutput& out) {
  Findings f{};
  f.out = &out;
  return f;
}
