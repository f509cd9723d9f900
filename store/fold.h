// The fold: a run that holds the lock takes the launches that wait in the
// pending folder into its table and commits them with its save's own
// replacing move; a mark written before that move lets the next run tell,
// after a crash, whether the move took place. The rules that make every
// launch count exactly once are numbered at the top of fold.cc.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "store/disk.h"
#include "store/door_table.h"
#include "store/pending_folder.h"

// The most launches one fold takes: a fold holds the lock for a bounded
// time (about a tenth of a second on a quiet disk), and more wait for the
// next fold (a run makes a few, letting the lock go between them).
constexpr std::size_t FOLD_MAX_LAUNCHES = 1024;

// The pending launches a lock holder has taken into its table, and the mark
// it will write before its save. Start one with begin_pending_fold; end it
// with end_pending_fold whatever happened.
struct PendingFold {
  PendingFolder pending;
  // The pending folder was there (and open) when the fold began.
  bool folder_seen;
  // The taken files' names, oldest first.
  std::vector<std::string> taken;
  // The mark's file, created before anything is taken; null when nothing
  // was taken.
  std::FILE* mark;
  // The counted list as this fold found it (names a listing still shows):
  // never taken again. counted_known: the list could be read (or there is
  // none).
  std::vector<std::string> counted;
  bool counted_known;
  // The fold stopped at its bound: launches it did not take still wait.
  bool more_waiting;
  // Launches taken that could not be counted (a new door in a full table):
  // once the fold is saved they are neither in the file nor waiting.
  int dropped;
};

// What begin_pending_fold found.
//   Ready:     the statistics file may be changed (launches may have been
//              taken into the table, or none).
//   Unsettled: an earlier fold left its mark, and whether its save took
//              place cannot be told now (the mark or the statistics file
//              cannot be read, the pending folder cannot be opened), or it
//              took place and could not be made durable or recorded. Nothing
//              was taken, and the statistics file must not be changed by
//              this run: a change would make that fold's launches count
//              again.
enum class FoldStart { Ready, Unsettled };

// For a run that holds the lock and has loaded the table from stats_path
// (an empty pending_dir, a root too deep for it, takes nothing): settles
// what an earlier fold left behind, then records every whole pending
// launch into the table, oldest first, each at its own time, at most
// FOLD_MAX_LAUNCHES. When nothing is pending it costs one failed look at
// pending_dir; something there that is not a folder (a file, a link) is
// removed, never followed.
FoldStart begin_pending_fold(Disk& disk, const char* pending_dir, const char* stats_path,
                             DoorTable& table, PendingFold& fold);

// What save_folded_table did.
//   Saved:          the statistics file was replaced; the taken launches
//                   are counted and no longer wait.
//   NotSaved:       the file keeps its content; every taken launch still
//                   waits.
//   MarkNotWritten: as NotSaved, because the fold's mark could not be
//                   written and synced (a full disk): a save without the
//                   fold may still fit.
enum class FoldSave { Saved, NotSaved, MarkNotWritten };

// Saves the table as save_table does; when the fold took launches, writes
// the mark before the replacing move and, once the move is durable,
// removes the taken files and the mark (files a listing still shows are
// put on the counted list).
FoldSave save_folded_table(Disk& disk, const char* stats_path, const DoorTable& table,
                           PendingFold& fold);

// Ends a fold: a mark not used by a save is removed, the folder closed.
// Safe to call twice.
void end_pending_fold(Disk& disk, PendingFold& fold);

// True when a launch that a fold would take waits in pending_dir. When
// nothing is pending it costs one failed look.
bool launches_wait(Disk& disk, const char* pending_dir);

// For a hold of the lock for a sysop's edit: marks in pending_dir (made
// if need be) that the lock is held for an edit; false when it cannot.
bool mark_edit(Disk& disk, const char* pending_dir, const char* reserve_dir);

// Ends the mark of mark_edit.
void clear_edit_mark(Disk& disk, const char* pending_dir);

