// The built program in a hostile host tree: files it cannot write or read, a
// directory, link, FIFO or device where one of its files belongs, files left
// by another account, themes it cannot list, paths at the length limit, many
// themes, a huge statistics file, and system calls that fail one at a time.
// Every run must end with status 0, print nothing, never hang, lose nothing
// the file held and write nothing outside the host tree.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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


// A run that hangs is ended (and fails its status check) instead of the test.
std::string watchdog() { return find_program("timeout") + " -s KILL 60"; }

const char ROOT_REASON[] =
    "running as root: file permissions do not stop writes here; the other hostile cases "
    "make the same operations fail by other means";

// Words that run the program as nobody, or empty with the reason in *why.
std::string as_nobody(std::string* why) {
  if (testing_windows_build()) {
    *why = "Windows accounts are not switched under the emulator";
  } else if (geteuid() != 0) {
    *why = "switching to the nobody account needs root";
  } else if (find_program("setpriv").empty()) {
    *why = "setpriv is not installed";
  } else {
    return find_program("setpriv") + " --reuid=nobody --regid=nogroup --clear-groups";
  }
  return "";
}

// A host tree the nobody account can reach, with a world-writable root, as
// a careless installation has it; the files in it belong to root.
void open_to_everyone(const HostTree& host) {
  chmod(host.root().parent_path().c_str(), 0755);
  chmod(host.root().c_str(), 0777);
}

// Words that run the program as an account that file permissions stop:
// none for an ordinary user, nobody for root (with the host tree opened to
// it). Empty with the reason in *why when neither can be had.
std::string as_stoppable_account(const HostTree& host, bool* possible, std::string* why) {
  *possible = true;
  if (permissions_stop_writes(host.root().parent_path())) return "";
  const std::string nobody = as_nobody(why);
  if (nobody.empty()) {
    *possible = false;
    *why = std::string(ROOT_REASON) + " (" + *why + ")";
    return "";
  }
  open_to_everyone(host);
  return nobody;
}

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
  bool possible = false;
  std::string why;
  const std::string account = as_stoppable_account(host, &possible, &why);
  if (!possible) GTEST_SKIP() << why;
  write_bytes(host.stats(), TABLE);
  chmod(host.root().c_str(), 0555);
  RunResult result;
  {
    const RunnerPrefix stoppable(account);
    result = host.run({"zork"});
  }
  chmod(host.root().c_str(), 0755);
  EXPECT_QUIET(result);
  EXPECT_EQ(read_bytes(host.stats()), TABLE);
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

