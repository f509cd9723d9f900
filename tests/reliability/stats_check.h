// Reading a statistics file strictly, as gatetally writes it, and comparing
// tables: the checks shared by the parallel-launch and killed-run tools.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

const char STATS_HEADER_LINE[] = "id,name,name_es,launches,first_launch,last_launch\r\n";

struct StatsRow {
  std::string line;  // the row's bytes, without its CR LF
  std::string names;  // the first three fields as written, commas included
  std::string id;
  std::int64_t launches = 0;
  std::string first_launch;
  std::string last_launch;
};

struct StatsFile {
  bool valid = false;  // header, CR LF line ends, six fields, numeric launches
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

// Milliseconds since an arbitrary fixed moment, for run durations.
double now_ms();

// Names of the files directly in dir that are not the statistics file
// (a lock file or a temporary file left behind), sorted.
std::vector<std::string> leftovers(const std::string& dir);
