// gatetally-check and gatetally-names as built, on a copy of the sample host
// with both installed beside gatetally: the damaged files made by real
// spreadsheets, names out and back in, and the import among parallel runs.
//
// The programs come from the environment, so the same cases run against
// the Windows build under Wine: GATETALLY_CHECK and GATETALLY_NAMES, next
// to GATETALLY_EXE and GATETALLY_RUNNER (see tests/support/host_tree.h).
// GATETALLY_UPDATE_GOLDEN=1 rewrites the expected reports in
// fixtures/expected/ instead of comparing with them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path FIXTURES = GATETALLY_FIXTURES_DIR;

// The sample host with gatetally, gatetally-check and gatetally-names in bin/.
struct SampleHost {
  HostTree host;
  fs::path check;
  fs::path names;

  SampleHost() {
    fs::copy(fs::path(GATETALLY_SOURCE_DIR) / "examples" / "host", host.root(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    check = host.install_beside(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
    names = host.install_beside(env_or("GATETALLY_NAMES", GATETALLY_NAMES_DEFAULT));
  }
  RunResult run_check(const std::vector<std::string>& args) const {
    RunResult r = host.run_program(check, args);
    r.out = plain(r.out);
    r.err = plain(r.err);
    return r;
  }
  RunResult run_names(const std::vector<std::string>& args) const {
    RunResult r = host.run_program(names, args);
    r.out = plain(r.out);
    r.err = plain(r.err);
    return r;
  }
};

TEST(CheckProgram, TheSampleHostHasNothingWrong) {
  SampleHost s;
  const RunResult r = s.run_check({});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* part :
       {"(the parent of this program's folder)\n", "theme default: English bulletins into ",
        "theme spanish: Spanish bulletins into ", ", 13 doors\n"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n---\n" << r.out;
  }
  EXPECT_EQ(r.out.substr(r.out.size() - 18), "no problems found\n");
}

TEST(CheckProgram, SaysWhichThemesGetBulletinsAndWhatIsLeftOver) {
  SampleHost s;
  const fs::path themes = s.host.root() / "themes";
  fs::create_directories(themes / "Es-MX" / "text");
  fs::create_directories(themes / "bare");
  fs::create_directories(themes / ".old" / "text");
  write_bytes(themes / "notes.txt", "");
  write_bytes(s.host.root() / "gatetally.csv.tmp", "");
  write_bytes(s.host.root() / "gatetally.csv.4242.tmp", "");
  write_bytes(s.host.root() / "gatetally.lck", "");
  std::vector<std::string> expected = {
      "theme .old: skipped: its name begins with a full stop\n",
      "theme Es-MX: Spanish bulletins into ",
      "theme bare: skipped: no text folder in it\n",
      "theme notes.txt: skipped: a file, not a folder\n",
      "gatetally.csv.4242.tmp: left by a run that waited out the lock",
      "gatetally.csv.tmp: left by a save that could not replace gatetally.csv",
      "gatetally.lck: left by a run that was killed; it never blocks later runs",
      "2 problems found\n"};
  // Only a POSIX file system lets a folder name hold a backslash.
  if (!testing_windows_build()) {
    fs::create_directories(themes / "a\\b" / "text");
    expected.back() = "3 problems found\n";
    expected.push_back("theme a\\b: skipped: its name holds a backslash");
  }
  const RunResult r = s.run_check({});
  EXPECT_EQ(r.status, 1);
  for (const std::string& part : expected) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n---\n" << r.out;
  }
}

TEST(CheckProgram, AHostWithoutThemesOrAStatisticsFileIsNamed) {
  HostTree host;
  const fs::path check = host.install_beside(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
  const RunResult r = host.run_program(check, {});
  EXPECT_EQ(r.status, 1);
  const std::string out = plain(r.out);
  for (const char* part :
       {"themes: there is no themes folder in the root", "this does not look like a host's root",
        "gatetally.csv, none yet: the first counted launch makes it\n", "2 problems found\n"}) {
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n---\n" << out;
  }
}

TEST(CheckProgram, EveryDamagedFixtureGetsItsReport) {
  const bool refresh = env_or("GATETALLY_UPDATE_GOLDEN", "") == std::string("1");
  int fixtures = 0;
  for (const auto& entry : fs::directory_iterator(FIXTURES)) {
    const fs::path file = entry.path();
    if (file.extension() != ".csv" || file.filename() == "source.csv") continue;
    ++fixtures;
    SampleHost s;
    fs::copy_file(file, s.host.stats(), fs::copy_options::overwrite_existing);
    fs::copy_file(FIXTURES / "source.csv", s.host.root() / "backup.csv");
    const RunResult r = s.run_check({"--against", "backup.csv"});
    // The lines about this installation name its temporary paths; the
    // rest is the report on the file.
    std::istringstream in(r.out);
    std::string report;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("gatetally-check ", 0) == 0 || line.rfind("root: ", 0) == 0 ||
          line.rfind("account: ", 0) == 0 || line.rfind("network: ", 0) == 0 ||
          line.rfind("theme ", 0) == 0 ||
          line.rfind("paths: ", 0) == 0 || line.rfind("statistics file: ", 0) == 0) {
        continue;
      }
      report += line + "\n";
    }
    const fs::path expected = FIXTURES / "expected" / (file.stem().string() + ".txt");
    if (refresh) write_bytes(expected, report);
    EXPECT_EQ(report, read_bytes(expected)) << file.filename();
    const bool sound = report == "no problems found\n";
    EXPECT_EQ(r.status, sound ? 0 : 1) << file.filename();
    EXPECT_EQ(r.err, "") << file.filename();
  }
  EXPECT_GE(fixtures, 10);
}

TEST(CheckProgram, ACommandLineItCannotWorkWithIsStatusTwo) {
  SampleHost s;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--frobnicate"}, "gatetally-check: unknown option --frobnicate\nusage: "},
      {{"extra"}, "gatetally-check: no operands are taken\nusage: "},
      {{"--root"}, "gatetally-check: --root needs a value\nusage: "},
      {{"--root", (s.host.root() / "nowhere").string()}, "gatetally-check: root "},
      {{"--against", "missing.csv"}, "gatetally-check: open(missing.csv): No such file"},
  };
  for (const auto& c : cases) {
    const RunResult r = s.run_check(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A backup whose content cannot be known is a problem of its own, never an
// empty table that every door is "new since".
TEST(CheckProgram, ABackupItCannotReadIsAProblem) {
  SampleHost s;
  const std::string utf16 = std::string("\xFF\xFEi\0d\0,\0n\0a\0m\0e\0\r\0\n\0", 18);
  write_bytes(s.host.root() / "utf16.csv", utf16);
  fs::create_directories(s.host.root() / "folder.csv");
  fs::copy_file(s.host.stats(), s.host.root() / "same.csv");
  const struct {
    std::string backup;
    int status;
    std::string message;
  } cases[] = {
      {"utf16.csv", 1,
       "against utf16.csv: this backup cannot be read as a statistics file (it is saved as "
       "UTF-16, is not a regular file, or cannot be read), so nothing was compared."},
      {"folder.csv", 1, "against folder.csv: this backup cannot be read as a statistics file"},
      {"same.csv", 0, "no problems found\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = s.run_check({"--against", c.backup});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("new since the backup"), std::string::npos) << r.out;
  }
}

TEST(CheckProgram, AReportThatCannotBeWrittenIsAFailure) {
  SampleHost s;
  std::string command = env_or("GATETALLY_RUNNER", "");
  command +=
      " '" + s.check.string() + "' > /dev/full 2> '" + (s.host.root() / "err.txt").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Under Wine, its own messages may come first.
  const std::string err = plain(read_bytes(s.host.root() / "err.txt"));
  EXPECT_NE(err.find("gatetally-check: write(standard output): "), std::string::npos) << err;
}

TEST(NamesProgram, ExportEditImportChangesNamesOnlyAndRedraws) {
  SampleHost s;
  const std::string before = read_bytes(s.host.stats());
  RunResult r = s.run_names({"export", "names.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "13 doors written to names.csv\n");
  std::string names = read_bytes(s.host.root() / "names.csv");
  ASSERT_EQ(
      names.rfind(
          "\xEF\xBB\xBFid,name,name_es\r\nDRAGON,Red Dragon Inn,Posada del Drag\xC3\xB3n Rojo\r\n",
          0),
      0u);
  // The sysop renames one door in UTF-8.
  const std::string from = "MAZE,Maze Runner,Laberinto";
  names.replace(names.find(from), from.size(), "MAZE,Maze Runner,Laberinto m\xC3\xA1gico");
  write_bytes(s.host.root() / "names.csv", names);
  r = s.run_names({"import", "names.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 name changed; bulletins redrawn\n");
  std::string expected = before;
  const std::string row = "MAZE,Maze Runner,Laberinto,";
  expected.replace(expected.find(row), row.size(), "MAZE,Maze Runner,Laberinto m\xA0gico,");
  EXPECT_EQ(read_bytes(s.host.stats()), expected);
  EXPECT_TRUE(fs::exists(s.host.root() / "themes" / "spanish" / "text" / "gatetally.c40.ans"));
  EXPECT_EQ(s.host.root_files(), (std::vector<std::string>{"gatetally.csv", "names.csv"}));
}

TEST(NamesProgram, ImportRefusesAndChangesNothingOnAnyProblem) {
  SampleHost s;
  const std::string before = read_bytes(s.host.stats());
  write_bytes(s.host.root() / "names.csv",
              "id,name,name_es\r\nDRAGON,Red Dragon Inn,Posada\r\nZORK,Zork,\r\n"
              "POKER,Video Poker \xE2\x82\xAC,\r\n");
  const RunResult r = s.run_names({"import", "names.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "gatetally-names: names.csv line 4: name \"Video Poker \xE2\x82\xAC\" holds U+20AC, "
            "which code page 437 has no character for\n"
            "gatetally-names: nothing changed: 1 problem in names.csv\n");
  write_bytes(s.host.root() / "names.csv", "id,name,name_es\r\nZORK,Zork,\r\n");
  const RunResult unknown = s.run_names({"import", "names.csv"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("names.csv line 2: id \"ZORK\" matches no door"), std::string::npos)
      << unknown.err;
  EXPECT_EQ(read_bytes(s.host.stats()), before);
  EXPECT_EQ(s.run_names({"rename", "names.csv"}).status, 2);
  EXPECT_EQ(s.run_names({"import"}).status, 2);
}

// A statistics file gatetally cannot read (here saved as UTF-16) is left
// alone: names saved over it would take every count with them.
TEST(NamesProgram, AStatisticsFileOfUnknownContentIsNeverSavedOver) {
  SampleHost s;
  const std::string utf16 = "\xFF\xFEi\0d\0,\0n\0a\0m\0e\0\r\0\n\0";
  write_bytes(s.host.stats(), utf16);
  write_bytes(s.host.root() / "names.csv", "id,name,name_es\r\n");
  for (const char* verb : {"export", "import"}) {
    const RunResult r = s.run_names({verb, "names.csv"});
    EXPECT_EQ(r.status, 1) << verb;
    EXPECT_NE(r.err.find("cannot be read, or is not a regular file; nothing changed"),
              std::string::npos)
        << verb << ": " << r.err;
  }
  EXPECT_EQ(read_bytes(s.host.stats()), utf16);
  EXPECT_EQ(read_bytes(s.host.root() / "names.csv"), "id,name,name_es\r\n");
  EXPECT_EQ(s.run_check({}).status, 1);
}

// The export never writes over a file of the host's own, however it is
// named; it goes to a file of its own first, so a failed one leaves none.
TEST(NamesProgram, ExportRefusesTheHostsOwnFilesByIdentity) {
  SampleHost s;
  ASSERT_EQ(s.host.run({"/redraw"}).status, 0);
  const fs::path root = s.host.root();
  fs::create_directories(root / "gatetally.pending");
  write_bytes(root / "gatetally.pending" / "launch1", "x");
  write_bytes(root / "gatetally.lck", "");
  write_bytes(root / "gatetally.csv.tmp", "tmp");
  fs::create_directories(root / "elsewhere");
  fs::create_hard_link(s.host.stats(), root / "elsewhere" / "hard.csv");
  fs::create_symlink(root / "themes" / "default" / "text" / "gatetally.c40.ans",
                     root / "elsewhere" / "bulletin.csv");
  const struct {
    std::string target;
    std::string own;
  } cases[] = {
      {"gatetally.csv", "gatetally.csv"},
      {"./gatetally.csv", "gatetally.csv"},
      {"elsewhere/hard.csv", "gatetally.csv"},
      {"elsewhere/bulletin.csv", "gatetally.c40.ans"},
      {"themes/spanish/text/gatetally.ans", "gatetally.ans"},
      {"gatetally.lck", "gatetally.lck"},
      {"gatetally.csv.tmp", "gatetally.csv.tmp"},
      {"gatetally.pending/launch1", "gatetally.pending"},
      {"gatetally.pending/new.csv", "gatetally.pending"},
      {testing_windows_build() ? "GATETALLY.CSV" : "./themes/../gatetally.csv", "gatetally.csv"},
  };
  std::map<fs::path, std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) before[entry.path()] = read_bytes(entry.path());
  }
  for (const auto& c : cases) {
    const RunResult r = s.run_names({"export", c.target});
    EXPECT_EQ(r.status, 1) << c.target;
    EXPECT_EQ(r.out, "") << c.target;
    EXPECT_NE(r.err.find("gatetally-names: " + c.target + " is the host's own "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.own + "; nothing written"), std::string::npos) << r.err;
  }
  std::map<fs::path, std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) after[entry.path()] = read_bytes(entry.path());
  }
  EXPECT_TRUE(after == before);

  // Over a file of the sysop's own it goes whole; where it cannot take the
  // file's place (a folder), it leaves nothing behind.
  write_bytes(root / "names.csv", std::string(100000, 'x'));
  RunResult r = s.run_names({"export", "names.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(root / "names.csv").rfind("\xEF\xBB\xBFid,name,name_es\r\n", 0), 0u);
  EXPECT_LT(read_bytes(root / "names.csv").size(), 1000u);
  fs::create_directories(root / "folder.csv");
  r = s.run_names({"export", "folder.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(root / "folder.csv"));
  EXPECT_EQ(s.host.root_files(), (std::vector<std::string>{"gatetally.csv", "gatetally.csv.tmp",
                                                           "gatetally.lck", "names.csv"}));
}

// Names reach callers' screens byte for byte: import takes no display code
// or control byte into a name, and check points out those already there.
// Control bytes are shown as the viewer shows them, never raw.
TEST(NamesProgram, ImportRefusesDisplayCodesAndControlBytesInNames) {
  SampleHost s;
  const std::string before = read_bytes(s.host.stats());
  const struct {
    std::string row;
    std::string message;
  } cases[] = {
      {"DRAGON,|04Red|CL|PA,", "name \"|04Red|CL|PA\" holds the colour code |04, which the host"},
      {"DRAGON,Red,|PAusa", "name_es \"|PAusa\" holds the display code |PA, which the host"},
      {"DRAGON,Red\x1B[2J,", "name \"Red\xE2\x86\x90[2J\" holds the control character 0x1B (ESC)"},
      {"DRAGON,Bell\x07,", "name \"Bell\xE2\x80\xA2\" holds the control character 0x07 (BEL)"},
      {"DRAGON,Stop\x1A"
       "Here,",
       "name \"Stop\xE2\x86\x92Here\" holds the control character 0x1A (SUB)"},
      {"DRAGON,Smile \xE2\x98\xBA,",
       "name \"Smile \xE2\x98\xBA\" holds the control character 0x01"},
  };
  for (const auto& c : cases) {
    write_bytes(s.host.root() / "names.csv", "id,name,name_es\r\n" + c.row + "\r\n");
    const RunResult r = s.run_names({"import", "names.csv"});
    EXPECT_EQ(r.status, 1) << c.row;
    EXPECT_NE(r.err.find("gatetally-names: names.csv line 2: " + c.message), std::string::npos)
        << r.err;
    EXPECT_EQ(read_bytes(s.host.stats()), before);
  }
}

TEST(CheckProgram, NamesWithDisplayCodesOrControlBytesAreNamed) {
  const struct {
    std::string name;
    int status;
    std::string message;
  } cases[] = {
      {"|04Red Dragon", 0,
       "gatetally.csv line 2: name \"|04Red Dragon\" holds the colour code |04: "
       "shown in that colour, but"},
      {"Red|CL Dragon", 1,
       "gatetally.csv line 2: name \"Red|CL Dragon\" holds the display code |CL"},
      {"Red\x1B[5mDragon", 1, "name \"Red\xE2\x86\x90[5mDragon\" holds the control character 0x1B"},
      {"Red\x1A"
       "Dragon",
       1, "holds the control character 0x1A (SUB): the host carries it out"},
  };
  for (const auto& c : cases) {
    SampleHost s;
    std::string stats = read_bytes(s.host.stats());
    stats.replace(stats.find("Red Dragon Inn"), 14, c.name);
    write_bytes(s.host.stats(), stats);
    const RunResult r = s.run_check({});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
  }
}

// However many rows are wrong, the list of problems stays short and says
// how many more there are (the time and memory of big files are measured
// in bench/companions_bench.cc).
TEST(NamesProgram, ALongListOfProblemsIsCappedAndCounted) {
  SampleHost s;
  std::string names = "id,name,name_es\r\n";
  for (int i = 0; i < 1500; ++i) names += "NOPE" + std::to_string(i) + ",x,\r\n";
  write_bytes(s.host.root() / "names.csv", names);
  const RunResult r = s.run_names({"import", "names.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 22) << r.err;
  EXPECT_NE(r.err.find("names.csv line 21: id \"NOPE19\" matches no door\n"
                       "gatetally-names: ... and 1480 more problems\n"
                       "gatetally-names: nothing changed: 1500 problems in names.csv\n"),
            std::string::npos)
      << r.err;
}

// gatetally keeps a name with a CR in it; its export imports back unchanged
// (a value equal to the present one is no change), and check names it.
TEST(NamesProgram, AnUnchangedExportImportsBackWhateverItsNamesHold) {
  SampleHost s;
  std::string stats = read_bytes(s.host.stats());
  stats.replace(stats.find("Red Dragon Inn"), 14, "\"Red\rDragon |04Inn\x1B\"");
  write_bytes(s.host.stats(), stats);
  ASSERT_EQ(s.host.run({"DRAGON"}).status, 0);
  ASSERT_NE(read_bytes(s.host.stats()).find("DRAGON,\"Red\rDragon |04Inn\x1B\","),
            std::string::npos);
  const std::string before = read_bytes(s.host.stats());
  ASSERT_EQ(s.run_names({"export", "names.csv"}).status, 0);
  const RunResult r = s.run_names({"import", "names.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 names changed; bulletins redrawn\n");
  EXPECT_EQ(read_bytes(s.host.stats()), before);
}

TEST(CheckProgram, ALineBreakInANameIsNamed) {
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"\"Red\rDragon\"",
       "gatetally.csv line 2: name \"Red\xE2\x99\xAA"
       "Dragon\" holds a line "
       "break (CR): the bulletins break the row there."},
      {"\"Red\nDragon\"",
       "gatetally.csv line 2: a double quote opened on this line is not "
       "closed before its end: the field holds a line break (LF)"},
  };
  for (const auto& c : cases) {
    SampleHost s;
    std::string stats = read_bytes(s.host.stats());
    stats.replace(stats.find("Red Dragon Inn"), 14, c.name);
    write_bytes(s.host.stats(), stats);
    const RunResult r = s.run_check({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// What the programs say is what happened: no bulletins redrawn that were
// not, work done even when its report could not be written, a names file's
// bytes shown whole, the form of a file named.
TEST(NamesProgram, SaysWhatHappened) {
  SampleHost s;
  const fs::path root = s.host.root();
  const struct {
    std::string names;
    bool unwritable_bulletins;
    bool full_output;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"id,name,name_es\r\nDRAGON,Dragon Inn,Posada del Drag\xC3\xB3n Rojo\r\n", true, false, 1,
       "1 name changed; 6 of 6 bulletin files could not be written: gatetally-check tells why\n",
       ""},
      {"id,name,name_es\r\nDRAGON,Red Dragon Inn,\r\n", false, true, 1, "",
       "gatetally-names: write(standard output): No space left on device; the import was done "
       "all the same\n"},
      {std::string("id,name,name_es\r\nDRAGON,Bad\0Name,\r\n", 35), false, false, 1, "",
       "gatetally-names: names.csv line 2: name \"Bad Name\" holds U+0000, which code page 437 "
       "has no character for\n"},
      {std::string("\xFF\xFEi\0d\0,\0n\0a\0m\0e\0", 14), false, false, 1, "",
       "gatetally-names: names.csv line 1: the file is saved as UTF-16 (\"Unicode\"); save it "
       "as UTF-8"},
  };
  for (const auto& c : cases) {
    write_bytes(root / "names.csv", c.names);
    for (const char* theme : {"default", "spanish"}) {
      for (const char* bulletin : BULLETIN_NAMES) {
        const fs::path at = root / "themes" / theme / "text" / bulletin;
        fs::remove_all(at);
        if (c.unwritable_bulletins) fs::create_directories(at);
      }
    }
    RunResult r;
    if (c.full_output) {
      std::string command = env_or("GATETALLY_RUNNER", "") + " '" + s.names.string() +
                            "' import '" + (root / "names.csv").string() + "' > /dev/full 2> '" +
                            (root / "err.txt").string() + "'";
      const int status = std::system(command.c_str());
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      r.err = plain(read_bytes(root / "err.txt"));
      fs::remove(root / "err.txt");
    } else {
      r = s.run_names({"import", "names.csv"});
    }
    EXPECT_EQ(r.status, c.status) << c.names;
    EXPECT_EQ(r.out, c.out) << c.names;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST(CheckProgram, CountsAreWordedRight) {
  SampleHost s;
  write_bytes(s.host.root() / "backup.csv", read_bytes(s.host.stats()));
  ASSERT_EQ(s.host.run({"NEWDOOR"}).status, 0);
  const RunResult r = s.run_check({"--against", "backup.csv"});
  EXPECT_NE(r.out.find("against backup.csv: id \"NEWDOOR\" is new since the backup (1 launch)\n"),
            std::string::npos)
      << r.out;
}

// A folder at the lock path: a run removes an empty one and takes the lock
// as usual; one with something in it stays, and check says so with the fix.
TEST(CheckProgram, AFolderAtTheLockPathIsRemovedOrNamed) {
  const struct {
    bool with_file;
    int status;
    std::string message;
  } cases[] = {
      {false, 0, "gatetally.lck: an empty folder, not the lock file; the next run removes it\n"},
      {true, 1,
       "gatetally.lck: a folder with something in it, where the lock file belongs: "
       "every run waits 3 seconds for the lock, then counts without it, and "
       "gatetally-names import refuses. Fix: remove the folder "},
  };
  for (const auto& c : cases) {
    SampleHost s;
    fs::create_directories(s.host.lock());
    if (c.with_file) write_bytes(s.host.lock() / "x", "");
    const RunResult r = s.run_check({});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.with_file) continue;
    const std::string before = read_bytes(s.host.stats());
    EXPECT_EQ(s.host.run({"DRAGON"}).status, 0);
    EXPECT_FALSE(fs::exists(s.host.lock()));
    EXPECT_TRUE(
        is_one_launch_more(parse_stats(before), parse_stats(read_bytes(s.host.stats())), "DRAGON"));
  }
}

// A backslash in --root: on Linux it is no separator, and the root is
// refused rather than taken for another folder; on Windows a lone one is
// the current drive's root, never a network path.
TEST(CheckProgram, ARootWithBackslashesMeansWhatItSays) {
  SampleHost s;
  fs::create_directories(s.host.root() / "host" / "x");
  const struct {
    bool windows;
    std::string root;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {false, "host\\x", 2, "",
       "gatetally-check: root host\\x holds a backslash, which gatetally reads as a folder "
       "separator: name the root with slashes\n"},
      {true, "\\", 1, ":\\gatetally.csv", ""},
  };
  for (const auto& c : cases) {
    if (c.windows != testing_windows_build()) continue;
    for (const fs::path& program : {s.check, s.names}) {
      const bool check = program == s.check;
      const RunResult r = check ? s.run_check({"--root", c.root})
                                : s.run_names({"export", "--root", c.root, "n.csv"});
      if (check) {
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\\\\gatetally.csv"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
      } else if (!c.windows) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "gatetally-names" + c.err.substr(15));
      }
    }
  }
}

// File names and a host root outside the system's ANSI code page (on
// Windows): the companions take them from the command line whole, open
// them, and show them in UTF-8; gatetally counts in such a root.
TEST(NamesProgram, AnyNameTheSysopCanTypeWorks) {
  ScopedTempDir dir;
  const std::string root_name = "h\xC3\xB4st\xE5\x90\x8D";  // hôst名
  HostTree host(dir.path() / root_name, "bin");
  fs::copy(fs::path(GATETALLY_SOURCE_DIR) / "examples" / "host", host.root(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const fs::path check = host.install_beside(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
  const fs::path names = host.install_beside(env_or("GATETALLY_NAMES", GATETALLY_NAMES_DEFAULT));
  const std::string before = read_bytes(host.stats());
  ASSERT_EQ(host.run({"DRAGON"}).status, 0);
  EXPECT_TRUE(
      is_one_launch_more(parse_stats(before), parse_stats(read_bytes(host.stats())), "DRAGON"));
  for (const std::string file : {"\xC5\x9Dtats.csv", "\xE5\x90\x8D\xE5\x89\x8D.csv"}) {
    RunResult r = host.run_program(names, {"export", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plain(r.out), "13 doors written to " + file + "\n");
    EXPECT_EQ(read_bytes(host.root() / file).rfind("\xEF\xBB\xBFid,name,name_es\r\n", 0), 0u);
    r = host.run_program(names, {"import", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plain(r.out), "0 names changed; bulletins redrawn\n");
    r = host.run_program(check, {"--against", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(root_name + " (the parent of this program's folder)"), std::string::npos)
        << r.out;
  }
  EXPECT_EQ(host.root_files(), (std::vector<std::string>{"gatetally.csv", "\xC5\x9Dtats.csv",
                                                         "\xE5\x90\x8D\xE5\x89\x8D.csv"}));
}

// Runs that race the lock's wait, alone on the machine (see CMakeLists).
TEST(EditingLock, ImportRefusesWhileTheLockIsHeldThroughItsWait) {
  SampleHost s;
  const std::string before = read_bytes(s.host.stats());
  write_bytes(s.host.root() / "names.csv", "id,name,name_es\r\nDRAGON,Dragon,\r\n");
  const pid_t holder = s.host.hold_lock(60000);
  const RunResult r = s.run_names({"import", "names.csv"});
  s.host.release_lock();
  HostTree::wait(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("stayed locked through the whole wait"), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(s.host.stats()), before);
}

// A temporary file while a run holds the lock is that run saving: told,
// not counted as a problem (a cron job's "gatetally-check || mail" stays
// quiet on a busy host). Without the lock it is a leftover.
TEST(EditingLock, CheckTellsASaveInProgressFromALeftover) {
  SampleHost s;
  write_bytes(s.host.root() / "gatetally.csv.tmp", "");
  const pid_t holder = s.host.hold_lock(60000);
  const RunResult held = s.run_check({});
  s.host.release_lock();
  HostTree::wait(holder);
  EXPECT_EQ(held.status, 0) << held.out;
  EXPECT_NE(held.out.find("gatetally.csv.tmp: a run holds the lock and is saving gatetally.csv "
                          "this moment; nothing to do\n"),
            std::string::npos)
      << held.out;
  const RunResult left = s.run_check({});
  EXPECT_EQ(left.status, 1);
  EXPECT_NE(left.out.find("gatetally.csv.tmp: left by a save"), std::string::npos) << left.out;
}

TEST(EditingLock, ImportBesideTwentyFourLaunchesLosesNone) {
  SampleHost s;
  write_bytes(s.host.root() / "names.csv",
              "id,name,name_es\r\nDRAGON,The Red Dragon,El Drag\xC3\xB3n Rojo\r\n");
  auto counts = launches_by_id(parse_stats(read_bytes(s.host.stats())));
  std::vector<std::vector<std::string>> launches;
  for (int i = 0; i < 24; ++i) {
    launches.push_back({i % 2 == 0 ? "DRAGON" : "TRADERS"});
    counts[i % 2 == 0 ? "dragon" : "traders"] += 1;
  }
  const pid_t import = s.host.start_program(s.names, {"import", "names.csv"});
  const std::vector<TimedRun> runs = s.host.run_together(launches);
  const int import_status = HostTree::wait(import);
  for (const TimedRun& run : runs) EXPECT_EQ(run.status, 0);

  // A launch that waited out the lock is pending: the next run counts it.
  EXPECT_QUIET(s.host.run({"/redraw"}));
  const StatsFile after = parse_stats(read_bytes(s.host.stats()));
  ASSERT_TRUE(after.valid) << after.problem;
  for (const auto& [id, launches_now] : launches_by_id(after)) EXPECT_EQ(launches_now, counts[id]) << id;
  // The import had its turn, or refused after the whole wait on a machine
  // too busy for it; the file must show which.
  const int may_have_waited = runs_that_may_have_waited_out(runs);
  const bool renamed = after.rows[0].names == "DRAGON,The Red Dragon,El Drag\xA2n Rojo";
  if (may_have_waited == 0) {
    EXPECT_EQ(import_status, renamed ? 0 : 1);
  }
  if (import_status != 0) {
    EXPECT_FALSE(renamed);
  }
  EXPECT_EQ(s.host.root_files(), (std::vector<std::string>{"gatetally.csv", "names.csv"}));
}

}  // namespace
