// The wide and narrow bulletins rendered from tables built in the test:
// golden files for whole bulletins, column checks for alignment, and the
// figures of single rows.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "bulletins/narrow_bulletin.h"
#include "bulletins/texts.h"
#include "bulletins/wide_bulletin.h"
#include "tests/bulletins/bulletins_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string RULE_80(79, '\xC4');
const std::string RULE_40(39, '\xC4');

std::string render_wide(TestTable& t, Language language) {
  t.rank();
  ScopedTempDir dir;
  const std::string path = dir.file("wide.ans");
  const int shown = t.list->length < WIDE_ROWS ? t.list->length : WIDE_ROWS;
  write_wide_bulletin(path.c_str(), language, *t.table, *t.list, shown);
  return read_bytes(path);
}

std::string render_narrow(TestTable& t, Language language) {
  t.rank();
  ScopedTempDir dir;
  const std::string path = dir.file("narrow.ans");
  write_narrow_bulletin(path.c_str(), language, *t.table, *t.list);
  return read_bytes(path);
}

// The bulletin's lines as the host shows them: split at "|CR", display
// codes removed (a bar and two capitals or digits). The tables here hold
// no vertical bar in a name.
std::vector<std::string> shown_lines(const std::string& bulletin) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < bulletin.size();) {
    if (bulletin.compare(i, 3, "|CR") == 0) {
      lines.emplace_back();
      i += 3;
    } else if (bulletin[i] == '|') {
      i += 3;
    } else {
      lines.back() += bulletin[i++];
    }
  }
  return lines;
}

