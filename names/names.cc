#include "names/names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "bulletins/publish.h"
#include "bulletins/ranking.h"
#include "common/cp437.h"
#include "platform/platform.h"
#include "store/locked_change.h"
#include "store/stats_file.h"
#include "tools/door_ids.h"
#include "tools/host_paths.h"
#include "tools/name_text.h"

const char NAMES_HEADER[] = "id,name,name_es";

namespace {

const char PROGRAM[] = "gatetally-names";
const char UTF8_MARK[] = "\xEF\xBB\xBF";

const char USAGE[] =
    "usage: gatetally-names export [--root DIR] FILE\n"
    "       gatetally-names import [--root DIR] FILE\n"
    "       gatetally-names remove [--root DIR] [--] ID...\n"
    "       gatetally-names list [--root DIR]\n"
    "export writes the doors' id, name and name_es to FILE (UTF-8 CSV);\n"
    "import puts the names from FILE back, leaving counts and times alone;\n"
    "remove takes the doors with these ids out of the statistics file, with\n"
    "their launches (put -- before an id that begins with -);\n"
    "list shows each door's id, launches, name and name_es, in file order.\n"
    "  --root DIR  the host's root (default: the parent of this program's folder)\n"
    "  --version   the program's version and the platform it was built for\n"
    "  --help, -h  this text\n";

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

// Converts one UTF-8 field to code page 437. False, with a problem, when
// it is not UTF-8 or holds a character the code page has no byte for.
bool to_cp437(const std::string& utf8, const char* what, int line, std::string& out,
              NamesProblems& problems) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::uint32_t cp = 0;
    if (!decode_utf8(utf8, &at, &cp)) {
      add_problem(problems, line,
                  std::string(what) + " \"" + shown_text(utf8) +
                      "\" is not UTF-8 text: save the file as UTF-8");
      return false;
    }
    const int b = cp437_byte(cp);
    if (b <= 0) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      add_problem(problems, line,
                  std::string(what) + " \"" + shown_text(utf8) + "\" holds " + code +
                      ", which code page 437 has no character for");
      return false;
    }
    out += static_cast<char>(b);
  }
  return true;
}

bool check_length(const std::string& text, const std::string& converted, const char* what, int line,
                  NamesProblems& problems) {
  if (converted.size() > ID_CAP - 1) {
    add_problem(problems, line,
                std::string(what) + " \"" + shown_text(text) + "\" is " +
                    std::to_string(converted.size()) +
                    " bytes long in code page 437; at most 95 fit");
    return false;
  }
  return true;
}

// A new name the bulletins could not show as written: a line break, a
// control byte or a display code, which the host would carry out on the
// callers' screens. A name equal to the present one is no change, and
// passes as it is.
void check_new_name(const std::string& text, const std::string& converted, const char* current,
                    const char* what, int line, NamesProblems& problems) {
  if (converted == current) return;
  const NameFlawAt flaw = first_name_flaw(converted.c_str());
  if (flaw.flaw == NameFlaw::None) return;
  std::string why;
  switch (flaw.flaw) {
    case NameFlaw::LineBreak:
      why = "; names are one line";
      break;
    case NameFlaw::Control:
      why = ", which would reach callers' screens raw";
      break;
    default:
      why = ", which the host would carry out on callers' screens instead of showing it";
      break;
  }
  add_problem(
      problems, line,
      std::string(what) + " \"" + shown_text(text) + "\" holds " + name_flaw_text(flaw) + why);
}

// The id of a door in table that id could be a spreadsheet's rewrite of,
// or null.
const char* rewritten_from(const DoorTable& table, const char* id) {
  for (int i = 0; i < table.count; ++i) {
    if (looks_like_rewritten_number(table.records[i].id, id)) return table.records[i].id;
  }
  return nullptr;
}

void report_problems(const char* path, const NamesProblems& problems, std::FILE* err) {
  for (const NamesProblem& p : problems.listed) {
    report_error(err, PROGRAM, "%s line %d: %s", path, p.line, p.text.c_str());
  }
  const long more = problems.count - static_cast<long>(problems.listed.size());
  if (more > 0) report_error(err, PROGRAM, "... and %ld more problems", more);
  report_error(err, PROGRAM, "nothing changed: %ld problem%s in %s", problems.count,
               problems.count == 1 ? "" : "s", path);
}

