#include "store/stats_lines.h"

#include <cstring>

namespace {

std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

// Reads as much of the file as there is room for after end, moving the
// bytes not yet handed out down to kept first when room is short. False at
// the end of the file or when the read fails.
bool read_more(LineReader& r) {
  if (r.at_end || r.failed) return false;
  // The last byte stays free: a line without a LF gets its terminator there.
  if (r.end + LINE_CAP > r.cap - 1) {
    std::memmove(r.bytes + r.kept, r.bytes + r.start, r.end - r.start);
    r.end = r.kept + (r.end - r.start);
    r.start = r.kept;
  }
  // The caller's room covers the lines it keeps, and what is not yet handed
  // out is less than a line, so room is always left. Should it not be, the
  // reading fails rather than take a cut line for a whole one.
  if (r.end + 1 >= r.cap) {
    r.failed = true;
    return false;
  }
  const std::size_t wanted = r.cap - 1 - r.end;
  const std::size_t n = std::fread(r.bytes + r.end, 1, wanted, r.in);
  r.end += n;
  r.read_total += static_cast<std::int64_t>(n);
  if (n < wanted) {
    r.failed = std::ferror(r.in) != 0;
    r.at_end = !r.failed;
  }
  return n > 0;
}

// Drops the rest of an over-long line, through its LF or to the end of the
// file, counting its bytes into line. Nothing of it is kept, so its bytes
// may be read over.
void drop_rest_of_line(LineReader& r, FileLine* line) {
  for (;;) {
    const char* const from = r.bytes + r.start;
    const std::size_t n = r.end - r.start;
    const void* lf = std::memchr(from, '\n', n);
    const std::size_t taken = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1 : n;
    if (line->first_cr < 0) {
      const void* cr = std::memchr(from, '\r', taken);
      if (cr != nullptr) line->first_cr = line->length + (static_cast<const char*>(cr) - from);
    }
    line->length += static_cast<std::int64_t>(taken);
    if (lf != nullptr) {
      r.start += taken;
      line->ends_in_lf = true;
      return;
    }
    r.start = r.end = r.kept;
    if (!read_more(r)) return;
  }
}

}  // namespace

LineReader start_lines(std::FILE* in, char* bytes, std::size_t cap) {
  return LineReader{in, bytes, cap, 0, 0, 0, 0, false, cap < LINE_READER_MIN_CAP};
}

bool next_line(LineReader& r, FileLine* line) {
  const void* lf;
  for (;;) {
    const std::size_t pending = r.end - r.start;
    lf = std::memchr(r.bytes + r.start, '\n', smaller(pending, LINE_CAP - 1));
    if (lf != nullptr || pending >= LINE_CAP - 1) break;
    if (!read_more(r)) {
      if (r.failed || pending == 0) return false;
      break;  // the last line, without a LF
    }
  }
  const char* const from = r.bytes + r.start;
  const bool whole = lf != nullptr;
  const std::size_t kept = whole ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1
                                 : smaller(r.end - r.start, LINE_CAP - 1);
  const void* cr = std::memchr(from, '\r', kept);
  line->at = r.kept;
  line->kept = kept;
  line->length = static_cast<std::int64_t>(kept);
  line->first_cr = cr != nullptr ? static_cast<const char*>(cr) - from : -1;
  line->ends_in_lf = whole;
  if (r.kept != r.start) std::memmove(r.bytes + r.kept, from, kept);
  r.start += kept;
  r.kept += kept + (whole ? 0 : 1);
  if (!whole) drop_rest_of_line(r, line);
  return true;
}

void drop_line(LineReader& r, const FileLine& line) { r.kept = line.at; }

std::int64_t next_line_offset(const LineReader& r) {
  return r.read_total - static_cast<std::int64_t>(r.end - r.start);
}

bool has_more_lines(LineReader& r) { return r.end > r.start || read_more(r); }

bool is_blank_line(const char* bytes, std::size_t kept) {
  return kept == 0 || bytes[0] == '\r' || bytes[0] == '\n';
}

bool starts_with_utf16_mark(const char* bytes, std::size_t kept) {
  if (kept < 2) return false;
  const auto a = static_cast<unsigned char>(bytes[0]);
  const auto b = static_cast<unsigned char>(bytes[1]);
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
}
