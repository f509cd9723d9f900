// What the tools meant for people (gatetally-check, gatetally-names,
// gatetally-view) share: one option parser, one way of naming an error, and
// one way of writing output that notices when the output could not be
// written.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// printf-style checking of a tool's format strings; MinGW's conforming
// printf (the one the build selects) is GNU's, not the system's.
#if defined(__MINGW32__)
#define TOOL_PRINTF(format_index, first) __attribute__((format(gnu_printf, format_index, first)))
#elif defined(__GNUC__)
#define TOOL_PRINTF(format_index, first) __attribute__((format(printf, format_index, first)))
#else
#define TOOL_PRINTF(format_index, first)
#endif

// Exit statuses every tool uses.
constexpr int TOOL_OK = 0;       // done, nothing wrong
constexpr int TOOL_PROBLEM = 1;  // done, and something was wrong or refused
constexpr int TOOL_USAGE = 2;    // bad command line, or nothing to work on

// Shows UTF-8 text on a console; false, with errno set, when it could not.
using ConsoleWriter = bool (*)(const char* text, std::size_t n);

// An output stream and what became of the writes to it. `name` is how a
// message names it ("standard output" or a path). With `console` set the
// text goes to a console through it instead, collected in `pending` and
// handed over in whole UTF-8 sequences.
struct ToolOutput {
  std::FILE* stream;
  const char* name;
  bool failed;
  int error;  // errno of the first failed write
  ConsoleWriter console;
  std::string pending;
  // What the tool did, when it did its work before the last of its output:
  // a failed write then says so ("the import was done all the same").
  std::string done;
};

// Output to an open stream, written as bytes.
ToolOutput tool_output(std::FILE* stream, const char* name);

// Standard output, named so: through the platform's write_console when it is
// a console that takes text (Windows), else as bytes. Call it after
// begin_console_output.
ToolOutput standard_output();

// Every byte a tool writes goes through here: writes n bytes and remembers
// the first failure (and its errno) in out.
void write_output(ToolOutput& out, const char* bytes, std::size_t n);

// printf-style text through write_output.
void print_output(ToolOutput& out, const char* format, ...) TOOL_PRINTF(2, 3);

// Flushes out's stream, so that what was written so far is seen now (a
// prompt before an answer is read); on a console a UTF-8 sequence cut off at
// the end waits for its rest. False when any write or flush to out has
// failed so far; the failure is kept for close_output to name.
bool flush_output(ToolOutput& out);

// Flushes and closes out's stream. False, with "program: write(name):
// reason" (and out.done, when set) on err, when any write, the flush or
// the close failed.
bool close_output(ToolOutput& out, const char* program, std::FILE* err);

// "program: message" and a line end on err.
void report_error(std::FILE* err, const char* program, const char* format, ...) TOOL_PRINTF(3, 4);

// Text from a file, for a terminal: UTF-8 kept; control characters and
// bytes that are not UTF-8 shown as the code page 437 glyphs the viewer
// shows for them (0x00 as a space), so none reaches the terminal raw.
std::string shown_text(const std::string& text);

// The reason text for an errno value ("No such file or directory").
const char* error_text(int error);

// An option a tool takes. With `value` set it takes one argument
// ("--root DIR" or "--root=DIR"); otherwise it is a flag and sets *flag.
struct ToolOption {
  const char* name;
  const char** value;
  bool* flag;
};

// Sorts argv[1..] into options and operands ("--" ends the options; "-"
// alone is an operand). False, with the reason in error, on an unknown
// option, a missing value or an option given twice.
bool parse_options(int argc, const char* const* argv, const ToolOption* options,
                   std::size_t option_count, std::vector<const char*>& operands,
                   std::string& error);

// A tool's command line: its name for messages, its usage text, and its
// options. Every tool also takes HELP_FLAGS and --version, which its usage
// text lists.
struct ToolCommand {
  const char* program;
  const char* usage;
  const ToolOption* options;
  std::size_t option_count;
};

// The flags that ask any tool for its usage; every usage text lists them.
constexpr const char* HELP_FLAGS[] = {"--help", "-h"};

// The status start_command returns when the tool goes on with its operands.
constexpr int TOOL_GO_ON = -1;

// parse_options for command and HELP_FLAGS. Returns TOOL_GO_ON, or the
// status the tool ends with: TOOL_USAGE after report_usage_error, TOOL_OK
// after the usage on out when help was asked for, or after the version line
// ("gatetally-check 0.1.0 (linux-x86_64)": the program, its version and the
// platform it was built for) when --version was.
int start_command(const ToolCommand& command, int argc, const char* const* argv,
                  std::vector<const char*>& operands, ToolOutput& out, std::FILE* err);

// "program: message" and the usage on err, for a command line the tool
// cannot run: every tool's usage error says first what is wrong. Returns
// TOOL_USAGE.
int report_usage_error(const ToolCommand& command, std::FILE* err, const char* message);

// Reads the file at path (as the user wrote it) whole into bytes. False,
// with "open(path): reason" or "read(path): reason" in error, on failure;
// *missing tells whether it did not exist at all.
bool read_whole_file(const char* path, std::string& bytes, std::string& error,
                     bool* missing = nullptr);
