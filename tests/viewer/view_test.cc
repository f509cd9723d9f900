// The gatetally-view command line: options, several files, messages and
// exit statuses, run in process with files for its three streams and its
// output closed as the program closes it.

#include "viewer/view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

struct ViewResult {
  int status;
  std::string out;
  std::string err;
};

// Each test gets its own temporary directory, which is removed with its files when the test ends.
class ViewTest : public ::testing::Test {
 protected:
  // Writes the file under the test's directory and returns its full path, ready to pass as an
  // argument.
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = temp_.file(name);
    write_bytes(path, bytes);
    return path;
  }
  // A path in the test's directory that no file is ever written to.
  std::string missing() const { return temp_.file("missing.ans"); }

  // out_path names the file that takes standard output; a temporary file
  // when empty.
  ViewResult view(std::vector<std::string> args, bool terminal = false,
                  const std::string& input = "", const char* out_path = nullptr) {
    // The program name is put first as argv[0]; argv keeps pointers into args, which lives until
    // run_viewer returns.
    args.insert(args.begin(), "gatetally-view");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    // The input stream holds what the reader types when a terminal page waits for Enter.
    std::FILE* in = std::tmpfile();
    // out_path lets a test send standard output to a file such as /dev/full instead of a temporary
    // file.
    std::FILE* out = out_path == nullptr ? std::tmpfile() : std::fopen(out_path, "wb");
    std::FILE* err = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // Rewound after writing, so run_viewer reads the input from its start.
    std::rewind(in);
    ToolOutput output = tool_output(out, "standard output");
    ViewResult result;
    result.status =
        run_viewer(static_cast<int>(argv.size()), argv.data(), terminal, in, output, err);
    // Flushing before reading back brings buffered output into the temporary file.
    flush_output(output);
    // With out_path given, standard output is not read back and out stays empty.
    if (out_path == nullptr) result.out = rewound_text(out);
    // A failed close turns a success into TOOL_PROBLEM, as the program does, while any other
    // status is kept: --help to /dev/full returns TOOL_OK and ends as TOOL_PROBLEM.
    if (!close_output(output, "gatetally-view", err) && result.status == TOOL_OK) {
      result.status = TOOL_PROBLEM;
    }
    // Read after close_output, so a message about a failed final write is part of err.
    result.err = rewound_text(err);
    std::fclose(in);
    std::fclose(err);
    return result;
  }

 private:
  ScopedTempDir temp_;
};

// By default colour is written only to a terminal; --plain drops it even there, while --ans always
// writes colour and clears, whether or not a terminal is taking it.
TEST_F(ViewTest, ColourOnlyOnATerminalWithoutPlain) {
  const std::string bulletin = file("b.ans", "|CL|15Doors|CR|PA");
  const struct {
    std::vector<std::string> args;
    bool terminal;
    std::string expected;
  } cases[] = {
      {{bulletin}, false, "Doors\n"},
      {{"--plain", bulletin}, false, "Doors\n"},
      {{bulletin}, true, "\x1b[2J\x1b[H\x1b[97mDoors\n\x1b[0m"},
      {{"--plain", bulletin}, true, "\x1b[2J\x1b[HDoors\n"},
      {{"--ans", bulletin}, true, "\x1b[2J\x1b[H\x1b[0;1;37;40mDoors\r\n\x1b[0m"},
      {{"--ans", bulletin}, false, "\x1b[2J\x1b[H\x1b[0;1;37;40mDoors\r\n\x1b[0m"},
  };
  for (const auto& c : cases) {
    const ViewResult r = view(c.args, c.terminal);
    EXPECT_EQ(r.status, TOOL_OK);
    EXPECT_EQ(r.out, c.expected) << c.args[0] << " terminal " << c.terminal;
    EXPECT_EQ(r.err, "");
  }
}

// A file that cannot be opened is reported and makes the status TOOL_PROBLEM, but the files before
// and after it are still shown, in order.
TEST_F(ViewTest, MissingFileIsReportedAndTheOthersStillShown) {
  const std::string a = file("a.ans", "one|CR|PA");
  const std::string b = file("b.ans", "two|CR|PA");
  const ViewResult r = view({a, missing(), b});
  EXPECT_EQ(r.status, TOOL_PROBLEM);
  EXPECT_EQ(r.out, "one\ntwo\n");
  EXPECT_EQ(r.err, "gatetally-view: open(" + missing() + "): No such file or directory\n");
}

