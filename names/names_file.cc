// The names file both ways: written for an export, read for an import in
// one pass and bounded memory, as spreadsheets and editors save it.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "common/cp437.h"
#include "names/names_internal.h"

const char NAMES_HEADER[] = "id,name,name_es";

namespace {

// The byte-order mark a UTF-8 file may begin with.
const char UTF8_MARK[] = "\xEF\xBB\xBF";

void append_csv_field(const std::string& text, std::string& out) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A field longer than this is kept only this far: no id or name of 95
// characters is anywhere near it in UTF-8.
constexpr std::size_t FIELD_KEEP = 1024;

// A names file read a piece at a time, the way spreadsheets write CSV:
// fields in double quotes may hold commas, doubled quotes and line ends;
// records end at CR LF, LF or CR. Only the record being read, the rows
// that can match a door (at most MAX_DOORS) and the first problems are
// kept, so a file of any size is read in bounded memory and in one pass.
struct NamesParse {
  std::vector<NameRow>* rows;
  NamesProblems* problems;
  std::unordered_map<std::string, int> ids;  // folded id, line of its row
  bool started;                              // the first bytes were looked at
  bool stopped;                              // the header is wrong: nothing more is read
  bool header_seen;
  bool too_many;    // rows past MAX_DOORS were found
  int line;         // the line of the next byte
  int record_line;  // the line the record being read starts on
  bool in_record;
  bool in_quotes;
  bool quote_seen;  // a double quote inside quotes: closing or doubled
  bool field_start;
  bool after_cr;  // a CR ended a record: a LF right after is part of it
  int opened_on;
  std::string fields[3];
  std::size_t field_length[3];
  std::string field;
  std::size_t length;
  int field_count;
  int last_filled;  // 1-based number of the last field that holds something
};

void add_to_field(NamesParse& p, char b) {
  if (p.field.size() < FIELD_KEEP) p.field += b;
  ++p.length;
}

void end_field(NamesParse& p) {
  if (p.field_count < 3) {
    p.fields[p.field_count].swap(p.field);
    p.field_length[p.field_count] = p.length;
  }
  ++p.field_count;
  if (p.length > 0) p.last_filled = p.field_count;
  p.field.clear();
  p.length = 0;
}

bool header_is_right(const NamesParse& p) {
  return p.record_line == 1 && p.field_count == 3 &&
         p.fields[0] + "," + p.fields[1] + "," + p.fields[2] == NAMES_HEADER;
}

void take_row(NamesParse& p) {
  const int line = p.record_line;
  NamesProblems& problems = *p.problems;
  // Spreadsheets pad rows with empty columns; those mean nothing.
  const int used = p.field_count > 3 ? std::max(3, p.last_filled) : p.field_count;
  if (used != 3) {
    add_problem(problems, line, std::to_string(used) + " fields; a row is id,name,name_es");
    return;
  }
  if (p.fields[0].empty()) {
    add_problem(problems, line, "empty id");
    return;
  }
  const char* const what[3] = {"id", "name", "name_es"};
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    if (p.field_length[i] > FIELD_KEEP) {
      add_problem(problems, line,
                  std::string(what[i]) + " is " + std::to_string(p.field_length[i]) +
                      " bytes long; at most 95 characters fit");
      ok = false;
    }
  }
  if (!ok) return;
  NameRow row{line, p.fields[0], "", p.fields[1], "", p.fields[2], ""};
  ok = to_cp437(row.id_text, "id", line, row.id, problems);
  ok = to_cp437(row.name_text, "name", line, row.name, problems) && ok;
  ok = to_cp437(row.name_es_text, "name_es", line, row.name_es, problems) && ok;
  if (!ok) return;
  ok = check_length(row.name_text, row.name, "name", line, problems);
  ok = check_length(row.name_es_text, row.name_es, "name_es", line, problems) && ok;
  if (!ok || p.too_many) return;
  std::string folded;
  for (const char c : row.id)
    folded += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  const auto earlier = p.ids.find(folded);
  if (earlier != p.ids.end()) {
    add_problem(problems, line,
                "id \"" + shown_text(row.id_text) + "\" is already on line " +
                    std::to_string(earlier->second) + " (ids are the same in any letter case)");
    return;
  }
  // Every row must match a door of its own, and the statistics file holds
  // at most MAX_DOORS: one row more can only be refused.
  if (p.rows->size() == static_cast<std::size_t>(MAX_DOORS)) {
    add_problem(problems, line,
                "this row and those after it are past the 2000th; a statistics file holds at "
                "most 2000 doors");
    p.too_many = true;
    return;
  }
  p.ids.emplace(folded, line);
  p.rows->push_back(row);
}

