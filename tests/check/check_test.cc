// gatetally-check in process: each kind of damage to the statistics file
// is reported once, on its line, and a sound file reports nothing.

#include "check/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/door_table.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string HEADER = "id,name,name_es,launches,first_launch,last_launch\r\n";
const std::string T = "2024-03-02 21:14:09";

struct Report {
  int problems;
  std::string text;
};

// The report on a statistics file of these bytes, checked as if this
// machine's clock said now ("" when unknown).
Report check_bytes(const std::string& bytes, const char* now = "") {
  ScopedTempDir dir;
  write_bytes(dir.path() / "gatetally.csv", bytes);
  std::FILE* in = std::fopen(dir.file("gatetally.csv").c_str(), "rb");
  ToolOutput out = tool_output(std::fopen(dir.file("out").c_str(), "wb"), "out");
  Findings f = make_findings(out);
  bool utf16 = false;
  EXPECT_TRUE(check_stats_stream(in, "gatetally.csv", now, f, &utf16));
  std::fclose(in);
  close_output(out, "test", stderr);
  return {f.problems, read_bytes(dir.file("out"))};
}

TEST(CheckStatsFile, ASoundFileReportsNothing) {
  const std::string good = HEADER + "DRAGON,Red Dragon Inn,Posada del Drag\xA2n Rojo,412," + T +
                           "," + T + "\r\n" + "QUIZ,\"The \"\"Big\"\" Quiz\",,0,,\r\n\r\n" +
                           "\"QUOTED\",\"a, b\",x,\"7\",\"" + T + "\"," + T + "\n";
  const Report r = check_bytes(good);
  EXPECT_EQ(r.problems, 0) << r.text;
  EXPECT_EQ(r.text, "statistics file: the last launch was counted at " + T + " (line 2)\n");
}

TEST(CheckStatsFile, EachDamageIsNamedOnItsLine) {
  const struct {
    std::string bytes;
    int problems;
    std::string expected;  // a part of the report
  } cases[] = {
      {",id,name,name_es,launches,first_launch,last_launch\r\n0,A,a,,1,,\r\n", 1,
       "line 1: an index column was added before id"},
      {"id;name;name_es;launches;first_launch;last_launch\r\nA;a;;1;;\r\n", 1,
       "line 1: the header is separated by semicolons"},
      {"Kennung,Name,Name_es,Starts,Erster,Letzter\r\nA,a,,1,,\r\n", 1,
       "line 1: the header is \"Kennung,Name,Name_es,Starts,Erster,Letzter\""},
      {HEADER + "A,a,,1,,\r\nB;b;;1;;\r\n", 1,
       "line 3: the fields are separated by semicolons: gatetally reads the line as 1 field"},
      {HEADER + "A,a,,1\r\n", 1, "line 2 has 4 fields, not 6: the missing ones read as empty"},
      {HEADER + "A,Hack, Slash,,1," + T + "," + T + "\r\n", 2,
       "line 2 has 7 fields, not 6: fields after the sixth are ignored"},
      {HEADER + "A,a,,1,,,,\r\n", 0, ""},  // empty padding columns are harmless
      {HEADER + ",Lost,,12,,\r\n", 1,
       "line 2: empty id: gatetally drops this row, and its launches with it,"},
      {HEADER + "A,a,,1,,\r\nB,b,,1,,\r\na,c,,2,,\r\n", 1,
       "line 4: id \"a\" is the id on line 2 apart from letter case: only line 2 is counted"},
      {HEADER + "/H,a,,1,,\r\n", 1, "id \"/H\" looks like an option or a command"},
      {HEADER + "%1,a,,1,,\r\n", 1, "id \"%1\" holds %, like a batch-file variable"},
      {HEADER + "RED DRAGON,a,,1,,\r\n", 1, "or it counts as \"RED\""},
      {HEADER + "1.00E+05,a,,1,,\r\n", 1, "id \"1.00E+05\" is a number as a spreadsheet shows it"},
      // Ids a sysop may well choose.
      {HEADER + "1E5,a,,1,,\r\n7,b,,1,,\r\n-=LORD=-,c,,1,,\r\n/DOOR,d,,1,,\r\n", 0, ""},
      {HEADER + "A,a,,2.147E+09,,\r\n", 1,
       "launches \"2.147E+09\" is not a whole number from 0 "
       "to 2147483647: gatetally reads it as 2"},
      {HEADER + "A,a,,-3,,\r\n", 1, "reads it as -3"},
      {HEADER + "A,a,,99999999999,,\r\n", 1, "reads it as 2147483647"},
      {HEADER + "A,a,,1,45353.8848263889,\r\n", 1,
       "first_launch \"45353.8848263889\" is a spreadsheet's serial number for a date; the "
       "bulletins' since-date is made of its first 10 characters"},
      {HEADER + "A,a,,1,," + "2024/03/02 21:14:09\r\n", 1,
       "last_launch \"2024/03/02 21:14:09\" is a date written with slashes."},
      {HEADER + "A,a,,1,2024-03-02,\r\n", 1, "\"2024-03-02\" is a date without its time"},
      // What fits of the line reads as two fields, which is reported too.
      {HEADER + "A," + std::string(1100, 'n') + ",,1,,\r\n", 2,
       "line 2 is 1109 bytes long: gatetally reads its first 1023 bytes and drops the rest"},
      {HEADER + "A,Drag\xC3\xB3n,,1,,\r\n", 1,
       "gatetally.csv is saved as UTF-8 (from line 2 on): every accented letter shows as two "
       "wrong characters"},
      {HEADER + "A,Drag\xEF\xBF\xBDn,,1,,\r\n", 2, "line 2 holds U+FFFD replacement characters"},
      {"\xEF\xBB\xBF" + HEADER, 1, "starts with a UTF-8 byte-order mark"},
      {std::string("\xFF\xFEi\0d\0", 6), 1, "gatetally.csv is saved as UTF-16"},
      {"id,name,name_es,launches,first_launch,last_launch\rA,a,,1,,\rB,b,,2,,\r", 1,
       "ends its lines in CR alone"},
      {HEADER + "A,Drag\xF3n,,1,,\r\n", 1,
       "line 2: \"Drag\xE2\x89\xA4n\" looks saved as Windows ANSI"},
  };
  for (const auto& c : cases) {
    const Report r = check_bytes(c.bytes);
    EXPECT_EQ(r.problems, c.problems) << c.bytes << "\n" << r.text;
    EXPECT_NE(r.text.find(c.expected), std::string::npos) << c.expected << "\n---\n" << r.text;
  }
}

