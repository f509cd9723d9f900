// gatetally-check's look at what runs leave behind: temporary and lock
// files in the root, and launches waiting in the pending folder.
#include <cstdio>
#include <cstring>
#include <string>

#include "check/check_internal.h"
#include "check/host_access.h"
#include "host/host_layout.h"
#include "check/volume.h"
#include "platform/file_ops.h"
#include "store/disk.h"
#include "store/fold.h"
#include "store/pending_format.h"
#include "store/pending_keep.h"
#include "store/pending_report.h"

namespace {

// A folder at the lock path is removed by the next run when it is empty;
// one with anything in it stays, and then every run waits out the lock.
void check_lock_path(const HostPaths& host, Findings& f) {
  if (!is_directory(host.lock)) return;
  bool listed = false;
  const bool empty = list_sorted(host.lock, &listed).empty() && listed;
  if (empty) {
    info(f, "gatetally.lck: an empty folder, not the lock file; the next run removes it");
    return;
  }
  problem(f, K_OTHER,
          "gatetally.lck: a folder with something in it, where the lock file belongs: every "
          "launch waits 3 seconds for the lock in vain and is kept in gatetally.pending, counted "
          "only once the folder is gone, and gatetally-names import refuses. Fix: remove the "
          "folder %s",
          shown_path(host.lock).c_str());
}

// A lock file runs of this account cannot open at all: another account's
// that it may not read (a run of root with umask 077, killed), or on
// Windows a read-only one.
bool lock_file_unopenable(const char* lock) {
  std::FILE* in = nullptr;
  const PlainOpen opened = open_plain_file(lock, &in);
  if (in != nullptr) std::fclose(in);
  return opened == PlainOpen::Failed || replace_block(lock) == ReplaceBlock::ReadOnly;
}

// Runs replace such a lock file at once when no run holds the lock, which
// they can only where this account may remove files in the root.
void check_unopenable_lock_file(const HostPaths& host, Findings& f) {
  char owner[64];
  const std::string whose = owner_of(host.lock, owner, sizeof owner) ? owner : "another account";
  if (directory_is_writable(host.root)) {
    info(f,
         "gatetally.lck: left by a run of %s that was killed, and this account may not open it; "
         "the next run replaces it at once, unless a run holds the lock then. Nothing to do; "
         "to remove it yourself, delete it as %s when no door is starting",
         whose.c_str(), whose.c_str());
    return;
  }
  problem(f, K_OTHER,
          "gatetally.lck: left by a run of %s that was killed; this account may neither open it "
          "nor replace it in the root, so every launch waits 3 seconds for the lock in vain and "
          "is kept in gatetally.pending. Fix: delete %s as %s when no door is starting",
          whose.c_str(), shown_path(host.lock).c_str(), whose.c_str());
}

}  // namespace