// Offsets in "|15ok|CR|Tom|99|0": the bar before Tom is at 8, |99 at 12 and the cut-off |0 at 15.
// Such problems are reported, but the status stays TOOL_OK.
TEST_F(ViewTest, BadCodesAreNamedWithPathAndOffsetButDoNotFail) {
  const std::string path = file("bad.ans", "|15ok|CR|Tom|99|0");
  const ViewResult r = view({path});
  EXPECT_EQ(r.status, TOOL_OK);
  EXPECT_EQ(r.out, "ok\n|Tom|99|0\n");
  const std::string show = "gatetally-view: show(" + path + "): offset ";
  EXPECT_EQ(r.err, show + "8: vertical bar starts no code; shown as written\n" + show +
                       "12: unknown code |99; shown as written\n" + show +
                       "15: code cut off by the end of the file; shown as written\n");
}

// Each "|x" is a bare bar, so the file has five more problems than are listed: MAX_PROBLEMS_LISTED
// lines, then one line counting the rest.
TEST_F(ViewTest, ManyProblemsAreListedUpToALimit) {
  std::string bytes;
  for (int i = 0; i < MAX_PROBLEMS_LISTED + 5; ++i) bytes += "|x";
  const std::string path = file("bars.ans", bytes);
  const ViewResult r = view({path});
  EXPECT_EQ(r.status, TOOL_OK);
  std::size_t lines = 0;
  for (char c : r.err) lines += (c == '\n');
  EXPECT_EQ(lines, static_cast<std::size_t>(MAX_PROBLEMS_LISTED + 1));
  EXPECT_NE(r.err.find("gatetally-view: show(" + path + "): 5 more like these\n"),
            std::string::npos)
      << r.err;
}

TEST_F(ViewTest, BadCommandLinesShowUsageAndNothingElse) {
  const std::string a = file("a.ans", "one");
  const std::vector<std::string> bad[] = {
      {}, {"--colour", a}, {"--plain", "--ans", a}, {"--html", "--plain", a}, {"--ans", "--html", a},
      {"-x"}};
  for (const auto& args : bad) {
    const ViewResult r = view(args);
    EXPECT_EQ(r.status, TOOL_USAGE) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: gatetally-view"), std::string::npos) << r.err;
  }
  const ViewResult help = view({"--help"});
  EXPECT_EQ(help.status, TOOL_OK);
  EXPECT_EQ(help.out.rfind("usage: gatetally-view", 0), 0u) << help.out;
  // --version prints the version and succeeds even with a file given.
  const ViewResult version = view({"--version", a});
  EXPECT_EQ(version.status, TOOL_OK);
  EXPECT_EQ(version.out.rfind("gatetally-view 0.", 0), 0u) << version.out;
  // After "--", a name that starts with a dash is a file.
  const ViewResult dash = view({"--", "--plain"});
  // "--plain" after "--" is opened as a file, so the failure is TOOL_PROBLEM from open and not
  // TOOL_USAGE.
  EXPECT_EQ(dash.status, TOOL_PROBLEM);
  EXPECT_EQ(dash.err.rfind("gatetally-view: open(--plain): ", 0), 0u) << dash.err;
}

TEST_F(ViewTest, OnATerminalEachNewPageWaitsForEnter) {
  const std::string a = file("a.ans", "|CLone|CR|PA");
  const std::string b = file("b.ans", "|CLtwo|CR|PA");
  // On a terminal, the second file's clear follows a page already shown, so the prompt is printed
  // and the "\n" in the input answers it before two is shown.
  const ViewResult r = view({"--plain", a, b}, true, "\n");
  EXPECT_EQ(r.status, TOOL_OK);
  EXPECT_EQ(r.out, "\x1b[2J\x1b[Hone\n[Enter: next page]\n\x1b[2J\x1b[Htwo\n");
  // With nothing to read, it goes on at once.
  EXPECT_EQ(view({"--plain", a, b}, true, "").out, r.out);
  // Off a terminal it never waits.
  EXPECT_EQ(view({a, b}, false).out, "one\ntwo\n");
}

// Returns what lies between the first from and the next to after it, or a marker naming whichever
// was not found, so a failed comparison shows which part is missing.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return "<no " + from + ">";
  const std::size_t end = text.find(to, start + from.size());
  if (end == std::string::npos) return "<no " + to + ">";
  return text.substr(start + from.size(), end - start - from.size());
}