// Ids the host passed: the fix is in the hook, and the door goes; the
// file and the name are not what is wrong.
TEST(CheckStatsFile, AnIdTheHookPassedGetsTheHooksFix) {
  const struct {
    std::string row;
    std::string expected;  // a part of the report
    std::string wrong;     // advice that does not fit
  } cases[] = {
      {"|CLDRAGON,DRAGON,,1,,", "id \"|CLDRAGON\" holds the display code |CL, as the host passed it",
       "Fix: take it out of the name"},
      // Made by a version that took the id as the name, codes and all.
      {"|CLDRAGON,|CLDRAGON,,1,,", "correct the hook to pass the door's plain id, then remove",
       "Fix: take it out of the name"},
      {"DRA\x1b[2JGON,DRA[2JGON,,1,,", "holds the control character 0x1B (ESC)", "name \""},
      {"  DRAGON  ,  DRAGON  ,,1,,", "id \"  DRAGON  \" begins or ends with a space",
       "quotes"},
      {"DRAG\xC3\x93N,DRAG\xC3\x93N,,1,,", "have the hook pass an ASCII id", "saved as UTF-8"},
  };
  for (const auto& c : cases) {
    const Report r = check_bytes(HEADER + c.row + "\r\n");
    EXPECT_EQ(r.problems, 1) << c.row << "\n" << r.text;
    EXPECT_NE(r.text.find(c.expected), std::string::npos) << c.expected << "\n---\n" << r.text;
    EXPECT_EQ(r.text.find(c.wrong), std::string::npos) << c.wrong << "\n---\n" << r.text;
    EXPECT_NE(r.text.find("gatetally-names remove"), std::string::npos) << r.text;
  }
}

// The words a sysop types to ask a program for help or its version, and
// the redraw command, in any letter case, are no door; every other word
// that begins like an option is an id.
TEST(CheckStatsFile, IdsThatAreOptionOrCommandWordsAreNamed) {
  const struct {
    const char* id;
    bool named;
  } cases[] = {{"-v", true},          {"-V", true},        {"-?", true},        {"/h", true},
               {"/H", true},          {"/help", true},     {"/Help", true},     {"/v", true},
               {"/version", true},    {"/VERSION", true},  {"--help", true},    {"-h", true},
               {"/?", true},          {"--version", true}, {"--Version", true}, {"/redraw", true},
               {"/ReDraw", true},     {"-=LORD=-", false}, {"-x", false},       {"/door", false},
               {"--helpdesk", false}, {"-vv", false}};
  for (const auto& c : cases) {
    const Report r = check_bytes(HEADER + c.id + ",a,,1,,\r\n");
    EXPECT_EQ(r.problems, c.named ? 1 : 0) << c.id << "\n" << r.text;
    const std::string said = std::string("id \"") + c.id + "\" looks like an option or a command";
    EXPECT_EQ(r.text.find(said) != std::string::npos, c.named) << c.id << "\n" << r.text;
    if (c.named) {
      EXPECT_NE(r.text.find("gatetally-names remove"), std::string::npos) << r.text;
    }
  }
}

