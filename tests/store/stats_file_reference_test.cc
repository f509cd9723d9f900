// The loader reads the file in large pieces into the table's own bytes,
// moving what it has not taken apart yet down when room runs short, and
// reading more. Here it is held against the plainest reader there is, one
// line at a time into a 1024-byte buffer with fgets, on files of several
// megabytes made to go through every one of those moves: long lines (cut,
// their rest dropped), blank lines and rows without an id (read and
// dropped), quotes, a last line without a line end, rows past the 2000th.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/stats_file.h"
#include "tests/support/platform_disk.h"
#include "tests/support/host_files.h"

namespace {

struct ReferenceRow {
  std::string id, name, name_es, first_launch, last_launch;
  std::int32_t launches = 0;
};

struct ReferenceLoad {
  std::vector<ReferenceRow> rows;
  bool has_rest = false;
  std::int64_t rest_offset = 0;
};

// Line by line, as the file format is defined: a line keeps at most 1023
// bytes and the rest of a longer one is dropped through its LF.
ReferenceLoad reference_load(const std::string& path) {
  ReferenceLoad load;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return load;
  char line[LINE_CAP];
  const auto next_line = [&]() {
    if (std::fgets(line, sizeof line, in) == nullptr) return false;
    const std::size_t n = std::strlen(line);
    if (n == LINE_CAP - 1 && line[n - 1] != '\n') {
      int c;
      while ((c = std::fgetc(in)) != EOF && c != '\n') {
      }
    }
    return true;
  };
  if (next_line()) {
    while (load.rows.size() < static_cast<std::size_t>(MAX_DOORS) && next_line()) {
      if (line[0] == '\r' || line[0] == '\n') continue;
      char id[ID_CAP], name[ID_CAP], name_es[ID_CAP], launches[LAUNCHES_CAP], first[TIME_CAP],
          last[TIME_CAP];
      const char* cursor = line;
      cursor = read_csv_field(cursor, id, sizeof id);
      cursor = read_csv_field(cursor, name, sizeof name);
      cursor = read_csv_field(cursor, name_es, sizeof name_es);
      cursor = read_csv_field(cursor, launches, sizeof launches);
      cursor = read_csv_field(cursor, first, sizeof first);
      read_csv_field(cursor, last, sizeof last);
      if (id[0] == '\0') continue;
      load.rows.push_back({id, name, name_es, first, last, parse_launches(launches)});
    }
    if (load.rows.size() == static_cast<std::size_t>(MAX_DOORS)) {
      load.rest_offset = static_cast<std::int64_t>(std::ftell(in));
      load.has_rest = std::fgetc(in) != EOF;
    }
  }
  std::fclose(in);
  return load;
}

// A field of random bytes (no zero byte, no LF), quoted or not.
std::string random_field(std::mt19937& random, std::size_t length) {
  static const char BYTES[] = "abcXYZ019 ,\"\r\t\x82\xA4\xFF;|";
  std::string field;
  for (std::size_t i = 0; i < length; ++i) field += BYTES[random() % (sizeof BYTES - 1)];
  if (random() % 3 == 0) {
    std::string quoted = "\"";
    for (const char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + (random() % 5 == 0 ? "" : "\"");
  }
  return field;
}

// A file of at least min_bytes whose lines are long rows, rows without an
// id, blank lines and short rows, in random order.
std::string random_file(unsigned seed, std::size_t min_bytes, int max_rows) {
  std::mt19937 random(seed);
  std::string file = STATS_HEADER_LINE;
  int rows = 0;
  while (file.size() < min_bytes || rows < max_rows) {
    const auto kind = random() % 10;
    std::string line;
    if (kind < 2) {
      line = random() % 2 == 0 ? "" : "\r";
    } else if (kind < 4) {
      line = "," + random_field(random, random() % 3000) + ",,7,,";
    } else {
      line = "id" + std::to_string(random() % 5000) + random_field(random, random() % 8) + ",";
      line += random_field(random, kind < 7 ? random() % 6000 : random() % 100) + ",";
      line += random_field(random, random() % 200) + "," + std::to_string(random() % 1000) +
              ",2026-01-01 00:00:00,2026-02-01 00:00:00";
      ++rows;
    }
    file += line + (random() % 4 == 0 ? "\n" : "\r\n");
    if (rows >= max_rows && file.size() >= min_bytes) break;
  }
  // Now and then no line end after the last line.
  if (seed % 3 == 0) file.erase(file.find_last_not_of("\r\n") + 1);
  return file;
}

TEST(StatsFileReference, MultiMegabyteFilesLoadAsLineByLine) {
  ScopedTempDir dir;
  const std::string path = dir.file("gatetally.csv");
  auto table = std::make_unique<DoorTable>();
  const struct {
    std::size_t min_bytes;
    int rows;
  } sizes[] = {{3u << 20, 1500}, {5u << 20, 2600}, {2u << 20, 2000}, {8u << 20, 1000}};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const auto& size = sizes[seed % 4];
    write_bytes(path, random_file(seed, size.min_bytes, size.rows));
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ReferenceLoad expected = reference_load(path);
    ASSERT_EQ(load_table(platform_disk(), path.c_str(), *table), LoadResult::Loaded);
    ASSERT_EQ(table->count, static_cast<int>(expected.rows.size()));
    for (int i = 0; i < table->count; ++i) {
      const DoorRecord& r = table->records[i];
      const ReferenceRow& e = expected.rows[static_cast<std::size_t>(i)];
      ASSERT_EQ(r.id, e.id) << "row " << i;
      ASSERT_EQ(r.name, e.name) << "row " << i;
      ASSERT_EQ(r.name_es, e.name_es) << "row " << i;
      ASSERT_EQ(r.launches, e.launches) << "row " << i;
      ASSERT_EQ(r.first_launch, e.first_launch) << "row " << i;
      ASSERT_EQ(r.last_launch, e.last_launch) << "row " << i;
    }
    ASSERT_NE(table->loaded, nullptr);
    EXPECT_EQ(table->loaded->has_unread_rest, expected.has_rest);
    if (expected.has_rest) {
      EXPECT_EQ(table->loaded->rest_offset, expected.rest_offset);
    }
  }
}

}  // namespace
