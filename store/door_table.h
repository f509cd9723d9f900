// The door table: one record per door, in the order of the statistics file,
// and counting a launch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

constexpr int MAX_DOORS = 2000;
constexpr std::size_t ID_CAP = 96;    // at most 95 bytes of id or name
constexpr std::size_t TIME_CAP = 24;  // "%Y-%m-%d %H:%M:%S" and hand edits

// One door. Its texts are zero-terminated and never longer than their
// capacity less one byte (ID_CAP for id and names, TIME_CAP for times).
// They belong to the table: read them freely, change them only through the
// functions below.
struct DoorRecord {
  const char* id;
  const char* name;
  const char* name_es;
  const char* first_launch;
  const char* last_launch;
  std::int32_t launches;
  // 1 + the index of the record's block in DoorTable::changed once the
  // program has created or changed it; 0 while its texts are elsewhere.
  std::int32_t texts_block;

  // A copy's texts would still be the original's, valid only in its table,
  // so records are moved, never copied. No member has an initialiser, so a
  // table in static storage starts as zero bytes the executable does not
  // carry.
  DoorRecord() = default;
  DoorRecord(const DoorRecord&) = delete;
  DoorRecord& operator=(const DoorRecord&) = delete;
  DoorRecord(DoorRecord&&) = default;
  DoorRecord& operator=(DoorRecord&&) = default;
};

// The texts of a record the program created or changed: a record gets one
// block the first time and writes every later change into it.
struct DoorTexts {
  char id[ID_CAP];
  char name[ID_CAP];
  char name_es[ID_CAP];
  char first_launch[TIME_CAP];
  char last_launch[TIME_CAP];
};

// The statistics file as the loader read it (store/stats_file.h): the bytes
// loaded records' texts point into, and what a save needs to know of the
// file they came from.
struct LoadedFile;

// Gives a LoadedFile back; defined where LoadedFile is.
struct LoadedFileDelete {
  void operator()(LoadedFile* file) const;
};

// The table owns all the memory its records' texts live in. It is large
// but touched only as far as it is used, so a table costs what its file
// holds: keep it in static storage (or on the heap), never on the stack.
struct DoorTable {
  DoorRecord records[MAX_DOORS];
  int count;
  // Blocks of created or changed records, handed out in order.
  DoorTexts changed[MAX_DOORS];
  int changed_count;
  // The file the records were loaded from, owned by the table; null when
  // they were not loaded (the statistics file's code fills it).
  std::unique_ptr<LoadedFile, LoadedFileDelete> loaded;

  // A copy's records would point into the original's memory.
  DoorTable() = default;
  DoorTable(const DoorTable&) = delete;
  DoorTable& operator=(const DoorTable&) = delete;
};

// Empties the table; it no longer holds a loaded file.
void clear_table(DoorTable& table);

// A record with every text empty and no launches, for the table's next
// slot.
DoorRecord empty_record();

// The first record whose id equals id without regard to ASCII letter case;
// id is cut to its first 95 bytes before the comparison. Null when none
// matches.
DoorRecord* find_door(DoorTable& table, const char* id);

// As find_door, but appends a new record when none matches: its id is the
// cut id, its name that id without control bytes and display codes
// (name_of_new_door). Null when none matches and the table is full.
DoorRecord* find_or_add_door(DoorTable& table, const char* id);

// Appends a new record for id, as find_or_add_door does when none matches,
// without looking for one; null when the table is full.
DoorRecord* add_door(DoorTable& table, const char* id);

// The name a new door gets from its id (cut to 95 bytes) into name
// (ID_CAP bytes): the id with every control byte (below 0x20, 0x7F) and
// every "|" followed by two letters or digits, with those two, left out,
// until none is left. Empty when the id holds nothing else.
void name_of_new_door(const char* id, char* name);

// Counts one launch of id at the time text now. id is cut to its first 95
// bytes first; does nothing when the table is full and id is new, or when
// the cut id holds a CR or LF (such an id could never be written back as
// one row). A count at INT32_MAX stays there.
// The times only move outward: first_launch is set when empty or when now
// is earlier, last_launch unless it already holds a later time. True when
// the launch was counted.
bool record_launch(DoorTable& table, const char* id, const char* now);

// The table's records by id without regard to ASCII letter case, for
// counting many launches in a row (a fold) without a scan of the table for
// each: the first record of equal ids, as find_door finds it.
struct DoorIndex {
  std::unordered_map<std::string, int> first;  // lower-case id, record index
};

// Indexes every record of table into index.
void index_doors(const DoorTable& table, DoorIndex& index);

// record_launch, finding the record through index (made by index_doors on
// this table and kept up to date with the doors it adds).
bool record_launch_indexed(DoorTable& table, DoorIndex& index, const char* id, const char* now);

// True when text is a time as runs write it: "YYYY-MM-DD HH:MM:SS", digits
// in the digits' places, whatever their values.
bool is_time_text(const char* text);

// The block of a record of table, to change its texts in: taken (and
// filled with the record's present texts, which then point into it) the
// first time. Write each text within its capacity, zero-terminated.
DoorTexts& own_texts(DoorTable& table, DoorRecord& record);

// Sets the name and name_es of a record of table, each cut to its first 95
// bytes.
void set_door_names(DoorTable& table, DoorRecord& record, const char* name, const char* name_es);

// Removes the record at index (0 <= index < count); the records after it
// move up one place, in their order, and their texts stay as they are.
void remove_door(DoorTable& table, int index);
