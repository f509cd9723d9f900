// The line reader both the loader and gatetally-check read the statistics
// file through, held against a plain split of the whole file at each LF.
// Small rooms make every line cross reads and every kind of move happen;
// a reader that keeps its lines must find them intact at the end.

#include "store/stats_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

struct ExpectedLine {
  std::string kept;
  std::int64_t length;
  std::int64_t first_cr;
  bool ends_in_lf;
};

// The file split at each LF; a line keeps its first LINE_CAP - 1 bytes.
std::vector<ExpectedLine> split(const std::string& bytes) {
  std::vector<ExpectedLine> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t lf = bytes.find('\n', at);
    const std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
    const std::string whole = bytes.substr(at, end - at);
    const std::size_t cr = whole.find('\r');
    lines.push_back({whole.substr(0, LINE_CAP - 1), static_cast<std::int64_t>(whole.size()),
                     cr == std::string::npos ? -1 : static_cast<std::int64_t>(cr),
                     lf != std::string::npos});
    at = end;
  }
  return lines;
}

// Lines of every length around the kept limit and far past it, with CRs,
// zero bytes and quotes, blank lines, and a last line with or without a LF.
std::string random_file(std::mt19937& random, std::size_t size) {
  static const std::size_t lengths[] = {0, 1, 2, 50, 1021, 1022, 1023, 1024, 1025, 3000, 70000};
  std::string bytes;
  while (bytes.size() < size) {
    const std::size_t n = lengths[random() % (sizeof lengths / sizeof lengths[0])];
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned pick = random() % 64;
      bytes += pick == 0 ? '\r' : pick == 1 ? '\0' : pick == 2 ? '"' : static_cast<char>('a' + pick % 26);
    }
    bytes += random() % 8 == 0 ? "\r\n" : "\n";
  }
  if (!bytes.empty() && random() % 2 == 0) bytes.pop_back();
  return bytes;
}

struct ReaderCase {
  const char* what;
  std::size_t cap;  // room beyond the kept lines
  bool keep;        // keep every line handed out, as the loader keeps rows
};

const ReaderCase READER_CASES[] = {
    {"dropping each line in the least room", LINE_READER_MIN_CAP, false},
    {"dropping each line in a checker's room", 64 * 1024, false},
    {"keeping every line in the least room", LINE_READER_MIN_CAP, true},
    {"keeping every line in a large room", 256 * 1024, true},
};

TEST(LineReader, HandsOutTheLinesOfAPlainSplit) {
  std::mt19937 random(2024);
  for (int file = 0; file < 6; ++file) {
    const std::string bytes = random_file(random, file == 0 ? 0 : 2 * 1024 * 1024);
    const std::vector<ExpectedLine> expected = split(bytes);
    ScopedTempDir dir;
    write_bytes(dir.path() / "lines", bytes);
    for (const ReaderCase& c : READER_CASES) {
      SCOPED_TRACE(std::string(c.what) + ", file " + std::to_string(file));
      std::size_t kept_room = 0;
      for (const ExpectedLine& e : expected) kept_room += e.kept.size() + 1;
      std::vector<char> room(c.cap + (c.keep ? kept_room : 0));
      std::FILE* in = std::fopen(dir.file("lines").c_str(), "rb");
      ASSERT_NE(in, nullptr);
      LineReader r = start_lines(in, room.data(), room.size());
      std::vector<FileLine> handed;
      FileLine line;
      std::size_t n = 0;
      while (next_line(r, &line)) {
        ASSERT_LT(n, expected.size());
        const ExpectedLine& e = expected[n++];
        ASSERT_EQ(std::string(room.data() + line.at, line.kept), e.kept) << "line " << n;
        ASSERT_EQ(line.length, e.length) << "line " << n;
        ASSERT_EQ(line.first_cr, e.first_cr) << "line " << n;
        ASSERT_EQ(line.ends_in_lf, e.ends_in_lf) << "line " << n;
        if (c.keep) {
          // The loader ends such a line with a zero byte in the room left
          // after it; later lines must leave that byte alone.
          if (!e.kept.empty() && e.kept.back() != '\n') room.at(line.at + line.kept) = '\0';
          handed.push_back(line);
        } else {
          drop_line(r, line);
        }
      }
      EXPECT_FALSE(r.failed);
      EXPECT_EQ(n, expected.size());
      EXPECT_EQ(next_line_offset(r), static_cast<std::int64_t>(bytes.size()));
      std::fclose(in);
      for (std::size_t i = 0; i < handed.size(); ++i) {
        const FileLine& h = handed[i];
        ASSERT_EQ(std::string(room.data() + h.at, h.kept), expected[i].kept)
            << "kept line " << i + 1 << " was overwritten";
        if (h.kept > 0 && room[h.at + h.kept - 1] != '\n') {
          ASSERT_EQ(room[h.at + h.kept], '\0') << "the end of kept line " << i + 1;
        }
      }
    }
  }
}

// Where the next line begins, and whether more follow, for a reader that
// stops part-way: what a save needs to copy the rows it never took.
TEST(LineReader, TellsWhereTheLinesNotTakenBegin) {
  const std::string bytes = "header\r\n" + std::string(3000, 'x') + "\r\nthird\r\nlast";
  ScopedTempDir dir;
  write_bytes(dir.path() / "lines", bytes);
  std::FILE* in = std::fopen(dir.file("lines").c_str(), "rb");
  std::vector<char> room(LINE_READER_MIN_CAP);
  LineReader r = start_lines(in, room.data(), room.size());
  FileLine line;
  ASSERT_TRUE(next_line(r, &line));
  drop_line(r, line);
  ASSERT_TRUE(next_line(r, &line));
  drop_line(r, line);
  EXPECT_EQ(next_line_offset(r), static_cast<std::int64_t>(bytes.find("third")));
  EXPECT_TRUE(has_more_lines(r));
  ASSERT_TRUE(next_line(r, &line));
  drop_line(r, line);
  ASSERT_TRUE(next_line(r, &line));
  drop_line(r, line);
  EXPECT_FALSE(has_more_lines(r));
  EXPECT_FALSE(r.failed);
  std::fclose(in);
}

// A reader whose caller keeps more than its room holds stops with a
// failure; it never hands out a line cut short as if it were whole.
TEST(LineReader, RoomRunningOutFailsRatherThanCutALine) {
  std::string bytes;
  for (int i = 0; i < 10; ++i) bytes += std::string(1000, static_cast<char>('a' + i)) + "\n";
  ScopedTempDir dir;
  write_bytes(dir.path() / "lines", bytes);
  for (const std::size_t cap : {LINE_READER_MIN_CAP - 1, 3 * LINE_CAP}) {
    std::FILE* in = std::fopen(dir.file("lines").c_str(), "rb");
    std::vector<char> room(cap);
    LineReader r = start_lines(in, room.data(), room.size());
    FileLine line;
    int whole = 0;
    while (next_line(r, &line)) {
      EXPECT_EQ(std::string(room.data() + line.at, line.kept),
                std::string(1000, static_cast<char>('a' + whole)) + "\n");
      ++whole;
    }
    EXPECT_TRUE(r.failed) << "room " << cap;
    EXPECT_LT(whole, 10);
    std::fclose(in);
  }
}

}  // namespace
