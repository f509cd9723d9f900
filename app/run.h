// One run of gatetally: count a launch (or redraw), then rebuild the
// bulletins, all under the run lock.
#pragma once

#include <cstddef>

#include "app/run_lock.h"
#include "common/text.h"
#include "store/door_table.h"

// What one run needs besides the door table and the ranked list.
struct RunContext {
  char base_dir[PATH_CAP];
  char stats_path[PATH_CAP];
  char lock_path[PATH_CAP];
  char pending_dir[PATH_CAP];  // empty when it does not fit
  const char* argument;
  char now[TIME_CAP];
  RunLock lock;
};

// The base directory for an executable path: the path less its file name
// and the directory that holds it ("C:\host\tools\x.exe" gives "C:\host";
// "C:\x.exe" gives "C:"). out has PATH_CAP bytes.
void base_directory_of(const char* exe_path, char* out);

// True when argument is the redraw command, "/redraw" in any letter case.
bool is_redraw_command(const char* argument);

// Local time of the run, "%Y-%m-%d %H:%M:%S", into now (TIME_CAP bytes).
void timestamp_now(char* now);

// The whole run for the argument list (argv[0] is the program). Returns the
// exit status: 1 without an argument, 0 otherwise, whatever failed.
int run(int argc, const char* const* argv);
