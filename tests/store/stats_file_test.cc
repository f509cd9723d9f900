#include "store/stats_file.h"
#include "tests/support/platform_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/support/host_files.h"

namespace {

// --- read_csv_field

struct FieldCase {
  const char* line;
  std::size_t cap;
  std::vector<std::string> fields;  // the first fields.size() fields read in turn
};

class ReadFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ReadFieldTest, ReadsFieldsInTurn) {
  const FieldCase& c = GetParam();
  const char* cursor = c.line;
  for (const std::string& expected : c.fields) {
    std::vector<char> dest(c.cap, 'X');
    cursor = read_csv_field(cursor, dest.data(), c.cap);
    EXPECT_EQ(std::string(dest.data()), expected) << "line: " << c.line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ReadFieldTest,
    ::testing::Values(
        FieldCase{"a,b,c\r\n", 96, {"a", "b", "c", "", ""}},
        FieldCase{"\"a,b\",\"say \"\"hi\"\"\",x\n", 96, {"a,b", "say \"hi\"", "x"}},
        FieldCase{",,x", 96, {"", "", "x"}},
        FieldCase{"only", 96, {"only", "", "", "", "", ""}},
        // after a closing quote the bytes before the comma begin the next field
        FieldCase{"\"ab\"cd,e", 96, {"ab", "cd", "e"}},
        // a quote inside an unquoted field is an ordinary byte
        FieldCase{"a\"b,c", 96, {"a\"b", "c"}},
        // white space is kept; a space before a quote makes the field unquoted
        FieldCase{" a , \"b\",c", 96, {" a ", " \"b\"", "c"}},
        // CR and LF inside quotes belong to the field
        FieldCase{"\"a\rb\",c\r\n", 96, {"a\rb", "c"}},
        // a field left open does not take the line end that closes its line
        FieldCase{"\"open\r\n", 96, {"open", ""}},
        FieldCase{"\"open\n", 96, {"open", ""}},
        FieldCase{"\"open", 96, {"open", ""}},
        FieldCase{"\"a\rb", 96, {"a\rb"}},
        // capacity keeps cap-1 bytes and the rest is skipped, not lost
        FieldCase{"abcdef,gh", 4, {"abc", "gh"}},
        FieldCase{"\"ab,cdef\",gh", 4, {"ab,", "gh"}},
        FieldCase{"\"\"\"\"\"\"\"\",z", 3, {"\"\"", "z"}},
        // code page 437 and other high bytes pass through unchanged
        FieldCase{"\xA0\xA1\xA3,\xFF", 96, {"\xA0\xA1\xA3", "\xFF"}}));

// --- write_csv_field

std::string written(const char* text) {
  ScopedTempDir dir;
  const std::string path = dir.file("field");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  write_csv_field(out, text);
  std::fclose(out);
  return read_bytes(path);
}

TEST(WriteFieldTest, QuotesOnlyWhereNeeded) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", ""},
      {"plain", "plain"},
      {" spaced ", " spaced "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\rb", "\"a\rb\""},
      {"\xA0\xA3", "\xA0\xA3"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(written(text), expected) << text;
}

// --- parse_launches

TEST(ParseLaunchesTest, ReadsLikeAtolAndClamps) {
  const std::vector<std::pair<const char*, std::int32_t>> cases = {
      {"12", 12},
      {" 12", 12},
      {"\t+7x", 7},
      {"-3", -3},
      {"abc", 0},
      {"", 0},
      {"12 34", 12},
      {"- 5", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_launches(text), expected) << text;
}

// --- load_table and save_table

class StatsFileTest : public ::testing::Test {
 protected:
  DoorTable& table() { return *table_; }
  std::string stats() const { return dir_.file("gatetally.csv"); }

  void load(const std::string& bytes) {
    write_bytes(stats(), bytes);
    load_table(platform_disk(), stats().c_str(), table());
  }

  // The row of record i as the writer writes it.
  std::string row(int i) {
    const DoorRecord& r = table().records[i];
    return std::string(r.id) + "|" + r.name + "|" + r.name_es + "|" + std::to_string(r.launches) +
           "|" + r.first_launch + "|" + r.last_launch;
  }

  ScopedTempDir dir_;

 private:
  std::unique_ptr<DoorTable> table_ = std::make_unique<DoorTable>();
};

TEST_F(StatsFileTest, MissingOrEmptyFileGivesEmptyTable) {
  table().count = 5;
  EXPECT_EQ(load_table(platform_disk(), dir_.file("absent.csv").c_str(), table()), LoadResult::Missing);
  EXPECT_EQ(table().count, 0);
  table().count = 5;
  EXPECT_EQ(load_table(platform_disk(), dir_.file("no-such-dir/gatetally.csv").c_str(), table()),
            LoadResult::Missing);
  EXPECT_EQ(table().count, 0);
  load("");
  EXPECT_EQ(table().count, 0);
  load(STATS_HEADER_LINE);
  EXPECT_EQ(table().count, 0);
  EXPECT_EQ(load_table(platform_disk(), stats().c_str(), table()), LoadResult::Loaded);
}

// A file that is there but whose content cannot be known: the table is
// empty and the caller is told, so that it neither saves nor publishes.
TEST_F(StatsFileTest, FileThatCannotBeReadIsUnknown) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"UTF-16 little-endian mark",
       [](const std::string& path) { write_bytes(path, "\xFF\xFEi\0d\0,\0\r\0\n\0a\0\r\0\n\0"); }},
      {"UTF-16 big-endian mark",
       [](const std::string& path) { write_bytes(path, "\xFE\xFF\0i\0d\0\r\0\n\0a\0\r\0\n"); }},
      {"a mark alone", [](const std::string& path) { write_bytes(path, "\xFF\xFE"); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(stats());
    c.make(stats());
    table().count = 5;
    EXPECT_EQ(load_table(platform_disk(), stats().c_str(), table()), LoadResult::Unknown) << c.what;
    EXPECT_EQ(table().count, 0) << c.what;
  }
  // A UTF-8 mark, or those bytes later in the file, are ordinary bytes.
  load("\xEF\xBB\xBF" + STATS_HEADER_LINE + "a,\xFF\xFE,,1,,\r\n");
  EXPECT_EQ(table().count, 1);
}

TEST_F(StatsFileTest, LoadsRowsWithAllQuotingForms) {
  load(STATS_HEADER_LINE +
       "zork,Zork I,Zork uno,30,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n"
       "\"a,b\",\"say \"\"hi\"\"\",,\"12\",\"2026-01-02 00:00:00\",x\r\n"
       "onlyid\r\n"
       "neg,,,-3,,\n"
       "junk,,,abc\n"
       "sp,,, 12\n"
       "last,no,line,end,,");
  ASSERT_EQ(table().count, 7);
  EXPECT_EQ(row(0), "zork|Zork I|Zork uno|30|2026-01-01 10:00:00|2026-02-01 11:00:00");
  EXPECT_EQ(row(1), "a,b|say \"hi\"||12|2026-01-02 00:00:00|x");
  EXPECT_EQ(row(2), "onlyid|||0||");
  EXPECT_EQ(row(3), "neg|||-3||");
  EXPECT_EQ(row(4), "junk|||0||");
  EXPECT_EQ(row(5), "sp|||12||");
  EXPECT_EQ(row(6), "last|no|line|0||");
}

TEST_F(StatsFileTest, FirstLineIsSkippedUnexamined) {
  load("zork,Zork,,5,,\r\nhack,Hack,,1,,\r\n");
  ASSERT_EQ(table().count, 1);
  EXPECT_STREQ(table().records[0].id, "hack");
}

TEST_F(StatsFileTest, BlankLinesAndEmptyIdsAreDropped) {
  load(STATS_HEADER_LINE + "\r\n\n,name only,,4,,\r\n\"\",x,,1,,\r\na,,,1,,\r\n");
  ASSERT_EQ(table().count, 1);
  EXPECT_STREQ(table().records[0].id, "a");
}

TEST_F(StatsFileTest, LfOnlyFileLoadsLikeCrLf) {
  load(STATS_HEADER_LINE + "a,A,,1,t1,t2\r\nb,B,,2,t3,t4\r\n");
  const std::string crlf = row(0) + row(1);
  load("h\na,A,,1,t1,t2\nb,B,,2,t3,t4\n");
  EXPECT_EQ(row(0) + row(1), crlf);
}

TEST_F(StatsFileTest, LongQuotedFieldKeepsItsStartAndLaterFieldsStillRead) {
  const std::string long_name(150, 'n');
  load(STATS_HEADER_LINE + "id,\"" + long_name + ",more\",es,7,,\r\n");
  ASSERT_EQ(table().count, 1);
  EXPECT_EQ(std::string(table().records[0].name), std::string(95, 'n'));
  EXPECT_STREQ(table().records[0].name_es, "es");
  EXPECT_EQ(table().records[0].launches, 7);
}

TEST_F(StatsFileTest, LineOf1023BytesLoadsWholeAndLongerLinesLoseOnlyTheirRest) {
  // 1023 bytes before the line end: the row loads and its line end is no row.
  std::string exact = "a,b,c,1,,";
  exact += std::string(1023 - exact.size(), 'z');
  // Longer than the buffer: what does not fit is discarded, even when it
  // looks like a row of its own.
  std::string longer = "long,b,c,2,,";
  longer += std::string(1023 - longer.size(), 'z') + "notarow,,,9,,";
  load(STATS_HEADER_LINE + exact + "\r\n" + longer + "\r\nnext,,,3,,\r\n");
  ASSERT_EQ(table().count, 3);
  EXPECT_STREQ(table().records[0].id, "a");
  EXPECT_STREQ(table().records[1].id, "long");
  EXPECT_EQ(table().records[1].launches, 2);
  EXPECT_STREQ(table().records[2].id, "next");
}

TEST_F(StatsFileTest, SaveWritesExactBytesThroughTheTemporaryFile) {
  load(STATS_HEADER_LINE + "zork,\"Zork, the \"\"Great\"\"\",,-3,,\n\"q\",\xA0\xA1,,12,t,u\r\n");
  ASSERT_TRUE(save_table(platform_disk(), stats().c_str(), table()));
  EXPECT_EQ(read_bytes(stats()),
            STATS_HEADER_LINE + "zork,\"Zork, the \"\"Great\"\"\",,-3,,\r\nq,\xA0\xA1,,12,t,u\r\n");
  EXPECT_FALSE(std::filesystem::exists(stats() + ".tmp"));
}

TEST_F(StatsFileTest, EmptyTableSavesHeaderOnly) {
  clear_table(table());
  ASSERT_TRUE(save_table(platform_disk(), stats().c_str(), table()));
  EXPECT_EQ(read_bytes(stats()), STATS_HEADER_LINE);
  EXPECT_EQ(STATS_HEADER_LINE.size(), 51u);
}

TEST_F(StatsFileTest, AwkwardValuesReadBackTheSame) {
  clear_table(table());
  const std::vector<std::vector<std::string>> values = {
      {"comma,id", "name \"quoted\"", "a,\"b\"", "1,2", "x\"y"},
      {" spaced ", " lead", "trail ", " 2026-01-01 00:00:00", "t "},
      {"cr\rid", "cr\rname", "\r", "\r\r", "a\r"},
      {"\"", "\"\"", ",", ",,", "\""},
      {"\x80\x87\xA0\xFF", "\xC4\xDB\xB0", "\xE1", "", ""},
      {std::string(95, '"'), std::string(95, ','), std::string(95, '\r'), std::string(23, '"'),
       std::string(23, ',')},
  };
  for (const auto& v : values) {
    DoorRecord* r = find_or_add_door(table(), v[0].c_str());
    ASSERT_NE(r, nullptr);
    set_door_names(table(), *r, v[1].c_str(), v[2].c_str());
    DoorTexts& texts = own_texts(table(), *r);
    copy_text(texts.first_launch, TIME_CAP, v[3].c_str());
    copy_text(texts.last_launch, TIME_CAP, v[4].c_str());
    r->launches = static_cast<std::int32_t>(v[0].size());
  }
  std::vector<std::string> before;
  for (int i = 0; i < table().count; ++i) before.push_back(row(i));
  ASSERT_TRUE(save_table(platform_disk(), stats().c_str(), table()));
  load_table(platform_disk(), stats().c_str(), table());
  std::vector<std::string> after;
  for (int i = 0; i < table().count; ++i) after.push_back(row(i));
  EXPECT_EQ(after, before);
}

TEST_F(StatsFileTest, RowsBeyondTheTableAreCarriedThroughASave) {
  const std::string rest = "\r\nd2000,,,5,,\r\n,empty id,,1,,\r\nd2001,\"x,y\",,7,,";
  load(STATS_HEADER_LINE + numbered_rows(0, 1000) + "\r\n" + numbered_rows(1000, 2000) + rest);
  ASSERT_EQ(table().count, MAX_DOORS);
  table().records[0].launches = 42;
  ASSERT_TRUE(save_table(platform_disk(), stats().c_str(), table()));
  const std::string expected = STATS_HEADER_LINE + "d0,,,42,,\r\n" + numbered_rows(1, 2000) + rest;
  EXPECT_EQ(read_bytes(stats()), expected);
  // Loading and saving again changes nothing.
  load_table(platform_disk(), stats().c_str(), table());
  ASSERT_TRUE(save_table(platform_disk(), stats().c_str(), table()));
  EXPECT_EQ(read_bytes(stats()), expected);
}

// The rows past the table are carried over only from the very file that was
// loaded: when the file changed in between, the save does not happen, and
// the changed file stays as it is.
TEST_F(StatsFileTest, RowsBeyondTheTableAreNotGuessedFromAnotherFile) {
  struct Case {
    const char* what;
    std::string (*change)(const std::string& loaded);
  };
  const Case cases[] = {
      {"replaced with longer rows",
       [](const std::string& loaded) {
         return STATS_HEADER_LINE + numbered_rows(0, 2000, 100) + loaded.substr(loaded.find("d2000,"));
       }},
      {"a row removed by hand",
       [](const std::string& loaded) {
         std::string edited = loaded;
         return edited.erase(edited.find("d5,"), std::string("d5,,,1,,\r\n").size());
       }},
      {"a row inserted by hand",
       [](const std::string& loaded) { return STATS_HEADER_LINE + "new,,,1,,\r\n" + loaded.substr(STATS_HEADER_LINE.size()); }},
  };
  for (const Case& c : cases) {
    const std::string loaded = STATS_HEADER_LINE + numbered_rows(0, 2000) + "d2000,,,5,,\r\nd2001,,,7,,\r\n";
    load(loaded);
    const std::string changed = c.change(loaded);
    // Replaced in place or through a new file: neither is the loaded file.
    std::filesystem::remove(stats());
    write_bytes(stats(), changed);
    EXPECT_FALSE(save_table(platform_disk(), stats().c_str(), table())) << c.what;
    EXPECT_EQ(read_bytes(stats()), changed) << c.what;
  }
  // Gone altogether: nothing to carry over, nothing saved.
  std::filesystem::remove(stats());
  EXPECT_FALSE(save_table(platform_disk(), stats().c_str(), table()));
  EXPECT_FALSE(std::filesystem::exists(stats()));
}

TEST_F(StatsFileTest, ExactlyFullFileHasNoRest) {
  load(STATS_HEADER_LINE + numbered_rows(0, 2000));
  EXPECT_EQ(table().count, MAX_DOORS);
  ASSERT_NE(table().loaded, nullptr);
  EXPECT_FALSE(table().loaded->has_unread_rest);
}

TEST_F(StatsFileTest, FailedSaveLeavesTheStatisticsFileAsItWas) {
  const std::string original = STATS_HEADER_LINE + "a,,,1,,\r\n";
  load(original);
  table().records[0].launches = 2;
  // A directory where the temporary file should be: it cannot be opened.
  std::filesystem::create_directory(stats() + ".tmp");
  EXPECT_FALSE(save_table(platform_disk(), stats().c_str(), table()));
  EXPECT_EQ(read_bytes(stats()), original);
}

// The temporary file's name is taken by whatever a crash, another account
// or a hostile user left there: it is removed and created afresh, and a
// link there is removed, never written through.
TEST_F(StatsFileTest, LeftoverTemporaryFileIsReplacedNotReused) {
  const std::string victim = dir_.file("victim");
  struct Case {
    const char* what;
    void (*make)(const std::string& temp, const std::string& victim);
  };
  const Case cases[] = {
      {"a leftover file", [](const std::string& temp, const std::string&) {
         write_bytes(temp, std::string(5000, 'x'));
       }},
      {"a link to another file", [](const std::string& temp, const std::string& target) {
         std::filesystem::create_symlink(target, temp);
       }},
      {"a link to nowhere", [](const std::string& temp, const std::string& target) {
         std::filesystem::create_symlink(target + ".gone", temp);
       }},
  };
  for (const Case& c : cases) {
    write_bytes(victim, "keep me");
    load(STATS_HEADER_LINE + "a,,,1,,\r\n");
    c.make(stats() + ".tmp", victim);
    table().records[0].launches = 2;
    ASSERT_TRUE(save_table(platform_disk(), stats().c_str(), table())) << c.what;
    EXPECT_EQ(read_bytes(stats()), STATS_HEADER_LINE + "a,,,2,,\r\n") << c.what;
    EXPECT_FALSE(std::filesystem::is_symlink(stats())) << c.what;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stats() + ".tmp")))
        << c.what;
    EXPECT_EQ(read_bytes(victim), "keep me") << c.what;
    EXPECT_FALSE(std::filesystem::exists(victim + ".gone")) << c.what;
  }
}

TEST_F(StatsFileTest, FailedMoveRemovesTheTemporaryFile) {
  const std::string original = STATS_HEADER_LINE + "a,,,1,,\r\n";
  load(original);
  // The statistics file's name is a directory, so the move fails.
  std::filesystem::remove(stats());
  std::filesystem::create_directories(stats() + "/inside");
  EXPECT_FALSE(save_table(platform_disk(), stats().c_str(), table()));
  int left = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    left += e.path().filename().string().find(".tmp") != std::string::npos;
  }
  EXPECT_EQ(left, 0);
}

}  // namespace
