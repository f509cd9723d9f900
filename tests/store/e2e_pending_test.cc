// End-to-end: a launch that cannot go into the statistics file when it is
// made waits, and is counted exactly once by the first run after the cause
// is gone. One table of situations; after each, one property.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/fold.h"
#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

const std::string TABLE = STATS_HEADER_LINE +
                          "zork,Zork I,Zork uno,30,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n"
                          "hack,\"Hack, the game\",,10,2026-01-05 09:00:00,2026-01-06 09:00:00\r\n";

std::int64_t launches_of(const HostTree& host, const std::string& id) {
  return launches_by_id(parse_stats(read_bytes(host.stats())))[fold_id(id)];
}

std::vector<std::string> bulletins_of(const HostTree& host) {
  std::vector<std::string> texts;
  for (const char* name : BULLETIN_NAMES) {
    texts.push_back(read_bytes(host.root() / "themes" / "default" / "text" / name));
  }
  return texts;
}

// What keeps launches out of the statistics file for a while: `start` sets
// it up (and may return a holder's process to end), `stop` takes it away.
struct Situation {
  const char* what;
  bool windows_only;
  // The launches cannot go into the file at once (Wine, unlike Windows,
  // replaces a read-only file).
  bool waits;
  // Bulletins are drawn meanwhile, with the launches that wait.
  bool shows_counts;
  pid_t (*start)(const HostTree& host);
  void (*stop)(const HostTree& host);
};

void nothing(const HostTree&) {}

const Situation SITUATIONS[] = {
    {"the lock held past the wait", false, true, false,
     [](const HostTree& host) { return host.hold_lock(600000); }, nothing},
    {"a directory where the temporary file goes", false, true, true,
     [](const HostTree& host) {
       fs::create_directory(host.root() / "gatetally.csv.tmp");
       return pid_t{-1};
     },
     [](const HostTree& host) { fs::remove(host.root() / "gatetally.csv.tmp"); }},
    {"a statistics file saved as UTF-16", false, true, false,
     [](const HostTree& host) {
       write_bytes(host.stats(), std::string("\xFF\xFEi\0d\0", 6));
       return pid_t{-1};
     },
     // The sysop puts the file back as it was.
     [](const HostTree& host) { write_bytes(host.stats(), TABLE); }},
    // POSIX replaces a file whatever its mode: only Windows refuses.
    {"a read-only statistics file", true, false, true,
     [](const HostTree& host) {
       chmod(host.stats().c_str(), 0444);
       return pid_t{-1};
     },
     [](const HostTree& host) { chmod(host.stats().c_str(), 0644); }},
    // Only the first launch waits for the file (and is shown): the ones
    // soon after wait at once, drawing nothing.
    {"a spreadsheet holding the file", true, true, false,
     [](const HostTree& host) { return host.hold_file(host.stats(), "spreadsheet"); }, nothing},
    {"a scanner holding the file without delete sharing", true, true, false,
     [](const HostTree& host) { return host.hold_file(host.stats(), "scanner"); }, nothing},
    {"a program holding the file without sharing", true, true, false,
     [](const HostTree& host) { return host.hold_file(host.stats(), "exclusive"); }, nothing},
    {"a program holding the file with every sharing", true, true, true,
     [](const HostTree& host) { return host.hold_file(host.stats(), "shared"); }, nothing},
};

TEST(PendingLaunches, EveryLaunchMadeMeanwhileIsCountedOnce) {
  const int LAUNCHES = 2;
  // The bulletins a host shows with the same launches counted at once.
  HostTree reference;
  write_bytes(reference.stats(), TABLE);
  fs::create_directories(reference.root() / "themes" / "default" / "text");
  for (int i = 0; i < LAUNCHES; ++i) EXPECT_QUIET(reference.run({"zork"}));
  const std::vector<std::string> counted = bulletins_of(reference);

  for (const Situation& s : SITUATIONS) {
    if (s.windows_only && !testing_windows_build()) continue;
    SCOPED_TRACE(s.what);
    HostTree host;
    write_bytes(host.stats(), TABLE);
    fs::create_directories(host.root() / "themes" / "default" / "text");
    const pid_t holder = s.start(host);
    for (int i = 0; i < LAUNCHES; ++i) EXPECT_QUIET(host.run({"zork"}));
    if (s.waits) {
      EXPECT_TRUE(fs::is_directory(host.pending()));
    }
    if (s.shows_counts) {
      EXPECT_EQ(bulletins_of(host), counted);
    }
    if (holder > 0) {
      host.release_lock();
      EXPECT_EQ(HostTree::wait(holder), 0);
    }
    s.stop(host);
    chmod(host.stats().c_str(), 0644);
    // The next run counts what waited, and its own launch, once each.
    EXPECT_QUIET(host.run({"/redraw"}));
    EXPECT_EQ(launches_of(host, "zork"), 30 + LAUNCHES);
    EXPECT_EQ(bulletins_of(host), counted);
    EXPECT_TRUE(leftovers(host.root()).empty());
    EXPECT_QUIET(host.run({"zork"}));
    EXPECT_EQ(launches_of(host, "zork"), 30 + LAUNCHES + 1);
  }
}