void check_leftovers(const HostPaths& host, Findings& f) {
  check_lock_path(host, f);
  bool listed = false;
  const bool held = replace_block(host.stats) == ReplaceBlock::HeldOpen;
  for (const DirEntry& e : list_sorted(host.root, &listed)) {
    if (e.is_directory) continue;
    const char* n = e.name;
    const std::size_t len = std::strlen(n);
    // gatetally.csv.<digits>.tmp: the temporary file of a save made without
    // the lock, under the saving process's id. No run saves so now, so one
    // found is old; its launch is lost.
    const std::size_t head = sizeof STATS_FILE_NAME;  // the name and its "."
    const std::size_t tail = sizeof TEMPORARY_SUFFIX - 1;
    const bool own_temp = len > head + tail && std::strncmp(n, STATS_FILE_NAME, head - 1) == 0 &&
                          n[head - 1] == '.' && std::strcmp(n + len - tail, TEMPORARY_SUFFIX) == 0 &&
                          all_digits(std::string(n + head, len - head - tail).c_str());
    const bool stats_temp = std::strcmp(n, STATS_TEMP_NAME) == 0;
    if (stats_temp && lock_is_held(host.lock)) {
      info(f, "%s: a run holds the lock and is saving gatetally.csv this moment; nothing to do", n);
    } else if (stats_temp && held) {
      problem(f, K_OTHER,
              "%s: left by a save that could not replace gatetally.csv while another program "
              "holds it open (a spreadsheet, an editor, a backup). %s; then, if no door is "
              "starting, compare it with gatetally.csv and delete it",
              n, CLOSE_IT_THERE);
    } else if (stats_temp) {
      problem(f, K_OTHER,
              "%s: left by a save that could not replace gatetally.csv (a full disk, no "
              "permission, a killed run), unless a run is saving this very moment. Fix: if no "
              "door is starting, compare it with gatetally.csv and delete it",
              n);
    } else if (own_temp) {
      problem(f, K_OTHER,
              "%s: left by a run that waited out the lock and could not finish its save; that "
              "launch was lost. Fix: if no door is starting, delete it",
              n);
    } else if (std::strcmp(n, LOCK_FILE_NAME) == 0 && lock_is_held(host.lock)) {
      info(f,
           "%s: a run holds the lock this moment; launches made while it does wait in "
           "gatetally.pending. If it is still held a minute from now, that run hangs: end it, "
           "and the next launch counts what waits",
           n);
    } else if (std::strcmp(n, LOCK_FILE_NAME) == 0 && lock_file_unopenable(host.lock)) {
      check_unopenable_lock_file(host, f);
    } else if (std::strcmp(n, LOCK_FILE_NAME) == 0) {
      info(f, "%s: left by a run that was killed; it never blocks later runs", n);
    }
  }
}

namespace {

// The bytes a save needs free on the root's disk: the statistics file once
// more (its temporary file), a fold's mark for what waits, and a few
// blocks for the folders' entries.
std::uint64_t room_for_a_save(const HostPaths& host, const PendingSummary& pending) {
  FileIdentity stats{};
  const std::uint64_t file = path_identity(host.stats, &stats) && stats.size > 0
                                 ? static_cast<std::uint64_t>(stats.size)
                                 : 0;
  const std::uint64_t waiting = static_cast<std::uint64_t>(pending.launches);
  const std::uint64_t folded = waiting < FOLD_MAX_LAUNCHES ? waiting : FOLD_MAX_LAUNCHES;
  return file + folded * (PENDING_NAME_MAX + 1) + 16 * 1024;
}

const char* plural(int n, const char* one, const char* many) { return n == 1 ? one : many; }

// The room kept free for launches on a full disk (gatetally.reserve), and
// whether the disk has room for a save.
void check_room(const HostPaths& host, const PendingSummary& pending, Disk& disk, Findings& f) {
  const ReserveSummary reserve = summarize_reserve(disk, host.reserve);
  std::uint64_t free_bytes = 0;
  const std::uint64_t needed = room_for_a_save(host, pending);
  const bool full = free_disk_bytes(host.root, &free_bytes) && free_bytes < needed;
  if (full) {
    const bool kept = reserve.places > 0;
    problem(f, K_OTHER,
            "disk: the disk that holds the host's root has %llu bytes free, and a save of "
            "gatetally.csv needs about %llu: launches made now wait in gatetally.pending instead "
            "of being counted (%d wait), and are counted once there is room. %s Fix: make room "
            "on that disk",
            static_cast<unsigned long long>(free_bytes), static_cast<unsigned long long>(needed),
            pending.launches,
            kept ? "Where the disk has no room left at all, they wait in the places gatetally "
                   "keeps free for them (gatetally.reserve)."
                 : "The places gatetally keeps free for them (gatetally.reserve) are used up or "
                   "were never made: once no room is left, launches are lost.");
  }
  if (reserve.sparse > 0) {
    // The counter mends it by itself: said, not counted as a problem.
    info(f,
            "gatetally.reserve: %d of the places kept free for launches on a full disk hold no "
            "room on the disk (copied or restored by a program that skips runs of zeros, such "
            "as rsync -S or tar -S), so they would keep nothing. The next launch that is counted "
            "makes them anew%s",
            reserve.sparse, full ? "; make room on the disk first" : "");
  } else if (reserve.old_file) {
    info(f,
         "gatetally.reserve: the room an earlier version kept free, one file; the next launch "
         "that is counted replaces it with places for %d launches",
         RESERVE_SLOTS);
  } else if (reserve.folder && reserve.places < RESERVE_SLOTS && !full) {
    info(f,
         "gatetally.reserve: %d of the %d places kept free for launches on a full disk were "
         "used; the next launch that is counted makes them again",
         RESERVE_SLOTS - reserve.places, RESERVE_SLOTS);
  }
}

}  // namespace

