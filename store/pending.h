// Pending launches: a launch that cannot go into the statistics file when
// it is made (the lock did not come in time, another program holds the
// file, its content is unknown, the save failed) waits in the host's
// pending folder, one small file per launch, until a run that holds the
// lock folds it into the table. A fold commits with the save's own
// replacing move; a mark written before that move lets the next run tell,
// after a crash, whether the move took place. The rules that make every
// launch count exactly once are numbered at the top of pending.cc.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "store/door_table.h"
#include "store/stats_file.h"

// How long after a run found the statistics file held (HELD_MARK_NAME)
// runs keep their launches at once, while the file stays held.
constexpr long long HELD_KEEP_AT_ONCE_S = 60;
// The most launches one fold takes: a fold holds the lock for a bounded
// time (about a tenth of a second on a quiet disk), and more wait for the
// next fold (a run makes a few, letting the lock go between them).
constexpr std::size_t FOLD_MAX_LAUNCHES = 1024;
// The most names a mark is read with: folds of an earlier version took up
// to this many, and the mark such a fold left must still settle.
constexpr std::size_t MARK_NAMES_MAX = 4096;
static_assert(FOLD_MAX_LAUNCHES <= MARK_NAMES_MAX, "a fold's own mark must be readable");
// The most names the counted list holds; a fold takes no more than the
// list has room for.
constexpr std::size_t COUNTED_LIST_MAX = 100000;

// The largest pending launch file: time, id and check, each on its line.
constexpr std::size_t PENDING_FILE_CAP = 192;

// True when name is exactly a name a run gives a pending launch's file
// with this suffix (PENDING_LAUNCH_SUFFIX or PENDING_UNFINISHED_SUFFIX):
// lower-case hexadecimal digits and dashes in their places, nothing else.
// No other name in the pending folder is ever read, counted or removed as
// a launch.
bool is_pending_name(const char* name, const char* suffix);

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

// Keeps one launch of id at time now in pending_dir (created if need be,
// with the root folder's permissions; anything else at that name, a file
// or a link, is removed first), durably: the file and the folder's entries
// are synced before it returns. id is cut to 95 bytes; an id holding a CR
// or LF is never counted, so it is not kept. When an attempt fails and a
// file of room kept free is at reserve_path (empty: none), it is removed and
// the launch kept in the room it leaves (a full disk). False when the launch
// could not be kept.
bool keep_pending_launch(const char* pending_dir, const char* id, const char* now,
                         const char* reserve_path = "");

// The room a run keeps free for launches that must wait on a full disk:
// room for at least a hundred of them.
constexpr std::uint64_t RESERVE_BYTES = 512 * 1024;

// Makes sure the room is kept at reserve_path (created when missing and the
// disk has room). When it is there it costs one look.
void keep_room_free(const char* reserve_path);

// Records in pending_dir that the statistics file was found held now.
void mark_file_held(const char* pending_dir);

// True when a run found the statistics file held less than
// HELD_KEEP_AT_ONCE_S ago (mark_file_held).
bool file_recently_held(const char* pending_dir);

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
  // The counted list as this fold found it (names whose files are still
  // there): never taken again.
  std::vector<std::string> counted;
  // The pending folder was there when the fold began.
  bool folder_seen;
  // The fold stopped at its bound: launches it did not take still wait.
  bool more_waiting;
};

// What begin_pending_fold found.
//   Ready:     the statistics file may be changed (launches may have been
//              taken into the table, or none).
//   Unsettled: an earlier fold left its mark, and whether its save took
//              place cannot be told now (the mark or the statistics file
//              cannot be read), or it took place and its launches could not
//              be recorded as counted. Nothing was taken, and the
//              statistics file must not be changed by this run: a change
//              would make that fold's launches count again.
enum class FoldStart { Ready, Unsettled };

// For a run that holds the lock and has loaded the table from stats_path
// (an empty pending_dir, a root too deep for it, takes nothing):
// settles what an earlier fold left behind (its launches are in the file
// already or still pending), then records every whole pending launch into
// the table, oldest first, each at its own time, at most FOLD_MAX_LAUNCHES.
// When nothing is pending it costs one failed look at pending_dir; a
// pending_dir that is not a folder (a file, a link) is removed, never
// followed.
FoldStart begin_pending_fold(const char* pending_dir, const char* stats_path, DoorTable& table,
                             PendingFold& fold);

// What save_folded_table did.
//   Saved:          the statistics file was replaced; the taken launches
//                   are counted and no longer pending.
//   NotSaved:       the file keeps its content; every taken launch is
//                   still pending.
//   MarkNotWritten: as NotSaved, because the fold's mark could not be
//                   written (a full disk): a save without the fold may
//                   still fit.
enum class FoldSave { Saved, NotSaved, MarkNotWritten };

// Saves the table as save_table does; when the fold took launches, writes
// the mark before the replacing move and, once the move is durable, removes
// the taken files and the mark (files that cannot be removed are put on the
// counted list).
FoldSave save_folded_table(const char* stats_path, const DoorTable& table, PendingFold& fold);

// Ends a fold: a mark not used by a save is removed. Safe to call twice.
void end_pending_fold(PendingFold& fold);

// True when a launch that a fold would take waits in pending_dir. When
// nothing is pending it costs one failed look.
bool launches_wait(const char* pending_dir);

// What the pending folder holds, for gatetally-check.
struct PendingSummary {
  bool folder;        // the pending folder exists (as a folder)
  bool not_folder;    // something else has its name: a file or a link
  int launches;       // whole pending launches, not counted yet
  int counted;        // launch files counted already, left because they could not be removed
  int unreadable;     // launch files that cannot be read now (held, no permission)
  int damaged;        // launch files that are not one whole launch
  int unfinished;     // files of runs stopped while keeping a launch
  int foreign;        // other files and folders, never read by a run
  bool fold_mark;     // a fold's mark (a fold was stopped, or is under way)
  bool mark_odd;      // fold.mark is a folder or a link, not a file
  bool counted_damaged;  // the counted list cannot be read or is not whole
  char oldest[TIME_CAP];  // the earliest time among the launches
};

// Looks at pending_dir without changing anything.
PendingSummary summarize_pending(const char* pending_dir);
