// gatetally-names in process: the names file both ways, every reason an
// import refuses, and the import's hold on the run lock.

#include "names/names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "store/stats_file.h"
#include "tests/support/temp_dir.h"

namespace {

// The test files are expected to begin with this mark.
const std::string MARK = "\xEF\xBB\xBF";
// The header row with CRLF line ends, used both as the expected start of an export and as the
// first line of hand-built import bodies.
const std::string HEAD = "id,name,name_es\r\n";

// Gives every caller the same static table, cleared and refilled each time, so each test starts
// from four doors with 5 launches each. The tests change this shared object, and the next call
// resets it. The rows cover a Spanish name stored as a code page 437 byte, a name with a comma, an
// empty Spanish name, names with double quotes, and an all-digit id.
DoorTable& sample_table() {
  static DoorTable table;
  clear_table(table);
  const char* const rows[][3] = {
      {"DRAGON", "Red Dragon Inn", "Posada del Drag\xA2n Rojo"},
      {"CHESS", "Chess, Checkers and Go", ""},
      {"QUIZ", "The \"Big\" Quiz", "El \"Gran\" Concurso"},
      {"007", "Agent 007", ""},
  };
  for (const auto& r : rows) {
    DoorRecord* record = find_or_add_door(table, r[0]);
    set_door_names(table, *record, r[1], r[2]);
    record->launches = 5;
  }
  return table;
}

// Joins the problems as "line: text" lines, so an empty result means nothing was refused.
std::string problems_text(const NamesProblems& problems) {
  std::string text;
  for (const NamesProblem& p : problems.listed)
    text += std::to_string(p.line) + ": " + p.text + "\n";
  return text;
}

// Only fields with a comma or a double quote are quoted, and inner quotes are doubled. An empty
// name_es becomes an empty last field. The table's code page 437 byte is written as two UTF-8
// bytes.
TEST(NamesFile, ExportIsUtf8WithAMarkAndQuotesWhereSpreadsheetsNeedThem) {
  EXPECT_EQ(names_export_text(sample_table()),
            MARK + HEAD +
                "DRAGON,Red Dragon Inn,Posada del Drag\xC3\xB3n Rojo\r\n"
                "CHESS,\"Chess, Checkers and Go\",\r\n"
                "QUIZ,\"The \"\"Big\"\" Quiz\",\"El \"\"Gran\"\" Concurso\"\r\n"
                "007,Agent 007,\r\n");
}

TEST(NamesFile, ExportReadsBackToTheSameNames) {
  std::vector<NameRow> rows;
  NamesProblems problems{};
  parse_names_file(names_export_text(sample_table()), rows, problems);
  EXPECT_EQ(problems_text(problems), "");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name_es, "Posada del Drag\xA2n Rojo");
  EXPECT_EQ(rows[2].name, "The \"Big\" Quiz");
  EXPECT_EQ(rows[3].line, 5);
}

TEST(NamesFile, ReadsWhatSpreadsheetsWrite) {
  // No mark, LF line ends, a quoted name across a comma, padding columns,
  // a blank line, and no line end at the very end.
  const std::string text =
      "id,name,name_es\nDRAGON,\"Inn, Red\",Posada,,\n\nchess,Chess,\"Ajedrez \"\"y\"\" "
      "m\xC3\xA1s\"";
  std::vector<NameRow> rows;
  NamesProblems problems{};
  parse_names_file(text, rows, problems);
  EXPECT_EQ(problems_text(problems), "");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Inn, Red");
  EXPECT_EQ(rows[1].line, 4);
  EXPECT_EQ(rows[1].name_es, "Ajedrez \"y\" m\xA0s");
}

