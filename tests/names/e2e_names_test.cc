// gatetally-names as built, on a copy of the sample host with it and
// gatetally-check installed beside gatetally: names out and back in, every
// import it refuses, the host's own files it never writes over, the import
// among parallel runs, and doors taken out (the cases that keep the suite
// name of a sysop's first hour, where they began).
//
// The programs come from the environment, so the same cases run against
// the Windows build under Wine: GATETALLY_CHECK and GATETALLY_NAMES, next
// to GATETALLY_EXE and GATETALLY_RUNNER (see tests/support/host_tree.h).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/companion_hosts.h"
#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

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
  EXPECT_TRUE(give_tree_to_host_account(host.root()));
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

// --- Doors added by mistake, and taken out (a sysop's first hour)

const std::string MISTAKES = ZORK +
                             "/?,/?,,1,2026-03-01 10:00:00,2026-03-01 10:00:00\r\n"
                             "%DOOR%,%DOOR%,,2,2026-03-01 10:00:00,2026-03-02 10:00:00\r\n"
                             "Red,Red,,3,2026-03-01 10:00:00,2026-03-03 10:00:00\r\n"
                             "--help,--help,,1,2026-03-01 10:00:00,2026-03-01 10:00:00\r\n";

TEST(FirstHour, RemoveTakesOutExactlyTheDoorsNamedOrNothing) {
  struct Case {
    std::vector<std::string> ids;
    int status;
    std::string out;
    std::string err;  // a part of standard error
    std::vector<std::string> left;
  };
  const std::vector<std::string> all = {"zork", "/?", "%DOOR%", "Red", "--help"};
  const Case cases[] = {
      {{"/?", "%DOOR%"},
       0,
       "removed /? (1 launch)\nremoved %DOOR% (2 launches)\n2 doors removed; bulletins redrawn\n",
       "",
       {"zork", "Red", "--help"}},
      // Matched as gatetally matches: in any ASCII letter case, each door once.
      {{"RED", "red"},
       0,
       "removed Red (3 launches)\n1 door removed; bulletins redrawn\n",
       "",
       {"zork", "/?", "%DOOR%", "--help"}},
      {{"--", "--help"},
       0,
       "removed --help (1 launch)\n1 door removed; bulletins redrawn\n",
       "",
       {"zork", "/?", "%DOOR%", "Red"}},
      // One id that matches nothing refuses the whole command.
      {{"/?", "Red Dragon"}, 1, "", "id \"Red Dragon\" matches no door", all},
      {{}, 2, "", "usage: gatetally-names", all},
  };
  for (const Case& c : cases) {
    FirstHost h(MISTAKES);
    const std::string before = read_bytes(h.host.stats());
    std::vector<std::string> args = {"remove"};
    args.insert(args.end(), c.ids.begin(), c.ids.end());
    const RunResult r = h.run(h.names, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(c.err.empty() ? r.err.empty() : contains(r.err, c.err)) << r.err;
    EXPECT_EQ(ids_of(h.host.stats()), c.left);
    if (c.status != 0) {
      EXPECT_EQ(read_bytes(h.host.stats()), before);
    }
    // The bulletins show what the file holds now.
    EXPECT_EQ(contains(read_bytes(h.text / "gatetally.ans"), "%DOOR%"),
              std::find(c.left.begin(), c.left.end(), "%DOOR%") != c.left.end());
  }
}

TEST(FirstHour, RemoveMatchesALongIdCutAsGatetallyCutsIt) {
  const std::string id(95, 'd');
  FirstHost h(ZORK + id + ",Long,,4,,\r\n");
  const RunResult r = h.run(h.names, {"remove", id + "EXTRA"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ids_of(h.host.stats()), std::vector<std::string>{"zork"});
}

TEST(FirstHour, RemoveCountsTheLaunchesThatWait) {
  FirstHost h(MISTAKES);
  // The temporary file's name is taken: these launches wait.
  fs::create_directory(h.host.root() / "gatetally.csv.tmp");
  EXPECT_QUIET(h.host.run({"zork"}));
  EXPECT_QUIET(h.host.run({"%DOOR%"}));
  fs::remove(h.host.root() / "gatetally.csv.tmp");
  const RunResult r = h.run(h.names, {"remove", "%DOOR%"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed %DOOR% (3 launches)\n1 door removed; bulletins redrawn\n");
  EXPECT_EQ(launches_by_id(parse_stats(read_bytes(h.host.stats())))["zork"], 31);
  EXPECT_FALSE(fs::exists(h.host.pending()));
}


// Waits, a bounded while, for a hold to have the file (its mark in the
// pending folder); false when it never did.
bool hold_begun(const HostTree& host) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(host.pending() / "edit.mark")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A sysop edits gatetally.csv by hand while doors start, through
// gatetally-names hold: runs keep off the file until Enter, the launches
// made meanwhile wait without the lock's wait, and are counted into the
// file as edited. A hold that is killed holds nothing after it.
TEST(NamesHold, AHandEditWhileLaunchesRunLosesNothing) {
  FirstHost h("zork,Zork I,,30,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n");
  const fs::path input = h.host.root().parent_path() / "keys";
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  const pid_t hold = h.host.start_program(h.names, {"hold"}, input);
  ASSERT_TRUE(hold_begun(h.host));
  for (int i = 0; i < 4; ++i) EXPECT_QUIET(h.host.run({"zork"}));
  if (!testing_windows_build() && env_or("GATETALLY_RUNNER", "").empty() && !find_program("strace").empty()) {
    // The door does not wait for the lock the hold has: no blocking try.
    const fs::path trace = h.host.root().parent_path() / "trace";
    {
      const RunnerPrefix traced(find_program("strace") + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -e trace=flock -o " + trace.string());
      EXPECT_QUIET(h.host.run({"zork"}));
    }
    const std::string calls = read_bytes(trace);
    EXPECT_TRUE(contains(calls, "LOCK_EX|LOCK_NB")) << calls;
    EXPECT_FALSE(contains(calls, "LOCK_EX)")) << calls;
  } else {
    EXPECT_QUIET(h.host.run({"zork"}));
  }
  // The sysop's editor saves the file with a name changed.
  std::string file = read_bytes(h.host.stats());
  file.replace(file.find("Zork I"), 6, "Zork One");
  write_bytes(h.host.stats(), file);
  std::FILE* keys = std::fopen(input.c_str(), "w");
  ASSERT_NE(keys, nullptr);
  std::fputs("\n", keys);
  std::fclose(keys);
  EXPECT_EQ(HostTree::wait(hold), 0);
  const StatsFile held = parse_stats(read_bytes(h.host.stats()));
  ASSERT_TRUE(held.valid) << held.problem;
  EXPECT_EQ(held.rows.at(0).names, "zork,Zork One,");
  EXPECT_EQ(held.rows.at(0).launches, 35);
  EXPECT_FALSE(fs::exists(h.host.pending()));

  // Killed while it holds: the lock goes with it, and so does its mark.
  const pid_t killed = h.host.start_program(h.names, {"hold"}, input);
  ASSERT_TRUE(hold_begun(h.host));
  kill(killed, SIGKILL);
  HostTree::wait(killed);
  EXPECT_QUIET(h.host.run({"zork"}));
  EXPECT_QUIET(h.host.run({"/redraw"}));
  EXPECT_EQ(launches_by_id(parse_stats(read_bytes(h.host.stats())))["zork"], 36);
  EXPECT_FALSE(fs::exists(h.host.pending()));
}

}  // namespace