// The statistics file is there but its content is unknown: saving names
// over it could lose every count, so nothing is done.
// True, with the reason told, when another program holds the statistics
// file open (Windows: a spreadsheet, an editor, a backup): the cause of a
// file that could not be read or replaced, and what to do.
bool report_held(const HostPaths& host, std::FILE* err) {
  if (replace_block(host.stats) != ReplaceBlock::HeldOpen) return false;
  report_error(err, PROGRAM,
               "another program holds %s open (a spreadsheet, an editor, a backup); nothing "
               "changed. Close it there and run this again",
               shown_path(host.stats).c_str());
  return true;
}

void report_unreadable(const HostPaths& host, std::FILE* err) {
  if (report_held(host, err)) return;
  report_error(err, PROGRAM,
               "%s cannot be read, or is not a regular file; nothing changed. Run "
               "gatetally-check to see why",
               shown_path(host.stats).c_str());
}

// Why no new file can be made beside path (backslash form), in words that
// are the same on every system.
std::string why_no_file_in(const char* path) {
  char folder[PATH_CAP];
  copy_text(folder, PATH_CAP, path);
  char* cut = std::strrchr(folder, '\\');
  if (cut == nullptr) {
    copy_text(folder, PATH_CAP, ".");
  } else {
    cut[cut == folder ? 1 : 0] = '\0';
  }
  const std::string shown = shown_path(folder);
  if (!is_directory(folder)) return "there is no folder " + shown;
  VolumeInfo volume{};
  if (volume_of(folder, &volume) && volume.read_only) {
    return "the folder " + shown + " is on a read-only file system";
  }
  if (!directory_is_writable(folder)) {
    return "the folder " + shown +
           " cannot be written by this account (another account owns it, or it is read-only)";
  }
  return "a file cannot be made in the folder " + shown;
}

// The export goes to a file of its own beside the target, moved into
// place only once whole: a failed export never leaves half a file.
int export_names(const HostPaths& host, const char* path, ToolOutput& out, std::FILE* err) {
  char target[PATH_CAP];
  if (!from_native_path(path, target)) {
    report_error(err, PROGRAM, "%s: not a file name this system can use", path);
    return TOOL_USAGE;
  }
  const std::string own = host_file_at(host, target);
  if (!own.empty()) {
    report_error(err, PROGRAM,
                 "%s is the host's own %s; nothing written. Export to a file of its own", path,
                 own.c_str());
    return TOOL_PROBLEM;
  }
  static DoorTable table;
  if (load_table(host.stats, table) == LoadResult::Unknown) {
    report_unreadable(host, err);
    return TOOL_PROBLEM;
  }
  const std::string text = names_export_text(table);
  char temp[PATH_CAP];
  std::FILE* file = nullptr;
  if (format_path(temp, "%s.%lu.tmp", target, current_process_id())) {
    remove_file(temp);
    file = create_new_file(temp);
  }
  if (file == nullptr) {
    report_error(err, PROGRAM, "%s: nothing written: %s", path, why_no_file_in(target).c_str());
    return TOOL_PROBLEM;
  }
  ToolOutput names_file = tool_output(file, path);
  write_output(names_file, text.data(), text.size());
  // On the disk before it takes the old file's place.
  if (flush_output(names_file) && !sync_file(file) && !names_file.failed) {
    names_file.failed = true;
    names_file.error = errno;
  }
  if (!close_output(names_file, PROGRAM, err)) {
    remove_file(temp);
    return TOOL_PROBLEM;
  }
  if (!replace_file(temp, target)) {
    remove_file(temp);
    report_error(err, PROGRAM, "rename(%s): the export could not take the place of this file",
                 path);
    return TOOL_PROBLEM;
  }
  print_output(out, "%d door%s written to %s\n", table.count, table.count == 1 ? "" : "s", path);
  out.done = "the export was done all the same";
  return TOOL_OK;
}

// Redraws the bulletins from the saved table and says so after what was
// done ("1 name changed"). Returns TOOL_PROBLEM when a bulletin could not
// be written.
int redraw(const HostPaths& host, const DoorTable& table, const std::string& done,
           ToolOutput& out) {
  static RankedList ranked;
  const std::int64_t total = rank_doors(table, ranked);
  const PublishCount drawn = publish_bulletins(host.root, table, ranked, total);
  if (drawn.failed > 0) {
    print_output(out,
                 "%s; %d of %d bulletin files could not be written: gatetally-check tells why\n",
                 done.c_str(), drawn.failed, drawn.written + drawn.failed);
    return TOOL_PROBLEM;
  }
  if (drawn.written == 0) {
    print_output(out, "%s; no theme has a text folder, so no bulletins drawn\n", done.c_str());
  } else {
    print_output(out, "%s; bulletins redrawn\n", done.c_str());
  }
  return TOOL_OK;
}

