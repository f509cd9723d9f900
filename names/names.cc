#include "names/names.h"

#include <cerrno>
#include <cstring>

#include "bulletins/publish.h"
#include "bulletins/ranking.h"
#include "common/cp437.h"
#include "store/pending.h"
#include "store/stats_file.h"
#include "tools/door_ids.h"
#include "tools/host_paths.h"

const char NAMES_HEADER[] = "id,name,name_es";

namespace {

const char PROGRAM[] = "gatetally-names";
const char UTF8_MARK[] = "\xEF\xBB\xBF";

const char USAGE[] =
    "usage: gatetally-names export [--root DIR] FILE\n"
    "       gatetally-names import [--root DIR] FILE\n"
    "export writes the doors' id, name and name_es to FILE (UTF-8 CSV);\n"
    "import puts the names from FILE back, leaving counts and times alone.\n"
    "  --root DIR  the host's root (default: the parent of this program's folder)\n";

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

// One record of a CSV text: its fields and the line it starts on.
struct CsvRecord {
  int line;
  std::vector<std::string> fields;
};

// Splits CSV text into records the way spreadsheets write it: fields in
// double quotes may hold commas, doubled quotes and line ends; records end
// at CR LF, LF or CR.
void split_csv(const std::string& text, std::size_t at, std::vector<CsvRecord>& records,
               std::vector<NamesProblem>& problems) {
  int line = 1;
  while (at < text.size()) {
    CsvRecord record{line, {}};
    std::string field;
    for (;;) {
      if (at < text.size() && text[at] == '"') {
        const int opened_on = line;
        ++at;
        for (;;) {
          if (at >= text.size()) {
            problems.push_back({opened_on, "a double quote opened here is never closed"});
            break;
          }
          if (text[at] == '"') {
            if (at + 1 < text.size() && text[at + 1] == '"') {
              field += '"';
              at += 2;
              continue;
            }
            ++at;
            break;
          }
          if (text[at] == '\n') ++line;
          field += text[at++];
        }
      }
      // Unquoted text, or what follows a closing quote, up to the separator.
      while (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n') {
        field += text[at++];
      }
      record.fields.push_back(field);
      field.clear();
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      if (at < text.size() && text[at] == '\r') ++at;
      if (at < text.size() && text[at] == '\n') ++at;
      ++line;
      break;
    }
    const bool blank = record.fields.size() == 1 && record.fields[0].empty();
    if (!blank) records.push_back(record);
  }
}

// Converts one UTF-8 field to code page 437. False, with a problem, when
// it is not UTF-8 or holds a character the code page has no byte for.
bool to_cp437(const std::string& utf8, const char* what, int line, std::string& out,
              std::vector<NamesProblem>& problems) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::uint32_t cp = 0;
    if (!decode_utf8(utf8, &at, &cp)) {
      problems.push_back({line, std::string(what) + " \"" + utf8 +
                                    "\" is not UTF-8 text: save the file as UTF-8"});
      return false;
    }
    const int b = cp437_byte(cp);
    if (b <= 0) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      problems.push_back({line, std::string(what) + " \"" + utf8 + "\" holds " + code +
                                    ", which code page 437 has no character for"});
      return false;
    }
    out += static_cast<char>(b);
  }
  return true;
}

bool check_name(const std::string& text, const std::string& converted, const char* what, int line,
                std::vector<NamesProblem>& problems) {
  if (converted.find_first_of("\r\n") != std::string::npos) {
    problems.push_back(
        {line, std::string(what) + " \"" + text + "\" holds a line break; names are one line"});
    return false;
  }
  if (converted.size() > ID_CAP - 1) {
    problems.push_back({line, std::string(what) + " \"" + text + "\" is " +
                                  std::to_string(converted.size()) +
                                  " bytes long in code page 437; at most 95 fit"});
    return false;
  }
  return true;
}

// The id of a door in table that id could be a spreadsheet's rewrite of,
// or null.
const char* rewritten_from(const DoorTable& table, const char* id) {
  for (int i = 0; i < table.count; ++i) {
    if (looks_like_rewritten_number(table.records[i].id, id)) return table.records[i].id;
  }
  return nullptr;
}

