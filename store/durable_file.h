// Files written whole or not at all: every file gatetally puts in place of
// another (the statistics file, a pending launch, the counted list) is first
// written under a name of its own, synced and closed, and only then moved
// over the name it is for (move_file_over, which syncs the folder).
#pragma once

#include <cstdio>

// Writes a new file at path through write (true when every byte went),
// after removing what had the name (a file, or a link itself: never
// written through), creating it exclusively; then syncs and closes it.
// False, with nothing left at path, when any step fails; a folder at path
// is left as it is, and the write fails.
bool write_synced_file(const char* path, bool (*write)(std::FILE* out, const void* context),
                       const void* context);
