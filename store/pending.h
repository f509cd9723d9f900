// Pending launches: a launch that cannot go into the statistics file when
// it is made (the lock did not come in time, another program holds the
// file, its content is unknown, the save failed) waits in the host's
// pending folder, one small file per launch, until a run that holds the
// lock folds it into the table. A fold commits with the save's own
// replacing move; a mark written before that move lets the next run tell,
// after a crash, whether the move took place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "store/door_table.h"
#include "store/stats_file.h"

// A pending launch's file is written under a temporary name ending in
// PENDING_UNFINISHED_SUFFIX, then renamed to end in PENDING_LAUNCH_SUFFIX.
constexpr char PENDING_LAUNCH_SUFFIX[] = ".launch";
constexpr char PENDING_UNFINISHED_SUFFIX[] = ".tmp";
// The mark of a fold under way, in the pending folder.
constexpr char FOLD_MARK_NAME[] = "fold.mark";
// The longest name of a pending launch file: the time in 16 hexadecimal
// digits, the process id in 8, the attempt in 2, two dashes, the suffix.
constexpr std::size_t PENDING_NAME_MAX = 16 + 1 + 8 + 1 + 2 + sizeof PENDING_LAUNCH_SUFFIX - 1;

// The largest pending launch file: time, id and check, each on its line.
constexpr std::size_t PENDING_FILE_CAP = 192;

// One pending launch as kept: the id as it would be counted and its time.
struct PendingLaunch {
  char id[ID_CAP];
  char time[TIME_CAP];
};

// The bytes of a pending launch file for id (cut to 95 bytes) at time now,
// into out (PENDING_FILE_CAP bytes). Returns their number.
std::size_t encode_pending_launch(const char* id, const char* now, char* out);

// Reads a pending launch file's bytes; false when they are not one whole
// launch (torn, cut short, changed by hand).
bool decode_pending_launch(const char* bytes, std::size_t n, PendingLaunch* out);

// Keeps one launch of id at time now in pending_dir (created if need be),
// durably: the file and the folder's entries are synced before it returns.
// id is cut to 95 bytes; an id holding a CR or LF is never counted, so it is
// not kept. False when the launch could not be kept.
bool keep_pending_launch(const char* pending_dir, const char* id, const char* now);

// The pending launches a lock holder has taken into its table, and the mark
// it will write before its save. Start one with begin_pending_fold; end it
// with end_pending_fold whatever happened.
struct PendingFold {
  char dir[PATH_CAP];
  // The taken files' names, each zero-terminated, oldest first.
  std::vector<char> names;
  std::size_t taken;
  // The mark's file, created before anything is taken; null when nothing
  // was taken.
  std::FILE* mark;
};

// For a run that holds the lock and has loaded the table from stats_path
// (an empty pending_dir, a root too deep for it, takes nothing):
// settles what an earlier fold left behind (its launches are in the file
// already or still pending), then records every whole pending launch into
// the table, oldest first, each at its own time. When nothing is pending it
// costs one failed look at pending_dir.
void begin_pending_fold(const char* pending_dir, const char* stats_path, DoorTable& table,
                        PendingFold& fold);

// Saves the table as save_table does; when the fold took launches, writes
// the mark before the replacing move and, once the move is durable, removes
// the taken files and the mark. True when the statistics file was replaced;
// on false every taken launch is still pending.
bool save_folded_table(const char* stats_path, const DoorTable& table, PendingFold& fold);

// Ends a fold: a mark not used by a save is removed. Safe to call twice.
void end_pending_fold(PendingFold& fold);

// What the pending folder holds, for gatetally-check.
struct PendingSummary {
  bool folder;        // the pending folder exists
  int launches;       // whole pending launches
  int damaged;        // launch files that are not one whole launch
  int unfinished;     // files of runs stopped while keeping a launch
  bool fold_mark;     // a fold's mark (a fold was stopped, or is under way)
  char oldest[TIME_CAP];  // the earliest time among the launches
};

// Looks at pending_dir without changing anything.
PendingSummary summarize_pending(const char* pending_dir);