// Launches kept while the file could not be saved are counted, in the order
// they were made, by a run that itself counts: the first and last launch
// times are theirs.
TEST(PendingLaunches, WaitingLaunchesKeepTheirTimesAndOrder) {
  HostTree host;
  write_bytes(host.stats(), TABLE);
  fs::create_directory(host.root() / "gatetally.csv.tmp");
  for (const char* id : {"new", "hack", "new"}) EXPECT_QUIET(host.run({id}));
  fs::remove(host.root() / "gatetally.csv.tmp");
  EXPECT_QUIET(host.run({"zork"}));
  const StatsFile after = parse_stats(read_bytes(host.stats()));
  ASSERT_TRUE(after.valid) << after.problem;
  const std::map<std::string, std::int64_t> launches = launches_by_id(after);
  EXPECT_EQ(launches.at("zork"), 31);
  EXPECT_EQ(launches.at("hack"), 11);
  EXPECT_EQ(launches.at("new"), 2);
  ASSERT_EQ(after.rows.size(), 3u);
  EXPECT_EQ(after.rows[2].id, "new");
  EXPECT_EQ(after.rows[2].names.substr(0, 8), "new,new,");
  EXPECT_LE(after.rows[2].first_launch, after.rows[2].last_launch);
  EXPECT_LE(after.rows[2].last_launch, after.rows[0].last_launch);
  EXPECT_TRUE(leftovers(host.root()).empty());
}

// Writes n launches of zork into the pending folder, named in the order
// they were made; gives their names.
std::vector<std::string> write_launches(const HostTree& host, int n) {
  fs::create_directory(host.pending());
  const std::string launch = pending_launch_bytes("zork", "2026-03-01 10:00:00");
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%016x-%08x-00.launch", i + 1, 1);
    std::ofstream(host.pending() / name, std::ios::binary) << launch;
    names.push_back(name);
  }
  return names;
}

// A backlog larger than one fold is folded in several, and the lock is let
// go between them, so that a run arriving meanwhile waits behind one fold,
// not behind the whole backlog. A redraw folds two full folds and one
// launch more itself, taking the lock three times. A caller's run that
// finds the backlog keeps its own launch beside it and takes the lock
// once: the process it leaves behind folds them all, three times.
TEST(PendingLaunches, ABacklogIsFoldedInBoundedFoldsWithTheLockLetGoBetween) {
  if (testing_windows_build()) GTEST_SKIP() << "system calls are traced on the native build";
  const std::string strace_program = find_program("strace");
  if (strace_program.empty()) GTEST_SKIP() << "strace is not installed";
  const int FOLD = static_cast<int>(FOLD_MAX_LAUNCHES);
  const int WAITING = 2 * FOLD + 1;
  struct Case {
    const char* argument;
    // Lock files opened by the run itself, and by each process after it.
    std::vector<int> locks_taken;
    int counted;  // of zork, the run's own launch included
  };
  const Case CASES[] = {
      {"/redraw", {3}, WAITING},
      {"zork", {1, 3}, WAITING + 1},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.argument);
    HostTree host;
    write_bytes(host.stats(), TABLE);
    fs::create_directories(host.root() / "themes" / "default" / "text");
    write_launches(host, WAITING);
    ScopedTempDir scratch;
    const fs::path trace = scratch.path() / "trace";
    {
      const RunnerPrefix traced(strace_program + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -o " +
                                trace.string() + " -e trace=open,openat -P " + host.lock().string());
      EXPECT_QUIET(host.run({c.argument}));
    }
    // Lines are "PID openat(...)", each process's in the order it ran.
    std::vector<std::pair<std::string, int>> by_process;
    std::istringstream lines(read_bytes(trace));
    for (std::string line; std::getline(lines, line);) {
      const std::string pid = line.substr(0, line.find(' '));
      if (by_process.empty() || by_process.back().first != pid) by_process.push_back({pid, 0});
      ++by_process.back().second;
    }
    std::vector<int> taken;
    for (const auto& process : by_process) taken.push_back(process.second);
    EXPECT_EQ(taken, c.locks_taken) << read_bytes(trace);
    EXPECT_EQ(launches_of(host, "zork"), 30 + c.counted);
    EXPECT_FALSE(fs::exists(host.pending()));
  }
}

// A fold of an earlier version took up to 4096 launches at once. Stopped
// after its save, it left a mark naming them all: the mark still settles,
// and the launches it names are removed, not counted again.
TEST(PendingLaunches, AStoppedFoldOfFourThousandLaunchesSettles) {
  const int TAKEN = 4096;
  HostTree host;
  const std::string folded = STATS_HEADER_LINE + "zork,Zork I,Zork uno," + std::to_string(30 + TAKEN) +
                             ",2026-01-01 10:00:00,2026-03-01 10:00:00\r\n";
  write_bytes(host.stats(), folded);
  write_bytes(host.pending() / "fold.mark", fold_mark_bytes(folded, write_launches(host, TAKEN)));
  EXPECT_QUIET(host.run({"/redraw"}));
  EXPECT_EQ(launches_of(host, "zork"), 30 + TAKEN);
  EXPECT_FALSE(fs::exists(host.pending()));
}

}  // namespace
