#include "store/fold.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "common/text.h"
#include "host/host_layout.h"
#include "store/durable_file.h"
#include "store/pending_format.h"
#include "store/stats_file.h"

// How a launch is counted exactly once. Every step below names the rule it
// keeps; docs/reliability.md walks the crash points against them.
//
//  1. A launch's file is removed only after the statistics file that
//     counts it is in place durably: the move, and a sync of the root made
//     by this run after it. A settle syncs the root itself before it
//     removes anything: the run that moved the file may have stopped, or
//     failed, before its own sync.
//  2. A fold's mark is whole and synced, with the pending folder, before
//     the move that commits the fold: after any crash that move either did
//     not happen, or a whole mark names the hash and size of the file it
//     put in place and every launch it took.
//  3. A launch counted but still listed is named by the mark of its fold
//     (until that mark is settled) or by the counted list (until a listing
//     no longer shows it); a fold takes neither. A removal the system
//     accepts but does not carry out yet (another program holds the file
//     and shares its deletion, as scanners and indexers do on Windows)
//     leaves the name listed, and so on the list.
//  4. No run changes the statistics file while a mark is there whose
//     outcome it cannot tell: the settle comes first, and a settle that
//     cannot tell, or cannot make what it found durable, stops every save
//     of the run.
//  5. A mark is removed only once what it says is durable elsewhere: its
//     launches' removals synced, and the names a listing still shows on the
//     counted list. A mark settled twice changes nothing the first settle
//     did not: the list takes each name once.
//  6. A name leaves the counted list only once a listing, made after its
//     file's removal was synced, no longer shows it. Names are never reused
//     (time and process id).
//  7. Only names of exactly the form a run writes are read, counted, moved
//     or removed, and the pending folder is reached through one handle
//     opened without following a link: nothing outside it is touched.
//  8. Nothing is read past the size a run could have written, and no
//     number read from a file is used before it is bounded.
//  9. A failed sync is sticky: what it covered is unknown for the rest of
//     the run, and no later sync of that folder is believed (store/disk.h),
//     so nothing that rests on it (a removal, a settle) happens after it.
// 10. A launch file that is not one whole launch, though it was read
//     whole, is set aside once under a name no fold reads, never deleted;
//     a read that failed or was refused is not damage.
// 11. An unfinished launch file is never counted, whatever it holds: a
//     keeper whose file could not take its launch's name (another program
//     holds it) keeps the launch anew under another name, and folds remove
//     unfinished files once they are older than any keeper lives
//     (UNFINISHED_STALE_NS). A file removed that a power cut brings back
//     is such a file too.
//
// The group commit, in the run sequence (app/run.cc), and in every program
// that takes the lock (gatetally-names):
// 12. Keep, then try once more: a counting run that finds the lock held
//     keeps its launch durably (its file synced, then its name in the
//     pending folder, and the folder's own name in the root, each synced
//     by this run whoever made the folder: another run may have made it a
//     moment ago), then tries the lock once more.
//     Held still, the run ends and its caller's door starts: the run that
//     holds the lock folds the launch once it lets go (16). Only a run that
//     can keep its launch nowhere waits for the lock, to count it itself.
// 13. A kept launch is counted only by a fold, never directly by the run
//     that kept it.
// 14. A counting run that has the lock while other launches wait keeps its
//     own beside them and lets the lock go: its caller does not wait for
//     their fold, which 16 makes after it.
// 15. Folds are bounded: one takes at most FOLD_MAX_LAUNCHES, oldest first,
//     and a process makes at most DRAIN_MAX_FOLDS after it let the lock go,
//     the lock let go between folds. A process that reaches that bound with
//     launches still waiting hands them to a new one.
// 16. Look after letting go: every run that held the lock and saved (or
//     found nothing to save) looks in the pending folder after it lets the
//     lock go. When launches wait, it takes the lock again at once, never
//     waiting for it, and folds them (a counting run hands this to a
//     process that outlives it, so that its caller need not wait), until a
//     look finds none waiting; when another run has the lock then, it
//     stops: that run looks in turn once it lets go. So a launch kept
//     before a failed try (12) is seen by the look of the run that held the
//     lock at that try, or of a later holder. Left to the next run (and
//     named by gatetally-check) are only the launches of a holder that
//     stopped before its look, or whose save failed.
//
// Among machines that share the root:
// 17. A save replaces the statistics file only if, right before its move,
//     the run's owner file is still its own and the file is still the one
//     it loaded, unchanged. A run that finds its owner file another's (a
//     machine took the root over while it was stopped) saves nothing and
//     removes nothing in the root: the temporary file and a fold mark
//     there may be the new holder's. Its launches wait.