// Times a clock set wrong leaves: later than this machine's clock, or
// years before every other time in the file. Times a working host has are
// left alone, an old door among newer ones included.
TEST(CheckStatsFile, TimesAClockSetWrongMadeAreNamed) {
  const std::string NOW = "2026-12-17 12:00:00";
  const std::string NEWER = "2024-03-02 21:14:09,2026-12-15 23:41:57\r\n";
  const struct {
    std::string rows;
    int problems;
    std::vector<std::string> said;
  } cases[] = {
      // A launch counted while the clock said 2001: first_launch moved back.
      {"A,a,,5,2001-01-01 00:00:07,2026-12-16 10:00:00\r\nB,b,,3," + NEWER +
           "C,c,,2,2025-06-01 10:00:00,2026-12-01 10:00:00\r\n",
       1,
       {"line 2: first_launch \"2001-01-01 00:00:07\" is years before every other time in the "
        "file (the next is 2024-03-02 21:14:09)",
        "the bulletins count since its day for good"}},
      // A new door counted then: both its times.
      {"A,a,,1,2001-01-01 00:00:07,2001-01-01 00:00:07\r\nB,b,,3," + NEWER +
           "C,c,,2,2025-06-01 10:00:00,2026-12-01 10:00:00\r\n",
       2,
       {"line 2: first_launch \"2001-01-01 00:00:07\"", "line 2: last_launch \"2001-01-01"}},
      // A clock set forward: a last_launch gatetally never moves back, and
      // a first_launch that stays until the door's next launch.
      {"A,a,,5,2024-01-01 10:00:00,2031-06-01 10:00:00\r\nB,b,,3,2031-06-01 09:00:00,"
       "2031-06-01 09:00:00\r\n",
       3,
       {"line 2: last_launch \"2031-06-01 10:00:00\" is later than this machine's clock "
        "(2026-12-17 12:00:00)",
        "gatetally never moves a last_launch back",
        "line 3: first_launch \"2031-06-01 09:00:00\" is later",
        "it stays until that door's next launch"}},
      // Within a day of the clock: another machine of the host may keep
      // another zone.
      {"A,a,,5,2024-01-01 10:00:00,2026-12-18 08:00:00\r\n", 0, {}},
      // One old door among newer ones is no minority of times: the host is
      // that old.
      {"A,a,,5,2019-01-01 10:00:00,2026-12-16 10:00:00\r\nB,b,,3," + NEWER, 0, {}},
      {"A,a,,5,2019-01-01 10:00:00,2019-02-01 10:00:00\r\nB,b,,3,2019-03-01 10:00:00,"
       "2019-05-01 10:00:00\r\nC,c,,3," +
           NEWER,
       0,
       {}},
  };
  for (const auto& c : cases) {
    const Report r = check_bytes(HEADER + c.rows, NOW.c_str());
    EXPECT_EQ(r.problems, c.problems) << c.rows << "\n" << r.text;
    for (const std::string& part : c.said) {
      EXPECT_NE(r.text.find(part), std::string::npos) << part << "\n---\n" << r.text;
    }
  }
}

// The last launch counted, so that a host whose hooks stopped reaching
// gatetally shows it: the latest last_launch, and how long ago it was.
TEST(CheckStatsFile, SaysWhenTheLastLaunchWasCounted) {
  const Report r =
      check_bytes(HEADER + "A,a,,5,2026-01-01 10:00:00,2026-12-01 10:00:00\r\n" +
                      "B,b,,3,2026-02-01 10:00:00,2026-12-14 09:30:00\r\n" + "C,c,,0,,\r\n",
                  "2026-12-17 12:00:00");
  EXPECT_EQ(r.problems, 0) << r.text;
  EXPECT_NE(r.text.find("statistics file: the last launch was counted at 2026-12-14 09:30:00 "
                        "(line 3), 3 days ago\n"),
            std::string::npos)
      << r.text;
}

