// The gatetally-view command: shows bulletin display files the way the
// host's callers see them.
#pragma once

#include <cstdio>

#include "tools/tool_io.h"

// Most problems listed for one file; the rest are counted in one line.
constexpr int MAX_PROBLEMS_LISTED = 10;

// Runs the command for argv (argv[0] is the program): shows each file on
// out, in colour when terminal is true and --plain is not given, as an
// ANSI art file with --ans, as one web page with --html. Problems go to
// err as "gatetally-view: operation(path): ..."; a failed write of out
// stops the run and is left in out for close_output to name. On a
// terminal, a clear-screen code that would wipe a shown page first asks
// for Enter on out and reads a line from in. Returns TOOL_OK when every
// file was shown, TOOL_PROBLEM when a file could not be read or the output
// failed, TOOL_USAGE for a bad command line (nothing shown).
int run_viewer(int argc, const char* const* argv, bool terminal, std::FILE* in, ToolOutput& out,
               std::FILE* err);
