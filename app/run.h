// One run of gatetally: count a launch (or redraw), then rebuild the
// bulletins, all under the run lock.
#pragma once

#include "common/text.h"
#include "platform/file_ops.h"
#include "store/door_table.h"

// True when argument is the redraw command, "/redraw" in any letter case.
bool is_redraw_command(const char* argument);

// Local time of the run, "%Y-%m-%d %H:%M:%S", into now (TIME_CAP bytes).
void timestamp_now(char* now);

// The whole run for the argument list (argv[0] is the program), every
// file-system call made through files. Returns the exit status: 1 without
// an argument or with an empty one, 0 otherwise, whatever failed.
int run(int argc, const char* const* argv, const FileOps& files);
