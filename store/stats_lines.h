// The statistics file split into lines as gatetally reads it. A line runs
// through its LF, or to the end of the file; at most its first
// LINE_CAP - 1 bytes are kept, as a 1024-byte line buffer filled by fgets
// would hold them, and the rest of a longer line is dropped: it never
// becomes a line of its own. The counter's loader and gatetally-check both
// read the file through here, so they never disagree on what a line is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t LINE_CAP = 1024;  // a line keeps at most 1023 bytes

// One line as next_line hands it out.
struct FileLine {
  std::size_t at;         // its kept bytes begin at the reader's bytes + at
  std::size_t kept;       // bytes kept: at most LINE_CAP - 1, its LF included when kept
  std::int64_t length;    // bytes of the whole line, its LF included
  std::int64_t first_cr;  // offset in the line of its first CR; -1 when it has none
  bool ends_in_lf;        // closed by a LF, not by the end of the file
};

// A reader's place in the file. Its bytes (the caller's, cap of them) hold
// the lines handed out and kept ([0, kept)), then bytes read but not yet
// handed out ([start, end)); between kept and start lies only what was
// dropped.
struct LineReader {
  std::FILE* in;
  char* bytes;
  std::size_t cap;
  std::size_t kept;
  std::size_t start;
  std::size_t end;
  std::int64_t read_total;  // bytes read from the file so far
  bool at_end;
  bool failed;  // a read failed: the lines stop there
};

// Room a reader needs beyond the lines it keeps: a line being read and a
// read's worth more.
constexpr std::size_t LINE_READER_MIN_CAP = 2 * LINE_CAP + 1;

// A reader of in from its present position into bytes (cap at least
// LINE_READER_MIN_CAP more than the lines the caller will keep).
LineReader start_lines(std::FILE* in, char* bytes, std::size_t cap);

// The next line into *line. Its kept bytes are moved down to the end of
// the lines kept so far and stay there, followed by one byte the caller may
// use for a terminator when the line was not kept through its LF; to reuse
// that room, drop_line. False at the end of the file, or when a read
// failed (r.failed) or the bytes ran out of room (also r.failed).
bool next_line(LineReader& r, FileLine* line);

// Gives back the room of the last line handed out: the next line goes
// where it was.
void drop_line(LineReader& r, const FileLine& line);

// The offset in the file of the first byte no line has taken yet.
std::int64_t next_line_offset(const LineReader& r);

// True when bytes follow the lines handed out (reading on to tell); false
// at the end of the file or when the read failed.
bool has_more_lines(LineReader& r);

// A line that is no row whatever else it holds: it begins with its line end
// (a CR or a LF), or holds nothing at all.
bool is_blank_line(const char* bytes, std::size_t kept);

// True when a line begins with a UTF-16 byte-order mark (either byte
// order): the file was saved as "Unicode" by an editor, and read as bytes
// it would be taken apart wrongly.
bool starts_with_utf16_mark(const char* bytes, std::size_t kept);
