// gatetally-check's reading of one row of the statistics file, and of its
// header: the fields gatetally takes from it and what is wrong with each.
#include <cstring>

#include "check/check_internal.h"
#include "common/cp437.h"
#include "tools/door_ids.h"
#include "tools/name_text.h"

namespace {

// The words a sysop types to ask a program what it is, and the counter's
// command: in any letter case, never a door of a host. Any other word
// is an id, "-=LORD=-" included.
const char* const OPTION_WORDS[] = {"-v",     "-?", "/h", "/help",     "/v",     "/version",
                                    "--help", "-h", "/?", "--version", "/redraw"};

bool is_option_word(const char* id) {
  // Every word in OPTION_WORDS begins with '-' or '/', so an id starting with anything else is
  // answered without the case-blind comparisons. id must be a non-null, NUL-ended string.
  if (id[0] != '-' && id[0] != '/') return false;
  for (const char* word : OPTION_WORDS) {
    if (compare_nocase(id, word) == 0) return true;
  }
  return false;
}

// What a time that is not of the form YYYY-MM-DD HH:MM:SS looks like.
const char* time_damage(const char* t) {
  // The order of the tests picks the message. "45123.5" is split at its first dot into "45123" and
  // "5", both all digits, so it is taken for a spreadsheet serial before the slash and colon tests
  // run.
  const char* dot = std::strchr(t, '.');
  std::string whole(t, dot != nullptr ? static_cast<std::size_t>(dot - t) : std::strlen(t));
  if (all_digits(whole.c_str()) && (dot == nullptr || all_digits(dot + 1))) {
    return "a spreadsheet's serial number for a date";
  }
  // A text that does not begin with a digit gets the general message, even if it holds slashes or
  // lacks a colon.
  if (!is_digit(t[0])) return "not a time of the form YYYY-MM-DD HH:MM:SS";
  if (std::strchr(t, '/') != nullptr) return "a date written with slashes";
  // Reached only by a text that begins with a digit and has no slash, such as a date left without
  // its time.
  if (std::strchr(t, ':') == nullptr) return "a date without its time";
  return "not a time of the form YYYY-MM-DD HH:MM:SS";
}

std::string without_line_end(const std::string& line) {
  // find returns npos when there is no LF, and substr then keeps the whole line. Only one CR
  // directly before the cut is dropped, so "a\r\n" gives "a".
  std::string s = line.substr(0, line.find('\n'));
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

}  // namespace

Row read_row(const std::string& line) {
  // The row is value-initialised, so the field counter starts at 0 and every field the line does
  // not reach reads as an empty string.
  Row row{};
  const char* c = line.c_str();
  char* dests[ROW_FIELDS] = {row.id,       row.name,         row.name_es,
                            row.launches, row.first_launch, row.last_launch};
  // Fields past the sixth are each read into this one buffer and thrown away. Only whether one of
  // them held text is kept.
  char spare[LINE_CAP];
  for (;;) {
    const char* start = c;
    // fields counts every field of the line, including the ones past the sixth, so it can exceed
    // ROW_FIELDS.
    const bool in_row = row.fields < ROW_FIELDS;
    c = read_csv_field(c, in_row ? dests[row.fields] : spare,
                       in_row ? ROW_FIELD_CAPS[row.fields] : sizeof spare);
    // An empty extra field sets nothing. Six fields and a trailing comma count 7 fields but leave
    // extra_text false, so check_row reports neither.
    if (!in_row && spare[0] != '\0') row.extra_text = true;
    ++row.fields;
    // Stopping at CR or LF keeps the line end of an unstripped line out of the last field and out
    // of the count.
    if (*c == '\0' || *c == '\r' || *c == '\n') {
      // An unquoted last field that ended at a comma leaves one empty field
      // after it.
      if (c > start && c[-1] == ',' && *start != '"') ++row.fields;
      break;
    }
  }
  return row;
}

namespace {

// "semicolons" or "tabs" when the line is split by one of them instead of
// commas (it then reads as fewer than six fields), otherwise null.
const char* other_separator(const std::string& line, const Row& row) {
  // Another separator is blamed only for a line already short of six fields, so a full comma row
  // whose name holds a semicolon is not. Semicolons are tested first and win when a line holds
  // both.
  if (row.fields >= 6) return nullptr;
  if (line.find(';') != std::string::npos) return "semicolons";
  if (line.find('\t') != std::string::npos) return "tabs";
  return nullptr;
}

}  // namespace

HeaderShape check_header(const std::string& line, const char* name, Findings& f) {
  // read_row splits and counts the header like any row, so other_separator below can judge it by
  // its field count.
  const Row header = read_row(line);
  const char* const read[ROW_FIELDS] = {header.id,       header.name,         header.name_es,
                                        header.launches, header.first_launch, header.last_launch};
  bool same = true;
  // All six names must match exactly, letter case included. Header columns past the sixth are not
  // looked at.
  for (int i = 0; i < ROW_FIELDS; ++i) same = same && std::strcmp(read[i], ROW_FIELD_NAMES[i]) == 0;
  if (same) return HeaderShape::Fine;
  std::string text = without_line_end(line);
  // The header is cut to 80 characters plus "..." before shown() makes it printable, so the
  // message quotes at most that much of it.
  if (text.size() > 80) text = text.substr(0, 80) + "...";
  text = shown(text.c_str());
  // The tests run from most to least specific: another separator, then a shifted header, then any
  // other change. Each returns its own HeaderShape, which check_row uses to hold back row findings
  // that the header's line already explains.
  const char* separator = other_separator(line, header);
  if (separator != nullptr) {
    problem(f, K_OTHER,
            "%s line 1: the header is separated by %s (\"%s\"), and so is every row. Fix: "
            "save with the comma as the only separator",
            name, separator, text.c_str());
    return HeaderShape::OtherSeparator;
  }
  // Every name one column to the right.
  if (std::strcmp(header.name, ROW_FIELD_NAMES[0]) == 0 &&
      std::strcmp(header.name_es, ROW_FIELD_NAMES[1]) == 0) {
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
          name, text.c_str(), STATS_HEADER.text);
  return HeaderShape::Changed;
}

namespace {

// True when a field of the line opens a double quote that the line ends
// inside: the field went on past a LF, which gatetally splits lines at.
bool quote_open_at_line_end(const std::string& line) {
  // Only a line that still ends in LF can have run on past one. A last line without a LF is never
  // reported here.
  if (line.empty() || line.back() != '\n') return false;
  std::size_t at = 0;
  // end stops before the trailing CR and LF bytes. A line of nothing but line-end bytes gives npos
  // + 1, which wraps to 0, so the loop does not run.
  const std::size_t end = line.find_last_not_of("\r\n") + 1;
  while (at < end) {
    // A quote counts only at the start of a field; a quote inside an unquoted field is passed over
    // by the comma scan below. For example, a,"b followed by LF reaches end inside the quote and
    // returns true.
    if (line[at] == '"') {
      ++at;
      for (;;) {
        if (at >= end) return true;
        if (line[at] == '"') {
          // A doubled quote stands for a quote inside the field and does not close it. In "b""c",d
          // the field closes only at the quote before the comma.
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
    ++at;
  }
  return false;
}

// Names reach the bulletins byte for byte, so the host carries out what
// display codes and control bytes they hold. A colour code only colours,
// but its three bytes take room in the row that shows none.
void check_names(const Row& row, NameFlaw id_flaw, int line, const char* name, Findings& f) {
  const char* columns[2] = {"name", "name_es"};
  const char* names[2] = {row.name, row.name_es};
  for (int i = 0; i < 2; ++i) {
    // A name that is its id, codes and all, was made from the id the host
    // passed: the id's line tells what to do.
    if (i == 0 && id_flaw != NameFlaw::None && std::strcmp(row.name, row.id) == 0) {
      continue;
    }
    // Each name gets at most one finding, chosen in this order: a CR line break, then a control
    // byte or display code, then a colour code.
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

}  // namespace

bool is_hook_utf8_id(const Row& row) {
  bool high = false;
  for (const char* p = row.id; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) high = true;
  }
  // A pure ASCII id returns false here, before any decoding.
  if (!high) return false;
  const std::string id = row.id;
  std::size_t at = 0;
  while (at < id.size()) {
    std::uint32_t cp = 0;
    // decode_utf8 moves at past each character it reads. Any one byte sequence that does not
    // decode rejects the id.
    if (!decode_utf8(id, &at, &cp)) return false;
  }
  char made[ID_CAP];
  name_of_new_door(row.id, made);
  bool name_es_ascii = true;
  for (const char* p = row.name_es; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) name_es_ascii = false;
  }
  // Besides being valid UTF-8 with a high byte, the id qualifies only if name_es is all ASCII and
  // name is either the id itself or the name that name_of_new_door makes from it.
  return name_es_ascii && (std::strcmp(row.name, row.id) == 0 || std::strcmp(row.name, made) == 0);
}

void check_row(const std::string& text, const Row& row, int line, HeaderShape shape,
               const char* name, Findings& f) {
  // The header's line already reports a file split by another separator, so no row of that file is
  // checked further.
  if (shape == HeaderShape::OtherSeparator) return;
  const char* separator = other_separator(text, row);
  if (separator != nullptr) {
    problem(f, K_SEPARATOR,
            "%s line %d: the fields are separated by %s: gatetally reads the line as %d "
            "field%s, launches 0, so the door restarts at 1. Fix: save with the comma as the "
            "only separator",
            name, line, separator, row.fields, row.fields == 1 ? "" : "s");
    // A row split by another separator gets only this finding.
    return;
  }
  // After an index column every row has one field too many; the header's
  // line says so once.
  if ((row.fields < 6 || row.extra_text) && shape != HeaderShape::Shifted) {
    // The second message covers a row with text past its sixth field. A row of exactly six fields
    // gets neither message.
    problem(f, K_FIELDS, "%s line %d has %d fields, not 6: %s", name, line, row.fields,
            row.fields < 6 ? "the missing ones read as empty (launches 0). Fix: complete the row"
                           : "fields after the sixth are ignored. Fix: put a name with a comma "
                             "in double quotes, or drop the extra column");
  }
  // launches is parsed before the empty-id test because that message says whether launches are
  // lost along with the row.
  const std::int32_t launches = parse_launches(row.launches);
  if (row.id[0] == '\0') {
    problem(f, K_EMPTY_ID,
            "%s line %d: empty id: gatetally drops this row%s at the next launch. Fix: give "
            "it the door's id",
            name, line, launches != 0 ? ", and its launches with it," : "");
    return;
  }
  // The id as shown is made only for a row that is reported.
  const auto shown_id = [&row] { return shown(row.id); };
  // Only the first matching id finding in this chain is reported. The first five kinds also count
  // toward f.removable_ids; the spreadsheet number and the inner space do not.
  const NameFlawAt id_flaw = first_name_flaw(row.id);
  const std::size_t id_length = std::strlen(row.id);
  if (id_flaw.flaw != NameFlaw::None) {
    ++f.removable_ids;
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" holds %s, as the host passed it: its hook puts such text "
            "in the door's id. Fix: correct the hook to pass the door's plain id, then remove "
            "this door",
            name, line, shown_id().c_str(), name_flaw_text(id_flaw).c_str());
  } else if (is_hook_utf8_id(row)) {
    ++f.removable_ids;
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" is UTF-8 text (\"%s\"), as a hook on Linux passes it: "
            "gatetally keeps ids as they are passed, and re-saving the file as code page 437 "
            "would make this a door the host never passes. Fix: have the hook pass an ASCII "
            "id, remove this door, and give the new one its accented name with gatetally-names",
            name, line, shown_id().c_str(), shown_text(row.id).c_str());
  } else if (row.id[0] == ' ' || row.id[id_length - 1] == ' ') {
    ++f.removable_ids;
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" begins or ends with a space: the host passes it so, and it "
            "counts apart from the door without the spaces. Fix: correct the hook to pass the "
            "id without them, then remove this door",
            name, line, shown_id().c_str());
  } else if (is_option_word(row.id)) {
    ++f.removable_ids;
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" looks like an option or a command (help, version, redraw), "
            "not a door: a hook passed it, or a version that took it for an id counted it, and "
            "callers see it as a door. Fix: have the hook pass the door's id, then remove this "
            "door",
            name, line, shown_id().c_str());
  } else if (std::strchr(row.id, '%') != nullptr) {
    ++f.removable_ids;
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" holds %%, like a batch-file variable that was not filled "
            "in. Fix: check the command line that starts gatetally",
            name, line, shown_id().c_str());
  } else if (looks_like_spreadsheet_number(row.id)) {
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" is a number as a spreadsheet shows it: the door's id was "
            "rewritten (1E5 becomes 1.00E+05), and its launches now go to a new door. Fix: put "
            "the id back as the host passes it (gatetally-check --against a backup finds it)",
            name, line, shown_id().c_str());
  } else if (std::strchr(row.id, ' ') != nullptr) {
    // The %.*s width is the shown id's length up to its first space, so "my door" is reported as
    // counting as "my".
    problem(f, K_ODD_ID,
            "%s line %d: id \"%s\" holds a space: the host must pass it in quotes, or it "
            "counts as \"%.*s\". Fix: use an id without spaces",
            name, line, shown_id().c_str(), static_cast<int>(std::strcspn(shown_id().c_str(), " ")),
            shown_id().c_str());
  }
  // With a shifted header, every field after the id is one column off, so the quote, name, launch
  // and time checks would only repeat that one fault.
  if (shape == HeaderShape::Shifted) return;
  if (quote_open_at_line_end(text)) {
    problem(f, K_NAME_CODE,
            "%s line %d: a double quote opened on this line is not closed before its end: the "
            "field holds a line break (LF), and gatetally reads the rest as a row of its own. "
            "Fix: close the quote, or make the name one line",
            name, line);
  }
  check_names(row, id_flaw.flaw, line, name, f);
  const char* l = row.launches;
  // A whole count has digits only, at most ten of them. A ten-digit count is compared as text with
  // "2147483647", which for equal-length digit strings orders by value, so "2147483648" fails and
  // "0000000001" passes.
  const bool whole = all_digits(l) && (std::strlen(l) < 10 ||
                                       (std::strlen(l) == 10 && std::strcmp(l, "2147483647") <= 0));
  // An empty launches field is never reported here, whatever parse_launches made of it.
  if (!whole && l[0] != '\0') {
    problem(f, K_LAUNCHES,
            "%s line %d: launches \"%s\" is not a whole number from 0 to 2147483647: gatetally "
            "reads it as %d. Fix: write the count in digits only",
            name, line, shown(l).c_str(), static_cast<int>(launches));
  }
  const char* columns[2] = {"first_launch", "last_launch"};
  const char* times[2] = {row.first_launch, row.last_launch};
  for (int i = 0; i < 2; ++i) {
    // An empty time is skipped, as is any time that is_time_text accepts. Only the first_launch
    // message adds the since-date note.
    if (times[i][0] == '\0' || is_time_text(times[i])) continue;
    problem(f, K_TIME,
            "%s line %d: %s \"%s\" is %s%s. Fix: write it as YYYY-MM-DD HH:MM:SS (the backup "
            "has it)",
            name, line, columns[i], shown(times[i]).c_str(), time_damage(times[i]),
            i == 0 ? "; the bulletins' since-date is made of its first 10 characters" : "");
  }
}
