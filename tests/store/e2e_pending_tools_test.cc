// gatetally-check and gatetally-names import, as built, on a host whose
// launches wait to be counted: the check says how many wait, since when and
// why; an import counts them as a counting run does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"

namespace {

namespace fs = std::filesystem;

const std::string TABLE = STATS_HEADER_LINE + "zork,Zork I,,30,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n";

// Two launches wait: the temporary file's name was taken when they ran.
struct WaitingHost {
  HostTree host;
  fs::path check = host.install_beside(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
  fs::path names = host.install_beside(env_or("GATETALLY_NAMES", GATETALLY_NAMES_DEFAULT));

  WaitingHost() {
    write_bytes(host.stats(), TABLE);
    fs::create_directories(host.root() / "themes" / "default" / "text");
    fs::create_directory(host.root() / "gatetally.csv.tmp");
    for (int i = 0; i < 2; ++i) EXPECT_QUIET(host.run({"zork"}));
  }
};

TEST(PendingInTools, CheckSaysHowManyWaitAndWhy) {
  WaitingHost w;
  RunResult report = w.host.run_program(w.check, {});
  EXPECT_EQ(report.status, 1) << report.out;
  EXPECT_TRUE(contains(report.out, "pending: 2 launches made since ")) << report.out;
  EXPECT_TRUE(contains(report.out, "wait because a folder has the name of the temporary file"))
      << report.out;
  fs::remove(w.host.root() / "gatetally.csv.tmp");
  // Nothing stops a save now: they wait only for the next run. (Run as
  // root, the check names a tree that belongs to root alone.)
  EXPECT_TRUE(give_tree_to_host_account(w.host.root()));
  report = w.host.run_program(w.check, {});
  EXPECT_EQ(report.status, 0) << report.out;
  EXPECT_TRUE(contains(report.out, "the next launch or gatetally /redraw counts them")) << report.out;
  EXPECT_QUIET(w.host.run({"/redraw"}));
  report = w.host.run_program(w.check, {});
  EXPECT_FALSE(contains(report.out, "pending")) << report.out;
  EXPECT_EQ(launches_by_id(parse_stats(read_bytes(w.host.stats())))["zork"], 32);
}

TEST(PendingInTools, CheckNamesAFileHeldOpenOnWindows) {
  if (!testing_windows_build()) GTEST_SKIP() << "only Windows keeps a file open from being replaced";
  WaitingHost w;
  fs::remove(w.host.root() / "gatetally.csv.tmp");
  const pid_t holder = w.host.hold_file(w.host.stats(), "spreadsheet");
  const RunResult report = w.host.run_program(w.check, {});
  w.host.release_lock();
  EXPECT_EQ(HostTree::wait(holder), 0);
  EXPECT_EQ(report.status, 1) << report.out;
  EXPECT_TRUE(contains(report.out, "wait because another program holds gatetally.csv open"))
      << report.out;
}

TEST(PendingInTools, ImportCountsWhatWaits) {
  WaitingHost w;
  fs::remove(w.host.root() / "gatetally.csv.tmp");
  const fs::path names_file = w.host.root() / "names.csv";
  write_bytes(names_file, "id,name,name_es\nzork,Zork the First,\n");
  const RunResult imported = w.host.run_program(w.names, {"import", names_file.string()});
  EXPECT_EQ(imported.status, 0) << imported.err;
  const StatsFile after = parse_stats(read_bytes(w.host.stats()));
  ASSERT_EQ(after.rows.size(), 1u);
  EXPECT_EQ(after.rows[0].launches, 32);
  EXPECT_EQ(after.rows[0].names, "zork,Zork the First,");
  EXPECT_FALSE(fs::exists(w.host.pending()));
}

}  // namespace
