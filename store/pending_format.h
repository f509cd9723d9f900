// The bytes of the pending folder's files, and the names runs give them:
// a pending launch, a fold's mark and the counted list. Each is checked by
// a hash of its own, so that a file torn by a crash, cut short or changed
// by hand is never taken for one a run wrote; every name in them must be
// exactly of a launch's form, and every number is bounded before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/door_table.h"
#include "store/stats_file.h"

// The most names a mark is read with: folds of an earlier version took up
// to this many, and the mark such a fold left must still settle.
constexpr std::size_t MARK_NAMES_MAX = 4096;
// The most names the counted list holds; a fold takes no more than the
// list has room for.
constexpr std::size_t COUNTED_LIST_MAX = 100000;

// An unfinished launch file this old belongs to no keeper any more (one
// lives a second or two): a run stopped while writing it, or another
// program held it so that it could neither take its name nor be removed.
// Folds remove such files.
constexpr std::uint64_t UNFINISHED_STALE_NS = 10ull * 60 * 1000000000;

// The largest pending launch file: time, id and check, each on its line.
constexpr std::size_t PENDING_FILE_CAP = 192;

// The hash every file of the pending folder ends in, in hexadecimal.
constexpr std::size_t HASH_DIGITS = 16;
// A mark's or the counted list's last line: "end ", the hash, a LF.
constexpr std::size_t TAIL_LENGTH = 4 + HASH_DIGITS + 1;
// The longest size a mark's first line may give: 19 digits, every value
// of a file's size.
constexpr std::size_t MARK_SIZE_DIGITS_MAX = 19;
// The largest mark a fold writes, or an earlier version's fold wrote: hash,
// size and their line, every name on its line, the tail.
extern const std::size_t MARK_CAP;
// The largest counted list.
extern const std::size_t COUNTED_LIST_CAP;

// True when name is exactly a name a run gives a pending launch's file
// with this suffix (PENDING_LAUNCH_SUFFIX, PENDING_UNFINISHED_SUFFIX or
// PENDING_DAMAGED_SUFFIX): lower-case hexadecimal digits and dashes in
// their places, nothing else. No other name in the pending folder is ever
// read, counted, moved or removed as a launch.
bool is_pending_name(const char* name, const char* suffix);

// The name a run gives the launch it keeps at ns (nanoseconds of the
// system clock), in its process pid, at its attempt, with suffix, into
// name (PENDING_NAME_CAP bytes).
void pending_name_of(std::uint64_t ns, unsigned long pid, int attempt, const char* suffix,
                     char* name);

// The same launch's name with another suffix (name is of a launch's form),
// into out (PENDING_NAME_CAP bytes).
void pending_name_with(const char* name, const char* suffix, char* out);

// The time at the head of a launch's name, in nanoseconds of the system
// clock.
std::uint64_t pending_name_time(const char* name);

// True when text is a launch time as runs write it, "YYYY-MM-DD HH:MM:SS"
// in digits (whatever the values), or empty (a clock that could not be read).
bool is_launch_time(const char* text);

// One pending launch as kept: the id as it would be counted and its time.
struct PendingLaunch {
  char id[ID_CAP];
  char time[TIME_CAP];
};

// The bytes of a pending launch file for id (cut to 95 bytes) at time now,
// into out (PENDING_FILE_CAP bytes). Returns their number.
std::size_t encode_pending_launch(const char* id, const char* now, char* out);

// Reads a pending launch file's bytes; false when they are not one whole
// launch (torn, cut short, changed by hand, a time that is not a time).
bool decode_pending_launch(const char* bytes, std::size_t n, PendingLaunch* out);

// What a fold's mark says: the statistics file its fold put in place (the
// hash and size of every byte), and the launches it took.
struct FoldMark {
  ContentHash result;
  std::vector<std::string> names;
};

// The bytes of a mark.
std::vector<char> encode_fold_mark(const FoldMark& mark);

// Reads a mark's bytes; false when they are not one whole mark (torn,
// changed, a name that is not a launch's, more than MARK_NAMES_MAX names,
// a size of more than MARK_SIZE_DIGITS_MAX digits or past the largest
// file size).
bool parse_fold_mark(const std::vector<char>& bytes, FoldMark* mark);

// The bytes of the counted list holding names.
std::vector<char> encode_counted_list(const std::vector<std::string>& names);

// Reads the counted list's bytes; false when they are not one whole list.
bool parse_counted_list(const std::vector<char>& bytes, std::vector<std::string>& names);
