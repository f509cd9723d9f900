#include "store/stats_file.h"

#include <cstring>
#include <new>

#include "common/text.h"
#include "host/host_layout.h"
#include "platform/platform.h"
#include "store/durable_file.h"
#include "store/stats_lines.h"

namespace {

// How long to wait before each new try at a file another program holds
// open: short at first (a virus scanner or an indexer lets go within
// milliseconds), about 2 s in all (a spreadsheet does not let go at all).
constexpr int BUSY_WAITS_MS[] = {10, 20, 40, 80, 160, 320, 500, 500, 500};

// Opens the statistics file, waiting out a brief hold.
OpenResult open_stats_file(Disk& disk, const char* stats_path, std::FILE** in) {
  *in = nullptr;
  Folder folder;
  const char* name;
  if (!place_of(stats_path, &folder, &name)) return OpenResult::Failed;
  OpenResult opened = disk.ops.open_in(folder, name, in);
  for (const int wait_ms : BUSY_WAITS_MS) {
    if (opened != OpenResult::Busy) break;
    disk.ops.sleep_ms(wait_ms);
    opened = disk.ops.open_in(folder, name, in);
  }
  return opened;
}

// The line end that closes a line as next_line returns it: a final LF or
// CR LF.
bool is_line_end(const char* p) {
  return (p[0] == '\n' && p[1] == '\0') || (p[0] == '\r' && p[1] == '\n' && p[2] == '\0');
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
bool copy_rest(Disk& disk, const LoadedFile& file, const char* stats_path, std::FILE* out) {
  std::FILE* in = nullptr;
  if (open_stats_file(disk, stats_path, &in) != OpenResult::Opened) return false;
  FileIdentity now;
  bool copied = disk.ops.stream_identity(in, &now) && same_file_unchanged(now, file.source) &&
                disk.ops.seek_stream(in, file.rest_offset);
  std::int64_t bytes = 0;
  char chunk[4096];
  std::size_t n;
  while (copied && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    std::fwrite(chunk, 1, n, out);
    bytes += static_cast<std::int64_t>(n);
  }
  copied = copied && std::ferror(in) == 0 && bytes == file.source.size - file.rest_offset;
  std::fclose(in);
  return copied;
}

// Bytes on their way to a file, gathered in a buffer and written in large
// pieces.
struct OutBuffer {
  std::FILE* out;
  char* bytes;
  std::size_t cap;
  std::size_t used;
};

void flush_out(OutBuffer& b) {
  std::fwrite(b.bytes, 1, b.used, b.out);
  b.used = 0;
}

void put_bytes(OutBuffer& b, const char* p, std::size_t n) {
  while (n > 0) {
    if (b.used == b.cap) flush_out(b);
    const std::size_t room = b.cap - b.used;
    const std::size_t k = n < room ? n : room;
    std::memcpy(b.bytes + b.used, p, k);
    b.used += k;
    p += k;
    n -= k;
  }
}

void put_text(OutBuffer& b, const char* text) { put_bytes(b, text, std::strlen(text)); }

void put_csv_field(OutBuffer& b, const char* text) {
  if (std::strpbrk(text, ",\"\r") == nullptr) {
    put_text(b, text);
    return;
  }
  put_bytes(b, "\"", 1);
  for (const char* p = text;;) {
    const char* quote = std::strchr(p, '"');
    if (quote == nullptr) {
      put_text(b, p);
      break;
    }
    // Through the quote, then the quote once more.
    put_bytes(b, p, static_cast<std::size_t>(quote + 1 - p));
    put_bytes(b, "\"", 1);
    p = quote + 1;
  }
  put_bytes(b, "\"", 1);
}

// ",%d," with the launches count: a minus sign for negatives, never quoted.
void put_launches(OutBuffer& b, std::int32_t launches) {
  char digits[16];
  char* p = digits + sizeof digits;
  *--p = ',';
  // Widened first: INT32_MIN has no positive 32-bit counterpart.
  std::int64_t value = launches < 0 ? -static_cast<std::int64_t>(launches) : launches;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  if (launches < 0) *--p = '-';
  *--p = ',';
  put_bytes(b, p, static_cast<std::size_t>(digits + sizeof digits - p));
}

// The whole file goes through one buffer: a handful of writes where a
// stream's own buffer would make one per 4 KiB.
constexpr std::size_t SAVE_BUFFER_CAP = 32 * 1024;

// Writes the table's rows; false when the rows past the table could not be
// carried over.
bool write_table(Disk& disk, std::FILE* out, const DoorTable& table, const char* stats_path) {
  char bytes[SAVE_BUFFER_CAP];
  OutBuffer b{out, bytes, sizeof bytes, 0};
  put_text(b, STATS_HEADER.text);
  put_bytes(b, "\r\n", 2);
  for (int i = 0; i < table.count; ++i) {
    const DoorRecord& r = table.records[i];
    put_csv_field(b, r.id);
    put_bytes(b, ",", 1);
    put_csv_field(b, r.name);
    put_bytes(b, ",", 1);
    put_csv_field(b, r.name_es);
    put_launches(b, r.launches);
    put_csv_field(b, r.first_launch);
    put_bytes(b, ",", 1);
    put_csv_field(b, r.last_launch);
    put_bytes(b, "\r\n", 2);
  }
  flush_out(b);
  return table.loaded == nullptr || !table.loaded->has_unread_rest ||
         copy_rest(disk, *table.loaded, stats_path, out);
}

// The next field of a line, unescaped in place and cut to cap - 1 bytes:
// *text gets the field, and the cursor moves past it.
char* take_field(char* cursor, std::size_t cap, const char** text) {
  *text = cursor;
  return cursor + (read_csv_field(cursor, cursor, cap) - cursor);
}

// Takes one line (length bytes at line, in the table's loaded bytes) apart
// into r, its texts pointing into the line. False for a line that is not a
// row: blank (first byte CR or LF) or with an empty id.
bool read_row(char* line, std::size_t length, DoorRecord& r) {
  if (is_blank_line(line, length)) return false;
  // The fields are read from the line as a zero-terminated text. A line
  // ending in a LF is followed by the next line, whose first byte is put
  // back; after any other line the loader keeps a byte for the terminator.
  char* const end = line + length;
  const bool ends_in_lf = end[-1] == '\n';
  const char after = *end;
  *end = '\0';
  const char* launches;
  char* cursor = line;
  const char** const fields[ROW_FIELDS] = {&r.id,    &r.name,         &r.name_es,
                                           &launches, &r.first_launch, &r.last_launch};
  for (int i = 0; i < ROW_FIELDS; ++i) cursor = take_field(cursor, ROW_FIELD_CAPS[i], fields[i]);
  if (ends_in_lf) *end = after;
  r.launches = parse_launches(launches);
  r.texts_block = 0;
  return r.id[0] != '\0';
}

}  // namespace

ContentHash empty_hash() { return ContentHash{0xcbf29ce484222325ULL, 0}; }

// 64-bit FNV-1a.
void add_to_hash(ContentHash& hash, const char* bytes, std::size_t n) {
  std::uint64_t value = hash.value;
  for (std::size_t i = 0; i < n; ++i) {
    value ^= static_cast<unsigned char>(bytes[i]);
    value *= 0x100000001b3ULL;
  }
  hash.value = value;
  hash.size += static_cast<std::int64_t>(n);
}

bool place_of(const char* path, Folder* folder, const char** name) {
  // The system's paths are built with backslashes; one given as the
  // system spells it (a tool's operand) may hold slashes.
  const char* separator = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') separator = p;
  }
  *name = separator != nullptr ? separator + 1 : path;
  if (**name == '\0') return false;
  char dir[PATH_CAP];
  if (separator == nullptr) {
    copy_text(dir, PATH_CAP, ".");
  } else {
    const std::size_t n = separator == path ? 1 : static_cast<std::size_t>(separator - path);
    if (n >= PATH_CAP) return false;
    std::memcpy(dir, path, n);
    dir[n] = '\0';
  }
  *folder = folder_at(dir);
  return true;
}

