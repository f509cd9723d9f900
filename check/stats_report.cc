// gatetally-check's report on the statistics file: read a piece at a time,
// line by line as the loader splits it, each row checked, the character
// set judged on the whole file.
#include <cctype>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "check/check_internal.h"
#include "common/cp437.h"

namespace {

// A line of the file as the loader sees it: at most LINE_CAP - 1 bytes,
// line end included.
struct FileLine {
  std::string text;      // what the loader reads, zero bytes and all
  std::size_t length;    // bytes of the whole line, line end included
  std::size_t first_cr;  // offset of the line's first CR, or npos
};

// How the bytes of a line relate to UTF-8.
struct Utf8Use {
  bool high;         // holds bytes of 0x80 and above
  bool valid;        // those bytes are all well-formed UTF-8
  bool replacement;  // holds U+FFFD, the mark of a letter lost in a conversion
};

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

// The character set is judged on the whole file, after the rows: what
// each line shows is tallied, and the first lines of each kind kept.
struct CharsetTally {
  int utf8_lines;
  int other_lines;
  int first_utf8;
  std::vector<std::pair<Kind, std::string>> kept;  // at most MAX_LINES_PER_KIND per kind
  int kept_of[K_KINDS];
  int more_of[K_KINDS];
};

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
  if (!use.high) return;
  const std::string& s = fl.text;
  for (std::size_t k = 1; k + 1 < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    // Windows' ANSI letters with accents (0xE0 to 0xFF) are Greek letters
    // and signs in code page 437: "Dragón" saved by Notepad shows as
    // "Drag≤n". Between two plain letters they are almost surely that.
    if (b >= 0xE0 && std::isalpha(static_cast<unsigned char>(s[k - 1])) &&
        std::isalpha(static_cast<unsigned char>(s[k + 1]))) {
      const std::size_t begin =
          s.find_last_of(",\"", k) == std::string::npos ? 0 : s.find_last_of(",\"", k) + 1;
      const std::size_t end = std::min(s.find_first_of(",\"\r\n", k), s.size());
      std::snprintf(text, sizeof text,
                    "%s line %d: \"%s\" looks saved as Windows ANSI (code page 1252), not "
                    "code page 437: it shows like this in the bulletins. Fix: save as code page "
                    "437, or use gatetally-names",
                    name, line, shown(s.substr(begin, end - begin).c_str()).c_str());
      keep_charset_problem(t, K_ANSI, text);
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

void report_character_set(const CharsetTally& t, const char* name, Findings& f) {
  for (const auto& kept : t.kept) problem(f, kept.first, "%s", kept.second.c_str());
  for (int k = 0; k < K_KINDS; ++k) {
    f.problems += t.more_of[k];
    f.withheld[k] += t.more_of[k];
  }
  if (t.utf8_lines > 0 && t.other_lines == 0) {
    problem(f, K_OTHER,
            "%s is saved as UTF-8 (from line %d on): every accented letter shows as two wrong "
            "characters in the bulletins. Fix: save it as \"Western Europe (DOS/OS2-437/US)\" "
            "(code page 437), or use gatetally-names",
            name, t.first_utf8);
  }
}

// True when bytes begin with a UTF-16 byte-order mark, as Notepad's
// "Unicode" and spreadsheets' "Unicode text" write it.
bool starts_as_utf16(const std::string& bytes) {
  if (bytes.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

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
  FileLine pending;
  HeaderShape shape;
  int rows;
  std::unordered_map<std::string, int> seen;  // folded id, line of its first row
  CharsetTally charset;
};

void start_line(FileLine& fl) {
  fl.text.clear();
  fl.length = 0;
  fl.first_cr = std::string::npos;
}

void check_line(StatsCheck& c, const FileLine& fl) {
  Findings& f = *c.f;
  const int line = ++c.line;
  tally_character_set(fl, line, c.name, c.charset);
  if (line == 1) {
    c.shape = check_header(fl.text, c.name, f);
    return;
  }
  if (fl.length > LINE_CAP - 1) {
    problem(f, K_LONG_LINE,
            "%s line %d is %zu bytes long: gatetally reads its first %zu bytes and drops the "
            "rest. Fix: shorten the names",
            c.name, line, fl.length, LINE_CAP - 1);
  }
  if (fl.text.empty() || fl.text[0] == '\r' || fl.text[0] == '\n') return;
  const Row row = read_row(fl.text);
  check_row(fl.text, row, line, c.shape, c.name, f);
  if (row.id[0] == '\0') return;
  ++c.rows;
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
  for (const char* p = row.id; *p != '\0'; ++p) folded += static_cast<char>(ascii_lower(static_cast<unsigned char>(*p)));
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
    data += 3;
    n -= 3;
  }
}

// Takes the next bytes of the file; the first call gets its beginning
// (at least three bytes, unless the file is shorter).
void feed_stats_check(StatsCheck& c, const char* data, std::size_t n) {
  if (!c.started) start_stats_check(c, data, n);
  if (c.stopped) return;
  for (std::size_t i = 0; i < n; ++i) {
    const char b = data[i];
    if (b == '\r' && c.pending.first_cr == std::string::npos) c.pending.first_cr = c.pending.length;
    if (c.pending.text.size() < LINE_CAP - 1) c.pending.text += b;
    ++c.pending.length;
    if (b == '\n') {
      c.has_lf = true;
      check_line(c, c.pending);
      start_line(c.pending);
    }
  }
}

void finish_stats_check(StatsCheck& c) {
  Findings& f = *c.f;
  if (c.stopped) return;
  if (!c.has_lf && c.pending.first_cr != std::string::npos &&
      c.pending.first_cr + 1 < c.pending.length) {
    problem(f, K_OTHER,
            "%s ends its lines in CR alone: gatetally reads the whole file as one line, its "
            "header, and sees no doors, so every door restarts at 1. Fix: save with CR LF (or "
            "LF) line ends",
            c.name);
    return;
  }
  if (c.pending.length > 0) check_line(c, c.pending);
  if (c.line == 0) {
    info(f, "%s is empty: gatetally starts it afresh at the next launch", c.name);
    return;
  }
  report_character_set(c.charset, c.name, f);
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

void begin_stats_check(StatsCheck& c, const char* name, Findings& f) {
  c.name = name;
  c.f = &f;
  start_line(c.pending);
}

}  // namespace

void check_stats_bytes(const std::string& bytes, const char* name, Findings& f) {
  StatsCheck c{};
  begin_stats_check(c, name, f);
  feed_stats_check(c, bytes.data(), bytes.size());
  finish_stats_check(c);
}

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
