// The built program in a hostile host tree: files it cannot write, a
// directory where one of its files belongs, themes it cannot list, paths at
// the length limit, many themes and a huge statistics file. Every run must
// end with status 0, print nothing and lose nothing the file held.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

const std::string TABLE = STATS_HEADER_LINE +
                          "zork,Zork I,Zork uno,30,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n"
                          "hack,\"Hack, the game\",,10,2026-01-05 09:00:00,2026-01-06 09:00:00\r\n";

// True when after is TABLE with one more launch of zork and nothing else
// changed.
bool is_zork_counted(const std::string& after) {
  return is_one_launch_more(parse_stats(TABLE), parse_stats(after), "zork");
}

// Where permissions stop writes (not for root), a directory made read-only
// or unlistable shows it; otherwise the test is skipped with this reason.
bool permissions_stop_writes(const fs::path& scratch) {
  const fs::path probe_dir = scratch / "probe";
  fs::create_directories(probe_dir);
  chmod(probe_dir.c_str(), 0555);
  const bool stopped = !std::ofstream(probe_dir / "file").is_open();
  chmod(probe_dir.c_str(), 0755);
  fs::remove_all(probe_dir);
  return stopped;
}

const char ROOT_REASON[] =
    "running as root: file permissions do not stop writes here; the other hostile cases "
    "make the same operations fail by other means";

// --- Files that cannot be written

