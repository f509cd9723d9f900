// gatetally-names: the safe way to name doors. Export writes id, name and
// name_es as UTF-8 CSV for any editor or spreadsheet; import puts the
// names back into the statistics file under the run lock, leaving counts
// and times as they are at that moment; remove takes doors added by
// mistake out of it, under the lock too; list shows every door's id,
// launches and names.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/run_lock.h"
#include "platform/file_ops.h"
#include "store/door_table.h"
#include "tools/tool_io.h"

// The names file's header, without the byte-order mark and line end.
extern const char NAMES_HEADER[];

// One row of a names file: the line it starts on, its texts as written
// (UTF-8, the _text fields) and converted to code page 437.
struct NameRow {
  int line;
  std::string id_text;
  std::string id;
  std::string name_text;
  std::string name;
  std::string name_es_text;
  std::string name_es;
};

// Something that keeps an import from going ahead, with its line.
struct NamesProblem {
  int line;
  std::string text;
};

// Most problems listed; the rest are counted.
constexpr std::size_t MAX_NAMES_PROBLEMS = 20;

// The problems found: all of them counted, the first MAX_NAMES_PROBLEMS
// listed.
struct NamesProblems {
  std::vector<NamesProblem> listed;
  long count;
};

// The names file for table: a UTF-8 byte-order mark, the header, one row
// per door in table order, names converted from code page 437, CR LF.
std::string names_export_text(const DoorTable& table);

// Reads a names file (UTF-8 with or without the mark, CR LF or LF, quoting
// as spreadsheets write it) into rows, converted to code page 437. Every
// problem found is added to problems; rows with problems are left out, and
// no more than MAX_DOORS rows are kept (one more is a problem).
void parse_names_file(const std::string& bytes, std::vector<NameRow>& rows,
                      NamesProblems& problems);

// parse_names_file on a stream read to its end in pieces, in memory that
// does not grow with the file. False when a read failed.
bool read_names_file(std::FILE* in, std::vector<NameRow>& rows, NamesProblems& problems);

// Matches every row to the door gatetally would count it on and sets that
// door's names. With problems (an id that matches no door) the table is
// left unchanged. Returns how many names (name or name_es) changed.
int apply_names(const std::vector<NameRow>& rows, DoorTable& table, NamesProblems& problems);

// The command for argv (argv[0] is the program). Messages go to out and
// err; every file-system call goes through files, and lock_ops replaces
// the lock's calls when not null.
// Returns a TOOL_ status.
int run_names(int argc, const char* const* argv, ToolOutput& out, std::FILE* err,
              const FileOps& files, const LockOps* lock_ops);
