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

void tally_character_set(const std::string& s, int line, const char* name, CharsetTally& t) {
  const Utf8Use use = utf8_use(s);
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

// The checks of one statistics file, read a line at a time: only the line
// being read, the ids of the first MAX_DOORS rows (the ones gatetally
// counts) and the first lines of each kind of problem are kept, so a file
// of any size is checked in bounded memory and in one pass.
struct StatsCheck {
  const char* name;
  Findings* f;
  int line;  // lines checked
  HeaderShape shape;
  int rows;
  std::unordered_map<std::string, int> seen;  // folded id, line of its first row
  CharsetTally charset;
};

// text: the bytes of the line gatetally keeps; length: the whole line's.
void check_line(StatsCheck& c, const std::string& text, std::int64_t length) {
  Findings& f = *c.f;
  const int line = ++c.line;
  // A row a UTF-8 hook made says nothing of how the file was saved; its
  // id's line says what to do.
  if (line == 1 || !is_hook_utf8_id(read_row(text))) {
    tally_character_set(text, line, c.name, c.charset);
  }
  if (line == 1) {
    c.shape = check_header(text, c.name, f);
    return;
  }
  if (length > static_cast<std::int64_t>(LINE_CAP - 1)) {
    problem(f, K_LONG_LINE,
            "%s line %d is %lld bytes long: gatetally reads its first %zu bytes and drops the "
            "rest. Fix: shorten the names",
            c.name, line, static_cast<long long>(length), LINE_CAP - 1);
  }
  if (is_blank_line(text.data(), text.size())) return;
  const Row row = read_row(text);
  check_row(text, row, line, c.shape, c.name, f);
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

// The file's end: what is judged on the whole file.
void finish_stats_check(StatsCheck& c) {
  Findings& f = *c.f;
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

const char UTF8_MARK[] = "\xEF\xBB\xBF";

}  // namespace

bool check_stats_stream(std::FILE* in, const char* name, Findings& f, bool* utf16) {
  StatsCheck c{};
  c.name = name;
  c.f = &f;
  *utf16 = false;
  // Lines are read as the loader reads them, each dropped once checked.
  static char bytes[64 * 1024];
  LineReader lines = start_lines(in, bytes, sizeof bytes);
  FileLine line;
  while (next_line(lines, &line)) {
    if (lines.failed) return false;
    const char* text = bytes + line.at;
    std::size_t kept = line.kept;
    std::int64_t length = line.length;
    std::int64_t first_cr = line.first_cr;
    if (c.line == 0) {
      // The first bytes of the file tell its form; a UTF-16 file is not
      // read on.
      if (starts_with_utf16_mark(text, kept)) {
        problem(f, K_OTHER,
                "%s is saved as UTF-16: gatetally cannot read it, so launches are not counted "
                "and bulletins not redrawn until it is fixed. Fix: save it as \"Western Europe "
                "(DOS/OS2-437/US)\" (code page 437) with commas",
                name);
        *utf16 = true;
        return true;
      }
      if (kept >= 3 && std::memcmp(text, UTF8_MARK, 3) == 0) {
        problem(f, K_OTHER,
                "%s starts with a UTF-8 byte-order mark: it was saved as UTF-8. Fix: save it as "
                "\"Western Europe (DOS/OS2-437/US)\" (code page 437)",
                name);
        text += 3;
        kept -= 3;
        length -= 3;
        if (first_cr >= 0) first_cr -= 3;
        if (length == 0) break;  // the mark and nothing else
      }
      // A first line without a LF is the whole file.
      if (!line.ends_in_lf && first_cr >= 0 && first_cr + 1 < length) {
        problem(f, K_OTHER,
                "%s ends its lines in CR alone: gatetally reads the whole file as one line, its "
                "header, and sees no doors, so every door restarts at 1. Fix: save with CR LF (or "
                "LF) line ends",
                name);
        return true;
      }
    }
    check_line(c, std::string(text, kept), length);
    drop_line(lines, line);
  }
  if (lines.failed) return false;
  finish_stats_check(c);
  return true;
}
