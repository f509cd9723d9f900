#include "store/locked_change.h"

#include "store/pending.h"
#include "store/stats_file.h"

namespace {

// A change saved without the launches that wait: they stay pending for a
// run with more room.
ChangeResult save_without_fold(const char* stats_path, DoorTable& table, const TableChange& change) {
  if (load_table(stats_path, table) == LoadResult::Unknown) return ChangeResult::NotSaved;
  switch (change.apply(table, change.context)) {
    case ChangeWish::Refuse:
      return ChangeResult::Refused;
    case ChangeWish::SaveIfFolded:
      return ChangeResult::Unchanged;
    case ChangeWish::Save:
      break;
  }
  return save_table(stats_path, table) ? ChangeResult::Saved : ChangeResult::NotSaved;
}

}  // namespace

ChangeResult change_under_lock(const RunLock& lock, const char* stats_path, const char* pending_dir,
                               DoorTable& table, const TableChange& change, bool* more_waiting) {
  if (more_waiting != nullptr) *more_waiting = false;
  if (!lock.held) return ChangeResult::NotLocked;
  if (load_table(stats_path, table) == LoadResult::Unknown) return ChangeResult::Unknown;
  PendingFold fold{};
  if (begin_pending_fold(pending_dir, stats_path, table, fold) == FoldStart::Unsettled) {
    end_pending_fold(fold);
    return ChangeResult::Unsettled;
  }
  if (more_waiting != nullptr) *more_waiting = fold.more_waiting;
  ChangeResult result = ChangeResult::Saved;
  const ChangeWish wish = change.apply(table, change.context);
  if (wish == ChangeWish::Refuse) {
    result = ChangeResult::Refused;
  } else if (wish == ChangeWish::SaveIfFolded && fold.taken == 0) {
    result = ChangeResult::Unchanged;
  } else {
    switch (save_folded_table(stats_path, table, fold)) {
      case FoldSave::Saved:
        break;
      case FoldSave::NotSaved:
        result = ChangeResult::NotSaved;
        break;
      case FoldSave::MarkNotWritten:
        end_pending_fold(fold);
        result = save_without_fold(stats_path, table, change);
        break;
    }
  }
  end_pending_fold(fold);
  return result;
}