void end_record(NamesParse& p) {
  end_field(p);
  p.in_record = false;
  const bool blank = p.field_count == 1 && p.field_length[0] == 0;
  if (!blank) {
    if (!p.header_seen) {
      p.header_seen = true;
      if (!header_is_right(p)) {
        add_problem(*p.problems, 1,
                    std::string("the first line must be the header ") + NAMES_HEADER);
        p.stopped = true;
      }
    } else {
      take_row(p);
    }
  }
  p.field_count = 0;
  p.last_filled = 0;
  p.field_start = true;
}

void feed_names(NamesParse& p, const char* data, std::size_t n) {
  if (!p.started && n > 0) {
    p.started = true;
    if (n >= 2 &&
        (std::memcmp(data, "\xFF\xFE", 2) == 0 || std::memcmp(data, "\xFE\xFF", 2) == 0)) {
      add_problem(*p.problems, 1,
                  "the file is saved as UTF-16 (\"Unicode\"); save it as UTF-8 (a spreadsheet's "
                  "\"CSV UTF-8\", Notepad's \"UTF-8\")");
      p.stopped = true;
      return;
    }
    if (n >= 3 && std::memcmp(data, UTF8_MARK, 3) == 0) {
      data += 3;
      n -= 3;
    }
  }
  for (std::size_t i = 0; i < n && !p.stopped; ++i) {
    const char b = data[i];
    if (p.after_cr) {
      p.after_cr = false;
      if (b == '\n') continue;
    }
    if (!p.in_record) {
      p.in_record = true;
      p.record_line = p.line;
    }
    if (p.in_quotes) {
      if (p.quote_seen) {
        p.quote_seen = false;
        if (b == '"') {
          add_to_field(p, '"');
          continue;
        }
        // The quote closed the field; what follows up to the separator is
        // still part of it.
        p.in_quotes = false;
      } else if (b == '"') {
        p.quote_seen = true;
        continue;
      } else {
        if (b == '\n') ++p.line;
        add_to_field(p, b);
        continue;
      }
    } else if (p.field_start && b == '"') {
      p.in_quotes = true;
      p.field_start = false;
      p.opened_on = p.line;
      continue;
    }
    p.field_start = false;
    if (b == ',') {
      end_field(p);
      p.field_start = true;
    } else if (b == '\r' || b == '\n') {
      end_record(p);
      p.after_cr = b == '\r';
      ++p.line;
    } else {
      add_to_field(p, b);
    }
  }
}

NamesParse start_names(std::vector<NameRow>& rows, NamesProblems& problems) {
  NamesParse p{};
  p.rows = &rows;
  p.problems = &problems;
  p.line = 1;
  p.field_start = true;
  return p;
}

void finish_names(NamesParse& p) {
  if (p.stopped) return;
  if (p.in_quotes && !p.quote_seen) {
    add_problem(*p.problems, p.opened_on, "a double quote opened here is never closed");
  }
  if (p.in_record) end_record(p);
  if (!p.header_seen) {
    add_problem(*p.problems, 1, std::string("the first line must be the header ") + NAMES_HEADER);
  }
}

}  // namespace

std::string names_export_text(const DoorTable& table) {
  std::string text = UTF8_MARK;
  text += NAMES_HEADER;
  text += "\r\n";
  for (int i = 0; i < table.count; ++i) {
    const DoorRecord& r = table.records[i];
    for (const char* field : {r.id, r.name, r.name_es}) {
      std::string utf8;
      append_cp437_as_utf8(field, utf8);
      if (field != r.id) text += ',';
      append_csv_field(utf8, text);
    }
    text += "\r\n";
  }
  return text;
}

void parse_names_file(const std::string& bytes, std::vector<NameRow>& rows,
                      NamesProblems& problems) {
  NamesParse p = start_names(rows, problems);
  feed_names(p, bytes.data(), bytes.size());
  finish_names(p);
}

bool read_names_file(std::FILE* in, std::vector<NameRow>& rows, NamesProblems& problems) {
  NamesParse p = start_names(rows, problems);
  static char buffer[64 * 1024];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) feed_names(p, buffer, n);
  if (std::ferror(in) != 0) return false;
  finish_names(p);
  return true;
}
