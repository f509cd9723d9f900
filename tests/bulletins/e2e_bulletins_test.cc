// The built program writing bulletins into the themes of temporary host
// trees: which themes get them, in which language, and with what bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

// The table behind tests/golden/sample_*.ans, as a statistics file.
const std::string SAMPLE_CSV =
    STATS_HEADER_LINE +
    "zork,Zork,Zork: el gran imperio subterr\xA0neo,30,2024-03-01 20:15:00,2024-03-02 10:00:00\r\n"
    "hack,Hack,,10,2023-11-05 08:00:00,2023-11-05 08:00:00\r\n"
    "lord,Legend of the Red Dragon: Tournament Edition,Leyenda del Drag\xA2n Rojo,12,"
    "2024-01-01 00:00:00,2024-01-01 00:00:00\r\n"
    "tw,TradeWars 2002,Guerras Comerciales,10,,\r\n"
    "dead,Dead Door,,0,2022-02-02 02:02:02,\r\n"
    "demo,_demo,,1,2025-06-07 08:09:10,2025-06-07 08:09:10\r\n";

// Reads the committed golden bulletin from the source tree, the same files that
// bulletins_layout_test.cc checks against tables built in memory.
std::string golden(const std::string& name) {
  return read_bytes(fs::path(GATETALLY_SOURCE_DIR) / "tests" / "golden" / name);
}

// Bulletins land in themes/<theme>/text under the host root.
fs::path text_dir(const HostTree& host, const std::string& theme) {
  return host.root() / "themes" / theme / "text";
}

// A theme only receives bulletins when its text directory exists (see the test at 624), so the
// whole chain is created here.
void make_theme(const HostTree& host, const std::string& theme) {
  fs::create_directories(text_dir(host, theme));
}

// Names of the entries of a directory (sorted); empty when it is missing.
std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> names;
  // The error_code overload gives an empty set for a missing directory instead of throwing, so
  // tests can assert that nothing was created.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Built from BULLETIN_NAMES so comparing a directory's entries against it checks both that every
// bulletin exists and that no extra or temporary file is left behind.
const std::set<std::string> ALL_BULLETINS(std::begin(BULLETIN_NAMES), std::end(BULLETIN_NAMES));

// Expects the sample table's bulletins in theme, in the language given by
// its golden suffix ("en" or "es").
void expect_sample_bulletins(const HostTree& host, const std::string& theme,
                             const std::string& suffix) {
  SCOPED_TRACE(theme);
  const fs::path dir = text_dir(host, theme);
  EXPECT_EQ(entries_of(dir), ALL_BULLETINS);
  const std::string wide = golden("sample_wide_" + suffix + ".ans");
  // An empty golden would let an empty bulletin pass the comparisons below.
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(read_bytes(dir / "gatetally.ans"), wide);
  // gatetally.ans and gatetally.c80.ans hold the same wide bytes; only gatetally.c40.ans has the
  // narrow layout.
  EXPECT_EQ(read_bytes(dir / "gatetally.c80.ans"), wide);
  EXPECT_EQ(read_bytes(dir / "gatetally.c40.ans"), golden("sample_narrow_" + suffix + ".ans"));
}

TEST(PublishBulletins, RedrawWritesEveryThemeInItsLanguage) {
  HostTree host;
  write_bytes(host.stats(), SAMPLE_CSV);
  // The expectations below make "Spanish", "es" and "ES-mx" Spanish while "spa" and "english" stay
  // English, so the language choice is checked across letter case and a suffix, and a bare prefix
  // of "spanish" is not enough.
  for (const char* theme : {"default", "Spanish", "es", "ES-mx", "spa", "english"}) {
    make_theme(host, theme);
  }
  EXPECT_QUIET(host.run({"/redraw"}));
  expect_sample_bulletins(host, "default", "en");
  expect_sample_bulletins(host, "Spanish", "es");
  expect_sample_bulletins(host, "es", "es");
  expect_sample_bulletins(host, "ES-mx", "es");
  expect_sample_bulletins(host, "spa", "en");
  expect_sample_bulletins(host, "english", "en");
  // A redraw only writes bulletins: the statistics file keeps its exact bytes.
  EXPECT_EQ(read_bytes(host.stats()), SAMPLE_CSV);
}