void report_problems(const char* path, const std::vector<NamesProblem>& problems, std::FILE* err) {
  for (const NamesProblem& p : problems) {
    report_error(err, PROGRAM, "%s line %d: %s", path, p.line, p.text.c_str());
  }
  report_error(err, PROGRAM, "nothing changed: %zu problem%s in %s", problems.size(),
               problems.size() == 1 ? "" : "s", path);
}

// The statistics file is there but its content is unknown: saving names
// over it could lose every count, so nothing is done.
void report_unreadable(const HostPaths& host, std::FILE* err) {
  report_error(err, PROGRAM,
               "%s cannot be read, or is not a regular file; nothing changed. Run "
               "gatetally-check to see why",
               shown_path(host.stats).c_str());
}

int export_names(const HostPaths& host, const char* path, ToolOutput& out, std::FILE* err) {
  static DoorTable table;
  if (load_table(host.stats, table) == LoadResult::Unknown) {
    report_unreadable(host, err);
    return TOOL_PROBLEM;
  }
  const std::string text = names_export_text(table);
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    report_error(err, PROGRAM, "open(%s): %s", path, error_text(errno));
    return TOOL_PROBLEM;
  }
  ToolOutput names_file = tool_output(file, path);
  write_output(names_file, text.data(), text.size());
  if (!close_output(names_file, PROGRAM, err)) return TOOL_PROBLEM;
  print_output(out, "%d door%s written to %s\n", table.count, table.count == 1 ? "" : "s", path);
  return TOOL_OK;
}

int import_names(const HostPaths& host, const char* path, ToolOutput& out, std::FILE* err,
                 const LockOps* lock_ops) {
  std::string bytes;
  std::string error;
  if (!read_whole_file(path, bytes, error)) {
    report_error(err, PROGRAM, "%s", error.c_str());
    return TOOL_PROBLEM;
  }
  std::vector<NameRow> rows;
  std::vector<NamesProblem> problems;
  parse_names_file(bytes, rows, problems);
  if (!problems.empty()) {
    report_problems(path, problems, err);
    return TOOL_PROBLEM;
  }

  // From here on exactly as a counting run: under the lock, load, change,
  // save through the temporary file, redraw. Launches counted while the
  // sysop edited the names are in the file loaded now, so none is lost.
  RunLock lock =
      lock_ops != nullptr ? acquire_run_lock(host.lock, *lock_ops) : acquire_run_lock(host.lock);
  if (!lock.held) {
    report_error(err, PROGRAM,
                 "%s stayed locked through the whole wait: runs are still working or one "
                 "hangs; nothing changed, try again",
                 shown_path(host.lock).c_str());
    return TOOL_PROBLEM;
  }
  static DoorTable table;
  static RankedList ranked;
  const LoadResult loaded = load_table(host.stats, table);
  // Launches that waited for the file are counted by this save, as by a
  // counting run's.
  PendingFold fold{};
  if (loaded != LoadResult::Unknown) begin_pending_fold(host.pending, host.stats, table, fold);
  const int changed = loaded == LoadResult::Unknown ? 0 : apply_names(rows, table, problems);
  int status = TOOL_OK;
  if (loaded == LoadResult::Unknown) {
    report_unreadable(host, err);
    status = TOOL_PROBLEM;
  } else if (!problems.empty()) {
    report_problems(path, problems, err);
    status = TOOL_PROBLEM;
  } else if ((changed > 0 || fold.taken > 0) && !save_folded_table(host.stats, table, fold)) {
    report_error(err, PROGRAM,
                 "save(%s): the statistics file could not be replaced; nothing changed",
                 shown_path(host.stats).c_str());
    status = TOOL_PROBLEM;
  } else {
    const std::int64_t total = rank_doors(table, ranked);
    publish_bulletins(host.root, table, ranked, total);
    print_output(out, "%d name%s changed; bulletins redrawn\n", changed, changed == 1 ? "" : "s");
  }
  end_pending_fold(fold);
  release_run_lock(lock);
  return status;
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
                      std::vector<NamesProblem>& problems) {
  const std::size_t mark = bytes.compare(0, 3, UTF8_MARK) == 0 ? 3 : 0;
  std::vector<CsvRecord> records;
  split_csv(bytes, mark, records, problems);
  if (records.empty() || records[0].line != 1 || records[0].fields.size() != 3 ||
      records[0].fields[0] + "," + records[0].fields[1] + "," + records[0].fields[2] !=
          NAMES_HEADER) {
    problems.push_back({1, std::string("the first line must be the header ") + NAMES_HEADER});
    return;
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    std::size_t used = record.fields.size();
    // Spreadsheets pad rows with empty columns; those mean nothing.
    while (used > 3 && record.fields[used - 1].empty()) --used;
    if (used != 3) {
      problems.push_back({record.line, std::to_string(used) + " fields; a row is id,name,name_es"});
      continue;
    }
    NameRow row{record.line, record.fields[0], "", "", ""};
    if (row.id_text.empty()) {
      problems.push_back({record.line, "empty id"});
      continue;
    }
    bool ok = to_cp437(row.id_text, "id", record.line, row.id, problems);
    ok = to_cp437(record.fields[1], "name", record.line, row.name, problems) && ok;
    ok = to_cp437(record.fields[2], "name_es", record.line, row.name_es, problems) && ok;
    if (!ok) continue;
    ok = check_name(record.fields[1], row.name, "name", record.line, problems);
    ok = check_name(record.fields[2], row.name_es, "name_es", record.line, problems) && ok;
    if (!ok) continue;
    bool repeated = false;
    for (const NameRow& earlier : rows) {
      if (compare_nocase(earlier.id.c_str(), row.id.c_str()) == 0) {
        problems.push_back({record.line, "id \"" + row.id_text + "\" is already on line " +
                                             std::to_string(earlier.line) +
                                             " (ids are the same in any letter case)"});
        repeated = true;
        break;
      }
    }
    if (!repeated) rows.push_back(row);
  }
}

