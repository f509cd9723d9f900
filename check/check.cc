/*
 * Runs gatetally-check, which reports what is wrong with a host's gatetally installation and its
 * statistics CSV. run_check parses the options, finds the host paths and loads any backup. It then
 * runs check_install (themes, root, path lengths, leftover files), opens and loads the statistics
 * file, and streams its bytes through a StatsCheck one line at a time. After that it looks at
 * pending launches and compares with the backup. Every message goes through a Findings: problem()
 * counts it and, once a kind passes MAX_LINES_PER_KIND printed lines, holds it back as a count for
 * report_withheld, while info() prints without counting. The run ends with TOOL_OK when no problem
 * was counted and TOOL_PROBLEM otherwise.
 */
#include "check/check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "bulletins/publish.h"
#include "bulletins/ranking.h"
#include "check/host_access.h"
#include "common/cp437.h"
#include "gatetally_version.h"
#include "platform/platform.h"
#include "store/pending.h"
#include "store/stats_file.h"
#include "tools/door_ids.h"
#include "tools/name_text.h"

namespace {

// Starts the report's first line, prefixes errors and is the command name given to start_command.
const char PROGRAM[] = "gatetally-check";
// How a file another account owns, or a read-only one, is given back.
const char GIVE_TO_HOST_ACCOUNT[] =
    "give it to the account the host runs as (Linux: chown that account on it; Windows: clear "
    "its read-only attribute)";
// Ends each message about another program holding gatetally.csv, so all of them give the same
// advice.
const char CLOSE_IT_THERE[] = "Fix: close gatetally.csv in the spreadsheet or other program";
// Only quoted in the message about a changed header; check_header compares against its own list of
// names, so the two are kept in step by hand.
const char EXPECTED_HEADER[] = "id,name,name_es,launches,first_launch,last_launch";

const char USAGE[] =
    "usage: gatetally-check [--root DIR] [--against FILE]\n"
    "Tells what is wrong with the host's gatetally installation and its\n"
    "statistics file. Reads only; changes nothing.\n"
    "  --root DIR      the host's root (default: the parent of this program's folder)\n"
    "  --against FILE  also compare with FILE, a backup of gatetally.csv\n"
    "  --version       the program's version and the platform it was built for\n";

// Kinds of problem that can repeat on many lines; each is listed at most
// MAX_LINES_PER_KIND times.
enum Kind {
  // K_OTHER and K_ODD_ID are never held back by vreport: one-off findings use K_OTHER, and every
  // odd id is named.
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
  // The count of kinds, which sizes the per-kind arrays; KIND_TEXT gives their texts in enum
  // order.
  K_KINDS
};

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
};
// Only the number of texts is checked; a text out of order still compiles and prints under the
// wrong kind.
static_assert(sizeof KIND_TEXT / sizeof KIND_TEXT[0] == K_KINDS, "one text per kind");
// Findings keeps its per-kind counts indexed by Kind, so it needs room for every kind.
static_assert(K_KINDS <= sizeof(Findings::listed) / sizeof(int), "Findings counts every kind");

// A problem is counted in f.problems even when it is held back. Once MAX_LINES_PER_KIND lines of a
// kind are printed, the next one only raises that kind's withheld count for report_withheld. Info
// lines are neither counted nor limited.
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
  // A message longer than 1023 bytes is cut there by vsnprintf.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  print_output(*f.out, "%s\n", text);
}

void info(Findings& f, const char* format, ...) TOOL_PRINTF(2, 3);
void info(Findings& f, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The kind is ignored for info, since nothing is counted.
  vreport(f, false, K_OTHER, format, args);
  va_end(args);
}

void problem(Findings& f, Kind kind, const char* format, ...) TOOL_PRINTF(3, 4);
void problem(Findings& f, Kind kind, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vreport(f, true, kind, format, args);
  va_end(args);
}

// Says how many lines of each kind were counted but not listed.
void report_withheld(Findings& f) {
  // Only kinds with something held back are reset. A kind that printed fewer lines than the limit
  // keeps its listed count into whatever part of the report follows.
  for (int k = 0; k < K_KINDS; ++k) {
    if (f.withheld[k] > 0) {
      print_output(*f.out, "... and %d more like these: %s\n", f.withheld[k], KIND_TEXT[k]);
      f.withheld[k] = 0;
      f.listed[k] = 0;
    }
  }
}

// Only the ASCII digits 0 to 9 count.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(const char* text) {
  // An empty text is not all digits, so an empty launches field or an empty part after a dot is
  // rejected.
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (!is_digit(*text)) return false;
  }
  return true;
}

// Text of the form "%Y-%m-%d %H:%M:%S".
bool is_time_text(const char* t) {
  // Only the shape is checked: each digit position takes any digit, so 9999-99-99 99:99:99 passes.
  if (std::strlen(t) != 19) return false;
  for (int i = 0; i < 19; ++i) {
    // '0' here means any digit at that position; positions 4 and 7 take '-', 10 a space, and 13
    // and 16 ':'.
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (expected == '0' ? !is_digit(t[i]) : t[i] != expected) return false;
  }
  return true;
}

// What a time that is not of the form YYYY-MM-DD HH:MM:SS looks like.
const char* time_damage(const char* t) {
  // The serial test runs first, because a serial like 45123.5 has neither slash nor colon and
  // would otherwise read as a date without its time. With a dot and nothing after it, as in
  // 45123., the part after the dot is empty, so it fails the serial test and ends as a date
  // without its time.
  const char* dot = std::strchr(t, '.');
  std::string whole(t, dot != nullptr ? static_cast<std::size_t>(dot - t) : std::strlen(t));
  if (all_digits(whole.c_str()) && (dot == nullptr || all_digits(dot + 1))) {
    return "a spreadsheet's serial number for a date";
  }
  if (!is_digit(t[0])) return "not a time of the form YYYY-MM-DD HH:MM:SS";
  if (std::strchr(t, '/') != nullptr) return "a date written with slashes";
  if (std::strchr(t, ':') == nullptr) return "a date without its time";
  return "not a time of the form YYYY-MM-DD HH:MM:SS";
}

// A line of the file as the loader sees it: at most LINE_CAP - 1 bytes,
// line end included.
struct FileLine {
  // feed_stats_check stops adding to text at LINE_CAP - 1 bytes while length keeps counting, so a
  // longer line shows as length above that cap.
  std::string text;      // what the loader reads, zero bytes and all
  std::size_t length;    // bytes of the whole line, line end included
  std::size_t first_cr;  // offset of the line's first CR, or npos
};