static_assert(FOLD_MAX_LAUNCHES <= MARK_NAMES_MAX, "a fold's own mark must be readable");

namespace {

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
}

// The counted list as read: Absent (no list), Read, or Unknown (it cannot
// be read or is not whole: which launches are counted cannot be told).
enum class ListRead { Absent, Read, Unknown };

ListRead read_counted_list(Disk& disk, const Folder& folder, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> bytes;
  const SmallRead read = read_small_in(disk, folder, COUNTED_LIST_NAME, COUNTED_LIST_CAP, bytes);
  if (read == SmallRead::Missing) return ListRead::Absent;
  if (read != SmallRead::Read || !parse_counted_list(bytes, names)) return ListRead::Unknown;
  return ListRead::Read;
}

// Puts names in the counted list's place durably (none: the list goes).
// False when that could not be made durable: the list may be the old one.
bool write_counted_list(Disk& disk, const Folder& folder, const std::vector<std::string>& names) {
  if (names.empty()) {
    return disk.ops.remove_in(folder, COUNTED_LIST_NAME) && sync_folder_durably(disk, folder);
  }
  const std::vector<char> bytes = encode_counted_list(names);
  // Whatever has the temporary name goes first; a folder there is put
  // aside, never left to stop every later list.
  return clear_name_in(disk, folder, COUNTED_LIST_TEMP_NAME) &&
         write_synced_in(disk, folder, COUNTED_LIST_TEMP_NAME, write_bytes_to, &bytes) &&
         commit_replacement(disk, folder, COUNTED_LIST_TEMP_NAME, COUNTED_LIST_NAME,
                            NO_BUSY_WAITS) == MoveResult::Moved;
}

// The names of a fold whose move is durable: their launches are counted.
// Removes their files and makes the removals durable (rule 1); the names a
// listing still shows go on the counted list (rules 3, 5); then the mark
// goes. False when this could not be made durable or recorded: the mark
// stays, and with it the record that these launches are counted.
bool finish_fold(Disk& disk, PendingFold& fold, const std::vector<std::string>& names) {
  const Folder& folder = fold.pending.folder;
  check_commit_rule(folder_durable(disk, fold.pending.root),
                    "rule 1: launches removed before the file counting them was durable");
  for (const std::string& name : names) disk.ops.remove_in(folder, name.c_str());
  // Rule 9: a removal that is not durable is not one.
  if (!sync_folder_durably(disk, folder)) return false;
  PendingNames listed;
  if (!list_pending(disk, fold.pending, listed)) return false;
  const std::unordered_set<std::string> shown(listed.launches.begin(), listed.launches.end());
  std::vector<std::string> all = fold.counted;
  const std::unordered_set<std::string> on_list(all.begin(), all.end());
  bool added = false;
  for (const std::string& name : names) {
    if (shown.count(name) > 0 && on_list.count(name) == 0) {
      all.push_back(name);
      added = true;
    }
  }
  if (added) {
    // A list that could not be read is never written over: the names on it
    // would be lost.
    if (!fold.counted_known || !write_counted_list(disk, folder, all)) return false;
    fold.counted = all;
  }
  // Rule 5.
  disk.ops.remove_in(folder, FOLD_MARK_NAME);
  return true;
}

// Does the statistics file now hold what the mark's fold put in place?
enum class FoldOutcome { Done, NotDone, Unknown };

FoldOutcome outcome_of(Disk& disk, const FoldMark& mark, const char* stats_path) {
  ContentHash now;
  if (hash_file(disk, stats_path, &now)) {
    return (now.value == mark.result.value && now.size == mark.result.size) ? FoldOutcome::Done
                                                                            : FoldOutcome::NotDone;
  }
  Folder folder;
  const char* name;
  if (!place_of(stats_path, &folder, &name)) return FoldOutcome::Unknown;
  std::FILE* in = nullptr;
  const OpenResult opened = disk.ops.open_in(folder, name, &in);
  if (in != nullptr) std::fclose(in);
  return opened == OpenResult::Missing ? FoldOutcome::NotDone : FoldOutcome::Unknown;
}

