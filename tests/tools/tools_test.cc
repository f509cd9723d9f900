// The layer the tools for people share: options, output that notices a
// failed write, output to a console in whole UTF-8 sequences, code page
// 437 both ways, and numbers a spreadsheet made of door ids.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "check/check.h"
#include "common/cp437.h"
#include "names/names.h"
#include "tests/support/temp_dir.h"
#include "tools/door_ids.h"
#include "tools/tool_io.h"
#include "viewer/view.h"

namespace {

// One command line and what parse_options should make of it; root, help and operands are compared
// only when ok is true, and error only when it is false.
struct OptionCase {
  std::vector<const char*> args;
  bool ok;
  const char* root;  // expected --root value, or null
  bool help;
  std::size_t operands;
  const char* error;  // expected message when !ok
};

// The cases show the rules: argv[0] is never an operand, options may come after operands, --root
// takes its value either as the next argument or after "=", and after "--" everything is an
// operand, even "--root" and "-".
TEST(ToolOptions, SortsOptionsFromOperandsAndNamesEveryMistake) {
  const OptionCase cases[] = {
      {{"x", "import", "f.csv"}, true, nullptr, false, 2, ""},
      {{"x", "--root", "/srv/bbs", "export", "f"}, true, "/srv/bbs", false, 2, ""},
      {{"x", "export", "--root=C:\\BBS", "f"}, true, "C:\\BBS", false, 2, ""},
      {{"x", "--help"}, true, nullptr, true, 0, ""},
      {{"x", "--", "--root", "-"}, true, nullptr, false, 2, ""},
      {{"x", "--root"}, false, nullptr, false, 0, "--root needs a value"},
      {{"x", "--root", "a", "--root", "b"}, false, nullptr, false, 0, "--root given twice"},
      {{"x", "--roots", "a"}, false, nullptr, false, 0, "unknown option --roots"},
      {{"x", "--help=yes"}, false, nullptr, false, 0, "--help takes no value"},
  };
  for (const OptionCase& c : cases) {
    const char* root = nullptr;
    bool help = false;
    // --root takes a value and writes it through its pointer; --help is a switch that sets its
    // bool. Both are rebuilt for each case, so nothing carries over from the case before.
    const ToolOption options[] = {{"--root", &root, nullptr}, {"--help", nullptr, &help}};
    std::vector<const char*> operands;
    std::string error;
    const bool ok =
        parse_options(static_cast<int>(c.args.size()), c.args.data(), options, 2, operands, error);
    // Labels each failed expectation with the first argument after the program name, or nothing
    // when there is none.
    const std::string where = c.args.size() > 1 ? c.args[1] : "";
    EXPECT_EQ(ok, c.ok) << where;
    if (!c.ok) {
      EXPECT_EQ(error, c.error) << where;
      continue;
    }
    // A null on either side becomes "", so an unset --root compares equal to an expected null.
    EXPECT_STREQ(root == nullptr ? "" : root, c.root == nullptr ? "" : c.root) << where;
    EXPECT_EQ(help, c.help) << where;
    EXPECT_EQ(operands.size(), c.operands) << where;
  }
}

enum class Tool { Check, Names, View };

// The same name serves as argv[0] and as the prefix every message and usage line must start with.
const char* program_of(Tool tool) {
  return tool == Tool::Check   ? "gatetally-check"
         : tool == Tool::Names ? "gatetally-names"
                               : "gatetally-view";
}

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// The tool run in process, as its program runs it.
ToolRun run_tool(Tool tool, std::vector<const char*> args) {
  // The program name goes in as argv[0], as a real command line has it, so each case lists only
  // its arguments.
  args.insert(args.begin(), program_of(tool));
  const int argc = static_cast<int>(args.size());
  std::FILE* out_file = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // The name given here is the one a failed write is reported under, as in "write(standard
  // output)".
  ToolOutput out = tool_output(out_file, "standard output");
  ToolRun run{};
  // The viewer runs as off a terminal and with no input stream, so it never waits for a reader.
  run.status = tool == Tool::Check   ? run_check(argc, args.data(), out, err)
               : tool == Tool::Names ? run_names(argc, args.data(), out, err, platform_file_ops(), nullptr)
                                     : run_viewer(argc, args.data(), false, nullptr, out, err);
  // Flushing first makes everything the tool printed reach out_file before it is read back.
  flush_output(out);
  // Standard output is read before close_output, while out_file can still be rewound; the test
  // leaves out_file to close_output and never closes it itself.
  run.out = rewound_text(out_file);
  // A failure to close is reported to the real standard error, apart from the text captured in
  // run.err.
  EXPECT_TRUE(close_output(out, program_of(tool), stderr));
  run.err = rewound_text(err);
  std::fclose(err);
  return run;
}

// Every tool answers a command line it cannot run alike: the program and
// the reason on the first line, then the usage, and status 2; nothing on
// standard output.
TEST(ToolCommandLine, EveryToolNamesItselfAndTheReasonFirst) {
  const struct {
    Tool tool;
    std::vector<const char*> args;
    std::string first_line;
  } cases[] = {
      {Tool::Check, {"--frobnicate"}, "unknown option --frobnicate"},
      {Tool::Check, {"extra"}, "no operands are taken"},
      {Tool::Check, {"--root"}, "--root needs a value"},
      {Tool::Check, {"--help=yes"}, "--help takes no value"},
      {Tool::Check, {"-h", "-h"}, "-h given twice"},
      {Tool::Names, {}, "no command given (export, import, remove, list or hold)"},
      {Tool::Names, {"rename", "n.csv"}, "unknown command \"rename\" (export, import, remove, list or hold)"},
      {Tool::Names, {"import"}, "import needs a FILE"},
      {Tool::Names, {"export", "a.csv", "b.csv"}, "export takes one FILE"},
      {Tool::Names, {"remove"}, "remove needs at least one ID"},
      {Tool::Names, {"--roots", "x", "export", "n.csv"}, "unknown option --roots"},
      {Tool::Names, {"--root", "x", "--root", "y", "export", "n.csv"}, "--root given twice"},
      {Tool::View, {}, "no FILE given"},
      {Tool::View, {"--colour", "a.ans"}, "unknown option --colour"},
      {Tool::View,
       {"--plain", "--ans", "a.ans"},
       "only one of --plain, --ans and --html can be given"},
      {Tool::View, {"-x"}, "unknown option -x"},
      {Tool::View, {"--help", "--plain=yes"}, "--plain takes no value"},
  };
  for (const auto& c : cases) {
    const std::string program = program_of(c.tool);
    const ToolRun r = run_tool(c.tool, c.args);
    const std::string where = program + " " + (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.status, TOOL_USAGE) << where;
    EXPECT_EQ(r.out, "") << where;
    // The first line is taken up to and including its '\n'. With no '\n' at all, find gives npos,
    // npos + 1 wraps to 0 and the empty string fails the comparison.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), program + ": " + c.first_line + "\n") << where;
    // The first "\nusage: " must sit exactly where the first line ends, so usage is the second
    // line and not something further down.
    EXPECT_EQ(r.err.find("\nusage: " + program + " "), r.err.find('\n')) << where;
  }
}

// The same flags ask every tool for its usage, which lists them.
TEST(ToolCommandLine, EveryToolTakesTheSameHelpFlagsAndListsThem) {
  for (const Tool tool : {Tool::Check, Tool::Names, Tool::View}) {
    // Each flag in HELP_FLAGS is tried alone with every tool, so a flag that one tool failed to
    // accept shows up as that tool and flag.
    for (const char* flag : HELP_FLAGS) {
      const std::string program = program_of(tool);
      const ToolRun r = run_tool(tool, {flag});
      EXPECT_EQ(r.status, TOOL_OK) << program << " " << flag;
      EXPECT_EQ(r.err, "") << program << " " << flag;
      // rfind with position 0 can only match at the start, so this tests that the output begins
      // with the usage line.
      EXPECT_EQ(r.out.rfind("usage: " + program + " ", 0), 0u) << r.out;
      // The two help flags are expected together on one line of the option list.
      EXPECT_NE(r.out.find("\n  --help, -h  "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\n  --version  "), std::string::npos) << r.out;
    }
  }
}

TEST(ToolOutputFailure, AFullDiskIsNamedAndReported) {
  // /dev/full opens normally, but every write to it fails with ENOSPC.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ToolOutput out = tool_output(full, "standard output");
  // A hundred bytes stay in the stdio buffer, so the failure only shows when close_output flushes;
  // close_output must still catch it and return false.
  print_output(out, "%s\n", std::string(100, 'x').c_str());  // stays in the buffer
  ScopedTempDir dir;
  // The message is sent to a file opened "w+" so that its exact text can be read back once the
  // file is closed.
  std::FILE* err = std::fopen(dir.file("err").c_str(), "w+");
  EXPECT_FALSE(close_output(out, "gatetally-check", err));
  std::fclose(err);
  // The expected form is program, then "write(" with the output's name, then the system's text for
  // the error.
  EXPECT_EQ(read_bytes(dir.file("err")),
            "gatetally-check: write(standard output): No space left on device\n");
}

TEST(ToolOutputFailure, OutputThatReachedItsFileIsFine) {
  ScopedTempDir dir;
  ToolOutput out = tool_output(std::fopen(dir.file("out").c_str(), "wb"), "out");
  // The %s argument is far longer than the earlier hundred bytes, and all of it must reach the
  // file unchanged through the formatting.
  print_output(out, "%d doors, %s\n", 13, std::string(2000, 'n').c_str());
  EXPECT_TRUE(close_output(out, "gatetally-names", stderr));
  EXPECT_EQ(read_bytes(dir.file("out")), "13 doors, " + std::string(2000, 'n') + "\n");
}

// What a console was given, one string a write; a write fails while
// console_fails is set.
std::vector<std::string> console_writes;
// When true, write_to_fake_console refuses every write.
bool console_fails = false;

// Stands in for a console writer: it records each write whole, or returns false with errno set, as
// a failed write does.
bool write_to_fake_console(const char* text, std::size_t n) {
  if (console_fails) {
    // EIO is the error whose system text, "Input/output error", the refusal test expects in the
    // message.
    errno = EIO;
    return false;
  }
  console_writes.emplace_back(text, n);
  return true;
}

// Standard output on a console, with /dev/null as its stream.
ToolOutput fake_console_output() {
  // /dev/null as the stream means anything written past the console callback is lost, so it cannot
  // make up for text the console should have received.
  ToolOutput out = tool_output(std::fopen("/dev/null", "wb"), "standard output");
  out.console = write_to_fake_console;
  // Both globals are reset here, so each case starts with no recorded writes and a working
  // console.
  console_writes.clear();
  console_fails = false;
  return out;
}

std::string joined(const std::vector<std::string>& writes) {
  std::string all;
  for (const std::string& w : writes) all += w;
  return all;
}

// pieces are written and flushed one by one; shown[i] is what has reached the console after flush
// i, beyond what arrived before it.
struct ConsoleCase {
  const char* what;
  std::vector<std::string> pieces;  // each written, then flushed
  std::vector<std::string> shown;   // what the console got at each flush
  std::string at_close;             // what it got at the close
};

// "─" is E2 94 80, "á" is C3 A1, "😀" is F0 9F 98 80.
TEST(ToolOutputConsole, SequencesCutBetweenWritesReachTheConsoleWhole) {
  // A piece that ends inside a sequence has that tail held back: "a\xE2" shows only "a", and the
  // held byte goes out with the rest of its sequence at the next flush. A case that ends cut still
  // delivers its held byte at the close. Bytes that never form valid UTF-8 are not held.
  const ConsoleCase cases[] = {
      {"whole text", {"a\xE2\x94\x80\n"}, {"a\xE2\x94\x80\n"}, ""},
      {"cut after the lead byte", {"a\xE2", "\x94\x80!"}, {"a", "\xE2\x94\x80!"}, ""},
      {"cut before the last byte", {"m\xC3", "\xA1s"}, {"m", "\xC3\xA1s"}, ""},
      {"four bytes in three writes",
       {"\xF0\x9F", "\x98", "\x80!"},
       {"", "", "\xF0\x9F\x98\x80!"},
       ""},
      {"an escape sequence and a prompt",
       {"\x1b[97m\xE2\x94\x80\x1b[0m", "[Enter: next page]"},
       {"\x1b[97m\xE2\x94\x80\x1b[0m", "[Enter: next page]"},
       ""},
      // Code page 437 bytes (--ans) are not UTF-8: kept back at most until
      // the close, never lost.
      {"a cut sequence at the end", {"x\xC3"}, {"x"}, "\xC3"},
      {"bytes that are not UTF-8", {"\xDA\xC4\xBF\n\xB3"}, {"\xDA\xC4\xBF\n\xB3"}, ""},
  };
  for (const ConsoleCase& c : cases) {
    ToolOutput out = fake_console_output();
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      write_output(out, c.pieces[i].data(), c.pieces[i].size());
      EXPECT_TRUE(flush_output(out)) << c.what;
      // Only the joined text is compared, so how the console split it into writes does not matter,
      // only how much has arrived after each flush.
      EXPECT_EQ(joined(console_writes), joined({c.shown.begin(), c.shown.begin() + static_cast<std::ptrdiff_t>(i + 1)}))
          << c.what << ", write " << i;
    }
    // Marks where the writes made by close_output itself begin.
    const std::size_t before_close = console_writes.size();
    EXPECT_TRUE(close_output(out, "gatetally-view", stderr)) << c.what;
    // Only what close_output sent is compared with at_close, so held bytes are shown to come out
    // at the close and not earlier.
    EXPECT_EQ(joined({console_writes.begin() + static_cast<std::ptrdiff_t>(before_close), console_writes.end()}), c.at_close)
        << c.what;
  }
}

// Text written without any flush must still reach the console while writing goes on, and every
// console write must end on a sequence boundary.
TEST(ToolOutputConsole, LongOutputGoesOutBeforeTheFlushInWholeSequences) {
  ToolOutput out = fake_console_output();
  std::string text;
  // Each line mixes a three-byte and a two-byte sequence with an escape sequence, and the text
  // runs to 8000 lines.
  for (int line = 0; line < 8000; ++line) {
    text += "\xE2\x94\x80 m\xC3\xA1s \x1b[97m" + std::to_string(line) + "\n";
  }
  // Pieces of 1000 bytes cut sequences apart.
  for (std::size_t at = 0; at < text.size(); at += 1000) {
    write_output(out, text.data() + at, std::min<std::size_t>(1000, text.size() - at));
  }
  EXPECT_FALSE(console_writes.empty()) << "nothing reached the console before the flush";
  EXPECT_TRUE(close_output(out, "gatetally-view", stderr));
  EXPECT_EQ(joined(console_writes), text);
  for (const std::string& w : console_writes) {
    std::size_t at = 0;
    std::uint32_t cp = 0;
    // Decodes sequences until the write ends or one fails; a write that ends inside a sequence
    // stops the loop with at short of w.size().
    while (at < w.size() && decode_utf8(w, &at, &cp)) {
    }
    EXPECT_EQ(at, w.size()) << "a console write ends inside a sequence";
  }
}

// A refused console write makes flush_output return false, and close_output reports it with the
// output's name and the errno text.
TEST(ToolOutputConsole, AConsoleThatRefusesTheTextIsNamedAndReported) {
  ToolOutput out = fake_console_output();
  console_fails = true;
  print_output(out, "[Enter: next page]");
  EXPECT_FALSE(flush_output(out));
  ScopedTempDir dir;
  std::FILE* err = std::fopen(dir.file("err").c_str(), "w+");
  EXPECT_FALSE(close_output(out, "gatetally-view", err));
  std::fclose(err);
  EXPECT_EQ(read_bytes(dir.file("err")),
            "gatetally-view: write(standard output): Input/output error\n");
}

TEST(CodePage437, EveryByteComesBackFromItsUtf8) {
  // bytes is a one-byte C string ending in '\0', so byte 0 cannot be given this way and the loop
  // starts at 1.
  for (int b = 1; b < 256; ++b) {
    const char bytes[2] = {static_cast<char>(b), '\0'};
    std::string utf8;
    append_cp437_as_utf8(bytes, utf8);
    std::size_t at = 0;
    std::uint32_t cp = 0;
    // Each byte must turn into exactly one code point, and cp437_byte must turn that code point
    // back into the same byte.
    ASSERT_TRUE(decode_utf8(utf8, &at, &cp)) << b;
    EXPECT_EQ(at, utf8.size()) << b;
    EXPECT_EQ(cp437_byte(cp), b) << b;
  }
  std::string name;
  append_cp437_as_utf8("Drag\xA2n \xB0", name);
  EXPECT_EQ(name, "Drag\xC3\xB3n \xE2\x96\x91");  // Dragón ░
  // cp437_byte gives -1 for a code point that no byte of the code page stands for.
  EXPECT_EQ(cp437_byte(0x20AC), -1);              // the euro sign has no byte
  EXPECT_EQ(cp437_byte(0x00E9), 0x82);            // é
}

TEST(CodePage437, MalformedUtf8IsRefused) {
  // Each string breaks a different rule of UTF-8, and decode_utf8 must return false for every one.
  for (const std::string bad : {"\xC3", "\xA2", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    std::size_t at = 0;
    std::uint32_t cp = 0;
    EXPECT_FALSE(decode_utf8(bad, &at, &cp)) << bad;
  }
}

// same_door is true where the rewrite keeps the same value: leading zeros dropped, the exponent
// written out, or the number rounded to three or four significant digits. An unchanged text, a
// different number, rounding that lands elsewhere, and any letter or dash in the id all give
// false.
TEST(RewrittenIds, NumbersASpreadsheetMadeOfAnIdAreRecognised) {
  const struct {
    const char* original;
    const char* rewritten;
    bool same_door;
  } cases[] = {
      {"007", "7", true},
      {"0042", "42", true},
      {"1E5", "100000", true},
      {"1E5", "1.00E+05", true},
      {"2147483647", "2.147E+09", true},
      {"2147483647", "2.15E+09", true},
      {"12", "12", false},  // unchanged
      {"12", "13", false},
      {"2147483647", "2.2E+09", false},
      {"DRAGON", "7", false},
      {"7", "DRAGON", false},
      {"1-2", "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_rewritten_number(c.original, c.rewritten), c.same_door)
        << c.original << " -> " << c.rewritten;
  }
  // From the cases: a fraction with E or e and a signed exponent counts, in either letter case;
  // 1E5 as an id would be written, a missing mantissa, and letters in front do not.
  EXPECT_TRUE(looks_like_spreadsheet_number("1.00E+05"));
  EXPECT_TRUE(looks_like_spreadsheet_number("2.147e-09"));
  EXPECT_FALSE(looks_like_spreadsheet_number("1E5"));
  EXPECT_FALSE(looks_like_spreadsheet_number("E+5"));
  EXPECT_FALSE(looks_like_spreadsheet_number("DOOR-E+1"));
}

}  // namespace
