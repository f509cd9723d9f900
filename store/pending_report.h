// What the pending folder holds, as gatetally-check reports it: read
// exactly as a fold reads it, and changed in nothing.
#pragma once

#include "store/disk.h"
#include "store/door_table.h"

struct PendingSummary {
  bool folder;           // the pending folder exists (as a folder)
  bool not_folder;       // something else has its name: a file or a link
  bool unlisted;         // it is there but cannot be opened or listed
  int launches;          // whole launches that wait, not counted yet
  int counted;           // launch files counted already, still listed (held, protected)
  int unreadable;        // launch files that cannot be read now (held, no permission)
  int damaged;           // launch files that are not one whole launch (set aside or not yet)
  int unfinished;        // files of runs keeping a launch, or stopped while doing so
  int unfinished_stale;  // of those, old enough that no run is writing them
  int foreign;           // other files and folders, never read by a run
  bool fold_mark;        // a fold's mark (a fold was stopped, or is under way)
  bool edit_mark;        // a hold for an edit's mark (gatetally-names hold)
  bool mark_odd;         // fold.mark is a folder or a link, not a file
  bool counted_damaged;  // the counted list cannot be read or is not whole
  bool counted_temp_folder;  // a folder has the counted list's temporary name
  char oldest[TIME_CAP];     // the earliest time among the launches
};

// Looks at pending_dir without changing anything.
PendingSummary summarize_pending(Disk& disk, const char* pending_dir);