// Settles a mark an earlier fold left (rule 4). True when the statistics
// file may be changed; false when the mark's outcome cannot be told, or it
// is done and could not be made durable or recorded.
bool settle_fold_mark(Disk& disk, PendingFold& fold, const char* stats_path) {
  const Folder& folder = fold.pending.folder;
  std::vector<char> bytes;
  switch (read_small_in(disk, folder, FOLD_MARK_NAME, MARK_CAP, bytes)) {
    case SmallRead::Missing:
      return true;
    case SmallRead::Failed:
      // The mark is there but cannot be read: its fold may have taken
      // place.
      return false;
    case SmallRead::NotPlain:
    case SmallRead::TooLarge:
      // No run writes such a mark (rule 8): it says nothing.
      clear_name_in(disk, folder, FOLD_MARK_NAME);
      return true;
    case SmallRead::Read:
      break;
  }
  FoldMark mark;
  if (!parse_fold_mark(bytes, &mark)) {
    // Torn while it was written, before its move: the fold did not take
    // place, and its launches still wait.
    clear_name_in(disk, folder, FOLD_MARK_NAME);
    return true;
  }
  switch (outcome_of(disk, mark, stats_path)) {
    case FoldOutcome::Unknown:
      return false;
    case FoldOutcome::NotDone:
      clear_name_in(disk, folder, FOLD_MARK_NAME);
      return true;
    case FoldOutcome::Done:
      break;
  }
  // Rule 1: the move that put this file in place is made durable by this
  // run before any launch it counted is removed.
  if (!sync_folder_durably(disk, fold.pending.root)) return false;
  return finish_fold(disk, fold, mark.names);
}

// Tries again to remove the files of launches on the counted list, then
// drops from the list the names a listing made after those removals were
// synced no longer shows (rule 6); listed is that listing afterwards. A
// list that cannot be rewritten stays as it was: a name on it whose file
// is gone is harmless.
void tidy_counted_list(Disk& disk, PendingFold& fold, PendingNames& listed) {
  const Folder& folder = fold.pending.folder;
  for (const std::string& name : fold.counted) disk.ops.remove_in(folder, name.c_str());
  if (!sync_folder_durably(disk, folder) || !list_pending(disk, fold.pending, listed)) return;
  const std::unordered_set<std::string> shown(listed.launches.begin(), listed.launches.end());
  std::vector<std::string> still;
  for (const std::string& name : fold.counted) {
    if (shown.count(name) > 0) still.push_back(name);
  }
  if (still.size() != fold.counted.size() && write_counted_list(disk, folder, still)) {
    fold.counted = still;
  }
}

// Unfinished launch files no keeper can be writing any more go (rule 11):
// they hold no launch that is counted (it was kept under another name, or
// lost with the run that stopped while writing it).
void remove_stale_unfinished(Disk& disk, const PendingFold& fold, const PendingNames& listed) {
  const std::uint64_t now = now_ns();
  for (const std::string& name : listed.unfinished) {
    const std::uint64_t made = pending_name_time(name.c_str());
    if (made < now && now - made > UNFINISHED_STALE_NS) {
      disk.ops.remove_in(fold.pending.folder, name.c_str());
    }
  }
}

// Sets a launch file that is not a launch aside, where no fold reads it
// again (rule 10).
void set_aside(Disk& disk, const Folder& folder, const char* name) {
  char aside[PENDING_NAME_CAP];
  pending_name_with(name, PENDING_DAMAGED_SUFFIX, aside);
  disk.ops.rename_in(folder, name, folder, aside);
}

// The file was saved: it is no longer held, and runs wait for it again.
void clear_held_mark(Disk& disk, const PendingFold& fold) {
  if (fold.folder_seen) disk.ops.remove_in(fold.pending.folder, HELD_MARK_NAME);
}

void remove_fold_mark(Disk& disk, PendingFold& fold) {
  if (fold.mark != nullptr) {
    std::fclose(fold.mark);
    fold.mark = nullptr;
  }
  // A run that no longer holds the root leaves the name alone: the mark
  // there may be the new holder's (rule 17).
  if (fold.folder_seen && !disk.hold_lost) disk.ops.remove_in(fold.pending.folder, FOLD_MARK_NAME);
}

