// The statistics file: comma-separated text, a header line, then one row
// per door (id,name,name_es,launches,first_launch,last_launch), CR LF line
// ends, no byte-order mark and no transcoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "store/disk.h"
#include "store/door_table.h"
#include "store/stats_lines.h"

constexpr std::size_t LAUNCHES_CAP = 32;  // launches text as read

// A row's fields in their order, by the names the header line gives them,
// and the capacity each is read into: a longer field keeps one byte less
// than its capacity. Fields after the sixth are not read.
constexpr int ROW_FIELDS = 6;
constexpr const char* ROW_FIELD_NAMES[ROW_FIELDS] = {"id",       "name",         "name_es",
                                                     "launches", "first_launch", "last_launch"};
constexpr std::size_t ROW_FIELD_CAPS[ROW_FIELDS] = {ID_CAP,       ID_CAP,   ID_CAP,
                                                    LAUNCHES_CAP, TIME_CAP, TIME_CAP};

// The header line, less its CR LF: the field names joined by commas.
struct HeaderText {
  char text[ROW_FIELDS * 16];
};
constexpr HeaderText join_field_names() {
  HeaderText header{};
  std::size_t n = 0;
  for (const char* name : ROW_FIELD_NAMES) {
    if (n > 0) header.text[n++] = ',';
    while (*name != '\0') header.text[n++] = *name++;
  }
  return header;
}
constexpr HeaderText STATS_HEADER = join_field_names();

// Room for the loaded file: every row kept takes at most LINE_CAP bytes
// (the header too), plus room to read into.
constexpr std::size_t LOADED_CAP = (MAX_DOORS + 1) * LINE_CAP + 64 * 1024;
// The loader keeps every row, the header included, and the line reader
// needs its room beyond them.
static_assert(LOADED_CAP >= (MAX_DOORS + 1) * LINE_CAP + LINE_READER_MIN_CAP,
              "room for the rows and the reader");

// What load_table leaves in a table (DoorTable::loaded) for the records and
// for save_table. Only the bytes the file filled are ever touched.
struct LoadedFile {
  // The rows of the statistics file as loaded, each text unescaped in
  // place and zero-terminated; the records' texts point into it.
  char bytes[LOADED_CAP];
  // The identity of the file as the loader saw it: a save replaces that
  // file only, unchanged (another program's change is never overwritten).
  FileIdentity source{};
  // Set when the file held more rows than fit, so that a save carries the
  // rows it did not read over unchanged: they begin at rest_offset in the
  // file the loader saw.
  bool has_unread_rest = false;
  std::int64_t rest_offset = 0;
};

// Reads one field from a line at cursor into dest (capacity cap, the rest
// of a longer field is dropped) and returns the cursor past the field and
// its comma. A quoted field ends at its closing quote; one left open runs
// to the end of the line but does not take the line's own LF or CR LF.
// dest may be cursor itself: the field is then unescaped in place.
const char* read_csv_field(const char* cursor, char* dest, std::size_t cap);

// Writes one text field, in double quotes (quotes doubled) when it holds a
// comma, a double quote or a CR; otherwise unchanged.
void write_csv_field(std::FILE* stream, const char* text);

// Launches text to a number as atol reads it (leading white space, a sign,
// digits), clamped to the signed 32-bit range; 0 when there is no number.
std::int32_t parse_launches(const char* text);

// What load_table found at the statistics path.
//   Loaded:  the file was read to its end (or to a full table); the table
//            holds its rows.
//   Missing: no file of that name; the table is empty.
//   Unknown: a file of that name exists but its content cannot be known (it
//            cannot be opened, is not a regular file, begins with a UTF-16
//            byte-order mark, or a read failed). The table is empty and must
//            be neither saved nor published.
enum class LoadResult { Loaded, Missing, Unknown };

// Fills the table from the file at stats_path and says what it found; a
// file another program holds open is waited for as by
// commit_temporary_table, and is Unknown if it stays held. At
// most MAX_DOORS rows are loaded; when more follow, the offset where they
// begin and the identity of the file are kept for save_table, which copies
// exactly those bytes. A line keeps at most its first LINE_CAP - 1 bytes;
// the rest of a longer line is dropped. The loaded bytes are the table's
// (DoorTable::loaded), reused by the next load of the same table; Unknown
// also when there is no memory for them.
LoadResult load_table(Disk& disk, const char* stats_path, DoorTable& table);

// A hash of a file's bytes (64-bit FNV-1a) and their number: equal hashes
// mean, for every practical purpose, equal bytes.
struct ContentHash {
  std::uint64_t value;
  std::int64_t size;
};

// The hash of no bytes at all.
ContentHash empty_hash();

// Takes n more bytes into hash.
void add_to_hash(ContentHash& hash, const char* bytes, std::size_t n);

// The hash of the whole file at path (waiting out a brief hold, as the
// loader does); false when it cannot be read to its end.
bool hash_file(Disk& disk, const char* path, ContentHash* out);

// Writes the table (and the unread rest of the file it came from) to the
// temporary file stats_path + ".tmp" and syncs it; hash, when not null,
// gets the hash of every byte written. Whatever had the temporary name is
// removed first and the file created exclusively, never through a link.
// False, with no temporary file left, when the path does not fit PATH_CAP,
// a write or the sync fails, or the rest cannot be copied exactly (the file
// at stats_path is no longer the one loaded, or reading it fails).
bool write_temporary_table(Disk& disk, const char* stats_path, const DoorTable& table,
                           ContentHash* hash);

// Moves the temporary file over stats_path in one step and syncs the
// folder (commit_replacement); for a table loaded from no file (Missing),
// only where no file has appeared meanwhile: a table that never read the
// file never takes its place. Waits about 2 s at most for another
// program that holds the statistics file open to let go. False when it was
// not moved: the temporary file is removed and the statistics file keeps
// its previous content. When it was moved, *durable (if not null) says
// whether the move is durable; a move that is not may be undone by a
// power cut.
bool commit_temporary_table(Disk& disk, const char* stats_path, const DoorTable& table,
                            bool* durable = nullptr);

// Removes the temporary file written by write_temporary_table, for a save
// that will not take place.
void discard_temporary_table(Disk& disk, const char* stats_path);

// write_temporary_table, then commit_temporary_table. True when the file
// was replaced.
bool save_table(Disk& disk, const char* stats_path, const DoorTable& table);

// The folder a file at path is in, reached by its path, and the file's
// name in it (path's separators are backslashes, or slashes as a system
// spells them); false when path has no name.
bool place_of(const char* path, Folder* folder, const char** name);