TEST(PublishBulletins, CountingRunRewritesTheBulletinsWithTheNewCount) {
  HostTree host;
  make_theme(host, "default");
  make_theme(host, "spanish");
  // With no statistics file, the redraw draws the empty-table bulletins.
  EXPECT_QUIET(host.run({"/redraw"}));
  EXPECT_EQ(read_bytes(text_dir(host, "default") / "gatetally.ans"), golden("empty_wide_en.ans"));
  EXPECT_EQ(read_bytes(text_dir(host, "spanish") / "gatetally.c40.ans"),
            golden("empty_narrow_es.ans"));

  // Zork is counted for the first time: launches 1 of a total of 1, so 100.0% and all 20 bar cells
  // filled.
  EXPECT_QUIET(host.run({"Zork"}));
  for (const char* theme : {"default", "spanish"}) {
    SCOPED_TRACE(theme);
    const fs::path dir = text_dir(host, theme);
    const std::string wide = read_bytes(dir / "gatetally.ans");
    EXPECT_EQ(read_bytes(dir / "gatetally.c80.ans"), wide);
    EXPECT_NE(wide.find("|15Zork" + std::string(32, ' ') + " |11      1 |07100.0%  |12" +
                        std::string(20, '\xDB') + "|08|CR"),
              std::string::npos);
    // The first launch is the run's own time: its date is the since-date.
    EXPECT_TRUE(std::regex_search(wide, std::regex("\\|15[0-9]{4}-[0-9]{2}-[0-9]{2}\\|CR")));
    // The narrow row pads the name to 28 characters ("Zork" plus 24 spaces) and right-aligns the
    // count in 6.
    EXPECT_NE(read_bytes(dir / "gatetally.c40.ans").find("|08 1 |15Zork" + std::string(24, ' ') +
                                                         "|11     1|CR"),
              std::string::npos);
  }
}

TEST(PublishBulletins, OnlyThemeDirectoriesWithATextDirectoryGetBulletins) {
  HostTree host;
  write_bytes(host.stats(), SAMPLE_CSV);
  make_theme(host, "default");
  // Themes whose names start with a dot are skipped even with a text directory, and
  // ".hidden-spanish" shows that a Spanish-looking name does not change that.
  make_theme(host, ".old");
  make_theme(host, ".hidden-spanish");
  // "notext" has no text directory and "textfile" has a plain file named text; neither is created,
  // replaced or written into.
  fs::create_directories(host.root() / "themes" / "notext" / "ansi");
  write_bytes(host.root() / "themes" / "textfile" / "text", "not a directory");
  write_bytes(host.root() / "themes" / "readme.txt", "plain file");
  write_bytes(host.root() / "themes" / "span.ans", "plain file");
  EXPECT_QUIET(host.run({"/redraw"}));

  expect_sample_bulletins(host, "default", "en");
  EXPECT_TRUE(entries_of(text_dir(host, ".old")).empty());
  EXPECT_TRUE(entries_of(text_dir(host, ".hidden-spanish")).empty());
  EXPECT_EQ(entries_of(host.root() / "themes" / "notext"), std::set<std::string>{"ansi"});
  EXPECT_TRUE(entries_of(host.root() / "themes" / "notext" / "ansi").empty());
  EXPECT_EQ(read_bytes(host.root() / "themes" / "textfile" / "text"), "not a directory");
  // The exact listing shows that nothing was added at the themes level.
  EXPECT_EQ(entries_of(host.root() / "themes"),
            (std::set<std::string>{".hidden-spanish", ".old", "default", "notext", "readme.txt",
                                   "span.ans", "textfile"}));
  EXPECT_EQ(read_bytes(host.root() / "themes" / "readme.txt"), "plain file");
}

