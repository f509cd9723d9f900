// What the parts of gatetally-names share: its name in messages, the list
// of problems an import collects, the conversions between the names file's
// UTF-8 and the statistics file's code page 437 with the checks on a name,
// the messages for a statistics file that kept a command from its work, and
// the commands the command line hands over to.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "names/names.h"
#include "store/locked_change.h"
#include "tools/host_paths.h"

inline constexpr char NAMES_PROGRAM[] = "gatetally-names";

// --- The problems and the name checks (name_checks.cc)

// Counts a problem, and lists it while the list has room.
void add_problem(NamesProblems& problems, int line, const std::string& text);

// Appends one UTF-8 field, what (id, name, name_es) on line, to out in code
// page 437. False, with a problem, when it is not UTF-8 or holds a character
// the code page has no byte for.
bool to_cp437(const std::string& utf8, const char* what, int line, std::string& out,
              NamesProblems& problems);

// False, with a problem, when converted (text in code page 437) is longer
// than a name the statistics file keeps.
bool check_length(const std::string& text, const std::string& converted, const char* what, int line,
                  NamesProblems& problems);

// Adds a problem when converted, a door's new name (text as written), holds
// what the bulletins could not show as written. A name equal to current is
// no change, and passes as it is.
void check_new_name(const std::string& text, const std::string& converted, const char* current,
                    const char* what, int line, NamesProblems& problems);

// A door id as the sysop typed it, in the bytes the statistics file holds:
// UTF-8 becomes code page 437, as import and export convert ids; text that
// is not UTF-8, or has no code page 437 form, is taken byte for byte.
std::string typed_id(const char* typed);

// An id or name of the table (code page 437), for the console.
std::string shown_id(const char* id);

// --- Why a command changed nothing (messages.cc)

// Every listed problem with its line, the count of the rest, and that
// nothing changed, on err.
void report_problems(const char* path, const NamesProblems& problems, std::FILE* err);

// The statistics file cannot be read (or another program holds it open).
void report_unreadable(const HostPaths& host, std::FILE* err);

// Why a locked command changed nothing, when the file kept it from it:
// result is Unknown, NotLocked, Unsettled or NotSaved.
void report_not_changed(ChangeResult result, const HostPaths& host, std::FILE* err);

// --- The commands. Each returns a TOOL_ status.

// export (export.cc): the names file for the statistics file, written to
// path (as the user wrote it) whole or not at all.
int export_names(const HostPaths& host, const char* path, ToolOutput& out, std::FILE* err);

// list (export.cc): one line per door on out.
int list_doors(const HostPaths& host, ToolOutput& out, std::FILE* err);

// import (locked.cc): the names from the file at path put into the
// statistics file under the run lock; lock_ops replaces the platform's lock
// operations when not null.
int import_names(const HostPaths& host, const char* path, ToolOutput& out, std::FILE* err,
                 const FileOps& files, const LockOps* lock_ops);

// remove (locked.cc): the doors with the typed ids taken out of the
// statistics file under the run lock.
int remove_doors(const HostPaths& host, const std::vector<const char*>& ids, ToolOutput& out,
                 std::FILE* err, const FileOps& files, const LockOps* lock_ops);

// Holds the statistics file for a sysop's edit: under the run lock, folds
// what waits, tells the sysop to edit, waits for a line (or the end) of
// in, then counts into the edited file what was kept meanwhile and
// redraws the bulletins. Runs that find the lock held meanwhile keep their
// launches and end at once. A hold that is killed lets the lock go with
// its process.
int hold_for_edit(const HostPaths& host, ToolOutput& out, std::FILE* in, std::FILE* err,
                  const FileOps& files, const LockOps* lock_ops);
