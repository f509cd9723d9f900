// The run lock between real processes: runs wait for a holder, go on
// without the lock when it is held too long, and never leave a lock file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_tree.h"

namespace {

namespace fs = std::filesystem;

const std::string HEADER = "id,name,name_es,launches,first_launch,last_launch\r\n";

// Launches per id in a statistics file, and whether every line is a
// well-formed row as the program writes it.
struct Counts {
  std::map<std::string, long> launches;
  bool valid = true;
};

Counts parse_counts(const std::string& csv) {
  Counts counts;
  if (csv.compare(0, HEADER.size(), HEADER) != 0) counts.valid = false;
  const std::regex row("([^,\r\n\"]+),[^,\r\n\"]*,[^,\r\n\"]*,(-?[0-9]+),[^,\r\n]*,[^,\r\n]*");
  std::size_t pos = HEADER.size();
  while (pos < csv.size()) {
    const std::size_t end = csv.find("\r\n", pos);
    if (end == std::string::npos) {
      counts.valid = false;
      break;
    }
    std::smatch m;
    const std::string line = csv.substr(pos, end - pos);
    if (std::regex_match(line, m, row)) {
      counts.launches[m[1]] += std::stol(m[2]);
    } else {
      counts.valid = false;
    }
    pos = end + 2;
  }
  return counts;
}

TEST(RunLockProcesses, RunWaitsForAHolderThenCountsWithTheLock) {
  HostTree host;
  const pid_t holder = host.hold_lock(60000);
  const pid_t run = host.start({"zork"});
  // The run cannot finish while the lock is held. The pause gives a run
  // that wrongly got past the lock time to start (a Windows program under
  // Wine takes a good part of a second) and write the statistics file; it
  // is well within the 3 seconds a waiting run keeps trying.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(host.stats()));
  host.release_lock();
  EXPECT_EQ(HostTree::wait(run), 0);
  EXPECT_EQ(HostTree::wait(holder), 0);
  EXPECT_EQ(parse_counts(read_bytes(host.stats())).launches["zork"], 1);
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

TEST(RunLockProcesses, RunGoesOnWithoutTheLockAfterSixtyAttempts) {
  HostTree host;
  // Held until released below, however long the run takes to start (a
  // Windows program under Wine starts much slower than a native one).
  const pid_t holder = host.hold_lock(60000);
  // The temporary file of a run with the lock cannot be created: only a
  // run that went on without the lock, through a temporary file of its
  // own, can save.
  fs::create_directory(host.root() / "gatetally.csv.tmp");
  const RunResult result = host.run({"zork"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  // It counted all the same, through a temporary file of its own that it
  // did not leave behind, and it left the holder's lock file alone.
  EXPECT_EQ(parse_counts(read_bytes(host.stats())).launches["zork"], 1);
  EXPECT_TRUE(fs::exists(host.lock()));
  for (const auto& name : host.root_files()) EXPECT_EQ(name.find(".tmp"), std::string::npos);
  host.release_lock();
  EXPECT_EQ(HostTree::wait(holder), 0);
  EXPECT_FALSE(fs::exists(host.lock()));
}

TEST(RunLockProcesses, LeftoverLockFileDoesNotBlockAndIsRemoved) {
  HostTree host;
  write_bytes(host.lock(), "");
  EXPECT_EQ(host.run({"zork"}).status, 0);
  EXPECT_EQ(parse_counts(read_bytes(host.stats())).launches["zork"], 1);
  EXPECT_FALSE(fs::exists(host.lock()));
}

TEST(RunLockProcesses, ParallelLaunchesAreAllCounted) {
  HostTree host;
  const int runs = 50;
  const std::vector<std::string> ids = {"alpha", "Bravo", "charlie", "delta", "echo"};
  std::vector<pid_t> started;
  for (int i = 0; i < runs; ++i) started.push_back(host.start({ids[i % ids.size()]}));
  for (const pid_t pid : started) EXPECT_EQ(HostTree::wait(pid), 0);
  const Counts counts = parse_counts(read_bytes(host.stats()));
  EXPECT_TRUE(counts.valid);
  for (const auto& id : ids) EXPECT_EQ(counts.launches.at(id), runs / 5) << id;
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

}  // namespace