bool hash_file(Disk& disk, const char* path, ContentHash* out) {
  std::FILE* in = nullptr;
  if (open_stats_file(disk, path, &in) != OpenResult::Opened) return false;
  *out = empty_hash();
  char chunk[16 * 1024];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) add_to_hash(*out, chunk, n);
  const bool whole = std::ferror(in) == 0;
  std::fclose(in);
  return whole;
}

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
    if (dest != cursor) std::memmove(dest, cursor, used);
    cursor += length;
  }
  // Read in place, the terminator may land on the comma: step past it first.
  const char* next = *cursor == ',' ? cursor + 1 : cursor;
  dest[used] = '\0';
  return next;
}

void write_csv_field(std::FILE* stream, const char* text) {
  char bytes[256];
  OutBuffer b{stream, bytes, sizeof bytes, 0};
  put_csv_field(b, text);
  flush_out(b);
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

void LoadedFileDelete::operator()(LoadedFile* file) const { delete file; }

LoadResult load_table(Disk& disk, const char* stats_path, DoorTable& table) {
  // A table loaded again reads into the bytes it already has.
  std::unique_ptr<LoadedFile, LoadedFileDelete> file = std::move(table.loaded);
  clear_table(table);
  std::FILE* in = nullptr;
  const OpenResult opened = open_stats_file(disk, stats_path, &in);
  if (opened == OpenResult::Missing) return LoadResult::Missing;
  if (opened != OpenResult::Opened) return LoadResult::Unknown;
  // Not value-initialised: the bytes are touched only as far as the file
  // fills them.
  if (file == nullptr) file.reset(new (std::nothrow) LoadedFile);
  if (file == nullptr) {
    std::fclose(in);
    return LoadResult::Unknown;
  }
  file->has_unread_rest = false;
  file->rest_offset = 0;
  file->source = FileIdentity{};
  char* const loaded = file->bytes;
  LineReader lines = start_lines(in, loaded, sizeof file->bytes);
  FileLine line;
  // The header, whatever it holds; an empty file is an empty table.
  bool known = disk.ops.stream_identity(in, &file->source);
  if (known && next_line(lines, &line)) {
    known = !starts_with_utf16_mark(loaded + line.at, line.kept);
    while (known && table.count < MAX_DOORS && next_line(lines, &line)) {
      DoorRecord& r = table.records[table.count];
      if (read_row(loaded + line.at, line.kept, r)) {
        ++table.count;
      } else {
        drop_line(lines, line);
      }
    }
  }
  // Rows past a full table stay in the file: a save carries them over from
  // this offset, as long as the file is still this one, unchanged.
  if (known && table.count == MAX_DOORS) {
    file->rest_offset = next_line_offset(lines);
    file->has_unread_rest = has_more_lines(lines);
  }
  // A read that failed ends the loop like the end of the file does.
  if (lines.failed) known = false;
  std::fclose(in);
  if (!known) {
    clear_table(table);
    return LoadResult::Unknown;
  }
  table.loaded = std::move(file);
  return LoadResult::Loaded;
}

namespace {

struct TableToWrite {
  Disk* disk;
  const DoorTable* table;
  const char* stats_path;
};

bool write_table_to(std::FILE* out, const void* context) {
  const TableToWrite& what = *static_cast<const TableToWrite*>(context);
  return write_table(*what.disk, out, *what.table, what.stats_path);
}

// The temporary file's name beside the statistics file at stats_path.
bool temporary_place(const char* stats_path, Folder* folder, char* name) {
  char temp_path[PATH_CAP];
  const char* temp_name;
  if (!temporary_path_of(stats_path, temp_path) || !place_of(temp_path, folder, &temp_name)) {
    return false;
  }
  copy_text(name, PATH_CAP, temp_name);
  return true;
}

// Right before the statistics file is replaced: it is still the one the
// table was loaded from, unchanged. Otherwise another program (or a run of
// a machine that took the root over) has changed it since, and the save
// would undo that change.
bool still_the_loaded_file(Disk& disk, const Folder& folder, const char* name,
                           const DoorTable& table) {
  if (table.loaded == nullptr) return true;  // a file that appeared is never replaced
  FileIdentity now;
  return disk.ops.identity_in(folder, name, true, &now) && same_file_unchanged(now, table.loaded->source);
}

}  // namespace

bool write_temporary_table(Disk& disk, const char* stats_path, const DoorTable& table,
                           ContentHash* hash) {
  Folder folder;
  char temp_name[PATH_CAP];
  char temp_path[PATH_CAP];
  if (!temporary_place(stats_path, &folder, temp_name) || !temporary_path_of(stats_path, temp_path)) {
    return false;
  }
  // Created afresh: a file left there (by a dead run, another account, or
  // as a link to somewhere else) is removed, never written through.
  const TableToWrite what = {&disk, &table, stats_path};
  if (!write_synced_in(disk, folder, temp_name, write_table_to, &what)) return false;
  // The hash is taken from the file as written, read back: only a fold
  // asks for it, and an ordinary save pays nothing for it.
  if (hash != nullptr && !hash_file(disk, temp_path, hash)) {
    disk.ops.remove_in(folder, temp_name);
    return false;
  }
  return true;
}

bool commit_temporary_table(Disk& disk, const char* stats_path, const DoorTable& table,
                            bool* durable) {
  Folder folder;
  char temp_name[PATH_CAP];
  const char* name;
  if (!temporary_place(stats_path, &folder, temp_name) || !place_of(stats_path, &folder, &name)) {
    return false;
  }
  check_commit_rule(!disk.unsettled_mark,
                    "rule 4: the statistics file replaced while a mark's outcome was unknown");
  // Rule 17. A run of another machine broke the lock while this one was
  // stopped: the temporary file may be that run's now, and is left alone.
  if (disk.hold.still_held != nullptr && !disk.hold.still_held(disk.hold.context)) {
    disk.hold_lost = true;
    return false;
  }
  if (!still_the_loaded_file(disk, folder, name, table)) {
    disk.ops.remove_in(folder, temp_name);
    return false;
  }
  const BusyWaits waits = {BUSY_WAITS_MS, sizeof BUSY_WAITS_MS / sizeof BUSY_WAITS_MS[0]};
  const MoveResult moved =
      commit_replacement(disk, folder, temp_name, name, waits, table.loaded != nullptr);
  if (durable != nullptr) *durable = moved == MoveResult::Moved;
  return moved == MoveResult::Moved || moved == MoveResult::NotDurable;
}

void discard_temporary_table(Disk& disk, const char* stats_path) {
  Folder folder;
  char temp_name[PATH_CAP];
  if (disk.hold_lost) return;
  if (temporary_place(stats_path, &folder, temp_name)) disk.ops.remove_in(folder, temp_name);
}

bool save_table(Disk& disk, const char* stats_path, const DoorTable& table) {
  return write_temporary_table(disk, stats_path, table, nullptr) &&
         commit_temporary_table(disk, stats_path, table);
}
