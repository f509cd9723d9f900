// One change to the statistics file, made under the run lock in the one
// order that counts every launch exactly once: load, settle what an earlier
// fold left, fold the launches that wait, apply the change, save, remove
// what was folded. The counter, a redraw and gatetally-names all change
// the file through it; none of them can skip a step.
#pragma once

#include "host/run_lock.h"
#include "store/disk.h"
#include "store/door_table.h"

// What a change asks for, once applied to the loaded table.
//   Save:         the table must be saved.
//   SaveIfFolded: saved only when launches that waited were folded in.
//   Refuse:       nothing may be saved (the change found a problem).
enum class ChangeWish { Save, SaveIfFolded, Refuse };

// The caller's change. apply may be called twice, each time on a freshly
// loaded table: when a fold does not fit on the disk, the change is saved
// without it.
struct TableChange {
  ChangeWish (*apply)(DoorTable& table, void* context);
  void* context;
};

// What change_under_lock did.
//   Saved:     the statistics file holds the change and the launches folded
//              with it.
//   Unchanged: nothing needed saving; the table is the file's.
//   Refused:   the change refused; nothing was saved.
//   Unknown:   the statistics file's content cannot be known (at the
//              first load, or at a load again to save without a fold); the
//              table is empty and must be neither saved nor published.
//   Unsettled: an earlier fold's outcome cannot be told (or recorded) now;
//              nothing was applied or saved, and nothing may be: the table
//              is the file's.
//   NotSaved:  the save failed; the file keeps its content, the table holds
//              the change (launches folded meanwhile are still pending). A
//              table loaded from no file whose save found a file appeared
//              in its place is Unknown instead.
//   NotLocked: the lock is not held; nothing was done.
enum class ChangeResult { Saved, Unchanged, Refused, Unknown, Unsettled, NotSaved, NotLocked };

// What the fold of a change found, besides its result.
struct FoldFacts {
  // It stopped at its bound, with launches still waiting that it did not
  // take.
  bool more_waiting;
  // Launches it took, saved, that could not be counted (a new door in a
  // full table): they are neither in the file nor waiting any more.
  int dropped;
};

// The most folds a run makes after it has let the lock go (rule 16): a
// backlog of this many times FOLD_MAX_LAUNCHES is counted by one run, and a
// run that drains it ends within seconds.
constexpr int DRAIN_MAX_FOLDS = 16;

// What a run does after each fold (draw the bulletins), with what the
// fold found and whether it saved: a fold whose save failed leaves the
// table holding the launches it took, which wait still and may be shown.
struct AfterFold {
  void (*folded)(const DoorTable& table, const FoldFacts& facts, bool saved, void* context);
  void* context;
};

// The look a run makes after it has let the lock go (rule 16): while
// launches wait in pending_dir, takes the lock again at once (never
// waiting for it) and folds them, a fold at a time, calling after.folded
// after each fold that saved or failed to save, and letting the lock go
// after each. Stops
// when a look finds none waiting, when another run has the lock (that run
// looks in turn once it lets go), when a fold saves nothing (a failed
// save, or launches that cannot be read now: the next run tries again,
// and gatetally-check names them), or after max_folds.
struct Drained {
  // The folds that saved.
  int saved;
  // The result of the fold that stopped it, Saved when none did.
  ChangeResult stopped_by;
};
Drained fold_what_waits(Disk& disk, const LockOps& lock_ops, const char* lock_path,
                    const char* stats_path, const char* pending_dir, DoorTable& table,
                    AfterFold after, int max_folds);

// Applies change to the statistics file at stats_path for a run that holds
// lock, folding in the launches that wait in pending_dir (empty: none).
// The table is left as saved (or as loaded), for publishing. facts (when
// given) gets what the fold found.
ChangeResult change_under_lock(Disk& disk, const RunLock& lock, const char* stats_path,
                               const char* pending_dir, DoorTable& table, const TableChange& change,
                               FoldFacts* facts = nullptr);
