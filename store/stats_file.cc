#include "store/stats_file.h"

#include <cstring>

#include "common/text.h"
#include "platform/platform.h"

const char STATS_HEADER[] = "id,name,name_es,launches,first_launch,last_launch\r\n";

namespace {

// The line end that closes a line as read_line returns it: a final LF or
// CR LF.
bool is_line_end(const char* p) {
  return (p[0] == '\n' && p[1] == '\0') || (p[0] == '\r' && p[1] == '\n' && p[2] == '\0');
}

// Reads one line into buffer (LINE_CAP bytes). A line longer than the
// buffer keeps what fits; the rest, up to and including its LF, is
// discarded so that it never becomes a row of its own. False at the end of
// the file.
bool read_line(std::FILE* stream, char* buffer) {
  // fgets reads what a getc loop would (through a LF, at most LINE_CAP - 1
  // bytes), a block at a time. The two marks tell whether the line filled
  // the whole buffer, even when it holds zero bytes: only then does fgets
  // put its terminator in the last byte.
  buffer[LINE_CAP - 2] = '\n';
  buffer[LINE_CAP - 1] = 'x';
  if (std::fgets(buffer, static_cast<int>(LINE_CAP), stream) == nullptr) return false;
  if (buffer[LINE_CAP - 1] == '\0' && buffer[LINE_CAP - 2] != '\n') {
    int c;
    while ((c = std::getc(stream)) != EOF && c != '\n') {
    }
  }
  return true;
}

void store_byte(char* dest, std::size_t cap, std::size_t* used, char b) {
  if (*used + 1 < cap) dest[(*used)++] = b;
}

bool same_file_unchanged(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index && a.size == b.size && a.modified == b.modified;
}

// Copies the rows the loader left unread from the file it loaded. False,
// and the save must not happen, when the file at stats_path is no longer
// that file as it was, or when the bytes cannot all be read.
bool copy_rest(const DoorTable& table, const char* stats_path, std::FILE* out) {
  std::FILE* in = nullptr;
  if (open_regular_file(stats_path, &in) != OpenResult::Opened) return false;
  FileIdentity now;
  bool copied = stream_identity(in, &now) && same_file_unchanged(now, table.rest_source) &&
                seek_stream(in, table.rest_offset);
  std::int64_t bytes = 0;
  char chunk[4096];
  std::size_t n;
  while (copied && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    std::fwrite(chunk, 1, n, out);
    bytes += static_cast<std::int64_t>(n);
  }
  copied = copied && std::ferror(in) == 0 && bytes == table.rest_source.size - table.rest_offset;
  std::fclose(in);
  return copied;
}

// Writes the table's rows; false when the rows past the table could not be
// carried over.
bool write_table(std::FILE* out, const DoorTable& table, const char* stats_path) {
  std::fputs(STATS_HEADER, out);
  for (int i = 0; i < table.count; ++i) {
    const DoorRecord& r = table.records[i];
    write_csv_field(out, r.id);
    std::fputc(',', out);
    write_csv_field(out, r.name);
    std::fputc(',', out);
    write_csv_field(out, r.name_es);
    // launches is 32-bit everywhere; %ld would need a long, which is not.
    std::fprintf(out, ",%d,", static_cast<int>(r.launches));
    write_csv_field(out, r.first_launch);
    std::fputc(',', out);
    write_csv_field(out, r.last_launch);
    std::fputs("\r\n", out);
  }
  return !table.has_unread_rest || copy_rest(table, stats_path, out);
}

// A UTF-16 byte-order mark (either byte order): a file saved as "Unicode"
// by an editor, which this reader would take apart as bytes.
bool starts_with_utf16_mark(const char* line) {
  const unsigned char a = static_cast<unsigned char>(line[0]);
  const unsigned char b = a == 0 ? 0 : static_cast<unsigned char>(line[1]);
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
}

}  // namespace

