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

// Copies bytes from the open source stream to the end of the file.
void copy_rest(std::FILE* from, std::FILE* to) {
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, from)) > 0) std::fwrite(chunk, 1, n, to);
}

// Moves the stream past the header and the rows a full table is loaded
// from: MAX_DOORS rows with an id, and the blank and id-less lines among
// them. Scanning the current file again, rather than keeping where the
// loader stopped, stays right even when another run replaced the file in
// between. False if the file ends first.
bool skip_table_rows(std::FILE* in) {
  char line[LINE_CAP];
  if (!read_line(in, line)) return false;
  int rows = 0;
  while (rows < MAX_DOORS) {
    if (!read_line(in, line)) return false;
    if (line[0] == '\r' || line[0] == '\n') continue;
    char id[ID_CAP];
    read_csv_field(line, id, sizeof id);
    if (id[0] != '\0') ++rows;
  }
  return true;
}

void write_table(std::FILE* out, const DoorTable& table, const char* stats_path) {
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
  if (table.has_unread_rest) {
    std::FILE* in = open_file(stats_path, "rb");
    if (in != nullptr) {
      if (skip_table_rows(in)) copy_rest(in, out);
      std::fclose(in);
    }
  }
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

void load_table(const char* stats_path, DoorTable& table) {
  clear_table(table);
  std::FILE* in = open_file(stats_path, "rb");
  if (in == nullptr) return;
  char line[LINE_CAP];
  if (!read_line(in, line)) {  // the header, whatever it holds
    std::fclose(in);
    return;
  }
  while (table.count < MAX_DOORS && read_line(in, line)) {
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
  // Rows past a full table stay in the file: a save carries them over.
  if (table.count == MAX_DOORS && std::fgetc(in) != EOF) table.has_unread_rest = true;
  std::fclose(in);
}

bool save_table(const char* stats_path, const DoorTable& table, bool lock_held) {
  char temp_path[PATH_CAP];
  std::FILE* out = nullptr;
  if (lock_held) {
    if (!format_path(temp_path, "%s.tmp", stats_path)) return false;
    out = open_file(temp_path, "wb");
  } else {
    // Without the lock another run may be saving at this moment; a name of
    // our own keeps the two from writing into one temporary file. The
    // process id is unique among live runs, so a file already there was
    // left by a dead one.
    if (!format_path(temp_path, "%s.%lu.tmp", stats_path, current_process_id())) return false;
    out = create_new_file(temp_path);
    if (out == nullptr && remove_file(temp_path)) out = create_new_file(temp_path);
  }
  if (out == nullptr) return false;
  write_table(out, table, stats_path);
  const bool synced = sync_file(out);
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !synced || !written) {
    if (!lock_held) remove_file(temp_path);
    return false;
  }
  if (!replace_file(temp_path, stats_path)) {
    if (!lock_held) remove_file(temp_path);
    return false;
  }
  return true;
}
