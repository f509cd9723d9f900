// Files written whole or not at all, and the one way any of them takes the
// place of another: every file gatetally puts in place (the statistics
// file, a pending launch, the counted list) is first written under a name
// of its own, synced and closed (write_synced_in), then moved over the
// name it is for and its folder synced (commit_replacement). Nothing else
// repeats these steps.
#pragma once

#include <cstddef>
#include <cstdio>

#include "store/disk.h"

// Writes a new file called name in folder through write (true when every
// byte went), after removing what had the name (a file, or a link itself:
// never written through), creating it exclusively; then syncs and closes
// it. False, with nothing left at the name, when any step fails; a folder
// at the name is left as it is, and the write fails.
bool write_synced_in(Disk& disk, const Folder& folder, const char* name,
                     bool (*write)(std::FILE* out, const void* context), const void* context);

// write_synced_in's write for a vector<char> of bytes.
bool write_bytes_to(std::FILE* out, const void* bytes);

// How long a replacement waits, before each new try, for another program
// that holds the file it replaces (or the new file) open to let go.
struct BusyWaits {
  const int* waits_ms;
  std::size_t count;
};

// No waiting: a move refused is refused.
constexpr BusyWaits NO_BUSY_WAITS = {nullptr, 0};

// Moves temp over name in folder in one step and syncs the folder (the
// durable replace); when replace is false, only where nothing has the name
// (a file made anew never replaces one that appeared meanwhile). A refusal
// because another program holds a file open (Busy) is tried again after
// each of waits. Moved: in place durably; NotDurable: in place, but the
// folder's sync failed, now or earlier in this run (a power cut may still
// undo it); Busy or Failed: nothing moved, and temp was removed where it
// could be.
MoveResult commit_replacement(Disk& disk, const Folder& folder, const char* temp, const char* name,
                              BusyWaits waits, bool replace = true);

// Clears the name in folder for a file of the run's own: a file or a link
// there is removed, an empty folder too, and a folder with something in
// it is put aside under a name of its own (name.<time>.aside), never
// emptied. False when the name could not be cleared.
bool clear_name_in(Disk& disk, const Folder& folder, const char* name);
