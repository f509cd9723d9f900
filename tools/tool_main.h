// The one entry every tool for people has: the command line in UTF-8, the
// console set up for the run and put back after it, and standard output
// whose failed write sets the exit status.
#pragma once

#include <cstdio>

#include "tools/tool_io.h"

// A tool's command: the arguments (argv[0] is the program), standard output
// and standard error. Returns a TOOL_ status.
using ToolRun = int (*)(int argc, const char* const* argv, ToolOutput& out, std::FILE* err);

// Runs run for main's argc and argv between begin_console_output and
// end_console_output, with errors on stderr. Returns its status, or
// TOOL_PROBLEM when it was TOOL_OK and standard output could not be
// written (told on stderr as program's).
int run_tool(int argc, char** argv, const char* program, ToolRun run);