TEST(HostileFiles, ReadOnlyStatisticsFileIsCountedOrKept) {
  HostTree host;
  write_bytes(host.stats(), TABLE);
  fs::permissions(host.stats(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_QUIET(host.run({"zork"}));
  // Replacing a read-only file is allowed on some systems and not on others;
  // either way the file is whole and nothing it held is gone.
  const std::string after = read_bytes(host.stats());
  EXPECT_TRUE(after == TABLE || is_zork_counted(after)) << after;
  EXPECT_FALSE(fs::exists(host.lock()));
}

TEST(HostileFiles, ReadOnlyBaseDirectoryKeepsTheFile) {
  HostTree host;
  if (!permissions_stop_writes(host.root().parent_path())) GTEST_SKIP() << ROOT_REASON;
  write_bytes(host.stats(), TABLE);
  chmod(host.root().c_str(), 0555);
  const RunResult result = host.run({"zork"});
  chmod(host.root().c_str(), 0755);
  EXPECT_QUIET(result);
  EXPECT_EQ(read_bytes(host.stats()), TABLE);
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

// A directory where the program would create or replace a file: the
// operation fails whoever runs the program.
TEST(HostileFiles, DirectoryInPlaceOfTheTemporaryFileKeepsTheFile) {
  HostTree host;
  write_bytes(host.stats(), TABLE);
  fs::create_directory(host.root() / "gatetally.csv.tmp");
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_EQ(read_bytes(host.stats()), TABLE);
  EXPECT_TRUE(fs::is_directory(host.root() / "gatetally.csv.tmp"));
  EXPECT_FALSE(fs::exists(host.lock()));
  // Once it is gone, counting works again.
  fs::remove(host.root() / "gatetally.csv.tmp");
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_TRUE(is_zork_counted(read_bytes(host.stats())));
}

TEST(HostileFiles, DirectoryInPlaceOfTheStatisticsFileIsLeftAlone) {
  HostTree host;
  fs::create_directory(host.stats());
  write_bytes(host.stats() / "keep.txt", "mine");
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_QUIET(host.run({"/redraw"}));
  EXPECT_EQ(read_bytes(host.stats() / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(host.lock()));
}

// True when the text directory holds the three bulletins, the two wide ones
// equal and showing door.
bool has_bulletins(const fs::path& text, const std::string& door) {
  const std::string wide = read_bytes(text / BULLETIN_NAMES[0]);
  return wide.find(door) != std::string::npos && read_bytes(text / BULLETIN_NAMES[1]) == wide &&
         read_bytes(text / BULLETIN_NAMES[2]).find(door) != std::string::npos;
}

TEST(HostileFiles, DirectoryInPlaceOfABulletinIsSkipped) {
  for (const char* taken : BULLETIN_NAMES) {
    HostTree host;
    write_bytes(host.stats(), TABLE);
    const fs::path text = host.root() / "themes" / "english" / "text";
    const fs::path other = host.root() / "themes" / "spanish" / "text";
    fs::create_directories(text / taken);
    fs::create_directories(other);
    EXPECT_QUIET(host.run({"zork"}));
    EXPECT_TRUE(is_zork_counted(read_bytes(host.stats())));
    EXPECT_TRUE(fs::is_directory(text / taken));
    // The theme's other bulletins and the other theme are written all the same.
    for (const char* name : BULLETIN_NAMES) {
      if (std::string(name) == taken) continue;
      EXPECT_NE(read_bytes(text / name).find("Zork I"), std::string::npos) << taken;
    }
    EXPECT_TRUE(has_bulletins(other, "Zork uno")) << taken;
    EXPECT_QUIET(host.run({"/redraw"}));
  }
}

// --- Themes that cannot be listed

TEST(HostileThemes, ThemesThatCannotBeListedStillCount) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& themes);
  };
  const Case cases[] = {
      {"a file named themes", [](const fs::path& themes) { write_bytes(themes, "not a folder"); }},
      {"a link to itself", [](const fs::path& themes) { fs::create_symlink(themes, themes); }},
      {"a link to nowhere",
       [](const fs::path& themes) { fs::create_symlink(themes.parent_path() / "gone", themes); }},
  };
  for (const Case& c : cases) {
    HostTree host;
    write_bytes(host.stats(), TABLE);
    c.make(host.root() / "themes");
    EXPECT_QUIET(host.run({"zork"}));
    EXPECT_TRUE(is_zork_counted(read_bytes(host.stats()))) << c.what;
    EXPECT_QUIET(host.run({"/redraw"}));
    EXPECT_FALSE(fs::exists(host.lock())) << c.what;
  }
}

TEST(HostileThemes, UnlistableThemesDirectoryStillCounts) {
  HostTree host;
  if (!permissions_stop_writes(host.root().parent_path())) GTEST_SKIP() << ROOT_REASON;
  write_bytes(host.stats(), TABLE);
  const fs::path themes = host.root() / "themes";
  fs::create_directories(themes / "english" / "text");
  chmod(themes.c_str(), 0);
  const RunResult result = host.run({"zork"});
  chmod(themes.c_str(), 0755);
  EXPECT_QUIET(result);
  EXPECT_TRUE(is_zork_counted(read_bytes(host.stats())));
  EXPECT_TRUE(fs::is_empty(themes / "english" / "text"));
}

TEST(HostileThemes, TwoThousandThemes) {
  HostTree host;
  write_bytes(host.stats(), TABLE);
  const int THEMES = 2000;
  for (int i = 0; i < THEMES; ++i) {
    fs::create_directories(host.root() / "themes" / ("theme" + std::to_string(i)) / "text");
  }
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_TRUE(is_zork_counted(read_bytes(host.stats())));
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
  int published = 0;
  for (int i = 0; i < THEMES; ++i) {
    published += has_bulletins(host.root() / "themes" / ("theme" + std::to_string(i)) / "text", "Zork I");
  }
  EXPECT_EQ(published, THEMES);
}

// --- Paths at the limit: the program keeps paths of at most 259 characters

class LongPathTest : public ::testing::TestWithParam<int> {};

TEST_P(LongPathTest, CountsWhenItsPathsFitAndTouchesNothingOtherwise) {
  const int stats_length = GetParam();
  ScopedTempDir temp;
  // The program sees its paths with a drive letter under Windows ("Z:").
  const int drive = testing_windows_build() ? 2 : 0;
  const int root_length = stats_length - drive - static_cast<int>(std::string("/gatetally.csv").size());
  fs::path root = temp.path();
  while (static_cast<int>(root.string().size()) < root_length) {
    const int room = root_length - static_cast<int>(root.string().size()) - 1;
    root /= std::string(std::min(room, 200), 'd');
  }
  ASSERT_EQ(static_cast<int>(root.string().size()), root_length);
  // A short folder and program name keep the executable's own path shorter
  // than the statistics path, under Windows too.
  HostTree host(root, "b", "g");
  ASSERT_EQ(static_cast<int>(host.stats().string().size()) + drive, stats_length);
  write_bytes(host.stats(), TABLE);
  // Bulletin paths there are far too long: none may be written cut short.
  const fs::path text = host.root() / "themes" / "en" / "text";
  fs::create_directories(text);

  EXPECT_QUIET(host.run({"zork"}));
  // The save goes through the statistics path plus ".tmp": it counts only
  // when that path fits too.
  const bool fits =
      static_cast<int>(host.exe().string().size()) + drive <= 259 && stats_length + 4 <= 259;
  const std::string after = read_bytes(host.stats());
  if (fits) {
    EXPECT_TRUE(is_zork_counted(after)) << after;
  } else {
    EXPECT_EQ(after, TABLE);
  }
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
  EXPECT_QUIET(host.run({"/redraw"}));
  EXPECT_TRUE(fs::is_empty(text));
}

INSTANTIATE_TEST_SUITE_P(StatisticsPathLength, LongPathTest,
                         ::testing::Values(255, 256, 258, 259, 260));

// --- A statistics file of 100 MB

constexpr std::size_t HUGE_BYTES = 100u << 20;

// Writes the file in large blocks: the start given, then row repeated until
// the file holds HUGE_BYTES. Returns the bytes written.
std::string write_huge(const fs::path& path, const std::string& start, const std::string& row) {
  std::string block;
  while (block.size() < (1u << 20)) block += row;
  std::string bytes = start;
  bytes.reserve(HUGE_BYTES + block.size());
  while (bytes.size() < HUGE_BYTES) bytes += block;
  write_bytes(path, bytes);
  return bytes;
}

TEST(HostileHugeFile, RowsBeyondTheTableAreCarriedOver) {
  HostTree host;
  const std::string table_rows = numbered_rows(0, 1999) + "zork,Zork,,30,,\r\n";
  const std::string before =
      write_huge(host.stats(), STATS_HEADER_LINE + table_rows, "extra,Extra,,7,,\r\n");
  EXPECT_QUIET(host.run({"zork"}));
  const std::string after = read_bytes(host.stats());
  // zork gains its two times; every byte after the table is as it was.
  const std::size_t times = 2 * std::string("2026-01-01 00:00:00").size();
  ASSERT_EQ(after.size(), before.size() + times);
  EXPECT_EQ(after.compare(STATS_HEADER_LINE.size() + table_rows.size() + times, std::string::npos,
                          before, STATS_HEADER_LINE.size() + table_rows.size(), std::string::npos),
            0);
  const std::size_t zork = after.find("zork,Zork,,");
  ASSERT_NE(zork, std::string::npos);
  EXPECT_EQ(after.substr(zork, 14), "zork,Zork,,31,");
}

TEST(HostileHugeFile, OneHugeLineIsAHeaderAndNothingElse) {
  HostTree host;
  write_huge(host.stats(), "", "no line end in sight ");
  EXPECT_QUIET(host.run({"/redraw"}));
  EXPECT_QUIET(host.run({"zork"}));
  const std::string after = read_bytes(host.stats());
  EXPECT_TRUE(std::regex_match(
      after, std::regex(STATS_HEADER_LINE + "zork,zork,,1,[0-9: -]{19},[0-9: -]{19}\r\n")))
      << after.substr(0, 200);
}

}  // namespace