// Cuts at the first LF, then drops one CR before it.
std::string without_line_end(const std::string& line) {
  std::string s = line.substr(0, line.find('\n'));
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// The fields gatetally reads from a line, each at the loader's capacity for
// its column (the rest of a longer one is dropped).
struct Row {
  char id[ID_CAP];
  char name[ID_CAP];
  char name_es[ID_CAP];
  char launches[LAUNCHES_CAP];
  char first_launch[TIME_CAP];
  char last_launch[TIME_CAP];
  int fields;       // fields on the line, as the loader would go on reading them
  bool extra_text;  // a field after the sixth holds something
};

// Fields after the sixth are read into spare only to see whether they hold anything. Example:
// "a,b,c,1,,," reads seven fields with the seventh empty, so extra_text stays false; "a,b" reads
// two.
Row read_row(const std::string& line) {
  Row row{};
  const char* c = line.c_str();
  char* dests[6] = {row.id, row.name, row.name_es, row.launches, row.first_launch, row.last_launch};
  const std::size_t caps[6] = {ID_CAP, ID_CAP, ID_CAP, LAUNCHES_CAP, TIME_CAP, TIME_CAP};
  // spare holds a whole line, so any later field fits in it.
  char spare[LINE_CAP];
  for (;;) {
    const char* start = c;
    c = read_csv_field(c, row.fields < 6 ? dests[row.fields] : spare,
                       row.fields < 6 ? caps[row.fields] : sizeof spare);
    if (row.fields >= 6 && spare[0] != '\0') row.extra_text = true;
    ++row.fields;
    if (*c == '\0' || *c == '\r' || *c == '\n') {
      // An unquoted last field that ended at a comma leaves one empty field
      // after it.
      if (c > start && c[-1] == ',' && *start != '"') ++row.fields;
      break;
    }
  }
  return row;
}

// How the bytes of a line relate to UTF-8.
struct Utf8Use {
  bool high;         // holds bytes of 0x80 and above
  bool valid;        // those bytes are all well-formed UTF-8
  bool replacement;  // holds U+FFFD, the mark of a letter lost in a conversion
};

// A byte sequence that does not decode marks the line both high and not valid. A line of ASCII
// alone stays high false and valid true.
Utf8Use utf8_use(const std::string& line) {
  Utf8Use use{false, true, false};
  std::size_t at = 0;
  while (at < line.size()) {
    std::uint32_t cp = 0;
    const bool ok = decode_utf8(line, &at, &cp);
    if (!ok || cp >= 0x80) use.high = true;
    if (!ok) use.valid = false;
    if (ok && cp == 0xFFFD) use.replacement = true;
  }
  return use;
}

// Text from the file as the bulletins show it, in UTF-8 for the console.
std::string shown(const char* cp437) {
  // The CP437 bytes are turned into UTF-8 and then passed through shown_text for the console.
  std::string utf8;
  append_cp437_as_utf8(cp437, utf8);
  return shown_text(utf8);
}

// "semicolons" or "tabs" when the line is split by one of them instead of
// commas (it then reads as fewer than six fields), otherwise null.
const char* other_separator(const std::string& line, const Row& row) {
  // Only a line that fell short of six fields is tested, and semicolons are looked for before
  // tabs.
  if (row.fields >= 6) return nullptr;
  if (line.find(';') != std::string::npos) return "semicolons";
  if (line.find('\t') != std::string::npos) return "tabs";
  return nullptr;
}

// How the header shapes the rows below it.
enum class HeaderShape {
  Fine,            // the six names, quoted or not
  Shifted,         // an index column before id: every field moved right
  OtherSeparator,  // semicolons or tabs: each row reads as one id
  Changed,         // other names, the columns taken to be in their place
};

// The six fields must equal the expected names exactly, letter case included. Failing that, the
// separator test comes first, then the index column. Anything else is Changed, and its rows are
// then checked as if the columns were in place.
HeaderShape check_header(const std::string& line, const char* name, Findings& f) {
  const Row header = read_row(line);
  const char* const expected[6] = {"id",       "name",         "name_es",
                                   "launches", "first_launch", "last_launch"};
  const char* const read[6] = {header.id,       header.name,         header.name_es,
                               header.launches, header.first_launch, header.last_launch};
  bool same = true;
  for (int i = 0; i < 6; ++i) same = same && std::strcmp(read[i], expected[i]) == 0;
  if (same) return HeaderShape::Fine;
  std::string text = without_line_end(line);
  // The cut comes before the CP437 text is turned into UTF-8, so it never splits a multibyte
  // character.
  if (text.size() > 80) text = text.substr(0, 80) + "...";
  text = shown(text.c_str());
  const char* separator = other_separator(line, header);
  if (separator != nullptr) {
    problem(f, K_OTHER,
            "%s line 1: the header is separated by %s (\"%s\"), and so is every row. Fix: "
            "save with the comma as the only separator",
            name, separator, text.c_str());
    return HeaderShape::OtherSeparator;
  }
  // An index column moves every name one place to the right: "id" lands in the name field and
  // "name" in name_es, whatever the first field holds.
  if (std::strcmp(header.name, "id") == 0 && std::strcmp(header.name_es, "name") == 0) {
    problem(f, K_OTHER,
            "%s line 1: an index column was added before id (\"%s\"): every row's first field "
            "is its row number, which gatetally reads as the door's id, and every other field "
            "moves one column, so every count reads as 0. Fix: save without the index column "
            "(pandas: index=False)",
            name, text.c_str());
    return HeaderShape::Shifted;
  }
  problem(f, K_OTHER,
          "%s line 1: the header is \"%s\", not \"%s\": gatetally skips line 1 whatever it "
          "holds, but the columns must still be in that order. Fix: put the header back",
          name, text.c_str(), EXPECTED_HEADER);
  return HeaderShape::Changed;
}

// True when a field of the line opens a double quote that the line ends
// inside: the field went on past a LF, which gatetally splits lines at.
bool quote_open_at_line_end(const std::string& line) {
  // A last line without a LF is never flagged, since it did not run past one.
  if (line.empty() || line.back() != '\n') return false;
  std::size_t at = 0;
  // end stops before the CR and LF. A line of only "\n" gives npos + 1, that is 0, so the loop
  // does not run.
  const std::size_t end = line.find_last_not_of("\r\n") + 1;
  while (at < end) {
    // Only a quote at the start of a field opens one; a quote inside an unquoted field is skipped
    // with the rest of that field. Inside a quote, two quotes in a row are an escaped quote.
    // Example: x,"Door followed by a LF runs out inside the quote and gives true.
    if (line[at] == '"') {
      ++at;
      for (;;) {
        if (at >= end) return true;
        if (line[at] == '"') {
          if (at + 1 < end && line[at + 1] == '"') {
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        ++at;
      }
    }
    while (at < end && line[at] != ',') ++at;
    // Steps past the comma, or to one past end, which ends the loop.
    ++at;
  }
  return false;
}

// Names reach the bulletins byte for byte, so the host carries out what
// display codes and control bytes they hold. A colour code only colours,
// but its three bytes take room in the row that shows none.
void check_names(const Row& row, int line, const char* name, Findings& f) {
  const char* columns[2] = {"name", "name_es"};
  const char* names[2] = {row.name, row.name_es};
  for (int i = 0; i < 2; ++i) {
    // The call with false finds line breaks, control bytes and display codes, which are problems.
    // Colour codes come from the one-argument call, are only info lines, and are counted in
    // f.colour_names.
    const NameFlawAt flaw = first_name_flaw(names[i], false);
    if (flaw.flaw == NameFlaw::LineBreak) {
      problem(f, K_NAME_CODE,
              "%s line %d: %s \"%s\" holds a line break (CR): the bulletins break the row "
              "there. Fix: make the name one line",
              name, line, columns[i], shown(names[i]).c_str());
    } else if (flaw.flaw == NameFlaw::Control || flaw.flaw == NameFlaw::DisplayCode) {
      problem(f, K_NAME_CODE,
              "%s line %d: %s \"%s\" holds %s: the host carries it out on callers' screens "
              "instead of showing it. Fix: take it out of the name",
              name, line, columns[i], shown(names[i]).c_str(), name_flaw_text(flaw).c_str());
    } else if (first_name_flaw(names[i]).flaw == NameFlaw::ColourCode &&
               ++f.colour_names <= MAX_LINES_PER_KIND) {
      info(f,
           "%s line %d: %s \"%s\" holds %s: shown in that colour, but the code's three "
           "characters take room in the bulletins that shows nothing, so the columns after it "
           "shift",
           name, line, columns[i], shown(names[i]).c_str(),
           name_flaw_text(first_name_flaw(names[i])).c_str());
    }
  }
}

void check_row(const std::string& text, const Row& row, int line, HeaderShape shape,
               const char* name, Findings& f) {
  // Under a semicolon or tab header, the header's message already covers every row.
  if (shape == HeaderShape::OtherSeparator) return;
  const char* separator = other_separator(text, row);
  if (separator != nullptr) {
    problem(f, K_SEPARATOR,
            "%s line %d: the fields are separated by %s: gatetally reads the line as %d "
            "field%s, launches 0, so the door restarts at 1. Fix: save with the comma as the "
            "only separator",
            name, line, separator, row.fields, row.fields == 1 ? "" : "s");
    // A line split by another separator has no fields to check further.
    return;
  }
  // After an index column every row has one field too many; the header's
  // line says so once.
  if ((row.fields < 6 || row.extra_text) && shape != HeaderShape::Shifted) {
    problem(f, K_FIELDS, "%s line %d has %d fields, not 6: %s", name, line, row.fields,
            row.fields < 6 ? "the missing ones read as empty (launches 0). Fix: complete the row"
                           : "fields after the sixth are ignored. Fix: put a name with a comma "
                             "in double quotes, or drop the extra column");
  }
  const std::int32_t launches = parse_launches(row.launches);
  if (row.id[0] == '\0') {
    problem(f, K_EMPTY_ID,
            "%s line %d: empty id: gatetally drops this row%s at the next launch. Fix: give "
            "it the door's id",
            name, line, launches != 0 ? ", and its launches with it," : "");
    // An empty id skips every check below.
    return;
  }
  const std::string id = shown(row.id);
  // Only the first matching id test is reported. Ids that start with / or - or hold % add to
  // f.removable_ids, which makes finish_stats_check print how such rows are removed; spreadsheet
  // numbers and spaces do not add to it.
  if (row.id[0] == '/' || row.id[0] == '-') {
    ++f.removable_ids;
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" starts with %c, like a command-line option: is the host "
            "passing the right argument? Fix: use the id the host passes",
            name, line, id.c_str(), row.id[0]);
  } else if (std::strchr(row.id, '%') != nullptr) {
    ++f.removable_ids;
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" holds %%, like a batch-file variable that was not filled "
            "in. Fix: check the command line that starts gatetally",
            name, line, id.c_str());
  } else if (looks_like_spreadsheet_number(row.id)) {
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" is a number as a spreadsheet shows it: the door's id was "
            "rewritten (1E5 becomes 1.00E+05), and its launches now go to a new door. Fix: put "
            "the id back as the host passes it (gatetally-check --against a backup finds it)",
            name, line, id.c_str());
  } else if (std::strchr(row.id, ' ') != nullptr) {
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" holds a space: the host must pass it in quotes, or it "
            "counts as \"%.*s\". Fix: use an id without spaces",
            name, line, id.c_str(), static_cast<int>(std::strcspn(id.c_str(), " ")), id.c_str());
  }
  // After an index column every field sits one column off, so the quote, name, launches and time
  // checks would judge the wrong fields.
  if (shape == HeaderShape::Shifted) return;
  if (quote_open_at_line_end(text)) {
    problem(f, K_NAME_CODE,
            "%s line %d: a double quote opened on this line is not closed before its end: the "
            "field holds a line break (LF), and gatetally reads the rest as a row of its own. "
            "Fix: close the quote, or make the name one line",
            name, line);
  }
  check_names(row, line, name, f);
  const char* l = row.launches;
  // A count takes at most ten digits. A ten-digit count is compared as text with 2147483647, which
  // works because both have the same length: 2147483648 fails, 0123456789 passes, and the eleven
  // digits 00000000001 fail.
  const bool whole = all_digits(l) && (std::strlen(l) < 10 ||
                                       (std::strlen(l) == 10 && std::strcmp(l, "2147483647") <= 0));
  // An empty launches field is not reported.
  if (!whole && l[0] != '\0') {
    problem(f, K_LAUNCHES,
            "%s line %d: launches \"%s\" is not a whole number from 0 to 2147483647: gatetally "
            "reads it as %d. Fix: write the count in digits only",
            name, line, shown(l).c_str(), static_cast<int>(launches));
  }
  const char* columns[2] = {"first_launch", "last_launch"};
  const char* times[2] = {row.first_launch, row.last_launch};
  for (int i = 0; i < 2; ++i) {
    // An empty time is left alone.
    if (times[i][0] == '\0' || is_time_text(times[i])) continue;
    problem(f, K_TIME,
            "%s line %d: %s \"%s\" is %s%s. Fix: write it as YYYY-MM-DD HH:MM:SS (the backup "
            "has it)",
            name, line, columns[i], shown(times[i]).c_str(), time_damage(times[i]),
            i == 0 ? "; the bulletins' since-date is made of its first 10 characters" : "");
  }
}