// Each body is parsed on its own, and all of its problems must appear in order. An unclosed quote
// gives two problems on the same line: the quote, then the field count that follows from it.
TEST(NamesFile, EveryReasonToRefuseIsListedWithItsLine) {
  const struct {
    std::string body;
    std::string expected;
  } cases[] = {
      {"id;name;name_es\r\n", "1: the first line must be the header id,name,name_es\n"},
      {",id,name,name_es\r\n", "1: the first line must be the header id,name,name_es\n"},
      {HEAD + "A,x\r\n", "2: 2 fields; a row is id,name,name_es\n"},
      {HEAD + "A,x,y,z\r\n", "2: 4 fields; a row is id,name,name_es\n"},
      {HEAD + ",x,y\r\n", "2: empty id\n"},
      {HEAD + "A,Euro \xE2\x82\xAC,\r\n",
       "2: name \"Euro \xE2\x82\xAC\" holds U+20AC, which code page 437 has no character for\n"},
      {HEAD + "A,,Drag\xF3n\r\n",
       "2: name_es \"Drag\xE2\x89\xA4n\" is not UTF-8 text: save the file as UTF-8\n"},
      {HEAD + "A," + std::string(96, 'n') + ",\r\n",
       "2: name \"" + std::string(96, 'n') +
           "\" is 96 bytes long in code page 437; at most 95 fit\n"},
      {HEAD + "A,x,\r\na,y,\r\n",
       "3: id \"a\" is already on line 2 (ids are the same in any letter case)\n"},
      {HEAD + "A,\"open,\r\n",
       "2: a double quote opened here is never closed\n2: 2 fields; a row is id,name,name_es\n"},
  };
  // Fresh rows and problems for each case; the body is printed when a case fails.
  for (const auto& c : cases) {
    std::vector<NameRow> rows;
    NamesProblems problems{};
    parse_names_file(c.body, rows, problems);
    EXPECT_EQ(problems_text(problems), c.expected) << c.body;
  }
}

// Import reads its file in pieces: records cut between two reads, quoted
// line breaks and doubled quotes included, read as in one piece.
TEST(NamesFile, AFileReadInPiecesReadsAsWhole) {
  std::string text = MARK + HEAD;
  // Each record's quoted name holds doubled quotes and a CRLF, so one record spans two lines. The
  // text grows past 200 KiB, far beyond the door cap, so record ends land inside reads.
  for (int i = 0; text.size() < 200 * 1024; ++i) {
    text += "ID" + std::to_string(i) + ",\"Name \"\"" + std::to_string(i) + "\"\"\r\nx\",\r\n";
  }
  std::vector<NameRow> whole_rows;
  NamesProblems whole{};
  parse_names_file(text, whole_rows, whole);
  // The same text is written to disk and read through read_names_file, and the result must match
  // the in-memory parse.
  ScopedTempDir dir;
  write_bytes(dir.path() / "names.csv", text);
  std::FILE* in = std::fopen(dir.file("names.csv").c_str(), "rb");
  std::vector<NameRow> rows;
  NamesProblems problems{};
  EXPECT_TRUE(read_names_file(in, rows, problems));
  std::fclose(in);
  // Rows stop at MAX_DOORS; the problem text names the 2000th as the last allowed.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(MAX_DOORS));
  ASSERT_EQ(whole_rows.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].line, whole_rows[i].line);
    EXPECT_EQ(rows[i].name, whole_rows[i].name);
  }
  EXPECT_EQ(rows[1999].name, "Name \"1999\"\r\nx");
  EXPECT_EQ(rows[1999].line, 2 + 2 * 1999);
  // Rows past the cap produce a single problem, not one for each extra row.
  EXPECT_EQ(problems.count, 1);
  EXPECT_EQ(problems_text(problems), problems_text(whole));
  EXPECT_NE(problems_text(problems).find(": this row and those after it are past the 2000th"),
            std::string::npos);
}