TEST(PublishBulletins, BulletinThatCannotBeOpenedIsSkippedWhileTheRestAreWritten) {
  HostTree host;
  write_bytes(host.stats(), SAMPLE_CSV);
  make_theme(host, "blocked");
  make_theme(host, "spanish");
  // A directory named gatetally.ans cannot be opened as a file: that one bulletin is skipped while
  // the other two in the same theme, and the other theme, are still written.
  fs::create_directories(text_dir(host, "blocked") / "gatetally.ans" / "inside");
  EXPECT_QUIET(host.run({"/redraw"}));

  const fs::path blocked = text_dir(host, "blocked");
  EXPECT_TRUE(fs::is_directory(blocked / "gatetally.ans" / "inside"));
  EXPECT_EQ(read_bytes(blocked / "gatetally.c80.ans"), golden("sample_wide_en.ans"));
  EXPECT_EQ(read_bytes(blocked / "gatetally.c40.ans"), golden("sample_narrow_en.ans"));
  expect_sample_bulletins(host, "spanish", "es");
}

TEST(PublishBulletins, OldLongerBulletinsAreReplacedWholly) {
  HostTree host;
  make_theme(host, "default");
  // 5000 bytes is longer than any empty bulletin, so matching the golden exactly shows the old
  // file was truncated, not overwritten leaving a tail.
  const std::string old_bulletin(5000, 'x');
  for (const char* name : BULLETIN_NAMES)
    write_bytes(text_dir(host, "default") / name, old_bulletin);
  EXPECT_QUIET(host.run({"/redraw"}));
  const fs::path dir = text_dir(host, "default");
  EXPECT_EQ(read_bytes(dir / "gatetally.ans"), golden("empty_wide_en.ans"));
  EXPECT_EQ(read_bytes(dir / "gatetally.c80.ans"), golden("empty_wide_en.ans"));
  EXPECT_EQ(read_bytes(dir / "gatetally.c40.ans"), golden("empty_narrow_en.ans"));
}

TEST(PublishBulletins, NoThemesDirectoryIsNoFailure) {
  HostTree host;
  write_bytes(host.stats(), SAMPLE_CSV);
  EXPECT_QUIET(host.run({"/redraw"}));
  // Neither a redraw nor a counting run creates a themes directory.
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_FALSE(fs::exists(host.root() / "themes"));
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

// Near the 259-character limit some bulletin paths of a theme fit and some
// do not. A path that does not fit is skipped, never cut short: no theme
// may end up with a file of another name. Theme names of a range of lengths
// cross the limit whatever the program's own spelling of the root (a
// Windows build sees it behind a drive letter).
TEST(PublishBulletins, PathsTooLongAreSkippedNeverCut) {
  HostTree host;
  const std::size_t root_length = host.root().string().size();
  // root + "/themes/" + theme + "/text/gatetally.ans" is 259 characters.
  const std::size_t exact = 259 - root_length - 8 - 19;
  std::vector<std::string> themes;
  // gatetally.c80.ans and gatetally.c40.ans are 4 characters longer than gatetally.ans, so on the
  // unprefixed root, lengths up to exact-4 fit all three, exact-3 to exact fit only the wide one,
  // and longer fit none. The range also leaves room for the two characters a drive letter adds.
  for (std::size_t length = exact - 8; length <= exact + 12; ++length) {
    themes.push_back(std::string(length, 't'));
    make_theme(host, themes.back());
  }
  EXPECT_QUIET(host.run({"/redraw"}));

  bool some_with_all = false;
  bool some_with_wide_only = false;
  bool some_with_none = false;
  for (const std::string& theme : themes) {
    SCOPED_TRACE(theme.size());
    const std::set<std::string> written = entries_of(text_dir(host, theme));
    if (written == ALL_BULLETINS) {
      some_with_all = true;
    } else if (written == std::set<std::string>{"gatetally.ans"}) {
      some_with_wide_only = true;
    } else {
      // The message is only built when the check fails, that is when the set is not empty, so
      // begin() is then safe to dereference and names the unexpected file.
      EXPECT_TRUE(written.empty()) << *written.begin();
      some_with_none = true;
    }
  }
  // All three outcomes must occur, which proves the range of lengths really crossed both limits.
  EXPECT_TRUE(some_with_all);
  EXPECT_TRUE(some_with_wide_only);
  EXPECT_TRUE(some_with_none);
  // Every theme directory survives and no stray entry appears beside them.
  EXPECT_EQ(entries_of(host.root() / "themes").size(), themes.size());
}

}  // namespace