// The character set is judged on the whole file, after the rows: what
// each line shows is tallied, and the first lines of each kind kept.
struct CharsetTally {
  // Only lines with bytes of 0x80 or above are tallied: utf8_lines holds those whose high bytes
  // are all well-formed UTF-8, other_lines the rest.
  int utf8_lines;
  int other_lines;
  // Line number of the first UTF-8 line; 0 means none yet, since lines count from 1.
  int first_utf8;
  std::vector<std::pair<Kind, std::string>> kept;  // at most MAX_LINES_PER_KIND per kind
  // Per-kind counts of kept texts and of texts past the limit. They are kept apart from Findings
  // so that nothing prints until the whole file is seen.
  int kept_of[K_KINDS];
  int more_of[K_KINDS];
};

// The cap is the same MAX_LINES_PER_KIND that vreport uses, so the kept texts fit under its limit
// for these kinds when report_character_set replays them.
void keep_charset_problem(CharsetTally& t, Kind kind, const std::string& text) {
  if (t.kept_of[kind] >= MAX_LINES_PER_KIND) {
    ++t.more_of[kind];
    return;
  }
  ++t.kept_of[kind];
  t.kept.emplace_back(kind, text);
}

void tally_character_set(const FileLine& fl, int line, const char* name, CharsetTally& t) {
  const Utf8Use use = utf8_use(fl.text);
  char text[1024];
  if (use.replacement) {
    std::snprintf(text, sizeof text,
                  "%s line %d holds U+FFFD replacement characters: the letters that were there "
                  "were lost for good when the file was read in the wrong character set. Fix: "
                  "type them again, or take the line from the backup",
                  name, line);
    keep_charset_problem(t, K_REPLACEMENT, text);
  }
  // A line of ASCII alone says nothing of the character set and is not tallied.
  if (!use.high) return;
  const std::string& s = fl.text;
  // k starts at 1 and stops before the last byte, so both neighbours exist.
  for (std::size_t k = 1; k + 1 < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    // Windows' ANSI letters with accents (0xE0 to 0xFF) are Greek letters
    // and signs in code page 437: "Dragón" saved by Notepad shows as
    // "Drag≤n". Between two plain letters they are almost surely that.
    if (b >= 0xE0 && std::isalpha(static_cast<unsigned char>(s[k - 1])) &&
        std::isalpha(static_cast<unsigned char>(s[k + 1]))) {
      // The excerpt runs from just after the last comma or quote before the byte to the next
      // comma, quote or line end, which is the field that holds it.
      const std::size_t begin =
          s.find_last_of(",\"", k) == std::string::npos ? 0 : s.find_last_of(",\"", k) + 1;
      const std::size_t end = std::min(s.find_first_of(",\"\r\n", k), s.size());
      std::snprintf(text, sizeof text,
                    "%s line %d: \"%s\" looks saved as Windows ANSI (code page 1252), not "
                    "code page 437: it shows like this in the bulletins. Fix: save as code page "
                    "437, or use gatetally-names",
                    name, line, shown(s.substr(begin, end - begin).c_str()).c_str());
      keep_charset_problem(t, K_ANSI, text);
      // One ANSI note per line is enough.
      break;
    }
  }
  if (use.valid) {
    if (t.first_utf8 == 0) t.first_utf8 = line;
    ++t.utf8_lines;
  } else {
    ++t.other_lines;
  }
}

