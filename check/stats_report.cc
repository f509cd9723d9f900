// gatetally-check's report on the statistics file: read a piece at a time,
// line by line as the loader splits it, each row checked, the character
// set judged on the whole file.
#include <algorithm>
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

// A launch time of a counted row, kept to judge against the others.
struct LaunchTime {
  std::int64_t at;  // seconds_of the text
  int line;
  bool first;  // first_launch; otherwise last_launch
  char text[TIME_CAP];
};

// Seconds since 1970-01-01 00:00:00 of a time of the form
// "YYYY-MM-DD HH:MM:SS", taken as a calendar date and a clock time: every
// time in the file is one machine's local time, so no zone is needed to
// compare them.
std::int64_t seconds_of(const char* t) {
  const auto number = [t](int at, int digits) {
    int value = 0;
    for (int i = 0; i < digits; ++i) value = value * 10 + (t[at + i] - '0');
    return value;
  };
  const int month = number(5, 2);
  // Days from the civil date, with March as the first month of the year so
  // that a leap day ends it.
  const int year = number(0, 4) - (month <= 2 ? 1 : 0);
  const int era = year / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + number(8, 2) - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int64_t days = std::int64_t{era} * 146097 + day_of_era - 719468;
  return days * 86400 + number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2);
}

constexpr std::int64_t DAY_S = 24 * 60 * 60;
// A time this far before every other one is taken for a clock set back; a
// time later than this machine's clock by more than a day (another machine
// of the host may keep another zone) for a clock set forward.
constexpr std::int64_t CLOCK_GAP_S = 2 * 365 * DAY_S;
constexpr std::int64_t FUTURE_MARGIN_S = DAY_S;

// The checks of one statistics file, read a line at a time: only the line
// being read, the ids and launch times of the first MAX_DOORS rows (the
// ones gatetally counts) and the first lines of each kind of problem are
// kept, so a file of any size is checked in bounded memory and in one pass.
struct StatsCheck {
  const char* name;
  const char* now;  // this machine's local time, or empty
  Findings* f;
  int line;  // lines checked
  HeaderShape shape;
  int rows;
  std::unordered_map<std::string, int> seen;  // folded id, line of its first row
  std::vector<LaunchTime> times;
  CharsetTally charset;
};

void keep_times(StatsCheck& c, const Row& row, int line) {
  if (c.shape != HeaderShape::Fine && c.shape != HeaderShape::Changed) return;
  const char* texts[2] = {row.first_launch, row.last_launch};
  for (int i = 0; i < 2; ++i) {
    if (!is_time_text(texts[i])) continue;
    LaunchTime t{seconds_of(texts[i]), line, i == 0, {}};
    copy_text(t.text, TIME_CAP, texts[i]);
    c.times.push_back(t);
  }
}

// "less than a day ago", "1 day ago", "12 days ago".
std::string age_text(std::int64_t seconds) {
  const std::int64_t days = seconds / DAY_S;
  if (days < 1) return "less than a day ago";
  return std::to_string(days) + (days == 1 ? " day ago" : " days ago");
}

// When the last launch was counted, and the times a clock set wrong made:
// later than this machine's clock, or years before every other time.
void report_times(StatsCheck& c) {
  Findings& f = *c.f;
  const bool now_known = is_time_text(c.now);
  const std::int64_t now = now_known ? seconds_of(c.now) : 0;
  std::vector<LaunchTime> past;
  for (const LaunchTime& t : c.times) {
    if (now_known && t.at > now + FUTURE_MARGIN_S) {
      problem(f, K_CLOCK,
              "%s line %d: %s \"%s\" is later than this machine's clock (%s): a launch counted "
              "while the clock was set forward leaves such a time, and %s. Fix: if this clock "
              "is right, write the real time there with the doors stopped; if it is wrong, set "
              "it right",
              c.name, t.line, t.first ? "first_launch" : "last_launch", t.text, c.now,
              t.first ? "it stays until that door's next launch"
                      : "gatetally never moves a last_launch back");
    } else {
      past.push_back(t);
    }
  }
  const LaunchTime* last = nullptr;
  for (const LaunchTime& t : past) {
    if (!t.first && (last == nullptr || t.at > last->at)) last = &t;
  }
  if (last != nullptr) {
    info(f, "statistics file: the last launch was counted at %s (line %d)%s%s", last->text,
         last->line, now_known ? ", " : "", now_known ? age_text(now - last->at).c_str() : "");
  }
  std::sort(past.begin(), past.end(),
            [](const LaunchTime& a, const LaunchTime& b) { return a.at < b.at; });
  // The times below the last gap of years, when they are fewer than the
  // times above it: a clock set back made them, or the host is that old.
  std::size_t early = 0;
  for (std::size_t i = 1; i < past.size(); ++i) {
    if (past[i].at - past[i - 1].at > CLOCK_GAP_S) early = i;
  }
  if (early == 0 || early >= past.size() - early) return;
  const LaunchTime next = past[early];
  past.resize(early);
  std::sort(past.begin(), past.end(), [](const LaunchTime& a, const LaunchTime& b) {
    return a.line != b.line ? a.line < b.line : a.first;
  });
  for (const LaunchTime& t : past) {
    problem(f, K_CLOCK,
            "%s line %d: %s \"%s\" is years before every other time in the file (the next is "
            "%s): a launch counted while this machine's clock was set back leaves such a "
            "time%s. Fix: if the clock was wrong, set it right, then write the real time there "
            "with the doors stopped",
            c.name, t.line, t.first ? "first_launch" : "last_launch", t.text, next.text,
            t.first ? ", and the bulletins count since its day for good" : "");
  }
}

// text: the bytes of the line gatetally keeps; length: the whole line's.
void check_line(StatsCheck& c, const std::string& text, std::int64_t length) {
  Findings& f = *c.f;
  const int line = ++c.line;
  if (line == 1) {
    tally_character_set(text, line, c.name, c.charset);
    c.shape = check_header(text, c.name, f);
    return;
  }
  // Every row is read once, here.
  const Row row = read_row(text);
  // A row a UTF-8 hook made says nothing of how the file was saved; its
  // id's line says what to do.
  if (!is_hook_utf8_id(row)) tally_character_set(text, line, c.name, c.charset);
  if (length > static_cast<std::int64_t>(LINE_CAP - 1)) {
    problem(f, K_LONG_LINE,
            "%s line %d is %lld bytes long: gatetally reads its first %zu bytes and drops the "
            "rest. Fix: shorten the names",
            c.name, line, static_cast<long long>(length), LINE_CAP - 1);
  }
  if (is_blank_line(text.data(), text.size())) return;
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
  // Past the 2000th row nothing is counted, so an id or a time there
  // tells nothing that matters.
  if (c.rows > MAX_DOORS) return;
  keep_times(c, row, line);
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
  report_times(c);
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

bool check_stats_stream(std::FILE* in, const char* name, const char* now, Findings& f,
                        bool* utf16) {
  StatsCheck c{};
  c.name = name;
  c.now = now;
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
