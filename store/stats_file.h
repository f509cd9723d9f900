// The statistics file: comma-separated text, a header line, then one row
// per door (id,name,name_es,launches,first_launch,last_launch), CR LF line
// ends, no byte-order mark and no transcoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "store/door_table.h"

constexpr std::size_t LINE_CAP = 1024;     // one read holds at most 1023 bytes
constexpr std::size_t LAUNCHES_CAP = 32;  // launches text as read

extern const char STATS_HEADER[];  // the header line, CR LF included

// Reads one field from a line at cursor into dest (capacity cap, the rest
// of a longer field is dropped) and returns the cursor past the field and
// its comma. A quoted field ends at its closing quote; one left open runs
// to the end of the line but does not take the line's own LF or CR LF.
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

// Fills the table from the file at stats_path and says what it found. At
// most MAX_DOORS rows are loaded; when more follow, the offset where they
// begin and the identity of the file are kept for save_table, which copies
// exactly those bytes.
LoadResult load_table(const char* stats_path, DoorTable& table);

// Writes the table (and the unread rest of the file it came from) to a
// temporary file, syncs it and moves it over stats_path. With the run lock
// held the temporary file is stats_path + ".tmp"; without it, a name of
// this process's own. Whatever has that name is removed first and the file
// created exclusively, never through a link. A temporary path that does not
// fit PATH_CAP is not used, and nothing is saved; nor is anything saved when
// the rest cannot be copied exactly (the file at stats_path is no longer the
// one loaded, or reading it fails). On any failure the statistics file keeps
// its previous content. Returns true when the file was replaced.
bool save_table(const char* stats_path, const DoorTable& table, bool lock_held);