// The kept texts are printed in file order. The texts past the limit are added straight to the
// problem total and to the withheld counts, so report_withheld, called afterwards, counts them
// too.
void report_character_set(const CharsetTally& t, const char* name, Findings& f) {
  for (const auto& kept : t.kept) problem(f, kept.first, "%s", kept.second.c_str());
  for (int k = 0; k < K_KINDS; ++k) {
    f.problems += t.more_of[k];
    f.withheld[k] += t.more_of[k];
  }
  // A UTF-8 verdict needs at least one UTF-8 line and no line with other high bytes; a file of
  // ASCII alone gets none.
  if (t.utf8_lines > 0 && t.other_lines == 0) {
    problem(f, K_OTHER,
            "%s is saved as UTF-8 (from line %d on): every accented letter shows as two wrong "
            "characters in the bulletins. Fix: save it as \"Western Europe (DOS/OS2-437/US)\" "
            "(code page 437), or use gatetally-names",
            name, t.first_utf8);
  }
}

// "1 launch", "12 launches".
std::string launches_text(std::int32_t launches) {
  // Only a count of exactly one takes the singular.
  return std::to_string(launches) + (launches == 1 ? " launch" : " launches");
}

// An empty time on either side never counts as a change of form.
bool same_form(const char* a, const char* b) {
  if (a[0] == '\0' || b[0] == '\0') return true;
  return is_time_text(a) == is_time_text(b);
}

}  // namespace

// The counts start at zero; f keeps a pointer to out, so out must outlive it.
Findings make_findings(ToolOutput& out) {
  Findings f{};
  f.out = &out;
  return f;
}