// Launches that wait in the pending folder, why they wait, and what counts
// them; and whether the disk has room for a save. stats_unknown: the
// counter cannot read the statistics file now.
void check_pending(const HostPaths& host, bool stats_unknown, Findings& f) {
  Disk disk = disk_over(platform_file_ops());
  const PendingSummary pending = summarize_pending(disk, host.pending);
  check_room(host, pending, disk, f);
  if (pending.not_folder) {
    info(f,
         "pending: gatetally.pending is a file or a link, not the folder launches wait in; the "
         "next launch that must wait removes it (never what a link leads to) and makes the "
         "folder");
    return;
  }
  if (pending.unlisted) {
    problem(f, K_OTHER,
            "pending: gatetally.pending cannot be opened or listed by this account, so no run "
            "can tell what waits there, and no launch is counted while it is so. Fix: give the "
            "folder %s the owner and permissions of the root folder",
            shown_path(host.pending).c_str());
    return;
  }
  if (!pending.folder) return;
  // On a read-only disk, or in a tree this account cannot write at all,
  // the one fix is said once, above: no other is added here.
  const bool told = f.tree_refused || !read_only_fix(host.pending).empty();
  // A fold removes the folder once it is empty: a folder gone by the time
  // it is looked at is no problem, the next launch that waits makes it.
  if (!told && !directory_is_writable(host.pending) && is_directory(host.pending)) {
    problem(f, K_OTHER,
            "pending: this account cannot create files in gatetally.pending, so a launch that "
            "must wait is lost. Fix: give the folder %s the owner and permissions of the root "
            "folder (Linux: chown and chmod it as the root folder has them)",
            shown_path(host.pending).c_str());
  }
  if (pending.launches > 0) {
    info(f, "pending: %d launch%s made since %s wait%s to be counted", pending.launches,
         plural(pending.launches, "", "es"), pending.oldest[0] != '\0' ? pending.oldest : "?",
         plural(pending.launches, "s", ""));
    // What counts them: any run that gets the lock folds what waits, a
    // fold at a time, until none waits (itself, or a short-lived process
    // it leaves to it).
    char counts_them[256];
    if (pending.launches <= static_cast<int>(FOLD_MAX_LAUNCHES)) {
      std::snprintf(counts_them, sizeof counts_them, "the next launch or gatetally /redraw counts them");
    } else {
      std::snprintf(counts_them, sizeof counts_them,
                    "the next launch or gatetally /redraw counts them all, up to %d in each save",
                    static_cast<int>(FOLD_MAX_LAUNCHES));
    }
    const ReplaceBlock block = replace_block(host.stats);
    const bool temp_blocked = host.stats_temp[0] != '\0' && is_directory(host.stats_temp);
    // A file held open without sharing cannot be read either: the holder
    // is the reason to name.
    if (block == ReplaceBlock::HeldOpen) {
      problem(f, K_OTHER,
              "pending: they wait because another program holds gatetally.csv open (a "
              "spreadsheet, an editor, a backup). Fix: close it there; then %s",
              counts_them);
    } else if (stats_unknown) {
      problem(f, K_OTHER,
              "pending: they wait because gatetally cannot read the statistics file (above). "
              "Fix that; then %s",
              counts_them);
    } else if (block == ReplaceBlock::ReadOnly) {
      problem(f, K_OTHER,
              "pending: they wait because gatetally.csv is read-only. Fix: clear its read-only "
              "attribute; then %s",
              counts_them);
    } else if (temp_blocked) {
      problem(f, K_OTHER,
              "pending: they wait because a folder has the name of the temporary file "
              "gatetally.csv.tmp, so the file cannot be saved. Fix: remove that folder; then %s",
              counts_them);
    } else if (!told) {
      info(f,
           "pending: %s (they wait when the run that held the lock stopped before it could count "
           "them, or when the file could not be saved at that moment)",
           counts_them);
    }
  }
  if (pending.unreadable > 0) {
    const int n = pending.unreadable;
    problem(f, K_OTHER,
            "pending: %d launch file%s in gatetally.pending cannot be read now (another program "
            "holds %s open, or this account may not read %s); %s counted once %s can be read. "
            "Do not delete %s: that loses the launch%s",
            n, plural(n, "", "s"), plural(n, "it", "them"), plural(n, "it", "them"),
            plural(n, "it is", "they are"), plural(n, "it", "they"), plural(n, "it", "them"),
            plural(n, "", "es"));
  }
  if (pending.counted > 0) {
    const int n = pending.counted;
    info(f,
         "pending: %d launch file%s in gatetally.pending %s counted already, and could not be "
         "removed yet (another program holds %s open, or %s protected); runs never count %s "
         "again and remove %s when they can",
         n, plural(n, "", "s"), plural(n, "is", "are"), plural(n, "it", "them"),
         plural(n, "it is", "they are"), plural(n, "it", "them"), plural(n, "it", "them"));
  }
  if (pending.counted_damaged) {
    problem(f, K_OTHER,
            "pending: counted.list in gatetally.pending, the list of launches counted already, "
            "cannot be read or is damaged, so no waiting launch is counted while it is so. "
            "Fix: delete counted.list; a launch it named may then be counted a second time");
  }
  if (pending.counted_temp_folder) {
    info(f,
         "pending: a folder has the name counted.list.new in gatetally.pending, where runs "
         "write the list of launches counted already; the next run that writes that list puts "
         "the folder aside (counted.list.new.<time>.aside) and goes on. Fix: none needed; "
         "remove what was put aside if you like");
  }
  if (pending.mark_odd) {
    problem(f, K_OTHER,
            "pending: fold.mark in gatetally.pending is a folder or a link, not a run's mark; "
            "the next run that counts waiting launches removes it, or puts a folder with "
            "something in it aside. Fix: none needed; remove what was put aside if you like");
  }
  if (pending.foreign > 0) {
    info(f, "pending: %d other entr%s in gatetally.pending, not made by gatetally; runs never read %s",
         pending.foreign, plural(pending.foreign, "y", "ies"), plural(pending.foreign, "it", "them"));
  }
  if (pending.damaged > 0) {
    const int n = pending.damaged;
    problem(f, K_OTHER,
            "pending: %d file%s in gatetally.pending %s not whole launches (cut short, changed by "
            "hand, or damaged on the disk) and %s never counted; runs set them aside under names "
            "ending in .damaged and never read them again. Fix: none needed; delete %s when you "
            "like",
            n, plural(n, "", "s"), plural(n, "is", "are"), plural(n, "is", "are"),
            plural(n, "it", "them"));
  }
  if (pending.unfinished > 0) {
    const int n = pending.unfinished;
    info(f,
         "pending: %d unfinished file%s (.tmp) in gatetally.pending, never counted: a run is "
         "keeping its launch this moment, or another program held the file so that it could "
         "be neither named nor removed (the run then kept its launch under another name), or a "
         "run was stopped while writing it (that launch is lost). Runs remove those older than "
         "10 minutes%s",
         n, plural(n, "", "s"),
         pending.unfinished_stale > 0 ? "; the next run that counts removes the older ones" : "");
  }
  if (pending.edit_mark && lock_is_held(host.lock)) {
    info(f,
         "pending: the sysop holds gatetally.csv for an edit (gatetally-names hold): launches wait "
         "until the hold ends, and are counted into the file as saved then");
  } else if (pending.edit_mark) {
    info(f, "pending: edit.mark: left by a gatetally-names hold that was stopped; the next run removes it");
  }
  if (pending.fold_mark && !pending.mark_odd) {
    info(f,
         "pending: fold.mark: a run is counting pending launches now, or one was stopped while "
         "doing so; the next run settles it, counting each launch once");
  }
}