// Compares bytes with tests/golden/<name>, or rewrites the golden file
// when GATETALLY_UPDATE_GOLDEN=1 (see tests/golden/README.md).
void expect_golden(const std::string& name, const std::string& bytes) {
  const fs::path golden = fs::path(GATETALLY_SOURCE_DIR) / "tests" / "golden" / name;
  const char* update = std::getenv("GATETALLY_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    write_bytes(golden, bytes);
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden;
  EXPECT_EQ(bytes, read_bytes(golden)) << "differs from " << golden;
}

// Five doors played, one door never played that holds the earliest time,
// a name too long for either layout, Spanish names with code page 437
// letters, and a tie on launches.
void fill_sample(TestTable& t) {
  t.add("Zork", 30, "2024-03-01 20:15:00", "Zork: el gran imperio subterr\xA0neo");
  t.add("Hack", 10, "2023-11-05 08:00:00");
  t.add("Legend of the Red Dragon: Tournament Edition", 12, "2024-01-01 00:00:00",
        "Leyenda del Drag\xA2n Rojo");
  t.add("TradeWars 2002", 10, "", "Guerras Comerciales");
  t.add("Dead Door", 0, "2022-02-02 02:02:02");
  t.add("_demo", 1, "2025-06-07 08:09:10");
}

TEST(BulletinGolden, SampleTable) {
  const struct {
    const char* name;
    bool wide;
    Language language;
  } cases[] = {
      {"sample_wide_en.ans", true, Language::English},
      {"sample_wide_es.ans", true, Language::Spanish},
      {"sample_narrow_en.ans", false, Language::English},
      {"sample_narrow_es.ans", false, Language::Spanish},
  };
  for (const auto& c : cases) {
    TestTable t;
    fill_sample(t);
    SCOPED_TRACE(c.name);
    expect_golden(c.name, c.wide ? render_wide(t, c.language) : render_narrow(t, c.language));
  }
}

TEST(BulletinGolden, EmptyTable) {
  for (const Language language : {Language::English, Language::Spanish}) {
    const std::string suffix = language == Language::English ? "_en.ans" : "_es.ans";
    TestTable wide;
    expect_golden("empty_wide" + suffix, render_wide(wide, language));
    TestTable narrow;
    expect_golden("empty_narrow" + suffix, render_narrow(narrow, language));
  }
}

TEST(BulletinGolden, ZorkAndHack) {
  TestTable wide;
  wide.add("Zork", 30);
  wide.add("Hack", 10);
  expect_golden("zork_hack_wide_en.ans", render_wide(wide, Language::English));
  TestTable narrow;
  narrow.add("Hack", 10);
  narrow.add("Zork", 30);
  expect_golden("zork_hack_narrow_en.ans", render_narrow(narrow, Language::English));
}

TEST(WideBulletin, WorkedExampleRowsByteForByte) {
  TestTable t;
  t.add("Zork", 30);
  t.add("Hack", 10);
  const std::string bulletin = render_wide(t, Language::English);
  EXPECT_NE(bulletin.find("|08  1  |15Zork" + std::string(32, ' ') + " |11     30 |07 75.0%  |12" +
                          std::string(20, '\xDB') + "|08|CR"),
            std::string::npos);
  EXPECT_NE(bulletin.find("|08  2  |15Hack" + std::string(32, ' ') + " |11     10 |07 25.0%  |12" +
                          std::string(7, '\xDB') + "|08" + std::string(13, '\xB0') + "|CR"),
            std::string::npos);
  // No first_launch anywhere: the title stands alone.
  EXPECT_EQ(bulletin.rfind("|CL|08" + RULE_80 + "|CR|15 Most Played Doors|08|CR|08" + RULE_80 + "|CR", 0),
            0u);
  EXPECT_EQ(bulletin.substr(bulletin.size() - 3), "|PA");
}

TEST(WideBulletin, EnglishHeaderLinesUpWithTheRows) {
  TestTable t;
  fill_sample(t);
  for (int i = 0; i < 12; ++i) t.add("Filler", 2 + i * 100);
  const std::vector<std::string> lines = shown_lines(render_wide(t, Language::English));
  // rule, title, rule, header, 15 rows, rule, footer, "" after the last |CR
  ASSERT_EQ(lines.size(), 3u + 1 + WIDE_ROWS + 3);
  const std::string& header = lines[3];
  EXPECT_EQ(header.find('#'), 2u);
  EXPECT_EQ(header.find("Door"), 5u);
  EXPECT_EQ(header.find("Plays") + 5, 49u);
  EXPECT_EQ(header.find('%'), 55u);
  EXPECT_EQ(header.find("Popularity"), 58u);
  for (int row = 0; row < WIDE_ROWS; ++row) {
    const std::string& line = lines[static_cast<std::size_t>(4 + row)];
    SCOPED_TRACE(line);
    ASSERT_EQ(line.size(), 78u);
    EXPECT_EQ(std::atoi(line.substr(0, 3).c_str()), row + 1);
    EXPECT_EQ(line.substr(3, 2), "  ");
    EXPECT_EQ(line[41], ' ');
    EXPECT_NE(line[48], ' ');  // last digit of the launches
    EXPECT_EQ(line[49], ' ');
    EXPECT_EQ(line.substr(55, 3), "%  ");
    EXPECT_EQ(line[58], '\xDB');  // every bar has a filled cell
  }
}

TEST(WideBulletin, OnlyFifteenRowsButFooterCountsEveryPlayedDoor) {
  TestTable t;
  for (int i = 0; i < 17; ++i) t.add(("Door " + std::to_string(100 + i)).c_str(), 1);
  t.add("Never", 0);
  const std::string bulletin = render_wide(t, Language::English);
  EXPECT_NE(bulletin.find("Door 114"), std::string::npos);
  EXPECT_EQ(bulletin.find("Door 115"), std::string::npos);
  EXPECT_NE(bulletin.find("|07 Total plays: |1517|07   Doors played: |1517|CR|PA"),
            std::string::npos);
}

TEST(WideBulletin, HugeCountsShowFullTotalAndTrueShares) {
  TestTable t;
  t.add("Big", INT32_MAX);
  t.add("Also big", INT32_MAX - 1);
  t.add("Small", 1);
  const std::string bulletin = render_wide(t, Language::English);
  EXPECT_NE(bulletin.find("|11" + std::to_string(INT32_MAX) + " |07 50.0%"), std::string::npos);
  EXPECT_NE(bulletin.find("|11      1 |07  0.0%  |12\xDB|08"), std::string::npos);
  EXPECT_NE(bulletin.find("|07 Total plays: |154294967294|07"), std::string::npos);
}

TEST(FilledCells, RoundsHalfUpWithAtLeastOne) {
  struct Case {
    int launches;
    int top;
    int filled;
  };
  const Case cases[] = {
      {30, 30, 20}, {10, 30, 7},  {1, 1000, 1}, {5, 40, 3},   {3, 40, 2},
      {1, 40, 1},   {39, 40, 20}, {1, 41, 1},   {20, 40, 10}, {21, 40, 11},
      {INT32_MAX, INT32_MAX, 20}, {1, INT32_MAX, 1}, {INT32_MAX / 2, INT32_MAX, 10},
      {INT32_MAX - 1, INT32_MAX, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filled_cells(c.launches, c.top), c.filled) << c.launches << " of " << c.top;
  }
}

TEST(NarrowBulletin, TwentyRowsAtMostNumberedFromOne) {
  TestTable t;
  for (int i = 0; i < 25; ++i) t.add(("Door " + std::to_string(100 + i)).c_str(), 1);
  const std::vector<std::string> lines = shown_lines(render_narrow(t, Language::English));
  // rule, title, rule, 20 rows, rule, footer, "" after the last |CR
  ASSERT_EQ(lines.size(), 3u + NARROW_ROWS + 3);
  for (int row = 0; row < NARROW_ROWS; ++row) {
    const std::string& line = lines[static_cast<std::size_t>(3 + row)];
    EXPECT_EQ(line.size(), 37u) << line;
    EXPECT_EQ(std::atoi(line.substr(0, 2).c_str()), row + 1) << line;
  }
  EXPECT_EQ(lines[3 + NARROW_ROWS + 1], " Total plays: 25");
}

TEST(NarrowBulletin, SevenDigitCountWidensOnlyItsOwnField) {
  TestTable t;
  t.add("Popular", 1234567);
  t.add("A name of exactly thirty chars", 5);
  const std::string bulletin = render_narrow(t, Language::English);
  EXPECT_NE(bulletin.find("|08 1 |15Popular" + std::string(21, ' ') + "|111234567|CR"),
            std::string::npos);
  EXPECT_NE(bulletin.find("|08 2 |15A name of exactly thirty ch.|11     5|CR"), std::string::npos);
}

// Bulletins are drawn in memory before they are written: the longest either
// layout can draw (every row full, the longest names, the largest counts,
// a since-date) fits, in both languages. One that did not fit would be
// left unwritten, never written cut short.
TEST(DrawnBulletin, LongestOfEitherLayoutFits) {
  TestTable t;
  const std::string longest(95, 'W');
  for (int i = 0; i < NARROW_ROWS + 5; ++i) {
    t.add(longest.c_str(), INT32_MAX, "2024-03-02 10:00:00", longest.c_str());
  }
  t.rank();
  const char since[] = "2024-03-02";
  for (const Language language : {Language::English, Language::Spanish}) {
    BulletinBytes wide;
    draw_wide_bulletin(wide, language, *t.list, WIDE_ROWS, since, t.table->count);
    EXPECT_FALSE(wide.overflowed);
    EXPECT_LT(wide.size, BULLETIN_CAP);
    BulletinBytes narrow;
    draw_narrow_bulletin(narrow, language, *t.list, since);
    EXPECT_FALSE(narrow.overflowed);
    EXPECT_LT(narrow.size, BULLETIN_CAP);
  }
}

TEST(DrawnBulletin, OneThatOverflowedIsNeverWritten) {
  BulletinBytes bulletin;
  clear_bulletin(bulletin);
  append_text(bulletin, "|CL");
  append_repeated(bulletin, 'x', static_cast<int>(BULLETIN_CAP));
  EXPECT_TRUE(bulletin.overflowed);
  ScopedTempDir dir;
  const std::string path = dir.file("wide.ans");
  write_bytes(path, "yesterday's bulletin");
  EXPECT_FALSE(write_bulletin_file(path.c_str(), bulletin));
  EXPECT_EQ(read_bytes(path), "yesterday's bulletin");
}

}  // namespace