int apply_names(const std::vector<NameRow>& rows, DoorTable& table,
                std::vector<NamesProblem>& problems) {
  std::vector<DoorRecord*> matches;
  for (const NameRow& row : rows) {
    DoorRecord* record = find_door(table, row.id.c_str());
    if (record == nullptr) {
      std::string text = "id \"" + row.id_text + "\" matches no door";
      const char* original = rewritten_from(table, row.id.c_str());
      if (original != nullptr) {
        text += "; it looks like the door " + std::string(original) +
                " rewritten as a number by a spreadsheet: format the id column as text";
      }
      problems.push_back({row.line, text});
    }
    matches.push_back(record);
  }
  if (!problems.empty()) return 0;
  int changed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    DoorRecord& record = *matches[i];
    changed += (rows[i].name != record.name) + (rows[i].name_es != record.name_es);
    set_door_names(table, record, rows[i].name.c_str(), rows[i].name_es.c_str());
  }
  return changed;
}

int run_names(int argc, const char* const* argv, ToolOutput& out, std::FILE* err,
              const LockOps* lock_ops) {
  const char* root = nullptr;
  bool help = false;
  const ToolOption options[] = {{"--root", &root, nullptr}, {"--help", nullptr, &help}};
  const ToolCommand command = {PROGRAM, USAGE, options, 2, &help};
  std::vector<const char*> operands;
  const int started = start_command(command, argc, argv, operands, out, err);
  if (started != TOOL_GO_ON) return started;
  std::string error;
  const bool is_export = operands.size() == 2 && std::strcmp(operands[0], "export") == 0;
  const bool is_import = operands.size() == 2 && std::strcmp(operands[0], "import") == 0;
  if (!is_export && !is_import) {
    std::fputs(USAGE, err);
    return TOOL_USAGE;
  }
  HostPaths host;
  if (!find_host_paths(root, host, error)) {
    report_error(err, PROGRAM, "%s", error.c_str());
    return TOOL_USAGE;
  }
  return is_export ? export_names(host, operands[1], out, err)
                   : import_names(host, operands[1], out, err, lock_ops);
}