// Writes the mark's content into the fold's open mark file, syncs it and
// closes it, then makes its entry durable (rule 2).
bool write_fold_mark(Disk& disk, PendingFold& fold, const ContentHash& result) {
  const std::vector<char> bytes = encode_fold_mark(FoldMark{result, fold.taken});
  std::FILE* out = fold.mark;
  fold.mark = nullptr;
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && disk.ops.sync_file(out);
  return std::fclose(out) == 0 && written && sync_folder_durably(disk, fold.pending.folder);
}

// Closes the pending folder and removes it when nothing is left in it.
void remove_folder_if_empty(Disk& disk, PendingFold& fold) {
  close_pending_folder(disk, fold.pending);
  disk.ops.remove_folder_in(fold.pending.root, fold.pending.name);
}

// begin_pending_fold's work, with the fold's state cleared.
FoldStart begin_fold(Disk& disk, const char* pending_dir, const char* stats_path, DoorTable& table,
                     PendingFold& fold) {
  if (pending_dir[0] == '\0') return FoldStart::Ready;
  // The one look a run with nothing pending pays.
  switch (open_pending_folder(disk, pending_dir, fold.pending)) {
    case FolderOpen::Opened:
      break;
    case FolderOpen::Missing:
      return FoldStart::Ready;
    case FolderOpen::NotFolder:
      // Not a folder any run made, and never followed (rule 7). Something
      // there that cannot be removed may be hiding a mark.
      return disk.ops.remove_in(fold.pending.root, fold.pending.name) ? FoldStart::Ready
                                                                       : FoldStart::Unsettled;
    case FolderOpen::Failed:
      // It may hold a mark that cannot be seen.
      return FoldStart::Unsettled;
  }
  disk.ops.share_opened_folder_like(fold.pending.folder, fold.pending.root.path);
  fold.folder_seen = true;
  // This run holds the lock: a hold for an edit that marked it is over.
  disk.ops.remove_in(fold.pending.folder, EDIT_MARK_NAME);
  const ListRead list = read_counted_list(disk, fold.pending.folder, fold.counted);
  fold.counted_known = list != ListRead::Unknown;
  if (!settle_fold_mark(disk, fold, stats_path)) return FoldStart::Unsettled;
  PendingNames listed;
  // Which launches wait cannot be told, or which are counted: none is
  // taken (rule 3).
  if (!list_pending(disk, fold.pending, listed) || !fold.counted_known) return FoldStart::Ready;
  if (!fold.counted.empty()) tidy_counted_list(disk, fold, listed);
  if (!listed.unfinished.empty()) remove_stale_unfinished(disk, fold, listed);
  const std::unordered_set<std::string> counted(fold.counted.begin(), fold.counted.end());
  std::vector<std::string> waiting;
  for (const std::string& name : listed.launches) {
    if (counted.count(name) == 0) waiting.push_back(name);
  }
  if (waiting.empty()) {
    if (fold.counted.empty() && listed.unfinished.empty()) {
      // Left empty by a run that stopped before it removed it: gone, the
      // next runs look for it with one call again. A held mark alone says
      // nothing once no launch waits (a run that finds the file held marks
      // it anew).
      clear_held_mark(disk, fold);
      remove_folder_if_empty(disk, fold);
    }
    return FoldStart::Ready;
  }
  // The mark's file is made before anything is taken: a fold that could
  // not write its mark could not tell its outcome after a crash (rule 2).
  if (!clear_name_in(disk, fold.pending.folder, FOLD_MARK_NAME)) return FoldStart::Ready;
  fold.mark = disk.ops.create_in(fold.pending.folder, FOLD_MARK_NAME);
  if (fold.mark == nullptr) return FoldStart::Ready;
  // A launch's name begins with the time it was kept, in fixed-width
  // hexadecimal, so byte order is the order the launches were made.
  std::sort(waiting.begin(), waiting.end());
  const std::size_t room =
      std::min(FOLD_MAX_LAUNCHES, COUNTED_LIST_MAX - std::min(COUNTED_LIST_MAX, fold.counted.size()));
  DoorIndex index;
  index_doors(table, index);
  for (const std::string& name : waiting) {
    if (fold.taken.size() >= room) {
      fold.more_waiting = true;
      break;
    }
    std::vector<char> bytes;
    PendingLaunch launch;
    switch (read_small_in(disk, fold.pending.folder, name.c_str(), PENDING_FILE_CAP, bytes)) {
      case SmallRead::Read:
        if (decode_pending_launch(bytes.data(), bytes.size(), &launch)) {
          if (!record_launch_indexed(table, index, launch.id, launch.time)) ++fold.dropped;
          fold.taken.push_back(name);
        } else {
          set_aside(disk, fold.pending.folder, name.c_str());  // rule 10
        }
        break;
      case SmallRead::TooLarge:
      case SmallRead::NotPlain:
        set_aside(disk, fold.pending.folder, name.c_str());  // rule 10
        break;
      case SmallRead::Missing:
      case SmallRead::Failed:
        break;
    }
  }
  if (fold.taken.empty()) remove_fold_mark(disk, fold);
  return FoldStart::Ready;
}

}  // namespace

