// What one run knows of the disk it changes: the file-system calls it
// makes (the platform's, or a test's), and, for each folder it renames
// into or syncs, whether the folder's entries are durable now. A failed
// sync is sticky: what it covered is unknown for the rest of the run, and
// no later sync of that folder is believed (a file system that lost the
// entries reports the failure once, and a later sync of the same folder
// may succeed with nothing on the disk).
#pragma once

#include <cstdio>

#include "platform/file_ops.h"

// The folders a run follows at once: the root and the pending folder.
constexpr int DISK_FOLDERS_MAX = 4;

struct FolderState {
  char path[PATH_CAP];
  bool synced;         // synced by this run since its last change below
  bool moved_into;     // a file was renamed into it since its last sync
  bool sync_failed;    // a sync of it failed: never believed synced again
};

// Asked right before a save replaces the statistics file: whether the run
// still holds the root. A run of another machine may have broken its lock
// while it was stopped for longer than that machine waits for a holder.
struct HoldCheck {
  bool (*still_held)(const void* context);
  const void* context;
};

struct Disk {
  const FileOps& ops;
  FolderState folders[DISK_FOLDERS_MAX];
  int folder_count;
  // A fold's mark whose outcome this run could not tell is there: nothing
  // may replace the statistics file until a later settle.
  bool unsettled_mark;
  // Null while no change is under way: nothing is asked.
  HoldCheck hold;
  // The check failed: another run holds the root now, so the temporary
  // file and the pending folder's marks may be its own. Nothing more is
  // removed or replaced in this change.
  bool hold_lost;
};

// A run's disk state over ops, nothing known yet.
Disk disk_over(const FileOps& ops);

// Syncs folder's entries. False when the sync fails now, or failed for
// that folder before in this run.
bool sync_folder_durably(Disk& disk, const Folder& folder);

// Renames from in from_folder to to in to_folder (the ops' rename_in, or
// rename_new_in when replace is false), and notes that to_folder's entries
// are not durable until its next sync.
MoveResult rename_noted(Disk& disk, const Folder& from_folder, const char* from,
                        const Folder& to_folder, const char* to, bool replace = true);

// True when this run synced folder since the last rename it made into it,
// and no sync of it failed.
bool folder_durable(const Disk& disk, const Folder& folder);

// True when a sync of folder failed in this run.
bool folder_sync_failed(const Disk& disk, const Folder& folder);

// In a debug build, stops the run with a message naming rule when holds is
// false: a step of the commit was about to rely on something its rule
// says must be true first. Nothing in a release build.
#ifdef NDEBUG
inline void check_commit_rule(bool, const char*) {}
#else
void check_commit_rule(bool holds, const char* rule);
#endif
