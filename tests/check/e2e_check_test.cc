// gatetally-check as built, on a copy of the sample host with it and
// gatetally-names installed beside gatetally: the damaged files made by real
// spreadsheets, what it says of a host, its backups and the names in its
// file, and a save in progress told from a leftover. gatetally-names' cases
// are in tests/names/e2e_names_test.cc.
//
// The programs come from the environment, so the same cases run against
// the Windows build under Wine: GATETALLY_CHECK and GATETALLY_NAMES, next
// to GATETALLY_EXE and GATETALLY_RUNNER (see tests/support/host_tree.h).
// GATETALLY_UPDATE_GOLDEN=1 rewrites the expected reports in
// fixtures/expected/ instead of comparing with them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/companion_hosts.h"
#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"

namespace {

namespace fs = std::filesystem;

const fs::path FIXTURES = GATETALLY_FIXTURES_DIR;

// The sample host as a sysop installs it: its tree the host's account's.
struct InstalledSampleHost : SampleHost {
  InstalledSampleHost() { EXPECT_TRUE(give_tree_to_host_account(host.root())); }
};

TEST(CheckProgram, TheSampleHostHasNothingWrong) {
  InstalledSampleHost s;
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
  EXPECT_TRUE(give_tree_to_host_account(s.host.root()));
  const RunResult r = s.run_check({});
  EXPECT_EQ(r.status, 1);
  for (const std::string& part : expected) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n---\n" << r.out;
  }
}

TEST(CheckProgram, AHostWithoutThemesOrAStatisticsFileIsNamed) {
  HostTree host;
  const fs::path check = host.install_beside(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
  EXPECT_TRUE(give_tree_to_host_account(host.root()));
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
    InstalledSampleHost s;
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
          line.rfind("programs: ", 0) == 0 || line.rfind("theme ", 0) == 0 ||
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
  InstalledSampleHost s;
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
  InstalledSampleHost s;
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
  InstalledSampleHost s;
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

// Names reach callers' screens byte for byte: check points out display
// codes and control bytes already in the file (gatetally-names import
// refuses to take them in). Control bytes are shown as the viewer shows
// them, never raw.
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
    InstalledSampleHost s;
    std::string stats = read_bytes(s.host.stats());
    stats.replace(stats.find("Red Dragon Inn"), 14, c.name);
    write_bytes(s.host.stats(), stats);
    const RunResult r = s.run_check({});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
  }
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
    InstalledSampleHost s;
    std::string stats = read_bytes(s.host.stats());
    stats.replace(stats.find("Red Dragon Inn"), 14, c.name);
    write_bytes(s.host.stats(), stats);
    const RunResult r = s.run_check({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

TEST(CheckProgram, CountsAreWordedRight) {
  InstalledSampleHost s;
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
       "every launch waits 3 seconds for the lock in vain and is kept in gatetally.pending, "
       "counted only once the folder is gone, and gatetally-names import refuses. Fix: "
       "remove the folder "},
  };
  for (const auto& c : cases) {
    InstalledSampleHost s;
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
  InstalledSampleHost s;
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

// A temporary file while a run holds the lock is that run saving: told,
// not counted as a problem (a cron job's "gatetally-check || mail" stays
// quiet on a busy host). Without the lock it is a leftover.
TEST(EditingLock, CheckTellsASaveInProgressFromALeftover) {
  InstalledSampleHost s;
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

}  // namespace