// A directory where the program would create or replace a file: the
// operation fails whoever runs the program.
TEST(HostileFiles, DirectoryInPlaceOfTheTemporaryFileKeepsTheFileAndTheLaunch) {
  HostTree host;
  write_bytes(host.stats(), TABLE);
  fs::create_directory(host.root() / "gatetally.csv.tmp");
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_EQ(read_bytes(host.stats()), TABLE);
  EXPECT_TRUE(fs::is_directory(host.root() / "gatetally.csv.tmp"));
  EXPECT_FALSE(fs::exists(host.lock()));
  // Once it is gone, the launch that waited is counted with the next one.
  fs::remove(host.root() / "gatetally.csv.tmp");
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_EQ(launches_by_id(parse_stats(read_bytes(host.stats())))["zork"], 32);
  EXPECT_FALSE(fs::exists(host.pending()));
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
  bool possible = false;
  std::string why;
  const std::string account = as_stoppable_account(host, &possible, &why);
  if (!possible) GTEST_SKIP() << why;
  write_bytes(host.stats(), TABLE);
  const fs::path themes = host.root() / "themes";
  fs::create_directories(themes / "english" / "text");
  chmod(themes.c_str(), 0);
  RunResult result;
  {
    const RunnerPrefix stoppable(account);
    result = host.run({"zork"});
  }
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
    root /= std::string(static_cast<std::size_t>(std::min(room, 200)), 'd');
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

// --- Files of unknown content: neither saved nor published

// The bulletins of a theme, as a map of name to bytes (empty when none).
std::vector<std::string> bulletins_in(const fs::path& text) {
  std::vector<std::string> found;
  for (const char* name : BULLETIN_NAMES) {
    if (fs::exists(text / name)) found.push_back(std::string(name) + "=" + read_bytes(text / name));
  }
  return found;
}

TEST(HostileUnknownFile, Utf16StatisticsFileIsLeftAloneWithItsBulletins) {
  // Notepad's "Unicode" is UTF-16 little-endian with a mark; the other byte
  // order has one too.
  const std::string files[] = {
      std::string("\xFF\xFEi\0d\0,\0n\0\r\0\n\0z\0o\0r\0k\0,\0Z\0\r\0\n\0", 30),
      std::string("\xFE\xFF\0i\0d\0,\0n\0\r\0\n\0z\0o\0r\0k\0,\0Z\0\r\0\n", 30),
  };
  for (const std::string& bytes : files) {
    HostTree host;
    const fs::path text = host.root() / "themes" / "english" / "text";
    fs::create_directories(text);
    write_bytes(text / "gatetally.ans", "yesterday's bulletin");
    write_bytes(host.stats(), bytes);
    EXPECT_QUIET(host.run({"zork"}));
    EXPECT_QUIET(host.run({"/redraw"}));
    EXPECT_EQ(read_bytes(host.stats()), bytes);
    EXPECT_EQ(bulletins_in(text), std::vector<std::string>{"gatetally.ans=yesterday's bulletin"});
    EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
  }
}

TEST(HostileUnknownFile, SpecialFileAsStatisticsFileDoesNotHang) {
  if (testing_windows_build()) GTEST_SKIP() << "FIFOs and device links are POSIX files";
  struct Case {
    const char* what;
    void (*make)(const fs::path& stats);
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& stats) { ASSERT_EQ(mkfifo(stats.c_str(), 0666), 0); }},
      {"a link to /dev/zero", [](const fs::path& stats) { fs::create_symlink("/dev/zero", stats); }},
      {"a link to /dev/null", [](const fs::path& stats) { fs::create_symlink("/dev/null", stats); }},
  };
  const RunnerPrefix hang_guard(watchdog());
  for (const Case& c : cases) {
    HostTree host;
    const fs::path text = host.root() / "themes" / "english" / "text";
    fs::create_directories(text);
    c.make(host.stats());
    for (const char* arg : {"zork", "/redraw"}) {
      EXPECT_QUIET(host.run({arg}));
      EXPECT_TRUE(fs::is_empty(text)) << c.what;
    }
    EXPECT_FALSE(fs::exists(host.root() / "gatetally.csv.tmp")) << c.what;
    EXPECT_FALSE(fs::exists(host.lock())) << c.what;
  }
}

// --- Files the program writes: never through a link or into a special file

TEST(HostileLinks, LinkAsTemporaryFileIsNeverWrittenThrough) {
  if (testing_windows_build()) GTEST_SKIP() << "symbolic links are made here with POSIX calls";
  HostTree host;
  ScopedTempDir outside;
  const fs::path victim = outside.path() / "victim";
  write_bytes(victim, "not yours");
  write_bytes(host.stats(), TABLE);
  fs::create_symlink(victim, host.root() / "gatetally.csv.tmp");
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_EQ(read_bytes(victim), "not yours");
  EXPECT_FALSE(fs::is_symlink(host.stats()));
  EXPECT_TRUE(is_zork_counted(read_bytes(host.stats())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(host.root() / "gatetally.csv.tmp")));
}

TEST(HostileLinks, OddThingsAtTheLockPathAreRemovedNotFollowed) {
  if (testing_windows_build()) GTEST_SKIP() << "links and FIFOs at the lock path are POSIX files";
  struct Case {
    const char* what;
    void (*make)(const fs::path& lock, const fs::path& outside);
  };
  const Case cases[] = {
      {"a link to a file that does not exist",
       [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside / "made", lock); }},
      {"a link to a file elsewhere",
       [](const fs::path& lock, const fs::path& outside) {
         write_bytes(outside / "made", "kept");
         fs::create_symlink(outside / "made", lock);
       }},
      {"a FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
      {"an empty directory", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
  };
  for (const Case& c : cases) {
    HostTree host;
    ScopedTempDir outside;
    write_bytes(host.stats(), TABLE);
    c.make(host.lock(), outside.path());
    const bool existed = fs::exists(outside.path() / "made");
    EXPECT_QUIET(host.run({"zork"}));
    EXPECT_TRUE(is_zork_counted(read_bytes(host.stats()))) << c.what;
    EXPECT_EQ(fs::exists(outside.path() / "made"), existed) << c.what;
    if (existed) {
      EXPECT_EQ(read_bytes(outside.path() / "made"), "kept") << c.what;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(host.lock()))) << c.what;
  }
}