namespace {

// True when bytes begin with a UTF-16 byte-order mark, as Notepad's
// "Unicode" and spreadsheets' "Unicode text" write it.
bool starts_as_utf16(const std::string& bytes) {
  // Both byte orders count: FF FE and FE FF.
  if (bytes.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

}  // namespace

namespace {

// The checks of one statistics file, fed a piece at a time: only the line
// being read, the ids of the first MAX_DOORS rows (the ones gatetally
// counts) and the first lines of each kind of problem are kept, so a file
// of any size is checked in bounded memory and in one pass.
struct StatsCheck {
  const char* name;
  Findings* f;
  bool started;  // the first bytes were looked at
  bool stopped;  // nothing more to check (a UTF-16 file)
  bool has_lf;   // a LF was seen
  int line;      // lines completed
  // The line being gathered; check_line gets it when its LF arrives, or from finish_stats_check
  // when the file ends without one.
  FileLine pending;
  // Starts as Fine through zero-initialisation and is set from the header before any row is
  // checked.
  HeaderShape shape;
  // Rows with a non-empty id, counted against MAX_DOORS.
  int rows;
  std::unordered_map<std::string, int> seen;  // folded id, line of its first row
  CharsetTally charset;
};

// npos marks that the line has no CR yet.
void start_line(FileLine& fl) {
  fl.text.clear();
  fl.length = 0;
  fl.first_cr = std::string::npos;
}

void check_line(StatsCheck& c, const FileLine& fl) {
  Findings& f = *c.f;
  // Lines count from 1; the header is never checked as a row.
  const int line = ++c.line;
  tally_character_set(fl, line, c.name, c.charset);
  if (line == 1) {
    c.shape = check_header(fl.text, c.name, f);
    return;
  }
  // length also counts the bytes left out of text, so the real size is reported.
  if (fl.length > LINE_CAP - 1) {
    problem(f, K_LONG_LINE,
            "%s line %d is %zu bytes long: gatetally reads its first %zu bytes and drops the "
            "rest. Fix: shorten the names",
            c.name, line, fl.length, LINE_CAP - 1);
  }
  // Blank lines are skipped without a word.
  if (fl.text.empty() || fl.text[0] == '\r' || fl.text[0] == '\n') return;
  const Row row = read_row(fl.text);
  check_row(fl.text, row, line, c.shape, c.name, f);
  // Rows without an id do not count toward MAX_DOORS.
  if (row.id[0] == '\0') return;
  ++c.rows;
  // Reported once, on the first row past the limit.
  if (c.rows == MAX_DOORS + 1) {
    problem(f, K_OTHER,
            "%s line %d: this row and every one after it are past the 2000th door: "
            "gatetally keeps them in the file but never counts or shows them. Fix: remove "
            "doors you no longer have",
            c.name, line);
  }
  // Past the 2000th row nothing is counted, so an id there repeats nothing
  // that matters.
  if (c.rows > MAX_DOORS) return;
  std::string folded;
  // Ids are folded with ascii_lower so that ids equal apart from case meet in seen.
  for (const char* p = row.id; *p != '\0'; ++p) folded += static_cast<char>(ascii_lower(*p));
  // emplace keeps the first line's number, which a later equal id gets back to name in its
  // message.
  const auto earlier = c.seen.emplace(folded, line);
  if (!earlier.second) {
    const int first = earlier.first->second;
    problem(f, K_SAME_ID,
            "%s line %d: id \"%s\" is the id on line %d apart from letter case: only line %d "
            "is counted. Fix: add this row's launches to line %d and remove this row",
            c.name, line, shown(row.id).c_str(), first, first, first);
  }
}

// The first bytes of the file tell its form; a UTF-16 file is not read on.
void start_stats_check(StatsCheck& c, const char*& data, std::size_t& n) {
  c.started = true;
  // UTF-16 is tested first; once found, the file is not read on and no line is checked.
  if (n >= 2 && starts_as_utf16(std::string(data, 2))) {
    problem(*c.f, K_OTHER,
            "%s is saved as UTF-16: gatetally cannot read it, so launches are not counted "
            "and bulletins not redrawn until it is fixed. Fix: save it as \"Western Europe "
            "(DOS/OS2-437/US)\" (code page 437) with commas",
            c.name);
    c.stopped = true;
    return;
  }
  if (n >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
    problem(*c.f, K_OTHER,
            "%s starts with a UTF-8 byte-order mark: it was saved as UTF-8. Fix: save it as "
            "\"Western Europe (DOS/OS2-437/US)\" (code page 437)",
            c.name);
    // Skipping the mark through the references keeps its three bytes out of the header's text and
    // length.
    data += 3;
    n -= 3;
  }
}

// Takes the next bytes of the file; the first call gets its beginning
// (at least three bytes, unless the file is shorter).
void feed_stats_check(StatsCheck& c, const char* data, std::size_t n) {
  // Only the first call looks at the beginning of the file.
  if (!c.started) start_stats_check(c, data, n);
  if (c.stopped) return;
  for (std::size_t i = 0; i < n; ++i) {
    const char b = data[i];
    // first_cr is the offset within the line, taken before this byte is counted.
    if (b == '\r' && c.pending.first_cr == std::string::npos) c.pending.first_cr = c.pending.length;
    // Bytes past the cap are counted but not kept.
    if (c.pending.text.size() < LINE_CAP - 1) c.pending.text += b;
    ++c.pending.length;
    if (b == '\n') {
      c.has_lf = true;
      // The LF is part of the text given to check_line.
      check_line(c, c.pending);
      start_line(c.pending);
    }
  }
}

void finish_stats_check(StatsCheck& c) {
  Findings& f = *c.f;
  if (c.stopped) return;
  // With no LF anywhere, a CR followed by more bytes means CR-alone line ends. Example: "a\rb" has
  // its first CR at 1 in 3 bytes and is reported; "abc\r" has it at 3 in 4 bytes and is checked as
  // one line. After this report nothing else is said.
  if (!c.has_lf && c.pending.first_cr != std::string::npos &&
      c.pending.first_cr + 1 < c.pending.length) {
    problem(f, K_OTHER,
            "%s ends its lines in CR alone: gatetally reads the whole file as one line, its "
            "header, and sees no doors, so every door restarts at 1. Fix: save with CR LF (or "
            "LF) line ends",
            c.name);
    return;
  }
  // A last line without a LF is checked here.
  if (c.pending.length > 0) check_line(c, c.pending);
  // No line at all means no bytes after any byte-order mark.
  if (c.line == 0) {
    info(f, "%s is empty: gatetally starts it afresh at the next launch", c.name);
    return;
  }
  report_character_set(c.charset, c.name, f);
  // One hint covers every removable id named above.
  if (f.removable_ids > 0) {
    info(f,
         "%s: the row of an id above that is no door of yours is taken out with "
         "gatetally-names remove -- ID... (quote each id as the shell needs it)",
         c.name);
  }
  if (f.colour_names > MAX_LINES_PER_KIND) {
    info(f, "... and %d more names with colour codes", f.colour_names - MAX_LINES_PER_KIND);
  }
  report_withheld(f);
}

// Expects a zeroed StatsCheck, which both callers make with StatsCheck{}.
void begin_stats_check(StatsCheck& c, const char* name, Findings& f) {
  c.name = name;
  c.f = &f;
  start_line(c.pending);
}

}  // namespace

// Feeds the whole text at once, for a file already in memory.
void check_stats_bytes(const std::string& bytes, const char* name, Findings& f) {
  StatsCheck c{};
  begin_stats_check(c, name, f);
  feed_stats_check(c, bytes.data(), bytes.size());
  finish_stats_check(c);
}

// The 64 KiB buffer is static, so two calls must not run at once. On a read error the check stops
// without its closing reports, returns false and leaves *utf16 as it was.
bool check_stats_stream(std::FILE* in, const char* name, Findings& f, bool* utf16) {
  StatsCheck c{};
  begin_stats_check(c, name, f);
  static char buffer[64 * 1024];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) feed_stats_check(c, buffer, n);
  if (std::ferror(in) != 0) return false;
  finish_stats_check(c);
  *utf16 = c.stopped;
  return true;
}

void check_against(const DoorTable& now, const DoorTable& backup, const char* backup_name,
                   Findings& f) {
  // Each backup row is looked for among all current rows, so the work grows with the product of
  // the two counts.
  std::vector<bool> explained(static_cast<std::size_t>(now.count), false);
  for (int i = 0; i < backup.count; ++i) {
    const DoorRecord& old = backup.records[i];
    int found = -1;
    for (int j = 0; j < now.count && found < 0; ++j) {
      if (compare_nocase(now.records[j].id, old.id) == 0) found = j;
    }
    // A backup id with no match was either rewritten by a spreadsheet or is gone.
    if (found < 0) {
      int rewrite = -1;
      for (int j = 0; j < now.count && rewrite < 0; ++j) {
        if (looks_like_rewritten_number(old.id, now.records[j].id)) rewrite = j;
      }
      if (rewrite >= 0) {
        // The rewritten row is marked so that it is not listed as new as well.
        explained[static_cast<std::size_t>(rewrite)] = true;
        problem(f, K_REWRITTEN,
                "against %s: id \"%s\" now reads \"%s\": a spreadsheet rewrote it as a number, "
                "so its launches go to a new door. Fix: put \"%s\" back (format the id column "
                "as text)",
                backup_name, shown(old.id).c_str(), shown(now.records[rewrite].id).c_str(),
                shown(old.id).c_str());
      } else {
        problem(f, K_GONE,
                "against %s: id \"%s\" (%s) is gone. Fix: if you did not remove it on "
                "purpose, take its row from the backup",
                backup_name, shown(old.id).c_str(), launches_text(old.launches).c_str());
      }
      continue;
    }
    explained[static_cast<std::size_t>(found)] = true;
    const DoorRecord& cur = now.records[found];
    // Only a fall in the count is a problem.
    if (cur.launches < old.launches) {
      problem(f, K_COUNT_DOWN,
              "against %s: %s has %s, the backup %d: the count went down. Fix: take "
              "the count from the backup, or check that an older copy was not saved over the "
              "file",
              backup_name, shown(cur.id).c_str(), launches_text(cur.launches).c_str(),
              static_cast<int>(old.launches));
    }
    // When both pairs changed form, the first_launch pair is the one shown.
    if (!same_form(old.first_launch, cur.first_launch) ||
        !same_form(old.last_launch, cur.last_launch)) {
      problem(
          f, K_TIME_FORM,
          "against %s: the times of %s changed form (\"%s\" was \"%s\"). Fix: take them "
          "from the backup",
          backup_name, shown(cur.id).c_str(),
          shown(same_form(old.first_launch, cur.first_launch) ? cur.last_launch : cur.first_launch)
              .c_str(),
          shown(same_form(old.first_launch, cur.first_launch) ? old.last_launch : old.first_launch)
              .c_str());
    }
  }
  int added = 0;
  for (int j = 0; j < now.count; ++j) {
    if (explained[static_cast<std::size_t>(j)]) continue;
    // Past the limit, new ids are only counted.
    if (++added <= MAX_LINES_PER_KIND) {
      info(f, "against %s: id \"%s\" is new since the backup (%s)", backup_name,
           shown(now.records[j].id).c_str(), launches_text(now.records[j].launches).c_str());
    }
  }
  if (added > MAX_LINES_PER_KIND) {
    info(f, "against %s: ... and %d more ids new since the backup", backup_name,
         added - MAX_LINES_PER_KIND);
  }
  // Gives the per-kind allowances back for whatever follows.
  report_withheld(f);
}

namespace {

// Names of the entries of the directory whose listing pattern is given,
// sorted, without "." and "..".
std::vector<DirEntry> list_sorted(const char* pattern, bool* listed, bool* cut_short = nullptr) {
  // A listing that cannot be opened gives *listed false and no entries; cut_short says whether the
  // listing stopped early. Sorting with strcmp gives a byte order that does not depend on the
  // order the system lists in.
  std::vector<DirEntry> entries;
  DirListing listing;
  *listed = open_listing(pattern, &listing);
  if (!*listed) return entries;
  DirEntry entry;
  while (next_entry(&listing, &entry)) {
    if (std::strcmp(entry.name, ".") != 0 && std::strcmp(entry.name, "..") != 0) {
      entries.push_back(entry);
    }
  }
  if (cut_short != nullptr) *cut_short = listing_failed(listing);
  close_listing(&listing);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return std::strcmp(a.name, b.name) < 0; });
  return entries;
}

