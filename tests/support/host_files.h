// What the tests write into a host tree and check in it: the statistics
// file's header line and rows, the bulletins' names, a strict reader of the
// statistics file as gatetally writes it, and the check that a run was
// quiet. Shared by the end-to-end tests, the unit tests and the
// reliability tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/host_tree.h"

// The first line of every statistics file.
inline const std::string STATS_HEADER_LINE =
    "id,name,name_es,launches,first_launch,last_launch\r\n";

// The three bulletins every theme's text directory gets.
inline const char* const BULLETIN_NAMES[] = {"gatetally.ans", "gatetally.c80.ans",
                                             "gatetally.c40.ans"};

// Rows "d<from>,,,<launches>,,\r\n" up to "d<to - 1>,...": numbered_rows(0,
// 2000) fills the door table exactly.
std::string numbered_rows(int from, int to, int launches = 1);

struct StatsRow {
  std::string line;   // the row's bytes, without its CR LF
  std::string names;  // the first three fields as written, commas included
  std::string id;
  std::int64_t launches = 0;
  std::string first_launch;
  std::string last_launch;
};

struct StatsFile {
  bool valid = false;   // header, CR LF line ends, six fields, numeric launches
  std::string problem;  // what made it invalid
  std::vector<StatsRow> rows;
};

// Parses the bytes of a statistics file. A file is valid only when it is
// exactly what the writer produces: the header, then rows that each end in
// CR LF and hold six fields (quoted fields allowed), with a whole number of
// launches and times that are empty or "YYYY-MM-DD HH:MM:SS".
StatsFile parse_stats(const std::string& bytes);

// The id with A-Z folded to a-z, as gatetally matches ids.
std::string fold_id(const std::string& id);

// Sum of launches over all rows.
std::int64_t total_launches(const StatsFile& file);

// Launches per folded id, summed over the rows of that id.
std::map<std::string, std::int64_t> launches_by_id(const StatsFile& file);

// True when after is before with one launch of id counted: on its row (ids
// compared folded), or on a new last row "id,id,,1,..." when before had
// none; the first launch time kept when it was set, the last one set, and
// every other row unchanged byte for byte.
bool is_one_launch_more(const StatsFile& before, const StatsFile& after, const std::string& id);

// Names of the files directly in dir that are not the statistics file or
// the room kept free (a lock file or a temporary file left behind), and the
// pending folder
// when there is one (launches still waiting to be counted), sorted.
std::vector<std::string> leftovers(const std::filesystem::path& dir);

// The bytes of a pending launch's file for id at time, as runs write them
// (time, id and the 64-bit FNV-1a hash of those two lines).
std::string pending_launch_bytes(const std::string& id, const std::string& time);

// A whole fold mark saying that a fold put a statistics file with the bytes
// file in place and took the pending launches named.
std::string fold_mark_bytes(const std::string& file, const std::vector<std::string>& names);

// The same with the size written as given (a forged mark, whole by its
// check).
std::string fold_mark_bytes_sized(const std::string& file, const std::string& size,
                                  const std::vector<std::string>& names);

// Text with every CR taken out: console output with Windows line ends made
// plain.
std::string plain(const std::string& text);

// True when text holds part.
inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Empty when a gatetally-check report counts as many problems as it has
// lines that give a fix (and lines it counted without listing them: "...
// and N more"); otherwise both numbers, for a test's failure message.
std::string problem_count_mismatch(const std::string& report);

// Empty when the run ended with status and wrote nothing to either output;
// otherwise what it did instead, for a test's failure message.
std::string quiet_run_problem(const RunResult& result, int status = 0);

// In a GoogleTest test: expects a run that ended with the status given (0
// when left out) and printed nothing, reported at the caller's line.
//   EXPECT_QUIET(host.run({"zork"}));  EXPECT_QUIET(host.run({}), 1);
#define EXPECT_QUIET(...) EXPECT_EQ(quiet_run_problem(__VA_ARGS__), "")
