// The built program run on temporary host trees: counting, redraw, the
// command line and the statistics file as the host and the sysop see them.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

const std::string TIME = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

TEST(RunCommandLine, NoArgumentIsStatusOneAndTouchesNothing) {
  HostTree host;
  EXPECT_QUIET(host.run({}), 1);
  EXPECT_TRUE(host.root_files().empty());
}

TEST(RunCommandLine, FirstLaunchCreatesTheFileWithOneRow) {
  HostTree host;
  EXPECT_QUIET(host.run({"DOOR1"}));
  const std::string csv = read_bytes(host.stats());
  EXPECT_TRUE(std::regex_match(
      csv, std::regex(STATS_HEADER_LINE + "DOOR1,DOOR1,,1,(" + TIME + "),\\1\r\n")))
      << csv;
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

TEST(RunCommandLine, LaunchesOfOneDoorInAnyCaseCountOnItsRecord) {
  HostTree host;
  write_bytes(host.stats(),
              STATS_HEADER_LINE + "door1,Door One,Puerta,4,2001-01-01 00:00:00,x\r\nz,,,1,,\r\n");
  EXPECT_QUIET(host.run({"DOOR1"}));
  EXPECT_QUIET(host.run({"Door1", "extra", "arguments"}));
  const std::string csv = read_bytes(host.stats());
  EXPECT_TRUE(std::regex_match(
      csv, std::regex(STATS_HEADER_LINE + "door1,Door One,Puerta,6,2001-01-01 00:00:00," + TIME +
                      "\r\nz,,,1,,\r\n")))
      << csv;
}

TEST(RunCommandLine, RedrawInAnyCaseWithNothingWaitingLeavesTheStatisticsFileAlone) {
  HostTree host;
  EXPECT_QUIET(host.run({"/redraw"}));
  EXPECT_FALSE(fs::exists(host.stats()));
  const std::string hand_edited = "my header\nzork,Zork,,3,,\n";
  write_bytes(host.stats(), hand_edited);
  for (const char* command : {"/redraw", "/REDRAW", "/ReDraw"}) {
    EXPECT_QUIET(host.run({command}));
    EXPECT_EQ(read_bytes(host.stats()), hand_edited) << command;
  }
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

TEST(RunCommandLine, WildcardsAreCountedAsWritten) {
  HostTree host;
  const fs::path work = host.root() / "work";
  write_bytes(work / "DOOR1", "");
  write_bytes(work / "DOOR2", "");
  host.set_working_dir(work);
  EXPECT_QUIET(host.run({"DOOR*"}));
  EXPECT_QUIET(host.run({"A?B"}));
  const std::string csv = read_bytes(host.stats());
  EXPECT_TRUE(std::regex_match(
      csv, std::regex(STATS_HEADER_LINE + "DOOR\\*,DOOR\\*,,1,.*\r\nA\\?B,A\\?B,,1,.*\r\n")))
      << csv;
}

TEST(RunCommandLine, LongIdCountsOnOneRecordCutTo95Bytes) {
  HostTree host;
  const std::string id(120, 'L');
  EXPECT_QUIET(host.run({id}));
  EXPECT_QUIET(host.run({id}));
  const std::string cut(95, 'L');
  EXPECT_TRUE(std::regex_match(read_bytes(host.stats()),
                               std::regex(STATS_HEADER_LINE + cut + "," + cut + ",,2,.*\r\n")));
}

TEST(RunCommandLine, FullTableStillRewritesTheFileUnchanged) {
  HostTree host;
  const std::string rows = numbered_rows(0, 2000);
  write_bytes(host.stats(), STATS_HEADER_LINE + rows);
  EXPECT_QUIET(host.run({"not-there"}));
  EXPECT_EQ(read_bytes(host.stats()), STATS_HEADER_LINE + rows);
}

TEST(RunCommandLine, RowsBeyondTheTableSurviveACount) {
  HostTree host;
  const std::string rows = numbered_rows(0, 2000);
  const std::string rest = "d2000,,,1,,\r\nd2001,,,8,,\r\n";
  write_bytes(host.stats(), STATS_HEADER_LINE + rows + rest);
  EXPECT_QUIET(host.run({"d2001"}));
  const std::string csv = read_bytes(host.stats());
  EXPECT_EQ(csv.substr(csv.size() - rest.size()), rest);
  EXPECT_EQ(csv.size(), STATS_HEADER_LINE.size() + rows.size() + rest.size());
}

TEST(RunFailures, TemporaryNameTakenByADirectoryLeavesTheFileIntact) {
  HostTree host;
  const std::string original = STATS_HEADER_LINE + "a,,,1,,\r\n";
  write_bytes(host.stats(), original);
  fs::create_directory(host.root() / "gatetally.csv.tmp");
  EXPECT_QUIET(host.run({"a"}));
  EXPECT_EQ(read_bytes(host.stats()), original);
}

TEST(RunFailures, GarbageStatisticsFileIsReadWithoutHarm) {
  HostTree host;
  std::string garbage = "\xEF\xBB\xBFheader\r\n\"never closed,\x00\x01,\xFF\n";
  garbage += std::string(3000, '"') + "\n" + std::string(5000, ',') + "\r\n\x1A";
  write_bytes(host.stats(), garbage);
  EXPECT_QUIET(host.run({"x"}));
  EXPECT_QUIET(host.run({"x"}));
  const std::string csv = read_bytes(host.stats());
  EXPECT_EQ(csv.substr(0, STATS_HEADER_LINE.size()), STATS_HEADER_LINE);
  EXPECT_NE(csv.find("\r\nx,x,,2,"), std::string::npos) << csv;
}

// Paths hold at most 259 characters; the longest the program saves through
// is the temporary file, the statistics path plus ".tmp". The host root is
// made as long as the program sees it: 241 characters leave that path at
// exactly 259; from 242 it does not fit and the save is skipped rather than
// made through a path cut short; at 246 the statistics path itself does not
// fit either.
TEST(RunFailures, PathsThatDoNotFitAreNeverUsedCutShort) {
  for (const std::size_t base_len : {241u, 242u, 245u, 246u}) {
    ScopedTempDir temp;
    // The program sees the same path with a drive prefix under Windows.
    const std::size_t seen_extra = testing_windows_build() ? 2 : 0;
    std::string root = temp.path().string();
    const std::size_t want = base_len - seen_extra;
    ASSERT_LT(root.size() + 2, want);
    root += "/" + std::string(want - root.size() - 1, 'r');
    ASSERT_EQ(root.size() + seen_extra, base_len);
    // One-letter folder and program names keep the executable's path
    // within 259 characters.
    HostTree host(root, "b", "g");
    EXPECT_QUIET(host.run({"DOOR1"}));
    EXPECT_EQ(fs::exists(host.stats()), base_len == 241) << base_len;
    for (const auto& name : host.root_files()) EXPECT_EQ(name, "gatetally.csv");
  }
}

}  // namespace