FoldStart begin_pending_fold(Disk& disk, const char* pending_dir, const char* stats_path,
                             DoorTable& table, PendingFold& fold) {
  fold.folder_seen = false;
  fold.taken.clear();
  fold.mark = nullptr;
  fold.counted.clear();
  fold.counted_known = true;
  fold.more_waiting = false;
  fold.dropped = 0;
  fold.pending.folder.handle = -1;
  const FoldStart start = begin_fold(disk, pending_dir, stats_path, table, fold);
  // Rule 4: until a settle can tell, nothing replaces the statistics file.
  disk.unsettled_mark = start == FoldStart::Unsettled;
  return start;
}


FoldSave save_folded_table(Disk& disk, const char* stats_path, const DoorTable& table,
                           PendingFold& fold) {
  if (fold.taken.empty()) {
    if (!save_table(disk, stats_path, table)) return FoldSave::NotSaved;
    clear_held_mark(disk, fold);
    return FoldSave::Saved;
  }
  ContentHash result;
  if (!write_temporary_table(disk, stats_path, table, &result)) return FoldSave::NotSaved;
  if (!write_fold_mark(disk, fold, result)) {
    discard_temporary_table(disk, stats_path);
    remove_fold_mark(disk, fold);
    return FoldSave::MarkNotWritten;
  }
  check_commit_rule(folder_durable(disk, fold.pending.folder),
                    "rule 2: a fold committed before its mark was durable");
  bool durable = false;
  if (!commit_temporary_table(disk, stats_path, table, &durable)) {
    // Nothing was moved: the mark names a file that never took the place.
    remove_fold_mark(disk, fold);
    return FoldSave::NotSaved;
  }
  clear_held_mark(disk, fold);
  const std::vector<std::string> names = fold.taken;
  fold.taken.clear();
  // A move that is not known durable, or removals that could not be made
  // so, leave the mark: the next run settles it (rules 1, 5 and 9).
  if (!durable || !finish_fold(disk, fold, names)) return FoldSave::Saved;
  if (fold.counted.empty()) remove_folder_if_empty(disk, fold);
  return FoldSave::Saved;
}

void end_pending_fold(Disk& disk, PendingFold& fold) {
  if (fold.mark != nullptr) remove_fold_mark(disk, fold);
  close_pending_folder(disk, fold.pending);
}

bool launches_wait(Disk& disk, const char* pending_dir) {
  PendingFolder pending;
  if (pending_dir[0] == '\0' || open_pending_folder(disk, pending_dir, pending) != FolderOpen::Opened) {
    return false;
  }
  std::vector<std::string> counted_names;
  PendingNames listed;
  const bool known = read_counted_list(disk, pending.folder, counted_names) != ListRead::Unknown &&
                     list_pending(disk, pending, listed);
  close_pending_folder(disk, pending);
  if (!known) return false;
  const std::unordered_set<std::string> counted(counted_names.begin(), counted_names.end());
  for (const std::string& name : listed.launches) {
    if (counted.count(name) == 0) return true;
  }
  return false;
}

bool mark_edit(Disk& disk, const char* pending_dir, const char* reserve_dir) {
  PendingFolder pending;
  if (!make_pending_folder(disk, pending_dir, reserve_dir, pending)) return false;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%lu\n", current_process_id());
  const std::vector<char> bytes(text, text + n);
  const bool marked = write_synced_in(disk, pending.folder, EDIT_MARK_NAME, write_bytes_to, &bytes);
  close_pending_folder(disk, pending);
  return marked;
}

void clear_edit_mark(Disk& disk, const char* pending_dir) {
  PendingFolder pending;
  if (open_pending_folder(disk, pending_dir, pending) != FolderOpen::Opened) return;
  disk.ops.remove_in(pending.folder, EDIT_MARK_NAME);
  close_pending_folder(disk, pending);
}

