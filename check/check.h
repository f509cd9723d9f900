// gatetally-check: tells a sysop what is wrong with an installation and its
// statistics file, in plain words and with the file's line numbers. Reads,
// never writes, never takes the run lock.
#pragma once

#include <cstdio>
#include <string>

#include "store/door_table.h"
#include "tools/host_paths.h"
#include "tools/tool_io.h"

// Most lines listed for one kind of problem; the rest are counted.
constexpr int MAX_LINES_PER_KIND = 5;

// Where findings go, and how many problems there were.
struct Findings {
  ToolOutput* out;
  int problems;
  int listed[32];    // lines listed per kind of problem
  int withheld[32];  // lines counted but not listed per kind
  int colour_names;  // names with colour codes, told as a warning
  int removable_ids;  // ids like an option or a batch variable: rows added by mistake
  // This account cannot write the root: told once, with the fix for the
  // whole tree, instead of once for every file in it.
  bool tree_refused;
};

Findings make_findings(ToolOutput& out);

// Checks a statistics file named name (for messages), read from in to its
// end line by line as gatetally reads it, in memory that does not grow with
// the file: header, separators, fields, ids, launches, times, line lengths,
// rows past the 2000th, character set, line ends; and tells when the last
// launch was counted. now is this machine's local time ("YYYY-MM-DD
// HH:MM:SS", or empty when unknown): times after it, and times years before
// every other, are named as a clock set wrong made them. False when a read
// failed (nothing more is reported then); *utf16 tells whether the file was
// not read on because it is UTF-16.
bool check_stats_stream(std::FILE* in, const char* name, const char* now, Findings& findings,
                        bool* utf16);

// Compares the table now with a backup of it: ids gone or new, ids a
// spreadsheet rewrote, counts that went down, times that changed form.
void check_against(const DoorTable& now, const DoorTable& backup, const char* backup_name,
                   Findings& findings);

// Checks the installation at host: the root, the statistics file's place,
// the themes and their text folders, room under the path limit, leftover
// temporary and lock files.
void check_install(const HostPaths& host, Findings& findings);

// The command for argv (argv[0] is the program): report on out, errors
// that stop the check on err. Returns TOOL_OK when nothing is wrong,
// TOOL_PROBLEM when problems were reported, TOOL_USAGE when it could not
// check.
int run_check(int argc, const char* const* argv, ToolOutput& out, std::FILE* err);