TEST(HostileLinks, SpecialFilesAsBulletinsAreSkipped) {
  if (testing_windows_build()) GTEST_SKIP() << "FIFOs and device links are POSIX files";
  HostTree host;
  write_bytes(host.stats(), TABLE);
  const fs::path text = host.root() / "themes" / "english" / "text";
  fs::create_directories(text);
  ASSERT_EQ(mkfifo((text / "gatetally.ans").c_str(), 0666), 0);
  const RunnerPrefix hang_guard(watchdog());
  fs::create_symlink("/dev/null", text / "gatetally.c80.ans");
  // A link the sysop made to a file is followed.
  ScopedTempDir elsewhere;
  write_bytes(elsewhere.path() / "narrow.ans", "old");
  fs::create_symlink(elsewhere.path() / "narrow.ans", text / "gatetally.c40.ans");
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_TRUE(is_zork_counted(read_bytes(host.stats())));
  EXPECT_EQ(fs::status(text / "gatetally.ans").type(), fs::file_type::fifo);
  EXPECT_NE(read_bytes(elsewhere.path() / "narrow.ans").find("Zork I"), std::string::npos);
}

TEST(HostileLinks, LeftoverTemporaryFileIsReplaced) {
  HostTree host;
  write_bytes(host.stats(), TABLE);
  write_bytes(host.root() / "gatetally.csv.tmp", std::string(3000, 'x') + "\r\nhalf a row,");
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_TRUE(is_zork_counted(read_bytes(host.stats()))) << read_bytes(host.stats());
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

// --- Backslashes in POSIX names

TEST(HostileBackslash, ThemeWithABackslashGetsNoBulletinsAnywhere) {
  if (testing_windows_build()) GTEST_SKIP() << "a Windows name cannot hold a backslash";
  HostTree host;
  write_bytes(host.stats(), TABLE);
  // Read as a built path, this theme's text directory would be the
  // "outside" folder next to the host root.
  fs::create_directories(host.root() / "themes" / "x\\..\\..\\..\\outside" / "text");
  fs::create_directories(host.root() / "themes" / "x");
  const fs::path outside = host.root().parent_path() / "outside" / "text";
  fs::create_directories(outside);
  const fs::path text = host.root() / "themes" / "english" / "text";
  fs::create_directories(text);
  EXPECT_QUIET(host.run({"/redraw"}));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(host.root() / "themes" / "x\\..\\..\\..\\outside" / "text"));
  EXPECT_TRUE(has_bulletins(text, "Zork I"));
}

