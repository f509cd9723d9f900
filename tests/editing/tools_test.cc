// The layer the tools for people share: options, output that notices a
// failed write, code page 437 both ways, and numbers a spreadsheet made of
// door ids.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "tests/support/temp_dir.h"
#include "tools/door_ids.h"
#include "tools/tool_io.h"

namespace {

// One command line for parse_options and what it should give back. args[0] stands in the program's
// place and is not an operand, so {"x", "import", "f.csv"} gives 2 operands. After "--", "--root"
// and "-" are both operands.
struct OptionCase {
  std::vector<const char*> args;
  bool ok;
  const char* root;  // expected --root value, or null
  bool help;
  std::size_t operands;
  const char* error;  // expected message when !ok
};

// Only the cases expected to succeed check root, help and the operand count; a failing case checks
// just its error text.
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
    // Fresh outputs for each case, so a --root or --help set by an earlier case cannot pass for
    // this one's.
    const char* root = nullptr;
    bool help = false;
    // --root fills the string slot and --help the bool slot; the 2 passed below is the number of
    // entries here.
    const ToolOption options[] = {{"--root", &root, nullptr}, {"--help", nullptr, &help}};
    std::vector<const char*> operands;
    std::string error;
    const bool ok =
        parse_options(static_cast<int>(c.args.size()), c.args.data(), options, 2, operands, error);
    // The first argument after the program name labels a failure, such as "--roots" for the
    // unknown option case.
    const std::string where = c.args.size() > 1 ? c.args[1] : "";
    EXPECT_EQ(ok, c.ok) << where;
    if (!c.ok) {
      EXPECT_EQ(error, c.error) << where;
      continue;
    }
    // A null on either side is read as "", so a case expecting no --root matches a root left
    // unset.
    EXPECT_STREQ(root == nullptr ? "" : root, c.root == nullptr ? "" : c.root) << where;
    EXPECT_EQ(help, c.help) << where;
    EXPECT_EQ(operands.size(), c.operands) << where;
  }
}

TEST(ToolOutputFailure, AFullDiskIsNamedAndReported) {
  // Opening /dev/full succeeds, but every write to it fails for lack of space. The failure can
  // therefore only show when close_output flushes the buffer.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ToolOutput out = tool_output(full, "standard output");
  print_output(out, "%s\n", std::string(100, 'x').c_str());  // stays in the buffer
  ScopedTempDir dir;
  // err is a real file, so the reported line can be read back byte for byte once it is closed.
  std::FILE* err = std::fopen(dir.file("err").c_str(), "w+");
  EXPECT_FALSE(close_output(out, "gatetally-check", err));
  std::fclose(err);
  EXPECT_EQ(read_bytes(dir.file("err")),
            "gatetally-check: write(standard output): No space left on device\n");
}

TEST(ToolOutputFailure, OutputThatReachedItsFileIsFine) {
  ScopedTempDir dir;
  // Output long enough to need more than one write must still arrive whole, and close_output must
  // return true.
  ToolOutput out = tool_output(std::fopen(dir.file("out").c_str(), "wb"), "out");
  print_output(out, "%d doors, %s\n", 13, std::string(2000, 'n').c_str());
  EXPECT_TRUE(close_output(out, "gatetally-names", stderr));
  EXPECT_EQ(read_bytes(dir.file("out")), "13 doors, " + std::string(2000, 'n') + "\n");
}

TEST(CodePage437, EveryByteComesBackFromItsUtf8) {
  // Byte 0 is left out because it would end the C string passed to append_cp437_as_utf8. Each
  // other byte must decode as exactly one code point that maps back to itself.
  for (int b = 1; b < 256; ++b) {
    const char bytes[2] = {static_cast<char>(b), '\0'};
    std::string utf8;
    append_cp437_as_utf8(bytes, utf8);
    std::size_t at = 0;
    std::uint32_t cp = 0;
    ASSERT_TRUE(decode_utf8(utf8, &at, &cp)) << b;
    EXPECT_EQ(at, utf8.size()) << b;
    EXPECT_EQ(cp437_byte(cp), b) << b;
  }
  std::string name;
  append_cp437_as_utf8("Drag\xA2n \xB0", name);
  EXPECT_EQ(name, "Drag\xC3\xB3n \xE2\x96\x91");  // Dragón ░
  EXPECT_EQ(cp437_byte(0x20AC), -1);              // the euro sign has no byte
  EXPECT_EQ(cp437_byte(0x00E9), 0x82);            // é
}

TEST(CodePage437, MalformedUtf8IsRefused) {
  // Each string must be refused by decode_utf8 from position 0.
  for (const std::string bad : {"\xC3", "\xA2", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    std::size_t at = 0;
    std::uint32_t cp = 0;
    EXPECT_FALSE(decode_utf8(bad, &at, &cp)) << bad;
  }
}

// A rewritten id counts as the same door only when its number could come from the original. For
// example, 2147483647 shown as 2.15E+09 matches, but 2.2E+09 does not. An id left unchanged is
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
  // A decimal point and a signed exponent are both needed, in either letter case. "1E5", a missing
  // mantissa or leading text fails.
  EXPECT_TRUE(looks_like_spreadsheet_number("1.00E+05"));
  EXPECT_TRUE(looks_like_spreadsheet_number("2.147e-09"));
  EXPECT_FALSE(looks_like_spreadsheet_number("1E5"));
  EXPECT_FALSE(looks_like_spreadsheet_number("E+5"));
  EXPECT_FALSE(looks_like_spreadsheet_number("DOOR-E+1"));
}

}  // namespace