// The longest path a counting run may need in root: a launch kept to be
// counted later, gatetally.pending\<name>.launch.
std::size_t longest_root_path(const char* root) {
  // "\\gatetally.pending\\" is 19 characters, so a 20-character root needs 39 plus
  // PENDING_NAME_MAX.
  return std::strlen(root) + std::strlen("\\gatetally.pending\\") + PENDING_NAME_MAX;
}

void check_themes(const HostPaths& host, Findings& f, std::size_t* longest) {
  char pattern[PATH_CAP];
  char themes[PATH_CAP];
  bool listed = false;
  bool cut_short = false;
  std::vector<DirEntry> entries;
  // If either path does not fit, no listing is made and listed stays false.
  if (format_path(pattern, "%s\\themes\\*", host.root) &&
      format_path(themes, "%s\\themes", host.root)) {
    entries = list_sorted(pattern, &listed, &cut_short);
  }
  // cut_short is only set by a listing that was opened.
  if (cut_short) {
    problem(f, K_OTHER,
            "themes: the themes folder could not be read to its end, so gatetally may skip the "
            "themes past that point without a word. Fix: check the disk (on a 32-bit system, "
            "use the programs of this release, built for its large files)");
  }
  if (!listed) {
    problem(f, K_OTHER,
            "themes: there is no themes folder in the root, so gatetally writes no bulletins. "
            "Fix: check the root, or the host's themes folder name (lower case on Linux)");
    // The file is opened and closed only to learn whether it is there.
    std::FILE* stats = open_file(host.stats, "rb");
    if (stats != nullptr) std::fclose(stats);
    if (stats == nullptr && !is_directory(host.stats)) {
      info(f,
           "root: with neither a themes folder nor gatetally.csv this does not look like a "
           "host's root; gatetally and its helpers belong one folder below it");
    }
    return;
  }
  int written = 0;
  // Entries are judged in sorted order, each skipped for the first reason that applies to it.
  for (const DirEntry& e : entries) {
    const std::string theme = shown_text(e.name);
    char text_dir[PATH_CAP];
    char bulletin[PATH_CAP];
    if (!e.is_directory) {
      info(f, "theme %s: skipped: a file, not a folder", theme.c_str());
    } else if (e.name[0] == '.') {
      info(f, "theme %s: skipped: its name begins with a full stop", theme.c_str());
    } else if (std::strchr(e.name, '\\') != nullptr) {
      problem(f, K_OTHER,
              "theme %s: skipped: its name holds a backslash, which gatetally reads as a "
              "folder separator. Fix: rename the theme folder",
              theme.c_str());
    } else if (!format_path(text_dir, "%s\\themes\\%s\\text", host.root, e.name) ||
               !format_path(bulletin, "%s\\gatetally.c80.ans", text_dir)) {
      problem(f, K_OTHER,
              "theme %s: skipped: its bulletins' paths pass 259 characters. Fix: a shorter "
              "theme name or host root",
              theme.c_str());
    } else if (!is_directory(text_dir)) {
      char theme_dir[PATH_CAP];
      // A non-empty result from miscased_text_folder is quoted as the text folder's actual name.
      const std::string miscased = format_path(theme_dir, "%s\\themes\\%s", host.root, e.name)
                                       ? miscased_text_folder(theme_dir)
                                       : "";
      if (miscased.empty()) {
        info(f, "theme %s: skipped: no text folder in it", theme.c_str());
      } else {
        problem(f, K_OTHER,
                "theme %s: skipped: its text folder is named \"%s\", and gatetally looks for "
                "\"text\" (lower case on Linux). Fix: rename the folder to text",
                theme.c_str(), shown_text(miscased).c_str());
      }
    } else {
      ++written;
      *longest = std::max(*longest, std::strlen(bulletin));
      const bool spanish = theme_language(e.name) == Language::Spanish;
      info(f, "theme %s: %s bulletins into %s", theme.c_str(), spanish ? "Spanish" : "English",
           shown_path(text_dir).c_str());
      // A theme whose text folder cannot be written still counts in written.
      if (!directory_is_writable(text_dir)) {
        problem(f, K_OTHER,
                "theme %s: its text folder cannot be written by this user, so its bulletins "
                "stay as they are. Fix: let the account the host runs as write there",
                theme.c_str());
      }
      // Each name unwritable_bulletins gives is reported on its own.
      for (const std::string& name : unwritable_bulletins(text_dir)) {
        problem(f, K_OTHER,
                "theme %s: %s cannot be rewritten by this account (another account owns it, or "
                "it is read-only), so callers see it as it is for good. Fix: %s",
                theme.c_str(), name.c_str(), GIVE_TO_HOST_ACCOUNT);
      }
    }
  }
  // written counts themes with a text folder, writable or not.
  if (written == 0) {
    problem(f, K_OTHER,
            "themes: no theme has a text folder, so gatetally writes no bulletins. Fix: check "
            "the themes' folder names (\"text\", lower case on Linux)");
  }
}