TEST(CheckStatsFile, RowsPastTheFullTableAreNamedOnce) {
  std::string bytes = HEADER;
  for (int i = 0; i < MAX_DOORS + 3; ++i) bytes += "D" + std::to_string(i) + ",d,,1,,\r\n";
  const Report r = check_bytes(bytes);
  EXPECT_EQ(r.problems, 1) << r.text;
  EXPECT_NE(r.text.find("line 2002: this row and every one after it are past the 2000th door"),
            std::string::npos)
      << r.text;
}

TEST(CheckStatsFile, ManyLinesOfOneKindAreListedThenCounted) {
  std::string bytes = HEADER;
  for (int i = 0; i < 12; ++i) bytes += "D" + std::to_string(i) + ",d,,x,,\r\n";
  const Report r = check_bytes(bytes);
  EXPECT_EQ(r.problems, 12);
  EXPECT_NE(r.text.find("line 6: launches"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("line 7: launches"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("... and 7 more like these: launches that are not whole numbers\n"),
            std::string::npos)
      << r.text;
}

// The file is read a buffer at a time: a file many buffers long reports
// each line once, on its own number, lines cut between two reads included.
TEST(CheckStatsFile, AFileManyReadsLongReportsEachLineOnce) {
  std::string bytes = "\xEF\xBB\xBF" + HEADER;
  int bad_launches = 0;
  int first_bad = 0;
  int rows = 0;
  for (int i = 0; bytes.size() < 300 * 1024; ++i) {
    const bool bad = i % 7 == 3;
    if (bad && first_bad == 0) first_bad = i + 2;
    bad_launches += bad ? 1 : 0;
    bytes += "D" + std::to_string(i) + ",\"Name, " + std::to_string(i) + "\",," +
             (bad ? "x" : "1") + "," + T + "," + T + "\r\n";
    ++rows;
  }
  ASSERT_GT(rows, MAX_DOORS);
  const Report r = check_bytes(bytes);
  // The mark, each row with launches that are no number, and the rows past
  // the 2000th once.
  EXPECT_EQ(r.problems, 1 + bad_launches + 1) << r.text;
  EXPECT_NE(r.text.find("line " + std::to_string(first_bad) + ": launches"), std::string::npos)
      << r.text;
  EXPECT_NE(r.text.find("... and " + std::to_string(bad_launches - 5) +
                        " more like these: launches that are not whole numbers\n"),
            std::string::npos)
      << r.text;
  EXPECT_NE(r.text.find("line 2002: this row and every one after it are past the 2000th door"),
            std::string::npos)
      << r.text;
}

TEST(CheckAgainstBackup, RewrittenIdsLostDoorsFallingCountsAndChangedTimes) {
  static DoorTable backup;
  static DoorTable now;
  clear_table(backup);
  clear_table(now);
  const char* const backup_rows[][3] = {{"007", "12", "2024-03-02 21:14:09"},
                                        {"1E5", "5", "2024-03-02 21:14:09"},
                                        {"GONE", "3", ""},
                                        {"DOWN", "40", ""},
                                        {"TIMES", "1", "2024-03-02 21:14:09"}};
  for (const auto& r : backup_rows) {
    DoorRecord* d = find_or_add_door(backup, r[0]);
    d->launches = std::stoi(r[1]);
    copy_text(own_texts(backup, *d).first_launch, TIME_CAP, r[2]);
  }
  const char* const now_rows[][3] = {{"7", "13", "2024-03-02 21:14:09"},
                                     {"100000", "5", "2024-03-02 21:14:09"},
                                     {"down", "4", ""},
                                     {"TIMES", "2", "45353.8848263889"},
                                     {"NEW", "1", ""}};
  for (const auto& r : now_rows) {
    DoorRecord* d = find_or_add_door(now, r[0]);
    d->launches = std::stoi(r[1]);
    copy_text(own_texts(now, *d).first_launch, TIME_CAP, r[2]);
  }
  ScopedTempDir dir;
  ToolOutput out = tool_output(std::fopen(dir.file("out").c_str(), "wb"), "out");
  Findings f = make_findings(out);
  check_against(now, backup, "old.csv", f);
  close_output(out, "test", stderr);
  const std::string text = read_bytes(dir.file("out"));
  EXPECT_EQ(f.problems, 5) << text;
  for (const char* part :
       {"id \"007\" now reads \"7\"", "id \"1E5\" now reads \"100000\"",
        "id \"GONE\" (3 launches) is gone", "down has 4 launches, the backup 40",
        "the times of TIMES changed form (\"45353.8848263889\" was \"2024-03-02 21:14:09\")",
        "id \"NEW\" is new since the backup (1 launch)"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
  }
}

}  // namespace