TEST(NamesApply, NamesGoToTheDoorGatetallyCountsInAnyLetterCase) {
  DoorTable& table = sample_table();
  std::vector<NameRow> rows = {
      {2, "dragon", "dragon", "Red Dragon Inn", "Red Dragon Inn", "Posada", "Posada"},
      {3, "Quiz", "Quiz", "Quiz!", "Quiz!", "El \"Gran\" Concurso", "El \"Gran\" Concurso"}};
  NamesProblems problems{};
  // Ids match in any letter case. The table keeps its own id spelling and launch count, and only
  // the names change.
  EXPECT_EQ(apply_names(rows, table, problems), 2);
  EXPECT_EQ(problems.count, 0);
  EXPECT_STREQ(table.records[0].id, "DRAGON");
  EXPECT_STREQ(table.records[0].name_es, "Posada");
  EXPECT_STREQ(table.records[2].name, "Quiz!");
  EXPECT_EQ(table.records[2].launches, 5);
}

TEST(NamesApply, AnUnknownIdChangesNothingAndARewrittenNumberIsNamed) {
  DoorTable& table = sample_table();
  std::vector<NameRow> rows = {{2, "DRAGON", "DRAGON", "New", "New", "", ""},
                               {3, "7", "7", "Agent Seven", "Agent Seven", "", ""},
                               {4, "ZORK", "ZORK", "Zork", "Zork", "", ""}};
  NamesProblems problems{};
  // One unknown id stops the whole apply: the valid DRAGON row is not applied either, and 0 doors
  // are reported.
  EXPECT_EQ(apply_names(rows, table, problems), 0);
  EXPECT_EQ(problems_text(problems),
            "3: id \"7\" matches no door; it looks like the door 007 rewritten as a number by a "
            "spreadsheet: format the id column as text\n"
            "4: id \"ZORK\" matches no door\n");
  EXPECT_STREQ(table.records[0].name, "Red Dragon Inn");
}

// The lambdas given to LockOps capture nothing, so they count through these globals, which each
// test resets first.
int lock_attempts = 0;
int lock_sleeps = 0;

TEST(NamesImport, RefusesWhenTheLockStaysTakenThroughTheWholeWait) {
  lock_attempts = 0;
  lock_sleeps = 0;
  ScopedTempDir dir;
  const std::string stats = "id,name,name_es,launches,first_launch,last_launch\r\nA,a,,3,,\r\n";
  write_bytes(dir.path() / "gatetally.csv", stats);
  write_bytes(dir.path() / "names.csv", HEAD + "A,Alpha,\r\n");
  // Every lock attempt reports Busy, and each sleep is counted; the last two operations are left
  // null.
  const LockOps never = {[](const char*, int, LockFile*, int*) {
                           ++lock_attempts;
                           return LockAttempt::Busy;
                         },
                         [](int) { ++lock_sleeps; }, nullptr, nullptr};
  const std::string root = dir.path().string();
  const std::string names = dir.file("names.csv");
  const char* argv[] = {"gatetally-names", "import", "--root", root.c_str(), names.c_str()};
  std::FILE* err = std::fopen(dir.file("err").c_str(), "w+");
  ToolOutput out = tool_output(std::fopen(dir.file("out").c_str(), "wb"), "out");
  EXPECT_EQ(run_names(5, argv, out, err, platform_file_ops(), &never), TOOL_PROBLEM);
  close_output(out, "gatetally-names", err);
  std::fclose(err);
  // It tried again until the whole wait was over, and gave up after the last attempt.
  EXPECT_GT(lock_attempts, 1);
  // There is one sleep between each pair of attempts and none after the last.
  EXPECT_EQ(lock_sleeps, lock_attempts - 1);
  // A refused import leaves the statistics file byte for byte as it was, and writes nothing to
  // standard output.
  EXPECT_EQ(read_bytes(dir.path() / "gatetally.csv"), stats);
  EXPECT_NE(read_bytes(dir.file("err")).find("stayed locked through the whole wait"),
            std::string::npos);
  EXPECT_EQ(read_bytes(dir.file("out")), "");
}

}  // namespace