RunLock take_lock(const HostPaths& host, const LockOps* lock_ops, std::FILE* err) {
  RunLock lock =
      lock_ops != nullptr ? acquire_run_lock(host.lock, *lock_ops) : acquire_run_lock(host.lock);
  if (!lock.held) {
    report_error(err, PROGRAM,
                 "%s stayed locked through the whole wait: runs are still working or one "
                 "hangs; nothing changed, try again",
                 shown_path(host.lock).c_str());
  }
  return lock;
}

void report_unsettled(const HostPaths& host, std::FILE* err) {
  report_error(err, PROGRAM,
               "a run was stopped while it counted waiting launches, and whether it saved "
               "cannot be told now (%s or its fold.mark cannot be read); nothing changed, so "
               "that no launch counts twice. Run gatetally-check to see why",
               shown_path(host.stats).c_str());
}

void report_not_saved(const HostPaths& host, std::FILE* err) {
  if (report_held(host, err)) return;
  report_error(err, PROGRAM, "save(%s): the statistics file could not be replaced; nothing changed",
               shown_path(host.stats).c_str());
}

// Why a locked command changed nothing, when the file kept it from it.
void report_not_changed(ChangeResult result, const HostPaths& host, std::FILE* err) {
  if (result == ChangeResult::Unsettled) {
    report_unsettled(host, err);
  } else if (result == ChangeResult::NotSaved) {
    report_not_saved(host, err);
  } else {
    report_unreadable(host, err);
  }
}

// The import's change: the names put into the table as loaded under the
// lock.
struct ImportChange {
  const std::vector<NameRow>* rows;
  NamesProblems* problems;
  int changed;
};

ChangeWish apply_import(DoorTable& table, void* context) {
  ImportChange& change = *static_cast<ImportChange*>(context);
  change.changed = apply_names(*change.rows, table, *change.problems);
  if (change.problems->count > 0) return ChangeWish::Refuse;
  return change.changed > 0 ? ChangeWish::Save : ChangeWish::SaveIfFolded;
}

int import_names(const HostPaths& host, const char* path, ToolOutput& out, std::FILE* err,
                 const LockOps* lock_ops) {
  errno = 0;
  std::FILE* in = open_user_file(path, "rb");
  if (in == nullptr) {
    report_error(err, PROGRAM, "open(%s): %s", path, error_text(errno));
    return TOOL_PROBLEM;
  }
  std::vector<NameRow> rows;
  NamesProblems problems{};
  errno = 0;
  const bool read = read_names_file(in, rows, problems);
  const int read_error = errno;
  std::fclose(in);
  if (!read) {
    report_error(err, PROGRAM, "read(%s): %s", path, error_text(read_error));
    return TOOL_PROBLEM;
  }
  if (problems.count > 0) {
    report_problems(path, problems, err);
    return TOOL_PROBLEM;
  }

  // From here on exactly as a counting run: under the lock, load, fold what
  // waits, change, save through the temporary file, redraw. Launches
  // counted while the sysop edited the names are in the file loaded now,
  // so none is lost.
  RunLock lock = take_lock(host, lock_ops, err);
  if (!lock.held) return TOOL_PROBLEM;
  static DoorTable table;
  ImportChange change{&rows, &problems, 0};
  int status = TOOL_PROBLEM;
  const ChangeResult result = change_under_lock(lock, host.stats, host.pending, table, {apply_import, &change});
  switch (result) {
    case ChangeResult::Saved:
    case ChangeResult::Unchanged: {
      const std::string what =
          std::to_string(change.changed) + (change.changed == 1 ? " name" : " names");
      status = redraw(host, table, what + " changed", out);
      out.done = "the import was done all the same";
      break;
    }
    case ChangeResult::Refused:
      report_problems(path, problems, err);
      break;
    case ChangeResult::Unknown:
    case ChangeResult::NotLocked:
    case ChangeResult::Unsettled:
    case ChangeResult::NotSaved:
      report_not_changed(result, host, err);
      break;
  }
  release_run_lock(lock);
  return status;
}

