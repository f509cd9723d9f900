// The door table: one record per door, in the order of the statistics file,
// and counting a launch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

constexpr int MAX_DOORS = 2000;
constexpr std::size_t ID_CAP = 96;    // at most 95 bytes of id or name
constexpr std::size_t TIME_CAP = 24;  // "%Y-%m-%d %H:%M:%S" and hand edits

struct DoorRecord {
  char id[ID_CAP];
  char name[ID_CAP];
  char name_es[ID_CAP];
  char first_launch[TIME_CAP];
  char last_launch[TIME_CAP];
  std::int32_t launches;
};

struct DoorTable {
  DoorRecord records[MAX_DOORS];
  int count;
  // Set by the loader when the file held more rows than fit, so that a save
  // carries the rows it did not read over unchanged: they begin at
  // rest_offset in the file whose identity the loader saw.
  bool has_unread_rest;
  std::int64_t rest_offset;
  FileIdentity rest_source;
};

// Empties the table.
void clear_table(DoorTable& table);

// The first record whose id equals id without regard to ASCII letter case,
// id cut to its first 95 bytes before the comparison; null when none does.
DoorRecord* find_door(DoorTable& table, const char* id);

// As find_door, but appends a new record (id and name set to the cut id)
// when none matches; null when none matches and the table is full.
DoorRecord* find_or_add_door(DoorTable& table, const char* id);

// Counts one launch of id at the time text now. id is cut to its first 95
// bytes first; does nothing when the table is full and id is new, or when
// the cut id holds a CR or LF (such an id could never be written back as
// one row). A count at INT32_MAX stays there.
void record_launch(DoorTable& table, const char* id, const char* now);

// Sets a record's name and name_es, each cut to its first 95 bytes.
void set_door_names(DoorRecord& record, const char* name, const char* name_es);