// A folder at the lock path is removed by the next run when it is empty;
// one with anything in it stays, and then every run waits out the lock.
void check_lock_path(const HostPaths& host, Findings& f) {
  if (!is_directory(host.lock)) return;
  char pattern[PATH_CAP];
  bool listed = false;
  // list_sorted sets listed before && reads it, so a listing that fails counts as not empty.
  const bool empty = format_path(pattern, "%s\\*", host.lock) &&
                     list_sorted(pattern, &listed).empty() && listed;
  if (empty) {
    info(f, "gatetally.lck: an empty folder, not the lock file; the next run removes it");
    return;
  }
  problem(f, K_OTHER,
          "gatetally.lck: a folder with something in it, where the lock file belongs: every run "
          "waits 3 seconds for the lock, then counts without it, and gatetally-names import "
          "refuses. Fix: remove the folder %s",
          shown_path(host.lock).c_str());
}

void check_leftovers(const HostPaths& host, Findings& f) {
  check_lock_path(host, f);
  char pattern[PATH_CAP];
  bool listed = false;
  if (!format_path(pattern, "%s\\*", host.root)) return;
  // Asked once before the loop, for every gatetally.csv.tmp case below.
  const bool held = replace_block(host.stats) == ReplaceBlock::HeldOpen;
  // Folders, and files that match no case below, are passed over without a word.
  for (const DirEntry& e : list_sorted(pattern, &listed)) {
    if (e.is_directory) continue;
    const char* n = e.name;
    const std::size_t len = std::strlen(n);
    // The name must be gatetally.csv., at least one digit, then .tmp. Since 14 + 4 is 18, len > 18
    // leaves room for the digits. Example: gatetally.csv.123.tmp is 21 bytes long, and its digits
    // are 123.
    const bool own_temp = len > 18 && std::strncmp(n, "gatetally.csv.", 14) == 0 &&
                          std::strcmp(n + len - 4, ".tmp") == 0 &&
                          all_digits(std::string(n + 14, len - 18).c_str());
    // A held lock is tested first, since a run saving at that moment leaves the same file.
    if (std::strcmp(n, "gatetally.csv.tmp") == 0 && lock_is_held(host.lock)) {
      info(f, "%s: a run holds the lock and is saving gatetally.csv this moment; nothing to do", n);
    } else if (std::strcmp(n, "gatetally.csv.tmp") == 0 && held) {
      problem(f, K_OTHER,
              "%s: left by a save that could not replace gatetally.csv while another program "
              "holds it open (a spreadsheet, an editor, a backup). %s; then, if no door is "
              "starting, compare it with gatetally.csv and delete it",
              n, CLOSE_IT_THERE);
    } else if (std::strcmp(n, "gatetally.csv.tmp") == 0) {
      problem(f, K_OTHER,
              "%s: left by a save that could not replace gatetally.csv (a full disk, no "
              "permission, a killed run), unless a run is saving this very moment. Fix: if no "
              "door is starting, compare it with gatetally.csv and delete it",
              n);
    } else if (own_temp) {
      problem(f, K_OTHER,
              "%s: left by a run that waited out the lock and could not finish its save; that "
              "launch was lost. Fix: if no door is starting, delete it",
              n);
    } else if (std::strcmp(n, "gatetally.lck") == 0) {
      info(f,
           "%s: a run is working now, or a killed run left it (Linux); it never blocks "
           "later runs",
           n);
    }
  }
}

// Launches that wait in the pending folder, why they wait, and what counts
// them. stats_unknown: the counter cannot read the statistics file now.
void check_pending(const HostPaths& host, bool stats_unknown, Findings& f) {
  // Nothing is said when there is no pending folder.
  const PendingSummary pending = summarize_pending(host.pending);
  if (!pending.folder) return;
  if (pending.launches > 0) {
    // Example: a count of 1 prints "1 launch ... waits" and 2 prints "2 launches ... wait"; an
    // empty oldest shows as ?.
    info(f, "pending: %d launch%s made since %s wait%s to be counted", pending.launches,
         pending.launches == 1 ? "" : "es", pending.oldest[0] != '\0' ? pending.oldest : "?",
         pending.launches == 1 ? "s" : "");
    // Only the first reason that applies is given, in this order: held open, unreadable,
    // read-only, then a folder at the temporary file's path.
    const ReplaceBlock block = replace_block(host.stats);
    char temp[PATH_CAP];
    const bool temp_blocked = format_path(temp, "%s.tmp", host.stats) && is_directory(temp);
    // A file held open without sharing cannot be read either: the holder
    // is the reason to name.
    if (block == ReplaceBlock::HeldOpen) {
      problem(f, K_OTHER,
              "pending: they wait because another program holds gatetally.csv open (a "
              "spreadsheet, an editor, a backup). Fix: close it there; the next launch or "
              "gatetally /redraw counts them");
    } else if (stats_unknown) {
      problem(f, K_OTHER,
              "pending: they wait because gatetally cannot read the statistics file (above). "
              "Fix that, and the next launch or gatetally /redraw counts them");
    } else if (block == ReplaceBlock::ReadOnly) {
      problem(f, K_OTHER,
              "pending: they wait because gatetally.csv is read-only. Fix: clear its read-only "
              "attribute; the next launch or gatetally /redraw counts them");
    } else if (temp_blocked) {
      problem(f, K_OTHER,
              "pending: they wait because a folder has the name of the temporary file "
              "gatetally.csv.tmp, so the file cannot be saved. Fix: remove that folder; the next "
              "launch or gatetally /redraw counts them");
    } else {
      info(f,
           "pending: the next launch or gatetally /redraw counts them (they wait when a run "
           "holds the lock longer than others wait for it, or when the file could not be "
           "saved at that moment)");
    }
  }
  if (pending.damaged > 0) {
    problem(f, K_OTHER,
            "pending: %d file%s in gatetally.pending %s not whole launches (damaged, or made by "
            "hand) and %s never counted. Fix: delete %s",
            pending.damaged, pending.damaged == 1 ? "" : "s", pending.damaged == 1 ? "is" : "are",
            pending.damaged == 1 ? "is" : "are", pending.damaged == 1 ? "it" : "them");
  }
  // An info line, not a problem, since a run may be keeping its launch right now.
  if (pending.unfinished > 0) {
    info(f,
         "pending: %d unfinished file%s (.tmp) in gatetally.pending: a run was stopped while "
         "keeping its launch, which is lost, or one is keeping it now. If no door is starting, "
         "delete %s",
         pending.unfinished, pending.unfinished == 1 ? "" : "s",
         pending.unfinished == 1 ? "it" : "them");
  }
  if (pending.fold_mark) {
    info(f,
         "pending: fold.mark: a run is counting pending launches now, or one was stopped while "
         "doing so; the next run settles it, counting each launch once");
  }
}

}  // namespace

void check_install(const HostPaths& host, Findings& f) {
  info(f, "root: %s (%s)", shown_path(host.root).c_str(),
       host.from_location ? "the parent of this program's folder" : "given with --root");
  // longest starts at the pending path, and check_themes raises it to any longer bulletin path.
  std::size_t longest = longest_root_path(host.root);
  check_themes(host, f, &longest);
  if (!directory_is_writable(host.root)) {
    problem(f, K_OTHER,
            "root: cannot be written by this user: gatetally cannot save the statistics file "
            "or take its lock. Fix: let the account the host runs as write there");
  }
  // The limit is PATH_CAP - 1, one short of the buffer's size.
  if (longest > PATH_CAP - 1) {
    problem(f, K_OTHER,
            "paths: the longest one gatetally may need is %zu characters, more than 259. Fix: "
            "a shorter host root",
            longest);
  } else {
    info(f,
         "paths: the longest one gatetally may need is %zu characters; %zu to spare under "
         "the limit of 259",
         longest, PATH_CAP - 1 - longest);
  }
  // Leftovers are checked after the themes and the root.
  check_leftovers(host, f);
}