// A door id as the sysop typed it, in the bytes the statistics file holds:
// UTF-8 becomes code page 437, as import and export convert ids; text that
// is not UTF-8, or has no code page 437 form, is taken byte for byte.
std::string typed_id(const char* typed) {
  const std::string utf8 = typed;
  std::string id;
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::uint32_t cp = 0;
    const int b = decode_utf8(utf8, &at, &cp) ? cp437_byte(cp) : -1;
    if (b <= 0) return utf8;
    id += static_cast<char>(b);
  }
  return id;
}

// An id of the table, for the console.
std::string shown_id(const char* id) {
  std::string utf8;
  append_cp437_as_utf8(id, utf8);
  return shown_text(utf8);
}

// The removal's change: the doors the ids name, taken out of the table
// as loaded under the lock. Any id that matches no door refuses the whole
// command.
struct RemoveChange {
  const std::vector<const char*>* ids;
  std::vector<std::string> unmatched;  // the ids that match no door, as typed
  std::vector<std::string> removed;    // a line for each door taken out
};

ChangeWish apply_remove(DoorTable& table, void* context) {
  RemoveChange& change = *static_cast<RemoveChange*>(context);
  change.unmatched.clear();
  change.removed.clear();
  // Indexes of the doors to remove, each once, in table order.
  std::vector<bool> chosen(static_cast<std::size_t>(table.count), false);
  for (const char* typed : *change.ids) {
    const DoorRecord* record = find_door(table, typed_id(typed).c_str());
    if (record == nullptr) {
      change.unmatched.push_back(typed);
    } else {
      chosen[static_cast<std::size_t>(record - table.records)] = true;
    }
  }
  if (!change.unmatched.empty()) return ChangeWish::Refuse;
  for (int i = 0; i < table.count; ++i) {
    if (!chosen[static_cast<std::size_t>(i)]) continue;
    const DoorRecord& r = table.records[i];
    change.removed.push_back("removed " + shown_id(r.id) + " (" + std::to_string(r.launches) +
                             (r.launches == 1 ? " launch)" : " launches)"));
  }
  // From the end, so that the indexes still to come stay where they were.
  for (int i = table.count - 1; i >= 0; --i) {
    if (chosen[static_cast<std::size_t>(i)]) remove_door(table, i);
  }
  return ChangeWish::Save;
}

// Under the lock, as a counting run: load, count what waits, take the
// doors out, save, redraw, saying which doors went and with how many
// launches.
int remove_doors(const HostPaths& host, const std::vector<const char*>& ids, ToolOutput& out,
                 std::FILE* err, const LockOps* lock_ops) {
  RunLock lock = take_lock(host, lock_ops, err);
  if (!lock.held) return TOOL_PROBLEM;
  static DoorTable table;
  RemoveChange change{&ids, {}, {}};
  int status = TOOL_PROBLEM;
  const ChangeResult result = change_under_lock(lock, host.stats, host.pending, table, {apply_remove, &change});
  switch (result) {
    case ChangeResult::Saved:
    case ChangeResult::Unchanged: {
      for (const std::string& line : change.removed) print_output(out, "%s\n", line.c_str());
      const std::size_t n = change.removed.size();
      status = redraw(host, table, std::to_string(n) + (n == 1 ? " door" : " doors") + " removed", out);
      out.done = "the doors were removed all the same";
      break;
    }
    case ChangeResult::Refused:
      for (const std::string& typed : change.unmatched) {
        report_error(err, PROGRAM, "id \"%s\" matches no door", shown_text(typed.c_str()).c_str());
      }
      report_error(err, PROGRAM, "nothing changed; gatetally-names list shows the doors' ids");
      break;
    case ChangeResult::Unknown:
    case ChangeResult::NotLocked:
    case ChangeResult::Unsettled:
    case ChangeResult::NotSaved:
      report_not_changed(result, host, err);
      break;
  }
  release_run_lock(lock);
  return status;
}

