// The run lock between real processes: a run that finds it held keeps its
// launch and ends, the runs that hold it fold what was kept meanwhile, a
// run stops trying at once when the lock file can never be created, and
// none leaves a lock file.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

// Launches of id (matched as the program matches ids) in the statistics
// file of host.
std::int64_t launches_of(const HostTree& host, const std::string& id) {
  return launches_by_id(parse_stats(read_bytes(host.stats())))[fold_id(id)];
}

// A run that finds the lock held keeps its launch and ends while the lock
// is still held: its door does not wait for another run's work. The next
// run that holds the lock counts it, here a counting run, which finds it
// waiting, keeps its own beside it and leaves both to the fold made once
// it has let the lock go.
TEST(RunLockProcesses, RunEndsWhileTheLockIsHeldAndTheNextHolderCountsIt) {
  HostTree host;
  const pid_t holder = host.hold_lock(60000);
  // Reaped before the holder lets go: the run did not wait for it.
  EXPECT_EQ(HostTree::wait(host.start({"zork"})), 0);
  EXPECT_FALSE(fs::exists(host.stats()));
  EXPECT_TRUE(fs::is_directory(host.pending()));
  host.release_lock();
  EXPECT_EQ(HostTree::wait(holder), 0);
  EXPECT_QUIET(host.run({"hack"}));
  EXPECT_EQ(launches_of(host, "zork"), 1);
  EXPECT_EQ(launches_of(host, "hack"), 1);
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
  EXPECT_FALSE(fs::exists(host.pending()));
}

// A run that finds the lock held keeps its launch at once and then tries
// the lock once more; it never waits for the lock.
TEST(RunLockProcesses, ARunThatFindsTheLockHeldKeepsItsLaunchThenTriesOnceMore) {
  if (testing_windows_build()) GTEST_SKIP() << "system calls are traced on the native build";
  const std::string strace_program = find_program("strace");
  if (strace_program.empty()) GTEST_SKIP() << "strace is not installed";
  HostTree host;
  ScopedTempDir scratch;
  const fs::path trace = scratch.path() / "trace";
  const pid_t holder = host.hold_lock(60000);
  {
    const RunnerPrefix traced(strace_program + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -o " +
                              trace.string() + " -e trace=flock,rename,renameat,renameat2");
    EXPECT_QUIET(host.run({"zork"}));
  }
  host.release_lock();
  EXPECT_EQ(HostTree::wait(holder), 0);
  const std::string calls = read_bytes(trace);
  const std::size_t first_try = calls.find("LOCK_EX|LOCK_NB)");
  const std::size_t keep = calls.find(".launch\")");
  ASSERT_NE(first_try, std::string::npos) << calls;
  ASSERT_NE(keep, std::string::npos) << calls;
  const std::size_t second_try = calls.find("LOCK_EX|LOCK_NB)", first_try + 1);
  ASSERT_NE(second_try, std::string::npos) << calls;
  EXPECT_LT(first_try, keep) << calls;
  EXPECT_LT(keep, second_try) << calls;
  EXPECT_EQ(calls.find("LOCK_EX)"), std::string::npos) << "a run waited for the lock\n" << calls;
  EXPECT_QUIET(host.run({"/redraw"}));
  EXPECT_EQ(launches_of(host, "zork"), 1);
}

TEST(RunLockProcesses, RunWithoutTheLockKeepsItsLaunchForTheNextRun) {
  HostTree host;
  // Held until released below, however long the run takes to start (a
  // Windows program under Wine starts much slower than a native one).
  const pid_t holder = host.hold_lock(60000);
  const RunResult result = host.run({"zork"});
  EXPECT_QUIET(result);
  // After the whole wait it wrote nothing but its launch, and left the
  // holder's lock file alone.
  EXPECT_FALSE(fs::exists(host.stats()));
  EXPECT_TRUE(fs::exists(host.lock()));
  EXPECT_EQ(leftovers(host.root()), (std::vector<std::string>{"gatetally.lck", "gatetally.pending"}));
  host.release_lock();
  EXPECT_EQ(HostTree::wait(holder), 0);
  // The next run that holds the lock counts it.
  EXPECT_QUIET(host.run({"/redraw"}));
  EXPECT_EQ(launches_of(host, "zork"), 1);
  EXPECT_TRUE(leftovers(host.root()).empty());
}

TEST(RunLockProcesses, LeftoverLockFileDoesNotBlockAndIsRemoved) {
  HostTree host;
  write_bytes(host.lock(), "");
  EXPECT_EQ(host.run({"zork"}).status, 0);
  EXPECT_EQ(launches_of(host, "zork"), 1);
  EXPECT_FALSE(fs::exists(host.lock()));
}

// Fifty runs at once over five ids: once they, and what they left behind
// to fold, have ended, every launch is counted exactly once, with no run
// after them. A run that found the lock held kept its launch, and the run
// that held the lock then folded it once it let go; a lock that let two
// runs in at once would lose or double a launch.
TEST(RunLockProcesses, ParallelLaunchesAreAllCountedOnce) {
  HostTree host;
  const int runs = 50;
  const std::vector<std::string> ids = {"alpha", "Bravo", "charlie", "delta", "echo"};
  std::vector<std::vector<std::string>> launches;
  for (std::size_t i = 0; i < static_cast<std::size_t>(runs); ++i) launches.push_back({ids[i % ids.size()]});
  const std::vector<TimedRun> results = host.run_together(launches);
  for (const TimedRun& run : results) EXPECT_EQ(run.status, 0);
  const StatsFile stats = parse_stats(read_bytes(host.stats()));
  ASSERT_TRUE(stats.valid) << stats.problem;
  // One row per id however many runs added it.
  EXPECT_EQ(stats.rows.size(), ids.size());
  const std::map<std::string, std::int64_t> counted = launches_by_id(stats);
  for (const auto& id : ids) EXPECT_EQ(counted.at(fold_id(id)), runs / 5) << id;
  EXPECT_TRUE(leftovers(host.root()).empty());
}

int line_count(const fs::path& path) {
  std::ifstream in(path);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// A root the run's account may not create files in: the lock file can
// never be had, so the run does not wait for it. Its opens of the lock
// file are counted: one attempt (the open for writing, refused, and the
// read-only one) against dozens for a run that waits the whole 3 seconds.
TEST(RunLockProcesses, RootThatRefusesTheLockFileIsNotWaitedFor) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows accounts are not switched under the emulator";
  if (geteuid() != 0) GTEST_SKIP() << "switching to the nobody account needs root";
  const std::string setpriv = find_program("setpriv");
  const std::string strace_program = find_program("strace");
  if (setpriv.empty() || strace_program.empty()) GTEST_SKIP() << "setpriv or strace is not installed";
  HostTree host;
  chmod(host.root().parent_path().c_str(), 0755);
  chmod(host.root().c_str(), 0755);
  ScopedTempDir scratch;
  const fs::path trace = scratch.path() / "trace";
  RunResult result;
  {
    const RunnerPrefix traced(strace_program + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -o " +
                              trace.string() + " -e trace=open,openat -P " + host.lock().string() +
                              " " + setpriv + " --reuid=nobody --regid=nogroup --clear-groups");
    result = host.run({"zork"});
  }
  EXPECT_QUIET(result);
  EXPECT_GE(line_count(trace), 1) << read_bytes(trace);
  EXPECT_LE(line_count(trace), 2) << read_bytes(trace);
  EXPECT_FALSE(fs::exists(host.lock()));
  EXPECT_FALSE(fs::exists(host.stats()));
}

}  // namespace
