// The gatetally-view command line: options, several files, messages and
// exit statuses, run in process with files for its three streams.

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

std::string read_stream(std::FILE* stream) {
  std::string text;
  std::rewind(stream);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

class ViewTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = temp_.file(name);
    write_bytes(path, bytes);
    return path;
  }
  std::string missing() const { return temp_.file("missing.ans"); }

  ViewResult view(std::vector<std::string> args, bool terminal = false,
                  const std::string& input = "") {
    args.insert(args.begin(), "gatetally-view");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    ViewResult result;
    result.status =
        run_viewer(static_cast<int>(argv.size()), argv.data(), terminal, in, out, err);
    result.out = read_stream(out);
    result.err = read_stream(err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return result;
  }

 private:
  ScopedTempDir temp_;
};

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
    EXPECT_EQ(r.status, VIEW_OK);
    EXPECT_EQ(r.out, c.expected) << c.args[0] << " terminal " << c.terminal;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ViewTest, MissingFileIsReportedAndTheOthersStillShown) {
  const std::string a = file("a.ans", "one|CR|PA");
  const std::string b = file("b.ans", "two|CR|PA");
  const ViewResult r = view({a, missing(), b});
  EXPECT_EQ(r.status, VIEW_UNREADABLE);
  EXPECT_EQ(r.out, "one\ntwo\n");
  EXPECT_EQ(r.err, "open(" + missing() + "): No such file or directory\n");
}

TEST_F(ViewTest, BadCodesAreNamedWithPathAndOffsetButDoNotFail) {
  const std::string path = file("bad.ans", "|15ok|CR|Tom|99|0");
  const ViewResult r = view({path});
  EXPECT_EQ(r.status, VIEW_OK);
  EXPECT_EQ(r.out, "ok\n|Tom|99|0\n");
  EXPECT_EQ(r.err, "show(" + path + "): offset 8: vertical bar starts no code; shown as written\n" +
                       "show(" + path + "): offset 12: unknown code |99; shown as written\n" +
                       "show(" + path + "): offset 15: code cut off by the end of the file; " +
                       "shown as written\n");
}

TEST_F(ViewTest, ManyProblemsAreListedUpToALimit) {
  std::string bytes;
  for (int i = 0; i < MAX_PROBLEMS_LISTED + 5; ++i) bytes += "|x";
  const std::string path = file("bars.ans", bytes);
  const ViewResult r = view({path});
  EXPECT_EQ(r.status, VIEW_OK);
  std::size_t lines = 0;
  for (char c : r.err) lines += (c == '\n');
  EXPECT_EQ(lines, static_cast<std::size_t>(MAX_PROBLEMS_LISTED + 1));
  EXPECT_NE(r.err.find("show(" + path + "): 5 more like these\n"), std::string::npos) << r.err;
}

TEST_F(ViewTest, BadCommandLinesShowUsageAndNothingElse) {
  const std::string a = file("a.ans", "one");
  const std::vector<std::string> bad[] = {{}, {"--colour", a}, {"--plain", "--ans", a}, {"-x"}};
  for (const auto& args : bad) {
    const ViewResult r = view(args);
    EXPECT_EQ(r.status, VIEW_USAGE) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: gatetally-view"), std::string::npos) << r.err;
  }
  const ViewResult help = view({"--help"});
  EXPECT_EQ(help.status, VIEW_OK);
  EXPECT_EQ(help.out.rfind("usage: gatetally-view", 0), 0u) << help.out;
  // After "--", a name that starts with a dash is a file.
  const ViewResult dash = view({"--", "--plain"});
  EXPECT_EQ(dash.status, VIEW_UNREADABLE);
  EXPECT_EQ(dash.err.rfind("open(--plain): ", 0), 0u) << dash.err;
}

TEST_F(ViewTest, OnATerminalEachNewPageWaitsForEnter) {
  const std::string a = file("a.ans", "|CLone|CR|PA");
  const std::string b = file("b.ans", "|CLtwo|CR|PA");
  const ViewResult r = view({"--plain", a, b}, true, "\n");
  EXPECT_EQ(r.status, VIEW_OK);
  EXPECT_EQ(r.out, "\x1b[2J\x1b[Hone\n[Enter: next page]\n\x1b[2J\x1b[Htwo\n");
  // With nothing to read, it goes on at once.
  EXPECT_EQ(view({"--plain", a, b}, true, "").out, r.out);
  // Off a terminal it never waits.
  EXPECT_EQ(view({a, b}, false).out, "one\ntwo\n");
}

}  // namespace