TEST_F(ViewTest, HtmlIsOnePageWithAGridForEachFile) {
  const std::string narrow =
      file("narrow.ans", "|CL|08\xC4\xC4\xC4|CR|15 Doors m\xA0s <usados> & \"m\xA0s\"|CR|12\xDB\xDB|08\xB0|CR|PA");
  // "|CR|14|17" takes 9 bytes and the 41 '=' end at offset 50, so |CR is at 50, |99 at 53 and |XY
  // at 56, the offsets expected in err; the 41 characters make this grid 80 columns wide.
  const std::string wide = file("wide.ans", "|CR|14|17" + std::string(41, '=') + "|CR|99|XY|CL|PA");
  const ViewResult r = view({"--html", narrow, wide});
  EXPECT_EQ(r.status, TOOL_OK);
  EXPECT_EQ(r.out.rfind("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u)
      << r.out;
  // The title is the first line with letters or digits, without its leading space and with its
  // markup characters escaped.
  EXPECT_EQ(between(r.out, "<title>", "</title>"),
            "Doors m\u00e1s &lt;usados&gt; &amp; &quot;m\u00e1s&quot;");
  EXPECT_NE(r.out.find(".c12{color:#FF5555}\n"), std::string::npos);
  EXPECT_NE(r.out.find(".c17{background:#0000AA}\n"), std::string::npos);
  // Self-contained: nothing runs and nothing is fetched from elsewhere.
  for (const char* outside : {"<script", "<link", "<img", "<iframe", "src=", "href=", "url(",
                              "@import", "http:", "https:", "//"}) {
    EXPECT_EQ(r.out.find(outside), std::string::npos) << outside;
  }
  // The line end after each <pre> is the markup's own: the second file's
  // first, empty line is kept.
  EXPECT_EQ(between(r.out, "<body>\n", "</body>\n"),
            "<pre class=\"screen c40\">\n"
            "<span class=\"c8\">\u2500\u2500\u2500\n"
            "</span><span class=\"c15\"> Doors m\u00e1s &lt;usados&gt; &amp; &quot;m\u00e1s&quot;\n"
            "</span><span class=\"c12\"><span class=\"k\">\u2588\u2588</span></span>"
            "<span class=\"c8\">\u2591\n"
            "</span></pre>\n"
            "<pre class=\"screen c80\">\n"
            "\n"
            "<span class=\"c14 c17\">" +
                std::string(41, '=') +
                "\n"
                "|99|XY</span>\n"
                "</pre>\n");
  // Sixteen bytes is exactly the length of "</body>\n</html>\n", so the page must end with them.
  EXPECT_EQ(r.out.substr(r.out.size() - 16), "</body>\n</html>\n");
  const std::string show = "gatetally-view: show(" + wide + "): offset ";
  EXPECT_EQ(r.err, show + "53: unknown code |99; shown as written\n" + show +
                       "56: unknown code |XY; shown as written\n");
}

TEST_F(ViewTest, HtmlLeavesOutFilesItCannotRead) {
  const std::string a = file("a.ans", "|15Top doors|CR");
  // The unreadable file is left out of the page, the other file still makes it, and the status is
  // TOOL_PROBLEM.
  const ViewResult some = view({"--html", missing(), a});
  EXPECT_EQ(some.status, TOOL_PROBLEM);
  EXPECT_EQ(between(some.out, "<title>", "</title>"), "Top doors");
  EXPECT_EQ(some.err, "gatetally-view: open(" + missing() + "): No such file or directory\n");
  // Without a single file to show, no page at all.
  const ViewResult none = view({"--html", missing()});
  EXPECT_EQ(none.status, TOOL_PROBLEM);
  EXPECT_EQ(none.out, "");
}

// A full disk must not pass for a bulletin shown or a page written.
TEST_F(ViewTest, OutputThatCannotBeWrittenIsAnError) {
  const char* const full = "/dev/full";
  std::FILE* probe = std::fopen(full, "wb");
  // The test is skipped where /dev/full cannot be opened for writing.
  if (probe == nullptr) GTEST_SKIP() << full << " is not on this system";
  std::fclose(probe);
  const std::string a = file("a.ans", "|CLone|CR|CLtwo|CR|PA");
  const struct {
    std::vector<std::string> args;
    bool terminal;
  } cases[] = {
      {{"--plain", a}, false}, {{a}, true},        {{"--plain", a}, true},
      {{"--ans", a}, false},   {{"--html", a}, false}, {{"--help"}, false},
  };
  for (const auto& c : cases) {
    // "\n" answers a page prompt, so a terminal case is not held at a pause.
    const ViewResult r = view(c.args, c.terminal, "\n", full);
    EXPECT_EQ(r.status, TOOL_PROBLEM) << c.args[0] << " terminal " << c.terminal;
    EXPECT_EQ(r.err, "gatetally-view: write(standard output): No space left on device\n")
        << c.args[0];
  }
}

}  // namespace