TEST(HostileBackslash, ProgramInAFolderWithABackslashDoesNothing) {
  if (testing_windows_build()) GTEST_SKIP() << "a Windows name cannot hold a backslash";
  ScopedTempDir temp;
  const fs::path root = temp.path() / "host";
  HostTree host(root, "bin\\..");
  write_bytes(host.stats(), TABLE);
  fs::create_directories(root / "themes" / "english" / "text");
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_EQ(read_bytes(host.stats()), TABLE);
  EXPECT_TRUE(fs::is_empty(root / "themes" / "english" / "text"));
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
  // Nothing was made beside the host root either.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

// --- The id is cut before it is checked for line breaks

TEST(HostileArgument, LineBreakPastTheCutCountsTheCutId) {
  HostTree host;
  write_bytes(host.stats(), TABLE);
  const std::string id(95, 'a');
  EXPECT_QUIET(host.run({id + "\rmore"}));
  const std::string after = read_bytes(host.stats());
  EXPECT_TRUE(std::regex_match(after, std::regex(TABLE + id + "," + id + ",,1,[0-9: -]{19},[0-9: -]{19}\r\n")))
      << after;
}

// --- System calls that fail: whichever one fails, the statistics file is
// the one before the run or that file with exactly this launch counted

// A statistics file with rows past the table, so that a save reads the
// loaded file again to carry them over.
std::string full_table_with_rest() {
  std::string bytes = STATS_HEADER_LINE;
  for (int i = 0; i < 1999; ++i) bytes += "door" + std::to_string(i) + ",Door,,1,,\r\n";
  bytes += "zork,Zork I,,30,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n";
  for (int i = 0; i < 300; ++i) bytes += "extra" + std::to_string(i) + ",Extra,,7,,\r\n";
  return bytes;
}

// Lines of a file (0 when it cannot be read).
int line_count(const fs::path& path) {
  const std::string text = read_bytes(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(HostileFaults, EveryFailingCallKeepsTheFileAndTheLaunch) {
  const std::string strace_program = find_program("strace");
  if (strace_program.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    const char* calls;  // the system calls that fail, one at a time
    bool in_program;    // made by the program's own process under the emulator too
  };
  // Under Wine, files are opened and renamed by the emulator's server
  // process, which strace does not follow; reads, writes and syncs happen
  // in the program's own process.
  const Case cases[] = {
      {"open", "open,openat", false},
      {"read", "read", true},
      {"write", "write", true},
      {"sync", "fsync,fdatasync", true},
      {"rename", "rename,renameat,renameat2", false},
  };
  HostTree host;
  const std::string before = full_table_with_rest();
  ScopedTempDir scratch;
  const fs::path trace = scratch.path() / "trace";
  // Only calls on the statistics file and its temporary file are traced and
  // made to fail (the program's runtime and the emulator read other files).
  const std::string paths = "-P " + host.stats().string() + " -P " + host.stats().string() + ".tmp";
  const std::string strace = strace_program + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 " + paths;
  for (const Case& c : cases) {
    if (testing_windows_build() && !c.in_program) continue;
    write_bytes(host.stats(), before);
    fs::remove_all(host.pending());
    int calls = 0;
    {
      const RunnerPrefix traced(strace + " -o " + trace.string() + " -e trace=" + c.calls);
      EXPECT_QUIET(host.run({"zork"}));
      calls = line_count(trace);
    }
    ASSERT_TRUE(is_one_launch_more(parse_stats(before), parse_stats(read_bytes(host.stats())), "zork")) << c.what;
    EXPECT_GT(calls, 0) << c.what << ": no such call was made";
    int kept = 0;
    int injected = 0;
    for (int n = 1; n <= calls; ++n) {
      write_bytes(host.stats(), before);
      {
        const RunnerPrefix faulty(strace + " -o " + trace.string() + " -e trace=" + c.calls +
                                  " -e inject=" + c.calls + ":error=EIO:when=" + std::to_string(n));
        EXPECT_QUIET(host.run({"zork"}));
      }
      injected += contains(read_bytes(trace), "(INJECTED)");
      const std::string after = read_bytes(host.stats());
      kept += after == before;
      EXPECT_TRUE(after == before || is_one_launch_more(parse_stats(before), parse_stats(after), "zork"))
          << c.what << " call " << n << " of " << calls << " failed: " << line_count(host.stats())
          << " lines";
      EXPECT_FALSE(fs::exists(host.lock())) << c.what << " call " << n;
      // A launch the failure kept from the file waited, and the next run
      // counts it: exactly once.
      EXPECT_QUIET(host.run({"/redraw"}));
      EXPECT_TRUE(is_one_launch_more(parse_stats(before), parse_stats(read_bytes(host.stats())), "zork"))
          << c.what << " call " << n << " of " << calls << " failed, then a redraw";
      EXPECT_FALSE(fs::exists(host.pending())) << c.what << " call " << n;
    }
    // The failures reached the run's own calls. A save a failure stopped
    // keeps the launch, and the run folds it in again before it lets the
    // lock go, so the file may hold it at once (kept counts those that
    // waited for the redraw).
    EXPECT_GT(injected, 0) << c.what << ": no failure reached the run (kept " << kept << ")";
  }
}

// A run that meets the mark of a fold stopped after its save was durable,
// with each of its calls on the statistics file and the pending folder's
// files failing in turn: whatever fails, the stopped fold's launch is
// counted once (it is in the file already), and the run's own at most
// once; after the next run, exactly once each.
TEST(HostileFaults, EveryFailingCallBesideAStoppedFoldCountsEachLaunchOnce) {
  const std::string strace_program = find_program("strace");
  if (strace_program.empty()) GTEST_SKIP() << "strace is not installed";
  if (testing_windows_build()) GTEST_SKIP() << "files are opened by the emulator's server, which strace does not follow";
  const std::string LAUNCH = "18f1f9b4232158a2-00007b63-00.launch";
  const std::string counted = STATS_HEADER_LINE + "zork,Zork I,,31,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n";
  HostTree host;
  const fs::path pending = host.pending();
  const auto stop_a_fold = [&] {
    write_bytes(host.stats(), counted);
    fs::remove_all(pending);
    fs::create_directories(pending);
    write_bytes(pending / LAUNCH, pending_launch_bytes("zork", "2026-12-17 09:00:00"));
    write_bytes(pending / "fold.mark", fold_mark_bytes(counted, {LAUNCH}));
  };
  std::string paths;
  for (const fs::path& p : {host.stats(), fs::path(host.stats().string() + ".tmp"), pending / "fold.mark",
                            pending / LAUNCH, pending / "counted.list", pending / "counted.list.new"}) {
    paths += " -P " + p.string();
  }
  const std::string strace = strace_program + " -f -qq -E ASAN_OPTIONS=detect_leaks=0" + paths;
  ScopedTempDir scratch;
  const fs::path trace = scratch.path() / "trace";
  for (const char* calls : {"open,openat", "read", "write", "fsync", "rename,renameat,renameat2", "unlink,unlinkat"}) {
    stop_a_fold();
    int n_calls = 0;
    {
      const RunnerPrefix traced(strace + " -o " + trace.string() + " -e trace=" + calls);
      EXPECT_QUIET(host.run({"zork"}));
      n_calls = line_count(trace);
    }
    EXPECT_EQ(launches_by_id(parse_stats(read_bytes(host.stats())))["zork"], 32) << calls;
    for (int n = 1; n <= n_calls; ++n) {
      stop_a_fold();
      {
        const RunnerPrefix faulty(strace + " -o /dev/null -e trace=" + calls + " -e inject=" + calls +
                                  ":error=EIO:when=" + std::to_string(n));
        EXPECT_QUIET(host.run({"zork"}));
      }
      const std::int64_t after = launches_by_id(parse_stats(read_bytes(host.stats())))["zork"];
      EXPECT_TRUE(after == 31 || after == 32) << calls << " call " << n << ": " << after;
      EXPECT_QUIET(host.run({"/redraw"}));
      EXPECT_EQ(launches_by_id(parse_stats(read_bytes(host.stats())))["zork"], 32)
          << calls << " call " << n << " of " << n_calls << " failed, then a redraw";
      EXPECT_FALSE(fs::exists(pending)) << calls << " call " << n;
    }
  }
}

// A run that folds pending launches, killed at each of its calls that
// create, write, sync, rename or remove a file in turn: after the next run,
// every launch that waited is counted exactly once, and the killed run's
// own at most once.
TEST(HostileFaults, AKillAtEveryStepOfAFoldCountsEachLaunchOnce) {
  const std::string strace_program = find_program("strace");
  if (strace_program.empty()) GTEST_SKIP() << "strace is not installed";
  if (testing_windows_build()) {
    GTEST_SKIP() << "under Wine files are created, renamed and removed by Wine's server process, "
                    "which strace does not follow";
  }
  const char CALLS[] = "openat,write,fsync,rename,unlink,mkdir,rmdir";
  HostTree host;
  write_bytes(host.stats(), TABLE);
  // Three launches wait: the temporary file's name was taken when they ran.
  fs::create_directory(host.root() / "gatetally.csv.tmp");
  for (const char* id : {"zork", "hack", "zork"}) EXPECT_QUIET(host.run({id}));
  fs::remove(host.root() / "gatetally.csv.tmp");
  ScopedTempDir scratch;
  const fs::path saved = scratch.path() / "pending";
  fs::copy(host.pending(), saved, fs::copy_options::recursive);
  const auto restore = [&] {
    write_bytes(host.stats(), TABLE);
    fs::remove_all(host.pending());
    fs::copy(saved, host.pending(), fs::copy_options::recursive);
  };
  const fs::path trace = scratch.path() / "trace";
  const std::string strace = strace_program + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -e trace=" + CALLS;
  int calls = 0;
  {
    const RunnerPrefix traced(strace + " -o " + trace.string());
    EXPECT_QUIET(host.run({"hack"}));
    calls = line_count(trace);
  }
  ASSERT_GT(calls, 10);
  int counted = 0;
  for (int n = 1; n <= calls; ++n) {
    restore();
    {
      const RunnerPrefix killed(strace + " -o /dev/null -e inject=" + std::string(CALLS) +
                                ":signal=KILL:when=" + std::to_string(n));
      host.run({"hack"});
    }
    const StatsFile after = parse_stats(read_bytes(host.stats()));
    EXPECT_TRUE(after.valid) << "killed at call " << n << ": " << after.problem;
    EXPECT_QUIET(host.run({"/redraw"}));
    std::map<std::string, std::int64_t> found = launches_by_id(parse_stats(read_bytes(host.stats())));
    EXPECT_EQ(found["zork"], 32) << "killed at call " << n << " of " << calls;
    EXPECT_TRUE(found["hack"] == 11 || found["hack"] == 12) << "killed at call " << n << " of " << calls
                                                            << ": hack " << found["hack"];
    counted += found["hack"] == 12;
    // A run killed while it wrote its launch leaves an unfinished file,
    // which no fold counts and a later one removes once no run can still
    // be writing it (under an emulator, whose own writes are counted too,
    // a kill lands there).
    bool only_unfinished = fs::is_directory(host.pending());
    if (only_unfinished) {
      for (const auto& e : fs::directory_iterator(host.pending())) {
        only_unfinished = only_unfinished && e.path().extension() == ".tmp";
      }
    }
    std::string left;
    for (const std::string& name : leftovers(host.root())) {
      if (!(only_unfinished && name == "gatetally.pending")) left += " " + name;
    }
    EXPECT_TRUE(left.empty()) << "killed at call " << n << ", left:" << left;
  }
  // Late kills came after the run's own save.
  EXPECT_GT(counted, 0);
}

// --- Files of another account: the run as an unprivileged one (nobody)

TEST(HostileAccounts, StatisticsFileNobodyMayReadIsLeftAlone) {
  std::string why;
  const std::string nobody = as_nobody(&why);
  if (nobody.empty()) GTEST_SKIP() << why;
  HostTree host;
  open_to_everyone(host);
  const fs::path text = host.root() / "themes" / "english" / "text";
  fs::create_directories(text);
  chmod(text.c_str(), 0777);
  write_bytes(text / "gatetally.ans", "yesterday's bulletin");
  chmod((text / "gatetally.ans").c_str(), 0666);
  write_bytes(host.stats(), TABLE);
  chmod(host.stats().c_str(), 0600);
  const RunnerPrefix unprivileged(nobody);
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_QUIET(host.run({"/redraw"}));
  EXPECT_EQ(read_bytes(host.stats()), TABLE);
  EXPECT_EQ(bulletins_in(text), std::vector<std::string>{"gatetally.ans=yesterday's bulletin"});
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

TEST(HostileAccounts, FilesLeftByAnotherAccountDoNotStopARun) {
  std::string why;
  const std::string nobody = as_nobody(&why);
  if (nobody.empty()) GTEST_SKIP() << why;
  const std::string strace_program = find_program("strace");
  if (strace_program.empty()) GTEST_SKIP() << "strace is not installed";
  HostTree host;
  open_to_everyone(host);
  write_bytes(host.stats(), TABLE);
  // Root's leftovers, which nobody cannot write: a temporary file and a lock
  // file nobody holds.
  write_bytes(host.root() / "gatetally.csv.tmp", "root's leftover");
  write_bytes(host.lock(), "");
  chmod((host.root() / "gatetally.csv.tmp").c_str(), 0644);
  chmod(host.lock().c_str(), 0644);
  ScopedTempDir scratch;
  const fs::path trace = scratch.path() / "trace";
  {
    // The lock's attempts, counted as the lock file's opens: one attempt is
    // enough, which opens for writing, is refused, and opens for reading.
    const RunnerPrefix traced(strace_program + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -o " + trace.string() +
                              " -e trace=open,openat -P " + host.lock().string() + " " + nobody);
    EXPECT_QUIET(host.run({"zork"}));
  }
  EXPECT_LE(line_count(trace), 2) << read_bytes(trace);
  EXPECT_TRUE(is_zork_counted(read_bytes(host.stats()))) << read_bytes(host.stats());
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

}  // namespace