const char* read_csv_field(const char* cursor, char* dest, std::size_t cap) {
  std::size_t used = 0;
  if (*cursor == '"') {
    ++cursor;
    for (;;) {
      if (*cursor == '\0' || is_line_end(cursor)) break;
      if (cursor[0] == '"') {
        if (cursor[1] == '"') {
          store_byte(dest, cap, &used, '"');
          cursor += 2;
          continue;
        }
        ++cursor;
        break;
      }
      store_byte(dest, cap, &used, *cursor);
      ++cursor;
    }
  } else {
    const std::size_t length = std::strcspn(cursor, ",\r\n");
    used = length < cap - 1 ? length : cap - 1;
    std::memcpy(dest, cursor, used);
    cursor += length;
  }
  dest[used] = '\0';
  if (*cursor == ',') ++cursor;
  return cursor;
}

void write_csv_field(std::FILE* stream, const char* text) {
  if (std::strpbrk(text, ",\"\r") == nullptr) {
    std::fputs(text, stream);
    return;
  }
  std::fputc('"', stream);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"') std::fputc('"', stream);
    std::fputc(*p, stream);
  }
  std::fputc('"', stream);
}

std::int32_t parse_launches(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  // Accumulate past the 32-bit range only as far as needed to clamp.
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value <= INT32_MAX) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

LoadResult load_table(const char* stats_path, DoorTable& table) {
  clear_table(table);
  std::FILE* in = nullptr;
  const OpenResult opened = open_regular_file(stats_path, &in);
  if (opened == OpenResult::Missing) return LoadResult::Missing;
  if (opened != OpenResult::Opened) return LoadResult::Unknown;
  char line[LINE_CAP];
  // The header, whatever it holds; an empty file is an empty table.
  bool known = true;
  if (read_line(in, line)) {
    known = !starts_with_utf16_mark(line);
    while (known && table.count < MAX_DOORS && read_line(in, line)) {
      DoorRecord& r = table.records[table.count];
      std::memset(&r, 0, sizeof r);
      if (line[0] == '\r' || line[0] == '\n') continue;
      char launches[LAUNCHES_CAP];
      const char* cursor = line;
      cursor = read_csv_field(cursor, r.id, sizeof r.id);
      cursor = read_csv_field(cursor, r.name, sizeof r.name);
      cursor = read_csv_field(cursor, r.name_es, sizeof r.name_es);
      cursor = read_csv_field(cursor, launches, sizeof launches);
      cursor = read_csv_field(cursor, r.first_launch, sizeof r.first_launch);
      read_csv_field(cursor, r.last_launch, sizeof r.last_launch);
      r.launches = parse_launches(launches);
      if (r.id[0] != '\0') ++table.count;
    }
  }
  // Rows past a full table stay in the file: a save carries them over from
  // this offset, as long as the file is still this one, unchanged.
  if (known && table.count == MAX_DOORS) {
    table.rest_offset = stream_offset(in);
    if (std::fgetc(in) != EOF) {
      table.has_unread_rest = true;
      known = table.rest_offset >= 0 && stream_identity(in, &table.rest_source);
    }
  }
  // A read that failed ends the loop like the end of the file does.
  if (std::ferror(in) != 0) known = false;
  std::fclose(in);
  if (known) return LoadResult::Loaded;
  clear_table(table);
  return LoadResult::Unknown;
}

bool save_table(const char* stats_path, const DoorTable& table, bool lock_held) {
  char temp_path[PATH_CAP];
  // Without the lock another run may be saving at this moment; a name of
  // our own keeps the two from writing into one temporary file. Either
  // name is created afresh: a file left there (by a dead run, another
  // account, or as a link to somewhere else) is removed, never written
  // through.
  const bool named = lock_held ? format_path(temp_path, "%s.tmp", stats_path)
                               : format_path(temp_path, "%s.%lu.tmp", stats_path,
                                             current_process_id());
  if (!named) return false;
  remove_file(temp_path);
  std::FILE* out = create_new_file(temp_path);
  if (out == nullptr) return false;
  const bool complete = write_table(out, table, stats_path);
  const bool synced = sync_file(out);
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !complete || !synced || !written) {
    if (!lock_held || !complete) remove_file(temp_path);
    return false;
  }
  if (!replace_file(temp_path, stats_path)) {
    if (!lock_held) remove_file(temp_path);
    return false;
  }
  return true;
}