// One line per door, in file order, as the sysop types the ids to remove
// them: the id and the names in double quotes (control characters shown
// as glyphs, never sent to the terminal), the launches between.
int list_doors(const HostPaths& host, ToolOutput& out, std::FILE* err) {
  static DoorTable table;
  if (load_table(host.stats, table) == LoadResult::Unknown) {
    report_unreadable(host, err);
    return TOOL_PROBLEM;
  }
  if (table.count == 0) {
    print_output(out, "no doors yet: %s holds none\n", shown_path(host.stats).c_str());
    return TOOL_OK;
  }
  for (int i = 0; i < table.count; ++i) {
    const DoorRecord& r = table.records[i];
    print_output(out, "\"%s\" %d \"%s\" \"%s\"\n", shown_id(r.id).c_str(),
                 static_cast<int>(r.launches), shown_id(r.name).c_str(),
                 shown_id(r.name_es).c_str());
  }
  return TOOL_OK;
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

namespace {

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

void add_problem(NamesProblems& problems, int line, const std::string& text) {
  ++problems.count;
  if (problems.listed.size() < MAX_NAMES_PROBLEMS) problems.listed.push_back({line, text});
}

void parse_names_file(const std::string& bytes, std::vector<NameRow>& rows,
                      NamesProblems& problems) {
  NamesParse p{};
  p.rows = &rows;
  p.problems = &problems;
  p.line = 1;
  p.field_start = true;
  feed_names(p, bytes.data(), bytes.size());
  finish_names(p);
}

bool read_names_file(std::FILE* in, std::vector<NameRow>& rows, NamesProblems& problems) {
  NamesParse p{};
  p.rows = &rows;
  p.problems = &problems;
  p.line = 1;
  p.field_start = true;
  static char buffer[64 * 1024];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) feed_names(p, buffer, n);
  if (std::ferror(in) != 0) return false;
  finish_names(p);
  return true;
}

int apply_names(const std::vector<NameRow>& rows, DoorTable& table, NamesProblems& problems) {
  std::vector<DoorRecord*> matches;
  for (const NameRow& row : rows) {
    DoorRecord* record = find_door(table, row.id.c_str());
    if (record == nullptr) {
      std::string text = "id \"" + shown_text(row.id_text) + "\" matches no door";
      const char* original = rewritten_from(table, row.id.c_str());
      if (original != nullptr) {
        text += "; it looks like the door " + std::string(original) +
                " rewritten as a number by a spreadsheet: format the id column as text";
      }
      add_problem(problems, row.line, text);
    } else {
      check_new_name(row.name_text, row.name, record->name, "name", row.line, problems);
      check_new_name(row.name_es_text, row.name_es, record->name_es, "name_es", row.line, problems);
    }
    matches.push_back(record);
  }
  if (problems.count > 0) return 0;
  int changed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    DoorRecord& record = *matches[i];
    changed += (rows[i].name != record.name) + (rows[i].name_es != record.name_es);
    set_door_names(table, record, rows[i].name.c_str(), rows[i].name_es.c_str());
  }
  return changed;
}

namespace {

// Why operands name no command gatetally-names can run.
std::string names_usage_error(const std::vector<const char*>& operands) {
  if (operands.empty()) return "no command given (export, import, remove or list)";
  const char* name = operands[0];
  if (std::strcmp(name, "remove") == 0) return "remove needs at least one ID";
  if (std::strcmp(name, "list") == 0) return "list takes no operands";
  if (std::strcmp(name, "export") != 0 && std::strcmp(name, "import") != 0) {
    return "unknown command \"" + shown_text(name) + "\" (export, import, remove or list)";
  }
  return std::string(name) + (operands.size() < 2 ? " needs a FILE" : " takes one FILE");
}

}  // namespace

int run_names(int argc, const char* const* argv, ToolOutput& out, std::FILE* err,
              const LockOps* lock_ops) {
  const char* root = nullptr;
  const ToolOption options[] = {{"--root", &root, nullptr}};
  const ToolCommand command = {PROGRAM, USAGE, options, 1};
  std::vector<const char*> operands;
  const int started = start_command(command, argc, argv, operands, out, err);
  if (started != TOOL_GO_ON) return started;
  std::string error;
  const bool is_export = operands.size() == 2 && std::strcmp(operands[0], "export") == 0;
  const bool is_import = operands.size() == 2 && std::strcmp(operands[0], "import") == 0;
  const bool is_remove = operands.size() >= 2 && std::strcmp(operands[0], "remove") == 0;
  const bool is_list = operands.size() == 1 && std::strcmp(operands[0], "list") == 0;
  if (!is_export && !is_import && !is_remove && !is_list) {
    return report_usage_error(command, err, names_usage_error(operands).c_str());
  }
  HostPaths host;
  if (!find_host_paths(root, host, error)) {
    report_error(err, PROGRAM, "%s", error.c_str());
    return TOOL_USAGE;
  }
  if (is_list) return list_doors(host, out, err);
  if (is_remove) {
    return remove_doors(host, std::vector<const char*>(operands.begin() + 1, operands.end()), out,
                        err, lock_ops);
  }
  return is_export ? export_names(host, operands[1], out, err)
                   : import_names(host, operands[1], out, err, lock_ops);
}
