// The gatetally-view command: shows bulletin display files the way the
// host's callers see them.
#pragma once

#include <cstdio>

// Exit statuses of the command.
constexpr int VIEW_OK = 0;            // every file was shown
constexpr int VIEW_UNREADABLE = 1;    // a file could not be opened or read
constexpr int VIEW_USAGE = 2;         // bad command line; nothing shown
constexpr int VIEW_OUTPUT_FAILED = 1; // the output could not be written or flushed

// Most problems listed for one file; the rest are counted in one line.
constexpr int MAX_PROBLEMS_LISTED = 10;

// Runs the command for argv (argv[0] is the program): shows each file on
// out, in colour when terminal is true and --plain is not given, as an
// ANSI art file with --ans, as one web page with --html. Problems go to
// err as "operation(path): ..."; a failed write of out stops the run.
// On a terminal, a clear-screen code that would wipe a shown page first
// asks for Enter on out and reads a line from in. Returns a VIEW_ status.
int run_viewer(int argc, const char* const* argv, bool terminal, std::FILE* in, std::FILE* out,
               std::FILE* err);
