// What the parts of gatetally-check share: the kinds of problem it
// reports, how a finding is reported, and the readings of the file's text
// and of the host's folders that more than one part makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check/check.h"
#include "platform/platform.h"
#include "store/stats_file.h"

// How a file another account owns, or a read-only one, is given back.
inline constexpr char GIVE_TO_HOST_ACCOUNT[] =
    "give it to the account the host runs as (Linux: chown that account on it; Windows: clear "
    "its read-only attribute)";
inline constexpr char CLOSE_IT_THERE[] =
    "Fix: close gatetally.csv in the spreadsheet or other program";

// Kinds of problem that can repeat on many lines; each is listed at most
// MAX_LINES_PER_KIND times.
enum Kind {
  K_OTHER,
  K_SEPARATOR,
  K_FIELDS,
  K_EMPTY_ID,
  K_SAME_ID,
  K_ODD_ID,
  K_LAUNCHES,
  K_TIME,
  K_LONG_LINE,
  K_REPLACEMENT,
  K_GONE,
  K_REWRITTEN,
  K_COUNT_DOWN,
  K_TIME_FORM,
  K_ANSI,
  K_NAME_CODE,
  K_CLOCK,
  K_KINDS
};

// A line of the report (printf-style). problem also counts one problem of
// kind; past MAX_LINES_PER_KIND lines of a kind it is counted, not listed.
void info(Findings& f, const char* format, ...) TOOL_PRINTF(2, 3);
void problem(Findings& f, Kind kind, const char* format, ...) TOOL_PRINTF(3, 4);

// Says how many lines of each kind were counted but not listed, and starts
// the counts of listed lines afresh.
void report_withheld(Findings& f);

// True for the digits 0 to 9.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when text is one or more digits and nothing else.
bool all_digits(const char* text);


// Text from the file (code page 437) as the bulletins show it, in UTF-8
// for the console.
std::string shown(const char* cp437);

// The fields gatetally reads from a line, each at the loader's capacity for
// its column (the rest of a longer one is dropped).
struct Row {
  char id[ROW_FIELD_CAPS[0]];
  char name[ROW_FIELD_CAPS[1]];
  char name_es[ROW_FIELD_CAPS[2]];
  char launches[ROW_FIELD_CAPS[3]];
  char first_launch[ROW_FIELD_CAPS[4]];
  char last_launch[ROW_FIELD_CAPS[5]];
  int fields;       // fields on the line, as the loader would go on reading them
  bool extra_text;  // a field after the sixth holds something
};

// The row gatetally reads from line (at most LINE_CAP - 1 bytes).
Row read_row(const std::string& line);

// How the header shapes the rows below it.
enum class HeaderShape {
  Fine,            // the six names, quoted or not
  Shifted,         // an index column before id: every field moved right
  OtherSeparator,  // semicolons or tabs: each row reads as one id
  Changed,         // other names, the columns taken to be in their place
};

// Reports what is wrong with line 1 of the file called name, and tells how
// it shapes the rows below it.
HeaderShape check_header(const std::string& line, const char* name, Findings& f);

// True when row's id is UTF-8 text beyond ASCII and its names are what the
// counter made of that id (name_es empty or ASCII): a hook that passes
// UTF-8 made the row, not a save of the file as UTF-8.
bool is_hook_utf8_id(const Row& row);

// Reports what is wrong with row, read from text, line number line of the
// file called name, below a header of the given shape.
void check_row(const std::string& text, const Row& row, int line, HeaderShape shape,
               const char* name, Findings& f);

// When this program sits in a folder of the host's root: reports a
// gatetally missing beside it, and the versions of the programs beside it
// when they are not all its own.
void check_programs(const HostPaths& host, Findings& f);

// Reports leftover temporary and lock files in the host's root, and a
// folder where the lock file belongs.
void check_leftovers(const HostPaths& host, Findings& f);

// Reports launches that wait in the pending folder, why they wait, and what
// counts them. stats_unknown: the counter cannot read the statistics file now.
void check_pending(const HostPaths& host, bool stats_unknown, Findings& f);
