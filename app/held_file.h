// Another program (a spreadsheet) holding the statistics file open: once a
// run found it so and waited for it in vain, the launches made soon after
// wait at once, rather than each door starting seconds late for the same
// wait.
#pragma once

#include "store/disk.h"

// How long after a run found the statistics file held runs keep their
// launches at once, while the file stays held.
constexpr long long HELD_KEEP_AT_ONCE_S = 60;

// Records in the pending folder at pending_dir (when it is there) that the
// statistics file was found held now.
void mark_file_held(Disk& disk, const char* pending_dir);

// True when a run found the statistics file held less than
// HELD_KEEP_AT_ONCE_S ago (mark_file_held).
bool file_recently_held(Disk& disk, const char* pending_dir);