int run_check(int argc, const char* const* argv, ToolOutput& out, std::FILE* err) {
  const char* root = nullptr;
  const char* against = nullptr;
  bool help = false;
  // --root and --against fill a text pointer and --help sets a flag; the 3 in the command is the
  // number of these options.
  const ToolOption options[] = {
      {"--root", &root, nullptr}, {"--against", &against, nullptr}, {"--help", nullptr, &help}};
  const ToolCommand command = {PROGRAM, USAGE, options, 3, &help};
  std::vector<const char*> operands;
  const int started = start_command(command, argc, argv, operands, out, err);
  // Any result but TOOL_GO_ON ends the run with start_command's code.
  if (started != TOOL_GO_ON) return started;
  if (!operands.empty()) return report_usage_error(command, err, "no operands are taken");
  std::string error;
  HostPaths host;
  if (!find_host_paths(root, host, error)) {
    report_error(err, PROGRAM, "%s", error.c_str());
    return TOOL_USAGE;
  }
  // The backup is read once, here, and what was read is what is compared.
  static DoorTable backup;
  // Missing also stands for no --against at all.
  LoadResult backup_read = LoadResult::Missing;
  if (against != nullptr) {
    char backup_path[PATH_CAP];
    // The path as given is converted into the form load_table takes.
    if (!from_native_path(against, backup_path)) {
      report_error(err, PROGRAM, "--against %s: not a path this system can use", against);
      return TOOL_USAGE;
    }
    backup_read = load_table(backup_path, backup);
    // A missing backup ends the run as a usage error; an unreadable one (Unknown) is reported
    // later with the other findings.
    if (backup_read == LoadResult::Missing) {
      report_error(err, PROGRAM, "open(%s): %s", against, error_text(ENOENT));
      return TOOL_USAGE;
    }
  }

  Findings f = make_findings(out);
  // The version without the platform, so that the report is the same on
  // every system; --version names the platform too.
  info(f, "%s %s", PROGRAM, GATETALLY_VERSION);
  check_install(host, f);
  const std::string stats = shown_path(host.stats);
  static DoorTable table;
  // Clearing leaves the table empty when the file is not loaded; a backup comparison then reports
  // every backup id as gone.
  clear_table(table);
  // Asked before the check opens the file itself, which would be a holder.
  const bool held_open = replace_block(host.stats) == ReplaceBlock::HeldOpen;
  // Opened the way the counter opens it: a FIFO or device there must not
  // block the check, and is what the counter refuses too.
  std::FILE* in = nullptr;
  const OpenResult opened = open_regular_file(host.stats, &in);
  // As the counter finds it: a file it cannot read keeps launches waiting.
  bool stats_unknown = opened == OpenResult::Failed || opened == OpenResult::Busy;
  // A folder is reported whatever open_regular_file returned.
  if (is_directory(host.stats)) {
    problem(f, K_OTHER, "statistics file: %s is a folder, not a file. Fix: remove or rename it",
            stats.c_str());
  } else if (opened == OpenResult::Failed) {
    problem(f, K_OTHER,
            "statistics file: %s cannot be read, or is not a regular file: gatetally neither "
            "counts launches nor redraws bulletins while it is so. Fix: let the account the "
            "host runs as read and write it, or put the real file there",
            stats.c_str());
  } else if (opened == OpenResult::Missing) {
    info(f, "statistics file: %s, none yet: the first counted launch makes it", stats.c_str());
  } else if (opened == OpenResult::Busy) {
    problem(f, K_OTHER,
            "statistics file: another program holds gatetally.csv open without sharing it (a "
            "spreadsheet, an editor, a backup), so gatetally can neither read nor save it: "
            "launches wait to be counted and bulletins are not redrawn until it is closed. %s",
            CLOSE_IT_THERE);
  } else {
    // load_table takes the path, while the line checks read the stream already opened in in.
    const LoadResult loaded = load_table(host.stats, table);
    stats_unknown = loaded == LoadResult::Unknown;
    info(f, "statistics file: %s, %d door%s", stats.c_str(), table.count,
         table.count == 1 ? "" : "s");
    if (held_open) {
      problem(f, K_OTHER,
              "statistics file: another program holds gatetally.csv open (a spreadsheet, an "
              "editor, a backup), so gatetally cannot save it: launches wait to be counted "
              "until it is closed. %s",
              CLOSE_IT_THERE);
    }
    if (!file_is_writable(host.stats)) {
      problem(f, K_OTHER,
              "statistics file: gatetally.csv cannot be written by this account (another "
              "account owns it, or it is read-only). Fix: %s",
              GIVE_TO_HOST_ACCOUNT);
    }
    bool utf16 = false;
    // errno is cleared so that error_text shows the read's own error.
    errno = 0;
    if (!check_stats_stream(in, "gatetally.csv", f, &utf16)) {
      problem(f, K_OTHER,
              "statistics file: cannot be read: read(%s): %s. Fix: let the account the host "
              "runs as read and write it",
              stats.c_str(), error_text(errno));
    } else if (loaded == LoadResult::Unknown && !utf16) {
      problem(f, K_OTHER,
              "statistics file: gatetally could not read %s whole just now: it neither "
              "counts launches nor redraws bulletins while that lasts. Fix: check the disk",
              stats.c_str());
    }
    char since[SINCE_CAP];
    since_date(table, since);
    // A 10-character since-date passes when adding " 00:00:00" makes it time text; 45123.5 fails
    // on its length alone.
    if (since[0] != '\0' &&
        !(std::strlen(since) == 10 && is_time_text((std::string(since) + " 00:00:00").c_str()))) {
      problem(f, K_OTHER,
              "bulletins: the since-date reads \"%s\", made of a first_launch that is not a "
              "time. Fix: the first_launch times above",
              shown(since).c_str());
    }
  }
  // in stays open until both the load and the stream check are done.
  if (in != nullptr) std::fclose(in);
  // Pending launches are checked only after stats_unknown is settled.
  check_pending(host, stats_unknown, f);
  // An unreadable backup was found at the start but is reported here, in its place in the report.
  if (backup_read == LoadResult::Unknown) {
    problem(f, K_OTHER,
            "against %s: this backup cannot be read as a statistics file (it is saved as "
            "UTF-16, is not a regular file, or cannot be read), so nothing was compared. Fix: "
            "give a copy of gatetally.csv as gatetally saved it",
            against);
  } else if (against != nullptr) {
    check_against(table, backup, against, f);
  }
  // TOOL_OK needs not one problem, withheld ones included.
  if (f.problems == 0) {
    print_output(out, "no problems found\n");
    return TOOL_OK;
  }
  print_output(out, "%d problem%s found\n", f.problems, f.problems == 1 ? "" : "s");
  return TOOL_PROBLEM;
}
