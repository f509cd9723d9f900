#include "store/locked_change.h"

#include "platform/file_ops.h"
#include "store/fold.h"
#include "store/stats_file.h"

namespace {

bool lock_still_ours(const void* lock) { return run_lock_still_ours(*static_cast<const RunLock*>(lock)); }

// A table loaded from no file whose save found a file in its place: that
// file's content is not the table's, and the table must not be published.
bool file_appeared(Disk& disk, const char* stats_path, const DoorTable& table) {
  Folder folder;
  const char* name;
  return table.loaded == nullptr && place_of(stats_path, &folder, &name) &&
         disk.ops.kind_in(folder, name) != EntryKind::Missing;
}

// A change saved without the launches that wait: they stay pending for a
// run with more room. A file that cannot be loaded again now is Unknown,
// never an empty table to publish.
ChangeResult save_without_fold(Disk& disk, const char* stats_path, DoorTable& table,
                               const TableChange& change) {
  if (load_table(disk, stats_path, table) == LoadResult::Unknown) return ChangeResult::Unknown;
  switch (change.apply(table, change.context)) {
    case ChangeWish::Refuse:
      return ChangeResult::Refused;
    case ChangeWish::SaveIfFolded:
      return ChangeResult::Unchanged;
    case ChangeWish::Save:
      break;
  }
  if (save_table(disk, stats_path, table)) return ChangeResult::Saved;
  return file_appeared(disk, stats_path, table) ? ChangeResult::Unknown : ChangeResult::NotSaved;
}

// The change, for a run that holds the lock.
ChangeResult change_held(Disk& disk, const char* stats_path, const char* pending_dir,
                         DoorTable& table, const TableChange& change, FoldFacts* facts) {
  if (load_table(disk, stats_path, table) == LoadResult::Unknown) return ChangeResult::Unknown;
  PendingFold fold{};
  // Rule 4: settle first; a settle that cannot tell stops every save.
  if (begin_pending_fold(disk, pending_dir, stats_path, table, fold) == FoldStart::Unsettled) {
    end_pending_fold(disk, fold);
    return ChangeResult::Unsettled;
  }
  if (facts != nullptr) facts->more_waiting = fold.more_waiting;
  ChangeResult result = ChangeResult::Saved;
  const ChangeWish wish = change.apply(table, change.context);
  if (wish == ChangeWish::Refuse) {
    result = ChangeResult::Refused;
  } else if (wish == ChangeWish::SaveIfFolded && fold.taken.empty()) {
    result = ChangeResult::Unchanged;
  } else {
    switch (save_folded_table(disk, stats_path, table, fold)) {
      case FoldSave::Saved:
        if (facts != nullptr) facts->dropped = fold.dropped;
        break;
      case FoldSave::NotSaved:
        result = file_appeared(disk, stats_path, table) ? ChangeResult::Unknown : ChangeResult::NotSaved;
        break;
      case FoldSave::MarkNotWritten:
        end_pending_fold(disk, fold);
        result = save_without_fold(disk, stats_path, table, change);
        break;
    }
  }
  end_pending_fold(disk, fold);
  return result;
}

}  // namespace

ChangeResult change_under_lock(Disk& disk, const RunLock& lock, const char* stats_path,
                               const char* pending_dir, DoorTable& table, const TableChange& change,
                               FoldFacts* facts) {
  if (facts != nullptr) *facts = FoldFacts{false, 0};
  if (!lock.held) return ChangeResult::NotLocked;
  disk.hold = HoldCheck{lock_still_ours, &lock};
  disk.hold_lost = false;
  const ChangeResult result = change_held(disk, stats_path, pending_dir, table, change, facts);
  disk.hold = HoldCheck{nullptr, nullptr};
  // The root is another machine's now: what this change took still
  // waits, and nothing of it may be published.
  return disk.hold_lost ? ChangeResult::NotLocked : result;
}

namespace {

ChangeWish fold_only(DoorTable&, void*) { return ChangeWish::SaveIfFolded; }

}  // namespace

Drained fold_what_waits(Disk& disk, const LockOps& lock_ops, const char* lock_path,
                        const char* stats_path, const char* pending_dir, DoorTable& table,
                        AfterFold after, int max_folds) {
  const TableChange change = {fold_only, nullptr};
  Drained drained = {0, ChangeResult::Saved};
  while (drained.saved < max_folds && launches_wait(disk, pending_dir)) {
    RunLock lock = acquire_run_lock_within(lock_path, lock_ops, 0);
    if (!lock.held) break;
    FoldFacts facts{};
    const ChangeResult result =
        change_under_lock(disk, lock, stats_path, pending_dir, table, change, &facts);
    if (result == ChangeResult::Saved) ++drained.saved;
    if ((result == ChangeResult::Saved || result == ChangeResult::NotSaved) &&
        after.folded != nullptr) {
      after.folded(table, facts, result == ChangeResult::Saved, after.context);
    }
    release_run_lock(lock);
    if (result != ChangeResult::Saved) {
      drained.stopped_by = result;
      break;
    }
  }
  return drained;
}
